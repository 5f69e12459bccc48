// The real executable run as root the way sudo leaves it (TMPDIR unset, so
// it makes a private temporary folder of its own in /tmp), on a real X
// server with a window manager: a person starts an ingest into a folder of
// an account's, and in the middle of it, while the archiver holds after its
// first file, the X server ends (or another client of it kills the
// application's connection, as xkill does).  The application ends as Quit does, not by
// Qt's exit(1): what runs stops, the LTFS volume that the run mounted is
// unmounted and its hidden folder removed, what root wrote is the folder
// owner's, byte for byte, the private folder is gone, and the exit status
// says that the display was lost.  The application runs in the test's own
// mount view, not a namespace of its own, so that a mount it leaves
// outlives it where the test can look.
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#include "LtfsTape.h"
#include "QvaTape.h"
#include "TreeFixture.h"
#undef slots

#include "AppSession.h"
#include "InstalledRoot.h"
#include "StandinSettings.h"
#include "PrivateMounts.h"
#include "SudoUsers.h"
#include "XSession.h"
#include "core/Platform.h"
#include "startup/Startup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace t = dravio::test;
using namespace xsession;

namespace {

// How the display is lost: the X server ends, or another client of it
// kills the application's connection (xkill on its progress window).
enum class Lost { ServerEnded, ConnectionKilled };

class DisplayLostSession : public AppSession {
protected:
    void TearDown() override
    {
        QFile::remove(held);
        AppSession::TearDown();
        for (const QString &point : t::LtfsMounts())
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }

    // The application's private temporary folders in /tmp.
    static QStringList privateFolders() { return QDir("/tmp").entryList({"marlox-dravio.*"}, QDir::Dirs | QDir::Hidden); }

    // The desktop, a standalone LTO-5 drive, and the tools installed in
    // root; the archiver holds after its first file, creating `held`.
    void prepare()
    {
        startDesktop();
        if (HasFatalFailure() || IsSkipped())
            return;
        t::TgtConfig cfg;
        cfg.vendor = "HP";
        cfg.product = "Ultrium 5-SCSI";
        cfg.revision = "Z55W";
        DRAVIO_TGT_OR_SKIP(started, cfg);
        lib = std::move(started);
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("work")));
        ASSERT_TRUE(root.Install());
        for (const auto &[name, from] : {std::pair{"reelcmd", REELCMD_BIN}, std::pair{"reelcat", REELCAT_BIN}})
            ASSERT_TRUE(root.LinkTool(name, from));
        // sudo starts qva (as root) with a clean environment: its entry in
        // the tool folder hands it the drives and the hold.
        held = tmp.filePath("held");
        QFile entry(root.ToolFolder() + "/qva");
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("#!/bin/sh\nexport REEL_DEVICES=" + QFile::encodeName(Platform::ShellQuote(QString::fromStdString(lib->reelDevices())))
                    + "\nexport QVA_HOLD_AFTER_FIRST_FILE=" + QFile::encodeName(Platform::ShellQuote(held))
                    + "\nexec " + QFile::encodeName(Platform::ShellQuote(QVA_BIN)) + " \"$@\"\n");
        entry.close();
        ASSERT_TRUE(entry.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        ASSERT_TRUE(QDir().mkpath(root.Path() + "/Desktop"));
    }

