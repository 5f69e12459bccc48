// "Create Path" as a person meets it in scripts/try-library.sh, where the
// application runs as root: a TAR ingest of the library's TAR tape into a
// new folder below the folder the script suggests.  The folders made take
// the owner of the suggested folder, who extracts the tape; the ingested
// files are compared byte for byte with their source.  Clicks and keys go
// to screen coordinates through XTEST; every wait is for a window, a
// picture on the screen or the files on disk.  The screens go to
// screenshots/xvfb/<test> in the build folder.
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#include "TreeFixture.h"
#undef slots

#include "InstalledRoot.h"
#include "ProcessCheck.h"
#include "QtWait.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace t = dravio::test;
using xsession::Desktop;
using xsession::Window;

namespace {

constexpr int kContentWidth = 640, kContentHeight = 440;

bool isMain(const Window &w) { return w.name == "Marlox Dravio" && w.client.width() == kContentWidth; }
bool isMessageBox(const Window &w) { return w.name == "Marlox Dravio" && w.client.width() != kContentWidth; }
bool isProgress(const Window &w) { return w.name == "Marlox Dravio - Operation Status"; }
bool isSlotSheet(const Window &w) { return w.name == "Library Tessim Slot Assignment"; }
bool isTarSettings(const Window &w) { return !isMain(w) && w.client.width() == 600 && w.client.height() == 194; }

class CreatePathSession : public ::testing::Test {
protected:
    Desktop desk;
    QProcess script;
    QByteArray scriptErr;
    t::InstalledRoot quiet;   // a mount namespace without the LTFS volumes of other tests
    QString work;             // the script's temporary folder
    qint64 pid = 0;           // the application it started
    QPoint origin;            // the main window's content area on the screen

    void TearDown() override
    {
        if (script.state() != QProcess::NotRunning) {
            script.kill();
            script.waitForFinished(10000);
        }
    }

    QString err()
    {
        scriptErr += script.readAllStandardError();
        return QString::fromUtf8(scriptErr);
    }

    QPoint at(int left, int top, int width, int height) const
    {
        return origin + QPoint(left + width / 2, top + height / 2);
    }
    bool clickIn(const Window &w, int x, int y) { return desk.click(w.client.topLeft() + QPoint(x, y)); }

    void findMainWindow()
    {
        desk.watch(pid);
        Window main;
        ASSERT_TRUE(desk.waitWindow(pid, isMain, &main, 60000)) << err().toStdString();
        origin = main.client.topLeft() + QPoint(0, main.client.height() - kContentHeight);
    }

    // The X session and scripts/try-library.sh with the application on it.
    void startScript()
    {
        const QString missing = xsession::MissingXPrograms();
        const bool tgt = !QStandardPaths::findExecutable("tgtd", {"/usr/sbin", "/usr/bin"}).isEmpty();
        if (!missing.isEmpty() || !tgt || ::geteuid() != 0) {
            const std::string why = !missing.isEmpty() ? "missing X test programs: " + missing.toStdString()
                                    : !tgt             ? std::string("the script's library needs tgt")
                                                       : std::string("the script's tgtd needs root");
            if (t::TgtLibrary::required())
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        QString error;
        ASSERT_TRUE(desk.start(QStringLiteral(XVFB_SHOT_DIR "/") + QString::fromLatin1(info->name()), &error))
            << error.toStdString();
        // The machine's mount table is not ours: other tests mount LTFS
        // volumes meanwhile, which would stop the start-up.  The script runs
        // in a mount namespace without them.
        ASSERT_TRUE(quiet.Install());
        QProcessEnvironment env = desk.env();
        env.insert("BUILD_DIR", DRAVIO_BUILD_DIR);
        env.insert("DRAVIO_TRY_BUILD", "0");
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        env.insert("QT_QPA_PLATFORM", "xcb");
        script.setProcessEnvironment(env);
        script.start("bash", {TRY_LIBRARY_SCRIPT});
        ASSERT_TRUE(script.waitForStarted(5000));
        QByteArray out;
        ASSERT_TRUE(waitFor(
            [&] {
                out += script.readAllStandardOutput();
                return err().contains("startup: main window shown\n") || script.state() == QProcess::NotRunning;
            },
            90000))
            << err().toStdString();
        ASSERT_EQ(script.state(), QProcess::Running) << out.toStdString() << err().toStdString();
        const QRegularExpressionMatch folder =
            QRegularExpression("Ingest into (/tmp/dravio-try\\.\\w+)/ingest").match(QString::fromUtf8(out));
        ASSERT_TRUE(folder.hasMatch()) << out.toStdString();
        work = folder.captured(1);
        for (const t::ProcessInfo &p : t::DescendantsOf(int(script.processId())))
            if (p.command.find("app/marlox-dravio") != std::string::npos && p.command.find("bash") == std::string::npos)
                pid = p.pid;
        ASSERT_NE(pid, 0);
        findMainWindow();
        desk.shot("main-window");
    }

    // Clicks into a slot field of the sheet and steps it with an arrow key;
    // each step shows in the field.
    void stepField(const Window &sheet, int fieldTop, const char *arrow, int times)
    {
        ASSERT_TRUE(clickIn(sheet, 178 + 6, fieldTop + 13));
        const QRect field(sheet.client.topLeft() + QPoint(178, fieldTop), QSize(60, 26));
        for (int i = 0; i < times; ++i) {
            const QImage before = desk.waitSettled(field);
            ASSERT_TRUE(desk.key({arrow}));
            ASSERT_FALSE(desk.waitChanged(before, field).isNull()) << "the slot field did not step";
        }
    }
};

TEST_F(CreatePathSession, TarIngestIntoANewFolderOfTheSuggestedOne)
{
    startScript();
    if (HasFatalFailure() || IsSkipped())
        return;
    const QString suggested = work + "/ingest";
    struct stat owner {};
    ASSERT_EQ(::stat(QFile::encodeName(suggested).constData(), &owner), 0);
    ASSERT_NE(owner.st_uid, 0u);
    const QString top = suggested + "/new tar";
    const QString dest = top + "/slot 2";

    // TAR, with the tape's blocking factor of 20 (the last factor in the
    // list, above "Custom") chosen in its settings sheet.
    ASSERT_TRUE(desk.click(at(332, 170, 67, 20)));
    Window settings;
    ASSERT_TRUE(desk.waitWindow(pid, isTarSettings, &settings, 30000)) << "no TAR settings sheet";
    desk.shot("tar-settings", desk.waitSettled(settings.client));
    const QRect factor(settings.client.topLeft() + QPoint(360, 54), QSize(220, 26));
    {
        const QImage before = desk.waitSettled(factor);
        ASSERT_TRUE(clickIn(settings, 360 + 110, 54 + 13));
        ASSERT_TRUE(desk.key({"End"}));
        ASSERT_TRUE(desk.key({"Up"}));
        ASSERT_TRUE(desk.key({"Return"}));
        ASSERT_FALSE(desk.waitChanged(before, factor).isNull()) << "the blocking factor did not change";
        desk.shot("tar-settings-factor-20", desk.waitSettled(settings.client));
    }
    ASSERT_TRUE(clickIn(settings, 500 + 40, 156 + 14));
    ASSERT_TRUE(desk.waitGone(pid, settings.id));

    // The destination, typed; Begin Ingest.
    ASSERT_TRUE(desk.click(at(244, 203, 329, 22)));
    ASSERT_TRUE(desk.type(dest));
    desk.shot("destination-typed");
    ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));

