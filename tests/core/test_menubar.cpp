// The shared menu bar: its menus and items, and how the items reach the
// handlers that windows bind.
#include "core/App.h"
#include "core/MenuBar.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include "QtWait.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

bool activate(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
    return waitFor([w] { return QApplication::activeWindow() == w; });
}

TEST(MainMenuBar, MenusAndItemsAsDeclared)
{
    struct Row {
        const char *menu, *name, *caption, *shortcut;
    };
    const Row rows[] = {
        {"FileMenu", "NewTask", "New Ingest Task", "Ctrl+N"},
        {"FileMenu", "About", "About Marlox Dravio", ""},
        {"FileMenu", "FileQuit", "&Quit", "Ctrl+Q"},
        {"EditMenu", "EditUndo", "&Undo", "Ctrl+Z"},
        {"EditMenu", "EditSeparator1", "-", ""},
        {"EditMenu", "EditCut", "Cu&t", "Ctrl+X"},
        {"EditMenu", "EditCopy", "&Copy", "Ctrl+C"},
        {"EditMenu", "EditPaste", "&Paste", "Ctrl+V"},
        {"EditMenu", "EditClear", "&Delete", ""},
        {"EditMenu", "EditSeparator2", "-", ""},
        {"EditMenu", "EditSelectAll", "Select &All", "Ctrl+A"},
        {"mbHelp", "HelpEnableDebug", "Enable Debug", "Ctrl+Alt+D"},
    };
    MainMenuBar *bar = MainMenuBar::Instance();
    EXPECT_EQ(MainMenuBar::Instance(), bar);

    QStringList menus;
    for (QAction *m : bar->actions())
        menus << m->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Edit", "Help"}));

    QHash<QString, int> position;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QAction *item = bar->Item(r.name);
        ASSERT_TRUE(item);
        // A separator ("-") shows no text: it is drawn as a line.
        const bool separator = QByteArray(r.caption) == "-";
        EXPECT_EQ(item->text(), separator ? QString() : QString::fromLatin1(r.caption));
        EXPECT_EQ(item->shortcut(), QKeySequence(QString::fromLatin1(r.shortcut), QKeySequence::PortableText));
        EXPECT_EQ(item->isSeparator(), separator);
        EXPECT_TRUE(item->isVisible());
        QMenu *menu = bar->Menu(r.menu);
        ASSERT_TRUE(menu);
        const int at = menu->actions().indexOf(item);
        EXPECT_EQ(at, position[r.menu]++);
    }
    EXPECT_FALSE(HelpEnableDebug()->isChecked());
    EXPECT_EQ(HelpEnableDebug(), bar->Item("HelpEnableDebug"));
}

TEST(MainMenuBar, ChoicesReachTheActiveWindowsHandlerOnly)
{
    QMainWindow a, b;
    int aDebug = 0, bDebug = 0;
    QMenuBar *viewA = MainMenuBar::InstallIn(&a);
    MainMenuBar::InstallIn(&b);
    EXPECT_EQ(a.menuBar(), viewA);
    EXPECT_EQ(MainMenuBar::InstallIn(&a), viewA);   // once per window
    MainMenuBar::Bind(&a, "HelpEnableDebug", [&] { ++aDebug; return true; });
    MainMenuBar::Bind(&b, "HelpEnableDebug", [&] { ++bDebug; return true; });

    // Every window's bar holds the same menus and items.
    EXPECT_EQ(viewA->actions(), MainMenuBar::Instance()->actions());

    QAction *debug = HelpEnableDebug();
    QAction *newTask = MainMenuBar::Instance()->Item("NewTask");
    QAction *about = MainMenuBar::Instance()->Item("About");
    ASSERT_TRUE(activate(&a));
    EXPECT_TRUE(debug->isEnabled());
    EXPECT_FALSE(about->isEnabled());   // a binds no About handler
    EXPECT_FALSE(newTask->isEnabled());
    debug->trigger();
    EXPECT_EQ(aDebug, 1);
    EXPECT_EQ(bDebug, 0);
    EXPECT_FALSE(debug->isChecked());   // choosing it sets no check mark

    ASSERT_TRUE(activate(&b));
    debug->trigger();
    EXPECT_EQ(aDebug, 1);
    EXPECT_EQ(bDebug, 1);

    // With a menu open (a popup, which takes the window system's focus
    // but never becomes the active window), its items still serve the
    // active window.
    QMenu *help = MainMenuBar::Instance()->Menu("mbHelp");
    ASSERT_TRUE(help);
    help->popup(b.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitFor([help] { return help->isVisible() && QGuiApplication::focusWindow() == help->windowHandle(); }));
    EXPECT_EQ(QApplication::activeWindow(), &b);
    EXPECT_TRUE(debug->isEnabled());
    debug->trigger();
    EXPECT_EQ(bDebug, 2);
    help->hide();
    ASSERT_TRUE(activate(&b));

    // A window without handlers: the item is disabled.
    QMainWindow plain;
    MainMenuBar::InstallIn(&plain);
    ASSERT_TRUE(activate(&plain));
    EXPECT_FALSE(debug->isEnabled());
}

