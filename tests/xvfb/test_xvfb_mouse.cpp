// A person with a mouse and a keyboard at the real executable, on a real X
// server with a window manager (Xvfb, openbox), against tgt's drives:
// - every enabled control of the main window, clicked at the centre of its
//   place in the window, answers the click;
// - a TAR ingest of a tape of type Unknown from a standalone drive into a
//   typed destination;
// - scripts/try-library.sh as the README has a person run it: a QVA ingest
//   of the slot range picked in the slot sheet; an LTFS ingest of one slot.
// Clicks go to screen coordinates through XTEST, never to a widget; every
// wait is for a window, a picture on the screen or the files on disk.  The
// screen of each step is saved under screenshots/xvfb/<test> in the build
// folder.  The ingested files are compared byte for byte with their source.
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#include "LtfsTape.h"
#include "TarTape.h"
#include "TreeFixture.h"
#undef slots

#include "ExtractAs.h"
#include "InstalledRoot.h"
#include "ProcessCheck.h"
#include "Required.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

namespace t = dravio::test;
using xsession::Desktop;
using xsession::Window;

namespace {

constexpr int kContentWidth = 640, kContentHeight = 440;

bool isMain(const Window &w) { return w.name == "Marlox Dravio" && w.client.width() == kContentWidth; }
// A message dialog or box: titled like the application, smaller than the
// main window.
bool isMessageBox(const Window &w) { return w.name == "Marlox Dravio" && w.client.width() != kContentWidth; }
bool isProgress(const Window &w) { return w.name == "Marlox Dravio - Operation Status"; }

// The lines of text in `area` of an image: bands of rows that hold pixels
// dark enough to be text.
int textLines(const QImage &image, const QRect &area)
{
    const QRect r = area.intersected(image.rect());
    int lines = 0;
    bool inLine = false;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        bool dark = false;
        for (int x = r.left(); x <= r.right() && !dark; ++x)
            dark = qGray(image.pixel(x, y)) < 96;
        lines += dark && !inLine ? 1 : 0;
        inLine = dark;
    }
    return lines;
}

// The application's pauses between two looks at a drive, a library or a
// volume (seconds each), shortened; its limits (how long a load, a search
// or a mount may take) keep their lengths.
void shortenPauses(QProcessEnvironment &env)
{
    for (const char *name : {"LOADTAPE_CYCLE", "CHANGE_TAPE_CYCLE", "READY_POLL", "READY_CONFIRM", "SEARCH_PASS",
                             "LTFS_WAIT_CYCLE", "LTFS_CONFIRM_PAUSE", "UNMOUNT_PAUSE", "UNMOUNT_STATUS_PAUSE"})
        env.insert(QStringLiteral("DRAVIO_TIME_") + QLatin1String(name), QStringLiteral("100"));
}

class MouseSession : public ::testing::Test {
protected:
    Desktop desk;
    QProcess app;    // unshare, in whose namespaces the application runs (StartContained)
    qint64 pid = 0;  // the application's own pid, which its windows carry
    QByteArray appErr;
    QPoint origin;   // the main window's content area on the screen
    QList<QImage> messages;  // the message boxes seeIngestThrough answered, as shown

