#pragma once
// The application's one menu bar: File, Edit and Help.
//
// MainMenuBar::Instance() builds the menus once and keeps them for the run.
// A window shows the bar with MainMenuBar::InstallIn(window): the window gets
// a menu bar of its own that holds the very same menus and items (one
// QAction per item, shared by every window), so a check mark or an enabled
// state is the same wherever the bar shows.
//
// Items are found by their name (the QAction's objectName): "NewTask",
// "About", "FileQuit", "EditUndo", "EditCut", "EditCopy", "EditPaste",
// "EditClear", "EditSelectAll", "HelpEnableDebug" (and the separators
// "EditSeparator1", "EditSeparator2").
//
// What an item does is bound by the windows that handle it:
//     MainMenuBar::Bind(this, "About", [this] { ...; return true; });
// A choice runs the handler bound by the active window; an item that the
// active window does not handle is disabled.  "FileQuit" quits the
// application and the Edit items edit the focused text control; nothing
// handles "NewTask", so it stays disabled.
#include <QMenuBar>
#include <QString>
#include <functional>

class QAction;
class QMenu;

class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    using Handler = std::function<bool()>;

    // The shared menu bar (the MainMenuBar accessor); built on first use.
    static MainMenuBar *Instance();

    // Gives the window (a QMainWindow, or any window with a layout) a menu
    // bar showing the shared menus and returns it.
    static QMenuBar *InstallIn(QWidget *window);

    // Binds the window's handler of the item with this name; replaces an
    // earlier handler of the same window.  Bindings end with the window.
    static void Bind(QWidget *window, const QString &itemName, Handler handler);

    // The item (or menu) with this name, or nullptr.
    QAction *Item(const QString &name) const;
    QMenu *Menu(const QString &name) const;

    // Re-evaluates which items are enabled for the active window.
    void UpdateEnabled();

private:
    MainMenuBar();
    void FileMenu();
    void EditMenu();
    void mbHelp();

    QMenu *addMenuNamed(const QString &name, const QString &caption);
    QAction *addItem(const QString &menuName, const QString &name, const QString &caption,
                     const QString &shortcut, bool separator = false);
    void itemChosen(QAction *item);
    QWidget *activeWindow() const;
    Handler handlerFor(QWidget *window, const QString &itemName) const;
    bool editItem(const QString &name, bool perform);
};

// The menu item "Enable Debug" of the Help menu (the HelpEnableDebug
// accessor).
QAction *HelpEnableDebug();
