/*
 * Keeps the application's diagnostic log in a single, lazily built DebugWindow that g_window
 * holds. Because g_window is a QPointer, it reads as null once the window is deleted. The Debug
 * namespace functions forward to DebugWindow::Get. Print stamps the entry and adds it to
 * theOutput, restarts a 1 ms single-shot timer whose handler moves the pending text into the
 * display, and writes the entry to the log file when one is open. Save Log opens that file, while
 * disabling the log, closing the window or destroying it closes the file. Closing the window also
 * clears g_window and deletes the window, so the next log call builds a new hidden window with
 * logging off.
 */
#include "core/Debug.h"

#include "core/DebugWindow.h"
#include "core/Dialogs.h"
#include "core/FileTypes.h"
#include "core/Globals.h"
#include "core/MenuBar.h"
#include "core/Platform.h"
#include "core/PushButtonZN.h"
#include "core/Version.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

const QString DebugWindow::kDebugClear = QStringLiteral("Clear");
const QString DebugWindow::kDebugClose = QStringLiteral("Close");
const QString DebugWindow::kDebugDisable = QStringLiteral("Disable");
const QString DebugWindow::kDebugEnable = QStringLiteral("Enable");
const QString DebugWindow::kDebugLogSize = QStringLiteral("Log Size:");
const QString DebugWindow::kDebugOutput = QStringLiteral("Debug Output");
const QString DebugWindow::kDebugSave = QStringLiteral("Save Log");

namespace {
QPointer<DebugWindow> g_window;
// Set only while the constructor runs, so that a Get reached from inside the construction answers
// nullptr instead of building a second window.
bool g_building = false;

QString toLF(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &caption, int width)
{
    auto *b = new PushButtonZN(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setAutoDefault(false);
    b->setDefault(false);
    QFont f = b->font();
    // pointSizeF is -1 for a font sized in pixels; only a font sized in points is shrunk.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * 0.85);
    b->setFont(f);
    b->setFixedWidth(width);
    return b;
}
}  // namespace

DebugWindow *DebugWindow::Get()
{
    if (g_window)
        return g_window;
    // No window before the application object exists, and none while the
    // window itself is being built (a log line from its construction).
    if (g_building || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    g_building = true;
    g_window = new DebugWindow;
    g_building = false;
    return g_window;
}

bool DebugWindow::Exists() { return !g_window.isNull(); }

DebugWindow::DebugWindow() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("Debug"));
    setWindowTitle(kDebugOutput);
    resize(640, 455);
    setMinimumSize(450, 250);
    setMaximumSize(32000, 32000);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 12);
    outer->setSpacing(12);

    Output = new QPlainTextEdit(this);
    Output->setObjectName(QStringLiteral("Output"));
    Output->setReadOnly(true);
    Output->setLineWrapMode(QPlainTextEdit::NoWrap);
    Output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Output->setMinimumHeight(100);
    QPalette pal = Output->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    Output->setPalette(pal);
    outer->addWidget(Output, 1);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);
    pbClearLogDisplay = makeButton(this, QStringLiteral("pbClearLogDisplay"), kDebugClear, 71);
    pbSaveLog = makeButton(this, QStringLiteral("pbSaveLog"), kDebugSave, 107);
    pbDisableDebug = makeButton(this, QStringLiteral("pbDisableDebug"), kDebugDisable, 69);
    pbCloseDebug = makeButton(this, QStringLiteral("pbCloseDebug"), kDebugClose, 69);
    row->addWidget(pbClearLogDisplay);
    row->addWidget(pbSaveLog);
    row->addStretch(1);
    row->addWidget(pbDisableDebug);
    row->addWidget(pbCloseDebug);
    outer->addLayout(row);

    // Tab moves from the right-hand buttons to the left: Close, Disable, Save Log, Clear, then the
    // text.
    setTabOrder(pbCloseDebug, pbDisableDebug);
    setTabOrder(pbDisableDebug, pbSaveLog);
    setTabOrder(pbSaveLog, pbClearLogDisplay);
    setTabOrder(pbClearLogDisplay, Output);

    connect(pbSaveLog, &QPushButton::clicked, this, [this] { pbSaveLog_Action(); });
    connect(pbDisableDebug, &QPushButton::clicked, this, [this] { pbDisableDebug_Action(); });
    connect(pbCloseDebug, &QPushButton::clicked, this, [this] { pbCloseDebug_Action(); });
    connect(pbClearLogDisplay, &QPushButton::clicked, this, [this] { pbClearLogDisplay_Action(); });

    tmUpdateLog = new QTimer(this);
    tmUpdateLog->setObjectName(QStringLiteral("tmUpdateLog"));
    // Print restarts this timer on every entry, so a burst of entries printed before events run
    // reaches the display in one insertion.
    tmUpdateLog->setSingleShot(true);
    tmUpdateLog->setInterval(1);
    connect(tmUpdateLog, &QTimer::timeout, this, [this] { tmUpdateLog_Action(); });

    MainMenuBar::InstallIn(this);
}

// Destroying the window closes the log file.
DebugWindow::~DebugWindow() { closeLogFile(); }

QString DebugWindow::FormEntry(const QString &message)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(": ")
           + message + QLatin1Char('\n');
}

void DebugWindow::Print(const QString &message)
{
    // While logging is off an entry is dropped, not kept for later.
    if (!DebugEnabled)
        return;
    const QString entry = FormEntry(message);
    theOutput += entry;
    tmUpdateLog->start();
    if (LogFileOpen()) {
        LogFileStream->write(toLF(entry).toUtf8());
        // Flushing after each entry keeps the file current even if the application stops without
        // closing it.
        LogFileStream->flush();
    }
}

