/*
 * Builds one shared menu bar whose QActions every window's own bar shows, and routes each choice.
 * Quit closes all windows, the Edit items act on the focused text control, and any other item runs
 * the handler the active window bound to that name. Enabled states are recomputed from the same
 * tests whenever focus moves, a window is activated or a menu opens. Bindings live in a table
 * keyed by top-level window and end when that window is destroyed.
 */
#include "core/MenuBar.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QWindow>

namespace {
// Created by the first Instance() call and kept for the run.
MainMenuBar *g_bar = nullptr;
// Menu handlers, per window and item name.
QHash<const QWidget *, QHash<QString, MainMenuBar::Handler>> g_bindings;

// These names are served by editItem and the focused control, never by a window's handler.
bool isEditItem(const QString &name)
{
    return name == QLatin1String("EditUndo") || name == QLatin1String("EditCut") || name == QLatin1String("EditCopy")
           || name == QLatin1String("EditPaste") || name == QLatin1String("EditClear")
           || name == QLatin1String("EditSelectAll");
}

// The standard editing of a multi-line text control (QTextEdit and
// QPlainTextEdit offer the same calls).
template <typename Edit>
bool editText(Edit *e, const QString &name, bool perform)
{
    // One function both tests (perform false, from UpdateEnabled) and acts (perform true, from
    // itemChosen), so an enabled item and what its choice does always agree.
    const bool writable = !e->isReadOnly();
    const bool selection = e->textCursor().hasSelection();
    if (name == QLatin1String("EditUndo")) {
        if (!(writable && e->document()->isUndoAvailable()))
            return false;
        if (perform)
            e->undo();
    } else if (name == QLatin1String("EditCut")) {
        if (!(writable && selection))
            return false;
        if (perform)
            e->cut();
    } else if (name == QLatin1String("EditCopy")) {
        if (!selection)
            return false;
        if (perform)
            e->copy();
    } else if (name == QLatin1String("EditPaste")) {
        // Nothing can be pasted into a read-only control either.
        if (!e->canPaste())
            return false;
        if (perform)
            e->paste();
    } else if (name == QLatin1String("EditClear")) {
        if (!(writable && selection))
            return false;
        if (perform)
            e->textCursor().removeSelectedText();
    } else if (name == QLatin1String("EditSelectAll")) {
        // Select All is offered whenever such a control has the focus, even when its text is
        // empty.
        if (perform)
            e->selectAll();
    } else {
        // A name that is not an Edit item is never handled here.
        return false;
    }
    return true;
}

bool editLine(QLineEdit *e, const QString &name, bool perform)
{
    const bool writable = !e->isReadOnly();
    const bool selection = e->hasSelectedText();
    if (name == QLatin1String("EditUndo")) {
        // A read-only field has nothing to undo either.
        if (!e->isUndoAvailable())
            return false;
        if (perform)
            e->undo();
    } else if (name == QLatin1String("EditCut")) {
        // A field whose echo mode is not Normal (for example a password field) never gives its
        // text away by Cut or Copy.
        if (!(writable && selection && e->echoMode() == QLineEdit::Normal))
            return false;
        if (perform)
            e->cut();
    } else if (name == QLatin1String("EditCopy")) {
        if (!(selection && e->echoMode() == QLineEdit::Normal))
            return false;
        if (perform)
            e->copy();
    } else if (name == QLatin1String("EditPaste")) {
        // A writable line field always offers Paste; what the clipboard holds is not examined.
        if (!writable)
            return false;
        if (perform)
            e->paste();
    } else if (name == QLatin1String("EditClear")) {
        if (!(writable && selection))
            return false;
        // del() removes the selected text.
        if (perform)
            e->del();
    } else if (name == QLatin1String("EditSelectAll")) {
        if (perform)
            e->selectAll();
    } else {
        return false;
    }
    return true;
}
}  // namespace

MainMenuBar *MainMenuBar::Instance()
{
    if (!g_bar)
        g_bar = new MainMenuBar;
    return g_bar;
}

// The bar has no parent and is not shown itself; its menus appear in the bar each window gets from
// InstallIn.
MainMenuBar::MainMenuBar() : QMenuBar(nullptr)
{
    setObjectName(QStringLiteral("MainMenuBar"));
    FileMenu();
    EditMenu();
    mbHelp();
    // Focus moving between widgets and another window becoming active both change what the items
    // can do, so each reruns UpdateEnabled.
    connect(qApp, &QApplication::focusChanged, this, [this] { UpdateEnabled(); });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { UpdateEnabled(); });
    UpdateEnabled();
}