    QString shotFolder() const
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        return QStringLiteral(XVFB_SHOT_DIR "/") + QString::fromLatin1(info->name());
    }

    // The X programs, the server and its window manager; under CI a missing
    // program fails the test.
    void startDesktop()
    {
        const QString missing = xsession::MissingXPrograms();
        if (!missing.isEmpty())
            DRAVIO_SKIP_UNLESS_CI << "no X test session here: missing " << missing.toStdString()
                                  << " (scripts/deps.sh installs them)";
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "tgtd and the ingests need root";
        QString error;
        ASSERT_TRUE(desk.start(shotFolder(), &error)) << error.toStdString();
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(10000);
        }
    }

    // What the screen holds, for a failure message: the windows of pid.
    std::string windowList(qint64 pid)
    {
        std::string list;
        for (const Window &w : desk.windows(pid))
            list += "\n  \"" + w.name.toStdString() + "\" " + std::to_string(w.client.width()) + "x"
                    + std::to_string(w.client.height());
        desk.shot("failure");
        return list;
    }

    QString err()
    {
        appErr += app.readAllStandardError();
        return QString::fromUtf8(appErr);
    }

    // The main window once shown; sets origin.
    void findMainWindow(qint64 pid)
    {
        desk.watch(pid);
        Window main;
        ASSERT_TRUE(desk.waitWindow(pid, isMain, &main, 60000)) << err().toStdString();
        origin = main.client.topLeft() + QPoint(0, main.client.height() - kContentHeight);
    }

    // The screen point at the centre of a place given in window coordinates.
    QPoint at(int left, int top, int width, int height) const
    {
        return origin + QPoint(left + width / 2, top + height / 2);
    }
    QRect area(int left, int top, int width, int height) const { return QRect(origin + QPoint(left, top), QSize(width, height)); }
    // The indicator of a radio button or check box at `place`: the circle or
    // box at its left, which shows its state; the focus frame that a click
    // draws around the label lies outside it.
    static QRect indicator(const QRect &place) { return QRect(place.topLeft(), QSize(15, place.height())); }

    // Clicks a control at its place and waits until `watch` (its own place
    // unless given) shows the click's effect; fails the test when it never does.
    void clickAndSee(const char *what, const QRect &place, const QRect &watch = {})
    {
        const QImage before = desk.grab();
        ASSERT_FALSE(before.isNull());
        ASSERT_TRUE(desk.click(place.center()));
        const QImage after = desk.waitChanged(before, watch.isNull() ? place : watch);
        desk.shot(QString::fromLatin1(what), after);
        EXPECT_FALSE(after.isNull()) << what << ": nothing changed on the screen after the click";
    }

    // One LTO-5 drive (its identification puts LTFS on offer), standalone.
    static t::TgtConfig standaloneDrive()
    {
        t::TgtConfig cfg;
        cfg.vendor = "HP";
        cfg.product = "Ultrium 5-SCSI";
        cfg.revision = "Z55W";
        return cfg;
    }

    // Clicks at a point of a window's client area.
    bool clickIn(const Window &w, int x, int y) { return desk.click(w.client.topLeft() + QPoint(x, y)); }

    // A TAR tape of `count` archives of `bytes` each, blocking factor 8
    // (records of 4 KiB, which the type probe reads whole), in the drive;
    // sources and work files in tmp.
    static std::vector<t::TarArchive> writeTarTape(t::TgtLibrary &lib, const QTemporaryDir &tmp, int count,
                                                   std::size_t bytes)
    {
        const auto archives = t::HostileArchives((tmp.path() + "/src").toStdString(), {8}, count, bytes);
        EXPECT_TRUE(QDir().mkpath(tmp.path() + "/work"));
        EXPECT_TRUE(t::WriteTarTape(lib.driveUrl(0), archives, (tmp.path() + "/work").toStdString()));
        return archives;
    }

    // The tool folder with the real reelcmd and reelcat.
    static void installTapeTools(t::InstalledRoot &root)
    {
        ASSERT_TRUE(root.Install());
        ASSERT_TRUE(root.LinkTool("reelcmd", REELCMD_BIN));
        ASSERT_TRUE(root.LinkTool("reelcat", REELCAT_BIN));
    }

    // The real executable, installed in root, on the X server; it and all
    // it starts end with the test.
    void startApplication(const QProcessEnvironment &base)
    {
        QProcessEnvironment env = base;
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        shortenPauses(env);
        app.setProcessEnvironment(env);
        xsession::StartContained(app, MARLOX_DRAVIO_EXE, {});
        ASSERT_TRUE(app.waitForStarted(5000)) << app.errorString().toStdString();
        ASSERT_TRUE(waitFor([&] { return err().contains("startup: main window shown\n") || app.state() == QProcess::NotRunning; },
                            60000));
        ASSERT_EQ(app.state(), QProcess::Running) << err().toStdString();
        pid = xsession::FindContained(app, QStringLiteral("marlox-dravio")).own;
        ASSERT_NE(pid, 0);
        findMainWindow(pid);
    }

    // Works an ingest through to its end as a person does: answers each
    // message with its default button (Return), closes the summary, and once
    // `done` holds, presses Close in the progress window; ends when the
    // main window is back.  A Close pressed while the run still goes on
    // meets the abort question, whose default button, Cancel, Return
    // presses: the run goes on.
    void seeIngestThrough(qint64 pid, const QString &step, const std::function<bool()> &done)
    {
        int boxes = 0;
        bool closePressed = false;
        const bool back = waitFor(
            [&] {
                const QList<Window> shown = desk.windows(pid);
                const Window *progress = nullptr;
                for (const Window &w : shown) {
                    if (isMain(w) && closePressed)
                        return true;
                    if (isProgress(w))
                        progress = &w;
                }
                for (const Window &w : shown) {
                    if (isMessageBox(w) || w.name == "Marlox Dravio Summary") {
                        const QImage shown = desk.waitSettled(w.client);
                        desk.shot(QStringLiteral("%1-message-%2").arg(step).arg(++boxes), shown);
                        messages << shown.copy(w.client);
                        // A box that comes up while another is closing may
                        // not have the focus: a click on its margin gives
                        // it the focus, as a person would, before Return.
                        clickIn(w, 6, 6);
                        desk.key({"Return"});
                        desk.waitGone(pid, w.id, 10000);
                        return false;
                    }
                }
                if (progress && done()) {
                    if (!closePressed)
                        desk.shot(step + "-done");
                    clickIn(*progress, 869 + 55, progress->client.height() - 424 + 384 + 10);
                    closePressed = true;
                    Window next;
                    desk.waitWindow(pid, [&](const Window &w) { return isMain(w) || isMessageBox(w); }, &next, 10000);
                }
                return false;
            },
            100000);
        EXPECT_TRUE(back) << step.toStdString() << ": the ingest did not come back to the main window\n"
                          << err().toStdString();
        findMainWindow(pid);
        desk.shot(step + "-main-window-back");
    }
};

