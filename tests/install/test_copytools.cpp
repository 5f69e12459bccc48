// The tool installation into a DRAVIO_ROOT folder: what it puts in place,
// with which modes and owners, what the exemption file lets sudo do, and how
// each failure is reported.  The installation runs in install_probe, copied
// into a bundle folder of the test's own making.
#include "core/Debug.h"
#include "core/DebugWindow.h"
#include "core/Globals.h"
#include "install/WPerm.h"

#include "SudoUsers.h"
#include "TrustedRoot.h"

#include <QDirIterator>
#include <functional>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace sudotest;

namespace {

const QString kCopyTools = "Globals.CopyTools: ";

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The log lines without their time stamps.
QStringList logLines(const QString &text)
{
    static const QRegularExpression stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}: ");
    QStringList lines;
    for (QString line : text.split('\n', Qt::SkipEmptyParts))
        lines << line.remove(stamp);
    return lines;
}

struct Mode {
    mode_t mode = 0;
    uid_t uid = 1;
    gid_t gid = 1;
};
Mode modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_mode, st.st_uid, st.st_gid};
}

// A bundle (the probe with the tools beside it) and an empty DRAVIO_ROOT,
// all readable by the throwaway users.
class Installation : public SudoTest {
protected:
    void SetUp() override
    {
        SudoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(rootDir.isValid());
        bundle = base.filePath("bundle");
        root = rootDir.path();
        tools = root + "/opt/marlox-dravio";
        exemptions = root + "/etc/sudoers.d/DVExemptions";
        ASSERT_TRUE(QDir().mkpath(bundle));
        ASSERT_TRUE(QDir().mkpath(root));
        for (const QString &dir : {base.path(), bundle, root})
            ASSERT_TRUE(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                       | QFile::ExeOther));
        const QString app = APP_BUNDLE_DIR;
        const struct {
            QString from, name;
        } files[] = {
            {INSTALL_PROBE, "install_probe"}, {app + "/reelcmd", "reelcmd"}, {app + "/reelcat", "reelcat"},
            {REELARM_BIN, "reelarm"},
        };
        for (const auto &f : files)
            ASSERT_TRUE(QFile::copy(f.from, bundle + '/' + f.name)) << f.name.toStdString();
        // The archiver's stand-in shows whom it runs as and what it was handed.
        ASSERT_TRUE(writeFile(bundle + "/qva", "#!/bin/sh\necho \"uid=$(id -u) QVATAB=$QVATAB OTHER=$OTHER\"\n",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }
    void TearDown() override
    {
        if (!exemptCopy.isEmpty())
            QFile::remove("/etc/sudoers.d/" + exemptCopy);
        SudoTest::TearDown();
    }

    // The installation as user (nullptr: root), typing the passwords into
    // the authorisation window and then closing or refusing it.
    // With swap, the probe replaces that tool in the bundle once it has been
    // checked, before it is copied.
    Outcome install(const User *user, const QStringList &typed, const QString &then = "close",
                    const QString &swap = QString())
    {
        logFile = (user ? user->home : base.path()) + "/probe.log";
        QFile::remove(logFile);
        const QByteArray input = typed.isEmpty() ? QByteArray() : (typed.join('\n') + '\n').toUtf8();
        QMap<QString, QString> env{{"DRAVIO_ROOT", root}};
        if (!swap.isEmpty())
            env.insert("PROBE_SWAP_TOOL", swap);
        return runAs(user, bundle + "/install_probe", {"install", logFile, then}, input, env);
    }
    std::string log() const { return logLines(QString::fromUtf8(fileBytes(logFile))).join('\n').toStdString(); }

    // sudo -n as user, with QVATAB and OTHER set ahead of it.
    Outcome sudoN(const User &user, const QStringList &command)
    {
        return runAs(&user, "sudo", QStringList{"-n"} + command, {}, {{"QVATAB", "/tape/table"}, {"OTHER", "x"}});
    }

    // The bundle's path holds a blank (the application's name); the tool
    // folder's path is named in the exemption file, which takes plain paths
    // only.  The root is one that the application honours.
    QTemporaryDir base;
    dravio::test::TrustedRoot rootDir;
    QString bundle, root, tools, exemptions, logFile, exemptCopy;
};

TEST_F(Installation, PutsTheToolsAndTheExemptionFileInPlaceForTheAdministrators)
{
    const Outcome r = install(&admin, {kPassword});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.toStdString(),
              "opening 0\nallow authenticated=1 open=0 counter=0 selected=0 exact=1\nreturned wiped=1\n");
    EXPECT_EQ(r.leakIn, "");
    EXPECT_EQ(log(), QStringList({kCopyTools + "Making sure tools and permissions are set",
                                  kCopyTools + "Installing Helper tools.",
                                  kCopyTools + "Adding " + tools + "/etc/qvatab",
                                  kCopyTools + "chown -R root:root -- '" + tools + "'",
                                  kCopyTools + "Helpers check complete"})
                         .join('\n')
                         .toStdString());
    EXPECT_FALSE(fileBytes(logFile).contains(kPassword.toUtf8()));

