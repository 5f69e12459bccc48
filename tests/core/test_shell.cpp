// The child-process shell, driven the way the application drives it: without
// any event loop running, polling only through the shell's own calls.
#include "core/ExitSignals.h"
#include "core/Platform.h"
#include "core/Shell.h"

#include "KernelWithout.h"
#include "OutputBurst.h"
#include "OpenDescriptors.h"
#include "ProcessCheck.h"
#include "Required.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <cstddef>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` has passed.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool waitEnd(Shell &sh, std::chrono::milliseconds limit = 60s)
{
    return waitUntil([&] { return !sh.IsRunning(); }, limit);
}

// The living processes whose argument list holds `text`.
QList<pid_t> processesNaming(const QByteArray &text)
{
    QList<pid_t> found;
    if (DIR *dir = opendir("/proc")) {
        while (dirent *e = readdir(dir)) {
            const pid_t pid = atoi(e->d_name);
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (pid <= 0 || !f.open(QIODevice::ReadOnly))
                continue;
            QByteArray args = f.readAll();
            args.replace('\0', ' ');
            if (args.contains(text) && dravio::test::ProcessAlive(pid))
                found << pid;
        }
        closedir(dir);
    }
    return found;
}

// The session of a process, or -1 once it is gone.
int sessionOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 3 ? fields[3].toInt() : -1;
}

// The processes of a session that have not ended (zombies aside).
int sessionMembers(int sid)
{
    int n = 0;
    if (DIR *dir = opendir("/proc")) {
        while (dirent *e = readdir(dir)) {
            const pid_t pid = atoi(e->d_name);
            if (pid > 0 && sessionOf(pid) == sid && dravio::test::ProcessAlive(pid))
                ++n;
        }
        closedir(dir);
    }
    return n;
}

// The peak resident size of this process since the last reset, in bytes.
qint64 peakResident()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

int openFdCount()
{
    return int(dravio::test::OpenDescriptors().size());
}

QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// A printf command line that writes all 256 byte values.
QString printAllBytes()
{
    QString fmt;
    for (int i = 0; i < 256; ++i)
        fmt += QStringLiteral("\\%1").arg(i, 3, 8, QLatin1Char('0'));
    return QStringLiteral("printf '%1'").arg(fmt);
}

// Whether a process of that id exists at all (a zombie included).
bool processExists(pid_t pid)
{
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

pid_t threadId()
{
    return pid_t(::syscall(SYS_gettid));
}

// Whether thread tid of this process waits in poll (or ppoll).
bool waitsInPoll(pid_t tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray call = f.readAll().split(' ').value(0).trimmed();
#ifdef SYS_poll
    if (call == QByteArray::number(SYS_poll))
        return true;
#endif
    return call == QByteArray::number(SYS_ppoll);
}

// Runs `act` on a thread of its own as soon as thread tid waits in poll;
// ends without it when destroyed first.
class WhenWaiting {
public:
    WhenWaiting(pid_t tid, std::function<void()> act)
        : thread_([this, tid, act] {
              while (!stop_) {
                  if (waitsInPoll(tid)) {
                      act();
                      return;
                  }
                  std::this_thread::sleep_for(1ms);
              }
          })
    {
    }
    ~WhenWaiting()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// A FIFO that a command waits on (Wait(), shell words) until Open lets it go
// on, a line at a time.  Held open for reading and writing here, so that
// neither side waits for the other to open it.
class Gate {
public:
    explicit Gate(const QString &path) : path_(path)
    {
        const QByteArray p = QFile::encodeName(path);
        if (::mkfifo(p.constData(), 0600) == 0)
            fd_ = ::open(p.constData(), O_RDWR | O_CLOEXEC);
    }
    ~Gate()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isValid() const { return fd_ >= 0; }
    QString Wait() const { return QStringLiteral("read x < ") + Platform::ShellQuote(path_); }
    void Open() { (void)!::write(fd_, "\n", 1); }

private:
    QString path_;
    int fd_ = -1;
};

} // namespace

TEST(Shell, NewShellIsSynchronousAndMergesErrorOutput)
{
    ZNShell sh;
    EXPECT_EQ(sh.ErrorCode(), -1);
    EXPECT_FALSE(sh.IsRunning());
    sh.Execute(QStringLiteral("uname -a"));
    EXPECT_FALSE(sh.IsRunning());
    EXPECT_EQ(sh.ErrorCode(), 0);
    const QString line = sh.ReadAll();
    EXPECT_TRUE(line.startsWith(QStringLiteral("Linux "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QLatin1Char('\n')));

    sh.Execute(QStringLiteral("echo one; echo two >&2; echo three"));
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("one\ntwo\nthree\n"));
    sh.Execute(QStringLiteral("ls /nonexistent-dravio 2>/dev/null; echo kept"));
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("kept\n"));
}

TEST(Shell, ExitCodes)
{
    const struct {
        const char *line;
        int code;
    } cases[] = {
        {"true | false", 1},
        {"false | true", 0},
        {"mount | grep ^nothing-mounted-like-this", 1},
        {"exit 7", 7},
        {"(exit 3); echo $?", 0},
        {"no-such-command-dravio", 127},
        {"kill -TERM $$", 128 + SIGTERM},
        {"sh -c 'kill -KILL $$'", 128 + SIGKILL},
    };
    Shell sh;
    for (const auto &c : cases) {
        sh.Execute(QString::fromUtf8(c.line));
        EXPECT_EQ(sh.ErrorCode(), c.code) << c.line;
    }
}

TEST(Shell, BackendAndEnvironment)
{
    // The application's environment as it stands; as root only what the
    // allowed environment holds (below).
    qputenv("DRAVIO_SHELL_PROBE", "probe value");
    Shell sh;
    sh.Execute(QStringLiteral("echo \"$DRAVIO_SHELL_PROBE\"; cd ~ && pwd"));
    EXPECT_EQ(sh.ReadAll(), (::geteuid() == 0 ? QString() : QStringLiteral("probe value")) + QLatin1Char('\n')
                                + QDir::homePath() + QLatin1Char('\n'));
    qunsetenv("DRAVIO_SHELL_PROBE");

    sh.Backend = QStringLiteral("/bin/bash");
    sh.Execute(QStringLiteral("echo ${BASH_VERSION:+bash}"));
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("bash\n"));

    sh.Backend = QStringLiteral("/nonexistent/dravio-sh");
    sh.Execute(QStringLiteral("true"));
    EXPECT_EQ(sh.ErrorCode(), 127);
    EXPECT_TRUE(sh.ReadAll().contains(QStringLiteral("/nonexistent/dravio-sh")));

    // Not run as root (here root's effective account is another one while
    // the command starts), a Backend named without a slash is looked up in
    // the search path of the environment.
    const passwd *pw = getpwnam("nobody");
    const bool asOther = ::geteuid() == 0 && pw;
    if (::geteuid() == 0 && !pw && dravio::test::ciRun())
        ADD_FAILURE() << "needs the account nobody";
    sh.Backend = QStringLiteral("bash");
    if (asOther) {
        ASSERT_EQ(seteuid(pw->pw_uid), 0) << strerror(errno);
    }
    sh.Execute(QStringLiteral("echo ${BASH_VERSION:+bash}"));
    if (asOther) {
        ASSERT_EQ(seteuid(0), 0) << strerror(errno);
    }
    EXPECT_EQ(sh.ErrorCode(), 0);
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("bash\n"));
}

