// The debug log: entry format, display refresh, the log file and its save
// dialog, and the window's four buttons.
#include "core/App.h"
#include "core/Debug.h"
#include "core/DebugWindow.h"
#include "core/Dialogs.h"
#include "core/MenuBar.h"
#include "core/Platform.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "QtWait.h"

#include <gtest/gtest.h>

namespace {

// Reads the whole file as UTF-8; a file that cannot be opened gives a marker string rather than
// empty text, so a check such as isEmpty() fails and prints the marker.
QString fileText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(f.readAll());
}

// Anchored at the start of an entry: a 19-character "yyyy-MM-dd HH:mm:ss" stamp then ": ", 21
// characters in all, which is why the tests cut entries at 19 and drop 21.
const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}: "));

// Each test starts with no debug window and with responders for every dialog, so nothing waits for
// a person; the three lists record each save dialog's title and suggested path and feed it answers
// in order.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A window left by an earlier test is closed; ClosingTheWindowEndsItsLog shows this ends
        // its log, and the next use builds a new window.
        if (DebugWindow::Exists())
            DebugWindow::Get()->close();
        // Responders from an earlier test are dropped before new ones are set, so none of them
        // answers here.
        Dialogs::ClearResponders();
        // Save dialogs answer with the next queued path ("" cancels).
        Dialogs::SetTextResponder([this](const QString &title, const QString &def) {
            // Every showing is recorded, also one answered with a cancel, so a test can count how
            // often the dialog opened.
            titles.append(title);
            defaults.append(def);
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
        // Message dialogs, such as reports of a file that cannot be opened, are answered at once;
        // Dialogs::Shown still lists their text for the tests to check.
        Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    }
    void TearDown() override
    {
        // Clearing here as well keeps the text responder, which captures this fixture, from being
        // called once the fixture is gone.
        Dialogs::ClearResponders();
        if (DebugWindow::Exists())
            DebugWindow::Get()->close();
    }

    // After a close Get gives a new window (see ClosingTheWindowEndsItsLog), so these helpers
    // always look in the current one.
    DebugWindow *window() { return DebugWindow::Get(); }
    // Found by object name; a wrong name gives null, which ButtonsUseTheSmallerFont asserts
    // against.
    QPushButton *button(const char *name) { return window()->findChild<QPushButton *>(QString::fromLatin1(name)); }
    QString display() { return window()->findChild<QPlainTextEdit *>(QStringLiteral("Output"))->toPlainText(); }
    QString path(const char *name) { return dir.filePath(QString::fromLatin1(name)); }

    // Logging on, with a log file chosen through Save Log.
    void startLogging(const QString &file)
    {
        // Logging must be on before the click; the dialog takes the one queued path and opens it
        // as the log file, which the assertion confirms before the test goes on.
        Debug::SetDebugEnabled(true);
        answers = {file};
        button("pbSaveLog")->click();
        ASSERT_TRUE(window()->LogFileOpen());
    }

    QTemporaryDir dir;
    QStringList answers, titles, defaults;
};

