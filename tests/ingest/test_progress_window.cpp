// The progress window: its make-up, the display timers, Abort and Close,
// the choice of runner, closing while an ingest runs, and the main window's
// one-shot closer.
#include "IngestFixture.h"
#include "FuseVolume.h"
#include "EventCounter.h"
#include "OpenDescriptors.h"
#include "core/Debug.h"
#include "core/Shell.h"
#include "ingest/Figures.h"
#include "ingest/FreeSpace.h"
#include "ingest/HeldFolder.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>


namespace {

// A progress window whose runners note what the window looked like when
// the open event called them, and then run `body`.
class Recorder : public wRestoreProgress {
public:
    using wRestoreProgress::wRestoreProgress;
    QStringList calls;
    QString caption;
    bool tarControlsHidden = false;
    bool parentVisible = true;
    QWidget *top = nullptr;
    std::function<void(Recorder *)> body;

    void note(const char *runner)
    {
        calls << runner;
        caption = pbClose->text();
        tarControlsHidden = Label6->isHidden() && lIngestSpeed->isHidden() && prFileProgress->isHidden() &&
                            lFileSize->isHidden() && Label3->isHidden();
        parentVisible = myParentWindow && myParentWindow->isVisible();
        top = Globals::TopWindow;
        if (body)
            body(this);
    }
    void runQVALibRestore() override { note("runQVALibRestore"); }
    void runQVARestore() override { note("runQVARestore"); }
    void runDisktoDisk() override { note("runDisktoDisk"); }
    void runLTFSLibRestore() override { note("runLTFSLibRestore"); }
    void runLTFSRestore() override { note("runLTFSRestore"); }
    void runTARLibRestore() override { note("runTARLibRestore"); }
    void runTARRestore() override { note("runTARRestore"); }
};

QString shotsDir()
{
    QDir().mkpath(INGEST_SHOTS_DIR);
    return INGEST_SHOTS_DIR;
}

}  // namespace

class ProgressWindow : public IngestFixture {};

TEST_F(ProgressWindow, MakeUpAndInitialDisplay)
{
    // The window's own timer intervals, none of them shortened.
    const char *const timers[] = {"DRAVIO_TIME_CHECK_SPACE", "DRAVIO_TIME_UPDATE_FIELDS", "DRAVIO_TIME_INGEST_TIMER"};
    QList<QByteArray> shortened;
    for (const char *name : timers) {
        shortened << qgetenv(name);
        qunsetenv(name);
    }
    QPointer<wRestoreProgress> w = NewWindow();
    for (int i = 0; i < shortened.size(); ++i)
        qputenv(timers[i], shortened[i]);
    EXPECT_EQ(w->windowTitle(), "Marlox Dravio - Operation Status");
    QWidget *content = w->centralWidget();
    EXPECT_EQ(content->size(), QSize(1000, 424));
    EXPECT_EQ(content->minimumSize(), QSize(1000, 424));
    EXPECT_EQ(content->maximumSize(), QSize(1000, 1000));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);

    const struct {
        QWidget *control;
        QRect geometry;
        QString text;
    } controls[] = {
        {w->taStatusOutput, {20, 424, 960, 120}, ""},
        {w->lCurrentPath, {147, 40, 833, 20}, ""},
        {w->cvDiskUsage, {39, 129, 525, 211}, ""},
        {w->lRestoreHeader, {20, 14, 960, 30}, "Ingest Status"},
        {w->lCurrentFile, {147, 61, 833, 20}, ""},
        {w->Label1, {20, 40, 100, 20}, "Path"},
        {w->Label2, {20, 61, 100, 20}, "Filename"},
        {w->Label3, {20, 83, 100, 20}, "File Size"},
        {w->lFileSize, {147, 83, 100, 20}, ""},
        {w->prFileProgress, {259, 83, 672, 20}, ""},
        {w->pbClose, {869, 384, 111, 20}, "Abort"},
        {w->Label4, {576, 248, 159, 20}, "Ingest Started:"},
        {w->Label5, {576, 278, 159, 20}, "Run Time:"},
        {w->Label6, {576, 308, 159, 20}, "Effective Throughput:"},
        {w->lIngestStartTime, {747, 248, 100, 20}, "00:00:00"},
        {w->lIngestRunSeconds, {747, 278, 100, 20}, "00:00:00"},
        {w->lIngestSpeed, {747, 308, 100, 20}, "0 MB/sec"},
    };
    for (const auto &c : controls) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        EXPECT_EQ(c.control->parentWidget(), content);
        EXPECT_EQ(c.control->geometry(), c.geometry);
        if (auto *l = qobject_cast<QLabel *>(c.control)) {
            EXPECT_EQ(l->text(), c.text);
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
        }
        if (auto *b = qobject_cast<QPushButton *>(c.control)) {
            EXPECT_EQ(b->text(), c.text);
            EXPECT_FALSE(b->isDefault());
        }
    }
    for (QLabel *l : {w->Label1, w->Label2, w->Label3, w->Label4, w->Label5, w->Label6})
        EXPECT_TRUE(l->alignment() & Qt::AlignRight);
    EXPECT_TRUE(w->lRestoreHeader->font().bold());
    EXPECT_EQ(w->lRestoreHeader->font().pointSize(), 16);
    EXPECT_TRUE(QFontInfo(w->taStatusOutput->font()).fixedPitch());
    EXPECT_EQ(w->taStatusOutput->font().pointSize(), 12);
    EXPECT_TRUE(w->taStatusOutput->isReadOnly());
    EXPECT_EQ(w->prFileProgress->maximum(), 99);
    EXPECT_EQ(w->prFileProgress->value(), 0);
    EXPECT_TRUE(w->cvDiskUsage->isHidden());
    EXPECT_FALSE(w->abortJob);

    // Timers: the free-space check runs from creation, the display timers are off.
    EXPECT_EQ(w->tmCheckSpace->interval(), 1500);
    EXPECT_TRUE(w->tmCheckSpace->isActive());
    EXPECT_FALSE(w->tmCheckSpace->isSingleShot());
    EXPECT_EQ(w->tmUpdateFields->interval(), 100);
    EXPECT_FALSE(w->tmUpdateFields->isActive());
    EXPECT_EQ(w->tmIngestTimer->interval(), 400);
    EXPECT_FALSE(w->tmIngestTimer->isActive());

    // The status area lies below the initial height and shows whole from 544.
    EXPECT_TRUE(w->taStatusOutput->visibleRegion().isEmpty());
    const int menu = w->height() - content->height();
    w->resize(1000, 544 + menu);
    EXPECT_TRUE(waitFor([&] { return content->height() == 544; }));
    EXPECT_EQ(w->taStatusOutput->visibleRegion().boundingRect().size(), QSize(960, 120));
    w->resize(1400, 1400 + menu);
    EXPECT_TRUE(waitFor([&] { return content->height() == 1000; }));
    EXPECT_EQ(content->width(), 1000);
}