void MainMenuBar::FileMenu()
{
    addMenuNamed(QStringLiteral("FileMenu"), QStringLiteral("&File"));
    addItem(QStringLiteral("FileMenu"), QStringLiteral("NewTask"), QStringLiteral("New Ingest Task"),
            QStringLiteral("Ctrl+N"));
    addItem(QStringLiteral("FileMenu"), QStringLiteral("About"), QStringLiteral("About Marlox Dravio"), QString());
    QAction *quit = addItem(QStringLiteral("FileMenu"), QStringLiteral("FileQuit"), QStringLiteral("&Quit"),
                            QStringLiteral("Ctrl+Q"));
    // The roles let platforms that keep Quit and About in an application menu move these items
    // there.
    quit->setMenuRole(QAction::QuitRole);
    Item(QStringLiteral("About"))->setMenuRole(QAction::AboutRole);
}

void MainMenuBar::EditMenu()
{
    const QString m = QStringLiteral("EditMenu");
    addMenuNamed(m, QStringLiteral("&Edit"));
    addItem(m, QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QStringLiteral("Ctrl+Z"));
    // Separators go through addItem as well, so they are found by name like any item.
    addItem(m, QStringLiteral("EditSeparator1"), QStringLiteral("-"), QString(), true);
    addItem(m, QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QStringLiteral("Ctrl+X"));
    addItem(m, QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QStringLiteral("Ctrl+C"));
    addItem(m, QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QStringLiteral("Ctrl+V"));
    addItem(m, QStringLiteral("EditClear"), QStringLiteral("&Delete"), QString());
    addItem(m, QStringLiteral("EditSeparator2"), QStringLiteral("-"), QString(), true);
    addItem(m, QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"), QStringLiteral("Ctrl+A"));
}

void MainMenuBar::mbHelp()
{
    addMenuNamed(QStringLiteral("mbHelp"), QStringLiteral("Help"));
    QAction *debug = addItem(QStringLiteral("mbHelp"), QStringLiteral("HelpEnableDebug"),
                             QStringLiteral("Enable Debug"), QStringLiteral("Ctrl+Alt+D"));
    // Only the debug log window sets and clears the check mark.
    debug->setCheckable(true);
    // The item starts unchecked; itemChosen never changes the mark itself.
    debug->setChecked(false);
}

QMenu *MainMenuBar::addMenuNamed(const QString &name, const QString &caption)
{
    auto *menu = new QMenu(caption, this);
    menu->setObjectName(name);
    // The menu's own action gets the name too, so Item(name) can return it, since findChild
    // searches the menus recursively.
    menu->menuAction()->setObjectName(name);
    menu->menuAction()->setVisible(true);
    // Refreshing just before a menu opens makes the Edit items match the current selection and
    // clipboard.
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateEnabled(); });
    addMenu(menu);
    return menu;
}

QAction *MainMenuBar::addItem(const QString &menuName, const QString &name, const QString &caption,
                              const QString &shortcut, bool separator)
{
    // The menu must have been added with addMenuNamed first; Menu searches only direct children.
    QMenu *menu = Menu(menuName);
    auto *item = new QAction(caption, menu);
    item->setObjectName(name);
    item->setVisible(true);
    // A separator is drawn as a line: its caption "-" names it only (a
    // separator with a text is drawn as a heading showing that text).
    if (separator) {
        item->setSeparator(true);
        // The caption is cleared because a separator with text is drawn as a heading.
        item->setText(QString());
    }
    else if (!shortcut.isEmpty())
        item->setShortcut(QKeySequence(shortcut, QKeySequence::PortableText));
    menu->addAction(item);
    // The action is shared by every window's bar, so a choice in any window comes here.
    connect(item, &QAction::triggered, this, [this, item] { itemChosen(item); });
    return item;
}

QAction *MainMenuBar::Item(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    return findChild<QAction *>(name);
}

QMenu *MainMenuBar::Menu(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    // Direct children only: the menus made by addMenuNamed, not any menu nested deeper.
    return findChild<QMenu *>(name, Qt::FindDirectChildrenOnly);
}

