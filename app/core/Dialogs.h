#pragma once
// Message dialogs, message boxes and file dialogs of the application.
// Every modal question goes through here, so that tests can answer it
// through a responder instead of showing a window and waiting.
#include <QString>
#include <QStringList>
#include <functional>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace Dialogs {

enum class Icon { None, Note, Caution, Stop };
enum class Answer { Action, Cancel, Alternate };

struct MessageDialog {
    QString Message;              // bold first line
    QString Explanation;          // text under it
    Icon icon = Icon::None;
    QString ActionCaption = "OK"; // the default button, unless CancelDefault
    bool CancelVisible = false;
    QString CancelCaption = "Cancel";
    bool CancelDefault = false;   // the (visible) cancel button is the default
    bool AlternateVisible = false;
    QString AlternateCaption;
};

// Shows the dialog modally: window-modal within parent when one is given
// (a sheet), application-modal otherwise.  Returns the button pressed;
// closing the dialog otherwise counts as Cancel.
Answer Show(const MessageDialog &dlg, QWidget *parent = nullptr);

// A plain message box with one OK button.
void MsgBox(const QString &text);

// Places a top-level window, before it is shown, wholly inside the
// available area of the screen: centred over `over` (a window on the
// screen, whose frame the new window is taken to get as well), or on the
// screen when there is none.
void PlaceOnScreen(QWidget *window, const QWidget *over);

// A save dialog; returns the chosen path, empty when cancelled.
QString SaveFile(const QString &title, const QString &defaultPath, const QString &filter = QString());
// A folder chooser; returns the chosen folder, empty when cancelled.  With
// a parent it is window-modal within the parent's window (a sheet).
QString ChooseFolder(const QString &title, const QString &startFolder = QString(), QWidget *parent = nullptr);

// Test seam.  When a responder is set no window is shown: the responder
// answers.  Message boxes reach it as a MessageDialog whose Message is the
// box's text; file dialogs reach the text responder with their title.
using Responder = std::function<Answer(const MessageDialog &)>;
using TextResponder = std::function<QString(const QString &title, const QString &defaultValue)>;
void SetResponder(Responder r);
// Called with every message box that is about to wait for its answer (no
// responder set); a test looks at the real box and answers it.
void SetBoxHook(std::function<void(QMessageBox &)> hook);
// The same for the folder chooser (no text responder set).
void SetFileDialogHook(std::function<void(QFileDialog &)> hook);
void SetTextResponder(TextResponder r);
void ClearResponders();
// Every dialog and box shown since the last ClearResponders, in order
// (message, then explanation, joined by a line feed).
QStringList Shown();

}  // namespace Dialogs