// The value labels' colours are chosen once, at construction, from the
// appearance then in use.
TEST_F(ProgressWindow, ColoursFollowTheAppearanceAtConstruction)
{
    const struct {
        bool dark;
        QColor values, size;
    } cases[] = {
        {false, QColor(0x00, 0x40, 0x80), QColor(0x40, 0x80, 0x00)},
        {true, QColor(0x00, 0xCA, 0xFF), QColor(0x00, 0xC9, 0x00)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        QApplication::setPalette(savedPalette);
        if (c.dark)
            UseDarkAppearance();
        QPointer<wRestoreProgress> w = NewWindow();
        // A later change of appearance changes nothing.
        QApplication::setPalette(savedPalette);
        if (!c.dark)
            UseDarkAppearance();
        for (QLabel *l : {w->lCurrentFile, w->lCurrentPath, w->lIngestStartTime, w->lIngestRunSeconds, w->lIngestSpeed})
            EXPECT_EQ(TextColour(l), c.values) << l->objectName().toStdString();
        EXPECT_EQ(TextColour(w->lFileSize), c.size);
        if (!c.dark)
            EXPECT_EQ(TextColour(w->Label1), QColor(Qt::black));
        else
            EXPECT_GT(TextColour(w->Label1).lightness(), 128);
        EXPECT_EQ(w->taStatusOutput->palette().color(QPalette::Base), QColor(Qt::white));
        EXPECT_EQ(w->taStatusOutput->palette().color(QPalette::Text), QColor(Qt::black));
        delete w;
    }
}

// The display timer copies what differs, appends the buffered status text
// once and empties it, and keeps the bar within its range.
TEST_F(ProgressWindow, DisplayTimerCopiesTheBufferedFields)
{
    QPointer<wRestoreProgress> w = NewWindow();
    w->stlFileSizeText = "12.00MB";
    w->stlCurrentFileText = "a<b>.txt";
    w->stlCurrentPathText = "./dir";
    w->intprFileProgressvalue = 45;
    w->sttaStatusOutputText = "first\n";
    w->sttaStatusOutputText = "second\n";   // replaces what waited
    w->tmUpdateFields_Action();
    EXPECT_EQ(w->lFileSize->text(), "12.00MB");
    EXPECT_EQ(w->lCurrentFile->text(), "a<b>.txt");
    EXPECT_EQ(w->lCurrentPath->text(), "./dir");
    EXPECT_EQ(w->prFileProgress->value(), 45);
    EXPECT_EQ(w->sttaStatusOutputText, "");
    w->tmUpdateFields_Action();   // nothing new: an empty append
    EXPECT_EQ(w->taStatusOutput->Text(), "second\n");

    const struct {
        qint64 value;
        int shown;
    } bar[] = {{100, 99}, {99, 99}, {0, 0}, {-5, 0}, {1000000, 99}, {50, 50}};
    for (const auto &b : bar) {
        w->intprFileProgressvalue = b.value;
        w->tmUpdateFields_Action();
        EXPECT_EQ(w->prFileProgress->value(), b.shown) << b.value;
    }

    // Run by its timer, while the runner yields.
    w->stlCurrentFileText = "by the timer";
    wRestoreProgress::SetTimerMode(w->tmUpdateFields, wRestoreProgress::TimerMode::Multiple);
    EXPECT_TRUE(waitFor([&] { return w->lCurrentFile->text() == "by the timer"; }));
    wRestoreProgress::SetTimerMode(w->tmUpdateFields, wRestoreProgress::TimerMode::Single);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));

    // Switched to ticking while its single tick is still to come, it ticks on.
    int ticks = 0;
    QObject::connect(w->tmUpdateFields, &QTimer::timeout, w, [&] { ++ticks; });
    wRestoreProgress::SetTimerMode(w->tmUpdateFields, wRestoreProgress::TimerMode::Single);
    wRestoreProgress::SetTimerMode(w->tmUpdateFields, wRestoreProgress::TimerMode::Multiple);
    EXPECT_TRUE(waitFor([&] { return ticks >= 3; }, 30000));
    delete w;
}

TEST(Figures, RunTimeAndThroughputTexts)
{
    const struct {
        double seconds;
        QString text;
    } times[] = {
        {0, "00:00:00"}, {-3, "00:00:00"}, {4029.9, "01:07:09"}, {86399, "23:59:59"},
        {90000, "25:00:00"}, {360000 + 61, "100:01:01"},
    };
    for (const auto &t : times)
        EXPECT_EQ(Ingest::FormatRunTime(t.seconds), t.text) << t.seconds;

    const qint64 MB = 1024 * 1024;
    const struct {
        qint64 bytes;
        double seconds;
        QString text;
    } speeds[] = {
        {qint64(3.27 * MB), 1, "3.3 MB/sec"}, {4 * MB, 10, ".4 MB/sec"}, {0, 5, ".0 MB/sec"},
        {5 * MB, 0, ".0 MB/sec"}, {123456 * MB, 2, "61728.0 MB/sec"}, {-5 * MB, 1, ".0 MB/sec"},
        {5 * MB, std::numeric_limits<double>::infinity(), ".0 MB/sec"},
    };
    for (const auto &s : speeds)
        EXPECT_EQ(Ingest::FormatThroughput(s.bytes, s.seconds), s.text) << s.bytes << " / " << s.seconds;
}

// Run time and throughput of the current run: the hours do not wrap at 24,
// and the bytes of earlier runs do not count for this one.
TEST_F(ProgressWindow, RunTimerShowsTheCurrentRun)
{
    QPointer<wRestoreProgress> w = NewWindow();
    w->totalAmountRestored = 500LL * 1024 * 1024;   // an earlier archive
    w->StartRun();
    EXPECT_EQ(w->lIngestStartTime->text(), w->ingestDate.time().toString("HH:mm:ss"));
    w->ingestStartSeconds -= 90000;                  // started 25 hours ago
    w->totalAmountRestored += qint64(0.4 * 1024 * 1024 * 90000);
    w->tmIngestTimer_Action();
    EXPECT_EQ(w->lIngestRunSeconds->text(), "25:00:00");
    EXPECT_EQ(w->lIngestSpeed->text(), ".4 MB/sec");
    EXPECT_NEAR(w->ingestRunSeconds, 90000, 2);

    // A runner that starts each run's total afresh from 0.
    w->totalAmountRestored = 0;
    w->StartRun();
    w->ingestStartSeconds -= 10;
    w->totalAmountRestored = 33 * 1024 * 1024;
    w->tmIngestTimer_Action();
    EXPECT_EQ(w->lIngestRunSeconds->text(), "00:00:10");
    EXPECT_EQ(w->lIngestSpeed->text(), "3.3 MB/sec");

    w->ResetRunLabels();
    EXPECT_EQ(w->lIngestRunSeconds->text(), "00:00:00");
    EXPECT_EQ(w->lIngestSpeed->text(), "0 MB/sec");
    EXPECT_EQ(w->lIngestStartTime->text(), "00:00:00");
}

// Abort asks first; Cancel leaves abortJob False (also after an earlier
// Abort); "Abort" shows the abort sheet, then sets it.
TEST_F(ProgressWindow, AbortAsksThenSetsTheFlag)
{
    QPointer<wRestoreProgress> w = NewWindow();
    Dialogs::MessageDialog asked;
    answer = [&](const Dialogs::MessageDialog &d) {
        asked = d;
        return Dialogs::Answer::Cancel;
    };
    w->abortJob = true;
    w->pbClose->click();
    EXPECT_FALSE(w->abortJob);
    EXPECT_EQ(asked.Message, "Abort Current Ingest Operaiton?");
    EXPECT_EQ(asked.Explanation, "Aborting the current ingest oepration will leave the current copied data on your "
                                 "destination volume,. but no further files will be copied.");
    EXPECT_EQ(asked.ActionCaption, "Abort");
    EXPECT_TRUE(asked.CancelVisible);
    EXPECT_TRUE(asked.CancelDefault);
    EXPECT_FALSE(asked.AlternateVisible);

    bool sheetDuringPause = false;
    answer = [&](const Dialogs::MessageDialog &) {
        QTimer::singleShot(0, [&] { sheetDuringPause = Globals::g_WstandbySheetShowing && !w->abortJob; });
        return Dialogs::Answer::Action;
    };
    w->pbClose->click();
    EXPECT_TRUE(w->abortJob);
    EXPECT_TRUE(sheetDuringPause);
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_EQ(Globals::myStandbySheetMessage, "Aborting Ingest Operation");
    EXPECT_EQ(Globals::myStandbySheetExplanation, "Please wait while the current operation is aborted...");
    EXPECT_TRUE(Globals::myStandbySheetProgressVisible);
    EXPECT_FALSE(Globals::myStandbySheetCancelVisible);
}

// "Close" shows the main window at once; the progress window goes when the
// main window's timer fires, not inside the handler.
TEST_F(ProgressWindow, CloseButtonHandsBackToTheMainWindow)
{
    QPointer<wRestoreProgress> w = NewWindow();
    mainWindow->hide();
    w->pbClose->setText("Close");
    w->pbClose->click();
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(Ingest::ProgressHost::Of(mainWindow.get())->tmCloseRestore->isActive());
    EXPECT_TRUE(WaitGone(w));
    EXPECT_EQ(Globals::TopWindow, mainWindow.get());
    EXPECT_FALSE(Ingest::ProgressHost::Of(mainWindow.get())->tmCloseRestore->isActive());
}