// Run as root, a command's interpreter gets exactly the allowed environment,
// in every mode, whatever the application was started with: the fixed
// search path, the variables the system and the tape tools need, and
// nothing that makes a shell or the loader run someone else's code.  A
// Backend named without a slash is found in the fixed search path, never
// in the one the application was started with.
TEST(Shell, AsRootACommandGetsTheAllowedEnvironmentOnly)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the allowed environment is that of commands run as root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = dir.filePath("bin"), ran = dir.filePath("ran");
    ASSERT_TRUE(QDir().mkpath(bin));
    // The test's folder holds a blank (the application's name): quoted.
    const QByteArray quotedRan = QFile::encodeName(Platform::ShellQuote(ran));
    const QByteArray record = "echo \"$0\" >> " + quotedRan + "\n";
    auto script = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    };
    // Stand-ins first on the search path that record their run, and a file
    // for the shells' start-up variables that records its reading.
    for (const char *name : {"bash", "sh", "tr", "cat", "readlink", "dravio-only-planted"})
        script(bin + "/" + name, "#!/bin/sh\n" + record + "exec /bin/" + name + " \"$@\"\n");
    script(dir.filePath("startup"), record);

    const QList<QByteArray> allowed = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + QFile::encodeName(dir.path()), "USER=dravio-user",
        "LOGNAME=dravio-user", "TERM=dumb", "TZ=UTC", "LANG=C.UTF-8", "LANGUAGE=en", "LC_TIME=C",
        "TMPDIR=" + QFile::encodeName(dir.path()), "REEL_DEVICES=iscsi://127.0.0.1:3260/iqn.2024-01.test:tape/1",
        "REEL_LOGIN_TIMEOUT=7"};
    const QList<QByteArray> refused = {
        "BASH_ENV=" + QFile::encodeName(dir.filePath("startup")), "ENV=" + QFile::encodeName(dir.filePath("startup")),
        "SHELLOPTS=xtrace", "BASHOPTS=extdebug", "CDPATH=" + QFile::encodeName(dir.path()), "GLOBIGNORE=*",
        "IFS=/", "PS4=$(echo traced >> " + quotedRan + ")", "LD_PRELOAD=/nonexistent/dravio.so",
        "LD_LIBRARY_PATH=" + QFile::encodeName(bin), "LD_AUDIT=/nonexistent/dravio.so", "BASH_FUNC_echo%%=() { :; }",
        "REEL_CHANGER=iscsi://127.0.0.1:3260/iqn.2024-01.test:changer/0", "QVA_HOLD_AFTER_FIRST_FILE=x",
        "DRAVIO_SHELL_PROBE=probe"};

    // The test's own environment, for the time of the test, is these and
    // its search path the stand-ins' folder first.
    QList<QByteArray> saved;
    for (char **e = environ; *e; ++e)
        saved.append(*e);
    ::clearenv();
    for (const QByteArray &entry : allowed + refused) {
        const qsizetype eq = entry.indexOf('=');
        ::setenv(entry.left(eq).constData(), entry.mid(eq + 1).constData(), 1);
    }
    ::setenv("PATH", (QFile::encodeName(bin) + ":/usr/sbin:/usr/bin:/sbin:/bin").constData(), 1);

    QList<QByteArray> want = allowed;
    std::sort(want.begin(), want.end());
    for (const QString &backend : {QString(), QStringLiteral("bash")}) {
        for (int mode : {0, 1, 2}) {
            Shell sh;
            sh.Mode = mode;
            sh.Backend = backend;
            sh.Execute(QStringLiteral("tr '\\0' '\\n' < /proc/$$/environ; echo; readlink /proc/$$/exe"));
            ASSERT_TRUE(waitEnd(sh));
            const QByteArray out = sh.ReadAllBytes();
            const qsizetype blank = out.indexOf("\n\n");
            ASSERT_GE(blank, 0) << out.toStdString();
            QList<QByteArray> got = out.left(blank).split('\n');
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got.join('\n').toStdString(), want.join('\n').toStdString())
                << "Backend \"" << backend.toStdString() << "\", mode " << mode;
            const QByteArray exe = out.mid(blank + 2).trimmed();
            EXPECT_TRUE(exe.startsWith("/usr/") || exe.startsWith("/bin/") || exe.startsWith("/sbin/"))
                << exe.toStdString();
            EXPECT_EQ(sh.ErrorCode(), 0);
        }
    }
    // A Backend that only the search path it was started with holds.
    Shell sh;
    sh.Backend = QStringLiteral("dravio-only-planted");
    sh.Execute(QStringLiteral("true"));
    EXPECT_EQ(sh.ErrorCode(), 127);
    EXPECT_TRUE(sh.ReadAll().contains(QStringLiteral("dravio-only-planted: not in the search path of root's commands")));

    ::clearenv();
    for (const QByteArray &entry : saved) {
        const qsizetype eq = entry.indexOf('=');
        ::setenv(entry.left(eq).constData(), entry.mid(eq + 1).constData(), 1);
    }
    // Nothing was recorded by then; the recorders do record: a stand-in run
    // and a shell started with BASH_ENV, each run here directly, leave
    // exactly their lines.
    const struct {
        QString program;
        QStringList args;
        QString variable, value;
    } controls[] = {
        {bin + "/dravio-only-planted", {}, {}, {}},
        {"/bin/bash", {"-c", ":"}, "BASH_ENV", dir.filePath("startup")},
    };
    for (const auto &c : controls) {
        QProcess p;
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        if (!c.variable.isEmpty())
            env.insert(c.variable, c.value);
        p.setProcessEnvironment(env);
        p.start(c.program, c.args);
        EXPECT_TRUE(p.waitForFinished(30000)) << c.program.toStdString();
    }
    QFile recorded(ran);
    EXPECT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll().toStdString(), (bin + "/dravio-only-planted\n/bin/bash\n").toStdString());
}

TEST(Shell, ResultLeavesTheBufferReadAllEmptiesIt)
{
    Shell sh;
    sh.Mode = 1;
    sh.Execute(QStringLiteral("echo first"));
    ASSERT_TRUE(waitEnd(sh));
    sh.Execute(QStringLiteral("printf 'second\\nline'"));
    EXPECT_EQ(sh.ErrorCode(), -1);   // the previous status is forgotten
    ASSERT_TRUE(waitEnd(sh));
    const QString a = sh.Result();
    EXPECT_EQ(a, QStringLiteral("second\nline"));
    EXPECT_EQ(sh.Result(), a);
    EXPECT_EQ(sh.ReadAll(), a);
    EXPECT_EQ(sh.ReadAll(), QString());
    EXPECT_EQ(sh.ErrorCode(), 0);
}

// More output than a pipe holds, taken in by the waiting itself: in mode 0
// while Execute waits, in mode 1 by nothing but IsRunning.
TEST(Shell, LargeOutputNeverStalls)
{
    const qsizetype size = 6 * 1024 * 1024;
    const QString line = QStringLiteral("head -c %1 /dev/zero | tr '\\000' x").arg(size);
    Shell sh;
    sh.Execute(line);
    EXPECT_EQ(sh.ErrorCode(), 0);
    EXPECT_EQ(sh.ReadAll(), QString(size, QLatin1Char('x')));

    sh.Mode = 1;
    sh.Execute(line + QStringLiteral("; echo end"));
    ASSERT_TRUE(waitEnd(sh));
    EXPECT_EQ(sh.ErrorCode(), 0);
    const QByteArray out = sh.ReadAllBytes();
    EXPECT_EQ(out.size(), size + 4);
    EXPECT_TRUE(out.endsWith("xxend\n"));
}