// Every control of the main window that is enabled answers a click at the
// centre of its place.  A standalone LTO-5 drive holding a TAR tape, so
// that the drive's controls are enabled and the tape can be read.
TEST_F(MouseSession, EveryEnabledControlOfTheMainWindowAnswersAClick)
{
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    DRAVIO_TGT_OR_SKIP(lib, standaloneDrive());
    QTemporaryDir tmp;
    writeTarTape(*lib, tmp, 1, 64u << 10);
    t::InstalledRoot root;
    installTapeTools(root);
    if (HasFailure())
        return;
    ASSERT_TRUE(QDir().mkpath(root.Path() + "/usr/local/bin"));
    ASSERT_TRUE(QFile::link(LTFS_STANDIN, root.Path() + "/usr/local/bin/ltfs"));
    ASSERT_TRUE(QDir().mkpath(root.Path() + "/Desktop"));
    startApplication(root.Environment(desk.env(), lib->reelDevices()));
    if (HasFatalFailure())
        return;
    desk.shot("main-window");

    // The source type: the disk page, then the tape page again.
    const QRect page = area(20, 126, 600, 268);
    clickAndSee("source-disk", area(381, 93, 196, 20), page);
    clickAndSee("source-tape", area(306, 93, 67, 20), page);

    // The tape type.  TAR asks for its settings in a sheet; OK closes it.
    const QRect tar = area(332, 170, 67, 20);
    {
        const QImage before = desk.grab();
        ASSERT_TRUE(desk.click(tar.center()));
        Window sheet;
        ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return !isMain(w) && w.client.width() == 600; }, &sheet))
            << "no TAR settings sheet";
        desk.shot("type-tar-settings", desk.waitSettled(sheet.client));
        ASSERT_TRUE(clickIn(sheet, 500 + 40, 156 + 14));
        ASSERT_TRUE(desk.waitGone(pid, sheet.id));
        EXPECT_FALSE(desk.waitChanged(before, indicator(tar)).isNull()) << "TAR not selected";
        desk.shot("type-tar");
    }
    // LTFS ticks the unmount box and greys the data-set choice.
    // Each radio button and check box is watched at its indicator, which
    // shows its state.
    const QRect tapeType[] = {area(257, 170, 67, 20), area(406, 170, 67, 20), area(477, 170, 84, 20)};
    clickAndSee("type-ltfs", tapeType[1], indicator(area(244, 294, 317, 20)));
    clickAndSee("type-unknown", tapeType[2], indicator(tapeType[2]));
    clickAndSee("type-qva", tapeType[0], indicator(tapeType[0]));

    // Which data sets.
    for (const auto &[name, place] : {std::pair{"which-first-only", area(332, 326, 90, 20)},
                                      std::pair{"which-ask-for-each", area(445, 326, 122, 20)},
                                      std::pair{"which-all", area(257, 326, 49, 20)}})
        clickAndSee(name, place, indicator(place));

    // The check boxes, each on and off again.
    for (const auto &[name, place] : {std::pair{"eject", area(244, 294, 317, 20)}, std::pair{"overwrite", area(244, 269, 174, 20)}}) {
        clickAndSee((std::string(name) + "-toggled").c_str(), place, indicator(place));
        clickAndSee((std::string(name) + "-toggled-back").c_str(), place, indicator(place));
    }
    // Specific content enables its field, which then takes typing.
    const QRect content = area(244, 235, 357, 22);
    // (The field shows a caret once it has the focus: a change must be more
    // than that, see Desktop::changed.)
    clickAndSee("specific-content-on", area(69, 236, 163, 20), content);
    {
        ASSERT_TRUE(desk.click(content.center()));
        const QImage before = desk.grab();
        ASSERT_TRUE(desk.type("Reel 1"));
        EXPECT_FALSE(desk.waitChanged(before, content).isNull()) << "the content field took no typing";
        desk.shot("content-typed");
    }
    clickAndSee("specific-content-off", area(69, 236, 163, 20), content);

    // The destination field takes typing, which enables Begin Ingest; an
    // empty field disables it again.
    const QRect destination = area(244, 203, 329, 22), begin = area(465, 400, 155, 20);
    {
        ASSERT_TRUE(desk.click(destination.center()));
        QImage before = desk.grab();
        ASSERT_TRUE(desk.type("/"));
        const QImage typed = desk.waitChanged(before, begin);
        EXPECT_FALSE(typed.isNull()) << "Begin Ingest not enabled by a typed destination";
        desk.shot("destination-typed", typed);
        ASSERT_TRUE(desk.key({"BackSpace"}));
        EXPECT_FALSE(desk.waitChanged(typed, begin).isNull()) << "Begin Ingest still enabled";
    }

    // The source popup opens its list, a window of its own; Escape closes it.
    {
        const QRect popup = area(244, 135, 357, 20);
        ASSERT_TRUE(desk.click(popup.center()));
        Window list;
        ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return !isMain(w); }, &list)) << "the source popup did not open";
        desk.shot("source-popup-open", desk.waitSettled(list.client));
        ASSERT_TRUE(desk.key({"Escape"}));
        EXPECT_TRUE(desk.waitGone(pid, list.id));
    }

    // "..." opens the folder chooser, a sheet of the main window; Escape
    // cancels it.
    {
        ASSERT_TRUE(desk.click(at(579, 202, 22, 24)));
        Window chooser;
        ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return w.name == "Select the ingest destination folder path"; },
                                    &chooser))
            << windowList(pid);
        desk.shot("folder-chooser", desk.waitSettled(chooser.client));
        ASSERT_TRUE(desk.key({"Escape"}));
        EXPECT_TRUE(desk.waitGone(pid, chooser.id));
    }

    // Identify Tape shows the tape's information; its Close button ends it.
    {
        ASSERT_TRUE(desk.click(at(465, 360, 155, 20)));
        Window info;
        ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return w.name == "Current Tape Info"; }, &info, 60000))
            << err().toStdString();
        desk.shot("identify-tape", desk.waitSettled(info.client));
        ASSERT_TRUE(clickIn(info, 563 + 40, 240 + 12));
        EXPECT_TRUE(desk.waitGone(pid, info.id));
    }

    // Export Tape Header reads the tape into the Desktop file and says so.
    {
        ASSERT_TRUE(desk.click(at(20, 400, 165, 20)));
        Window box;
        ASSERT_TRUE(desk.waitWindow(pid, isMessageBox, &box, 60000)) << err().toStdString();
        desk.shot("export-header", desk.waitSettled(box.client));
        ASSERT_TRUE(desk.key({"Return"}));
        EXPECT_TRUE(desk.waitGone(pid, box.id));
        EXPECT_GT(QFileInfo(root.Path() + "/Desktop/Dravio_Header.bin").size(), 0);
        // The rewind after it, and then only the main window.
        EXPECT_TRUE(waitFor(
            [&] {
                const QList<Window> shown = desk.windows(pid);
                return shown.size() == 1 && isMain(shown[0]);
            },
            60000));
        desk.shot("after-export-header");
    }

    // Quit from the keyboard ends the application.
    ASSERT_TRUE(desk.key({"ctrl+q"}));
    EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 10000)) << err().toStdString();
    EXPECT_EQ(app.exitCode(), 0);
}