    // Root's, writable by root alone, nothing set-user-id.
    const struct {
        QString path;
        mode_t mode;
    } items[] = {
        {tools, S_IFDIR | 0755},          {tools + "/etc", S_IFDIR | 0755},     {tools + "/etc/qvatab", S_IFREG | 0644},
        {tools + "/bin", S_IFDIR | 0755}, {tools + "/bin/qva", S_IFREG | 0755}, {tools + "/bin/reelcat", S_IFREG | 0755},
        {tools + "/bin/reelcmd", S_IFREG | 0755}, {tools + "/bin/reelarm", S_IFREG | 0755},
        {exemptions, S_IFREG | 0440},
    };
    for (const auto &item : items) {
        const Mode m = modeOf(item.path);
        EXPECT_EQ(m.mode, item.mode) << item.path.toStdString();
        EXPECT_EQ(m.uid, 0u) << item.path.toStdString();
        EXPECT_EQ(m.gid, 0u) << item.path.toStdString();
    }
    EXPECT_EQ(QFileInfo(tools + "/etc/qvatab").size(), 0);
    for (const char *tool : {"qva", "reelcat", "reelcmd", "reelarm"})
        EXPECT_EQ(fileBytes(tools + "/bin/" + tool), fileBytes(bundle + '/' + tool)) << tool;
    QDirIterator all(base.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                     QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString path = all.next();
        EXPECT_EQ(modeOf(path).mode & (S_ISUID | S_ISGID), 0u) << path.toStdString();
    }
    EXPECT_EQ(QDir(root + "/etc/sudoers.d").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"DVExemptions"});

    // The exemption file: checked by visudo, naming the installed archiver
    // and nothing else.
    EXPECT_EQ(run("visudo", {"-cf", exemptions}), 0);
    const QByteArray text = fileBytes(exemptions);
    EXPECT_TRUE(text.contains("%sudo ALL = (root) NOPASSWD: " + tools.toUtf8() + "/bin/qva\n")) << text.constData();
    EXPECT_FALSE(text.contains("bsdtar")) << text.constData();

    // Through the real sudo: the administrator runs exactly the archiver
    // (keeping QVATAB alone) without a password, and not bsdtar, which would
    // be a root shell; a user outside the administrators' group runs nothing.
    exemptCopy = dropIn.chopped(1) + "z";
    ASSERT_TRUE(installDropIn(exemptCopy, fileBytes(exemptions)));
    const Outcome qva = sudoN(admin, {tools + "/bin/qva"});
    EXPECT_EQ(qva.exitCode, 0);
    EXPECT_EQ(qva.out, "uid=0 QVATAB=/tape/table OTHER=\n");
    for (const QString &other : {QString("/usr/bin/true"), QString("/usr/bin/id"), tools + "/bin/reelcmd",
                                 QString("/usr/bin/bsdtar")})
        EXPECT_NE(sudoN(admin, {other}).exitCode, 0) << other.toStdString();
    EXPECT_NE(sudoN(plain, {tools + "/bin/qva"}).exitCode, 0);
    EXPECT_NE(sudoN(plain, {"/usr/bin/bsdtar", "--version"}).exitCode, 0);
}