TEST(Shell, BinaryOutputByteForByte)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("random.bin"));
    Shell sh;
    sh.Mode = 1;
    sh.Execute(QStringLiteral("head -c 300000 /dev/urandom | tee '%1'").arg(file));
    ASSERT_TRUE(waitEnd(sh));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(sh.ResultBytes() == f.readAll());

    // Every byte value, in each mode (the terminal translates nothing).
    for (int mode : {0, 1, 2}) {
        sh.Mode = mode;
        sh.Execute(printAllBytes());
        ASSERT_TRUE(waitEnd(sh)) << mode;
        EXPECT_TRUE(sh.ReadAllBytes() == allBytes()) << "mode " << mode;
    }
}

// A character split across two reads comes out whole.
TEST(Shell, SplitUtf8CharacterIsHeldBack)
{
    Shell sh;
    sh.Mode = 1;
    sh.Execute(QStringLiteral("printf 'a\\303'; sleep 0.3; printf '\\251b\\342\\202'; sleep 0.3; printf '\\254'"));
    QString text;
    bool sawFirstHalf = false;
    ASSERT_TRUE(waitUntil([&] {
        text += sh.ReadAll();
        sawFirstHalf |= text == QStringLiteral("a");
        return !sh.IsRunning();
    }));
    text += sh.ReadAll();
    EXPECT_TRUE(sawFirstHalf);
    EXPECT_EQ(text, QStringLiteral("a\u00e9b\u20ac"));

    // Once the command has ended, a broken tail is not withheld.
    sh.Execute(QStringLiteral("printf 'z\\303'"));
    ASSERT_TRUE(waitEnd(sh));
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("z\ufffd"));
}

// While a command runs, one collection takes in at most MaxCollection
// bytes however much is waiting (the burst waits whole in its pipe), and
// WasRunning collects nothing; taken piece by piece, the output is what the
// command wrote, the characters cut at a collection's end included (the
// bound is no multiple of their three bytes).
TEST(Shell, ACollectionWhileTheCommandRunsIsBounded)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString burst = dravio::test::BurstCommand(tmp.path());
    ASSERT_FALSE(burst.isEmpty());
    const QString expected = dravio::test::BurstText();
    // A piece may start with the bytes of a character the previous one cut.
    const qsizetype bound = Shell::MaxCollection + 3;
    Shell sh;
    sh.Mode = 1;
    sh.Execute(burst);
    sh.WaitForNews(60000, false);
    QString text = sh.ReadAll();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_LE(text.toUtf8().size(), Shell::MaxCollection);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sh.WasRunning());
    const QString second = sh.ReadAll();
    EXPECT_LE(second.toUtf8().size(), bound);
    text += second;
    qsizetype largest = 0;
    ASSERT_TRUE(waitUntil([&] {
        const QString piece = sh.ReadAll();
        largest = std::max(largest, piece.toUtf8().size());
        text += piece;
        return text.size() >= expected.size();
    })) << text.size() << " of " << expected.size() << " characters";
    EXPECT_LE(largest, bound);
    const auto differ = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    EXPECT_TRUE(text == expected) << "first difference at character " << (differ.first - text.begin()) << " of "
                                  << text.size();
    EXPECT_TRUE(sh.IsRunning()) << sh.ReadAll().toStdString();   // all of it taken in while the command ran
    sh.Close();
}

// Reading ahead, the shell takes a command's output off its pipe or
// terminal while the caller does not come by (also after the caller found
// nothing to take before the output began): the command, writing a burst
// far larger than either holds, ends while the caller's thread is held on a
// condition released only by its end.  Taken afterwards, piece by piece
// (each at most one collection, also the one that notices the end and those
// after it), the output is whole and in order.
TEST(Shell, ReadingAheadTheCommandNeverWaitsOnTheCaller)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString expected = dravio::test::BurstText();
    for (int mode : {1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        dravio::test::EndingBurst burst(tmp.path(), QString::number(mode));
        ASSERT_FALSE(burst.command.isEmpty());
        dravio::test::WriterEnd &writer = burst.writer;
        Gate gate(tmp.filePath(QStringLiteral("gate-%1").arg(mode)));
        ASSERT_TRUE(gate.isValid());
        Shell sh;
        sh.Mode = mode;
        sh.ReadAhead = true;
        // The writer is the interpreter itself: its end is noticed by the
        // first collection after it.
        sh.Execute(gate.Wait() + QStringLiteral("; exec ") + burst.command);
        // The caller looks once before the command writes anything.
        EXPECT_EQ(sh.ReadAll(), QString());
        gate.Open();
        ASSERT_TRUE(writer.Wait(60s)) << "the command did not end while nobody read";
        QString text;
        qsizetype largest = 0;
        bool running = true;
        while (running) {
            const QString piece = sh.ReadAll();
            running = sh.WasRunning();   // as the collection of this piece found it
            largest = std::max(largest, piece.toUtf8().size());
            text += piece;
            if (running && piece.isEmpty())
                sh.WaitForNews(1000, false);
        }
        // After the end, what was read ahead comes a collection at a time
        // as well, until nothing is left.
        for (QString piece; !(piece = sh.ReadAll()).isEmpty();) {
            largest = std::max(largest, piece.toUtf8().size());
            text += piece;
        }
        EXPECT_LE(largest, Shell::MaxCollection + 3);
        EXPECT_EQ(sh.ErrorCode(), 0);
        const auto differ = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
        EXPECT_TRUE(text == expected) << "first difference at character " << (differ.first - text.begin())
                                      << " of " << text.size();
    }
}

TEST(Shell, InteractiveTerminalModes)
{
    for (bool canonical : {true, false}) {
        Shell sh;
        sh.Mode = 2;
        sh.Canonical = canonical;
        sh.Execute(QStringLiteral("test -t 0 && test -t 1 && test -t 2 && echo tty; stty -a"));
        ASSERT_TRUE(waitEnd(sh));
        const QString out = sh.ReadAll();
        EXPECT_TRUE(out.startsWith(QStringLiteral("tty\n"))) << out.toStdString();
        const QStringList flags = out.split(QRegularExpression(QStringLiteral("[\\s;]+")));
        for (const char *flag : {canonical ? "icanon" : "-icanon", "isig", "-echo", "-onlcr"})
            EXPECT_TRUE(flags.contains(QLatin1String(flag))) << flag << "\n" << out.toStdString();
        EXPECT_EQ(sh.ErrorCode(), 0);
    }
}

// Also reading ahead; while the command waits for input, there is nothing
// to take, and taking it returns at once.
TEST(Shell, InteractiveWritesReachTheCommand)
{
    for (bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "reading ahead" : "reading in the calls");
        Shell sh;
        sh.Mode = 2;
        sh.Canonical = true;
        sh.ReadAhead = readAhead;
        sh.Execute(QStringLiteral("printf 'Password:'; read a; echo \"got $a\"; read b; echo \"then $b\"; exit 4"));
        ASSERT_TRUE(waitUntil([&] { return sh.Result().contains(QStringLiteral("Password:")); }));
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("Password:"));
        EXPECT_EQ(sh.ReadAll(), QString());
        sh.WriteLine(QStringLiteral("s\u00e9cret"));
        ASSERT_TRUE(waitUntil([&] { return sh.Result().endsWith(QLatin1Char('\n')); }));
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("got s\u00e9cret\n"));   // nothing echoed

        // Changing Mode does not touch the running command.
        sh.Mode = 1;
        EXPECT_TRUE(sh.IsRunning());
        sh.WriteLine(QStringLiteral("more"));
        ASSERT_TRUE(waitEnd(sh));
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("then more\n"));
        EXPECT_EQ(sh.ErrorCode(), 4);

        // Byte-at-a-time input without canonical mode.
        sh.Mode = 2;
        sh.Canonical = false;
        sh.Execute(QStringLiteral("dd bs=1 count=3 2>/dev/null"));
        sh.Write(QStringLiteral("abc"));
        ASSERT_TRUE(waitEnd(sh));
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("abc"));
    }
}

