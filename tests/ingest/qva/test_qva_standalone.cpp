// The standalone QVA ingest end to end, on a tgt drive: a tape of three
// archives ingested with each choice of archives, an archive the archiver
// fails on, and an archive over two tapes changed by hand.  Files are
// checked byte for byte against their trees.
#include "QvaRunFixture.h"

#include "core/Standby.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

class QvaStandalone : public QvaRunFixture {};

// One tape of three archives (hostile names, a 3 MiB file, symlinks, empty
// files and folders), each followed by a filemark.  tgt reports block 0
// everywhere, so the runner also finds the tape's end from the header read
// that meets the end of the recorded data.  Stopped at the first question,
// the run ends there: no archive runs, and the bar stays empty.
TEST_F(QvaStandalone, ThreeArchivesAllFirstOnlyAndAskForEach)
{
    StartDrive();
    if (!lib)
        return;
    const std::string trees[3] = {Tree("one", Hostile(1)), Tree("two", Plain(40, 2)), Tree("three", Hostile(3))};
    const QString ids[3] = {"ARC-1", "ARC-2", "ARC-3"};
    std::vector<t::QvaVolume> volumes;
    for (int i = 0; i < 3; ++i) {
        const auto v = Archive(ids[i], trees[i]);
        volumes.insert(volumes.end(), v.begin(), v.end());
    }
    std::string why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(volumes), &why)) << why;

    struct Case {
        const char *name;
        int choice;                     // g_RestoreAllArchives
        QList<Dialogs::Answer> asks;    // answers to "Ingest Next Archive?"
        QList<bool> ingested;           // which archives reach the destination
        QStringList asked;
        bool complete;                  // "Ingest Process Complete" is shown
        QString endText;
        bool toTheEnd;                  // the run reached the end of the tape (a full bar)
    };
    const Case cases[] = {
        {"All", 0, {}, {true, true, true}, {}, true, "Volume Ingest Completed.", true},
        {"First Only", 1, {}, {true, false, false}, {}, true, "Volume Ingest Completed.", true},
        {"Ask for Each", 2,
         {Dialogs::Answer::Action, Dialogs::Answer::Alternate, Dialogs::Answer::Cancel},
         {true, false, false}, {"ARC-1", "ARC-2", "ARC-3"}, false, "Ingest stopped by user", true},
        // The end of the tape is no archive to ask about.
        {"Ask for Each, to the end", 2, {Dialogs::Answer::Action, Dialogs::Answer::Alternate, Dialogs::Answer::Action},
         {true, false, true}, {"ARC-1", "ARC-2", "ARC-3"}, true, "Volume Ingest Completed.", true},
        // Stopped before any archive ran: the run ends there and then.
        {"Ask for Each, stopped at once", 2, {Dialogs::Answer::Cancel}, {false, false, false}, {"ARC-1"}, false,
         "Ingest stopped by user", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dest = tmp.filePath(QString("dest %1").arg(++n));
        QDir().mkpath(dest);
        Globals::gRestorePath = dest;
        Globals::g_RestoreAllArchives = c.choice;
        messages.clear();
        questions.clear();
        Answer(c.asks);

        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->pbClose->text(), "Close");
        for (int i = 0; i < 3; ++i) {
            if (c.ingested[i])
                EXPECT_TRUE(t::SameTree(trees[i], Std(Dest(ids[i])), {.hardLinks = false})) << ids[i].toStdString();
            else
                EXPECT_FALSE(QFileInfo::exists(Dest(ids[i]))) << ids[i].toStdString();
        }
        EXPECT_EQ(questions, c.asked);
        EXPECT_EQ(w->lCurrentPath->text(), c.endText);
        EXPECT_EQ(w->prFileProgress->value(), c.toTheEnd ? w->prFileProgress->maximum() : 0);
        const QStringList complete = Shown("Ingest Process Complete");
        if (c.complete) {
            ASSERT_EQ(complete.size(), 1);
            EXPECT_EQ(complete.first(), "Ingest Process Complete\nThe data on this tape has been written into\n\n" + dest + "\n");
        } else {
            EXPECT_TRUE(complete.isEmpty());
        }
        EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_FALSE(w->taStatusOutput->Text().contains("Abort was confirmed"));
        // Every run ran in the destination, told by the status area.
        if (c.ingested[0]) {
            EXPECT_TRUE(w->taStatusOutput->Text().contains("Starting QVA restore ...\ncd -P -- '" + dest + "' && export QVATAB="));
        }
        CloseWindow(w);
    }
    EXPECT_TRUE(Log().contains("wRestoreProgress.runQVARestore: user cacnceled ingest"));
    EXPECT_TRUE(Log().contains("TapeControl.NextSet: the drive reports block 0 behind a filemark"));
}

