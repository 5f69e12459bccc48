#include "ui/main/wMain.h"

#include "core/Debug.h"
#include "core/Globals.h"
#include "core/MenuBar.h"
#include "ui/dialogs/wAbout.h"

#include <QApplication>
#include <QCloseEvent>

wMain::wMain()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Marlox Dravio"));
    resize(640, 440);
    MainMenuBar::InstallIn(this);
    MainMenuBar::Bind(this, "HelpEnableDebug", [] {
        Debug::SetDebugEnabled(true);
        Debug::Show();
        return true;
    });
    MainMenuBar::Bind(this, "About", [] {
        wAbout::Get()->show();
        return true;
    });
    Globals::Center(this);
}

void wMain::closeEvent(QCloseEvent *e)
{
    e->accept();
    QApplication::quit();
}