// A window without a main window to hand back to gives up its place as
// the top window when it closes, and leaves another top window alone.
TEST_F(ProgressWindow, ClosingWithoutAMainWindowLeavesNoTopWindowBehind)
{
    QWidget other;
    for (bool onTop : {true, false}) {
        SCOPED_TRACE(onTop ? "the window on top" : "another window on top");
        QPointer<wRestoreProgress> w = new wRestoreProgress(nullptr);
        w->show();
        Globals::TopWindow = onTop ? static_cast<QWidget *>(w.data()) : &other;
        w->close();
        EXPECT_EQ(Globals::TopWindow, onTop ? nullptr : &other);
        EXPECT_TRUE(WaitGone(w));
    }
    Globals::TopWindow = nullptr;
}

// The open event calls the one runner for the source, archive type and
// library mode, with the window made ready for it, and ends with "Close",
// which the button reads already while the summary of a disk or LTFS run
// shows.
TEST_F(ProgressWindow, OpenEventChoosesTheRunner)
{
    const struct {
        qint64 source, type;
        bool library;
        const char *runner;
        bool tar, summary;
    } cases[] = {
        {1, 0, false, "runDisktoDisk", false, true},
        {1, 1, true, "runDisktoDisk", false, true},
        {0, 0, false, "runQVARestore", false, false},
        {0, 0, true, "runQVALibRestore", false, false},
        {0, 1, false, "runTARRestore", true, false},
        {0, 1, true, "runTARLibRestore", true, false},
        {0, 2, false, "runLTFSRestore", false, true},
        {0, 2, true, "runLTFSLibRestore", false, true},
    };
    // The summary as the real one shows: a window-modal sheet of the
    // progress window, with an event loop of its own.  The run is over
    // while it shows: the button says "Close".
    QString captionAtSummary;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        QDialog sheet(window);
        sheet.setWindowModality(Qt::WindowModal);
        QTimer::singleShot(0, &sheet, [&] {
            if (sheet.isVisible())
                captionAtSummary = qobject_cast<wRestoreProgress *>(window)->pbClose->text();
            sheet.accept();
        });
        sheet.exec();
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.runner);
        Globals::g_IngestSource = c.source;
        Globals::g_ArchiveType = c.type;
        Globals::useLibrary = c.library;
        summaries = 0;
        captionAtSummary.clear();
        mainWindow->show();
        auto *w = new Recorder(mainWindow.get());
        w->show();
        w->Event_Open();
        EXPECT_EQ(w->calls, QStringList({c.runner}));
        EXPECT_EQ(w->caption, "Abort");
        EXPECT_EQ(w->tarControlsHidden, c.tar);
        EXPECT_FALSE(w->parentVisible);
        EXPECT_EQ(w->top, w);
        EXPECT_FALSE(w->cvDiskUsage->isHidden());
        EXPECT_EQ(summaries, c.summary ? 1 : 0);
        EXPECT_EQ(captionAtSummary.toStdString(), c.summary ? "Close" : "");
        EXPECT_EQ(w->pbClose->text(), "Close");
        // Hidden TAR controls stay hidden until the window closes.
        EXPECT_EQ(w->lFileSize->isHidden(), c.tar);
        EXPECT_TRUE(w->isVisible());
        // Closing it afterwards: the main window is back and TopWindow, the check stops.
        QPointer<Recorder> gone(w);
        QTimer *check = w->tmCheckSpace;
        w->close();
        EXPECT_FALSE(check->isActive());
        EXPECT_TRUE(mainWindow->isVisible());
        EXPECT_EQ(Globals::TopWindow, mainWindow.get());
        EXPECT_TRUE(WaitGone(gone));
    }
}

// The launch seam with a runner that gives up (here the TAR runner, whose
// command has no usable blocking factor), which shows the main window and
// closes the progress window after the open event.
TEST_F(ProgressWindow, LaunchOfARunnerThatGivesUp)
{
    Globals::g_ArchiveType = 1;
    Globals::tarCommand = "reelcat -b 0K -f ntape0 | " + dravio::test::ExtractorPrefix()
                          + "bsdtar -xvf - -b --no-same-owner --no-same-permissions";
    KeepLaunchChecks();
    QPointer<wRestoreProgress> w = wRestoreProgress::Begin(mainWindow.get());
    ASSERT_TRUE(w);
    EXPECT_EQ(Ingest::ProgressHost::Of(mainWindow.get())->wRestore, w.data());
    EXPECT_EQ(w->pbClose->text(), "Close");
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_TRUE(Log().contains("wRestoreProgress.runTARRestore: In the TAR command"));
    // Its ingest folder was fine: the TAR command is all it reports.
    EXPECT_EQ(Log().count("wRestoreProgress.runTARRestore:"), 1) << Log().toStdString();
    EXPECT_TRUE(WaitGone(w));
    EXPECT_EQ(Globals::TopWindow, mainWindow.get());
}

// A close while a runner reads its command is an abort request: confirmed,
// the command is interrupted (no process of it survives), the run reads as
// aborted, and the window closes only once the open event is over.
TEST_F(ProgressWindow, ClosingARunningIngestAbortsIt)
{
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        // Cancelled, the question comes again at a press of Abort, and the
        // window closed while that one shows (as Quit, chosen meanwhile,
        // closes every window) asks nothing more.
        int questions = 0;
        bool closeWhileAsking = false;
        QPointer<Recorder> asking;
        answer = [&](const Dialogs::MessageDialog &d) {
            if (d.Message != "Abort Current Ingest Operaiton?")
                return Dialogs::Answer::Action;
            ++questions;
            if (std::exchange(closeWhileAsking, false) && asking)
                asking->close();
            return confirm ? Dialogs::Answer::Action : Dialogs::Answer::Cancel;
        };
        auto *w = new Recorder(mainWindow.get());
        QPointer<Recorder> guard(w);
        asking = w;
        pid_t session = 0;
        Ingest::RunResult result;
        bool aliveAfterRun = false;
        w->body = [&](Recorder *self) {
            Shell sh;
            sh.Mode = 2;
            Ingest::RunOptions o;
            o.yieldMs = 5;
            int lines = 0;
            o.line = [&](const QString &line) {
                if (line.startsWith("pid:"))
                    session = line.mid(4).toInt();
                if (++lines == 20)   // the user closes the window mid-run
                    QTimer::singleShot(0, self, [self] { self->close(); });
                if (!confirm && lines == 60)
                    QTimer::singleShot(0, self, [&, self] {
                        closeWhileAsking = true;
                        self->pbClose->click();
                    });
                return true;
            };
            // When the user confirms, the child in the background goes as well.
            result = self->RunShell(sh, QString("echo pid:$$; %1 for i in $(seq 1 150); do echo line $i; sleep 0.01; done")
                                            .arg(confirm ? "sleep 300 &" : ""), o);
            self->stlCurrentPathText = wRestoreProgress::RunEndText(result);
            // Closed again while the aborted ingest ends: no second question.
            if (confirm)
                self->close();
            aliveAfterRun = guard;
        };
        w->show();
        w->Event_Open();
        EXPECT_TRUE(aliveAfterRun);
        ASSERT_TRUE(guard);
        EXPECT_EQ(questions, confirm ? 1 : 2);
        EXPECT_EQ(w->pbClose->text(), "Close");
        ASSERT_GT(session, 0);
        EXPECT_TRUE(waitFor([&] { return LivingInSession(session) == 0; }));
        if (confirm) {
            EXPECT_TRUE(result.aborted);
            EXPECT_EQ(w->stlCurrentPathText, "Ingest aborted by user");
            EXPECT_TRUE(WaitGone(guard));
        } else {
            EXPECT_TRUE(result.Succeeded());
            EXPECT_EQ(w->stlCurrentPathText, "Ingest Completed");
            App::DoEvents(50);
            EXPECT_TRUE(guard);
            w->close();
            EXPECT_TRUE(WaitGone(guard));
        }
    }
}