// Unknown type, standalone drive, typed destination: the tape is found to
// hold TAR and read with the default blocking factor.
TEST_F(MouseSession, TarIngestOfAnUnknownTapeFromAStandaloneDrive)
{
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    DRAVIO_TGT_OR_SKIP(lib, standaloneDrive());
    QTemporaryDir tmp;
    const auto archives = writeTarTape(*lib, tmp, 2, 256u << 10);
    const QString dest = tmp.path() + "/ingest here";
    ASSERT_TRUE(QDir().mkpath(dest));
    // As root, the TAR program runs as the folder's owner: an ordinary one.
    ASSERT_TRUE(t::GiveToExtractor(dest));
    t::InstalledRoot root;
    installTapeTools(root);
    if (HasFailure())
        return;
    startApplication(root.Environment(desk.env(), lib->reelDevices()));
    if (HasFatalFailure())
        return;
    desk.shot("main-window");

    clickAndSee("type-unknown", area(477, 170, 84, 20));
    ASSERT_TRUE(desk.click(at(244, 203, 329, 22)));
    ASSERT_TRUE(desk.type(dest));
    desk.shot("destination-typed");
    ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));

    const auto extracted = [&] {
        for (const t::TarArchive &a : archives)
            if (!t::SameTree(a.folder + "/" + a.members[0], QFile::encodeName(dest + "/").toStdString() + a.members[0]))
                return false;
        return true;
    };
    Window progress;
    ASSERT_TRUE(desk.waitWindow(pid, isProgress, &progress, 60000)) << err().toStdString() << windowList(pid);
    desk.shot("progress");
    seeIngestThrough(pid, "tar", extracted);
    for (const t::TarArchive &a : archives)
        EXPECT_TRUE(t::SameTree(a.folder + "/" + a.members[0], QFile::encodeName(dest + "/").toStdString() + a.members[0]))
            << a.members[0];
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), qsizetype(archives.size()));

    ASSERT_TRUE(desk.key({"ctrl+q"}));
    EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 10000)) << err().toStdString();
}

