// A person with a mouse and a keyboard at the real executable, on a real X
// server with a window manager (Xvfb, openbox), against tgt's drives:
// - every enabled control of the main window, clicked at the centre of its
//   place in the window, answers the click;
// - a TAR ingest of a tape of type Unknown from a standalone drive into a
//   typed destination;
// - disk copies of folders dragged from a file manager: one into itself,
//   refused; one after TAR was chosen on the tape page, whose chart shows
//   the data it wrote; one into an account's link, refused with advice
//   that works; one into a folder whose name holds a double quote;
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

#include "AppSession.h"
#include "ExtractAs.h"
#include "InstalledRoot.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <gtest/gtest.h>

#include <cstdlib>

namespace t = dravio::test;
using namespace xsession;

namespace {

// The session of the tests that start the application themselves, against
// a tgt library of their own.
class MouseSession : public AppSession {
protected:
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

    // The indicator of a radio button or check box at `place`: the circle or
    // box at its left, which shows its state; the focus frame that a click
    // draws around the label lies outside it.
    static QRect indicator(const QRect &place) { return QRect(place.topLeft(), QSize(15, place.height())); }

    // One LTO-5 drive (its identification puts LTFS on offer), standalone.
    static t::TgtConfig standaloneDrive()
    {
        t::TgtConfig cfg;
        cfg.vendor = "HP";
        cfg.product = "Ultrium 5-SCSI";
        cfg.revision = "Z55W";
        return cfg;
    }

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

    // The real executable with the real tape tools, installed in root, on
    // the X server, against lib's drives.
    void startWithTools(t::InstalledRoot &root, const t::TgtLibrary &lib)
    {
        installTapeTools(root);
        if (HasFailure())
            return;
        startApplication(root.Environment(desk.env(), lib.reelDevices()));
    }

