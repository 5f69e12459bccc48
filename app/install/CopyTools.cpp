// The installation check of every start: the tool folder and the privilege
// exemption file, installed through a root shell when missing.
//
// Everything is put in place by root, owned by root and writable by nobody
// else: the tool folder, etc and bin 0755, qvatab 0644, the tools 0755 (never
// set-user-id).  Nothing the user can change is trusted: a tool is copied
// only when it is a regular file and no link, and the installed copy must
// match, byte for byte, the file that was checked; the exemption file's text
// is the program's own.  It lets only the administrators' group run the
// installed archiver as root without a password; it is checked with visudo
// before it is moved into place, at 0440.  Every step is checked; a failed
// installation is reported to the user and not logged as complete.
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "install/AuthShell.h"
#include "install/Install.h"
#include "install/WPerm.h"
#include "tape/TapeControl.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLog = QStringLiteral("Globals.CopyTools: ");

// The tools of bin, in the order they are installed.  The archiver and the
// changer tool come from outside the system: installed when the bundle holds
// them, passed over quietly when it does not.
struct Tool {
    const char *name;
    bool ours;
};
constexpr Tool kTools[] = {{"qva", false}, {"reelcat", true}, {"reelcmd", true}, {"reelarm", false}};

QString q(const QString &path) { return Platform::ShellQuote(path); }

// The SHA-256 digest of the regular file at path, read without following a
// link; empty, with the reason in *why, when path is missing, a link or no
// regular file.
QByteArray regularFileDigest(const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        *why = QStringLiteral("is missing");
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        *why = S_ISLNK(st.st_mode) ? QStringLiteral("is a link, not a regular file")
                                   : QStringLiteral("is not a regular file");
        return {};
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino
        || opened.st_dev != st.st_dev) {
        if (fd >= 0)
            ::close(fd);
        *why = QStringLiteral("changed while it was read");
        return {};
    }
    QFile file;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || !hash.addData(&file)) {
        *why = QStringLiteral("cannot be read");
        return {};
    }
    return hash.result();
}

// Asks for the administrator password unless it was accepted in this run.
// False when it was refused: the application has been ended.
bool authorise()
{
    if (!Globals::Authenticated)
        WPerm::Get()->ShowModal();
    if (Globals::Authenticated)
        return true;
    TapeControl::QuitApplication(0);
    return false;
}

// What the installation could not do, for the log and the user.
struct Failures {
    QStringList all;
    QStringList unreported;   // not yet shown to the user
    void add(const QString &what, bool reported = false)
    {
        all << what;
        if (!reported)
            unreported << what;
    }
};

// Runs one command line in the root shell; false (and what failed noted)
// when it did not end with status 0.
bool step(AuthShell &root, const QString &line, const QString &what, Failures &failures)
{
    const int status = root.Run(line);
    if (status == 0)
        return true;
    QStringList said = root.Output().split('\n', Qt::SkipEmptyParts);
    for (QString &s : said)
        s = s.trimmed();
    said.removeAll(QString());
    QString why = said.join(QStringLiteral(" / "));
    if (why.isEmpty())
        why = status < 0 ? QStringLiteral("the root shell did not answer") : QStringLiteral("exit status %1").arg(status);
    failures.add(what + QStringLiteral(": ") + why);
    return false;
}

std::unique_ptr<AuthShell> openRootShell(Failures &failures)
{
    QString why;
    auto root = Globals::NewAuthShell(Globals::Passwd, &why);
    if (!root)
        failures.add(QStringLiteral("The root shell did not open: ") + why);
    return root;
}

// The tool folder.  False when the password was refused.
bool installTools(Failures &failures)
{
    Debug::Print(kLog + QStringLiteral("Installing Helper tools."));
    if (!authorise())
        return false;
    auto root = openRootShell(failures);
    if (!root)
        return true;

    const QString folder = Platform::ToolFolder();
    const QString bundle = Platform::BundleFolder();
    bool created = false;
    const bool done = [&] {
        if (!step(*root, QStringLiteral("mkdir -p -- %1 && chmod 0755 -- %1").arg(q(folder)),
                  QStringLiteral("Creating ") + folder, failures))
            return false;
        created = true;
        const QString etc = folder + QStringLiteral("/etc");
        if (!QFileInfo::exists(etc)
            && !step(*root, QStringLiteral("mkdir -- %1 && chmod 0755 -- %1").arg(q(etc)), QStringLiteral("Creating ") + etc,
                     failures))
            return false;
        const QString qvatab = etc + QStringLiteral("/qvatab");
        if (!QFileInfo::exists(qvatab)) {
            Debug::Print(kLog + QStringLiteral("Adding ") + qvatab);
            if (!step(*root, QStringLiteral(": > %1 && chmod 0644 -- %1").arg(q(qvatab)),
                      QStringLiteral("Creating ") + qvatab, failures))
                return false;
        }
        const QString bin = folder + QStringLiteral("/bin");
        if (!QFileInfo::exists(bin)
            && !step(*root, QStringLiteral("mkdir -- %1 && chmod 0755 -- %1").arg(q(bin)), QStringLiteral("Creating ") + bin,
                     failures))
            return false;
        for (const Tool &tool : kTools) {
            const QString name = QString::fromLatin1(tool.name);
            const QString source = bundle + '/' + name;
            struct stat st {};
            if (::lstat(QFile::encodeName(source).constData(), &st) != 0 && !tool.ours)
                continue;
            QString why;
            const QByteArray checked = regularFileDigest(source, &why);
            if (checked.isEmpty()) {
                failures.add(source + ' ' + why);
                return false;
            }
            if (Install::OnToolChecked)
                Install::OnToolChecked(source);
            const QString target = bin + '/' + name;
            if (!step(*root, QStringLiteral("install -m 0755 -- %1 %2").arg(q(source), q(target)),
                      QStringLiteral("Copying ") + source + QStringLiteral(" to ") + target, failures))
                return false;
            if (regularFileDigest(target, &why) != checked) {
                failures.add(QStringLiteral("The installed ") + target + QStringLiteral(" is not the file ") + source
                             + QStringLiteral(" that was checked"));
                return false;
            }
        }
        const QString chown = QStringLiteral("chown -R ") + Platform::RootOwner() + QStringLiteral(" -- ") + q(folder);
        Debug::Print(kLog + chown);
        return step(*root, chown, QStringLiteral("Setting the owner of ") + folder, failures);
    }();
    // A half-made tool folder would pass every later check: take it away,
    // so that the next start installs it again.
    if (!done && created)
        root->Run(QStringLiteral("rm -rf -- ") + q(folder));
    root->Exit();
    return true;
}

