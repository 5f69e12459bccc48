// Test helper: runs the authorisation window, the root shell or the whole
// tool installation in a process of its own, so that the tests can run it as
// another user.  Its bundle folder is the folder it lies in.
//
//   install_probe wperm|shell|install <log file> [refuse|close]
//   install_probe exemption <tool folder>   (prints the exemption file's text)
//
// With PROBE_SWAP_TOOL set, the installation finds that tool of its bundle
// replaced by another file right after it was checked; with PROBE_HANG_TOOL,
// root's copy of that tool does not end (see below); with PROBE_FILE_LIMIT,
// no file that it or what it starts writes grows past that many bytes, as
// after `ulimit -f` (a write past it fails, SIGXFSZ is ignored); with
// PROBE_CHANGE_COPIES, once each tool has been checked, every in-memory copy
// handed to root so far is written to through /proc, as any process of the
// user's may write to it.
//
// Standard input: the passwords to type, one line each (wperm, install: one
// press of Allow each; then the window is refused or closed as the last
// argument says), or the password of the root shell (shell).  The shell
// scenario then prints "ready" and waits for one more line before it ends
// the root shell.  The debug log goes to the log file as it is written.
//
// Standard output, one line per event:
//   opening <Authenticated after the opening check>
//   allow authenticated=<0|1> open=<0|1> counter=<n> selected=<0|1> exact=<0|1>
//   dialog <message>|<explanation>          (line ends shown as \n)
//   final authenticated=<0|1>
//   opened 1 | opened 0 <why>
//   run <exit status> <output>
//   swapped <tool> <0|1> / hanging <tool> <0|1>   (the tool was replaced)
//   changed <n> of <m> copies                      (PROBE_CHANGE_COPIES)
//   copies left open <n>      (in-memory copies still open once it returned)
//   returned wiped=<0|1>
#include "core/App.h"
#include "core/Debug.h"
#include "core/DebugWindow.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Shell.h"
#include "install/AuthShell.h"
#include "install/Exemption.h"
#include "install/Install.h"
#include "install/WPerm.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <iostream>
#include <string>