// Input that the terminal cannot take at once is written as the command
// reads it, also while the command is still busy writing output that only
// the wait of the write takes in (the command reads its input after that
// output); a command that never reads ends the write at its bound, and
// runs on.
TEST(Shell, WritesWaitForACommandThatReadsLate)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("input"));
    const QByteArray input(200000, 'i');
    for (bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "reading ahead" : "reading in the calls");
        QFile::remove(file);
        Shell sh;
        sh.Mode = 2;
        sh.ReadAhead = readAhead;
        sh.Execute(QStringLiteral("head -c 1000000 /dev/zero; head -c %1 > '%2'; echo stored").arg(input.size()).arg(file));
        sh.Write(QString::fromLatin1(input));
        ASSERT_TRUE(waitEnd(sh));
        EXPECT_EQ(sh.ErrorCode(), 0);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == input);
        const QByteArray out = sh.ReadAllBytes();
        EXPECT_EQ(out.size(), 1000000 + 7);
        EXPECT_TRUE(out.endsWith("stored\n"));
    }

    Shell sh;
    sh.Mode = 2;
    sh.Execute(QStringLiteral("exec sleep 320"));
    sh.Write(QString::fromLatin1(input));
    EXPECT_TRUE(sh.IsRunning());
    sh.Close();
}

// chr(3) interrupts the foreground pipeline like the terminal's interrupt key.
TEST(Shell, InterruptCharacterEndsForegroundPipeline)
{
    for (bool canonical : {true, false}) {
        Shell sh;
        sh.Mode = 2;
        sh.Canonical = canonical;
        sh.Execute(QStringLiteral("echo started; sleep 30 | cat; echo after"));
        ASSERT_TRUE(waitUntil([&] { return sh.Result().contains(QStringLiteral("started")); }));
        sh.Write(QString(QChar(3)));
        sh.Poll();
        ASSERT_TRUE(waitEnd(sh));
        EXPECT_EQ(sh.ErrorCode(), 128 + SIGINT);
        EXPECT_FALSE(sh.ReadAll().contains(QStringLiteral("after")));
        sh.Close();   // what the runners do after the interrupt: changes nothing now
        EXPECT_EQ(sh.ErrorCode(), 128 + SIGINT);
    }
}

// Close ends the whole pipeline, also a grandchild in the background and
// processes that ignore the hang-up; the shell can run again afterwards.
TEST(Shell, CloseEndsGrandchildren)
{
    // The grandchild never ends by itself while the test runs: gone, it was
    // ended by Close, and a Close that waited for it would never return.
    // The interpreter ends by the signal Close sends to the command's group
    // (by the hang-up in mode 2), or, deaf to both, by SIGKILL.
    const struct {
        const char *line;
        int code[3];   // ErrorCode after Close, by mode
    } lines[] = {
        {"sleep 311 & echo $!; wait", {0, 128 + SIGTERM, 128 + SIGHUP}},
        {"trap '' HUP TERM; sleep 311 & echo $!; wait", {0, 128 + SIGKILL, 128 + SIGKILL}},
    };
    for (int mode : {1, 2}) {
        for (const auto &c : lines) {
            const char *line = c.line;
            SCOPED_TRACE(std::string(line) + " mode " + std::to_string(mode));
            Shell sh;
            sh.Mode = mode;
            sh.Execute(QString::fromUtf8(line));
            ASSERT_TRUE(waitUntil([&] { return sh.Result().contains(QLatin1Char('\n')); }));
            const pid_t grandchild = sh.ReadAll().trimmed().toInt();
            ASSERT_GT(grandchild, 0);
            EXPECT_TRUE(dravio::test::ProcessAlive(grandchild));
            const int sid = sessionOf(grandchild);
            sh.Close();
            EXPECT_FALSE(sh.IsRunning());
            EXPECT_EQ(sh.ErrorCode(), c.code[mode]);
            EXPECT_FALSE(dravio::test::ProcessAlive(grandchild));   // ended by the time Close returns
            EXPECT_EQ(sessionMembers(sid), 0);
            if (dravio::test::ProcessAlive(grandchild))
                kill(grandchild, SIGKILL);

            sh.Mode = 0;
            sh.Execute(QStringLiteral("echo again"));
            EXPECT_EQ(sh.ReadAll(), QStringLiteral("again\n"));
        }
    }
}

// CloseAll closes the command of every shell there is, as Close does each
// (the end of a run whose display is lost), whatever its mode; a shell
// made afterwards runs as before.
TEST(Shell, CloseAllEndsTheCommandOfEveryShell)
{
    Shell asynchronous, interactive;
    asynchronous.Mode = 1;
    interactive.Mode = 2;
    pid_t grandchild[2] = {0, 0};
    int i = 0;
    for (Shell *sh : {&asynchronous, &interactive}) {
        sh->Execute(QStringLiteral("sleep 313 & echo $!; wait"));
        ASSERT_TRUE(waitUntil([&] { return sh->Result().contains(QLatin1Char('\n')); }));
        grandchild[i] = sh->ReadAll().trimmed().toInt();
        ASSERT_GT(grandchild[i], 0);
        ++i;
    }
    Shell::CloseAll();
    EXPECT_EQ(asynchronous.ErrorCode(), 128 + SIGTERM);
    EXPECT_EQ(interactive.ErrorCode(), 128 + SIGHUP);
    for (const pid_t p : grandchild) {
        EXPECT_FALSE(dravio::test::ProcessAlive(p));   // ended by the time CloseAll returns
        if (dravio::test::ProcessAlive(p))
            kill(p, SIGKILL);
    }
    Shell later;
    later.Execute(QStringLiteral("echo again"));
    EXPECT_EQ(later.ReadAll(), QStringLiteral("again\n"));
}

TEST(Shell, CloseAfterEndKeepsOutputAndStatus)
{
    Shell sh;
    sh.Mode = 1;
    sh.Execute(QStringLiteral("echo done; exit 5"));
    ASSERT_TRUE(waitEnd(sh));
    sh.Close();
    EXPECT_EQ(sh.ErrorCode(), 5);
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("done\n"));
}

TEST(Shell, DestructorEndsRunningCommand)
{
    pid_t child = 0;
    {
        Shell sh;
        sh.Mode = 1;
        sh.Execute(QStringLiteral("sleep 60 & echo $!; wait"));
        ASSERT_TRUE(waitUntil([&] { return sh.Result().contains(QLatin1Char('\n')); }));
        child = sh.ReadAll().trimmed().toInt();
        ASSERT_GT(child, 0);
    }
    EXPECT_TRUE(waitUntil([&] { return !dravio::test::ProcessAlive(child); }));
}

// Back-to-back commands: the second starts once the first has ended.
TEST(Shell, ExecuteWaitsForThePreviousCommand)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath(QStringLiteral("made"));
    Shell sh;
    sh.Mode = 2;
    sh.Canonical = true;
    sh.Execute(QStringLiteral("sleep 0.3; mkdir -p '%1'").arg(dir));
    sh.Execute(QStringLiteral("chmod 700 '%1' && echo first-done").arg(dir));
    ASSERT_TRUE(waitEnd(sh));
    EXPECT_EQ(sh.ErrorCode(), 0);
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("first-done\n"));
    EXPECT_EQ(QFile::permissions(dir) & QFile::ReadOther, QFileDevice::Permissions());
}