    // Quit from the keyboard; the application ends.
    void quit()
    {
        ASSERT_TRUE(desk.key({"ctrl+q"}));
        EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 10000)) << err().toStdString();
    }

    // A file manager's window (the drag source) with one square for each of
    // folders, at the top right corner of the screen, above the main window
    // in its middle.
    QProcess files;
    qint64 filesPid = 0;
    Window source;
    QByteArray said;   // what the file manager said of the drags

    void TearDown() override
    {
        if (files.state() != QProcess::NotRunning) {
            files.kill();
            files.waitForFinished(10000);
        }
        AppSession::TearDown();
    }

    void openFileManager(const QStringList &folders)
    {
        QProcessEnvironment env = desk.env();
        env.insert("QT_QPA_PLATFORM", "xcb");
        files.setProcessEnvironment(env);
        StartContained(files, DRAG_SOURCE, folders);
        ASSERT_TRUE(files.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return (filesPid = FindContained(files, "dravio-drag-source").own) != 0; }, 10000));
        const auto isFiles = [](const Window &w) { return w.name == "Drag Source"; };
        ASSERT_TRUE(desk.waitWindow(filesPid, isFiles, &source, 30000));
        // Its squares are 100 wide; the screen is 1024 wide.
        const int x = 1024 - 100 * int(folders.size()) - 24;
        ASSERT_EQ(xsession::Run(desk.env(), "xdotool", {"windowmove", source.id, QString::number(x), "0"}), 0);
        ASSERT_TRUE(waitFor([&] {
            return desk.waitWindow(filesPid, isFiles, &source, 1000) && source.client.topLeft().x() >= x - 20;
        }, 10000));
        ASSERT_FALSE(source.client.intersects(area(-10, -60, kContentWidth + 20, kContentHeight + 70)))
            << "the file manager's window lies over the main window";
        desk.shot("file-manager", desk.waitSettled(source.client));
    }

    bool heard(const QByteArray &what)
    {
        said += files.readAllStandardOutput();
        return said.contains(what);
    }

    // The wells of the disk page and their captions (main window places).
    static constexpr QRect kSourceWell{36, 186, 80, 80}, kDestWell{36, 304, 80, 80};
    static constexpr QRect kSourceCaption{123, 214, 457, 20}, kDestCaption{123, 330, 457, 20};

    // Drags the folder of square `index` onto `well` (the main window's
    // place) as a hand does it: pressed, moved off, carried over the well
    // until the well takes it, let go there; the well's caption then
    // changes.
    void dropFolder(int index, const QRect &well, const QRect &caption, const char *shot)
    {
        const QImage before = desk.grab();
        const QPoint from = source.client.topLeft() + QPoint(index * 100 + 50, 50);
        const QPoint target = area(well.x(), well.y(), well.width(), well.height()).center();
        // A hand that finds the drag did not start (on a busy machine the
        // file manager may miss the press's first moves) lets go and drags
        // again; a drag the well never takes fails below all the same.
        bool taken = false;
        for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
            said.clear();
            ASSERT_TRUE(desk.moveTo(from));
            ASSERT_TRUE(desk.press());
            for (const QPoint step : {QPoint(12, 12), QPoint(30, 30)})
                ASSERT_TRUE(desk.moveTo(from + step));
            ASSERT_TRUE(desk.moveTo((from + target) / 2));
            // The well answers each move over it; it takes the folder once
            // its answer has reached the file manager.
            int wiggle = 0;
            taken = waitFor([&] {
                if (heard("action 1") || heard("action 2"))
                    return true;
                ++wiggle;
                desk.moveTo(target + QPoint(wiggle % 3, wiggle % 2));
                return heard("action 1") || heard("action 2");
            }, 20000);
            ASSERT_TRUE(desk.release());
            // A drag that started and was not taken ends as the file
            // manager says; one that never started says nothing.
            if (!taken && !said.isEmpty())
                break;
        }
        ASSERT_TRUE(taken) << "the well did not take the folder: " << said.toStdString();
        ASSERT_TRUE(waitFor([&] { return heard("dropped "); }, 10000)) << said.toStdString();
        const QImage after = desk.waitChanged(before, area(caption.x(), caption.y(), caption.width(), caption.height()));
        desk.shot(QString::fromLatin1(shot), after);
        ASSERT_FALSE(after.isNull()) << shot << ": the drop did not show";
    }

    // The real executable, installed in root, on the X server; it and all
    // it starts end with the test.
    void startApplication(const QProcessEnvironment &base)
    {
        QProcessEnvironment env = base;
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        ShortenPauses(env);
        app.setProcessEnvironment(env);
        StartContained(app, MARLOX_DRAVIO_EXE, {});
        ASSERT_TRUE(app.waitForStarted(5000)) << app.errorString().toStdString();
        ASSERT_TRUE(waitFor([&] { return err().contains("startup: main window shown\n") || app.state() == QProcess::NotRunning; },
                            60000));
        ASSERT_EQ(app.state(), QProcess::Running) << err().toStdString();
        pid = FindContained(app, QStringLiteral("marlox-dravio")).own;
        ASSERT_NE(pid, 0);
        findMainWindow(pid);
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
    ASSERT_TRUE(QFile::copy(LTFS_STANDIN, root.Path() + "/usr/local/bin/ltfs"));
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
    startWithTools(root, *lib);
    if (HasFailure())
        return;
    desk.shot("main-window");

    clickAndSee("type-unknown", area(477, 170, 84, 20));
    ASSERT_NO_FATAL_FAILURE(beginIngestInto(dest, "destination-typed"));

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

    quit();
}