namespace {

void out(const QString &line)
{
    QString text = line;
    text.replace('\n', QLatin1String("\\n"));
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QStringList readLines()
{
    QStringList lines;
    std::string line;
    while (std::getline(std::cin, line))
        lines << QString::fromStdString(line);
    return lines;
}

// The descriptors of the in-memory copies for root that this process holds.
QList<int> copiesForRoot()
{
    QList<int> fds;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    for (const QString &n : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(dir.filePath(n)).contains(QLatin1String("memfd:dravio-tool")))
            fds << n.toInt();
    return fds;
}

void driveWindow(const QStringList &passwords, const QString &then)
{
    WPerm::OnShown = [passwords, then](WPerm &w) {
        out(QStringLiteral("opening %1").arg(int(Globals::Authenticated)));
        for (const QString &pw : passwords) {
            if (!w.isVisible())
                break;
            w.efpasswd()->setText(pw);
            w.pbAuthorize()->click();
            const bool selected = w.efpasswd()->selectionStart() == 0 && w.efpasswd()->selectedText() == pw;
            out(QStringLiteral("allow authenticated=%1 open=%2 counter=%3 selected=%4 exact=%5")
                    .arg(int(Globals::Authenticated))
                    .arg(int(w.isVisible()))
                    .arg(w.Counter)
                    .arg(int(selected))
                    .arg(int(Globals::Passwd == pw)));
        }
        if (w.isVisible()) {
            if (then == QLatin1String("refuse"))
                w.pbRefuse()->click();
            else
                w.close();
        }
    };
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    // The exemption file's text for a tool folder, for set-ups that lay
    // out an installation themselves (scripts/try-library.sh).
    if (std::string(argv[1]) == "exemption") {
        std::printf("%s", Install::ExemptionText(QString::fromLocal8Bit(argv[2])).toUtf8().constData());
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    const QString scenario = QString::fromLocal8Bit(argv[1]);
    const QString logFile = QString::fromLocal8Bit(argv[2]);
    const QString then = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    Dialogs::SetResponder([](const Dialogs::MessageDialog &d) {
        out(QStringLiteral("dialog ") + d.Message + '|' + d.Explanation);
        return Dialogs::Answer::Action;
    });
    Dialogs::SetTextResponder([logFile](const QString &, const QString &) { return logFile; });
    Debug::SetDebugEnabled(true);
    DebugWindow::Get()->pbSaveLog_Action();

    if (scenario == QLatin1String("wperm")) {
        driveWindow(readLines(), then);
        WPerm::Get()->ShowModal();
        out(QStringLiteral("final authenticated=%1").arg(int(Globals::Authenticated)));
        return 0;
    }
    if (scenario == QLatin1String("check")) {
        std::string password;
        std::getline(std::cin, password);
        out(QStringLiteral("accepted %1").arg(int(Globals::SudoCheckPassword(QString::fromStdString(password)))));
        return 0;
    }
    if (scenario == QLatin1String("shell")) {
        std::string password;
        std::getline(std::cin, password);
        QString why;
        auto root = Globals::NewAuthShell(QString::fromStdString(password), &why);
        if (!root) {
            out(QStringLiteral("opened 0 ") + why);
            return 0;
        }
        out(QStringLiteral("opened 1"));
        for (const char *line : {"id -u", "false"}) {
            const int status = root->Run(QString::fromLatin1(line));
            out(QStringLiteral("run %1 ").arg(status) + root->Output());
        }
        out(QStringLiteral("ready"));
        std::string go;
        std::getline(std::cin, go);
        root->Exit();
        out(QStringLiteral("exited %1").arg(int(root->shell().IsRunning())));
        return 0;
    }
    if (scenario == QLatin1String("install")) {
        driveWindow(readLines(), then);
        if (const QByteArray limit = qgetenv("PROBE_FILE_LIMIT"); !limit.isEmpty()) {
            const rlimit files{rlim_t(limit.toLongLong()), rlim_t(limit.toLongLong())};
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &files) != 0)
                out(QStringLiteral("no file limit"));
        }
        // PROBE_SWAP_TOOL: that tool of the bundle is replaced once checked,
        // by PROBE_SWAP_TO: "link:<target>" (a link to target), "fifo" (a
        // FIFO no one writes to) or, unset, a script of its own.
        if (const QString swap = qEnvironmentVariable("PROBE_SWAP_TOOL"); !swap.isEmpty()) {
            const QString to = qEnvironmentVariable("PROBE_SWAP_TO");
            Install::OnToolChecked = [swap, to](const QString &source) {
                if (QFileInfo(source).fileName() != swap)
                    return;
                const QByteArray fresh = QFile::encodeName(source + QStringLiteral(".swap"));
                ::unlink(fresh.constData());
                bool made = false;
                if (to.startsWith(QLatin1String("link:"))) {
                    made = ::symlink(QFile::encodeName(to.mid(5)).constData(), fresh.constData()) == 0;
                } else if (to == QLatin1String("fifo")) {
                    made = ::mkfifo(fresh.constData(), 0644) == 0;
                } else {
                    QFile f(QString::fromLocal8Bit(fresh));
                    made = f.open(QIODevice::WriteOnly) && f.write("#!/bin/sh\necho swapped\n") > 0;
                }
                if (made)
                    ::rename(fresh.constData(), QFile::encodeName(source).constData());
                out(QStringLiteral("swapped %1 %2").arg(swap).arg(int(made)));
            };
        }
        // PROBE_HANG_TOOL: root's copy of that tool never ends.  The copy
        // handed to root (the newest in-memory file once the tool has been
        // checked), and the tool in the bundle, are replaced by FIFOs no one
        // writes to (in the log file's folder), and root's commands get
        // DRAVIO_TIME_ROOT_COMMAND_LIMIT = PROBE_HANG_LIMIT from then on.
        if (const QString hang = qEnvironmentVariable("PROBE_HANG_TOOL"); !hang.isEmpty()) {
            Install::OnToolChecked = [hang, logFile](const QString &source) {
                if (QFileInfo(source).fileName() != hang)
                    return;
                // A copy that opens the bundle's path again meets a FIFO too.
                const QByteArray again = QFile::encodeName(source + QStringLiteral(".fifo"));
                ::unlink(again.constData());
                if (::mkfifo(again.constData(), 0644) == 0)
                    ::rename(again.constData(), QFile::encodeName(source).constData());
                int newest = -1;
                const QDir fds(QStringLiteral("/proc/self/fd"));
                for (const QString &n : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                    if (QFile::symLinkTarget(fds.filePath(n)).contains(QLatin1String("memfd:")))
                        newest = std::max(newest, n.toInt());
                const QByteArray fifo = QFile::encodeName(QFileInfo(logFile).path() + QStringLiteral("/hang.fifo"));
                ::unlink(fifo.constData());
                const int fd = ::mkfifo(fifo.constData(), 0600) == 0 ? ::open(fifo.constData(), O_RDONLY | O_NONBLOCK) : -1;
                const bool made = newest >= 0 && fd >= 0 && ::dup2(fd, newest) == newest;
                qputenv("DRAVIO_TIME_ROOT_COMMAND_LIMIT", qgetenv("PROBE_HANG_LIMIT"));
                out(QStringLiteral("hanging %1 %2").arg(hang).arg(int(made)));
            };
        }
        // PROBE_CHANGE_COPIES: the first byte of each copy, turned over.
        if (qEnvironmentVariableIsSet("PROBE_CHANGE_COPIES")) {
            Install::OnToolChecked = [](const QString &) {
                const QList<int> copies = copiesForRoot();
                int changed = 0;
                for (const int copy : copies) {
                    const int fd = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(copy)).constData(),
                                          O_RDWR | O_CLOEXEC);
                    unsigned char first = 0;
                    if (fd >= 0 && ::pread(fd, &first, 1, 0) == 1) {
                        first = static_cast<unsigned char>(~first);
                        changed += ::pwrite(fd, &first, 1, 0) == 1;
                    }
                    if (fd >= 0)
                        ::close(fd);
                }
                out(QStringLiteral("changed %1 of %2 copies").arg(changed).arg(copies.size()));
            };
        }
        Globals::CopyTools();
        if (const qsizetype left = copiesForRoot().size())
            out(QStringLiteral("copies left open %1").arg(left));
        out(QStringLiteral("returned wiped=%1").arg(int(Globals::Passwd.isEmpty())));
        return 0;
    }
    return 2;
}
