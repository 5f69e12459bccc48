#pragma once
// The progress window in which every ingest runs and is watched.
//
// Launching an ingest (the main window's launch methods, or a test): put the
// ingest's choices into Globals (source, archive type, library mode,
// gRestorePath, qvaCommand or tarCommand, tapedev, the slot range, ...),
// then call
//
//     wRestoreProgress *w = wRestoreProgress::Begin(mainWindow);
//
// Begin creates the window, keeps it as the main window's wRestore (see
// ingest/ProgressHost.h), shows it and runs the whole ingest in its open
// event: it hides the main window, starts the free-space check, calls the
// runner for the source, archive type and library mode, turns Abort into
// Close and shows the summary after disk and LTFS ingests.  It returns when
// all of that is over, with the window (or nullptr when the window closed
// itself meanwhile, after a runner gave up).
//
// The runners are methods of this window.  They report through the buffered
// fields (stl*Text, sttaStatusOutputText, intprFileProgressvalue), which the
// display timer copies into the controls, read the choices from Globals and
// test abortJob after each piece of output; they read their command through
// RunShell (one loop for all of them, see ingest/RunLoop.h).
//
// The window is never destroyed while its open event runs: a close that
// arrives meanwhile is an abort request when a runner is at work (the user
// confirms it as with the Abort button) and is carried out once the open
// event has ended.
#include "ingest/CopyOutput.h"
#include "ingest/HeldFolder.h"
#include "ingest/RunLoop.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QPainter;
class QProgressBar;
class QPushButton;
class QTimer;
class Shell;
class StatusArea;
struct Tapes;

class wRestoreProgress : public QMainWindow {
    Q_OBJECT
public:
    // The launch: see above.
    static wRestoreProgress *Begin(QWidget *mainWindow);

    // Builds the window for the main window that creates it; the ingest
    // runs only in Event_Open.
    explicit wRestoreProgress(QWidget *mainWindow);
    ~wRestoreProgress() override;

    // ---- Properties --------------------------------------------------------
    bool abortJob = false;
    QString DiskSpaceTotal, DiskSpaceUsed, DiskSpaceAvailable;
    double thePercent = 0;
    double theSlice = 0;
    QColor theSliceColor;
    QDateTime ingestDate;
    double ingestStartSeconds = 0;
    double ingestRunSeconds = 0;
    qint64 intprFileProgressvalue = 0;
    QPointer<QWidget> myParentWindow;
    QString stlCurrentPathText;
    QString stlCurrentFileText;
    QString stlFileSizeText;
    QString sttaStatusOutputText;
    qint64 totalAmountRestored = 0;

    // ---- Controls, in the order the window creates them --------------------
    StatusArea *taStatusOutput = nullptr;
    QLabel *lCurrentPath = nullptr;
    QWidget *cvDiskUsage = nullptr;
    QTimer *tmCheckSpace = nullptr;
    QLabel *lRestoreHeader = nullptr;
    QLabel *lCurrentFile = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *lFileSize = nullptr;
    QProgressBar *prFileProgress = nullptr;
    QPushButton *pbClose = nullptr;
    QTimer *tmUpdateFields = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *lIngestStartTime = nullptr;
    QLabel *lIngestRunSeconds = nullptr;
    QLabel *lIngestSpeed = nullptr;
    QTimer *tmIngestTimer = nullptr;

    // ---- Handlers ------------------------------------------------------------
    void cvDiskUsage_Paint(QPainter &g);
    // The chart's last legend line: the bytes the current or last copy wrote.
    QString TotalDataWrittenText() const;
    void tmCheckSpace_Action();
    void pbClose_Action();
    // The application is ending (a signal, as Quit): the run stops as after
    // a confirmed abort, without asking, and the window closes once the run
    // is over.
    void StopForExit();
    void tmUpdateFields_Action();
    void tmIngestTimer_Action();
    void Event_Open();
    bool _About_Action();
    bool _HelpEnableDebug_Action();