    // Slot 2 alone: the first slot stepped up once, the last down twice.
    Window sheet;
    ASSERT_TRUE(desk.waitWindow(pid, isSlotSheet, &sheet, 60000)) << err().toStdString();
    desk.shot("slot-sheet", desk.waitSettled(sheet.client));
    stepField(sheet, 152, "Up", 1);
    stepField(sheet, 192, "Down", 2);
    desk.shot("slots-2-to-2");
    ASSERT_TRUE(clickIn(sheet, 482 + 40, 233 + 12));
    ASSERT_TRUE(desk.waitGone(pid, sheet.id, 30000));

    // "Path does not exist or is not a folder": Create Path, the default.
    Window box;
    ASSERT_TRUE(desk.waitWindow(pid, isMessageBox, &box, 60000)) << err().toStdString();
    desk.shot("create-path", desk.waitSettled(box.client));
    ASSERT_FALSE(QFileInfo::exists(top));
    clickIn(box, 6, 6);
    ASSERT_TRUE(desk.key({"Return"}));
    ASSERT_TRUE(desk.waitGone(pid, box.id, 30000));

    // The ingest runs; its messages are answered with their default button.
    Window progress;
    ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return isProgress(w) || isMessageBox(w); }, &progress, 60000));
    desk.shot("after-create-path", desk.waitSettled(progress.client));
    ASSERT_TRUE(isProgress(progress)) << "no ingest after Create Path: a message came instead (see the screenshot)";

    const std::string source = QFile::encodeName(work + "/tapes/examples/Example TAR").toStdString();
    const std::string copy = QFile::encodeName(dest + "/Example TAR").toStdString();
    int boxes = 0;
    bool closePressed = false;
    const bool back = waitFor(
        [&] {
            const QList<Window> shown = desk.windows(pid);
            const Window *running = nullptr;
            for (const Window &w : shown) {
                if (isMain(w) && closePressed)
                    return true;
                if (isProgress(w))
                    running = &w;
            }
            for (const Window &w : shown) {
                if (isMessageBox(w) || w.name == "Marlox Dravio Summary") {
                    desk.shot(QStringLiteral("message-%1").arg(++boxes), desk.waitSettled(w.client));
                    clickIn(w, 6, 6);
                    desk.key({"Return"});
                    desk.waitGone(pid, w.id, 10000);
                    return false;
                }
            }
            // Close; pressed while the run still ends (Abort), it meets the
            // abort question, whose default button lets the run go on.
            if (running && bool(t::SameTree(source, copy))) {
                if (!closePressed)
                    desk.shot("done");
                clickIn(*running, 869 + 55, running->client.height() - 424 + 384 + 10);
                closePressed = true;
                Window next;
                desk.waitWindow(pid, [](const Window &w) { return isMain(w) || isMessageBox(w); }, &next, 10000);
            }
            return false;
        },
        100000);
    EXPECT_TRUE(back) << "the ingest did not come back to the main window\n" << err().toStdString();
    desk.shot("main-window-back");

    EXPECT_TRUE(t::SameTree(source, copy));
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Example TAR"});
    // Every folder made, and what the tape held, belongs to the owner of the
    // suggested folder.
    for (const QString &path : {top, dest, dest + "/Example TAR"}) {
        SCOPED_TRACE(path.toStdString());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, owner.st_uid);
        EXPECT_EQ(st.st_gid, owner.st_gid);
    }

    ASSERT_TRUE(desk.key({"ctrl+q"}));
    EXPECT_TRUE(waitFor([&] { return script.state() == QProcess::NotRunning; }, 30000)) << err().toStdString();
    EXPECT_EQ(script.exitCode(), 0) << err().toStdString();
    EXPECT_FALSE(QFileInfo::exists(work));
}

}  // namespace