// Through the pause of a confirmed abort (its please-wait sheet) a further
// press of Abort asks nothing; once the pause is over, the button is the
// Abort button again, and a press asks again.
TEST_F(ProgressWindow, TheAbortButtonAsksAgainOnceTheAbortPauseIsOver)
{
    int asked = 0;
    auto *w = new Recorder(mainWindow.get());
    QPointer<Recorder> guard(w);
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Abort Current Ingest Operaiton?" && ++asked == 1) {
            // The user presses again once the pause has begun.
            QTimer::singleShot(0, w, [w] { w->pbClose->click(); });
        }
        return Dialogs::Answer::Action;
    };
    int askedAfterPause = -1;
    w->body = [&](Recorder *self) {
        self->pbClose->click();
        askedAfterPause = asked;
        EXPECT_TRUE(self->abortJob);
        self->pbClose->click();
    };
    w->show();
    w->Event_Open();
    ASSERT_TRUE(guard);
    EXPECT_EQ(askedAfterPause, 1);
    EXPECT_EQ(asked, 2);
    w->close();
    EXPECT_TRUE(WaitGone(guard));
}

// The main window's one-shot closer reaches the window that armed it, also
// while wRestore holds an older one or none, closes it once, and never acts
// on a window that is gone.
TEST_F(ProgressWindow, CloseRestoreReachesTheRightWindow)
{
    Ingest::ProgressHost *host = Ingest::ProgressHost::Of(mainWindow.get());
    EXPECT_EQ(Ingest::ProgressHost::Of(mainWindow.get()), host);

    // Nothing to close.
    host->ArmClose(nullptr);
    EXPECT_TRUE(waitFor([&] { return !host->tmCloseRestore->isActive(); }));

    // An LTFS runner that gives up while wRestore holds the previous window;
    // the timer fires while the summary sheet is still up.
    QPointer<wRestoreProgress> older = NewWindow();
    host->wRestore = older;
    Globals::g_ArchiveType = 2;
    auto *w = new Recorder(mainWindow.get());
    w->body = [](Recorder *r) { r->GiveUp(); };
    QPointer<wRestoreProgress> guard(w);
    bool aliveUnderSheet = false;
    Ingest::SetSummaryHook([&](QWidget *) {
        ++summaries;
        waitFor([&] { return !host->tmCloseRestore->isActive(); });
        App::DoEvents(20);
        aliveUnderSheet = guard && guard->isVisible();
    });
    w->show();
    w->Event_Open();
    EXPECT_EQ(summaries, 1);
    EXPECT_TRUE(aliveUnderSheet);
    EXPECT_TRUE(WaitGone(guard));
    EXPECT_TRUE(older);
    EXPECT_TRUE(older->isVisible());

    // Two armings close the window once; a window gone before the firing is left alone.
    host->wRestore = older;
    host->ArmClose(older);
    host->ArmClose(older);
    QPointer<wRestoreProgress> doomed = NewWindow();
    host->ArmClose(doomed);
    delete doomed;
    EXPECT_TRUE(WaitGone(older));
    EXPECT_FALSE(host->tmCloseRestore->isActive());
}

// A window closed while its ingest is on the stack but with nothing left to
// stop (its runner gave up, or the run has ended and the summary shows) goes
// once the ingest is over, without asking whether to abort.
TEST_F(ProgressWindow, ClosedWithNothingLeftToStopItGoesWithoutAsking)
{
    Ingest::ProgressHost *host = Ingest::ProgressHost::Of(mainWindow.get());
    Globals::g_ArchiveType = 2;
    int abortAsked = 0;
    answer = [&](const Dialogs::MessageDialog &d) {
        abortAsked += d.Message == "Abort Current Ingest Operaiton?" ? 1 : 0;
        return Dialogs::Answer::Action;
    };
    for (const bool gaveUp : {true, false}) {
        SCOPED_TRACE(gaveUp ? "the runner gave up" : "closed while the summary shows");
        abortAsked = 0;
        auto *w = new Recorder(mainWindow.get());
        QPointer<wRestoreProgress> guard(w);
        if (gaveUp) {
            // The close that giving up arms comes while the runner still runs.
            w->body = [host](Recorder *r) {
                r->GiveUp();
                waitFor([&] { return !host->tmCloseRestore->isActive(); });
            };
        } else {
            Ingest::SetSummaryHook([&](QWidget *) {
                ++summaries;
                guard->close();
            });
        }
        w->show();
        w->Event_Open();
        EXPECT_TRUE(WaitGone(guard));
        EXPECT_EQ(abortAsked, 0);
    }
}

TEST_F(ProgressWindow, MenuItems)
{
    QPointer<wRestoreProgress> w = NewWindow();
    int abouts = 0;
    Ingest::SetAboutHook([&] { ++abouts; });
    EXPECT_TRUE(w->_About_Action());
    EXPECT_EQ(abouts, 1);
    Debug::SetDebugEnabled(false);
    EXPECT_TRUE(w->_HelpEnableDebug_Action());
    EXPECT_TRUE(Debug::DebugEnabled());
    EXPECT_TRUE(Debug::Window()->isVisible());
    Debug::Window()->hide();
}