    // The tape change a QVA runner asks for on a next-volume prompt: true
    // when the next tape is ready (standalone: the user changed it; library:
    // slot cur went back, slot next was loaded), false otherwise.
    bool ChangeTape();
    bool ChangeTape(qint64 cur, qint64 next);

    // Measures the volume that holds path and repaints the chart.
    void checkDiskSpace(const QString &path);

    // ---- Runners ---------------------------------------------------------------
    // Called only by Event_Open, each without arguments and result.
    virtual void runQVALibRestore();
    virtual void runQVARestore();
    virtual void runDisktoDisk();
    virtual void runLTFSLibRestore();
    virtual void runLTFSRestore();
    virtual void runTARLibRestore();
    virtual void runTARRestore();

    // ---- Copy runners: runDisktoDisk, runLTFSRestore, runLTFSLibRestore ----
    // The three copy a folder tree through the archiver's create | extract
    // pipeline (ingest/CopyOutput.h) and keep one result record per copy.
    enum class CopyVariant { Disk, LtfsStandalone, LtfsLibrary };
    struct CopyOutcome {
        bool ran = false;          // the pipeline was started
        bool succeeded = false;    // it ran to its end, and no stage reported an error
        Ingest::RunResult result;
        QString endText;           // "Ingest Completed", "Ingest aborted by user" or what went wrong
    };
    // Runs the copy of command from its source folder into the folder dest
    // holds: the source entered through source when it is given (the disk
    // copy's, held as its launch checked it), else by its path, tested just
    // before the run.  command names the folders as the log shows them.
    CopyOutcome runCopy(Shell &sh, Ingest::CopyCommand command, const Ingest::HeldFolder *source,
                        const Ingest::HeldFolder &dest, Tapes &rec, CopyVariant variant);
    // runCopy from the root of the volume that Globals::MountVolume mounted.
    CopyOutcome copyVolume(Shell &sh, const Ingest::CopyCommand &command, const Ingest::HeldFolder &dest, Tapes &rec,
                           CopyVariant variant);
    // Runs the copy commandLine in sh (logged as shownLine): notes the start,
    // sets the display timers going and parses the create run's output into
    // the display and into rec until the pipeline has ended or was aborted.
    Ingest::RunResult runCopyPipeline(Shell &sh, const QString &shownLine, const QString &commandLine, Tapes &rec,
                                      CopyVariant variant);
    // One line of the create run's output.
    void parseCopyOutputLine(const QString &line, Tapes &rec, CopyVariant variant);
    // Starts a copy's count of the bytes written at 0.
    void StartCopyCount();
    // The summary's row for a volume that was not read, with why (in its
    // file count: "Ingest failed: ..." or "Ingest aborted"); an error row
    // when it failed.
    static Tapes NotReadRow(const QString &name, const QString &why, bool failed = true);

    // ---- Services of the runners -------------------------------------------------

    // Timer run modes: off, fire once, repeat.  Setting a timer to a mode it
    // is not in (or that has run out) starts it afresh.
    enum class TimerMode { Off, Single, Multiple };
    static void SetTimerMode(QTimer *timer, TimerMode mode);

    // The start of a run: ingestDate, ingestStartSeconds, lIngestStartTime
    // (time of day), and the byte count from which this run's throughput counts.
    void StartRun();
    // lIngestRunSeconds "00:00:00", lIngestSpeed "0 MB/sec", lIngestStartTime "00:00:00".
    void ResetRunLabels();
    // The end of a run on the progress bar: full when the run went to its
    // end; where the abort left it when an abort stopped it.
    void EndFileProgress(bool aborted);
    // An abort confirmed after the work had ended by itself: says so in the
    // status area (the run's own end text stands).  Each runner calls it
    // once, at its end.
    void NoteLateAbort();
    // The bytes restored since the current run started.
    qint64 RunBytes() const;

    // Giving up: shows the main window and has this window closed through
    // the main window's tmCloseRestore once the event loop runs.
    void GiveUp();