bool DebugWindow::LogFileOpen() const { return LogFileStream && LogFileStream->isOpen(); }

QString DebugWindow::LogFilePath() const { return LogFileOpen() ? LogFileName : QString(); }

void DebugWindow::closeLogFile()
{
    // The file closes with its object, writing out what it still holds.
    LogFileStream.reset();
}

void DebugWindow::setCheckMark(bool on)
{
    if (QAction *item = HelpEnableDebug())
        item->setChecked(on);
}

void DebugWindow::tmUpdateLog_Action()
{
    // The display shows CR and CRLF line ends as the line breaks they are.
    QTextCursor cursor(Output->document());
    cursor.movePosition(QTextCursor::End);
    // Pending text is appended at the end, cleared, and the view scrolled to the bottom.
    cursor.insertText(toLF(theOutput + QLatin1Char('\n')));
    theOutput.clear();
    Output->verticalScrollBar()->setValue(Output->verticalScrollBar()->maximum());
    Output->viewport()->update();
}

void DebugWindow::pbSaveLog_Action()
{
    // The current file is closed before the dialog, so a cancelled dialog leaves entries going to
    // the display only.
    closeLogFile();
    FileTypes::Init();
    const QString title = QStringLiteral("Marlox Dravio Debug Log Destination");
    // The dialog's prompt: "Please indicate where to save the Marlox Dravio Debug Log".
    const QString suggested = QDir(Platform::DesktopFolder()).filePath(QStringLiteral("Marlox Dravio Debug.log"));
    // Asks again after each file that fails to open, until one opens or the dialog is cancelled.
    for (;;) {
        const QString chosen = Dialogs::SaveFile(title, suggested, FileTypes::TextLogfile().Filter());
        if (chosen.isEmpty()) {
            Print(QStringLiteral("**** User elected to not write log in realtime"));
            return;
        }
        auto file = std::make_unique<QFile>(chosen);
        // The path the dialog suggested is not followed through a link
        // that is there (the person did not choose where it leads); a file
        // the person picked is theirs to choose.
        bool opened = false;
        if (chosen == suggested) {
            // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link,
            // and the failure is reported like any other. The 0666 mode is narrowed by the umask.
            const int fd = ::open(QFile::encodeName(chosen).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
            // With AutoCloseHandle the QFile owns the descriptor once open succeeds; when it
            // fails, the descriptor is closed here.
            opened = fd >= 0 && file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
            if (fd >= 0 && !opened)
                ::close(fd);
        } else {
            opened = file->open(QIODevice::WriteOnly | QIODevice::Truncate);
        }
        if (opened) {
            LogFileStream = std::move(file);
            LogFileName = chosen;
            return;
        }
        Dialogs::MessageDialog box;
        box.Message = QStringLiteral("Unable to open the Debug log file.\n\nFile is currently in use by another "
                                     "application.\n")
                      + QFileInfo(chosen).absoluteFilePath();
        box.icon = Dialogs::Icon::Caution;
        box.ActionCaption = QStringLiteral("OK");
        Dialogs::Show(box);
    }
}

void DebugWindow::pbDisableDebug_Action()
{
    // The caption is the state: "Disable" means logging is on.
    if (pbDisableDebug->text() == kDebugDisable) {
        DebugEnabled = false;
        closeLogFile();
        setCheckMark(false);
        pbDisableDebug->setText(kDebugEnable);
    } else {
        DebugEnabled = true;
        setCheckMark(true);
        // click runs Save Log at once, so enabling always asks for a file. A cancel leaves logging
        // on, to the display only.
        pbSaveLog->click();
        // Save Log may have run a nested event loop in which the window was
        // closed; a closed window is finished with.
        if (g_window == this)
            pbDisableDebug->setText(kDebugDisable);
    }
}

void DebugWindow::pbCloseDebug_Action()
{
    // The window is only hidden, keeping its text and any open log file, which gets nothing while
    // logging is off.
    DebugEnabled = false;
    hide();
}

void DebugWindow::pbClearLogDisplay_Action()
{
    // The display is always cleared; the marker lines are printed only when enabled, as Print
    // would drop them anyway.
    Output->clear();
    if (!DebugEnabled)
        return;
    const QString rule(66, QLatin1Char('='));
    Print(rule);
    // 29 characters of marker plus 37 "=" make 66, the width of the rule lines around it.
    Print(QStringLiteral("== *** Debug User Marker *** ") + QString(37, QLatin1Char('=')));
    Print(rule);
    Print(QStringLiteral("Debug Enabled: ") + QString::fromLatin1(Version::Short) + QStringLiteral(" (")
          + QString::number(Version::NonRelease) + QStringLiteral(")"));
    Print(QStringLiteral("     Platform: ") + Globals::Platform());
}

// A closed window is finished with: the file is closed, the menu check cleared and the window
// deleted after the event.
void DebugWindow::closeEvent(QCloseEvent *e)
{
    closeLogFile();
    setCheckMark(false);
    e->accept();
    // The next use of the log builds a new window.
    if (g_window == this)
        g_window = nullptr;
    DebugEnabled = false;
    deleteLater();
}

namespace Debug {

void Print(const QString &message)
{
    // Without an application object there is no window, and Print does nothing.
    if (DebugWindow *w = DebugWindow::Get())
        w->Print(message);
}

bool DebugEnabled()
{
    // Asking whether logging is on builds the window when there is none yet.
    DebugWindow *w = DebugWindow::Get();
    return w && w->DebugEnabled;
}

void SetDebugEnabled(bool on)
{
    if (DebugWindow *w = DebugWindow::Get())
        w->DebugEnabled = on;
}

void Show()
{
    if (DebugWindow *w = DebugWindow::Get()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

QWidget *Window() { return DebugWindow::Get(); }

}  // namespace Debug