// A tape without an archive: blank, or no tape in the drive and the user
// cancels the wait for one.  Nothing is said to be ingested; a blank tape
// is not wound on, and the cancelled wait ends the run there and then.
TEST_F(QvaStandalone, ATapeWithoutAnArchiveIngestsNothing)
{
    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "blank tape" : "no tape, wait cancelled");
        lib.reset();
        t::TgtConfig cfg;
        cfg.loaded = {blank};
        if (!Start(cfg))
            return;
        Answer();
        messages.clear();
        const qsizetype logStart = Log().size();
        bool cancelled = false;
        QTimer hands;
        QObject::connect(&hands, &QTimer::timeout, [&] {
            CancelNoMediaSheetOnce(cancelled);
        });
        hands.start(5);
        QPointer<wRestoreProgress> w = Launch();
        hands.stop();
        EXPECT_EQ(cancelled, !blank);
        EXPECT_TRUE(Shown("Ingest Process Complete").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(QDir(dest).isEmpty());
        EXPECT_FALSE(Log().mid(logStart).contains("TapeControl.NextSet"));
        if (blank) {
            ASSERT_TRUE(w);
            EXPECT_EQ(w->lCurrentPath->text(), "non-QVA tape found, but QVA specified in tape type.");
            CloseWindow(w);
        } else {
            EXPECT_TRUE(WaitGone(w));   // the run gave up
        }
    }
}

// An abort confirmed only once the archiver had ended: the archive is
// whole.  With "All", the archive that would have followed is left unread
// and the run ends aborted; with "First Only" nothing was left undone, and
// the run ends complete, the late abort noted.
TEST_F(QvaStandalone, AnAbortAfterTheArchiveEndedStopsOnlyWhatFollows)
{
    StartDrive();
    if (!lib)
        return;
    const std::string trees[2] = {Tree("first", Plain(30, 11)), Tree("second", Plain(3, 12))};
    auto volumes = Archive("ARC-1", trees[0]);
    const auto second = Archive("ARC-2", trees[1]);
    volumes.insert(volumes.end(), second.begin(), second.end());
    std::string why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(volumes), &why)) << why;
    // The user presses Abort while the archiver holds after its first file,
    // and lets it go on while the question is open.
    const QString held = tmp.filePath("qva-held");
    HoldAfterFirstFile(held);
    ComposeQvaCommand("ntape0");

    for (const int choice : {0, 1}) {
        SCOPED_TRACE(choice == 0 ? "All" : "First Only");
        dest = tmp.filePath(QString("dest %1").arg(choice));
        QDir().mkpath(dest);
        Globals::gRestorePath = dest;
        Globals::g_RestoreAllArchives = choice;
        QFile::remove(held);
        messages.clear();
        bool endedFirst = false;
        answer = [&](const Dialogs::MessageDialog &d) {
            if (d.Message == "Abort Current Ingest Operaiton?" && QFile::remove(held))
                endedFirst = waitFor(
                    [&] {
                        return t::ProcessesWithCwdUnder(Std(dest)).empty()
                               && t::SameTree(trees[0], Std(Dest("ARC-1")), {.hardLinks = false});
                    },
                    60000);
            return Dialogs::Answer::Action;
        };
        QPointer<wRestoreProgress> w = LaunchAbortedWhenHeld(held);
        ASSERT_TRUE(w);
        EXPECT_TRUE(endedFirst) << "the archive did not end while the abort question was open";
        EXPECT_TRUE(t::SameTree(trees[0], Std(Dest("ARC-1")), {.hardLinks = false}));
        EXPECT_FALSE(QFileInfo::exists(Dest("ARC-2")));
        const bool late = w->taStatusOutput->Text().contains("Abort was confirmed after the work had already ended");
        if (choice == 0) {
            EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
            EXPECT_TRUE(Shown("Ingest Process Complete").isEmpty()) << messages.join("\n---\n").toStdString();
            EXPECT_FALSE(late);
        } else {
            EXPECT_EQ(w->lCurrentPath->text(), "Volume Ingest Completed.");
            EXPECT_EQ(Shown("Ingest Process Complete").size(), 1) << messages.join("\n---\n").toStdString();
            EXPECT_TRUE(late) << w->taStatusOutput->Text().toStdString();
        }
        CloseWindow(w);
    }
}

