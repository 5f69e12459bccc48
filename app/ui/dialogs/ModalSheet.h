#pragma once
// What the sheets of this folder share: a dialog that is window-modal within
// the window it is shown in (application-modal without one), that only its
// own buttons close (no close box, Escape does nothing), and whose opener
// waits in a nested event loop until it has closed.  Each opening uses a new
// instance; the closed one is discarded.
#include <QDialog>
#include <functional>

class QPushButton;

class ModalSheet : public QDialog {
    Q_OBJECT
protected:
    // A title bar without window buttons: framed, so that it reads as a
    // window of its own in front of the window it blocks.
    explicit ModalSheet(Qt::WindowFlags flags = Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // Makes the sheet a sheet of window's top-level window, or
    // application-modal when there is none.
    void attachTo(QWidget *window);
    // Shows the sheet, calls whileOpen (the opening's own work and the test
    // hook) and, unless that closed it, waits until a button closes it.
    // Then hides the sheet and deletes it once control is back in the event
    // loop.
    void showAndWait(const std::function<void()> &whileOpen);
    // Closes the sheet from one of its buttons.
    void finish();
    bool isFinished() const { return finished_; }
    // A push button of the small type that neither Return nor Escape presses.
    static void MakeSmallPlainButton(QPushButton *button);

    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    bool closing_ = false;
    bool finished_ = false;
};
