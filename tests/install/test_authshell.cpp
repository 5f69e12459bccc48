// The root shell and the password checks against the real sudo: each
// command's exit status, the password given to sudo's own prompt only and at
// most once, never to the shell, and every wait bounded.
#include "core/Platform.h"
#include "core/Shell.h"
#include "install/AuthShell.h"

#include "SudoUsers.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace sudotest;

namespace {

using RootShell = RootTest;

TEST_F(RootShell, RunsEachLineAsRootAndReportsItsExitStatus)
{
    QString why;
    auto root = Globals::NewAuthShell(QString(), &why);
    ASSERT_TRUE(root) << why.toStdString();
    const struct {
        const char *line;
        int status;
        const char *output;
    } cases[] = {
        {"id -u", 0, "0\n"},
        {"false", 1, ""},
        {"(exit 7)", 7, ""},
        {"printf 'no line end'", 0, "no line end"},
        // Text like the prompt does not end the wait; blanks and backslashes pass.
        {"echo 'input: '; sleep 0.2; echo \"a  b\\\\c\"", 0, "input: \na  b\\c\n"},
        // Nothing typed into this shell is kept in a history.
        {"[[ -o history ]]", 1, ""},
        // Standard error too.
        {"sh -c 'echo oops >&2; exit 2'", 2, "oops\n"},
        // Root's commands come from the system's folders alone.
        {"echo \"$PATH\"", 0, "/usr/sbin:/usr/bin:/sbin:/bin\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(root->Run(QString::fromUtf8(c.line)), c.status) << c.line;
        EXPECT_EQ(root->Output().toStdString(), c.output) << c.line;
    }
    root->Exit();
    EXPECT_FALSE(root->shell().IsRunning());
    EXPECT_EQ(root->Run("true"), -1);
}

TEST_F(RootShell, PasswordIsNeverTypedIntoTheShellWhenSudoAsksNothing)
{
    // Root's sudo asks for no password; a password line written regardless
    // would run as a command.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("ran");
    QString why;
    // Quoted: the temporary folder's name holds a blank.
    auto root = Globals::NewAuthShell("touch " + Platform::ShellQuote(marker) + "; echo LEAKED", &why);
    ASSERT_TRUE(root) << why.toStdString();
    EXPECT_EQ(root->Run("echo ok"), 0);
    EXPECT_EQ(root->Output(), "ok\n");
    root->Exit();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// A `sudo` stand-in that behaves as given, for the waits that real sudo
// does not make long.
class StuckSudo : public RootTest {
protected:
    void SetUp() override
    {
        RootTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(dir.isValid());
        programsSudo = Globals::SudoProgram;
        Globals::SudoProgram = dir.filePath("sudo");
        qputenv("DRAVIO_TIME_SUDO_LIMIT", "400");
        qputenv("DRAVIO_TIME_ROOT_COMMAND_LIMIT", "400");
    }
    void TearDown() override
    {
        if (!programsSudo.isEmpty())
            Globals::SudoProgram = programsSudo;
        qunsetenv("DRAVIO_TIME_SUDO_LIMIT");
        qunsetenv("DRAVIO_TIME_ROOT_COMMAND_LIMIT");
    }
    void fakeSudo(const QByteArray &script)
    {
        ASSERT_TRUE(writeFile(dir.filePath("sudo"), "#!/bin/sh\n" + script,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QString answered() const { return dir.filePath("answered"); }

    QTemporaryDir dir;
    QString programsSudo;   // the program's own setting, before the stand-in
};

// A `sudo` first on the search path never gets the password: the program's
// own setting names sudo by its absolute path.  The real sudo opens the
// shell here; its limits stay far above what a loaded machine needs.
TEST_F(StuckSudo, ASudoOnTheSearchPathIsNeverRun)
{
    Globals::SudoProgram = programsSudo;
    qputenv("DRAVIO_TIME_SUDO_LIMIT", "60000");
    qputenv("DRAVIO_TIME_ROOT_COMMAND_LIMIT", "60000");
    fakeSudo("cat > " + answered().toUtf8() + "\n");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", (dir.path() + ':' + oldPath).toUtf8());
    QString why;
    auto root = Globals::NewAuthShell(kPassword, &why);
    EXPECT_TRUE(root) << why.toStdString();
    if (root)
        root->Exit();
    EXPECT_TRUE(Globals::SudoWithoutPassword());
    Globals::SudoCheckPassword(kPassword);
    qputenv("PATH", oldPath);
    EXPECT_FALSE(QFileInfo::exists(answered()));
}

TEST_F(StuckSudo, AnUnknownPromptIsNotAnsweredAndTheWaitEnds)
{
    // A prompt in a wording of its own ("Password:") gets no answer.
    fakeSudo("printf 'Password: '\nread -r line && echo \"$line\" > " + answered().toUtf8() + "\nsleep 30\n");
    QString why;
    EXPECT_FALSE(Globals::NewAuthShell(kPassword, &why));
    EXPECT_TRUE(why.contains("did not open a root shell within")) << why.toStdString();
    EXPECT_FALSE(Globals::SudoCheckPassword(kPassword));
    EXPECT_FALSE(Globals::SudoWithoutPassword());
    EXPECT_FALSE(QFileInfo::exists(answered()));
}

TEST_F(StuckSudo, ASecondPromptIsNotAnswered)
{
    // Our own prompt, asked again after the answer: the password went once.
    // The refusal is read from the second prompt, not from a limit: the
    // limit stays far above what a loaded machine needs.
    qputenv("DRAVIO_TIME_SUDO_LIMIT", "60000");
    fakeSudo("while [ $# -gt 0 ] && [ \"$1\" != -p ]; do shift; done\n"
             "printf '%s' \"$2\"\nread -r line\nprintf 'Sorry, try again.\\n%s' \"$2\"\n"
             "read -r line && echo again >> " + answered().toUtf8() + "\nsleep 30\n");
    QString why;
    EXPECT_FALSE(Globals::NewAuthShell(kPassword, &why));
    EXPECT_EQ(why, "sudo refused the administrator password");
    EXPECT_FALSE(Globals::SudoCheckPassword(kPassword));
    EXPECT_FALSE(QFileInfo::exists(answered()));
}

TEST_F(StuckSudo, ACommandThatDoesNotEndIsEndedAtTheLimit)
{
    // Real sudo (root asks nothing) with a command that outlasts the limit.
    // Opening the shell keeps limits that no loaded machine reaches; only
    // the command meant to hang gets the short one.
    Globals::SudoProgram = "/usr/bin/sudo";
    qputenv("DRAVIO_TIME_SUDO_LIMIT", "60000");
    qputenv("DRAVIO_TIME_ROOT_COMMAND_LIMIT", "60000");
    QString why;
    auto root = Globals::NewAuthShell(QString(), &why);
    ASSERT_TRUE(root) << why.toStdString();
    qputenv("DRAVIO_TIME_ROOT_COMMAND_LIMIT", "400");
    EXPECT_EQ(root->Run("sleep 30"), -1);
    EXPECT_FALSE(root->shell().IsRunning());
}

// The root shell opened as a user who has to give the password.
using RootShellAsUser = SudoTest;

TEST_F(RootShellAsUser, OpensWithThePasswordOnlyOnSudosInput)
{
    QString noBackslashes = kPassword;
    noBackslashes.remove('\\');
    const struct {
        bool admin;
        QString password;
        QString expected;   // the beginning of the output
        QString says = {};  // further on in it
    } cases[] = {
        {true, kPassword, "opened 1\nrun 0 0\\n\nrun 1 \nready\nexited 0\n"},
        {true, "wrong", "opened 0 sudo refused the administrator password\n"},
        {true, noBackslashes, "opened 0 sudo refused the administrator password\n"},
        {false, kPassword, "opened 0 sudo ended without opening a root shell (", "is not in the sudoers file"},
    };
    const QString probe = givenToAccounts({INSTALL_PROBE}) + "/install_probe";
    for (const auto &c : cases) {
        const User &user = c.admin ? admin : plain;
        const Outcome r = runAs(&user, probe, {"shell", user.home + "/probe.log"}, (c.password + '\n').toUtf8(), {},
                            "ready\n");
        EXPECT_EQ(r.exitCode, 0) << c.password.toStdString();
        EXPECT_TRUE(r.out.startsWith(c.expected)) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(c.says)) << r.out.toStdString();
        EXPECT_EQ(r.leakIn, "") << c.password.toStdString();
        if (r.out.startsWith("opened 1")) {
            EXPECT_TRUE(r.sudoSeen);
        }
    }
}

// The password check asks sudo afresh: a credential that sudo keeps from an
// earlier command, even one good on every terminal, lets no wrong password
// pass.
TEST_F(RootShellAsUser, ThePasswordCheckIgnoresWhatSudoRemembers)
{
    const QString remembers = dropIn.chopped(1) + 'k';
    ASSERT_TRUE(installDropIn(remembers, QStringLiteral("Defaults:%1 timestamp_timeout=5, timestamp_type=global\n")
                                             .arg(admin.name)
                                             .toUtf8()));
    struct Removed {
        QString name;
        ~Removed() { QFile::remove("/etc/sudoers.d/" + name); }
    } removed{remembers};
    const QString probe = givenToAccounts({INSTALL_PROBE}) + "/install_probe";
    const Outcome r = runAs(&admin, "/bin/sh",
                            {"-c", "/usr/bin/sudo -S -p '' -v && exec \"$0\" check \"$1\"", probe,
                             admin.home + "/probe.log"},
                            (kPassword + "\nwrong\n").toUtf8());
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.startsWith("accepted 0\n")) << r.out.toStdString();
}

}  // namespace