// The edit items act on the focused text field, of each kind, when chosen;
// finding out whether they are enabled changes neither text nor clipboard.
TEST(MainMenuBar, EditItemsWorkOnTheFocusedTextField)
{
    const std::function<QWidget *(QWidget *)> kinds[] = {
        [](QWidget *p) { return new QLineEdit("some text", p); },
        [](QWidget *p) { return new QTextEdit("some text", p); },
        [](QWidget *p) { return new QPlainTextEdit("some text", p); },
    };
    MainMenuBar *bar = MainMenuBar::Instance();
    const auto item = [bar](const char *name) { return bar->Item(name); };
    for (const auto &make : kinds) {
        QMainWindow w;
        MainMenuBar::InstallIn(&w);
        QWidget *field = make(&w);
        SCOPED_TRACE(field->metaObject()->className());
        const auto text = [field] {
            if (auto *line = qobject_cast<QLineEdit *>(field))
                return line->text();
            if (auto *edit = qobject_cast<QTextEdit *>(field))
                return edit->toPlainText();
            return qobject_cast<QPlainTextEdit *>(field)->toPlainText();
        };
        w.setCentralWidget(field);
        ASSERT_TRUE(activate(&w));
        field->setFocus();
        ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText("clip");
        // Looks whether each item is enabled; nothing may change meanwhile.
        const auto update = [&] {
            const QString before = text(), clip = clipboard->text();
            bar->UpdateEnabled();
            EXPECT_EQ(text(), before);
            EXPECT_EQ(clipboard->text(), clip);
        };
        update();
        EXPECT_FALSE(item("EditCopy")->isEnabled());
        EXPECT_TRUE(item("EditSelectAll")->isEnabled());

        item("EditSelectAll")->trigger();
        update();
        ASSERT_TRUE(item("EditCopy")->isEnabled());
        item("EditCopy")->trigger();
        EXPECT_EQ(clipboard->text(), "some text");
        EXPECT_EQ(text(), "some text");

        clipboard->setText("clip");
        update();
        ASSERT_TRUE(item("EditCut")->isEnabled());
        item("EditCut")->trigger();
        EXPECT_TRUE(text().isEmpty());
        EXPECT_EQ(clipboard->text(), "some text");

        update();
        ASSERT_TRUE(item("EditPaste")->isEnabled());
        item("EditPaste")->trigger();
        EXPECT_EQ(text(), "some text");

        update();
        ASSERT_TRUE(item("EditUndo")->isEnabled());
        item("EditUndo")->trigger();
        EXPECT_TRUE(text().isEmpty());

        clipboard->setText("clip");
        item("EditPaste")->trigger();
        item("EditSelectAll")->trigger();
        update();
        ASSERT_TRUE(item("EditClear")->isEnabled());
        item("EditClear")->trigger();
        EXPECT_TRUE(text().isEmpty());
        EXPECT_EQ(clipboard->text(), "clip");
    }
}

// An edit item is enabled only for what the focused field can do: nothing
// to undo, no selection, a read-only field, nothing to paste into a
// multi-line field, or a password each disable their items; without a text
// field in focus, every edit item is disabled.
TEST(MainMenuBar, EditItemsOfWhatTheFieldCannotDoAreDisabled)
{
    enum Kind { Line = 1, Text = 2, Plain = 4, Any = Line | Text | Plain, None = 8 };
    struct Case {
        const char *state;
        int kinds;
        std::function<void(QWidget *)> prepare;
        QStringList enabled;
    };
    // Edits the field (so that there is something to undo), then selects
    // all of it.
    const auto editAndSelect = [](QWidget *field) {
        if (auto *line = qobject_cast<QLineEdit *>(field)) {
            line->insert(" more");
            line->selectAll();
        } else if (auto *edit = qobject_cast<QTextEdit *>(field)) {
            edit->insertPlainText(" more");
            edit->selectAll();
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
            plain->insertPlainText(" more");
            plain->selectAll();
        }
    };
    const auto setReadOnly = [](QWidget *field) {
        if (auto *line = qobject_cast<QLineEdit *>(field))
            line->setReadOnly(true);
        else if (auto *edit = qobject_cast<QTextEdit *>(field))
            edit->setReadOnly(true);
        else
            qobject_cast<QPlainTextEdit *>(field)->setReadOnly(true);
    };
    const Case cases[] = {
        {"untouched, nothing selected", Any, [](QWidget *) {}, {"EditPaste", "EditSelectAll"}},
        {"edited and selected", Any, editAndSelect,
         {"EditUndo", "EditCut", "EditCopy", "EditPaste", "EditClear", "EditSelectAll"}},
        {"edited, selected, then read-only", Any,
         [&](QWidget *f) {
             editAndSelect(f);
             setReadOnly(f);
         },
         {"EditCopy", "EditSelectAll"}},
        {"edited and selected, with an empty clipboard", Text | Plain,
         [&](QWidget *f) {
             editAndSelect(f);
             QGuiApplication::clipboard()->clear();
         },
         {"EditUndo", "EditCut", "EditCopy", "EditClear", "EditSelectAll"}},
        {"a password, edited and selected", Line,
         [&](QWidget *f) {
             qobject_cast<QLineEdit *>(f)->setEchoMode(QLineEdit::Password);
             editAndSelect(f);
         },
         {"EditUndo", "EditPaste", "EditClear", "EditSelectAll"}},
        {"a button", None, [](QWidget *) {}, {}},
    };
    const std::pair<Kind, std::function<QWidget *(QWidget *)>> kinds[] = {
        {Line, [](QWidget *p) { return new QLineEdit("some text", p); }},
        {Text, [](QWidget *p) { return new QTextEdit("some text", p); }},
        {Plain, [](QWidget *p) { return new QPlainTextEdit("some text", p); }},
        {None, [](QWidget *p) { return new QPushButton("some text", p); }},
    };
    const QStringList items = {"EditUndo", "EditCut", "EditCopy", "EditPaste", "EditClear", "EditSelectAll"};
    MainMenuBar *bar = MainMenuBar::Instance();
    for (const auto &[kind, make] : kinds) {
        for (const Case &c : cases) {
            if (!(c.kinds & kind))
                continue;
            QMainWindow w;
            MainMenuBar::InstallIn(&w);
            QWidget *field = make(&w);
            SCOPED_TRACE(std::string(field->metaObject()->className()) + ", " + c.state);
            w.setCentralWidget(field);
            ASSERT_TRUE(activate(&w));
            field->setFocus();
            ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
            QGuiApplication::clipboard()->setText("clip");
            c.prepare(field);
            bar->UpdateEnabled();
            QStringList enabled;
            for (const QString &name : items)
                if (bar->Item(name)->isEnabled())
                    enabled << name;
            EXPECT_EQ(enabled.join(" ").toStdString(), c.enabled.join(" ").toStdString());
        }
    }
}