// The command gets a clean start: no descriptor of ours, default signal
// handling and an empty signal mask, whatever the application had set.
TEST(Shell, ChildStartsClean)
{
    struct sigaction ign {}, oldUsr1 {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ign, &oldUsr1);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigprocmask(SIG_BLOCK, &block, &oldMask);
    const int leaked = dup(1);   // a descriptor without close-on-exec

    const int before = openFdCount();
    for (int mode : {0, 1, 2}) {
        Shell sh;
        sh.Mode = mode;
        sh.Execute(QStringLiteral("ls /proc/self/fd | tr '\\n' ' '; grep -E '^(SigBlk|SigIgn)' /proc/self/status"));
        ASSERT_TRUE(waitEnd(sh));
        const QString out = sh.ReadAll();
        EXPECT_TRUE(out.startsWith(QStringLiteral("0 1 2 3 SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n")))
            << "mode " << mode << ": " << out.toStdString();
    }
    {
        Shell sh;
        sh.Mode = 2;
        sh.Execute(QStringLiteral("sleep 60"));
        sh.Close();
    }
    EXPECT_EQ(openFdCount(), before);

    close(leaked);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGUSR1, &oldUsr1, nullptr);
}

// Whatever the application does with SIGPIPE (caught as a signal that asks
// it to end, or ignored by whoever started it, which a process passes on to
// what it runs), a command starts with SIGPIPE at its default action,
// neither ignored, caught nor blocked; so a pipeline ends at its reader as
// it always does: the writer is ended by SIGPIPE (141) once the reader has
// gone, instead of writing on into nothing.
TEST(Shell, ACommandStartsWithSigpipeAtItsDefaultAction)
{
    const struct {
        const char *what;
        void (*set)();
    } cases[] = {
        {"caught", [] { ASSERT_TRUE(ExitSignals::Catch()); }},
        {"ignored at start", [] { std::signal(SIGPIPE, SIG_IGN); }},
    };
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
    const QString bit = QString::number(1ull << (SIGPIPE - 1), 16);
    for (const auto &c : cases) {
        c.set();
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
            Shell sh;
            sh.Mode = mode;
            // The set of a status line, as the kernel gives it for the
            // shell running the command; then the pipeline.
            sh.Execute(QStringLiteral("for f in SigBlk SigIgn SigCgt; do"
                                      " echo $f $(( 0x$(sed -n \"s/^$f:\\t//p\" /proc/$$/status) & 0x%1 ));"
                                      " done; (yes; echo \"yes: $?\" >&2) | head -n 1 >/dev/null")
                           .arg(bit));
            ASSERT_TRUE(waitEnd(sh));
            EXPECT_EQ(sh.ReadAll().toStdString(), "SigBlk 0\nSigIgn 0\nSigCgt 0\nyes: 141\n");
        }
        ExitSignals::Release();
        ::sigaction(SIGPIPE, &before, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
}

// On a kernel without close_range (here a filter of the test's own makes
// the call fail as such a kernel does), the command still gets none of our
// descriptors.  The filter stays for the rest of the process.
TEST(Shell, ChildStartsCleanWithoutCloseRange)
{
    ASSERT_TRUE(dravio::test::RefuseSystemCall(SYS_close_range, ENOSYS)) << strerror(errno);
    ASSERT_NE(syscall(SYS_close_range, 1000u, 1000u, 0u), 0);
    ASSERT_EQ(errno, ENOSYS);
    const int leaked = dup(1);   // a descriptor without close-on-exec
    for (int mode : {0, 2}) {
        Shell sh;
        sh.Mode = mode;
        sh.Execute(QStringLiteral("ls /proc/self/fd | tr '\\n' ' '"));
        ASSERT_TRUE(waitEnd(sh));
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("0 1 2 3 ")) << "mode " << mode;
    }
    close(leaked);
}

// What a command leaves running in its session is ended by Close and by the
// destructor, whether or not the interpreter has already gone, and also what
// an earlier command of the same shell left; a process that ignores SIGTERM
// is killed after the grace.
TEST(Shell, NoProcessOfAClosedShellSurvives)
{
    const struct {
        int mode;
        const char *line;
        bool destroy;      // end through the destructor instead of Close
        bool runAnother;   // run one more command before closing
    } cases[] = {
        {0, "sleep 302 >/dev/null 2>&1 & echo $!", false, false},
        {0, "sleep 302 >/dev/null 2>&1 & echo $!", true, false},
        {1, "sleep 303 & echo $!", false, false},
        {1, "sleep 303 & echo $!", true, false},
        {2, "trap '' HUP; sleep 304 >/dev/null 2>&1 & echo $!", false, false},
        {0, "trap '' TERM; sleep 305 >/dev/null 2>&1 & echo $!", false, false},
        {0, "sleep 306 >/dev/null 2>&1 & echo $!", true, true},
        {1, "sleep 307 & echo $!", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " mode " + std::to_string(c.mode) + (c.destroy ? " destroyed" : " closed")
                     + (c.runAnother ? " after another command" : ""));
        pid_t child = 0;
        int sid = -1;
        {
            Shell sh;
            sh.Mode = c.mode;
            sh.Execute(QString::fromUtf8(c.line));
            ASSERT_TRUE(waitUntil([&] { return sh.Result().contains(QLatin1Char('\n')); }));
            child = sh.ReadAll().trimmed().toInt();
            ASSERT_GT(child, 0);
            sid = sessionOf(child);
            ASSERT_GT(sid, 0);
            ASSERT_TRUE(waitUntil([&] { return !sh.IsRunning(); }));   // the interpreter has gone
            EXPECT_TRUE(dravio::test::ProcessAlive(child));
            if (c.runAnother) {
                sh.Mode = 0;
                sh.Execute(QStringLiteral("echo next"));
                EXPECT_EQ(sh.ReadAll(), QStringLiteral("next\n"));
                EXPECT_TRUE(dravio::test::ProcessAlive(child));
            }
            const int code = sh.ErrorCode();
            if (!c.destroy) {
                sh.Close();
                EXPECT_EQ(sh.ErrorCode(), code);   // the status of the ended command stays
                EXPECT_FALSE(dravio::test::ProcessAlive(child));   // ended by the time Close returns
                EXPECT_EQ(sessionMembers(sid), 0);
            }
        }
        EXPECT_TRUE(waitUntil([&] { return !dravio::test::ProcessAlive(child); }));
        EXPECT_EQ(sessionMembers(sid), 0);
    }
}

// A process that left the session on purpose (setsid, as a mount daemon
// does) is not ours to end.
TEST(Shell, CloseLeavesWhatLeftTheSession)
{
    pid_t daemon = 0;
    {
        Shell sh;
        sh.Execute(QStringLiteral("setsid sleep 309 >/dev/null 2>&1 </dev/null & echo $!"));
        daemon = sh.ReadAll().trimmed().toInt();
        ASSERT_GT(daemon, 0);
        ASSERT_TRUE(waitUntil([&] { return sessionOf(daemon) == daemon; }));
        sh.Close();
    }
    EXPECT_TRUE(dravio::test::ProcessAlive(daemon));
    kill(daemon, SIGKILL);
}