TEST(DiskReport, FieldsOfTheFirstReportLine)
{
    const struct {
        QString output;
        QString total, used, available;
        double percent;
        QColor free;
    } cases[] = {
        {"/dev/sda1   2048000  1024000   1024000  50% /data\n", Globals::SizeFromKBytes("2048000"),
         Globals::SizeFromKBytes("1024000"), Globals::SizeFromKBytes("1024000"), 0.5, QColor(0x00, 0x8E, 0x00)},
        {"/dev/x 512 3 509 3% /\n", "512.00KB", "4.0 KB", "509.00KB", 0.03, QColor(0x00, 0x8E, 0x00)},
        {"/dev/x 100 85 15 85% /\n", "100.00KB", "85.00KB", "15.00KB", 0.85, QColor(0x93, 0x51, 0x00)},
        {"/dev/x 100 90 10 90% /\n", "100.00KB", "90.00KB", "10.00KB", 0.90, QColor(0x93, 0x51, 0x00)},
        {"/dev/x 100 91 9 91% /\n", "100.00KB", "91.00KB", "9.00KB", 0.91, QColor(0x94, 0x11, 0x00)},
        {"/dev/x 100 100 0 100% /\n", "100.00KB", "100.00KB", "4.0 KB", 1.0, QColor(0x94, 0x11, 0x00)},
        // df's heading, and any line naming the file system, is no report line.
        {"Filesystem     1K-blocks    Used Available Use% Mounted on\n/dev/x 100 85 15 85% /\n", "100.00KB",
         "85.00KB", "15.00KB", 0.85, QColor(0x93, 0x51, 0x00)},
        {"df: /a: no FILESYSTEM here\n/dev/x 512 3 509 3% /\n", "512.00KB", "4.0 KB", "509.00KB", 0.03,
         QColor(0x00, 0x8E, 0x00)},
        {"df: /nowhere: No such file or directory\n", "4.0 KB", "4.0 KB", "4.0 KB", 0, QColor(0x00, 0x8E, 0x00)},
        {"", "4.0 KB", "4.0 KB", "4.0 KB", 0, QColor(0x00, 0x8E, 0x00)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        const Ingest::DiskReport r = Ingest::ParseDiskReport(c.output);
        EXPECT_EQ(r.total, c.total);
        EXPECT_EQ(r.used, c.used);
        EXPECT_EQ(r.available, c.available);
        EXPECT_DOUBLE_EQ(r.percent, c.percent);
        EXPECT_EQ(Ingest::FreeSpaceColour(r.percent), c.free);
    }
}

// How many descriptors of the process are open on the folder that fd is
// open on (those that name it as fd does, and are the same folder).
static int descriptorsLike(int fd)
{
    struct stat target {};
    if (::fstat(fd, &target) != 0)
        return -1;
    const QByteArray link = dravio::test::DescriptorLink(QString::number(fd));
    int n = 0;
    for (const QString &name : dravio::test::OpenDescriptors()) {
        struct stat st {};
        if (dravio::test::DescriptorLink(name) == link
            && ::stat(QFile::encodeName(dravio::test::DescriptorEntry(name)).constData(), &st) == 0
            && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            ++n;
    }
    return n;
}

// The eventfd descriptors the process has open.
static QStringList eventDescriptorList()
{
    QStringList found;
    for (const QString &name : dravio::test::OpenDescriptors())
        if (dravio::test::DescriptorLink(name) == "anon_inode:[eventfd]")
            found << name;
    return found;
}

static qsizetype eventDescriptors() { return eventDescriptorList().size(); }

// Whether the eventfd descriptor has been written to and not read.
static bool eventWritten(const QString &fd)
{
    QFile info("/proc/self/fdinfo/" + fd);
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("eventfd-count:"))
            return line.mid(14).trimmed().toULongLong(nullptr, 16) != 0;
    return false;
}

// The destination is measured by its path, as it stands: a path with
// quotes, blanks and command substitutions runs nothing, and one that looks
// like an option is a file named so.
TEST_F(ProgressWindow, FreeSpaceOfTheDestination)
{
    QPointer<wRestoreProgress> w = NewWindow();
    const QString odd = tmp.filePath("it's a \"$(touch pwned)\" `touch pwned2` dir");
    ASSERT_TRUE(QDir().mkpath(odd));
    const int waits = eventDescriptors();
    for (const QString &path : {dest, odd, QString("-h")}) {
        SCOPED_TRACE(path.toStdString());
        w->DiskSpaceTotal.clear();
        w->checkDiskSpace(path);
        EXPECT_FALSE(w->cvDiskUsage->isHidden());
        if (path == "-h") {
            // No option: a file named -h, which does not exist.
            EXPECT_EQ(w->DiskSpaceTotal, "4.0 KB");
            continue;
        }
        EXPECT_NE(w->DiskSpaceTotal, "4.0 KB");
        EXPECT_GT(w->thePercent, 0.0);
        EXPECT_LE(w->thePercent, 1.0);
        EXPECT_DOUBLE_EQ(w->theSlice, w->thePercent * 360.0);
    }
    // Each measurement's descriptor to wait on goes with it.
    EXPECT_TRUE(waitFor([&] { return eventDescriptors() == waits; })) << eventDescriptors() << " for " << waits;
    EXPECT_FALSE(QFile::exists(tmp.filePath("pwned")));
    EXPECT_FALSE(QFile::exists("pwned"));
    EXPECT_FALSE(QFile::exists("pwned2"));
    EXPECT_FALSE(QFile::exists(tmp.filePath("pwned2")));
}

// df -k's report of the folder, and the columns of its report line.
static QString dfReport(const QString &folder)
{
    Shell sh;
    sh.Execute("df -k -- " + Platform::ShellQuote(folder));
    return sh.ReadAll();
}

static Ingest::DfColumns dfColumns(const QString &report)
{
    const QStringList lines = report.split('\n', Qt::SkipEmptyParts);
    const QStringList f = lines.isEmpty() ? QStringList() : lines.last().split(' ', Qt::SkipEmptyParts);
    return f.size() < 6 ? Ingest::DfColumns{} : Ingest::DfColumns{f[1], f[2], f[3], f[4]};
}

// The chart shows what df -k gives for the same folder, read straight from
// the file system, to the kilobyte: on tmpfs volumes, and on volumes whose
// fragments are smaller than their blocks or no divisor of a kilobyte,
// whose counts are no whole number of kilobytes, whose ordinary users may
// fill less than is free, that have no blocks, that say fewer than none are
// available or more free than they have (a share df works out in floating
// point, rounded up), or that are huge.  The free part's colour follows.
TEST_F(ProgressWindow, FreeSpaceFiguresAreThoseOfDf)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts volumes: root only";
    QPointer<wRestoreProgress> w = NewWindow();
    const QColor green(0x00, 0x8E, 0x00), orange(0x93, 0x51, 0x00), red(0x94, 0x11, 0x00);
    const struct {
        const char *what;
        const char *tmpfsSize;   // a tmpfs of this size, else the FUSE volume below
        dravio::test::FuseFigures fuse;
        QColor free;
    } cases[] = {
        {"a tmpfs of 3 MiB", "3m", {}, green},
        {"a tmpfs of 1234 KiB", "1234k", {}, green},
        {"fragments of 512 bytes in blocks of 4096, odd counts", nullptr, {1001, 300, 151, 4096, 512}, orange},
        {"fragments of 1000 bytes", nullptr, {12345, 11000, 10999, 8192, 1000}, green},
        {"blocks reserved for root, nearly full for users", nullptr, {1000000, 60000, 10000, 4096, 4096}, red},
        {"no blocks", nullptr, {0, 0, 0, 4096, 4096}, green},
        {"fewer than no blocks available", nullptr, {1000, 10, uint64_t(-3), 4096, 4096}, red},
        {"huge", nullptr, {1ull << 40, (1ull << 39) + 3, 1ull << 38, 65536, 65536}, green},
        {"more blocks free than there are, fewer than none available", nullptr, {1000, 1100, uint64_t(-200), 4096, 4096},
         green},
        // Figures the file system does not give (all ones), and counts at the
        // ends of what the arithmetic holds.
        {"no figures", nullptr, {uint64_t(-1), uint64_t(-1), uint64_t(-1), 4096, 4096}, green},
        {"no size", nullptr, {uint64_t(-1), 100, 50, 4096, 4096}, green},
        {"no free count", nullptr, {1000, uint64_t(-1), 50, 4096, 4096}, green},
        {"no available count", nullptr, {1000, 400, uint64_t(-1), 4096, 4096}, green},
        {"one block more free than there are", nullptr, {1000, 1001, 10, 4096, 4096}, green},
        {"nearly all ones free", nullptr, {0, uint64_t(-3), 10, 4096, 4096}, red},
        {"more used than a hundredfold fits", nullptr, {1ull << 60, 0, 0, 4096, 4096}, red},
        {"fewer than none available, more than used", nullptr, {1000, 990, uint64_t(-100), 4096, 4096}, green},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = tmp.filePath(QString("volume %1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        std::unique_ptr<dravio::test::FuseVolume> fuse;
        if (c.tmpfsSize) {
            ASSERT_EQ(::mount("dravio-space", QFile::encodeName(folder).constData(), "tmpfs", MS_NODEV | MS_NOSUID,
                              (QByteArray("size=") + c.tmpfsSize).constData()),
                      0);
            QFile f(folder + "/some data");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(n * 70000 - 123, 'x'));
        } else {
            fuse = std::make_unique<dravio::test::FuseVolume>(folder, c.fuse);
            ASSERT_TRUE(fuse->Mounted()) << fuse->Problem().toStdString();
        }

        const QString report = dfReport(folder);
        const Ingest::DfColumns df = dfColumns(report);
        ASSERT_FALSE(df.size.isEmpty()) << report.toStdString();
        struct statvfs st {};
        ASSERT_EQ(::statvfs(QFile::encodeName(folder).constData(), &st), 0);
        const Ingest::DfColumns ours = Ingest::DfColumnsOf(st);
        EXPECT_EQ(ours.size.toStdString(), df.size.toStdString()) << report.toStdString();
        EXPECT_EQ(ours.used.toStdString(), df.used.toStdString()) << report.toStdString();
        EXPECT_EQ(ours.available.toStdString(), df.available.toStdString()) << report.toStdString();
        EXPECT_EQ(ours.capacity.toStdString(), df.capacity.toStdString()) << report.toStdString();

        // The window's chart, as df's report gives it.
        w->DiskSpaceTotal.clear();
        w->checkDiskSpace(folder);
        const Ingest::DiskReport shown = Ingest::ParseDiskReport(report);
        EXPECT_EQ(w->DiskSpaceTotal.toStdString(), shown.total.toStdString());
        EXPECT_EQ(w->DiskSpaceUsed.toStdString(), shown.used.toStdString());
        EXPECT_EQ(w->DiskSpaceAvailable.toStdString(), shown.available.toStdString());
        EXPECT_DOUBLE_EQ(w->thePercent, shown.percent);
        EXPECT_DOUBLE_EQ(w->theSlice, shown.percent * 360.0);
        EXPECT_EQ(Ingest::FreeSpaceColour(w->thePercent).name().toStdString(), c.free.name().toStdString());
        EXPECT_FALSE(w->cvDiskUsage->isHidden());

        if (fuse)
            fuse->LetGo();
        else
            EXPECT_EQ(::umount2(QFile::encodeName(folder).constData(), MNT_DETACH), 0);
    }
}

// The destination that the launch checked and holds is measured through
// its descriptor: the folder the run writes into, whatever its path now
// leads to.  Once it is let go, the path is measured.
TEST_F(ProgressWindow, FreeSpaceOfTheHeldDestination)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a volume: root only";
    QPointer<wRestoreProgress> w = NewWindow();
    const QString folder = tmp.filePath("held volume");
    ASSERT_TRUE(QDir().mkpath(folder));
    dravio::test::FuseVolume volume(folder, {2000, 1000, 500, 4096, 4096});
    ASSERT_TRUE(volume.Mounted()) << volume.Problem().toStdString();
    Ingest::KeepChecked(Ingest::FolderRole::Destination, Ingest::HoldFolder(folder, false));
    ASSERT_NE(Ingest::Checked(Ingest::FolderRole::Destination), nullptr);
    volume.Detach();   // the path leads to the folder below the volume now

    // The destination as the run holds it and as the check names it: the
    // same text, or the same folder written otherwise.
    const struct {
        QString held, checked;
    } names[] = {{folder, folder}, {folder, folder + "/"}, {folder + "/", folder + "/"}};
    for (const auto &n : names) {
        SCOPED_TRACE((n.held + " checked as " + n.checked).toStdString());
        if (n.held != folder) {
            const int fd = ::fcntl(Ingest::Checked(Ingest::FolderRole::Destination)->Fd(), F_DUPFD_CLOEXEC, 3);
            Ingest::KeepChecked(Ingest::FolderRole::Destination, Ingest::HeldFolder::Adopt(fd, n.held));
            ASSERT_TRUE(Ingest::Checked(Ingest::FolderRole::Destination)->IsHeld());
        }
        w->DiskSpaceTotal.clear();
        w->checkDiskSpace(n.checked);
        EXPECT_EQ(w->DiskSpaceTotal.toStdString(), Globals::SizeFromKBytes("8000").toStdString());
        EXPECT_EQ(w->DiskSpaceUsed.toStdString(), Globals::SizeFromKBytes("4000").toStdString());
        EXPECT_EQ(w->DiskSpaceAvailable.toStdString(), Globals::SizeFromKBytes("2000").toStdString());
        EXPECT_DOUBLE_EQ(w->thePercent, 0.67);
        // The measurement's copy of the descriptor went with it.
        EXPECT_EQ(descriptorsLike(Ingest::Checked(Ingest::FolderRole::Destination)->Fd()), 1);
    }

    Ingest::ForgetChecked();
    w->checkDiskSpace(folder);
    const Ingest::DiskReport below = Ingest::ParseDiskReport(dfReport(folder));
    EXPECT_NE(below.total, Globals::SizeFromKBytes("8000"));
    EXPECT_EQ(w->DiskSpaceTotal.toStdString(), below.total.toStdString());
}

