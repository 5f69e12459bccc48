// The application's code run as root with the home, configuration and
// temporary folders of a throwaway account (as `sudo -E` or `su` without
// "-" leave them), the account acting in its own process beforehand: root
// keeps to folders of its own (Platform::DecideFolders), passes no zone or
// locale named by a path to its children, and follows no link that root
// made inside the account's folder.
#include "core/Debug.h"
#include "core/DebugWindow.h"
#include "core/Dialogs.h"
#include "core/EasyPrefs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "ingest/HeldFolder.h"

#include "SudoUsers.h"
#include "TrustedRoot.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>

using namespace sudotest;

namespace {

const char *const kVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",         "TZ",
                                  "LANG",           "LANGUAGE",        "LC_TIME",        "LC_NUMERIC"};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

class RootOwnFolders : public SudoTest {
protected:
    void SetUp() override
    {
        SudoTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        for (const char *v : kVariables)
            saved.append({v, qEnvironmentVariableIsSet(v) ? std::optional<QByteArray>(qgetenv(v)) : std::nullopt});
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::ReadOther | QFile::ExeOther));
        const passwd *pw = ::getpwuid(0);
        ASSERT_TRUE(pw);
        ownHome = Platform::Rooted(QDir::cleanPath(QFile::decodeName(pw->pw_dir)));
    }
    void TearDown() override
    {
        for (const auto &[name, value] : saved)
            value ? qputenv(name, *value) : qunsetenv(name);
        Globals::TempFileNumber = nullptr;
        Dialogs::ClearResponders();
        SudoTest::TearDown();
    }

    // Runs script in /bin/sh as the account, in its home; asserts success.
    void asPlain(const QString &script, const QStringList &args = {})
    {
        const Outcome r = runAs(&plain, "/bin/sh", QStringList{"-c", "cd && " + script, "sh"} + args, {});
        ASSERT_EQ(r.exitCode, 0) << script.toStdString() << "\n" << r.out.toStdString();
    }

    // Whether the account, in its own process, can reach path.
    bool plainReaches(const QString &path)
    {
        return runAs(&plain, "/bin/sh", {"-c", "test -e \"$1\"", "sh", path}, {}).exitCode == 0;
    }

    // The start of the application as root with the account's folders.
    void startWithPlainsFolders()
    {
        qputenv("HOME", QFile::encodeName(plain.home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(plain.home + "/.config"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(plain.home + "/run"));
        qputenv("TMPDIR", QFile::encodeName(plain.home + "/tmp"));
        for (const char *v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            qunsetenv(v);
        Platform::DecideFolders();
    }

    QTemporaryDir base;
    QString ownHome;   // root's home, under the test process's system root
    QList<std::pair<const char *, std::optional<QByteArray>>> saved;
};

// The preferences, the debug log's suggestion and Qt's folders: the
// account's folders are replaced by root's, the log says so, and the
// account's file is neither read nor written; the suggested log file is
// not followed through a link.
TEST_F(RootOwnFolders, PreferencesLogAndQtFoldersAreRootsOwn)
{
    const QString victim = base.filePath("victim");
    ASSERT_TRUE(writeFile(victim, "root's own\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    asPlain("mkdir -p .config Desktop tmp && printf 'LibDrive0=planted\\n' > .config/com.marlox.dravio"
            " && ln -s \"$1\" 'Desktop/Marlox Dravio Debug.log'",
            {victim});
    const QByteArray plainsPrefs = readAll(plain.home + "/.config/com.marlox.dravio");

    startWithPlainsFolders();
    EXPECT_EQ(qEnvironmentVariable("HOME"), ownHome);
    EXPECT_EQ(Platform::PreferencesFolder(), ownHome + "/.config");
    EXPECT_EQ(Platform::DesktopFolder(), ownHome + "/Desktop");
    for (const QString &folder : {QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                                  QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                                  Platform::TempFolder()})
        EXPECT_FALSE(folder.startsWith(plain.home)) << folder.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(Platform::TempFolder()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0700) << std::oct << st.st_mode;
    const QString decisions = Platform::FolderDecisions().join('\n');
    EXPECT_TRUE(decisions.contains("HOME " + plain.home + " is not used as root's")) << decisions.toStdString();
    EXPECT_TRUE(decisions.contains("TMPDIR " + plain.home + "/tmp")) << decisions.toStdString();

    EasyPrefs::InitPrefFile("com.marlox.dravio");
    EXPECT_EQ(EasyPrefs::GetPrefString("LibDrive0", "none"), "none");
    EasyPrefs::SetPrefString("LibDrive0", "1");
    EasyPrefs::WritePrefsFile();
    EXPECT_EQ(readAll(ownHome + "/.config/com.marlox.dravio"), "LibDrive0=1\n");
    EXPECT_EQ(readAll(plain.home + "/.config/com.marlox.dravio"), plainsPrefs);

    // Save Log as suggested, in root's Desktop; then once more where a link
    // of root's (as a copy of someone's files makes) has the suggested name.
    ASSERT_TRUE(QDir().mkpath(ownHome + "/Desktop"));
    const QString suggested = ownHome + "/Desktop/Marlox Dravio Debug.log";
    QFile::remove(suggested);
    QStringList shown;
    Dialogs::SetResponder([&shown](const Dialogs::MessageDialog &d) {
        shown.append(d.Message);
        return Dialogs::Answer::Action;
    });
    int asked = 0;
    Dialogs::SetTextResponder([&asked](const QString &, const QString &defaultValue) {
        return asked++ == 0 ? defaultValue : QString();
    });
    Debug::SetDebugEnabled(true);
    DebugWindow::Get()->pbSaveLog_Action();
    EXPECT_EQ(DebugWindow::Get()->LogFilePath(), suggested);
    Debug::Print("Test: a line of the log");
    EXPECT_EQ(readAll(victim), "root's own\n");

    DebugWindow::Get()->close();
    ASSERT_TRUE(QFile::remove(suggested));
    ASSERT_TRUE(QFile::link(victim, suggested));
    asked = 0;
    DebugWindow::Get()->pbSaveLog_Action();
    EXPECT_FALSE(DebugWindow::Get()->LogFileOpen());
    Debug::Print("Test: a line of the log");
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(readAll(victim), "root's own\n");
    Debug::SetDebugEnabled(false);
    DebugWindow::Get()->close();
    QFile::remove(suggested);
}

// A folder that is root's itself counts only where every folder above it
// is root's too: one in the account's folder, which the account may move
// aside and put another in its place, is replaced.  Qt's runtime folder
// must also be root's alone (0700): one that others may enter is replaced.
// Beside each, the same folder where it is sound is kept.
TEST_F(RootOwnFolders, AFolderOfRootsBelowTheAccountsOrARuntimeOpenToOthersIsReplaced)
{
    dravio::test::TrustedRoot roots;
    ASSERT_TRUE(roots.isValid());
    const QString inTheirs = plain.home + "/roots", open = roots.filePath("open"), closed = roots.filePath("closed"),
                  sound = roots.filePath("config");
    for (const QString &folder : {inTheirs, open, closed, sound})
        ASSERT_TRUE(QDir().mkpath(folder));
    const auto mode = [](const QString &folder, mode_t m) {
        return ::chmod(QFile::encodeName(folder).constData(), m) == 0;
    };
    ASSERT_TRUE(mode(inTheirs, 0700) && mode(open, 0755) && mode(closed, 0700) && mode(sound, 0700));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(inTheirs).constData(), &st), 0);
    ASSERT_EQ(st.st_uid, 0u);

    const struct {
        const char *name;
        QString folder;
        bool kept;
        QString why;
    } cases[] = {
        {"XDG_CONFIG_HOME", inTheirs, false, plain.home + " belongs to user "},
        {"XDG_CONFIG_HOME", sound, true, {}},
        {"XDG_RUNTIME_DIR", open, false, open + " is missing or open to others than root"},
        {"XDG_RUNTIME_DIR", closed, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        qputenv("HOME", QFile::encodeName(ownHome));
        qputenv("TMPDIR", QFile::encodeName(roots.path()));
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            qunsetenv(v);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(closed));
        qputenv(c.name, QFile::encodeName(c.folder));
        Platform::DecideFolders();
        const QString decisions = Platform::FolderDecisions().join('\n');
        EXPECT_EQ(qEnvironmentVariable(c.name) == c.folder, c.kept) << decisions.toStdString();
        EXPECT_EQ(decisions.contains(QString(c.name) + ' ' + c.folder + " is not used as root's (" + c.why), !c.kept)
            << decisions.toStdString();
    }
}

// Temporary files lie in a folder of root's alone, so the names the
// account took in its temporary folder block nothing and it cannot reach
// the file; a zone or locale named by a path of the account's (or with a
// "%") does not reach root's children.
TEST_F(RootOwnFolders, TemporaryFilesAndLocaleValuesAreNotTheCallers)
{
    asPlain("mkdir -p tmp && cp /usr/share/zoneinfo/Asia/Tokyo zone"
            " && for n in $(seq 100000 100099); do : > tmp/translate.$n; done");
    startWithPlainsFolders();

    // The draws aim at the names the account made (as most of them would be).
    quint32 next = 0;
    Globals::TempFileNumber = [&next] { return 100000 + next++ % 100; };
    Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    const QString file = Globals::MakeSafeTempFile("translate", "list");
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QFileInfo(file).path(), Platform::TempFolder());
    EXPECT_EQ(readAll(file), "list\n");
    EXPECT_FALSE(plainReaches(file)) << file.toStdString();

    const struct {
        const char *name;
        QString value;
        bool passes;
    } values[] = {
        {"TZ", plain.home + "/zone", false},  {"LANG", plain.home + "/locale", false},
        {"LANGUAGE", "en%s", false},          {"LC_TIME", "../../" + plain.home.mid(1) + "/locale", false},
        {"LC_NUMERIC", "C.UTF-8", true},
    };
    for (const auto &v : values)
        qputenv(v.name, QFile::encodeName(v.value));
    const QList<QByteArray> env = Platform::ChildEnvironment();
    for (const auto &v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(env.contains(QByteArray(v.name) + '=' + QFile::encodeName(v.value)), v.passes);
    }
    // The zone file the account wrote is not what root's child reads.
    ZNShell sh;
    sh.Execute("date +%Z");
    EXPECT_FALSE(sh.ReadAll().contains("JST"));
}