TEST_F(DebugLog, EntryIsSqlTimestampColonMessageLineFeed)
{
    // The empty message, one containing its own ": " and one with blanks at both ends check that
    // the message follows the first 21 characters exactly as given.
    const QStringList messages = {QString(), QStringLiteral("TapeControl.Rewind: Tried to rewind a file"),
                                  QStringLiteral("  leading blanks and: colons ")};
    for (const QString &m : messages) {
        // The stamp keeps whole seconds, so the window widens by a second each way: an entry made
        // at 12:00:00.9 is stamped 12:00:00, still after before at 11:59:59.9.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString entry = DebugWindow::FormEntry(m);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        ASSERT_TRUE(kStamp.match(entry).hasMatch()) << entry.toStdString();
        // For the empty message the entry is 22 characters (19 + 2 + 0 + 1) and this tail is ":
        // \n".
        EXPECT_EQ(entry.mid(19), QStringLiteral(": ") + m + QStringLiteral("\n"));
        const QDateTime stamp = QDateTime::fromString(entry.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ASSERT_TRUE(stamp.isValid());
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
    }
}

TEST_F(DebugLog, FirstUseCreatesHiddenWindowThatLogsNothing)
{
    // Printing with logging off still creates the window, hidden, with nothing queued for the
    // display.
    Debug::Print(QStringLiteral("App.Open: never seen"));
    ASSERT_TRUE(DebugWindow::Exists());
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(Debug::DebugEnabled());
    EXPECT_TRUE(window()->PendingOutput().isEmpty());
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Debug Output"));
    // Events run first, so a refresh, had one been scheduled, would show before the display is
    // checked.
    App::DoEvents(20);
    EXPECT_TRUE(display().isEmpty());
}

TEST_F(DebugLog, FileGetsEachEntryFlushedWithLineFeeds)
{
    startLogging(path("run.log"));
    Debug::Print(QStringLiteral("Globals.DetectDevices: Enter"));
    // Read while the file is still open: the entry is already there.
    const QString first = fileText(path("run.log"));
    ASSERT_TRUE(kStamp.match(first).hasMatch());
    EXPECT_TRUE(first.endsWith(QStringLiteral(": Globals.DetectDevices: Enter\n")));

    // CR LF, a lone CR and a lone LF each become one line feed: the entry ends in four lines and
    // the file holds no carriage return.
    Debug::Print(QStringLiteral("one\r\ntwo\rthree\nfour"));
    const QString all = fileText(path("run.log"));
    // The first entry is a prefix of the file, so what follows its length is the second entry
    // alone.
    const QString second = all.mid(first.size());
    EXPECT_TRUE(kStamp.match(second).hasMatch());
    EXPECT_TRUE(second.endsWith(QStringLiteral(": one\ntwo\nthree\nfour\n"))) << second.toStdString();
    EXPECT_FALSE(all.contains(QLatin1Char('\r')));

    // Logging off: nothing more reaches file, display or pending output.
    App::DoEvents(10);
    // The display is brought up to date first, so the text compared after logging is off holds all
    // earlier output and none still queued.
    ASSERT_TRUE(waitFor([&] { return window()->PendingOutput().isEmpty(); }));
    const QString shown = display();
    Debug::SetDebugEnabled(false);
    Debug::Print(QStringLiteral("not logged"));
    EXPECT_EQ(fileText(path("run.log")), all);
    EXPECT_TRUE(window()->PendingOutput().isEmpty());
    App::DoEvents(10);
    EXPECT_EQ(display(), shown);
}

TEST_F(DebugLog, EntriesBeforeTheEventLoopRunsShowAsOneBlock)
{
    // With the event loop not running these three collect in the pending output, and one refresh
    // shows them together.
    Debug::SetDebugEnabled(true);
    Debug::Print(QStringLiteral("a"));
    Debug::Print(QStringLiteral("b"));
    Debug::Print(QStringLiteral("c"));
    EXPECT_TRUE(display().isEmpty());   // refreshed from the event loop only
    ASSERT_TRUE(waitFor([&] { return window()->PendingOutput().isEmpty(); }));
    const QStringList lines = display().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << display().toStdString();   // three entries, the block's empty line, end
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": a")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(": c")));
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(DebugLog, SaveDialogSuggestsDesktopFileAndReplacesAnOldFile)
{
    // An old file with content shows that choosing it truncates it rather than appending.
    QFile old(path("old.log"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("stale content\n");
    old.close();
    startLogging(path("old.log"));
    ASSERT_EQ(titles.size(), 1);
    // The dialog's title and suggested path are the first ones the text responder recorded; the
    // suggestion is a fixed name in the Desktop folder.
    EXPECT_EQ(titles[0], QStringLiteral("Marlox Dravio Debug Log Destination"));
    EXPECT_EQ(defaults[0], QDir(Platform::DesktopFolder()).filePath(QStringLiteral("Marlox Dravio Debug.log")));
    EXPECT_TRUE(fileText(path("old.log")).isEmpty());   // created anew, no header
}

// The file the dialog suggests is not followed through a link found in its
// place (no one chose where that leads): it is reported and the dialog
// reopens.  A link the person picked is theirs to choose, and is followed.
TEST_F(DebugLog, SuggestedFileIsNeverALinkFollowed)
{
    // The Desktop is the one of a home in the test's folder.
    struct Restore {
        // Member order matters: name is set first, so value and was read the variable when home
        // and config are built, before qputenv changes it; the destructor restores it or unsets
        // one that was not set.
        const char *name;
        QByteArray value = qgetenv(name);
        bool was = qEnvironmentVariableIsSet(name);
        ~Restore() { was ? qputenv(name, value) : qunsetenv(name); }
    } home{"HOME"}, config{"XDG_CONFIG_HOME"};
    // HOME and XDG_CONFIG_HOME point into the test's folder, so the Desktop folder is found under
    // it, as the assertion below checks.
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Desktop")));
    const QString suggested = QDir(Platform::DesktopFolder()).filePath(QStringLiteral("Marlox Dravio Debug.log"));
    ASSERT_EQ(suggested, path("Desktop/Marlox Dravio Debug.log"));
    // Both link targets hold the same content, so a write through either link shows as a changed
    // file.
    for (const char *name : {"kept", "target"}) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    ASSERT_TRUE(QFile::link(path("kept"), suggested));
    ASSERT_TRUE(QFile::link(path("target"), path("chosen.log")));

    Debug::SetDebugEnabled(true);
    // The first answer takes the suggested path, a link to kept: it is refused and reported, the
    // dialog reopens, and chosen.log, a link to target picked by the person, is accepted.
    answers = {suggested, path("chosen.log")};
    button("pbSaveLog")->click();
    EXPECT_EQ(titles.size(), 2);
    EXPECT_EQ(defaults.value(0), suggested);
    EXPECT_TRUE(Dialogs::Shown().join('|').contains(suggested)) << Dialogs::Shown().join('|').toStdString();
    // kept unchanged shows the suggested link was neither followed nor truncated.
    EXPECT_EQ(fileText(path("kept")), QStringLiteral("precious\n"));
    ASSERT_EQ(window()->LogFilePath(), path("chosen.log"));
    Debug::Print(QStringLiteral("through the link"));
    // The entry reaching target shows the chosen link was followed.
    EXPECT_TRUE(fileText(path("target")).endsWith(QStringLiteral(": through the link\n")));
}

// The display buttons use a smaller font than the application's.
TEST_F(DebugLog, ButtonsUseTheSmallerFont)
{
    for (const char *name : {"pbClearLogDisplay", "pbSaveLog", "pbDisableDebug", "pbCloseDebug"}) {
        QPushButton *b = button(name);
        ASSERT_TRUE(b) << name;
        // pointSizeF gives -1 for a font set in pixels, which would make the comparison below pass
        // on meaningless values.
        ASSERT_GT(QApplication::font(b).pointSizeF(), 0);
        // The factor is exact: a 10-point application font gives buttons of 8.5 points.
        EXPECT_DOUBLE_EQ(b->font().pointSizeF(), QApplication::font(b).pointSizeF() * 0.85) << name;
    }
}

TEST_F(DebugLog, UncreatableFileIsReportedAndTheDialogReopens)
{
    Debug::SetDebugEnabled(true);
    // The folder does not exist, so the file cannot be created; the report then names the path
    // after its fixed text.
    const QString bad = path("no-such-folder/x.log");
    answers = {bad, path("good.log")};
    button("pbSaveLog")->click();
    EXPECT_EQ(titles.size(), 2);
    EXPECT_TRUE(Dialogs::Shown().contains(
        QStringLiteral("Unable to open the Debug log file.\n\nFile is currently in use by another application.\n") + bad))
        << Dialogs::Shown().join('|').toStdString();
    EXPECT_EQ(window()->LogFilePath(), path("good.log"));
}

TEST_F(DebugLog, CancelledSaveClosesTheFileAndSaysSoOnTheDisplay)
{
    startLogging(path("first.log"));
    Debug::Print(QStringLiteral("last in first"));
    // An empty answer cancels: the open file is closed keeping its last entry, and the notice
    // about realtime logging goes to the display only.
    answers = {QString()};
    button("pbSaveLog")->click();
    EXPECT_FALSE(window()->LogFileOpen());
    Debug::Print(QStringLiteral("display only"));
    const QString first = fileText(path("first.log"));
    EXPECT_TRUE(first.endsWith(QStringLiteral(": last in first\n")));
    EXPECT_FALSE(first.contains(QStringLiteral("User elected")));
    // The display refreshes from the event loop, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return display().contains(QStringLiteral("display only")); }));
    EXPECT_TRUE(display().contains(QStringLiteral(": **** User elected to not write log in realtime")));

    // A second file takes the entries from then on.
    answers = {path("second.log")};
    button("pbSaveLog")->click();
    Debug::Print(QStringLiteral("into second"));
    EXPECT_TRUE(fileText(path("second.log")).endsWith(QStringLiteral(": into second\n")));
    EXPECT_EQ(fileText(path("first.log")), first);
}

TEST_F(DebugLog, ToggleSwitchesLoggingFileAndCheckMark)
{
    startLogging(path("t.log"));
    QPushButton *toggle = button("pbDisableDebug");
    // The caption names what the next click does.
    ASSERT_EQ(toggle->text(), QStringLiteral("Disable"));
    toggle->click();
    EXPECT_EQ(toggle->text(), QStringLiteral("Enable"));
    EXPECT_FALSE(Debug::DebugEnabled());
    EXPECT_FALSE(window()->LogFileOpen());
    EXPECT_FALSE(HelpEnableDebug()->isChecked());

    // Enabling again opens the save dialog, which takes t2.log.
    answers = {path("t2.log")};
    toggle->click();
    EXPECT_EQ(toggle->text(), QStringLiteral("Disable"));
    EXPECT_TRUE(Debug::DebugEnabled());
    EXPECT_TRUE(HelpEnableDebug()->isChecked());
    EXPECT_EQ(window()->LogFilePath(), path("t2.log"));
}

TEST_F(DebugLog, CloseButtonHidesAndKeepsTheFileForTheNextEnable)
{
    startLogging(path("keep.log"));
    Debug::Show();
    ASSERT_TRUE(window()->isVisible());
    // Close hides and turns logging off but keeps the file: answers is empty now, so had
    // re-enabling opened the dialog it would have cancelled, and back on would miss keep.log.
    button("pbCloseDebug")->click();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(Debug::DebugEnabled());
    Debug::Print(QStringLiteral("while off"));
    // What the Help menu's Enable Debug does.
    Debug::SetDebugEnabled(true);
    Debug::Show();
    Debug::Print(QStringLiteral("back on"));
    const QString text = fileText(path("keep.log"));
    EXPECT_FALSE(text.contains(QStringLiteral("while off")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(": back on\n")));
    EXPECT_EQ(button("pbDisableDebug")->text(), QStringLiteral("Disable"));
}

TEST_F(DebugLog, ClosingTheWindowEndsItsLog)
{
    startLogging(path("c.log"));
    // The check mark is set first so the test can see that closing clears it.
    HelpEnableDebug()->setChecked(true);
    Debug::Show();
    // Kept as a plain pointer only to compare addresses after the close.
    QWidget *old = window();
    old->close();
    EXPECT_FALSE(HelpEnableDebug()->isChecked());
    // Printing after the close builds a fresh window, hidden and with logging off; the closed
    // window's file gets nothing more.
    Debug::Print(QStringLiteral("after close"));
    EXPECT_NE(window(), old);   // (old may already be gone; only the address is compared)
    EXPECT_FALSE(Debug::DebugEnabled());
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(fileText(path("c.log")).contains(QStringLiteral("after close")));
}

TEST_F(DebugLog, ClearEmptiesTheDisplayAndLogsTheMarkerBlock)
{
    startLogging(path("m.log"));
    Debug::Print(QStringLiteral("before clear"));
    ASSERT_TRUE(waitFor([&] { return display().contains(QStringLiteral("before clear")); }));
    button("pbClearLogDisplay")->click();
    EXPECT_TRUE(display().isEmpty());

    // Six lines: the before clear entry, then five marker entries, each with its own stamp.
    QStringList lines = fileText(path("m.log")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    for (QString &l : lines)
        l = l.mid(21);   // drop "YYYY-MM-DD HH:MM:SS: "
    // The rule is 66 '=' characters, and the marker line is padded with '=' to the same width.
    const QString rule(66, QLatin1Char('='));
    EXPECT_EQ(lines[1], rule);
    EXPECT_EQ(lines[2], QStringLiteral("== *** Debug User Marker *** ====================================="));
    EXPECT_EQ(lines[2].size(), 66);
    EXPECT_EQ(lines[3], rule);
    // The enabled line, then the platform line, whose label is right-aligned so both colons stand
    // in one column.
    EXPECT_EQ(lines[4], QStringLiteral("Debug Enabled: 4.1.6 (247)"));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("     Platform: Linux"))) << lines[5].toStdString();

    // Clear with logging off logs nothing.
    Debug::SetDebugEnabled(false);
    button("pbClearLogDisplay")->click();
    // Still six line feeds, one per entry: the clear made while logging is off wrote nothing.
    EXPECT_EQ(fileText(path("m.log")).count(QLatin1Char('\n')), 6);
}

}  // namespace