// Close finds what a command left running through the command's process
// group, never through /proc: with /proc showing no process at all, it
// still ends what the ended command left (deaf to the hang-up of mode 2),
// in every mode, by the time it returns.
TEST(Shell, CloseFindsWhatIsLeftWithoutProc)
{
    if (geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root: a mount namespace of the test's own";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/proc", "tmpfs", 0, nullptr), 0) << strerror(errno);
    QList<pid_t> left;
    for (int mode : {0, 1, 2}) {
        Shell sh;
        sh.Mode = mode;
        sh.Execute(QStringLiteral("trap '' HUP; sleep 317 >/dev/null 2>&1 & echo $!"));
        ASSERT_TRUE(waitUntil([&] { return !sh.IsRunning(); })) << "mode " << mode;
        left << sh.ReadAll().trimmed().toInt();
        ASSERT_GT(left.last(), 0) << "mode " << mode;
        sh.Close();
    }
    ASSERT_EQ(umount("/proc"), 0) << strerror(errno);
    for (int mode : {0, 1, 2}) {
        EXPECT_FALSE(dravio::test::ProcessAlive(left[mode])) << "mode " << mode;
        if (dravio::test::ProcessAlive(left[mode]))
            kill(left[mode], SIGKILL);
    }
}

// When /proc cannot be read as the next command starts (here no descriptor
// is left to open it, nor to start that command), what the earlier command
// left running is found through its process group, and Close ends it:
// also when all of it runs as another account that the shell may not
// signal at that moment (as a command through sudo does for a shell that
// is not root's; here the shell's effective account is another one still
// while the next command starts).
TEST(Shell, CloseFindsWhatIsLeftWhenProcCannotBeRead)
{
    // The account of what is left, and the shell's while the next one starts.
    const passwd *pw = getpwnam("nobody");
    const uid_t leftUid = pw ? pw->pw_uid : 0, leftGid = pw ? pw->pw_gid : 0;
    pw = getpwnam("daemon");
    const uid_t shellUid = pw ? pw->pw_uid : 0;
    for (const bool asOther : {false, true}) {
        SCOPED_TRACE(asOther ? "as another account" : "as the shell's");
        if (asOther && !(geteuid() == 0 && leftUid && shellUid)) {
            if (dravio::test::ciRun())
                ADD_FAILURE() << "needs root and the accounts nobody and daemon";
            continue;
        }
        Shell sh;
        const QString leave = QStringLiteral("sleep 319 >/dev/null 2>&1 & echo $!");
        sh.Execute(asOther ? QStringLiteral("exec setpriv --reuid=%1 --regid=%2 --clear-groups sh -c '%3'")
                                 .arg(leftUid)
                                 .arg(leftGid)
                                 .arg(leave)
                           : leave);
        const pid_t left = sh.ReadAll().trimmed().toInt();
        ASSERT_GT(left, 0);
        rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        const rlimit none {0, old.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        if (asOther) {
            ASSERT_EQ(seteuid(shellUid), 0) << strerror(errno);
        }
        sh.Execute(QStringLiteral("true"));
        if (asOther) {
            ASSERT_EQ(seteuid(0), 0) << strerror(errno);
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
        EXPECT_EQ(sh.ErrorCode(), 127);
        EXPECT_TRUE(dravio::test::ProcessAlive(left));
        sh.Close();
        EXPECT_FALSE(dravio::test::ProcessAlive(left));   // ended by the time Close returns
        if (dravio::test::ProcessAlive(left))
            kill(left, SIGKILL);
    }
}

// However much a command writes, what is kept stays bounded: its head and
// its newest output, with the count of what was left out between them.
// 120 MB is well past the peak that the check of the process's size allows
// (80 MiB): a reader that kept all of it, or cut it only at the end, fails.
TEST(Shell, PendingOutputIsBounded)
{
    const qint64 total = 120'000'000;
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");   // restart the peak from the current size
        refs.close();
    }
    const qint64 before = peakResident();
    ASSERT_GT(before, 0);
    Shell sh;
    sh.Execute(QStringLiteral("head -c %1 /dev/zero | tr '\\000' h; printf 'the end'").arg(total - 7));
    EXPECT_EQ(sh.ErrorCode(), 0);
    EXPECT_LT(peakResident() - before, 80 * 1024 * 1024);
    const QByteArray out = sh.ResultBytes();
    EXPECT_LT(out.size(), 17 * 1024 * 1024);
    EXPECT_TRUE(out.startsWith(QByteArray(12 * 1024 * 1024, 'h')));
    EXPECT_TRUE(out.endsWith("hhhthe end"));
    const QRegularExpression marker(QStringLiteral("\n\\[(\\d+) bytes of output left out\\]\n"));
    const auto m = marker.match(QString::fromLatin1(out));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(out.size() - m.capturedLength() + m.captured(1).toLongLong(), total);
    EXPECT_EQ(sh.ReadAll().size(), out.size());
    EXPECT_TRUE(sh.ReadAll().isEmpty());

    // Output that is taken as it arrives is never cut.
    sh.Mode = 1;
    sh.Execute(QStringLiteral("head -c 40000000 /dev/zero | tr '\\000' x"));
    qint64 got = 0;
    bool allX = true;
    ASSERT_TRUE(waitUntil([&] {
        const QByteArray chunk = sh.ReadAllBytes();
        got += chunk.size();
        allX = allX && chunk.count('x') == chunk.size();
        return !sh.IsRunning();
    }));
    got += sh.ReadAllBytes().size();
    EXPECT_EQ(got, 40000000);
    EXPECT_TRUE(allX);
}

// A synchronous command, and the wait for a previous command, end at the
// command limit; the command is closed with everything it started.  Only the
// hanging command gets the short limit: the one that must succeed keeps the
// hour.  The hanging one never ends by itself while the test runs, so its
// end proves the limit, and a wait without it would never return.  Its
// sleep has a duration of its own, which every process of the command
// shows, however far it has got when the limit comes (on a loaded machine
// the synchronous one may not even have started its sleep).
TEST(Shell, SynchronousWaitsEndAtTheCommandLimit)
{
    qputenv("DRAVIO_TIME_COMMAND_LIMIT", "300");
    qputenv("DRAVIO_TIME_COMMAND_LIMIT_FOR", "^sleep 310\\.");
    for (int firstMode : {0, 1}) {
        SCOPED_TRACE("first command in mode " + std::to_string(firstMode));
        const QString sleep = QStringLiteral("sleep 310.%1%2").arg(::getpid()).arg(firstMode);
        Shell sh;
        sh.Mode = firstMode;
        sh.Execute(sleep + QStringLiteral(" & echo $!; wait"));
        if (firstMode == 0) {
            EXPECT_EQ(sh.ErrorCode(), 128 + SIGTERM);
            EXPECT_TRUE(sh.ReadAll().endsWith(
                QStringLiteral("Shell: command ended after running longer than the command limit (300 ms)\n")));
        } else {
            // Running (no limit in this mode) until the next command.
            ASSERT_TRUE(waitUntil([&] { return sh.Result().contains(QLatin1Char('\n')); }));
            EXPECT_TRUE(dravio::test::ProcessAlive(sh.Result().section(QLatin1Char('\n'), 0, 0).toInt()));
            sh.Mode = 0;
            sh.Execute(QStringLiteral("echo next"));   // waits for the first one, within its limit
            EXPECT_EQ(sh.ReadAll(), QStringLiteral("next\n"));
            EXPECT_EQ(sh.ErrorCode(), 0);
        }
        // Ended with its command at the limit.
        const QList<pid_t> left = processesNaming(sleep.toUtf8());
        EXPECT_TRUE(left.isEmpty()) << left.size() << " processes of the command live on";
        for (pid_t pid : left)
            kill(pid, SIGKILL);
    }
    qunsetenv("DRAVIO_TIME_COMMAND_LIMIT");
    qunsetenv("DRAVIO_TIME_COMMAND_LIMIT_FOR");
}

// An ended command leaves nothing of it behind: once its end is noticed and
// its output is all in, the shell holds no descriptor of it, and its
// interpreter is reaped by the next Execute (nothing of its session being
// left), by Close or by the destructor.
TEST(Shell, AnEndedCommandLeavesNothingBehind)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Gate gate(tmp.filePath(QStringLiteral("gate")));
    ASSERT_TRUE(gate.isValid());
    const int before = openFdCount();
    for (int mode : {0, 1, 2}) {
        for (const char *then : {"next command", "Close", "destructor"}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", reaped by the " + then);
            pid_t pid = 0;
            {
                Shell sh;
                sh.Mode = mode;
                if (mode == 0) {
                    sh.Execute(QStringLiteral("echo $$"));
                } else {
                    // Looked at before the command writes anything.
                    sh.Execute(gate.Wait() + QStringLiteral("; echo $$"));
                    sh.Poll();
                    gate.Open();
                }
                ASSERT_TRUE(waitEnd(sh));
                pid = sh.ReadAll().trimmed().toInt();
                ASSERT_GT(pid, 0);
                EXPECT_EQ(openFdCount(), before);
                if (then == std::string("next command")) {
                    sh.Mode = 0;
                    sh.Execute(QStringLiteral("true"));
                    EXPECT_FALSE(processExists(pid));
                } else if (then == std::string("Close")) {
                    sh.Close();
                    EXPECT_FALSE(processExists(pid));
                }
            }
            EXPECT_FALSE(processExists(pid));
        }
    }
    EXPECT_EQ(openFdCount(), before);
}