    // The destination, a folder of `owner`'s (its group too).
    void destinationOf(uid_t owner, gid_t group)
    {
        dest = tmp.filePath("ingest");
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), owner, group), 0);
        this->owner = owner;
    }

    // The application, as sudo leaves it: no TMPDIR.
    void startApplication()
    {
        QProcessEnvironment env = root.Environment(desk.env(), lib->reelDevices());
        env.remove("TMPDIR");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        ShortenPauses(env);
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(tmp.path());
        EndWithTest(app);
        app.start(MARLOX_DRAVIO_EXE, {});
        ASSERT_TRUE(app.waitForStarted(5000)) << app.errorString().toStdString();
        ASSERT_TRUE(waitFor([&] { return err().contains("startup: main window shown\n") || app.state() == QProcess::NotRunning; },
                            60000));
        ASSERT_EQ(app.state(), QProcess::Running) << err().toStdString();
        pid = app.processId();
        findMainWindow(pid);
        ASSERT_EQ(privateFolders().size(), 1) << privateFolders().join(", ").toStdString();
    }

    // The archiver holds in the middle of the ingest.
    void waitUntilHeld()
    {
        const bool seen = waitFor([&] { return QFileInfo::exists(held) || app.state() == QProcess::NotRunning; }, 60000);
        if (!seen || !QFileInfo::exists(held))
            desk.shot("archiver-not-held");
        ASSERT_TRUE(seen) << err().toStdString();
        ASSERT_TRUE(QFileInfo::exists(held)) << err().toStdString();
        desk.shot("archiver-held");
    }

    // The display is lost; the application ends, as Quit does, with the
    // status of a display lost.
    void loseTheDisplay(Lost how)
    {
        if (how == Lost::ServerEnded) {
            desk.server().stop();
        } else {
            Window progress;
            ASSERT_TRUE(desk.waitWindow(pid, isProgress, &progress, 10000)) << err().toStdString();
            ASSERT_EQ(xsession::Run(desk.env(), "xkill", {"-id", progress.id}), 0);
        }
        ASSERT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 60000)) << err().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << err().toStdString();
        EXPECT_EQ(app.exitCode(), Startup::DisplayLostStatus) << err().toStdString();
        EXPECT_TRUE(err().contains("The X11 connection broke")) << err().toStdString();
    }

    // No archiver of the run is left (it would go on writing as root).
    static void expectNoArchiverLeft()
    {
        const QString qva = QFileInfo(QStringLiteral(QVA_BIN)).canonicalFilePath();
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            entry.toLongLong(&number);
            if (number) {
                EXPECT_NE(QFileInfo("/proc/" + entry + "/exe").symLinkTarget(), qva) << "process " << entry.toStdString();
            }
        }
    }

    // What the run wrote into the destination before the end: some files,
    // each the same as in `source` (copied into the folder `into` of the
    // destination), and everything the owner's.
    void expectTheOwnersCopyOf(const std::string &source, const QString &into = QString())
    {
        int files = 0;
        QDirIterator it(dest, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            EXPECT_EQ(st.st_uid, owner) << path.toStdString() << " stays root's";
            if (!S_ISREG(st.st_mode))
                continue;
            ++files;
            QFile copy(path), original(QString::fromStdString(source) + "/" + QDir(dest + "/" + into).relativeFilePath(path));
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly)) << path.toStdString();
            EXPECT_TRUE(copy.readAll() == original.readAll()) << path.toStdString();
        }
        EXPECT_GT(files, 0) << "nothing was written before the display was lost";
    }

    QTemporaryDir tmp;
    t::InstalledRoot root;
    std::unique_ptr<t::TgtLibrary> lib;
    QString held, dest;
    uid_t owner = 0;
};

