// The tool installation into a DRAVIO_ROOT folder: what it puts in place,
// with which modes and owners, what the exemption file lets sudo do, and how
// each failure is reported.  The installation runs in install_probe, copied
// into a bundle folder of the test's own making.
#include "core/Debug.h"
#include "core/DebugWindow.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "install/AuthShell.h"
#include "install/Exemption.h"
#include "install/Install.h"
#include "install/WPerm.h"
#include "tape/TapeControl.h"

#include "FuseVolume.h"
#include "LogCapture.h"
#include "RootSetting.h"
#include "SudoUsers.h"
#include "TrustedRoot.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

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

// Every item below folder: its kind and mode, owner and digest, for
// comparing a tree before and after.
std::map<std::string, std::string> snapshot(const QString &folder)
{
    std::map<std::string, std::string> items;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const Mode m = modeOf(path);
        items[path.toStdString()] = std::to_string(m.mode) + ' ' + std::to_string(m.uid) + ' '
                                    + (S_ISREG(m.mode) ? QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex().toStdString()
                                                       : std::string());
    }
    return items;
}

// The files below folder that hold secret (links not followed).
QStringList holding(const QString &folder, const QByteArray &secret)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
            && fileBytes(path).contains(secret))
            found << path;
    }
    return found;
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
    // With env, the probe's settings (PROBE_SWAP_TOOL, ...).
    Outcome install(const User *user, const QStringList &typed, const QString &then = "close",
                    const QMap<QString, QString> &env = {})
    {
        logFile = (user ? user->home : base.path()) + "/probe.log";
        QFile::remove(logFile);
        const QByteArray input = typed.isEmpty() ? QByteArray() : (typed.join('\n') + '\n').toUtf8();
        QMap<QString, QString> all = env;
        all.insert("DRAVIO_ROOT", root);
        return runAs(user, bundle + "/install_probe", {"install", logFile, then}, input, all);
    }
    QStringList lines() const { return logLines(QString::fromUtf8(fileBytes(logFile))); }

    // A complete installation, made as root (whose sudo asks nothing: the
    // window's opening check lets the installation go on).
    void installAsRoot()
    {
        const Outcome r = install(nullptr, {});
        ASSERT_EQ(r.out.toStdString(), "opening 1\nreturned wiped=1\n");
        ASSERT_TRUE(lines().contains(kCopyTools + "Helpers check complete")) << log();
    }
    // A sound installation with a device table, then `damage`: the next
    // installation makes the tool folder anew, its log names what was wrong
    // once (a line that starts with `why`) and says when the device table
    // starts anew, the table is kept or not, and the exemption file stays.
    void expectInstalledAnew(const std::function<void()> &damage, const QString &why, bool tableKept)
    {
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        installAsRoot();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFile(tools + "/etc/qvatab", "tape0 /dev/nst0\n", QFile::ReadOwner | QFile::WriteOwner
                                                                               | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray exemptionBefore = fileBytes(exemptions);
        damage();
        if (HasFatalFailure())
            return;

        const Outcome r = install(nullptr, {});
        EXPECT_EQ(r.out.toStdString(), "opening 1\nreturned wiped=1\n");
        const QStringList said = lines();
        EXPECT_TRUE(said.contains(kCopyTools + "Installing Helper tools.")) << log();
        EXPECT_EQ(said.filter(QRegularExpression("^" + QRegularExpression::escape(kCopyTools + why))).size(), 1)
            << log();
        EXPECT_EQ(said.contains(kCopyTools + "Adding " + tools + "/etc/qvatab"), !tableKept) << log();
        EXPECT_TRUE(said.contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(fileBytes(tools + "/etc/qvatab"), tableKept ? QByteArray("tape0 /dev/nst0\n") : QByteArray());
        EXPECT_EQ(fileBytes(exemptions), exemptionBefore);
        expectComplete();
    }
    // An installation of an earlier version: one whose reelcat differs.
    void installOlderAsRoot()
    {
        installAsRoot();
        if (HasFatalFailure())
            return;
        QFile f(tools + "/bin/reelcat");
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write("older"), 5);
    }
    // What a complete installation is: every item root's and writable by
    // root alone, the bundle's tools, this version's exemption file, no
    // staging left; and the next start asks for nothing.
    void expectComplete()
    {
        for (const QString &dir : {tools, tools + "/etc", tools + "/bin"})
            EXPECT_EQ(modeOf(dir).mode, mode_t(S_IFDIR | 0755)) << dir.toStdString();
        EXPECT_EQ(modeOf(tools + "/etc/qvatab").mode, mode_t(S_IFREG | 0644));
        for (const char *tool : {"qva", "reelcat", "reelcmd", "reelarm"}) {
            const Mode m = modeOf(tools + "/bin/" + tool);
            EXPECT_EQ(m.mode, mode_t(S_IFREG | 0755)) << tool;
            EXPECT_EQ(m.uid, 0u) << tool;
            EXPECT_EQ(fileBytes(tools + "/bin/" + tool), fileBytes(bundle + '/' + tool)) << tool;
        }
        EXPECT_EQ(fileBytes(exemptions), Install::ExemptionText(tools).toUtf8());
        EXPECT_EQ(modeOf(exemptions).mode, mode_t(S_IFREG | 0440));
        EXPECT_EQ(QDir(root + "/opt").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"marlox-dravio"});
        const Outcome again = install(nullptr, {});
        EXPECT_EQ(again.out.toStdString(), "returned wiped=1\n");
        EXPECT_EQ(log(), (kCopyTools + "Making sure tools and permissions are set\n" + kCopyTools
                          + "Helpers check complete")
                             .toStdString());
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
                                  kCopyTools + "chown -R root:root -- '" + root + "/opt/.marlox-dravio.new'",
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
    EXPECT_EQ(QDir(root + "/opt").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"marlox-dravio"});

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