    // Runs commandLine in sh through the shared loop (see ingest/RunLoop.h)
    // on behalf of this window: abortJob is the abort request, and the loop
    // stops when the window is gone.  The runner gives its own parser, yield
    // and prompt test in options.
    Ingest::RunResult RunShell(Shell &sh, const QString &commandLine, Ingest::RunOptions options);

    // How the archiver's extract output reaches the display: the standalone
    // runner's way (buffered fields, empty lines skipped, each other line
    // replaces the buffered status text) or the library runner's (the
    // controls directly, every other line appended to the status area, the
    // summary marker sets Globals::b_RestoreCompleted).
    enum class ExtractStyle { Standalone, Library };
    // Runs an archiver extract command and reads its output until it ends.
    // On a next-volume prompt nextVolume (every caller gives one) runs the tape
    // change; the archiver is answered with an empty line on true, "Q" on false.
    // sawEndOfData, when given, is set when the archiver warned that it found
    // no recorded data (its warning W004).
    Ingest::RunResult ReadExtractRun(Shell &sh, const QString &commandLine, ExtractStyle style,
                                     const std::function<bool()> &nextVolume, int yieldMs,
                                     bool *sawEndOfData = nullptr);
    // One line of extract output, as ReadExtractRun handles it.
    void ParseExtractLine(Shell &sh, const QString &line, ExtractStyle style, const std::function<bool()> &nextVolume);

    // The progress bar's value, kept within its range (its maximum is 99).
    void SetFileProgress(qint64 value);

    // The status line for the end of a run: "Ingest aborted by user",
    // "Ingest Completed", or what went wrong.
    static QString RunEndText(const Ingest::RunResult &result);

    // True while the open event runs (the ingest is on the stack).
    bool InOpenEvent() const { return inOpen_; }

    // ---- The run's folders (ingest/HeldFolder.h) ---------------------------------
    // The folder at path that the launch checked for role, held for the run
    // when path still leads to it (root's access as RootAccess(underSudo)
    // says); otherwise not held, with the reason, which names the folder.
    Ingest::HeldFolder HoldRunFolder(Ingest::FolderRole role, const QString &path, bool underSudo);
    // The tape runners' destination, gRestorePath, held likewise; when it
    // cannot be used, the reason is logged with the runner's name, the user
    // is told and the run is given up.
    Ingest::HeldFolder HoldDestination(bool underSudo, const QString &runner);

    // ---- Library runners (QVA, TAR) ----------------------------------------------
    // The device of the library's first drive, into which the library runners
    // load every tape.  Empty when the library has none: the user has then
    // been told, and the run given up (runner names the runner in the log).
    QString LibraryFirstDrive(const QString &runner);

protected:
    // Event_Close: the free-space check stops, the main window comes back
    // and becomes TopWindow.
    void closeEvent(QCloseEvent *e) override;

private:
    void buildControls();
    void AddMenuHandlers();
    void requestClose();

    bool inOpen_ = false;        // Event_Open is on the stack
    bool runnerActive_ = false;  // a runner is at work inside it
    bool gaveUp_ = false;        // a runner gave up: its close is expected
    bool closeAfterOpen_ = false;
    bool inAbortQuestion_ = false;
    bool stopForExit_ = false;   // StopForExit was called
    Shell *runShell_ = nullptr;   // the shell RunShell reads, while it does
    bool abortPausing_ = false;   // pbClose_Action shows the abort sheet
    bool checkingSpace_ = false;  // checkDiskSpace waits for the file system
    qint64 runStartBytes_ = 0;
    qint64 legendBytes_ = -1;     // the data written that the chart last showed
    // The copy's running total: the bytes of the files it has finished, and
    // of the file under way its size and the share of it written so far.
    qint64 copyDoneBytes_ = 0;
    qint64 copyFileBytes_ = 0;
    qint64 copyFilePercent_ = 0;
    QString copyFirstError_;      // what the copy's first error line said
    bool copyTallied_ = false;    // the archiver printed its count of warnings and errors
    void countCopiedBytes();
    QWidget *content_ = nullptr;
};