TEST_F(Installation, EachFailureIsReportedAndNotLoggedAsComplete)
{
    const QString failed = "dialog Marlox Dravio could not install its helper tools:\\n\\n";
    const struct {
        const char *name;
        std::function<void()> prepare;
        QString dialog;   // the one dialog shown
        bool toolsInstalled, exemptionsInstalled;
        QString swap = {};   // the tool the probe replaces after its check
    } cases[] = {
        {"a tool missing", [this] { QFile::remove(bundle + "/reelcat"); },
         failed + bundle + "/reelcat is missing|", false, true},
        {"a tool that is a link", [this] {
             QFile::remove(bundle + "/reelcat");
             ASSERT_TRUE(QFile::link("/etc/shadow", bundle + "/reelcat"));
         },
         failed + bundle + "/reelcat is a link, not a regular file|", false, true},
        {"an outside tool that is a link to nothing", [this] {
             QFile::remove(bundle + "/qva");
             ASSERT_TRUE(QFile::link(base.filePath("none"), bundle + "/qva"));
         },
         failed + bundle + "/qva is a link, not a regular file|", false, true},
        {"a tool that is a folder", [this] {
             QFile::remove(bundle + "/reelcmd");
             ASSERT_TRUE(QDir().mkpath(bundle + "/reelcmd"));
         },
         failed + bundle + "/reelcmd is not a regular file|", false, true},
        // The user's own bundle: the probe, running as the user, swaps the file.
        {"a tool swapped after its check", [this] { ASSERT_EQ(run("chown", {admin.name, bundle}), 0); },
         failed + "The installed " + tools + "/bin/reelcmd is not the file " + bundle + "/reelcmd that was checked|",
         false, true, "reelcmd"},
        {"the tool folder cannot be made",
         [this] { ASSERT_TRUE(writeFile(root + "/opt", "", QFile::ReadOwner)); },
         failed + "Creating " + tools + ": mkdir: cannot create directory ", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        run("chown", {"root", bundle});
        for (const char *tool : {"reelcat", "reelcmd"}) {
            run("rm", {"-rf", "--", bundle + '/' + tool});
            ASSERT_TRUE(QFile::copy(APP_BUNDLE_DIR "/" + QString(tool), bundle + '/' + tool));
        }
        QFile::remove(bundle + "/qva");
        ASSERT_TRUE(writeFile(bundle + "/qva", "#!/bin/sh\n",
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        c.prepare();

        const Outcome r = install(&admin, {kPassword}, "close", c.swap);
        EXPECT_EQ(r.exitCode, 0);
        const QStringList dialogs = r.out.split('\n').filter(QRegularExpression("^dialog "));
        ASSERT_EQ(dialogs.size(), 1) << r.out.toStdString();
        EXPECT_TRUE(dialogs[0].startsWith(c.dialog)) << dialogs[0].toStdString();
        EXPECT_TRUE(r.out.endsWith("returned wiped=1\n")) << r.out.toStdString();
        const QStringList lines = logLines(QString::fromUtf8(fileBytes(logFile)));
        EXPECT_FALSE(lines.contains(kCopyTools + "Helpers check complete"));
        EXPECT_EQ(lines.filter(QRegularExpression("^Globals.CopyTools: Installation failed: ")).size(), 1);
        EXPECT_EQ(QFileInfo::exists(tools + "/bin/reelcmd"), c.toolsInstalled);
        EXPECT_EQ(QFileInfo(tools).isDir(), c.toolsInstalled);
        EXPECT_EQ(QFileInfo::exists(exemptions), c.exemptionsInstalled);
        EXPECT_FALSE(QFileInfo::exists(root + "/etc/sudoers.d/.DVExemptions.new"));
    }
}

// A DRAVIO_ROOT that others could change (here below /tmp) is refused before
// anything is asked or installed, there or in the system's own folders.
TEST_F(Installation, ARootOthersCouldChangeIsRefused)
{
    const QString open = base.filePath("root");
    ASSERT_TRUE(QDir().mkpath(open));
    logFile = admin.home + "/probe.log";
    const Outcome r = runAs(&admin, bundle + "/install_probe", {"install", logFile, "close"}, (kPassword + '\n').toUtf8(),
                            {{"DRAVIO_ROOT", open}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("dialog DRAVIO_ROOT=" + open + " is refused: /tmp is writable by others than root."))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("opening")) << r.out.toStdString();
    EXPECT_EQ(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_FALSE(logLines(QString::fromUtf8(fileBytes(logFile))).contains(kCopyTools + "Helpers check complete"));
}

TEST_F(Installation, ARefusedPasswordEndsTheApplicationWithNothingInstalled)
{
    const Outcome r = install(&admin, {"wrong"}, "refuse");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.toStdString(), "opening 0\ndialog Sorry, you entered an invalid name or password|Please try again\n"
                                   "allow authenticated=0 open=1 counter=1 selected=1 exact=1\n");
    const QStringList lines = logLines(QString::fromUtf8(fileBytes(logFile)));
    EXPECT_TRUE(lines.contains(kCopyTools + "Installing Helper tools."));
    EXPECT_FALSE(lines.contains(kCopyTools + "Helpers check complete"));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(Installation, OnlyWhatIsMissingIsInstalled)
{
    // The tool folder there (without bin: it is not completed): only the
    // exemption file, after one authorisation window.  As root the window
    // finds sudo asking nothing, and its close button keeps that.
    ASSERT_TRUE(QDir().mkpath(tools + "/etc"));
    Outcome r = install(nullptr, {});
    EXPECT_EQ(r.out.toStdString(), "opening 1\nreturned wiped=1\n");
    EXPECT_EQ(log(), (kCopyTools + "Making sure tools and permissions are set\n" + kCopyTools
                      + "Helpers check complete")
                         .toStdString());
    EXPECT_FALSE(QFileInfo::exists(tools + "/bin"));
    EXPECT_EQ(modeOf(exemptions).mode, mode_t(S_IFREG | 0440));

    // Both there: no window, no root shell, two log lines.
    r = install(nullptr, {});
    EXPECT_EQ(r.out.toStdString(), "returned wiped=1\n");
    EXPECT_EQ(log(), (kCopyTools + "Making sure tools and permissions are set\n" + kCopyTools
                      + "Helpers check complete")
                         .toStdString());
}

}  // namespace