// A shell reaps the interpreters of its own commands only: closing one
// leaves another shell's ended command, not yet looked at, its status.
TEST(Shell, ClosingAShellLeavesAnotherShellsCommandItsStatus)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Gate gate(tmp.filePath(QStringLiteral("gate")));
    ASSERT_TRUE(gate.isValid());
    Shell other;
    other.Mode = 1;
    other.Execute(QStringLiteral("echo $$; ") + gate.Wait() + QStringLiteral("; exit 3"));
    ASSERT_TRUE(waitUntil([&] { return other.Result().contains(QLatin1Char('\n')); }));
    const pid_t pid = other.ReadAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0u));
    ASSERT_GE(pidfd, 0) << strerror(errno);
    {
        Shell sh;
        sh.Execute(QStringLiteral("true"));
        gate.Open();
        pollfd ended {pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 60000), 1);   // the other command has ended
        sh.Close();
    }
    ::close(pidfd);
    EXPECT_FALSE(other.IsRunning());
    EXPECT_EQ(other.ErrorCode(), 3);
}

// An interpreter that something else in the application reaps -- the
// kernel at its end while SIGCHLD is ignored, or a wait of the
// application's own -- holds nothing up: its end is noticed with its
// output, and the next command, Close and the destructor go on.
TEST(Shell, AnInterpreterReapedElsewhereHoldsNothingUp)
{
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
    for (int mode : {0, 1}) {
        Shell sh;
        sh.Mode = mode;
        sh.Execute(QStringLiteral("echo one"));
        EXPECT_TRUE(waitEnd(sh)) << "mode " << mode;
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("one\n")) << "mode " << mode;
    }
    sigaction(SIGCHLD, &before, nullptr);

    for (const char *then : {"next command", "Close", "destructor"}) {
        SCOPED_TRACE(std::string("then the ") + then);
        Shell sh;
        sh.Mode = 1;
        sh.Execute(QStringLiteral("echo $$"));
        ASSERT_TRUE(waitEnd(sh));
        const pid_t pid = sh.ReadAll().trimmed().toInt();
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (then == std::string("next command")) {
            sh.Mode = 0;
            sh.Execute(QStringLiteral("echo next"));
            EXPECT_EQ(sh.ReadAll(), QStringLiteral("next\n"));
        } else if (then == std::string("Close")) {
            sh.Close();
        }
    }
}

// An application started with some of its standard streams closed: each
// command still gets /dev/null or its terminal on 0, its output on 1 and 2,
// and nothing else.
TEST(Shell, CommandsGetTheirStreamsWhenTheApplicationLacksSome)
{
    int saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
        ASSERT_GE(saved[i], 0) << strerror(errno);
    }
    const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    struct Run {
        std::string what;
        QString out;
    };
    std::vector<Run> runs;
    for (const auto &closed : closedSets) {
        for (int mode : {0, 1, 2}) {
            std::string what = "mode " + std::to_string(mode) + ", closed:";
            for (int f : closed) {
                what += " " + std::to_string(f);
                close(f);
            }
            QString out;
            {
                Shell sh;
                sh.Mode = mode;
                sh.Execute(QStringLiteral("echo out; echo err >&2; ls /proc/self/fd | tr '\\n' ' '"));
                waitEnd(sh);
                out = sh.ReadAll();
            }
            for (int f : closed)
                dup2(saved[f], f);
            runs.push_back({what, out});
        }
    }
    for (int i = 0; i < 3; ++i)
        close(saved[i]);
    for (const Run &r : runs)
        EXPECT_EQ(r.out.toStdString(), "out\nerr\n0 1 2 3 ") << r.what;
}

// On a kernel without pidfd_open (here a filter of the test's own refuses
// it as such a kernel does; it stays for the rest of the process), the end
// of a synchronous command is noticed also while what it left running holds
// its output open: the interpreter ends, writing nothing, while Execute
// waits.
TEST(Shell, EndIsNoticedWithoutPidfd)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Gate gate(tmp.filePath(QStringLiteral("gate")));
    ASSERT_TRUE(gate.isValid());
    ASSERT_TRUE(dravio::test::RefuseSystemCall(SYS_pidfd_open, ENOSYS)) << strerror(errno);
    ASSERT_LT(syscall(SYS_pidfd_open, ::getpid(), 0u), 0);
    Shell sh;
    {
        WhenWaiting go(threadId(), [&] { gate.Open(); });
        sh.Execute(QStringLiteral("sleep 323 & ") + gate.Wait());
    }
    EXPECT_FALSE(sh.WasRunning());
    EXPECT_EQ(sh.ErrorCode(), 0);
    EXPECT_EQ(sh.ReadAll(), QString());
    sh.Close();
}

// Collect takes in output while the caller does not read it: a command that
// writes far more than its pipe holds goes on and ends while the caller
// only collects.  Collecting notices no end; ReadAll then gives the output
// whole and in order.
TEST(Shell, CollectingLetsTheCommandGoOn)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString expected = dravio::test::BurstText();
    for (bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "reading ahead" : "reading in the calls");
        dravio::test::EndingBurst burst(tmp.path(), readAhead ? QStringLiteral("ahead") : QStringLiteral("here"));
        ASSERT_FALSE(burst.command.isEmpty());
        Shell sh;
        sh.Mode = 1;
        sh.ReadAhead = readAhead;
        sh.Execute(burst.command);
        ASSERT_TRUE(waitUntil([&] {
            sh.Collect();
            return burst.writer.Wait(0s);
        })) << "the command did not end while the caller collected";
        EXPECT_TRUE(sh.WasRunning());
        QString text;
        for (bool running = true; running;) {
            const QString piece = sh.ReadAll();
            running = sh.WasRunning();
            text += piece;
            if (running && piece.isEmpty())
                sh.WaitForNews(1000, false);
        }
        for (QString piece; !(piece = sh.ReadAll()).isEmpty();)
            text += piece;
        const auto differ = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
        EXPECT_TRUE(text == expected) << "first difference at character " << (differ.first - text.begin())
                                      << " of " << text.size();
    }
}

// The collection that notices the end takes in all that is left: here a
// burst that waits whole in its pipe, written by the interpreter itself
// before it ended, while nobody read.
TEST(Shell, TheCollectionAtTheEndTakesTheRest)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString fifo = tmp.filePath(QStringLiteral("ended"));
    dravio::test::WriterEnd writer(fifo);
    const QString command = dravio::test::BurstProgram(tmp.path(), QStringLiteral("held-burst.pl"),
                                                       R"(# F_SETPIPE_SZ: the pipe holds the whole burst.
fcntl(STDOUT, 1031, length $d) or die "cannot make the pipe hold the burst: $!\n";
my $n = syswrite(STDOUT, $d);
die "the burst was not written whole\n" unless defined $n && $n == length $d;
open(my $f, ">", $ARGV[0]) or die "cannot open the FIFO: $!\n";
print $f "$$\n";
close $f;
)",
                                                       {fifo});
    ASSERT_FALSE(command.isEmpty());
    Shell sh;
    sh.Mode = 1;
    sh.Execute(QStringLiteral("exec ") + command);
    ASSERT_TRUE(writer.Wait(60s));
    const QString text = sh.ReadAll();
    EXPECT_FALSE(sh.WasRunning());
    EXPECT_EQ(sh.ErrorCode(), 0);
    const QString expected = dravio::test::BurstText();
    const auto differ = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    EXPECT_TRUE(text == expected) << "first difference at character " << (differ.first - text.begin()) << " of "
                                  << text.size();
}

