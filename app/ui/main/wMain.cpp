#include "ui/main/wMain.h"

#include "core/Globals.h"

#include <QApplication>
#include <QCloseEvent>

wMain::wMain()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Marlox Dravio"));
    resize(640, 440);
    Globals::Center(this);
}

void wMain::closeEvent(QCloseEvent *e)
{
    e->accept();
    QApplication::quit();
}