// A disk copy into itself, as a person sets it up: the folder "data" and
// its folder "into", dragged from a file manager's window onto the source
// and destination wells; then the same folder onto both.  Begin Ingest is
// refused before anything is written: a message, which Return closes, and
// the summary's row of the refusal, whose reason, longer than its column,
// shows whole where the pointer rests on it; the folders stay as they were.
TEST_F(MouseSession, ADiskCopyIntoItselfIsRefused)
{
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    DRAVIO_TGT_OR_SKIP(lib, standaloneDrive());
    QTemporaryDir tmp;
    const QString data = tmp.path() + "/data";
    const QString into = data + "/into";
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(data + "/a.txt").toStdString(), t::RandomBytes(300000, 5)));
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(into + "/b.txt").toStdString(), "b"));
    const auto entries = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    t::InstalledRoot root;
    startWithTools(root, *lib);
    if (HasFailure())
        return;
    clickAndSee("disk-page", area(381, 93, 15, 20), area(20, 150, 600, 240));

    ASSERT_NO_FATAL_FAILURE(openFileManager({data, into}));

    struct Case {
        const char *name;
        int destination;   // the square dropped on the destination well
    };
    ASSERT_NO_FATAL_FAILURE(dropFolder(0, kSourceWell, kSourceCaption, "source-dropped"));
    for (const Case &c : {Case{"into", 1}, Case{"same", 0}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            dropFolder(c.destination, kDestWell, kDestCaption, c.destination ? "destination-into" : "destination-same"));
        messages.clear();
        ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));
        Window progress;
        ASSERT_TRUE(desk.waitWindow(pid, isProgress, &progress, 60000)) << err().toStdString() << windowList(pid);
        int answered = 0;
        if (c.destination) {
            // The message, answered with Return; then the summary's reason,
            // cut by its column, read whole where the pointer rests on it:
            // wrapped, within the screen.
            Window box;
            ASSERT_TRUE(desk.waitWindow(pid, isMessageBox, &box, 60000)) << windowList(pid);
            desk.shot("into-refused", desk.waitSettled(box.client));
            clickIn(box, 6, 6);
            ASSERT_TRUE(desk.key({"Return"}));
            ASSERT_TRUE(desk.waitGone(pid, box.id, 10000));
            ++answered;
            const auto isSummary = [](const Window &w) { return w.name == "Marlox Dravio Summary"; };
            Window summary;
            ASSERT_TRUE(desk.waitWindow(pid, isSummary, &summary, 30000)) << windowList(pid);
            desk.waitSettled(summary.client);
            ASSERT_TRUE(desk.moveTo(summary.client.topLeft() + QPoint(390, 70)));
            Window tip;
            ASSERT_TRUE(desk.waitWindow(
                pid,
                [&](const Window &w) {
                    return !isSummary(w) && !isMain(w) && !isProgress(w) && w.client.height() < 200;
                },
                &tip, 30000))
                << windowList(pid);
            desk.shot("into-reason-whole", desk.waitSettled(tip.client));
            EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(tip.client)) << tip.client.width() << " wide";
            // Several lines: the reason wraps.
            EXPECT_GE(tip.client.height(), 3 * 12) << tip.client.height() << " high";
        }
        // The refusal's message and the summary, each answered with Return.
        seeIngestThrough(pid, c.name, [&] { return answered + messages.size() >= 2; });
        EXPECT_EQ(answered + messages.size(), 2);
        EXPECT_EQ(entries(data), QStringList({"a.txt", "into"}));
        EXPECT_EQ(entries(into), QStringList{"b.txt"});
    }

    quit();
}