// scripts/try-library.sh, as the README has a person run it.
class TryLibrarySession : public MouseSession {
protected:
    t::InstalledRoot quiet;   // the search folder with the application's `mount`
    QString work;   // the script's temporary folder
    QString root;   // and its DRAVIO_ROOT
    Window sheet;

    // A test that ends early kills the script with the rest of its
    // namespaces (its mounts go with them); its folders stay, and go here.
    void TearDown() override
    {
        MouseSession::TearDown();
        for (const QString &folder : {work, root})
            if (QRegularExpression("^/(tmp/dravio-try|run/dravio-try-root)\\.\\w+$").match(folder).hasMatch())
                QDir(folder).removeRecursively();
    }

    static bool isSlotSheet(const Window &w) { return w.name == "Library Tessim Slot Assignment"; }

    void startScript()
    {
        startDesktop();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (QStandardPaths::findExecutable("tgtd", {"/usr/sbin", "/usr/bin"}).isEmpty())
            DRAVIO_SKIP_UNLESS_CI << "the script's library needs tgt";
        // The machine's mount table is not ours: other tests mount LTFS volumes
        // meanwhile, which would stop the start-up.  The application sees only
        // the mounts of the script's own folder (its LTFS volume among them).
        ASSERT_TRUE(quiet.Install());
        ASSERT_TRUE(quiet.SetMount("#!/bin/sh\n"
                                   "[ $# -eq 0 ] || exec /usr/bin/mount \"$@\"\n"
                                   "/usr/bin/mount | grep -F ' /tmp/dravio-try.'\n"
                                   "exit 0\n"));
        QProcessEnvironment env = desk.env();
        env.insert("BUILD_DIR", DRAVIO_BUILD_DIR);
        env.insert("DRAVIO_TRY_BUILD", "0");
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        shortenPauses(env);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("PATH", quiet.SearchFolder() + ":" + env.value("PATH"));
        app.setProcessEnvironment(env);
        // In namespaces of their own, the script, its library (tgtd) and the
        // application end with the test, however it ends; the script's
        // own end (it stops tgtd when the application quits) is not reached
        // when the test is killed.
        xsession::StartContained(app, "bash", {TRY_LIBRARY_SCRIPT});
        ASSERT_TRUE(app.waitForStarted(5000));
        QByteArray out;
        ASSERT_TRUE(waitFor(
            [&] {
                out += app.readAllStandardOutput();
                return err().contains("startup: main window shown\n") || app.state() == QProcess::NotRunning;
            },
            90000))
            << err().toStdString();
        ASSERT_EQ(app.state(), QProcess::Running) << out.toStdString() << err().toStdString();
        const QRegularExpressionMatch folder =
            QRegularExpression("Ingest into (/tmp/dravio-try\\.\\w+)/ingest").match(QString::fromUtf8(out));
        ASSERT_TRUE(folder.hasMatch()) << out.toStdString();
        work = folder.captured(1);
        // The application, started by the script.
        const xsession::ContainedProcess started = xsession::FindContained(app, QStringLiteral("marlox-dravio"));
        pid = started.own;
        ASSERT_NE(pid, 0);
        root = xsession::EnvironmentOf(started.pid, "DRAVIO_ROOT");
        findMainWindow(pid);
        desk.shot("main-window");
    }