// The archiver cannot write the archive's folder (a file of that name is in
// the way): it fails, and the user is told so instead of "Ingest Process
// Complete".
TEST_F(QvaStandalone, AFailingArchiverIsReportedAsFailed)
{
    StartDrive();
    if (!lib)
        return;
    std::string why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(Archive("BAD", Tree("bad", Plain(5, 4)))), &why))
        << why;
    ASSERT_TRUE(t::WriteFile(Std(Dest("BAD")), "in the way\n"));
    Answer();

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_TRUE(Shown("Ingest Process Complete").isEmpty()) << w->taStatusOutput->Text().toStdString();
    const QStringList failed = Shown("Ingest Process Failed");
    ASSERT_EQ(failed.size(), 1) << messages.join("\n---\n").toStdString();
    EXPECT_TRUE(failed.first().contains("The ingest of archive BAD failed (exit code 1).")) << failed.first().toStdString();
    EXPECT_TRUE(failed.first().contains(dest));
    EXPECT_EQ(w->lCurrentPath->text(), "Volume Ingest Failed.");
    EXPECT_TRUE(w->taStatusOutput->Text().contains("The ingest of archive BAD failed (exit code 1)."));
    EXPECT_EQ(t::ReadFile(Std(Dest("BAD"))), "in the way\n");
    CloseWindow(w);
}

// Between the launch and the run, an ordinary user puts something else where
// the destination was (they may: it is their folder, directly below a sticky
// folder of root's as in /tmp): a link of their own to a folder only root
// may write, or a new folder.  The run, whose archiver writes as root,
// refuses before the tape moves, and nothing lands in either.
TEST_F(QvaStandalone, ADestinationSwappedAfterTheLaunchIsRefused)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the folders of other users need root to make";
    StartDrive();
    if (!lib)
        return;
    std::string why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(Archive("ARC-S", Tree("s", Plain(3, 2)))), &why))
        << why;
    const QString sticky = tmp.filePath("sticky");
    const QString rootsOnly = tmp.filePath("root's only");
    ASSERT_TRUE(QDir().mkpath(sticky) && QDir().mkpath(rootsOnly));
    ASSERT_EQ(::chmod(Std(sticky).c_str(), 01777), 0);
    ASSERT_EQ(::chmod(Std(rootsOnly).c_str(), 0700), 0);
    for (const bool link : {true, false}) {   // a link of the user's, or a new folder of theirs
        SCOPED_TRACE(link ? "link" : "folder");
        dest = sticky + (link ? "/dest link" : "/dest folder");
        const QString reason = link ? "It passes through the link " + dest + ", which belongs to nobody"
                                    : QString("It is no longer the folder that was checked when the ingest began");
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(t::GiveToExtractor(dest));
        Globals::gRestorePath = dest;
        Answer();
        KeepLaunchChecks();

        ASSERT_EQ(::rename(Std(dest).c_str(), Std(dest + ".old").c_str()), 0);
        if (link) {
            ASSERT_TRUE(QFile::link(rootsOnly, dest));
        } else {
            ASSERT_TRUE(QDir().mkpath(dest));
            ASSERT_TRUE(t::GiveToExtractor(dest));
        }
        ASSERT_EQ(::lchown(Std(dest).c_str(), t::kExtractUid, t::kExtractGid), 0);
        messages.clear();
        QPointer<wRestoreProgress> w = wRestoreProgress::Begin(mainWindow.get());
        const QStringList refused = Shown("Unable to use the ingest folder");
        EXPECT_EQ(refused.size(), 1) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(refused.value(0).contains("The ingest folder " + dest + " cannot be used: " + reason))
            << refused.value(0).toStdString();
        EXPECT_TRUE(QDir(rootsOnly).isEmpty());
        EXPECT_TRUE(QDir(dest + ".old").isEmpty());
        EXPECT_TRUE(QDir(dest).isEmpty());
        if (refused.size() == 1)
            EXPECT_TRUE(WaitGone(w));   // the run gave up
        else
            CloseWindow(w);
    }
}