// TAR chosen on the tape page (its settings confirmed with OK), then a
// copy of a card's folder on the disk page, both folders dragged from a
// file manager: the progress window's chart shows the copy's "Total Data
// Written" line, which only a TAR tape's run leaves out; while the summary
// shows, the run is over and the button reads "Close" already, as it does
// once the summary is closed.  The copy is the card's DCIM folder byte for
// byte.
TEST_F(MouseSession, ADiskCopyAfterTarWasChosenShowsItsDataWritten)
{
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    DRAVIO_TGT_OR_SKIP(lib, standaloneDrive());
    QTemporaryDir tmp;
    const QString card = tmp.path() + "/card", copy = tmp.path() + "/copy";
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(card + "/DCIM/clip.mov").toStdString(), t::RandomBytes(700000, 9)));
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(card + "/notes.txt").toStdString(), "take 3\n"));
    ASSERT_TRUE(QDir().mkpath(copy));
    t::InstalledRoot root;
    installTapeTools(root);
    if (HasFailure())
        return;
    ASSERT_TRUE(root.LinkTool("qva", QVA_BIN));
    startApplication(root.Environment(desk.env(), lib->reelDevices()));
    if (HasFatalFailure())
        return;

    // TAR on the tape page; its settings sheet's OK.
    {
        const QRect tar = area(332, 170, 67, 20);
        const QImage before = desk.grab();
        ASSERT_TRUE(desk.click(tar.center()));
        Window sheet;
        ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return !isMain(w) && w.client.width() == 600; }, &sheet))
            << "no TAR settings sheet";
        ASSERT_TRUE(clickIn(sheet, 500 + 40, 156 + 14));
        ASSERT_TRUE(desk.waitGone(pid, sheet.id));
        EXPECT_FALSE(desk.waitChanged(before, indicator(tar)).isNull()) << "TAR not selected";
        desk.shot("type-tar");
    }
    // The disk page, the two folders dropped, Begin Ingest.
    clickAndSee("disk-page", area(381, 93, 15, 20), area(20, 150, 600, 240));
    ASSERT_NO_FATAL_FAILURE(openFileManager({card, copy}));
    ASSERT_NO_FATAL_FAILURE(dropFolder(0, kSourceWell, kSourceCaption, "source-dropped"));
    ASSERT_NO_FATAL_FAILURE(dropFolder(1, kDestWell, kDestCaption, "destination-dropped"));
    ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));
    Window progress;
    ASSERT_TRUE(desk.waitWindow(pid, isProgress, &progress, 60000)) << err().toStdString() << windowList(pid);

    // Where the progress window's content lies on the screen (its menu bar
    // above it), and a place of it given in the window's own coordinates.
    const auto inProgress = [&](int left, int top, int width, int height) {
        return QRect(progress.client.topLeft() + QPoint(left, progress.client.height() - 424 + top), QSize(width, height));
    };
    // The chart (at 39, 129): the first legend line, "Total Filesystem
    // Space - ...", and the last, "Total Data Written - ...", each a line
    // of text from x 215 of the chart, its baseline at 109 and 199.
    const QRect firstLine = inProgress(39 + 215, 129 + 109 - 14, 260, 18);
    const QRect dataLine = inProgress(39 + 215, 129 + 199 - 14, 260, 18);
    const QRect button = inProgress(869, 384, 111, 20);
    // Pixels unlike the place's most common colour (its background): the
    // ink of a line of text.
    const auto ink = [](const QImage &screen, const QRect &place) {
        QHash<QRgb, int> counts;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x)
                ++counts[screen.pixel(x, y)];
        QRgb background = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most)
                most = it.value(), background = it.key();
        int inked = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x) {
                const QRgb p = screen.pixel(x, y);
                if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background))
                        + std::abs(qBlue(p) - qBlue(background)) > 150)
                    ++inked;
            }
        return inked;
    };

    // The summary, over the window when the copy has ended.
    const auto isSummary = [](const Window &w) { return w.name == "Marlox Dravio Summary"; };
    Window summary;
    ASSERT_TRUE(desk.waitWindow(pid, isSummary, &summary, 60000)) << err().toStdString() << windowList(pid);
    const QImage whileSummary = desk.waitSettled(summary.client);
    desk.shot("summary", whileSummary);
    ASSERT_FALSE(summary.client.intersects(button)) << "the summary covers the button";
    const QImage buttonWhileSummary = whileSummary.copy(button);
    clickIn(summary, 6, 6);
    ASSERT_TRUE(desk.key({"Return"}));
    ASSERT_TRUE(desk.waitGone(pid, summary.id, 10000));

    // The run's last figures, then the chart read off the screen.
    const QImage after = desk.waitSettled(progress.client);
    desk.shot("copy-ended", after);
    EXPECT_GT(ink(after, firstLine), 30) << "no legend on the chart (see the copy-ended screenshot)";
    EXPECT_GT(ink(after, dataLine), 30) << "no \"Total Data Written\" line (see the copy-ended screenshot)";
    EXPECT_TRUE(buttonWhileSummary == after.copy(button))
        << "the button read otherwise while the summary showed (see the summary screenshot)";
    // A camera card: what its DCIM folder holds, and nothing else of it.
    EXPECT_TRUE(t::SameTree(QFile::encodeName(card + "/DCIM").toStdString(), QFile::encodeName(copy).toStdString()));

    // Close hands back to the main window.
    ASSERT_TRUE(desk.click(button.center()));
    Window main;
    EXPECT_TRUE(desk.waitWindow(pid, isMain, &main, 30000)) << windowList(pid);
    files.kill();
    quit();
}