    // The number a slot field of the sheet shows (the field at fieldTop),
    // without its arrows.
    QRect slotNumber(int fieldTop) const { return QRect(sheet.client.topLeft() + QPoint(178, fieldTop), QSize(26, 26)); }
    static constexpr int kStartField = 152, kEndField = 192;

    // Clicks into a slot field of the sheet and steps it with an arrow key;
    // each step changes the number the field shows.
    void stepField(int fieldTop, const char *arrow, int times)
    {
        ASSERT_TRUE(clickIn(sheet, 178 + 6, fieldTop + 13));
        for (int i = 0; i < times; ++i) {
            const QImage before = desk.grab();
            ASSERT_TRUE(desk.key({arrow}));
            ASSERT_FALSE(desk.waitChanged(before, slotNumber(fieldTop)).isNull()) << "the slot field did not step";
        }
    }

    // With the keyboard focus moved on (Tab), the two slot fields show the
    // same number: their pictures differ in a caret at most.  The steps each
    // changed their field: the start field, stepped up from 1, and the end
    // field, stepped down from the last slot, met at the slot the test means.
    void expectOneSlotPicked(const char *name)
    {
        ASSERT_TRUE(desk.key({"Tab"}));
        const QImage now = desk.waitSettled(sheet.client);
        desk.shot(QString::fromLatin1(name), now);
        const QImage start = now.copy(slotNumber(kStartField)), end = now.copy(slotNumber(kEndField));
        EXPECT_FALSE(Desktop::changed(start, end, start.rect())) << "the slot fields show different numbers (" << name << ")";
    }

    // Quit: the script stops its library and removes its folder.
    void quitScript()
    {
        ASSERT_TRUE(desk.key({"ctrl+q"}));
        EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 30000)) << err().toStdString();
        EXPECT_EQ(app.exitCode(), 0) << err().toStdString();
        EXPECT_FALSE(QFileInfo::exists(work));
    }
};

