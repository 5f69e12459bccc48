#include "core/PushButtonZN.h"

#include <QTimer>

PushButtonZN::PushButtonZN(QWidget *parent) : PushButtonZN(QString(), parent) {}

PushButtonZN::PushButtonZN(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    // Queued, so that the window has connected its handler by then.
    QTimer::singleShot(0, this, &PushButtonZN::raiseOpen);
}

void PushButtonZN::showEvent(QShowEvent *event)
{
    QPushButton::showEvent(event);
    raiseOpen();
}

void PushButtonZN::raiseOpen()
{
    if (opened_)
        return;
    opened_ = true;
    emit Open();
}