// A standalone LTFS ingest of a tape whose volume has no name, mounted
// hidden (the volume-name sheet answered with Escape), into a folder of a
// user id that has no account, so that root writes the copy and gives it
// away.
TEST_F(DisplayLostSession, TheServerEndedInTheMiddleOfAnLtfsIngestUnmountsItsVolume)
{
    prepare();
    if (HasFatalFailure() || IsSkipped())
        return;
    const t::LtfsVolume volume{"LTF001", "", 1};
    const std::string volumes = QFile::encodeName(tmp.filePath("volumes")).toStdString();
    ASSERT_TRUE(t::WriteLtfsTape(lib->driveUrl(0), volume, QFile::encodeName(tmp.filePath("work")).toStdString()));
    ASSERT_TRUE(t::MakeLtfsVolumeFiles(volumes, volume));
    const std::string files = t::LtfsVolumeFiles(volumes, volume);
    ASSERT_TRUE(QDir().mkpath(root.Path() + "/usr/local/bin"));
    ASSERT_TRUE(QFile::copy(LTFS_STANDIN, root.Path() + "/usr/local/bin/ltfs"));
    t::StandinSettings(root.Path() + "/usr/local/bin/ltfs").Set("DRAVIO_LTFS_VOLUME", QByteArray::fromStdString(files));
    uid_t nobody = 61000;
    while (::getpwuid(nobody))
        ++nobody;
    ASSERT_NO_FATAL_FAILURE(destinationOf(nobody, nobody));
    ASSERT_NO_FATAL_FAILURE(startApplication());

    clickAndSee("ltfs-type", area(406, 170, 67, 20), area(244, 294, 15, 20));
    ASSERT_NO_FATAL_FAILURE(beginIngestInto(dest, "destination-typed"));
    Window sheet;
    ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return w.client.size() == QSize(570, 256); }, &sheet, 60000))
        << err().toStdString();
    ASSERT_TRUE(clickIn(sheet, 6, 6));
    ASSERT_TRUE(desk.key({"Escape"}));
    ASSERT_NO_FATAL_FAILURE(waitUntilHeld());
    const QStringList mounted = t::LtfsMounts();
    ASSERT_EQ(mounted.size(), 1) << mounted.join(", ").toStdString();
    const QString hidden = QFileInfo(mounted[0]).path();
    ASSERT_TRUE(hidden.startsWith("/tmp/dravio-ltfs.")) << hidden.toStdString();

    ASSERT_NO_FATAL_FAILURE(loseTheDisplay(Lost::ServerEnded));
    EXPECT_TRUE(t::LtfsMounts().isEmpty()) << t::LtfsMounts().join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(hidden));
    EXPECT_TRUE(privateFolders().isEmpty()) << privateFolders().join(", ").toStdString();
    expectNoArchiverLeft();
    expectTheOwnersCopyOf(files);
}

// A QVA ingest from a standalone drive into a folder of an account's, the
// archiver run as root: what it wrote is given to the account.
class QvaDisplayLost : public DisplayLostSession, public ::testing::WithParamInterface<Lost> {};

TEST_P(QvaDisplayLost, InTheMiddleOfAQvaIngestGivesTheAccountWhatRootWrote)
{
    prepare();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string source = QFile::encodeName(tmp.filePath("shoot")).toStdString();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(t::WriteFile(source + "/clips/clip" + std::to_string(i) + ".mov", t::RandomBytes(200000, 40 + i)));
    t::QvaArchiveSpec spec;
    spec.source = source;
    // Stored as the launch's translate file puts it into <destination>/ARC-L.
    spec.stored = "/Volumes/ARC-L";
    spec.archiveId = "ARC-L";
    std::string why;
    const auto archive = t::makeQvaVolumes(spec, QFile::encodeName(tmp.filePath("work")).toStdString(), &why);
    ASSERT_FALSE(archive.empty()) << why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(archive), &why)) << why;
    sudotest::OtherAccount account;
    ASSERT_TRUE(account.Make());
    ASSERT_NO_FATAL_FAILURE(destinationOf(account.uid, account.gid));
    ASSERT_NO_FATAL_FAILURE(startApplication());

    ASSERT_TRUE(desk.click(at(257, 170, 67, 20)));
    ASSERT_NO_FATAL_FAILURE(beginIngestInto(dest, "destination-typed"));
    ASSERT_NO_FATAL_FAILURE(waitUntilHeld());

    ASSERT_NO_FATAL_FAILURE(loseTheDisplay(GetParam()));
    EXPECT_TRUE(privateFolders().isEmpty()) << privateFolders().join(", ").toStdString();
    expectNoArchiverLeft();
    expectTheOwnersCopyOf(source, "ARC-L");
}

INSTANTIATE_TEST_SUITE_P(ServerEndedOrConnectionKilled, QvaDisplayLost,
                         ::testing::Values(Lost::ServerEnded,
                                           Lost::ConnectionKilled),
                         [](const ::testing::TestParamInfo<Lost> &info) {
                             return std::string(info.param == Lost::ServerEnded ? "ServerEnded"
                                                                                                      : "ConnectionKilled");
                         });

}  // namespace