// WaitForNews waits for news alone: while the command runs, until it writes
// (any amount, when the shell does not read ahead); after its end, until
// what it left running writes to the output it still holds.  (The command
// goes on only once the wait has begun.)
TEST(Shell, WaitForNewsWaitsUntilThereIsNews)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Gate gate(tmp.filePath(QStringLiteral("gate")));
    ASSERT_TRUE(gate.isValid());
    const pid_t self = threadId();
    Shell sh;
    sh.Mode = 1;
    sh.Execute(gate.Wait() + QStringLiteral("; echo first; ") + gate.Wait() + QStringLiteral("; (") + gate.Wait()
               + QStringLiteral("; echo second) &"));
    EXPECT_EQ(sh.ReadAll(), QString());
    {
        WhenWaiting go(self, [&] { gate.Open(); });
        sh.WaitForNews(60000, false);
    }
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("first\n"));
    gate.Open();
    ASSERT_TRUE(waitEnd(sh));
    EXPECT_EQ(sh.ReadAll(), QString());
    {
        WhenWaiting go(self, [&] { gate.Open(); });
        sh.WaitForNews(60000, false);
    }
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("second\n"));
    sh.Close();
}

// WaitForNews without events processes none of the application's; with
// events it runs at least one pass of the event loop.
TEST(Shell, WaitForNewsProcessesEventsOnlyWhenAsked)
{
    Shell sh;
    sh.Mode = 1;
    sh.Execute(QStringLiteral("echo one"));
    ASSERT_TRUE(waitEnd(sh));
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    sh.WaitForNews(0, false);
    sh.WaitForNews(1, false);
    EXPECT_FALSE(ran);
    sh.WaitForNews(-1, true);
    EXPECT_TRUE(ran);
    EXPECT_EQ(sh.ReadAll(), QStringLiteral("one\n"));
}

// What the application's own calls leave behind changes nothing for the
// shell: a signal that it handles, arriving while Execute waits for a
// command, or cutting WaitForNews short (the command then ends before the
// next look), and a wait of its own that failed (ECHILD) just before the
// shell looks.
TEST(Shell, SignalsAndFailedCallsOfTheApplicationChangeNothing)
{
    static volatile sig_atomic_t handled = 0;
    struct sigaction handler {}, before {};
    handler.sa_handler = [](int) { handled = 1; };
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Gate gate(tmp.filePath(QStringLiteral("gate")));
    ASSERT_TRUE(gate.isValid());
    const pid_t self = threadId();
    // Signalled once this thread waits; the command goes on once the signal
    // has been handled.
    auto signalThenOpen = [&] {
        ::syscall(SYS_tgkill, ::getpid(), self, SIGUSR1);
        while (!handled)
            std::this_thread::sleep_for(1ms);
        gate.Open();
    };
    {
        WhenWaiting signal(self, signalThenOpen);
        Shell sh;
        sh.Execute(gate.Wait() + QStringLiteral("; echo done"));
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("done\n"));
        EXPECT_EQ(sh.ErrorCode(), 0);
    }
    EXPECT_TRUE(handled);
    {
        Shell sh;
        sh.Mode = 1;
        sh.Execute(QStringLiteral("echo $$; ") + gate.Wait() + QStringLiteral("; echo done"));
        ASSERT_TRUE(waitUntil([&] { return sh.Result().contains(QLatin1Char('\n')); }));
        const pid_t pid = sh.ReadAll().trimmed().toInt();
        ASSERT_GT(pid, 0);
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0u));
        ASSERT_GE(pidfd, 0) << strerror(errno);
        handled = 0;
        {
            WhenWaiting signal(self, signalThenOpen);
            sh.WaitForNews(60000, false);
        }
        EXPECT_TRUE(handled);
        pollfd ended {pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 60000), 1);   // the interpreter has ended
        ::close(pidfd);
        EXPECT_EQ(sh.ReadAll(), QStringLiteral("done\n"));
        EXPECT_FALSE(sh.WasRunning());
        EXPECT_EQ(sh.ErrorCode(), 0);
    }
    sigaction(SIGUSR1, &before, nullptr);
    {
        Shell sh;
        sh.Mode = 1;
        sh.Execute(gate.Wait());
        int status = 0;
        EXPECT_EQ(waitpid(::getpid(), &status, WNOHANG), -1);   // no child of ours
        EXPECT_TRUE(sh.IsRunning());
        gate.Open();
        EXPECT_TRUE(waitEnd(sh));
        EXPECT_EQ(sh.ErrorCode(), 0);
    }
}

// A command that cannot be started -- no descriptor left for its pipe or
// terminal, no process left for the account -- ends at once with 127 and
// the reason in its output.
TEST(Shell, ACommandThatCannotStartSaysWhy)
{
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    for (int mode : {0, 1, 2}) {
        Shell sh;
        sh.Mode = mode;
        const rlimit none {0, old.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        sh.Execute(QStringLiteral("echo never"));
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
        EXPECT_FALSE(sh.IsRunning());
        EXPECT_EQ(sh.ErrorCode(), 127) << "mode " << mode;
        EXPECT_EQ(sh.ReadAll().toStdString(), std::string("Shell: cannot start /bin/sh: ")
                                                  + (mode == 2 ? "pseudo-terminal" : "pipe") + ": " + strerror(EMFILE)
                                                  + "\n")
            << "mode " << mode;
    }

    // Room for one more descriptor only: the terminal's master side, not
    // its other side.
    {
        Shell sh;
        sh.Mode = 2;
        const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        close(probe);
        const rlimit one {rlim_t(probe + 1), old.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
        sh.Execute(QStringLiteral("echo never"));
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
        EXPECT_EQ(sh.ErrorCode(), 127);
        EXPECT_EQ(sh.ReadAll().toStdString(),
                  std::string("Shell: cannot start /bin/sh: pseudo-terminal: ") + strerror(EMFILE) + "\n");
    }

    // An account at its limit of processes (root has none: the shell's
    // account is another one while the command starts).
    const passwd *pw = getpwnam("nobody");
    if (geteuid() != 0 || !pw)
        DRAVIO_SKIP_UNLESS_CI << "needs root and the account nobody";
    const uid_t other = pw->pw_uid;
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &old), 0);
    Shell sh;
    ASSERT_EQ(setresuid(other, other, 0), 0) << strerror(errno);
    const rlimit none {0, old.rlim_max};
    const bool limited = setrlimit(RLIMIT_NPROC, &none) == 0;
    sh.Execute(QStringLiteral("echo never"));
    ASSERT_EQ(setresuid(0, 0, 0), 0) << strerror(errno);
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &old), 0) << strerror(errno);
    ASSERT_TRUE(limited);
    EXPECT_FALSE(sh.IsRunning());
    EXPECT_EQ(sh.ErrorCode(), 127);
    EXPECT_EQ(sh.ReadAll().toStdString(), std::string("Shell: cannot start /bin/sh: fork: ") + strerror(EAGAIN) + "\n");
}