// A disk copy whose destination is a link of an ordinary account's, as a
// person drops it from a file manager: refused before anything starts, as
// root copies there, whether the link leads into the source or elsewhere
// (the refusals' texts, shown in the screenshots, are the launch tests'
// FolderWays.DiskCopyNeverOffersAFolderTheCopyWouldRefuse).  The folder
// the link elsewhere leads to, which the refusal offers, dropped instead,
// takes the copy byte for byte.
TEST_F(MouseSession, ALinkRefusalGivesAdviceThatWorks)
{
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    DRAVIO_TGT_OR_SKIP(lib, standaloneDrive());
    QTemporaryDir tmp;
    const QString data = tmp.path() + "/data", elsewhere = tmp.path() + "/elsewhere";
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(data + "/sub/clip.mov").toStdString(), t::RandomBytes(300000, 11)));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/att"));
    // The account's links, in a folder of root's.
    const auto linkTo = [&](const QString &name, const QString &target) {
        const QString at = tmp.path() + "/att/" + name;
        EXPECT_TRUE(QFile::link(target, at));
        EXPECT_EQ(::lchown(QFile::encodeName(at).constData(), t::kExtractUid, t::kExtractGid), 0);
        return at;
    };
    const QString intoSource = linkTo("into-data", data + "/sub"), away = linkTo("away", elsewhere);
    t::InstalledRoot root;
    installTapeTools(root);
    if (HasFailure())
        return;
    ASSERT_TRUE(root.LinkTool("qva", QVA_BIN));
    startApplication(root.Environment(desk.env(), lib->reelDevices()));
    if (HasFatalFailure())
        return;
    clickAndSee("disk-page", area(381, 93, 15, 20), area(20, 150, 600, 240));
    ASSERT_NO_FATAL_FAILURE(openFileManager({data, intoSource, away, elsewhere}));
    ASSERT_NO_FATAL_FAILURE(dropFolder(0, kSourceWell, kSourceCaption, "source-dropped"));

    // Begin Ingest: the refusal, which Return closes; no copy starts.
    const auto refused = [&](const char *shot) {
        ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));
        Window box;
        ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return isMessageBox(w) || isProgress(w); }, &box, 60000))
            << windowList(pid);
        desk.shot(QString::fromLatin1(shot), desk.waitSettled(box.client));
        ASSERT_TRUE(isMessageBox(box)) << "no refusal: the copy started";
        clickIn(box, 6, 6);
        ASSERT_TRUE(desk.key({"Return"}));
        ASSERT_TRUE(desk.waitGone(pid, box.id, 10000));
        for (const Window &w : desk.windows(pid))
            EXPECT_FALSE(isProgress(w));
    };
    ASSERT_NO_FATAL_FAILURE(dropFolder(1, kDestWell, kDestCaption, "destination-into-the-source"));
    ASSERT_NO_FATAL_FAILURE(refused("refused-into-the-source"));
    ASSERT_NO_FATAL_FAILURE(dropFolder(2, kDestWell, kDestCaption, "destination-away"));
    ASSERT_NO_FATAL_FAILURE(refused("refused-away"));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // The folder offered, dropped instead: the copy runs.
    ASSERT_NO_FATAL_FAILURE(dropFolder(3, kDestWell, kDestCaption, "destination-offered"));
    ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));
    Window progress;
    ASSERT_TRUE(desk.waitWindow(pid, isProgress, &progress, 60000)) << err().toStdString() << windowList(pid);
    const std::string from = QFile::encodeName(data).toStdString(), to = QFile::encodeName(elsewhere).toStdString();
    seeIngestThrough(pid, "offered", [&] { return bool(t::SameTree(from, to)); });
    EXPECT_TRUE(t::SameTree(from, to));
    files.kill();
    quit();
}