// The run holds the folder it checked and its archiver enters that very
// folder, never the destination's name again: the user swaps a new folder
// in under the name while the run asks whether to ingest the archive
// ("Ask for Each"), after its check and before the archiver starts.  The
// archive lands in the folder that was checked, and nothing in the new one.
TEST_F(QvaStandalone, ADestinationSwappedWhileTheRunAsksGetsNothing)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the folders of other users need root to make";
    StartDrive();
    if (!lib)
        return;
    const std::string tree = Tree("asked", Plain(4, 5));
    std::string why;
    ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), t::qvaTapeItems(Archive("ARC-A", tree)), &why)) << why;
    const QString sticky = tmp.filePath("sticky");
    ASSERT_TRUE(QDir().mkpath(sticky));
    ASSERT_EQ(::chmod(Std(sticky).c_str(), 01777), 0);
    dest = sticky + "/dest";
    const QString checked = sticky + "/dest.checked";
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_TRUE(t::GiveToExtractor(dest));
    Globals::gRestorePath = dest;
    Globals::g_RestoreAllArchives = 2;
    bool swapped = false;
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Ingest Next Archive?" && !swapped) {
            swapped = ::rename(Std(dest).c_str(), Std(checked).c_str()) == 0 && QDir().mkpath(dest)
                      && t::GiveToExtractor(dest);
        }
        return Dialogs::Answer::Action;
    };

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(t::SameTree(tree, Std(checked + "/ARC-A"), {.hardLinks = false}));
    EXPECT_TRUE(QDir(dest).isEmpty()) << QDir(dest).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(", ").toStdString();
    EXPECT_EQ(Shown("Ingest Process Complete").size(), 1) << messages.join("\n---\n").toStdString();
    CloseWindow(w);
}

// An archive over two tapes: at the end of the first, the drive ejects it
// and the run waits for the next tape.  The user puts in the tape of the
// second volume: the archive is ingested whole.  The user presses "Cancel
// Ingest" instead: the run ends stopped by the user, without asking for the
// tape again.
TEST_F(QvaStandalone, TheNextTapeOfAnArchiveAtTheDrive)
{
    StartDrive();
    if (!lib)
        return;
    const std::string span = Tree("span", Plain(60, 8, 20000));
    const auto volumes = TwoVolumes("Span", span);
    ASSERT_EQ(volumes.size(), 2u);
    Answer();

    for (const bool insert : {true, false}) {
        SCOPED_TRACE(insert ? "the next tape goes in" : "Cancel Ingest");
        dest = tmp.filePath(insert ? "dest inserted" : "dest cancelled");
        QDir().mkpath(dest);
        Globals::gRestorePath = dest;
        messages.clear();
        std::string why;
        ASSERT_TRUE(t::writeDriveTape(lib->driveUrl(0), volumes[0].tapewriteItems(), &why)) << why;
        const qsizetype logStart = Log().size();
        const QString request = "wRestoreProgress.ChangeTape: Requesting next tape - Standalone";

        // At the wait for the next tape: the tape of volume 2 goes in, or the
        // user cancels.  A request for a tape after that ends the run.
        bool handled = false, swapped = false, aborted = false;
        QTimer hands;
        QObject::connect(&hands, &QTimer::timeout, [&] {
            if (!handled && Globals::g_WstandbySheetShowing && Globals::myStandbySheetMessage == "Insert the next tape.") {
                handled = true;
                if (insert)
                    swapped = t::writeDriveTape(lib->driveUrl(0), volumes[1].tapewriteItems(), &why);
                else
                    wStandbySheet::Get()->CancelButton()->click();
            }
            if (!aborted && Log().mid(logStart).count(request) > 1) {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *shown = qobject_cast<wRestoreProgress *>(top); shown && !aborted) {
                        aborted = true;
                        shown->pbClose->click();
                    }
            }
        });
        hands.start(5);
        QPointer<wRestoreProgress> w = Launch();
        hands.stop();
        ASSERT_TRUE(w);
        EXPECT_TRUE(handled);
        EXPECT_EQ(swapped, insert) << why;
        EXPECT_EQ(Log().mid(logStart).count(request), 1);
        const QString status = w->taStatusOutput->Text();
        if (insert) {
            EXPECT_TRUE(t::SameTree(span, Std(Dest("Span")), {.hardLinks = false}));
            EXPECT_EQ(w->lCurrentPath->text(), "Volume Ingest Completed.");
            EXPECT_EQ(Shown("Ingest Process Complete").size(), 1) << messages.join("\n---\n").toStdString();
        } else {
            EXPECT_FALSE(t::SameTree(span, Std(Dest("Span")), {.hardLinks = false}));
            EXPECT_EQ(w->lCurrentPath->text(), "Ingest stopped by user");
            EXPECT_TRUE(status.contains("Ingest cancelled at the tape change")) << status.toStdString();
            EXPECT_TRUE(Shown("Ingest Process Complete").isEmpty()) << messages.join("\n---\n").toStdString();
        }
        EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
        CloseWindow(w);
    }
}