// A stalled mount: the window's events go on while the check waits (the
// Abort button among them), and after its few seconds the chart keeps what
// it showed.  While that check still hangs no other starts (each gives no
// answer); once the mount answers, the checks measure again.
TEST_F(ProgressWindow, AStalledFreeSpaceCheckHoldsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a volume: root only";
    QPointer<wRestoreProgress> w = NewWindow();
    w->checkDiskSpace(dest);
    const QString total = w->DiskSpaceTotal;
    ASSERT_NE(total, "4.0 KB");

    const QString stalledFolder = tmp.filePath("stalled volume");
    ASSERT_TRUE(QDir().mkpath(stalledFolder));
    dravio::test::FuseVolume stalled(stalledFolder, {}, true);
    ASSERT_TRUE(stalled.Mounted()) << stalled.Problem().toStdString();
    qputenv("DRAVIO_TIME_DISK_SPACE_LIMIT", "1500");
    const QString noAnswer = "wRestoreProgress.checkDiskSpace: the file system gave no answer in time for ";

    // Meanwhile the window answers, and a check that the timer asks for
    // is left out.
    bool waiting = false, abortedWhileWaiting = false, secondCheckLeftOut = false;
    QTimer::singleShot(0, w, [&] {
        if (!waiting)
            return;
        w->pbClose->click();
        abortedWhileWaiting = w->abortJob;
        w->DiskSpaceTotal.clear();
        w->tmCheckSpace_Action();
        secondCheckLeftOut = w->DiskSpaceTotal.isEmpty();
        w->DiskSpaceTotal = total;
    });
    waiting = true;
    w->checkDiskSpace(stalledFolder);
    waiting = false;
    EXPECT_TRUE(abortedWhileWaiting);
    EXPECT_TRUE(secondCheckLeftOut);
    EXPECT_EQ(w->DiskSpaceTotal, total);
    EXPECT_TRUE(Log().contains(noAnswer + stalledFolder));

    w->checkDiskSpace(dest);
    EXPECT_TRUE(Log().contains(noAnswer + dest));
    EXPECT_EQ(w->DiskSpaceTotal, total);

    // The run lets go of its folder while a check of it waits for the one
    // that hangs, which then answers: the check measures the folder it was
    // asked about all the same.
    const QString heldFolder = tmp.filePath("held volume");
    ASSERT_TRUE(QDir().mkpath(heldFolder));
    dravio::test::FuseVolume volume(heldFolder, {2000, 1000, 500, 4096, 4096});
    ASSERT_TRUE(volume.Mounted()) << volume.Problem().toStdString();
    Ingest::KeepChecked(Ingest::FolderRole::Destination, Ingest::HoldFolder(heldFolder, false));
    volume.Detach();
    // A check of it that gets no answer keeps no copy of its descriptor.
    w->checkDiskSpace(heldFolder);
    EXPECT_EQ(descriptorsLike(Ingest::Checked(Ingest::FolderRole::Destination)->Fd()), 1);
    // The check that waits ends with the answer, long before its limit.
    qputenv("DRAVIO_TIME_DISK_SPACE_LIMIT", "600000");
    QTimer::singleShot(0, w, [&] {
        Ingest::ForgetChecked();
        stalled.LetGo();
    });
    w->checkDiskSpace(heldFolder);
    EXPECT_EQ(w->DiskSpaceTotal.toStdString(), Globals::SizeFromKBytes("8000").toStdString());

    stalled.LetGo();
    qunsetenv("DRAVIO_TIME_DISK_SPACE_LIMIT");
    w->DiskSpaceTotal.clear();
    w->checkDiskSpace(dest);
    EXPECT_EQ(w->DiskSpaceTotal, total);

    // A check that hung and has answered since holds up no later one.
    const QString againFolder = tmp.filePath("stalled again");
    ASSERT_TRUE(QDir().mkpath(againFolder));
    dravio::test::FuseVolume again(againFolder, {}, true);
    ASSERT_TRUE(again.Mounted()) << again.Problem().toStdString();
    qputenv("DRAVIO_TIME_DISK_SPACE_LIMIT", "1500");
    const QStringList waitsBefore = eventDescriptorList();
    w->checkDiskSpace(againFolder);
    QStringList hangingWait = eventDescriptorList();
    for (const QString &fd : waitsBefore)
        hangingWait.removeAll(fd);
    ASSERT_EQ(hangingWait.size(), 1) << hangingWait.join(' ').toStdString();
    again.LetGo();
    // Its answer is in once it has written to its descriptor.
    ASSERT_TRUE(waitFor([&] { return eventWritten(hangingWait.first()); }));
    w->DiskSpaceTotal.clear();
    w->checkDiskSpace(dest);
    qunsetenv("DRAVIO_TIME_DISK_SPACE_LIMIT");
    EXPECT_EQ(w->DiskSpaceTotal, total);
}

// A measurement takes descriptors of its own: a copy of the caller's
// descriptor of the folder, and one to wait on.  When the caller's
// descriptor is no open one, or the process can open no more, the folder
// is not measured (never by its path, which may lead elsewhere), and the
// answer says so at once.  Without a limit, the wait lasts until the answer.
TEST(MeasureSpace, WithoutDescriptorsOfItsOwnNothingIsMeasured)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const int closed = 1000;
    ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
    Ingest::SpaceReading r = Ingest::MeasureSpace(closed, tmp.path(), 20000);
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.measured);

    // Every descriptor the process may have is taken: the lowest free one
    // is its limit.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit none = before;
    none.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    r = Ingest::MeasureSpace(-1, tmp.path(), 20000);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.measured);

    // With descriptors to be had, the same folder is measured.
    r = Ingest::MeasureSpace(-1, tmp.path(), 20000);
    EXPECT_TRUE(r.answered);
    EXPECT_TRUE(r.measured);

    // Without a limit the wait lasts until the file system answers: a
    // stalled mount that is let go answers with an error.
    if (::geteuid() != 0)
        return;
    const QString stalledFolder = tmp.filePath("stalled");
    ASSERT_TRUE(QDir().mkpath(stalledFolder));
    dravio::test::FuseVolume stalled(stalledFolder, {}, true);
    ASSERT_TRUE(stalled.Mounted()) << stalled.Problem().toStdString();
    QTimer::singleShot(50, [&] { stalled.LetGo(); });
    r = Ingest::MeasureSpace(-1, stalledFolder, -1);
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.measured);
}