// A folder whose name holds a double quote, dropped from a file manager on
// the destination well, gets the copy, byte for byte; the folder of the same
// name without the quote, there beforehand, gets nothing.
TEST_F(MouseSession, AFolderWhoseNameHoldsAQuoteGetsTheCopy)
{
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    DRAVIO_TGT_OR_SKIP(lib, standaloneDrive());
    QTemporaryDir tmp;
    const QString data = tmp.path() + "/data", quoted = tmp.path() + "/dq\"uote", unquoted = tmp.path() + "/dquote";
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(data + "/sub/clip.mov").toStdString(), t::RandomBytes(300000, 13)));
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(data + "/notes \"1\".txt").toStdString(), "take 1\n"));
    ASSERT_TRUE(QDir().mkpath(quoted));
    ASSERT_TRUE(QDir().mkpath(unquoted));
    t::InstalledRoot root;
    installTapeTools(root);
    if (HasFailure())
        return;
    ASSERT_TRUE(root.LinkTool("qva", QVA_BIN));
    startApplication(root.Environment(desk.env(), lib->reelDevices()));
    if (HasFatalFailure())
        return;
    clickAndSee("disk-page", area(381, 93, 15, 20), area(20, 150, 600, 240));
    ASSERT_NO_FATAL_FAILURE(openFileManager({data, quoted}));
    ASSERT_NO_FATAL_FAILURE(dropFolder(0, kSourceWell, kSourceCaption, "source-dropped"));
    ASSERT_NO_FATAL_FAILURE(dropFolder(1, kDestWell, kDestCaption, "destination-dropped"));
    ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));
    Window progress;
    ASSERT_TRUE(desk.waitWindow(pid, isProgress, &progress, 60000)) << err().toStdString() << windowList(pid);
    const std::string from = QFile::encodeName(data).toStdString(), to = QFile::encodeName(quoted).toStdString();
    // Done when the copy has landed, in the one folder or the other.
    seeIngestThrough(pid, "quoted", [&] { return t::SameTree(from, to) || !QDir(unquoted).isEmpty(); });
    EXPECT_TRUE(t::SameTree(from, to));
    EXPECT_TRUE(QDir(unquoted).isEmpty()) << "the copy went to the folder without the quote";
    files.kill();
    quit();
}

// Tape Type "Unknown" with a tape whose header cannot be read (its first
// record, of 10 KiB, is longer than the read, and tgt's drive gives no
// data then): Begin Ingest shows a message that the type could not be
// determined, which Return closes; nothing starts, and the destination
// stays empty.
TEST_F(MouseSession, AnUnknownTapeWhoseHeaderCannotBeReadIsSaidSo)
{
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    DRAVIO_TGT_OR_SKIP(lib, standaloneDrive());
    QTemporaryDir tmp;
    const QString record = tmp.path() + "/record";
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10240, 'x'));
    }
    ASSERT_EQ(t::runTapewrite(lib->driveUrl(0),
                              {"--rewind", "--block", "10240", record.toStdString(), "--filemark", "--rewind"}),
              0);
    const QString dest = tmp.path() + "/ingest here";
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_TRUE(t::GiveToExtractor(dest));
    t::InstalledRoot root;
    startWithTools(root, *lib);
    if (HasFailure())
        return;

    clickAndSee("type-unknown", area(477, 170, 84, 20));
    ASSERT_NO_FATAL_FAILURE(beginIngestInto(dest, "destination-typed"));
    Window box;
    ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return isMessageBox(w) || isProgress(w); }, &box, 60000))
        << err().toStdString() << windowList(pid);
    desk.shot("type-not-determined", desk.waitSettled(box.client));
    ASSERT_TRUE(isMessageBox(box)) << "an ingest started instead of the message";
    clickIn(box, 6, 6);
    ASSERT_TRUE(desk.key({"Return"}));
    ASSERT_TRUE(desk.waitGone(pid, box.id, 10000));
    for (const Window &w : desk.windows(pid))
        EXPECT_TRUE(isMain(w)) << "\"" << w.name.toStdString() << "\" is open";
    EXPECT_TRUE(QDir(dest).isEmpty());

    quit();
}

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
    ASSERT_NO_FATAL_FAILURE(beginIngestInto(qvaDest, "qva-destination-typed"));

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
    EXPECT_EQ(TextLines(order, QRect(0, 0, order.width(), order.height() - 45)), 2)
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
    ASSERT_NO_FATAL_FAILURE(beginIngestInto(ltfsDest, "ltfs-destination-typed"));
    // "Path does not exist or is not a folder", before the slot sheet:
    // Create Path.
    Window box;
    ASSERT_TRUE(desk.waitWindow(pid, [&](const Window &w) { return isMessageBox(w) || isSlotSheet(w); }, &box, 60000));
    desk.shot("ltfs-create-path");
    ASSERT_TRUE(isMessageBox(box)) << "the slot sheet came before the question about the missing folder";
    ASSERT_TRUE(desk.key({"Return"}));
    ASSERT_TRUE(desk.waitWindow(pid, isSlotSheet, &sheet, 60000));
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