// Nothing is granted where the tools cannot be installed: no exemption file
// names an archiver that is not in place.
TEST_F(Installation, EachFailureIsReportedAndNotLoggedAsComplete)
{
    const QString failed = "dialog Marlox Dravio could not install its helper tools:\\n\\n";
    std::unique_ptr<dravio::test::FuseVolume> failing;
    const struct {
        const char *name;
        std::function<void()> prepare;
        QString dialog;   // the one dialog shown
    } cases[] = {
        {"a tool missing", [this] { QFile::remove(bundle + "/reelcat"); }, failed + bundle + "/reelcat is missing|"},
        {"a tool that is a link", [this] {
             QFile::remove(bundle + "/reelcat");
             ASSERT_TRUE(QFile::link("/etc/shadow", bundle + "/reelcat"));
         },
         failed + bundle + "/reelcat is a link, not a regular file|"},
        {"an outside tool that is a link to nothing", [this] {
             QFile::remove(bundle + "/qva");
             ASSERT_TRUE(QFile::link(base.filePath("none"), bundle + "/qva"));
         },
         failed + bundle + "/qva is a link, not a regular file|"},
        {"a tool that is a folder", [this] {
             QFile::remove(bundle + "/reelcmd");
             ASSERT_TRUE(QDir().mkpath(bundle + "/reelcmd"));
         },
         failed + bundle + "/reelcmd is not a regular file|"},
        // Root's alone: the administrator cannot read it.
        {"a tool the user cannot read",
         [this] { ASSERT_TRUE(QFile::setPermissions(bundle + "/reelcat", QFile::ReadOwner | QFile::ExeOwner)); },
         failed + bundle + "/reelcat cannot be read|"},
        // On a disk that fails: it opens, but no read succeeds.
        {"a tool whose disk fails", [&] {
             failing = std::make_unique<dravio::test::FuseVolume>(bundle + "/reelcat", dravio::test::FuseFigures{},
                                                                  false, "dravio-failing", 0, 4096);
             ASSERT_TRUE(failing->Mounted()) << failing->Problem().toStdString();
         },
         failed + bundle + "/reelcat cannot be read|"},
        // A name that leads to another file at each look: what was opened
        // is not what was judged.
        {"a tool that is another file when opened", [&] {
             failing = std::make_unique<dravio::test::FuseVolume>(bundle + "/reelcat", dravio::test::FuseFigures{},
                                                                  false, "dravio-failing", 0, 4096);
             ASSERT_TRUE(failing->Mounted()) << failing->Problem().toStdString();
             failing->Renumber();
         },
         failed + bundle + "/reelcat changed while it was read|"},
        // Not ours to mend: nothing is asked.
        {"a folder above the tool folder that is a file",
         [this] { ASSERT_TRUE(writeFile(root + "/opt", "", QFile::ReadOwner)); },
         failed + "The tool folder cannot be made safe: " + root + "/opt is not a folder|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        failing.reset();
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        for (const char *tool : {"reelcat", "reelcmd"}) {
            run("rm", {"-rf", "--", bundle + '/' + tool});
            ASSERT_TRUE(QFile::copy(APP_BUNDLE_DIR "/" + QString(tool), bundle + '/' + tool));
        }
        QFile::remove(bundle + "/qva");
        ASSERT_TRUE(writeFile(bundle + "/qva", "#!/bin/sh\n",
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        c.prepare();

        const Outcome r = install(&admin, {kPassword}, "close");
        EXPECT_EQ(r.exitCode, 0);
        const QStringList dialogs = r.out.split('\n').filter(QRegularExpression("^dialog "));
        ASSERT_EQ(dialogs.size(), 1) << r.out.toStdString();
        EXPECT_EQ(dialogs[0], c.dialog);
        EXPECT_TRUE(r.out.endsWith("returned wiped=1\n")) << r.out.toStdString();
        EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete"));
        EXPECT_EQ(lines().filter(QRegularExpression("^Globals.CopyTools: Installation failed: ")).size(), 1);
        EXPECT_FALSE(QFileInfo::exists(tools));
        EXPECT_FALSE(QFileInfo::exists(root + "/opt/.marlox-dravio.new"));
        EXPECT_FALSE(QFileInfo::exists(exemptions));
        EXPECT_FALSE(QFileInfo::exists(root + "/etc/sudoers.d/.DVExemptions.new"));
    }
}

// Run as root, every program the installation check starts gets the allowed
// environment only, visudo's check of the exemption file (which the start
// after a complete installation makes) among them.  The loader's debug
// variables, set for the probe, make each program that gets them write a
// record that names it: the probe's own shows that they work, and no other
// program writes one.
TEST_F(Installation, ItsProgramsGetTheAllowedEnvironmentOnly)
{
    installAsRoot();
    const QString records = base.filePath("loader records");
    ASSERT_TRUE(QDir().mkpath(records));
    const Outcome again = install(nullptr, {}, "close", {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", records + "/ld"}});
    EXPECT_EQ(again.out.toStdString(), "returned wiped=1\n");
    EXPECT_EQ(log(), (kCopyTools + "Making sure tools and permissions are set\n" + kCopyTools
                      + "Helpers check complete")
                         .toStdString());
    // Each record names its program in its first "needed by" line.
    static const QRegularExpression neededBy("needed by (.+?) \\[0\\]");
    QStringList programs;
    for (const QString &name : QDir(records).entryList(QDir::Files)) {
        const QRegularExpressionMatch m = neededBy.match(QString::fromUtf8(fileBytes(records + '/' + name)));
        programs << (m.hasMatch() ? m.captured(1) : name + ": no program named");
    }
    EXPECT_EQ(programs.join(" | ").toStdString(), (bundle + "/install_probe").toStdString());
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

// Whatever an earlier build or anyone else left in the tool folder that is
// not what this version installs is installed anew at the next start: the
// device table's text is kept when it was safe.  Each kind is a test of its
// own (two installations each), named by its row of the table.
class AToolFolderThatIsNotThisVersions : public Installation, public ::testing::WithParamInterface<const char *> {};

TEST_P(AToolFolderThatIsNotThisVersions, IsInstalledAnew)
{
    const QString bin = tools + "/bin";
    const struct {
        const char *name;
        std::function<void()> damage;
        QString why;     // the log line that names it
        bool tableKept;
    } cases[] = {
        {"FoldersOfAnOlderLooserBuild", [&] {
             for (const QString &dir : {tools, tools + "/etc", bin})
                 ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(tools + "/etc/qvatab").constData(), 0666), 0);
         },
         tools + " is writable by others than root", false},
        {"AnArchiverOfAnotherUser", [&] { ASSERT_EQ(run("chown", {plain.name, bin + "/qva"}), 0); },
         bin + "/qva belongs to user ", true},
        {"AToolThatIsALink", [&] {
             QFile::remove(bin + "/reelcmd");
             ASSERT_TRUE(QFile::link(bundle + "/reelcmd", bin + "/reelcmd"));
         },
         bin + "/reelcmd is a link", true},
        {"AToolOfAnEarlierVersion", [&] {
             QFile f(bin + "/reelcat");
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("older");
         },
         bin + "/reelcat is not the one of this version (" + bundle + "/reelcat)", true},
        {"ASetUserIdTool", [&] { ASSERT_EQ(::chmod(QFile::encodeName(bin + "/reelarm").constData(), 04755), 0); },
         bin + "/reelarm is set-user-id or set-group-id", true},
        // Nothing there is mounted on or looked into: it is replaced.
        {"AFileWhereTheFolderGoes", [&] {
             ASSERT_EQ(run("rm", {"-rf", "--", tools}), 0);
             ASSERT_TRUE(writeFile(tools, "not a folder\n", QFile::ReadOwner | QFile::WriteOwner));
         },
         tools + " is not a folder", false},
        // What a failed installation of an older build left.
        {"AHalfMadeFolder", [&] {
             QFile::remove(bin + "/reelcat");
             QFile::remove(bin + "/reelcmd");
         },
         bin + "/reelcat is missing", true},
    };
    const auto c = std::find_if(std::begin(cases), std::end(cases),
                                [](const auto &k) { return std::strcmp(k.name, GetParam()) == 0; });
    ASSERT_NE(c, std::end(cases)) << GetParam();
    expectInstalledAnew(c->damage, c->why, c->tableKept);
}

INSTANTIATE_TEST_SUITE_P(Installation, AToolFolderThatIsNotThisVersions,
                         ::testing::Values("FoldersOfAnOlderLooserBuild", "AnArchiverOfAnotherUser", "AToolThatIsALink",
                                           "AToolOfAnEarlierVersion", "ASetUserIdTool", "AFileWhereTheFolderGoes",
                                           "AHalfMadeFolder"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// A device table is carried over into a new installation up to 1 MiB; a
// longer one starts anew, empty, and the log says so.
TEST_F(Installation, ADeviceTableIsKeptUpToItsLimitAndALongerOneStartsAnew)
{
    const qint64 limit = 1 << 20;
    for (const qint64 length : {limit, limit + 1}) {
        SCOPED_TRACE(length);
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        installOlderAsRoot();
        ASSERT_FALSE(HasFatalFailure());
        const QByteArray table(length, '#');
        ASSERT_TRUE(writeFile(tools + "/etc/qvatab", table,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const bool kept = length <= limit;
        const Outcome r = install(nullptr, {});
        EXPECT_EQ(r.out.toStdString(), "opening 1\nreturned wiped=1\n");
        EXPECT_EQ(lines().contains(kCopyTools + "Adding " + tools + "/etc/qvatab"), !kept) << log();
        EXPECT_TRUE(lines().contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(fileBytes(tools + "/etc/qvatab"), kept ? table : QByteArray());
        EXPECT_EQ(modeOf(tools + "/etc/qvatab").mode, mode_t(S_IFREG | 0644));
    }
}

// One folder or the device table that others could change, among items
// that are all sound, is found: the tool folder is installed anew, and a
// device table that was not safe is not carried over.
TEST_F(Installation, OneUnsafeItemAmongSoundOnesIsInstalledAnew)
{
    const struct {
        const char *name;
        std::function<void()> damage;
        QString why;     // the start of the log line that names it
        bool tableKept;
    } cases[] = {
        {"etc writable by others",
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(tools + "/etc").constData(), 0777), 0); },
         tools + "/etc is writable by others than root", true},
        {"bin writable by others",
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(tools + "/bin").constData(), 0777), 0); },
         tools + "/bin is writable by others than root", true},
        {"a device table of another user's",
         [&] { ASSERT_EQ(run("chown", {plain.name, tools + "/etc/qvatab"}), 0); },
         tools + "/etc/qvatab belongs to user ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectInstalledAnew(c.damage, c.why, c.tableKept);
        if (HasFatalFailure())
            return;
    }
}

// A folder above the tool folder that others could change is not the
// installation's to mend: the user is told, and the exemption file goes.
TEST_F(Installation, AToolFolderOthersCouldReplaceGetsNoExemption)
{
    installAsRoot();
    ASSERT_FALSE(HasFatalFailure());
    const auto before = snapshot(root + "/opt");
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/opt").constData(), 0777), 0);
    const Outcome r = install(nullptr, {});
    ::chmod(QFile::encodeName(root + "/opt").constData(), 0755);
    EXPECT_EQ(r.out.toStdString(), "opening 1\ndialog Marlox Dravio could not install its helper tools:\\n\\nThe tool "
                                   "folder cannot be made safe: " + (root + "/opt").toStdString()
                                       + " is writable by others than root\\n" + exemptions.toStdString()
                                       + " is removed: it lets the administrators run " + tools.toStdString()
                                       + "/bin/qva as root without a password, and that tool folder is not safe: "
                                       + (root + "/opt").toStdString()
                                       + " is writable by others than root|\nreturned wiped=1\n");
    EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete")) << log();
    EXPECT_FALSE(QFileInfo::exists(exemptions));
    EXPECT_EQ(snapshot(root + "/opt"), before);
}

// A link at the tool folder, or at the folder above it, is the
// administrator's: the installation neither follows it nor replaces it
// with a folder.  It installs nothing, and says so and what it leaves; the
// exemption file, whose grant would name a tool it cannot keep safe, goes,
// and that is said too.  What the link leads to stays as it was.
TEST_F(Installation, AnAdministratorsLinkIsNeverFollowedNorReplaced)
{
    const QString elsewhere = root + "/elsewhere";
    const struct {
        QString link;
        QString target;
    } cases[] = {
        {root + "/opt", "elsewhere"},
        {tools, "../elsewhere/marlox-dravio"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        run("rm", {"-rf", "--", root + "/opt", root + "/etc", elsewhere});
        installOlderAsRoot();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_EQ(run("mv", {"-T", "--", c.link, QDir::cleanPath(QFileInfo(c.link).absolutePath() + "/" + c.target)}),
                  0);
        ASSERT_TRUE(QFile::link(c.target, c.link));
        const auto before = snapshot(elsewhere);

        const Outcome r = install(nullptr, {});
        EXPECT_EQ(r.out.toStdString(),
                  ("opening 1\ndialog Marlox Dravio could not install its helper tools:\\n\\n" + c.link
                   + " is a link, which the installation never follows nor replaces: no tools are installed, and "
                   + c.link + " is left as it is, with what it leads to\\n" + exemptions
                   + " is removed: it lets the administrators run " + tools
                   + "/bin/qva as root without a password, and that tool folder is not safe: " + c.link
                   + " is a link|\nreturned wiped=1\n")
                      .toStdString());
        EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(QFile::symLinkTarget(c.link), QDir::cleanPath(QFileInfo(c.link).absolutePath() + "/" + c.target));
        EXPECT_EQ(snapshot(elsewhere), before);
        EXPECT_FALSE(QFileInfo::exists(exemptions));
    }
    run("rm", {"-rf", "--", elsewhere});
}

// The exemption file of an earlier build, or one changed since, is put
// back to this version's text: the earlier one let the administrators run
// bsdtar, a root shell, without a password.
TEST_F(Installation, AnExemptionFileThatIsNotThisVersionsIsReplaced)
{
    const QByteArray mine = Install::ExemptionText(tools).toUtf8();
    QByteArray altered = mine;
    altered.replace("QVATAB", "QVATAX");
    const QByteArray previous = "%sudo ALL = (root) NOPASSWD: " + tools.toUtf8() + "/bin/qva, /usr/bin/bsdtar\n";
    const auto readOnly = QFile::ReadOwner | QFile::ReadGroup;
    const struct {
        const char *name;
        const User *user;   // who starts the application (nullptr: root)
        QByteArray text;
        QFile::Permissions mode;
        bool others = false;   // the file belongs to another user
    } cases[] = {
        // An administrator cannot read the file: its length gives it away.
        {"the previous build's text", &admin, previous, readOnly},
        {"this version's text, changed", nullptr, altered, readOnly},
        {"readable by all", nullptr, mine, readOnly | QFile::ReadOther},
        {"another user's", nullptr, mine, readOnly, true},
    };
    exemptCopy = dropIn.chopped(1) + "z";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        installAsRoot();
        if (HasFatalFailure())
            return;
        const auto toolsBefore = snapshot(tools);
        QFile::remove(exemptions);
        ASSERT_TRUE(writeFile(exemptions, c.text, c.mode));
        if (c.others) {
            ASSERT_EQ(run("chown", {plain.name, exemptions}), 0);
        }
        if (c.text == previous) {
            // What the earlier text grants, through the real sudo.
            ASSERT_TRUE(installDropIn(exemptCopy, previous));
            EXPECT_EQ(sudoN(admin, {"/usr/bin/bsdtar", "--version"}).exitCode, 0);
        }

        const Outcome r = c.user ? install(c.user, {kPassword}) : install(nullptr, {});
        EXPECT_EQ(r.out.toStdString(), c.user ? "opening 0\nallow authenticated=1 open=0 counter=0 selected=0 exact=1\n"
                                                "returned wiped=1\n"
                                              : "opening 1\nreturned wiped=1\n");
        EXPECT_FALSE(lines().contains(kCopyTools + "Installing Helper tools.")) << log();
        EXPECT_TRUE(lines().contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(snapshot(tools), toolsBefore);
        expectComplete();
        if (c.text == previous) {
            ASSERT_TRUE(installDropIn(exemptCopy, fileBytes(exemptions)));
            EXPECT_NE(sudoN(admin, {"/usr/bin/bsdtar", "--version"}).exitCode, 0);
            EXPECT_EQ(sudoN(admin, {tools + "/bin/qva"}).exitCode, 0);
        }
    }
}

// While the tool folder cannot be installed anew (a file system mounted in
// the earlier one), an exemption file that is not this version's goes: it
// may grant what this version does not.  This version's own stays.
TEST_F(Installation, AnExemptionFileNotThisVersionsGoesWhileTheToolsCannotBeInstalled)
{
    const QString shared = base.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    const QByteArray previous = "%sudo ALL = (root) NOPASSWD: " + tools.toUtf8() + "/bin/qva, /usr/bin/bsdtar\n";
    installOlderAsRoot();
    ASSERT_FALSE(HasFatalFailure());
    const QString point = tools + "/etc/shared";
    ASSERT_TRUE(QDir().mkpath(point));
    ASSERT_EQ(::mount(QFile::encodeName(shared).constData(), QFile::encodeName(point).constData(), nullptr, MS_BIND,
                      nullptr),
              0);
    struct Unmount {
        QString at;
        ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
    } unmount{point};
    ASSERT_TRUE(QFile::remove(exemptions));
    ASSERT_TRUE(writeFile(exemptions, previous, QFile::ReadOwner | QFile::ReadGroup));

    const Outcome r = install(nullptr, {});
    EXPECT_TRUE(r.out.contains("dialog Marlox Dravio could not install its helper tools:\\n\\na file system is "
                               "mounted on " + point + ": " + tools + " is left in place\\n" + exemptions
                               + " is removed: it is not the text of this version, and while the "
                               "tools cannot be installed it may grant what this version does not|\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("returned wiped=1\n")) << r.out.toStdString();
    EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete")) << log();
    EXPECT_FALSE(QFileInfo::exists(exemptions));
}

// An exemption file that visudo refuses is never put in place, nor kept as
// sound.  Here visudo refuses every file (a stand-in bound over the
// system's in the test's own mount view): a first
// installation grants nothing; an exemption file in place before is found
// refused, stays as it was, and the attempt to write it anew is reported.
// No half-written file is left.
TEST_F(Installation, AnExemptionFileVisudoRefusesIsNeverInstalled)
{
    const QString fresh = root + "/etc/sudoers.d/.DVExemptions.new";
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over a complete installation" : "first installation");
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        if (earlier) {
            installAsRoot();
            if (HasFatalFailure())
                return;
        }
        const QByteArray before = QFileInfo::exists(exemptions) ? fileBytes(exemptions) : QByteArray();
        const QString standIn = base.filePath("visudo");
        QFile::remove(standIn);
        ASSERT_TRUE(writeFile(standIn, "#!/bin/sh\necho 'syntax error' >&2\nexit 1\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_EQ(::mount(QFile::encodeName(standIn).constData(), "/usr/sbin/visudo", nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        struct Unmount {
            ~Unmount() { ::umount2("/usr/sbin/visudo", MNT_DETACH); }
        } unmount;

        const Outcome r = install(nullptr, {});
        EXPECT_EQ(r.exitCode, 0);
        const QStringList dialogs = r.out.split('\n').filter(QRegularExpression("^dialog "));
        ASSERT_EQ(dialogs.size(), 1) << r.out.toStdString();
        EXPECT_TRUE(dialogs[0].startsWith("dialog Marlox Dravio could not install its helper tools:\\n\\nChecking "
                                          + fresh + ": "))
            << dialogs[0].toStdString();
        EXPECT_TRUE(r.out.endsWith("returned wiped=1\n")) << r.out.toStdString();
        EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(QFileInfo::exists(exemptions) ? fileBytes(exemptions) : QByteArray(), before);
        EXPECT_FALSE(QFileInfo::exists(fresh));
    }
}

// Root writes the bytes that were checked, never what the bundle's path
// names later: with a link to a root-only file or a FIFO swapped in after
// the check, the checked bytes are installed, the secret is in no file at
// any moment (a watcher reads every file of the root, staging included,
// meanwhile) and nothing hangs.  The check after the installation finds
// the bundle changed: reported, and nothing granted.
TEST_F(Installation, RootWritesOnlyTheBytesThatWereChecked)
{
    const QByteArray secret = "dravio-secret-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QString secretFile = base.filePath("secret");
    ASSERT_TRUE(writeFile(secretFile, secret, QFile::ReadOwner));
    const QByteArray checked = fileBytes(APP_BUNDLE_DIR "/reelcmd");
    // The user's own bundle: the probe, running as the user, swaps the file.
    ASSERT_EQ(run("chown", {admin.name, bundle}), 0);
    const struct {
        QString to, why;
    } cases[] = {
        {"link:" + secretFile, "is a link, not a regular file"},
        {"fifo", "is not a regular file"},
    };
    for (const auto &[to, why] : cases) {
        SCOPED_TRACE(to.toStdString());
        run("rm", {"-rf", "--", root + "/opt", root + "/etc", bundle + "/reelcmd"});
        ASSERT_TRUE(QFile::copy(APP_BUNDLE_DIR "/reelcmd", bundle + "/reelcmd"));

        std::atomic<bool> stop{false};
        QStringList seen;
        std::thread watcher([&] {
            while (!stop)
                for (const QString &path : holding(root, secret))
                    if (!seen.contains(path))
                        seen << path;
        });
        const Outcome r = install(&admin, {kPassword}, "close", {{"PROBE_SWAP_TOOL", "reelcmd"}, {"PROBE_SWAP_TO", to}});
        stop = true;
        watcher.join();

        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();   // ended: nothing hung
        EXPECT_TRUE(r.out.contains("swapped reelcmd 1\n")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("dialog Marlox Dravio could not install its helper tools:\\n\\nAfter the "
                                   "installation, " + bundle + "/reelcmd " + why + "|\n"))
            << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(exemptions));
        EXPECT_EQ(fileBytes(tools + "/bin/reelcmd"), checked);
        EXPECT_EQ(modeOf(tools + "/bin/reelcmd").mode, mode_t(S_IFREG | 0755));
        EXPECT_EQ(seen, QStringList());
        EXPECT_EQ(holding(root, secret), QStringList());
        EXPECT_FALSE(QFileInfo::exists(root + "/opt/.marlox-dravio.new"));
    }
}

// The in-memory copies root is handed are sealed: written to through /proc
// once each tool has been checked (as any process of the user's may write
// to them), none of them changes, and root installs the bytes that were
// checked.  None is left open once the installation has returned.
TEST_F(Installation, TheCopiesHandedToRootCannotBeChanged)
{
    const Outcome r = install(nullptr, {}, "close", {{"PROBE_CHANGE_COPIES", "1"}});
    EXPECT_EQ(r.out.toStdString(), "opening 1\nchanged 0 of 1 copies\nchanged 0 of 2 copies\nchanged 0 of 3 copies\n"
                                   "changed 0 of 4 copies\nreturned wiped=1\n");
    EXPECT_TRUE(lines().contains(kCopyTools + "Helpers check complete")) << log();
    expectComplete();
}

// A copy that does not end (root's shell is given up at its limit) leaves
// the earlier tool folder as it was, or none; the next start installs it.
TEST_F(Installation, AFailedInstallationLeavesTheEarlierFolderOrNone)
{
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier version" : "first installation");
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        if (earlier) {
            installOlderAsRoot();
            if (HasFatalFailure())
                return;
        }
        const auto before = snapshot(tools);
        const QByteArray exemptionBefore = QFileInfo::exists(exemptions) ? fileBytes(exemptions) : QByteArray();

        const Outcome r = install(nullptr, {}, "close", {{"PROBE_HANG_TOOL", "reelcmd"}, {"PROBE_HANG_LIMIT", "1000"}});
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("hanging reelcmd 1\n")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("dialog Marlox Dravio could not install its helper tools:")) << r.out.toStdString();
        EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(snapshot(tools), before);
        EXPECT_EQ(QFileInfo::exists(exemptions) ? fileBytes(exemptions) : QByteArray(), exemptionBefore);
        // The unfinished staging folder, where the lost shell left it, is
        // root's alone.
        const Mode stage = modeOf(root + "/opt/.marlox-dravio.new");
        if (stage.mode != 0) {
            EXPECT_EQ(stage.mode, mode_t(S_IFDIR | 0700));
            EXPECT_EQ(stage.uid, 0u);
        }

        // The bundle's reelcmd again (the probe put a FIFO there).
        QFile::remove(bundle + "/reelcmd");
        ASSERT_TRUE(QFile::copy(APP_BUNDLE_DIR "/reelcmd", bundle + "/reelcmd"));
        installAsRoot();
        expectComplete();
    }
}

// Where one of root's steps fails (no room left on the tool folder's file
// system, no inode left for the staging folder's folders, an earlier
// folder that cannot be moved aside), the installation stops there and
// says which step failed and why; the earlier tool folder stays as it was,
// or there is none: no staging folder, no half-made tool folder, and the
// exemption file as it was.
TEST_F(Installation, AFailedStepLeavesTheEarlierFolderOrNone)
{
    const QString opt = root + "/opt";
    const auto pages = [](qint64 bytes) { return (bytes + 4095) / 4096 * 4096; };
    const qint64 half = pages(QFileInfo(bundle + "/reelcat").size() / 2);
    qint64 installed = 0;
    for (const char *tool : {"qva", "reelcat", "reelcmd", "reelarm"})
        installed += pages(QFileInfo(bundle + '/' + tool).size());
    const struct {
        const char *name;
        bool earlier;        // over an earlier installation, whose reelcat is an older one
        QByteArray tmpfs;    // the options of a tmpfs on root/opt (none: no tmpfs)
        bool immutable;      // the earlier tool folder cannot be renamed
        QString step;        // the step that fails, as the user is told
        QString because;     // the end of what it said
    } cases[] = {
        {"no room for a tool", false, "size=" + QByteArray::number(half), false, "Copying " + tools + "/bin/reelcat",
         "No space left on device"},
        {"no room for a second copy of the tools", true, "size=" + QByteArray::number(installed + half), false,
         "Copying " + tools + "/bin/reelcat", "No space left on device"},
        // The file system's root and the staging folder, no more.
        {"no inode for the staging folder's folders", false, "nr_inodes=2", false,
         "Creating " + opt + "/.marlox-dravio.new", "No space left on device"},
        {"an earlier folder that cannot be moved aside", true, {}, true, "Installing " + tools,
         "Operation not permitted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run("rm", {"-rf", "--", opt, root + "/etc"});
        ASSERT_TRUE(QDir().mkpath(opt));
        struct Undo {
            QString opt, tools;
            bool mounted = false, immutable = false;
            ~Undo()
            {
                if (immutable)
                    run("chattr", {"-i", "--", tools});
                if (mounted)
                    ::umount2(QFile::encodeName(opt).constData(), MNT_DETACH);
            }
        } undo{opt, tools};
        if (!c.tmpfs.isEmpty()) {
            ASSERT_EQ(::mount("dravio-opt", QFile::encodeName(opt).constData(), "tmpfs", MS_NODEV | MS_NOSUID,
                              ("mode=0755," + c.tmpfs).constData()),
                      0)
                << std::strerror(errno);
            undo.mounted = true;
        }
        if (c.earlier) {
            installOlderAsRoot();
            if (HasFatalFailure())
                return;
        }
        if (c.immutable) {
            ASSERT_EQ(run("chattr", {"+i", "--", tools}), 0);
            undo.immutable = true;
        }
        const auto before = snapshot(opt);
        const QByteArray exemptionBefore = QFileInfo::exists(exemptions) ? fileBytes(exemptions) : QByteArray();

        const Outcome r = install(&admin, {kPassword});
        EXPECT_EQ(r.exitCode, 0);
        const QStringList dialogs = r.out.split('\n').filter(QRegularExpression("^dialog "));
        ASSERT_EQ(dialogs.size(), 1) << r.out.toStdString();
        EXPECT_TRUE(dialogs[0].startsWith("dialog Marlox Dravio could not install its helper tools:\\n\\n" + c.step
                                          + ": "))
            << dialogs[0].toStdString();
        EXPECT_TRUE(dialogs[0].endsWith(c.because + '|')) << dialogs[0].toStdString();
        EXPECT_TRUE(r.out.endsWith("returned wiped=1\n")) << r.out.toStdString();
        EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(snapshot(opt), before);
        EXPECT_EQ(QFileInfo::exists(exemptions) ? fileBytes(exemptions) : QByteArray(), exemptionBefore);
    }
}

// A file size limit (ulimit -f) below a file's length: the copy of it that
// root is handed cannot be made, and the installation stops before root
// changes anything, saying which file it was.  A tool of the bundle, the
// device table kept from the earlier folder, an archiver kept from there
// that the bundle no longer carries.
TEST_F(Installation, ACopyForRootThatCannotBeMadeStopsTheInstallation)
{
    const qint64 limit = std::min<qint64>(
        {QFileInfo(bundle + "/reelcat").size() / 2, QFileInfo(bundle + "/reelcmd").size() / 2, 512 * 1024});
    const QByteArray longer(limit + 4096, '#');
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const struct {
        const char *name;
        bool longTable;      // the earlier folder's device table
        bool longArchiver;   // the earlier folder's archiver, gone from the bundle
        const char *copy;
    } cases[] = {
        {"a tool of the bundle", false, false, "bin/reelcat"},
        {"the device table kept", true, false, "etc/qvatab"},
        {"an archiver kept", false, true, "bin/qva"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        QFile::remove(bundle + "/qva");
        ASSERT_TRUE(writeFile(bundle + "/qva", "#!/bin/sh\n" + (c.longArchiver ? longer + '\n' : QByteArray()),
                              readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        installAsRoot();
        if (HasFatalFailure())
            return;
        if (c.longArchiver) {
            ASSERT_TRUE(QFile::remove(bundle + "/qva"));
        }
        if (c.longTable) {
            ASSERT_TRUE(writeFile(tools + "/etc/qvatab", longer, readable));
        }
        QFile f(tools + "/bin/reelcat");
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("older");
        f.close();
        const auto before = snapshot(root + "/opt");
        const QByteArray exemptionBefore = fileBytes(exemptions);

        const Outcome r = install(nullptr, {}, "close", {{"PROBE_FILE_LIMIT", QString::number(limit)}});
        EXPECT_EQ(r.out.toStdString(), "opening 1\ndialog Marlox Dravio could not install its helper tools:\\n\\nA copy "
                                       "of " + std::string(c.copy) + " for root cannot be made|\nreturned wiped=1\n");
        EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(snapshot(root + "/opt"), before);
        EXPECT_EQ(fileBytes(exemptions), exemptionBefore);
    }
}

// Nothing is moved, entered or removed across a mount.  While a file
// system is mounted in the earlier tool folder (here a bind mount: a folder
// of the same file system on a new folder in it or over its etc/, a file
// over its device table, the folder on itself) the installation of an
// administrator's start changes nothing: it asks for no password, every
// item and every file's bytes stay, the mount stays where it was, and it
// says why, naming the mount point.  So too where the administrator cannot
// reach the mount point (a folder of root's alone on the way).  A leftover
// earlier folder that holds a mount (an older version's upgrade left it)
// stays too, and the installation stops at it, saying why.  Each goes on
// once it is unmounted.
TEST_F(Installation, AMountInTheEarlierToolFolderIsNeverRemoved)
{
    const QString shared = base.filePath("shared"), old = root + "/opt/.marlox-dravio.old";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(writeFile(shared + "/keep.txt", "keep\n", QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(writeFile(shared + "/qvatab", "tape1 /dev/nst1\n", QFile::ReadOwner | QFile::WriteOwner));
    const struct {
        QString point;       // where it is bound
        QString from;        // what is bound there
        bool earlierFolder;  // in the earlier tool folder (else in a leftover one)
    } cases[] = {
        {tools + "/etc/shared", shared, true},
        {tools + "/etc", shared, true},
        {tools + "/etc/qvatab", shared + "/qvatab", true},
        {tools, tools, true},
        {tools + "/private/mnt", shared, true},
        {old + "/etc/shared", shared, false},
        // A file, which a search for mounted folders alone would miss.
        {old + "/etc/qvatab", shared + "/qvatab", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.point.toStdString());
        run("rm", {"-rf", "--", root + "/opt", root + "/etc"});
        installOlderAsRoot();
        if (HasFatalFailure())
            return;
        if (!c.earlierFolder) {
            ASSERT_EQ(run("cp", {"-a", "--", tools, old}), 0);
        }
        ASSERT_TRUE(::mkdir(QFile::encodeName(tools + "/private").constData(), 0700) == 0 || errno == EEXIST);
        ASSERT_TRUE(QFileInfo::exists(c.point) || QDir().mkpath(c.point));
        ASSERT_EQ(::mount(QFile::encodeName(c.from).constData(), QFile::encodeName(c.point).constData(), nullptr,
                          MS_BIND, nullptr),
                  0);
        struct Unmount {
            QString at;
            ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
        } unmount{c.point};
        const auto mountAt = [](const QString &point) {
            int id = 0;
            for (const Platform::Mount &m : Platform::MountedFileSystems())
                if (m.mountPoint == point)
                    id = m.id;
            return id;
        };
        const int mounted = mountAt(c.point);
        ASSERT_NE(mounted, 0);
        const auto before = snapshot(root + "/opt");

        const Outcome r = install(&admin, {kPassword});
        const QString why = "a file system is mounted on " + c.point + ": " + (c.earlierFolder ? tools : old)
                            + " is left in place";
        // Without a password: nothing was to be done as root.
        EXPECT_EQ(r.out.toStdString(), ("dialog Marlox Dravio could not install its helper tools:\\n\\n" + why
                                        + "|\nreturned wiped=1\n")
                                           .toStdString());
        EXPECT_FALSE(lines().contains(kCopyTools + "Helpers check complete")) << log();
        EXPECT_EQ(snapshot(root + "/opt"), before);
        EXPECT_EQ(mountAt(c.point), mounted);
        EXPECT_EQ(fileBytes(shared + "/keep.txt"), "keep\n");
        EXPECT_EQ(fileBytes(shared + "/qvatab"), "tape1 /dev/nst1\n");

        ASSERT_EQ(::umount2(QFile::encodeName(c.point).constData(), 0), 0);
        installAsRoot();
        expectComplete();
        EXPECT_EQ(fileBytes(shared + "/keep.txt"), "keep\n");
        EXPECT_EQ(fileBytes(shared + "/qvatab"), "tape1 /dev/nst1\n");
    }
}

// What an installation that was cut short left, with a file system
// mounted in each: the staging folder (root's alone) and the earlier folder
// set aside.  One message names both mount points, each with its own
// folder; nothing is asked, nothing in /opt changes.
TEST_F(Installation, MountsInBothLeftoverFoldersAreNamedTogether)
{
    const QString shared = base.filePath("shared"), stage = root + "/opt/.marlox-dravio.new",
                  old = root + "/opt/.marlox-dravio.old";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(writeFile(shared + "/qvatab", "tape1 /dev/nst1\n", QFile::ReadOwner | QFile::WriteOwner));
    installOlderAsRoot();
    ASSERT_FALSE(HasFatalFailure());
    for (const QString &leftover : {stage, old})
        ASSERT_EQ(run("cp", {"-a", "--", tools, leftover}), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(stage).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(stage + "/etc/shared"));
    const struct {
        QString from, point;
    } mounts[] = {{shared, stage + "/etc/shared"}, {shared + "/qvatab", old + "/etc/qvatab"}};
    struct Unmount {
        QStringList at;
        ~Unmount()
        {
            for (const QString &point : at)
                ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        }
    } unmount;
    for (const auto &m : mounts) {
        ASSERT_EQ(::mount(QFile::encodeName(m.from).constData(), QFile::encodeName(m.point).constData(), nullptr,
                          MS_BIND, nullptr),
                  0);
        unmount.at << m.point;
    }
    const auto before = snapshot(root + "/opt");

    const Outcome r = install(&admin, {kPassword});
    EXPECT_EQ(r.out.toStdString(),
              ("dialog Marlox Dravio could not install its helper tools:\\n\\na file system is mounted on "
               + mounts[0].point + ": " + stage + " is left in place\\na file system is mounted on " + mounts[1].point
               + ": " + old + " is left in place|\nreturned wiped=1\n")
                  .toStdString());
    EXPECT_EQ(snapshot(root + "/opt"), before);
    EXPECT_EQ(fileBytes(shared + "/qvatab"), "tape1 /dev/nst1\n");
}

// In this process, as root (sudo asks nothing): a refused password ends
// the application and nothing more is done, neither the tool folder nor
// the exemption file is installed; where the exemption file cannot be
// written (the root shell does not open, a tool folder it cannot name), the
// user is told and the password is wiped.  This program's folder is the
// bundle here and carries no tools: a tool folder with its folders and its
// device table is complete.
class InstallationHere : public RootTest {
protected:
    void SetUp() override
    {
        RootTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        sudo = Globals::SudoProgram;
        TapeControl::SetQuitHook([this](int code) { quits << code; });
        Dialogs::ClearResponders();
        Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    }
    void TearDown() override
    {
        TapeControl::SetQuitHook({});
        WPerm::OnShown = nullptr;
        Dialogs::ClearResponders();
        if (!sudo.isEmpty())
            Globals::SudoProgram = sudo;
        Globals::Authenticated = false;
        Globals::Passwd.clear();
    }
    QString sudo;
    QList<int> quits;
};

TEST_F(InstallationHere, ARefusalEndsItAndAnExemptionFileThatCannotBeWrittenIsReported)
{
    const QString failed = "Marlox Dravio could not install its helper tools:\n\n";
    const struct {
        const char *name;
        bool laidOut;       // the tool folder complete, only the exemption file missing
        bool refused;       // the password is refused in the window (else it was given earlier)
        const char *sudo;   // the sudo to run (none: the real one)
        QString below;      // the root's folder below the trusted one
        QString dialog;     // the one dialog (none: no dialog)
    } cases[] = {
        {"refused before the tool folder", false, true, nullptr, {}, {}},
        {"refused before the exemption file", true, true, nullptr, {}, {}},
        {"a root shell that does not open", true, false, "/bin/false", {},
         failed + "The root shell did not open: sudo ended without opening a root shell"},
        // Blanks are no part of a path that sudo's rules take.
        {"a tool folder the exemption file cannot name", true, false, nullptr, "/a root",
         failed + "Installing %1/etc/sudoers.d/DVExemptions: the tool folder %1/opt/marlox-dravio cannot be named in it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dravio::test::TrustedRoot dir;
        ASSERT_TRUE(dir.isValid());
        const QString root = dir.path() + c.below;
        const QString tools = root + "/opt/marlox-dravio", exemptions = root + "/etc/sudoers.d/DVExemptions";
        if (c.laidOut) {
            for (const QString &folder : {root, root + "/opt", tools, tools + "/etc", tools + "/bin"})
                ASSERT_TRUE(QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            ASSERT_TRUE(writeFile(tools + "/etc/qvatab", {},
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        const auto before = snapshot(dir.path());
        dravio::test::RootSetting setting(root);
        Globals::SudoProgram = c.sudo ? QString(c.sudo) : sudo;
        Globals::Authenticated = !c.refused;
        Globals::Passwd = c.refused ? QString() : QStringLiteral("given earlier");
        WPerm::OnShown = [](WPerm &w) { w.pbRefuse()->click(); };
        Dialogs::ClearResponders();
        Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
        quits.clear();
        dravio::test::ClearLog();

        Globals::CopyTools();

        EXPECT_EQ(quits, c.refused ? QList<int>{0} : QList<int>{});
        EXPECT_EQ(Dialogs::Shown(), c.dialog.isEmpty() ? QStringList() : QStringList{c.dialog.arg(root)});
        EXPECT_FALSE(dravio::test::Log().contains(kCopyTools + "Helpers check complete"));
        if (!c.refused) {
            EXPECT_EQ(Globals::Passwd, "");
        }
        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_FALSE(QFileInfo::exists(exemptions));
    }
}

}  // namespace