// The status area wraps long lines (it has no horizontal scroll bar), and
// the display's ticks leave a selection the user has made, or is making
// with the mouse, where it is.
TEST_F(ProgressWindow, StatusAreaWrapsAndKeepsTheUsersSelection)
{
    QPointer<wRestoreProgress> w = NewWindow();
    w->resize(w->width(), 700);   // the whole status area in view
    StatusArea *area = w->taStatusOutput;
    w->sttaStatusOutputText = "first line\n" + QString("long ").repeated(120) + "end\n";
    w->tmUpdateFields_Action();
    area->Text();
    EXPECT_GT(area->document()->findBlockByNumber(1).layout()->lineCount(), 1);
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);

    // A selection made: later ticks append after it and keep it.
    QTextCursor c(area->document());
    c.setPosition(0);
    c.setPosition(5, QTextCursor::KeepAnchor);
    area->setTextCursor(c);
    w->sttaStatusOutputText = "more\n";
    w->tmUpdateFields_Action();
    EXPECT_EQ(area->textCursor().selectedText(), "first");
    EXPECT_TRUE(area->Text().endsWith("more\n"));

    // A selection being made: the button is down at the start of the text.
    area->setTextCursor(QTextCursor(area->document()));
    const QPoint start = area->cursorRect(QTextCursor(area->document())).center();
    QTest::mousePress(area->viewport(), Qt::LeftButton, {}, start);
    const int pressedAt = area->textCursor().position();
    w->sttaStatusOutputText = "again\n";
    w->tmUpdateFields_Action();
    EXPECT_EQ(area->textCursor().position(), pressedAt);
    QTest::mouseRelease(area->viewport(), Qt::LeftButton, {}, start);

    // No selection: the view follows the end again.
    w->sttaStatusOutputText = "last\n";
    w->tmUpdateFields_Action();
    EXPECT_EQ(area->textCursor().position(), area->document()->characterCount() - 1);
}

// A burst of status lines, thousands between two passes of the event loop
// (as a TAR listing brings them): a write into the widget takes at most a
// slice of them, and the writes after take the rest, in order, so that the
// area ends with the newest lines it keeps; a ScrollToEnd before them has
// those writes show the end.
TEST_F(ProgressWindow, StatusAreaWritesABurstASliceAPass)
{
    QPointer<wRestoreProgress> w = NewWindow();
    w->resize(w->width(), 700);   // the whole status area in view
    StatusArea *area = w->taStatusOutput;
    QStringList lines;
    for (int i = 0; i < 5000; ++i)
        lines << QStringLiteral("x ./d%1/file %2").arg(i / 100).arg(i);
    for (const QString &line : lines)
        area->Append(line + '\n');
    area->ScrollToEnd();
    const int written = area->document()->blockCount() - 1;   // the last block follows the last line end
    EXPECT_GT(written, 0);
    EXPECT_LE(written, StatusArea::kLinesAPass);
    // Each write is one edit of the document, so its block count changes
    // once a write.
    int most = written;
    int before = area->document()->blockCount();
    const QMetaObject::Connection counted =
        QObject::connect(area->document(), &QTextDocument::blockCountChanged, [&](int count) {
            most = std::max(most, count - before);
            before = count;
        });
    EXPECT_TRUE(waitFor([&] { return area->document()->blockCount() - 1 >= area->TailLines(); }));
    QObject::disconnect(counted);
    EXPECT_LE(most, StatusArea::kLinesAPass);
    EXPECT_EQ(area->toPlainText(), lines.mid(lines.size() - area->TailLines()).join('\n') + '\n');
    QTextCursor end(area->document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(area->viewport()->rect().contains(area->cursorRect(end)));

    // A burst without a ScrollToEnd: the writes leave the insertion point
    // where the user put it.
    area->setTextCursor(QTextCursor(area->document()));
    for (const QString &line : lines)
        area->Append("again " + line + '\n');
    EXPECT_TRUE(waitFor([&] { return area->toPlainText().endsWith("again " + lines.last() + '\n'); }));
    EXPECT_EQ(area->textCursor().position(), 0);

    // Text writes all that waits at once.
    QString kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        area->Append("once more " + lines[i] + '\n');
        if (i >= lines.size() - area->TailLines())
            kept += "once more " + lines[i] + '\n';
    }
    EXPECT_TRUE(area->Text() == kept);
}

// A stream of lines faster than anyone reads them (a TAR listing): the
// writes give the widget only the latest lines, with the end in view, so
// that most lines never become blocks of its document; once the stream
// stops, the area holds every line it keeps, the end still in view.  A
// selection the user holds keeps every line coming as it comes.
TEST_F(ProgressWindow, AFastStreamReachesTheStatusAreaAsItsLatestLines)
{
    QPointer<wRestoreProgress> w = NewWindow();
    w->resize(w->width(), 700);   // the whole status area in view
    StatusArea *area = w->taStatusOutput;
    qsizetype taken = 0;   // characters the document took in
    QObject::connect(area->document(), &QTextDocument::contentsChange,
                     [&](int, int, int added) { taken += added; });
    auto lastLineShown = [&] { return area->document()->lastBlock().previous().text(); };
    QStringList lines;
    qsizetype streamed = 0;
    for (int pass = 0; pass < 20; ++pass) {
        for (int i = 0; i < 1000; ++i) {
            lines << QStringLiteral("x ./d%1/file %2").arg(pass).arg(i);
            area->Append(lines.last() + '\n');
            streamed += lines.last().size() + 1;
        }
        ASSERT_TRUE(waitFor([&] { return lastLineShown() == lines.last(); })) << pass;
    }
    EXPECT_LT(taken * 4, streamed);
    EXPECT_TRUE(waitFor([&] { return area->document()->blockCount() - 1 == area->TailLines(); }));
    EXPECT_EQ(area->toPlainText(), lines.mid(lines.size() - area->TailLines()).join('\n') + '\n');
    QTextCursor end(area->document());
    end.movePosition(QTextCursor::End);
    EXPECT_EQ(area->textCursor().position(), end.position());
    EXPECT_TRUE(area->viewport()->rect().contains(area->cursorRect(end)));

    // A selection held, to the end: the stream comes in whole, and the
    // selection stays (growing with what comes at its end).
    QTextCursor held(area->document());
    held.setPosition(area->document()->findBlockByNumber(area->document()->blockCount() - 10).position());
    held.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    area->setTextCursor(held);
    const QString selected = area->textCursor().selectedText();
    taken = 0;
    for (int i = 0; i < 500; ++i)
        area->Append(QStringLiteral("held %1\n").arg(i));
    ASSERT_TRUE(waitFor([&] { return lastLineShown() == QLatin1String("held 499"); }));
    EXPECT_TRUE(area->textCursor().selectedText().startsWith(selected));
    EXPECT_GE(taken, 500 * 8);
}

namespace {
// The area's layout, counting the lines it lays out whose text starts with
// a given word.
class CountingLayout : public QPlainTextDocumentLayout {
public:
    CountingLayout(QTextDocument *document, QString word) : QPlainTextDocumentLayout(document), word_(std::move(word)) {}
    QRectF blockBoundingRect(const QTextBlock &block) const override
    {
        if (block.isValid() && block.layout()->lineCount() == 0 && block.text().startsWith(word_))
            ++laidOut;
        return QPlainTextDocumentLayout::blockBoundingRect(block);
    }
    mutable int laidOut = 0;

private:
    QString word_;
};
}  // namespace

