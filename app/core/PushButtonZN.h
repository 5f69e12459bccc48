#pragma once
// A push button that tells its window once that it has been created in it:
// Open() is emitted a single time, after the constructor of the window that
// holds the button has returned (on the first pass of the event loop, or when
// the button is first shown, whichever comes first).  Its push is the
// ordinary clicked() signal.
#include <QPushButton>

class PushButtonZN : public QPushButton {
    Q_OBJECT
public:
    explicit PushButtonZN(QWidget *parent = nullptr);
    explicit PushButtonZN(const QString &text, QWidget *parent = nullptr);

signals:
    void Open();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void raiseOpen();
    bool opened_ = false;
};
