// The shared menu bar: its menus and items, and how the items reach the
// handlers that windows bind.
#include "core/App.h"
#include "core/MenuBar.h"

#include <QAction>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>

#include "QtWait.h"

#include <gtest/gtest.h>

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

    // A window without handlers: the item is disabled.
    QMainWindow plain;
    MainMenuBar::InstallIn(&plain);
    ASSERT_TRUE(activate(&plain));
    EXPECT_FALSE(debug->isEnabled());
}

TEST(MainMenuBar, EditItemsWorkOnTheFocusedTextField)
{
    QMainWindow w;
    MainMenuBar::InstallIn(&w);
    auto *field = new QLineEdit("some text", &w);
    w.setCentralWidget(field);
    ASSERT_TRUE(activate(&w));
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    MainMenuBar::Instance()->UpdateEnabled();
    QAction *selectAll = MainMenuBar::Instance()->Item("EditSelectAll");
    QAction *clear = MainMenuBar::Instance()->Item("EditClear");
    EXPECT_TRUE(selectAll->isEnabled());
    selectAll->trigger();
    EXPECT_EQ(field->selectedText(), "some text");
    MainMenuBar::Instance()->UpdateEnabled();
    ASSERT_TRUE(clear->isEnabled());
    clear->trigger();
    EXPECT_TRUE(field->text().isEmpty());
}

}  // namespace