// The lines that leave the top of a full area are dropped as they are: none
// is laid out on its way out (at a TAR listing's pace, laying out every line
// that leaves cost the window's thread most of a core).
TEST_F(ProgressWindow, TheStatusAreaDropsItsOldestLinesWithoutLayingThemOut)
{
    QPointer<wRestoreProgress> w = NewWindow();
    StatusArea *area = w->taStatusOutput;
    // The area's own document, counting: a new one with the same settings.
    QTextDocument *own = area->document();
    auto *document = new QTextDocument(area);
    auto *layout = new CountingLayout(document, QStringLiteral("gone"));
    document->setDocumentLayout(layout);
    document->setUndoRedoEnabled(own->isUndoRedoEnabled());
    document->setMaximumBlockCount(own->maximumBlockCount());
    document->setDefaultFont(own->defaultFont());
    area->setDocument(document);

    QString kept;
    for (int i = 0; i < area->TailLines(); ++i) {
        area->Append(QStringLiteral("gone %1\n").arg(i));
        kept += QStringLiteral("kept %1\n").arg(i);
    }
    area->ScrollToEnd();
    EXPECT_TRUE(waitFor([&] { return area->document()->blockCount() - 1 == area->TailLines(); }));
    layout->laidOut = 0;
    area->Append(kept);
    EXPECT_EQ(area->Text(), kept);
    EXPECT_EQ(layout->laidOut, 0);
}

// The chart: the used slice from the top, clockwise; the free part in the
// colour of the fill level; legend text black, or white in the dark
// appearance; no data line for a TAR tape, but one for every disk or card
// copy, whatever tape type the tape page was left at.
TEST_F(ProgressWindow, ChartPaint)
{
    const struct {
        bool dark;
        qint64 source, type;
        double percent;
        bool dataLine;
    } cases[] = {{false, 0, 0, 0.5, true},   {true, 0, 0, 0.85, true}, {false, 0, 1, 0.25, false},
                 {false, 0, 2, 0.25, true},  {false, 1, 1, 0.25, true}, {true, 1, 1, 0.5, true},
                 {false, 1, 0, 0.25, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dark << " source " << c.source << " type " << c.type << " "
                                        << c.percent);
        QApplication::setPalette(savedPalette);
        if (c.dark)
            UseDarkAppearance();
        Globals::g_IngestSource = c.source;
        Globals::g_ArchiveType = c.type;
        QPointer<wRestoreProgress> w = NewWindow();
        w->thePercent = c.percent;
        w->theSlice = c.percent * 360;
        w->DiskSpaceTotal = "1.00TB";
        w->DiskSpaceUsed = "512.00GB";
        w->DiskSpaceAvailable = "512.00GB";
        w->totalAmountRestored = 123456789;
        QImage img(525, 211, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            w->cvDiskUsage_Paint(p);
        }
        const QColor used(0x00, 0x96, 0xFF);
        const QColor free = Ingest::FreeSpaceColour(c.percent);
        EXPECT_EQ(w->theSliceColor, free);
        // Just right of the top: used; just left of the top: free.
        EXPECT_EQ(QColor(img.pixel(110, 50)), used);
        EXPECT_EQ(QColor(img.pixel(90, 50)), free);
        // Right of the centre, a little below: used beyond a quarter.
        EXPECT_EQ(QColor(img.pixel(170, 126)), c.percent > 0.26 ? used : free);
        EXPECT_EQ(QColor(img.pixel(230, 134)), used);
        EXPECT_EQ(QColor(img.pixel(230, 164)), free);
        auto textIn = [&](int top, int bottom, const QColor &colour) {
            for (int y = top; y < bottom; ++y)
                for (int x = 215; x < 520; ++x)
                    if (qAlpha(img.pixel(x, y)) > 200 && QColor(img.pixel(x, y)).rgb() == colour.rgb())
                        return true;
            return false;
        };
        const QColor ink = c.dark ? QColor(Qt::white) : QColor(Qt::black);
        EXPECT_TRUE(textIn(95, 111, ink));
        EXPECT_EQ(textIn(185, 201, ink), c.dataLine);
        delete w;
    }
}

// The chart's data line follows the data written at the display's pace,
// not only at the free-space check's, though nothing else on the window
// changes.
TEST_F(ProgressWindow, TheChartFollowsTheDataWritten)
{
    QPointer<wRestoreProgress> w = NewWindow();
    w->checkDiskSpace(dest);
    w->tmCheckSpace->stop();
    int paints = 0;
    dravio::test::EventCounter counter(QEvent::Paint, &paints);
    w->cvDiskUsage->installEventFilter(&counter);
    ASSERT_TRUE(waitFor([&] { return paints > 0; }));
    // A pass with nothing new, then whatever waits to be painted is
    // painted now.
    w->tmUpdateFields_Action();
    w->repaint();
    paints = 0;
    w->totalAmountRestored = 5 * 1024 * 1024;
    w->tmUpdateFields_Action();
    EXPECT_TRUE(waitFor([&] { return paints > 0; }, 30000));
    delete w;
}

// An empty line of the archiver is no status: the message before it stays
// the one that waits for the display.
TEST_F(ProgressWindow, AnEmptyLineLeavesTheWaitingStatusAsItIs)
{
    QPointer<wRestoreProgress> w = NewWindow();
    const QString script = Script("qva", "echo 'qva: [W012] warning - file ./a exists, not replaced'\necho\nprintf 'P:40\\n\\n'\n");
    Shell sh;
    sh.Mode = 2;
    sh.Canonical = true;
    const Ingest::RunResult r = w->ReadExtractRun(sh, Platform::ShellQuote(script),
                                                  wRestoreProgress::ExtractStyle::Standalone, [] { return true; }, 5);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(w->intprFileProgressvalue, 40);
    EXPECT_EQ(w->sttaStatusOutputText.toStdString(), "qva: [W012] warning - file ./a exists, not replaced\n");
    delete w;
}

// Screenshots of the window in the middle of a run, light and dark, saved
// under the build folder.
TEST_F(ProgressWindow, ScreenshotsMidRun)
{
    for (bool dark : {false, true}) {
        QApplication::setPalette(savedPalette);
        if (dark)
            UseDarkAppearance();
        QPointer<wRestoreProgress> w = NewWindow();
        const int menu = w->height() - w->centralWidget()->height();
        w->resize(1000, 560 + menu);
        w->checkDiskSpace(dest);
        const QString script = Script("qva", R"(
echo 'qva: restoring archive 5F3A-0001 (label "Project Reel 7")'
for i in 1 2 3 4 5 6 7 8; do
  printf 'VL:|%d|x|%d|y|./Volumes/Projects/Reel 7/Scene %02d/clip_%04d.mov\n' $i $((i * 734003200)) $i $i
  printf 'P:%d\n' $((i * 11))
done
echo 'qva: [W012] warning - file ./Volumes/Projects/Reel 7/notes.txt exists, not replaced'
printf 'P:62\n'
printf 'qva: [Q120] insert volume 2 and press return: '
read a
exit 0)");
        w->taStatusOutput->Append("Starting QVA restore ...\ncd '" + dest + "' && export QVATAB=... && qva -xvf ntape0\n");
        w->StartRun();
        w->ingestStartSeconds -= 3 * 3600 + 25 * 60 + 7;
        wRestoreProgress::SetTimerMode(w->tmUpdateFields, wRestoreProgress::TimerMode::Multiple);
        wRestoreProgress::SetTimerMode(w->tmIngestTimer, wRestoreProgress::TimerMode::Multiple);
        QString shot;
        Shell sh;
        sh.Mode = 2;
        sh.Canonical = true;
        const Ingest::RunResult r = w->ReadExtractRun(sh, Platform::ShellQuote(script), wRestoreProgress::ExtractStyle::Standalone, [&] {
            App::DoEvents(30);
            w->tmUpdateFields_Action();
            w->tmIngestTimer_Action();
            w->repaint();
            shot = shotsDir() + (dark ? "/progress-dark.png" : "/progress-light.png");
            EXPECT_TRUE(w->grab().save(shot));
            return true;
        }, 5);
        EXPECT_TRUE(r.Succeeded());
        EXPECT_EQ(w->lCurrentFile->text(), "clip_0008.mov");
        EXPECT_EQ(w->prFileProgress->value(), 62);
        EXPECT_TRUE(QFile::exists(shot));
        delete w;
    }
}