// A link that root made inside the account's folder (a copy of the
// account's data, run as root) leads where the account chose: refused,
// with the folder it leads to offered.  A system link (in folders only
// root can change) is followed.
TEST_F(RootOwnFolders, ALinkRootMadeInSomeonesFolderIsNotFollowed)
{
    const QString target = base.filePath("etc/cron.d");
    ASSERT_TRUE(QDir().mkpath(target));
    asPlain("mkdir -p card dest && ln -s \"$1\" card/Photos && echo data > card/file", {target});
    ASSERT_EQ(run("cp", {"-R", plain.home + "/card/.", plain.home + "/dest/"}), 0);
    const QString copied = plain.home + "/dest/Photos";
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(copied).constData(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode) && st.st_uid == 0);

    const Ingest::HeldFolder held = Ingest::HoldFolder(copied, true);
    EXPECT_FALSE(held.IsHeld()) << "held " << held.RealPath().toStdString();
    EXPECT_EQ(held.Problem(), "It passes through the link " + copied + ", which lies in the folder " + plain.home
                                  + " of " + plain.name + ", who may have chosen where it leads.");
    EXPECT_EQ(held.SaferPath(), target);

    // A link of root's in root's own folders: followed.
    const QString system = base.filePath("system");
    ASSERT_TRUE(QDir().mkpath(system));
    ASSERT_TRUE(QFile::link(target, system + "/run"));
    const Ingest::HeldFolder followed = Ingest::HoldFolder(system + "/run", true);
    EXPECT_TRUE(followed.IsHeld()) << followed.Problem().toStdString();
    EXPECT_EQ(followed.RealPath(), target);
}

}  // namespace