// The exemption file's text: the administrators' group may run the
// installed archiver as root without a password, keeping QVATAB.
bool exemptionText(QString *text, QString *why)
{
    // The path becomes one word of the file: only plain path characters.
    const QString folder = Platform::ToolFolder();
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9._/+-]+$"));
    if (!plain.match(folder).hasMatch()) {
        *why = QStringLiteral("the tool folder ") + folder + QStringLiteral(" cannot be named in it");
        return false;
    }
    const QString qva = folder + QStringLiteral("/bin/qva");
    *text = QStringLiteral("# Marlox Dravio: the administrators may run the installed archiver as root\n"
                           "# without a password, as the tape and disk ingests do.  The archiver keeps\n"
                           "# QVATAB, the device table named on its command line.\n")
            + QStringLiteral("Defaults!") + qva + QStringLiteral(" env_keep += \"QVATAB\"\n")
            + QStringLiteral("%sudo ALL = (root) NOPASSWD: ") + qva + '\n';
    return true;
}

// The privilege exemption file.  False when the password was refused.
bool installExemptions(Failures &failures)
{
    if (!authorise())
        return false;
    auto root = openRootShell(failures);
    if (!root)
        return true;

    const QString target = Platform::ExemptionFile();
    QString text, why;
    if (!exemptionText(&text, &why)) {
        failures.add(QStringLiteral("Installing ") + target + QStringLiteral(": ") + why);
        root->Exit();
        return true;
    }

    // Written under a name that sudo passes over (it holds a dot), checked,
    // then moved into place in one step.
    const QFileInfo info(target);
    const QString folder = info.path();
    const QString fresh = folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".new");
    QString write = QStringLiteral("printf '%s\\n'");
    QStringList lines = text.split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString &line : lines)
        write += ' ' + q(line);
    const bool done =
        step(*root, QStringLiteral("mkdir -p -- ") + q(folder), QStringLiteral("Creating ") + folder, failures)
        && step(*root, QStringLiteral("rm -f -- %1 && (umask 0377 && %2 > %1)").arg(q(fresh), write),
                QStringLiteral("Writing ") + fresh, failures)
        && step(*root, QStringLiteral("chown %1 -- %2 && chmod 0440 -- %2").arg(Platform::RootOwner(), q(fresh)),
                QStringLiteral("Setting the owner and mode of ") + fresh, failures)
        && step(*root, QStringLiteral("visudo -cf ") + q(fresh), QStringLiteral("Checking ") + fresh, failures)
        && step(*root, QStringLiteral("mv -f -- %1 %2").arg(q(fresh), q(target)), QStringLiteral("Installing ") + target,
                failures);
    if (!done)
        root->Run(QStringLiteral("rm -f -- ") + q(fresh));
    root->Exit();
    return true;
}

// Overwrites the password in memory, then empties it.
void wipe(QString &secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

}  // namespace

namespace Install {
std::function<void(const QString &)> OnToolChecked;
}

namespace Globals {

void CopyTools()
{
    Debug::Print(kLog + QStringLiteral("Making sure tools and permissions are set"));
    // The system folders are never moved where others could change them,
    // nor put back in their places unasked.
    if (QString why; !Platform::RootSettingTrusted(&why)) {
        Debug::Print(kLog + why);
        Dialogs::MsgBox(why);
        return;
    }
    Failures failures;
    if (!QFileInfo::exists(Platform::ToolFolder()) && !installTools(failures))
        return;
    if (!QFileInfo::exists(Platform::ExemptionFile()) && !installExemptions(failures))
        return;
    wipe(Passwd);

    if (failures.all.isEmpty()) {
        Debug::Print(kLog + QStringLiteral("Helpers check complete"));
        return;
    }
    Debug::Print(kLog + QStringLiteral("Installation failed: ") + failures.all.join(QStringLiteral("; ")));
    if (!failures.unreported.isEmpty())
        Dialogs::MsgBox(QStringLiteral("Marlox Dravio could not install its helper tools:\n\n")
                        + failures.unreported.join('\n'));
}

}  // namespace Globals
