#include "ingest/wRestoreProgress.h"

#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/MenuBar.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "ingest/ExtractOutput.h"
#include "ingest/Figures.h"
#include "ingest/FreeSpace.h"
#include "ingest/IngestDialogs.h"
#include "ingest/ProgressHost.h"
#include "ingest/StatusArea.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kContentWidth = 1000;
constexpr int kContentHeight = 424;
constexpr int kContentMaxHeight = 1000;

const QColor kDarkBlue(0x00, 0x40, 0x80);
const QColor kOliveGreen(0x40, 0x80, 0x00);
const QColor kLightBlue(0x00, 0xCA, 0xFF);
const QColor kGreen(0x00, 0xC9, 0x00);

// The free-space chart: a transparent canvas that the window paints.
class DiskUsageCanvas : public QWidget {
public:
    DiskUsageCanvas(wRestoreProgress *owner, QWidget *parent) : QWidget(parent), owner_(owner) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        owner_->cvDiskUsage_Paint(p);
    }

private:
    wRestoreProgress *owner_;
};

void setTextColour(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

QLabel *label(QWidget *parent, const char *name, const QRect &geometry, const QString &text,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setWordWrap(false);
    l->setAlignment(align);
    return l;
}

QTimer *timer(QObject *parent, const char *name, int periodMs)
{
    auto *t = new QTimer(parent);
    t->setObjectName(QLatin1String(name));
    t->setInterval(periodMs);
    return t;
}

// How long a free-space check may take: 5 s, or the setting
// DRAVIO_TIME_DISK_SPACE_LIMIT.  The time scale does not shorten it: a
// network file system takes its while however short the other waits are.
int diskSpaceLimitMs()
{
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("DRAVIO_TIME_DISK_SPACE_LIMIT", &ok);
    return ok && set >= 0 ? set : 5000;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, opening, closing.

wRestoreProgress *wRestoreProgress::Begin(QWidget *mainWindow)
{
    auto *w = new wRestoreProgress(mainWindow);
    QPointer<wRestoreProgress> guard(w);
    if (auto *host = Ingest::ProgressHost::Of(mainWindow))
        host->wRestore = w;
    w->show();
    w->Event_Open();
    return guard.data();
}

wRestoreProgress::wRestoreProgress(QWidget *mainWindow)
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                               | Qt::WindowMinMaxButtonsHint)
{
    setObjectName(QStringLiteral("wRestoreProgress"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Marlox Dravio - Operation Status"));
    buildControls();

    // 1. The appearance is asked once; a later change keeps these colours.
    if (Ingest::DarkAppearance()) {
        for (QLabel *l : {lCurrentFile, lCurrentPath, lIngestStartTime, lIngestRunSeconds, lIngestSpeed})
            setTextColour(l, kLightBlue);
        setTextColour(lFileSize, kGreen);
    }
    // 2.
    myParentWindow = mainWindow;

    MainMenuBar::InstallIn(this);
    AddMenuHandlers();
    // The content area is 1000 wide and 424 to 1000 high; the menu bar comes on top.
    const int menuHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    resize(kContentWidth, kContentHeight + menuHeight);
    // Over the main window, and wholly on the screen.
    Dialogs::PlaceOnScreen(this, mainWindow);
}

wRestoreProgress::~wRestoreProgress() = default;

void wRestoreProgress::buildControls()
{
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    content_->setMinimumSize(kContentWidth, kContentHeight);
    content_->setMaximumSize(kContentWidth, kContentMaxHeight);
    setCentralWidget(content_);
    const bool dark = Ingest::DarkAppearance();
    // "Black" captions are the platform's text colour, which is black in the
    // light appearance.
    auto caption = [&](QLabel *l) {
        if (!dark)
            setTextColour(l, Qt::black);
        return l;
    };

    taStatusOutput = new StatusArea(content_);
    taStatusOutput->setObjectName(QStringLiteral("taStatusOutput"));
    taStatusOutput->setGeometry(20, 424, 960, 120);
    QFont mono(QStringLiteral("Andale Mono"));
    mono.setFamilies({QStringLiteral("Andale Mono"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(12);
    taStatusOutput->setFont(mono);
    {
        QPalette pal = taStatusOutput->palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, Qt::black);
        taStatusOutput->setPalette(pal);
    }

    lCurrentPath = label(content_, "lCurrentPath", QRect(147, 40, 833, 20), QString());
    setTextColour(lCurrentPath, kDarkBlue);

    cvDiskUsage = new DiskUsageCanvas(this, content_);
    cvDiskUsage->setObjectName(QStringLiteral("cvDiskUsage"));
    cvDiskUsage->setGeometry(39, 129, 525, 211);
    cvDiskUsage->setAutoFillBackground(false);
    cvDiskUsage->hide();

    tmCheckSpace = timer(this, "tmCheckSpace", Timing::Ms("CHECK_SPACE", 1500));
    connect(tmCheckSpace, &QTimer::timeout, this, &wRestoreProgress::tmCheckSpace_Action);
    SetTimerMode(tmCheckSpace, TimerMode::Multiple);

    lRestoreHeader = caption(label(content_, "lRestoreHeader", QRect(20, 14, 960, 30), QStringLiteral("Ingest Status")));
    QFont header(QStringLiteral("Arial Hebrew"));
    header.setFamilies({QStringLiteral("Arial Hebrew"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                        QStringLiteral("DejaVu Sans")});
    header.setPointSize(16);
    header.setBold(true);
    lRestoreHeader->setFont(header);

    lCurrentFile = label(content_, "lCurrentFile", QRect(147, 61, 833, 20), QString());
    setTextColour(lCurrentFile, kDarkBlue);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    Label1 = caption(label(content_, "Label1", QRect(20, 40, 100, 20), QStringLiteral("Path"), right));
    Label2 = caption(label(content_, "Label2", QRect(20, 61, 100, 20), QStringLiteral("Filename"), right));
    Label3 = caption(label(content_, "Label3", QRect(20, 83, 100, 20), QStringLiteral("File Size"), right));
    lFileSize = label(content_, "lFileSize", QRect(147, 83, 100, 20), QString());
    setTextColour(lFileSize, kOliveGreen);

    prFileProgress = new QProgressBar(content_);
    prFileProgress->setObjectName(QStringLiteral("prFileProgress"));
    prFileProgress->setGeometry(259, 83, 672, 20);
    prFileProgress->setRange(0, 99);
    prFileProgress->setValue(0);
    prFileProgress->setTextVisible(false);

    pbClose = new QPushButton(QStringLiteral("Abort"), content_);
    pbClose->setObjectName(QStringLiteral("pbClose"));
    pbClose->setGeometry(869, 384, 111, 20);
    pbClose->setAutoDefault(false);
    pbClose->setDefault(false);
    connect(pbClose, &QPushButton::clicked, this, &wRestoreProgress::pbClose_Action);

    tmUpdateFields = timer(this, "tmUpdateFields", Timing::Ms("UPDATE_FIELDS", 100));
    connect(tmUpdateFields, &QTimer::timeout, this, &wRestoreProgress::tmUpdateFields_Action);

    Label4 = caption(label(content_, "Label4", QRect(576, 248, 159, 20), QStringLiteral("Ingest Started:"), right));
    Label5 = caption(label(content_, "Label5", QRect(576, 278, 159, 20), QStringLiteral("Run Time:"), right));
    Label6 = caption(label(content_, "Label6", QRect(576, 308, 159, 20), QStringLiteral("Effective Throughput:"), right));
    lIngestStartTime = label(content_, "lIngestStartTime", QRect(747, 248, 100, 20), QStringLiteral("00:00:00"));
    lIngestRunSeconds = label(content_, "lIngestRunSeconds", QRect(747, 278, 100, 20), QStringLiteral("00:00:00"));
    lIngestSpeed = label(content_, "lIngestSpeed", QRect(747, 308, 100, 20), QStringLiteral("0 MB/sec"));
    for (QLabel *l : {lIngestStartTime, lIngestRunSeconds, lIngestSpeed})
        setTextColour(l, kDarkBlue);

    tmIngestTimer = timer(this, "tmIngestTimer", Timing::Ms("INGEST_TIMER", 400));
    connect(tmIngestTimer, &QTimer::timeout, this, &wRestoreProgress::tmIngestTimer_Action);
}

void wRestoreProgress::AddMenuHandlers()
{
    MainMenuBar::Bind(this, QStringLiteral("About"), [this] { return _About_Action(); });
    MainMenuBar::Bind(this, QStringLiteral("HelpEnableDebug"), [this] { return _HelpEnableDebug_Action(); });
}

bool wRestoreProgress::_About_Action()
{
    Ingest::ShowAbout();
    return true;
}

bool wRestoreProgress::_HelpEnableDebug_Action()
{
    Debug::SetDebugEnabled(true);
    Debug::Show();
    return true;
}

void wRestoreProgress::Event_Open()
{
    // Begin opens each window once.
    inOpen_ = true;
    // 1-5.
    Globals::TopWindow = this;
    if (myParentWindow)
        myParentWindow->hide();
    checkDiskSpace(Globals::gRestorePath);
    SetTimerMode(tmCheckSpace, TimerMode::Multiple);
    repaint();

    // 6. The runner of this source, archive type and library mode.
    bool summary = false;
    runnerActive_ = true;
    // Abort and the close request reach the window whatever wait of the run
    // shows its please-wait sheet.
    Standby::KeepUsableUnderSheet(this, true);
    if (Globals::g_IngestSource == 1) {
        runDisktoDisk();
        summary = true;
    } else {
        pbClose->setText(QStringLiteral("Abort"));
        switch (Globals::g_ArchiveType) {
        case 0:
            if (Globals::useLibrary)
                runQVALibRestore();
            else
                runQVARestore();
            break;
        case 1:
            for (QWidget *w : {static_cast<QWidget *>(Label6), static_cast<QWidget *>(lIngestSpeed),
                               static_cast<QWidget *>(prFileProgress), static_cast<QWidget *>(lFileSize),
                               static_cast<QWidget *>(Label3)})
                w->hide();
            if (Globals::useLibrary)
                runTARLibRestore();
            else
                runTARRestore();
            break;
        case 2:
            if (Globals::useLibrary)
                runLTFSLibRestore();
            else
                runLTFSRestore();
            summary = true;
            break;
        default:
            // The launch resolves an unknown type before it creates the window.
            Debug::Print("wRestoreProgress.Open: no runner for archive type " + QString::number(Globals::g_ArchiveType));
            break;
        }
    }
    runnerActive_ = false;
    // The run has ended, however it ended: the folders its launch checked
    // and kept are let go (a card on its own file system can then be
    // unmounted), and the chart shows the run's last figures.
    Ingest::ForgetChecked();
    cvDiskUsage->update();
    Standby::KeepUsableUnderSheet(this, false);
    // 7. The run is over: the button says so while the summary shows too.
    pbClose->setText(QStringLiteral("Close"));
    if (summary)
        Ingest::ShowSummaryWithin(this);
    inOpen_ = false;
    if (closeAfterOpen_)
        close();
}

void wRestoreProgress::closeEvent(QCloseEvent *e)
{
    if (inOpen_) {
        // The ingest is on the stack: the window stays until it is over.
        e->ignore();
        if (abortPausing_) {
            // Abort is confirmed already: the window goes once the run is over.
            closeAfterOpen_ = true;
        } else if (runnerActive_ && !gaveUp_ && !abortJob) {
            // The user closed a running ingest: ask as the Abort button does.
            if (!inAbortQuestion_ && pbClose->text() != QLatin1String("Close")) {
                pbClose_Action();
                if (abortJob)
                    closeAfterOpen_ = true;
            }
        } else {
            closeAfterOpen_ = true;
        }
        return;
    }
    // Event_Close.
    tmCheckSpace->stop();
    if (myParentWindow) {
        myParentWindow->show();
        Globals::TopWindow = myParentWindow.data();
    } else if (Globals::TopWindow == this) {
        Globals::TopWindow = nullptr;
    }
    e->accept();
}

void wRestoreProgress::requestClose()
{
    if (myParentWindow) {
        myParentWindow->show();
        Ingest::ProgressHost::Of(myParentWindow)->ArmClose(this);
    } else {
        // No main window to do it: close on the next pass of the event loop.
        QTimer::singleShot(Timing::Ms("CLOSE_RESTORE", 1), this, [this] { close(); });
    }
}

void wRestoreProgress::GiveUp()
{
    gaveUp_ = true;
    requestClose();
}

// ---------------------------------------------------------------------------
// Display and abort.

void wRestoreProgress::SetTimerMode(QTimer *t, TimerMode mode)
{
    // t: one of a window's own timers, made with it.
    switch (mode) {
    case TimerMode::Off:
        t->stop();
        return;
    case TimerMode::Single:
        if (!t->isSingleShot() || !t->isActive()) {
            t->setSingleShot(true);
            t->start();
        }
        return;
    case TimerMode::Multiple:
        if (t->isSingleShot() || !t->isActive()) {
            t->setSingleShot(false);
            t->start();
        }
        return;
    }
}

void wRestoreProgress::tmUpdateFields_Action()
{
    if (lFileSize->text() != stlFileSizeText)
        lFileSize->setText(stlFileSizeText);
    if (lCurrentFile->text() != stlCurrentFileText)
        lCurrentFile->setText(stlCurrentFileText);
    if (lCurrentPath->text() != stlCurrentPathText)
        lCurrentPath->setText(stlCurrentPathText);
    SetFileProgress(intprFileProgressvalue);
    // The chart's legend follows the data written as the labels do.
    if (totalAmountRestored != legendBytes_)
        cvDiskUsage->update();
    taStatusOutput->Append(sttaStatusOutputText);
    sttaStatusOutputText.clear();
    taStatusOutput->ScrollToEnd();
}

void wRestoreProgress::SetFileProgress(qint64 value)
{
    const int v = int(qBound(qint64(prFileProgress->minimum()), value, qint64(prFileProgress->maximum())));
    if (prFileProgress->value() != v)
        prFileProgress->setValue(v);
}

void wRestoreProgress::StartRun()
{
    ingestDate = QDateTime::currentDateTime();
    ingestStartSeconds = double(ingestDate.toMSecsSinceEpoch()) / 1000.0;
    lIngestStartTime->setText(Ingest::TimeOfDay(ingestDate));
    runStartBytes_ = totalAmountRestored;
}

qint64 wRestoreProgress::RunBytes() const
{
    // Runners that take the archiver's running total start each run from 0.
    return totalAmountRestored >= runStartBytes_ ? totalAmountRestored - runStartBytes_ : totalAmountRestored;
}

void wRestoreProgress::ResetRunLabels()
{
    lIngestRunSeconds->setText(QStringLiteral("00:00:00"));
    lIngestSpeed->setText(QStringLiteral("0 MB/sec"));
    lIngestStartTime->setText(QStringLiteral("00:00:00"));
}

void wRestoreProgress::EndFileProgress(bool aborted)
{
    if (!aborted)
        intprFileProgressvalue = 100;
}

void wRestoreProgress::NoteLateAbort()
{
    const QString note = QStringLiteral("Abort was confirmed after the work had already ended: nothing was "
                                        "interrupted, and the ingest ends as it went.");
    Debug::Print(QStringLiteral("wRestoreProgress: ") + note);
    // After what the run printed last.
    taStatusOutput->Append(sttaStatusOutputText);
    sttaStatusOutputText.clear();
    taStatusOutput->Append(note + '\n');
    taStatusOutput->ScrollToEnd();
}

void wRestoreProgress::tmIngestTimer_Action()
{
    ingestDate = QDateTime::currentDateTime();
    ingestRunSeconds = double(ingestDate.toMSecsSinceEpoch()) / 1000.0 - ingestStartSeconds;
    lIngestRunSeconds->setText(Ingest::FormatRunTime(ingestRunSeconds));
    // This run's bytes over this run's time, as the run time beside it.
    lIngestSpeed->setText(Ingest::FormatThroughput(RunBytes(), ingestRunSeconds));
}

void wRestoreProgress::pbClose_Action()
{
    if (pbClose->text() == QLatin1String("Close")) {
        requestClose();
        return;
    }
    // The pause of an abort already under way: the button (which the
    // please-wait sheet leaves usable) asks nothing more.  While the
    // question shows, its window-modal sheet keeps every click and key from
    // the window.
    if (abortPausing_)
        return;
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Abort Current Ingest Operaiton?");
    dlg.Explanation = QStringLiteral("Aborting the current ingest oepration will leave the current copied data on "
                                     "your destination volume,. but no further files will be copied.");
    dlg.ActionCaption = QStringLiteral("Abort");
    dlg.CancelVisible = true;
    dlg.CancelDefault = true;
    // While the question shows, and through the abort's pause, the command
    // the run reads goes on writing and may end by itself: its output is
    // taken in meanwhile, so that it is not held up by a full terminal, and
    // an abort confirmed after its end finds it ended.  The window stays
    // while it asks: the run it belongs to waits on the stack below.
    QTimer collect;
    collect.setInterval(Timing::Ms("COLLECT_OUTPUT", 20));
    QObject::connect(&collect, &QTimer::timeout, [this] {
        if (runShell_)
            runShell_->Collect();
    });
    collect.start();
    inAbortQuestion_ = true;
    const Dialogs::Answer answer = Dialogs::Show(dlg, this);
    inAbortQuestion_ = false;
    if (answer != Dialogs::Answer::Action) {
        abortJob = false;
        return;
    }
    // A please-wait sheet that a wait of the run already shows (a load, an
    // unload, a wait for a tape) stays its opener's: it shows the abort for
    // the pause and then what it showed before, Cancel button included.
    struct Stored {
        QString message, explanation, caption;
        QImage icon;
        bool wheel, cancel;
    } const before{Globals::myStandbySheetMessage, Globals::myStandbySheetExplanation,
                   Globals::myStandbySheetCancelCaption, Globals::myStandbySheetIcon,
                   Globals::myStandbySheetProgressVisible, Globals::myStandbySheetCancelVisible};
    Globals::BuildStandbySheetDialog(QStringLiteral("Aborting Ingest Operation"),
                                     QStringLiteral("Please wait while the current operation is aborted..."),
                                     Pictures::Get(QStringLiteral("stop")), true, false, QString());
    QPointer<wRestoreProgress> self(this);
    const bool own = Standby::ShowOrRefreshSheet(this);
    const int pass = Timing::Ms("ABORT_PAUSE", 10);
    abortPausing_ = true;
    for (int i = 0; i < 41 && self; ++i)
        App::DoEvents(pass);
    if (self)
        abortPausing_ = false;
    if (own) {
        Standby::CloseSheetIfShowing();
    } else {
        Globals::myStandbySheetMessage = before.message;
        Globals::myStandbySheetExplanation = before.explanation;
        Globals::myStandbySheetIcon = before.icon;
        Globals::myStandbySheetProgressVisible = before.wheel;
        Globals::myStandbySheetCancelVisible = before.cancel;
        Globals::myStandbySheetCancelCaption = before.caption;
        if (Globals::g_WstandbySheetShowing)
            wStandbySheet::Get()->UpdateNow();
    }
    if (!self)
        return;
    abortJob = true;
}

void wRestoreProgress::StopForExit()
{
    if (!stopForExit_)
        Debug::Print(QStringLiteral("wRestoreProgress: the application is ending: the ingest stops"));
    stopForExit_ = true;
    if (inOpen_) {
        abortJob = true;
        closeAfterOpen_ = true;
    }
}

QString wRestoreProgress::RunEndText(const Ingest::RunResult &r)
{
    if (r.aborted)
        return QStringLiteral("Ingest aborted by user");
    if (r.Succeeded())
        return QStringLiteral("Ingest Completed");
    if (r.timedOut)
        return QStringLiteral("Ingest failed: the command did not end in time");
    if (r.ownerGone || r.stopped)
        return QStringLiteral("Ingest stopped");
    return QStringLiteral("Ingest failed (exit code %1)").arg(r.exitCode);
}

// ---------------------------------------------------------------------------
// Free space.

void wRestoreProgress::tmCheckSpace_Action() { checkDiskSpace(Globals::gRestorePath); }

void wRestoreProgress::checkDiskSpace(const QString &path)
{
    // The figures df -k gives, read straight from the file system: through
    // the folder the run holds when the path is the destination it checked,
    // else by the path.  A stalled mount must not hold the window: the
    // window's events go on while the file system is asked, and it gets a
    // few seconds (setting DISK_SPACE_LIMIT) before the chart keeps its last
    // figures.  A check that the timer asks for meanwhile is left out.
    if (checkingSpace_)
        return;
    checkingSpace_ = true;
    QPointer<wRestoreProgress> self(this);
    const Ingest::HeldFolder *held = Ingest::Checked(Ingest::FolderRole::Destination);
    // (A folder not held has no descriptor: it is measured by its path.)
    const bool destination = held && (held->Path() == path || held->Path() == Ingest::AbsolutePath(path));
    const Ingest::SpaceReading space =
        Ingest::MeasureSpace(destination ? held->Fd() : -1, path, diskSpaceLimitMs());
    if (!self)
        return;
    checkingSpace_ = false;
    if (!space.answered) {
        Debug::Print(QStringLiteral("wRestoreProgress.checkDiskSpace: the file system gave no answer in time for ")
                     + path);
        return;
    }
    // A folder that cannot be measured shows as df's report of it would:
    // no figures.
    const Ingest::DiskReport r =
        Ingest::DiskReportOf(space.measured ? Ingest::DfColumnsOf(space.figures) : Ingest::DfColumns{});
    DiskSpaceTotal = r.total;
    DiskSpaceAvailable = r.available;
    DiskSpaceUsed = r.used;
    thePercent = r.percent;
    theSlice = thePercent * 360.0;
    cvDiskUsage->update();
    cvDiskUsage->show();
}

void wRestoreProgress::cvDiskUsage_Paint(QPainter &g)
{
    g.setRenderHint(QPainter::Antialiasing);
    const QColor text = Ingest::DarkAppearance() ? QColor(0xFF, 0xFF, 0xFF) : QColor(0, 0, 0);
    theSliceColor = Ingest::FreeSpaceColour(thePercent);

    const QRectF disc(100 - 90, 120 - 90, 180, 180);
    g.setPen(Qt::NoPen);
    g.setBrush(theSliceColor);
    g.drawEllipse(disc);
    // From the top (-1.57 rad from 3 o'clock), clockwise on the screen:
    // Qt counts angles counter-clockwise in 1/16 degree.
    g.setBrush(Ingest::kUsedSpaceColour);
    const double startDeg = 1.57 * 180.0 / M_PI;
    g.drawPie(disc, int(std::lround(startDeg * 16)), -int(std::lround(theSlice * 16)));

    auto box = [&](const QColor &c, int cx, int cy) {
        g.setPen(Qt::NoPen);
        g.setBrush(c);
        g.drawRect(QRectF(cx - 15, cy - 10, 30, 20));
    };
    g.setPen(text);
    g.drawText(QPointF(215, 109), QStringLiteral("Total Filesystem Space - ") + DiskSpaceTotal);
    box(Ingest::kUsedSpaceColour, 230, 134);
    g.setPen(text);
    g.drawText(QPointF(250, 139), QStringLiteral("  Used Space - ") + DiskSpaceUsed);
    box(theSliceColor, 230, 164);
    g.setPen(text);
    g.drawText(QPointF(250, 169), QStringLiteral("  Available Space - ") + DiskSpaceAvailable);
    legendBytes_ = totalAmountRestored;
    // The run's own source decides: a disk or card copy writes what it
    // counts whatever tape type the tape page shows; a TAR tape's run
    // counts nothing it could show.
    if (Globals::g_IngestSource == 1 || Globals::g_ArchiveType != 1)
        g.drawText(QPointF(215, 199), TotalDataWrittenText());
}

QString wRestoreProgress::TotalDataWrittenText() const
{
    return QStringLiteral("Total Data Written - ") + Ingest::DataWrittenText(totalAmountRestored);
}

// ---------------------------------------------------------------------------
// Reading a command.

Ingest::RunResult wRestoreProgress::RunShell(Shell &sh, const QString &commandLine, Ingest::RunOptions options)
{
    options.owner = this;
    QPointer<wRestoreProgress> self(this);
    // An abort confirmed once the command had ended by itself interrupts
    // nothing: the rest of its output is read, and it ends as it went.
    options.abortRequested = [self, &sh] { return self && self->abortJob && sh.IsRunning(); };
    Shell *const before = runShell_;
    runShell_ = &sh;
    const Ingest::RunResult r = Ingest::RunShell(sh, commandLine, options);
    if (self)
        runShell_ = before;
    return r;
}

Ingest::RunResult wRestoreProgress::ReadExtractRun(Shell &sh, const QString &commandLine, ExtractStyle style,
                                                   const std::function<bool()> &nextVolume, int yieldMs,
                                                   bool *sawEndOfData)
{
    Ingest::RunOptions o;
    o.yieldMs = yieldMs;
    o.isPrompt = Ingest::IsNextVolumePrompt;
    if (sawEndOfData)
        *sawEndOfData = false;
    o.line = [&](const QString &line) {
        if (sawEndOfData && line.contains(Ingest::kEndOfDataWarning, Qt::CaseInsensitive))
            *sawEndOfData = true;
        ParseExtractLine(sh, line, style, nextVolume);
        return true;
    };
    return RunShell(sh, commandLine, o);
}

void wRestoreProgress::ParseExtractLine(Shell &sh, const QString &line, ExtractStyle style,
                                        const std::function<bool()> &nextVolume)
{
    const bool library = style == ExtractStyle::Library;
    if (library && line.contains(Ingest::kSummaryMarker, Qt::CaseInsensitive))
        Globals::b_RestoreCompleted = true;
    if (!library && line.isEmpty())
        return;
    const Ingest::ExtractLine x = Ingest::ParseExtractLine(line);
    switch (x.kind) {
    case Ingest::ExtractLine::Kind::File: {
        const QString size = Globals::SizeFromBytes(quint64(std::max<qint64>(x.size, 0)));
        if (library) {
            SetFileProgress(0);
            lCurrentPath->setText(x.folder);
            lCurrentFile->setText(x.name);
            lFileSize->setText(size);
        } else {
            intprFileProgressvalue = 0;
            stlCurrentPathText = x.folder;
            stlCurrentFileText = x.name;
            stlFileSizeText = size;
        }
        totalAmountRestored += x.size;
        return;
    }
    case Ingest::ExtractLine::Kind::Progress:
        if (library)
            SetFileProgress(x.percent);
        else
            intprFileProgressvalue = x.percent;
        return;
    case Ingest::ExtractLine::Kind::Prompt: {
        const bool go = nextVolume();
        sh.WriteLine(go ? QString() : QStringLiteral("Q"));
        return;
    }
    case Ingest::ExtractLine::Kind::Other:
        if (library)
            taStatusOutput->Append(line + '\n');
        else
            sttaStatusOutputText = line + '\n';
        return;
    }
}