// QVA, the type the window opens with, of slot 1 picked in the slot sheet.
// The sheet offers slots 1 to 4, the whole library, whose last slot is
// empty: the library refuses that range ("Tapes are not properly loaded
// into the slot range 1 to 4").  1 to 2 and 1 to 3 ingest the same folder
// as 1 to 1, but the scan of the tape order lists slots 2 and 3 (TAR and
// LTFS tapes: "Unable to read QVA header") after the QVA tape.  Only 1 to 1
// lists that one tape.
TEST_F(TryLibrarySession, QvaIngestOfASlotRangePickedInTheSlotSheet)
{
    startScript();
    if (HasFatalFailure() || IsSkipped())
        return;
    // Into a folder the user types.
    const QString qvaDest = work + "/ingest/qva";
    ASSERT_TRUE(QDir().mkpath(qvaDest));
    ASSERT_TRUE(desk.click(at(244, 203, 329, 22)));
    ASSERT_TRUE(desk.type(qvaDest));
    desk.shot("qva-destination-typed");
    ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));

    // The slot sheet offers slots 1 to 4; the last slot is stepped down to
    // 1 with the arrow key in its field; Start.
    ASSERT_TRUE(desk.waitWindow(pid, isSlotSheet, &sheet, 60000)) << err().toStdString();
    desk.shot("qva-slot-sheet", desk.waitSettled(sheet.client));
    stepField(kEndField, "Down", 3);
    expectOneSlotPicked("qva-slots-1-to-1");
    ASSERT_TRUE(clickIn(sheet, 482 + 40, 233 + 12));
    ASSERT_TRUE(desk.waitGone(pid, sheet.id, 30000));
    const std::string qvaSource = QFile::encodeName(work + "/tapes/examples/Example QVA").toStdString();
    const std::string qvaCopy = QFile::encodeName(qvaDest + "/Example QVA").toStdString();
    seeIngestThrough(pid, "qva", [&] { return bool(t::SameTree(qvaSource, qvaCopy, {.hardLinks = false})); });
    EXPECT_TRUE(t::SameTree(qvaSource, qvaCopy, {.hardLinks = false}));
    EXPECT_EQ(QDir(qvaDest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Example QVA"});
    // The first message, the scanned tape order ("Tapes in specfied slots
    // are:", then one line a slot), names one tape: two lines of text above
    // its OK button.
    ASSERT_FALSE(messages.isEmpty());
    const QImage &order = messages.first();
    EXPECT_EQ(textLines(order, QRect(0, 0, order.width(), order.height() - 45)), 2)
        << "the tape order lists other slots than slot 1 (see the qva-message-1 screenshot)";

    quitScript();
}

// LTFS of slot 3 alone, into a folder that does not exist yet: the user
// lets it be created.
TEST_F(TryLibrarySession, LtfsIngestOfOneSlot)
{
    startScript();
    if (HasFatalFailure() || IsSkipped())
        return;
    // LTFS ticks the unmount box.
    clickAndSee("ltfs-type", area(406, 170, 67, 20), area(244, 294, 317, 20));
    const QString ltfsDest = work + "/ingest/ltfs";
    ASSERT_TRUE(desk.click(at(244, 203, 329, 22)));
    ASSERT_TRUE(desk.type(ltfsDest));
    desk.shot("ltfs-destination-typed");
    ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));
    Window box;
    ASSERT_TRUE(desk.waitWindow(pid, [&](const Window &w) { return isMessageBox(w) || isSlotSheet(w); }, &box, 60000));
    if (isMessageBox(box)) {   // "Path does not exist or is not a folder": Create Path
        desk.shot("ltfs-create-path");
        ASSERT_TRUE(desk.key({"Return"}));
        ASSERT_TRUE(desk.waitWindow(pid, isSlotSheet, &sheet, 60000));
    } else {
        sheet = box;
    }
    desk.shot("ltfs-slot-sheet");
    stepField(kStartField, "Up", 2);
    stepField(kEndField, "Down", 1);
    expectOneSlotPicked("ltfs-slots-3-to-3");
    ASSERT_TRUE(clickIn(sheet, 482 + 40, 233 + 12));
    ASSERT_TRUE(desk.waitGone(pid, sheet.id, 30000));
    const std::string ltfsSource =
        t::LtfsVolumeFiles(QFile::encodeName(work + "/tapes/volumes").toStdString(), {"LTF001", "Example LTFS", 3});
    const std::string ltfsCopy = QFile::encodeName(ltfsDest + "/Example LTFS").toStdString();
    seeIngestThrough(pid, "ltfs", [&] { return bool(t::SameTree(ltfsSource, ltfsCopy, {.hardLinks = false})); });
    EXPECT_TRUE(t::SameTree(ltfsSource, ltfsCopy, {.hardLinks = false}));
    EXPECT_EQ(QDir(ltfsDest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Example LTFS"});

    quitScript();
}

// Held until killed: the session of a TryLibrarySession test (Xvfb,
// openbox, the script with its library and the application), for
// KilledSession (test_xvfb_killed.cpp), which runs it and kills it.  Never
// run on its own.
class HeldSession : public TryLibrarySession {};
TEST_F(HeldSession, DISABLED_UntilKilled)
{
    startScript();
    if (HasFatalFailure() || IsSkipped())
        return;
    std::printf("held session: ready\n");
    std::fflush(stdout);
    waitFor([] { return false; }, 110000);
}

}  // namespace