QMenuBar *MainMenuBar::InstallIn(QWidget *window)
{
    // Instance is called before the null check, so the shared menus exist even when no window is
    // given.
    MainMenuBar *shared = Instance();
    if (!window)
        return nullptr;
    // A child widget stands for its top-level window, which gets the bar.
    window = window->window();
    // Already installed: keep the window's bar.
    if (auto *existing = window->findChild<QMenuBar *>(QStringLiteral("MainMenuBar"), Qt::FindDirectChildrenOnly))
        return existing;
    auto *view = new QMenuBar(window);
    view->setObjectName(QStringLiteral("MainMenuBar"));
    // The shared bar's actions are its menus' own actions, so this bar opens the very same QMenus,
    // which stay owned by the shared bar.
    for (QAction *menuAction : shared->actions())
        view->addAction(menuAction);
    // A QMainWindow takes the bar in its menu bar place; a layout puts it on top.
    if (auto *main = qobject_cast<QMainWindow *>(window)) {
        main->setMenuBar(view);
    } else if (QLayout *layout = window->layout()) {
        layout->setMenuBar(view);
    } else {
        // Without a layout the bar is placed at the top, as wide as the window is now, and is not
        // resized later.
        view->setGeometry(0, 0, window->width(), view->sizeHint().height());
        view->show();
    }
    shared->UpdateEnabled();
    return view;
}

void MainMenuBar::Bind(QWidget *window, const QString &itemName, Handler handler)
{
    MainMenuBar *bar = Instance();
    if (!window)
        return;
    // Keyed by the top-level window, the same widget activeWindow returns, so a child widget's
    // binding applies to its window.
    window = window->window();
    // The destroyed connection is made only with a window's first binding; the lambda uses the
    // captured pointer only as a table key.
    if (!g_bindings.contains(window))
        connect(window, &QObject::destroyed, bar, [window, bar] {
            g_bindings.remove(window);
            bar->UpdateEnabled();
        });
    // insert replaces an earlier handler bound to the same name in this window.
    g_bindings[window].insert(itemName, std::move(handler));
    bar->UpdateEnabled();
}

QWidget *MainMenuBar::activeWindow() const
{
    // The window holding the window system's focus comes first.
    if (QWidget *w = QApplication::activeWindow())
        return w;
    // No window has the focus of the window system (no window shown yet, or
    // a platform without activation): the frontmost handling window counts.
    if (QWindow *fw = QGuiApplication::focusWindow())
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowHandle() == fw)
                return w;
    return nullptr;
}

MainMenuBar::Handler MainMenuBar::handlerFor(QWidget *window, const QString &itemName) const
{
    // No binding gives an empty Handler, which counts as false in UpdateEnabled.
    const auto it = g_bindings.constFind(window);
    if (it == g_bindings.constEnd())
        return {};
    return it->value(itemName);
}

bool MainMenuBar::editItem(const QString &name, bool perform)
{
    // QTextEdit and QPlainTextEdit are unrelated classes, so each needs its own cast; any other
    // focused widget handles no Edit item.
    QWidget *focus = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return editLine(line, name, perform);
    if (auto *text = qobject_cast<QTextEdit *>(focus))
        return editText(text, name, perform);
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return editText(plain, name, perform);
    return false;
}

void MainMenuBar::itemChosen(QAction *item)
{
    // A choice never changes a check mark by itself.
    if (item->isCheckable()) {
        // Qt flips a checkable action before emitting triggered; flipping it back with signals
        // blocked undoes that without a toggled signal.
        const QSignalBlocker block(item);
        item->setChecked(!item->isChecked());
    }
    const QString name = item->objectName();
    if (name == QLatin1String("FileQuit")) {
        // closeAllWindows asks every window; any window still visible afterwards, popups and
        // tooltips aside, means one refused, and the application keeps running.
        QApplication::closeAllWindows();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && !(w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip))
                return;   // a window refused to close
        QCoreApplication::quit();
        return;
    }
    if (isEditItem(name)) {
        editItem(name, true);
        return;
    }
    // What the handler returns is not used here.
    if (Handler h = handlerFor(activeWindow(), name))
        h();
}

void MainMenuBar::UpdateEnabled()
{
    QWidget *window = activeWindow();
    // Only the items of the top menus are visited.
    for (QMenu *menu : findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) {
        for (QAction *item : menu->actions()) {
            if (item->isSeparator())
                continue;
            const QString name = item->objectName();
            bool enabled;
            if (name == QLatin1String("FileQuit"))
                enabled = true;
            else if (isEditItem(name))
                enabled = editItem(name, false);
            else
                enabled = bool(handlerFor(window, name));
            // setEnabled is called only on a change, so an unchanged item emits no changed signal
            // on each focus move.
            if (item->isEnabled() != enabled)
                item->setEnabled(enabled);
        }
    }
}

// Looks the item up by name in the shared bar, creating the bar if needed.
QAction *HelpEnableDebug() { return MainMenuBar::Instance()->Item(QStringLiteral("HelpEnableDebug")); }