// Nothing is installed or bound for no window, and no item or menu is
// found for no name.
TEST(MainMenuBar, NoWindowAndNoNameFindNothing)
{
    MainMenuBar *bar = MainMenuBar::Instance();
    EXPECT_EQ(MainMenuBar::InstallIn(nullptr), nullptr);
    int called = 0;
    MainMenuBar::Bind(nullptr, "HelpEnableDebug", [&] { ++called; return true; });
    EXPECT_EQ(bar->Item(QString()), nullptr);
    EXPECT_EQ(bar->Menu(QString()), nullptr);
    EXPECT_EQ(called, 0);
}

// A window's handlers go with it: a window made later where it was (at its
// address) starts without them, even when it bound a single item.
TEST(MainMenuBar, AClosedWindowsHandlersGoWithIt)
{
    alignas(QMainWindow) unsigned char place[sizeof(QMainWindow)];
    QAction *debug = HelpEnableDebug();
    int called = 0;
    {
        auto *first = new (place) QMainWindow;
        MainMenuBar::InstallIn(first);
        MainMenuBar::Bind(first, "HelpEnableDebug", [&] { ++called; return true; });
        ASSERT_TRUE(activate(first));
        EXPECT_TRUE(debug->isEnabled());
        first->~QMainWindow();
    }
    auto *second = new (place) QMainWindow;
    MainMenuBar::InstallIn(second);
    ASSERT_TRUE(activate(second));
    EXPECT_FALSE(debug->isEnabled());
    debug->trigger();
    EXPECT_EQ(called, 0);
    second->~QMainWindow();
}

// A window that may refuse to close.
class Stubborn : public QWidget {
public:
    using QWidget::QWidget;
    bool refuses = false;

protected:
    void closeEvent(QCloseEvent *e) override { e->setAccepted(!refuses); }
};

// Quit closes every window, then ends the application.  A window that
// refuses to close keeps it going; a tooltip or a popup still showing does
// not.
TEST(MainMenuBar, QuitEndsTheApplicationOnceNoWindowIsLeft)
{
    // Counts the requests to end, and keeps them from ending the tests.
    struct QuitCounter : QObject {
        int quits = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() != QEvent::Quit)
                return false;
            ++quits;
            return true;
        }
    };
    struct Case {
        const char *shown;
        Qt::WindowType type;
        bool refuses, quits;
    };
    const Case cases[] = {
        {"a window that closes", Qt::Window, false, true},
        {"a window that refuses to close", Qt::Window, true, false},
        {"a tooltip that stays", Qt::ToolTip, true, true},
        {"a popup that stays", Qt::Popup, true, true},
    };
    // Only Quit may end the application here, not the last window closing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Stubborn shown(nullptr, c.type);
        shown.refuses = c.refuses;
        shown.resize(120, 60);
        shown.show();
        ASSERT_TRUE(shown.isVisible());
        // Quit is chosen while the application's loop runs, as it is in use.
        QuitCounter counter;
        qApp->installEventFilter(&counter);
        QObject during;
        QTimer::singleShot(0, &during, [] {
            MainMenuBar::Instance()->Item("FileQuit")->trigger();
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        qApp->removeEventFilter(&counter);
        EXPECT_EQ(counter.quits, c.quits ? 1 : 0);
        EXPECT_EQ(shown.isVisible(), c.refuses);
        shown.refuses = false;
    }
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

}  // namespace
