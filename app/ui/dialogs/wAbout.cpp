#include "ui/dialogs/wAbout.h"

#include "core/App.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
QPointer<wAbout> g_about;
}

wAbout::wAbout() : QWidget(nullptr, Qt::Dialog)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About Marlox Dravio"));
    auto *layout = new QVBoxLayout(this);
    auto *name = new QLabel(QStringLiteral("Marlox Dravio"), this);
    QFont f = name->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 6);
    name->setFont(f);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(QStringLiteral("Version ") + App::ShortVersion(), this), 0, Qt::AlignHCenter);
}

wAbout *wAbout::Get()
{
    if (!g_about)
        g_about = new wAbout;
    return g_about;
}

bool wAbout::Exists() { return !g_about.isNull(); }

void wAbout::keyPressEvent(QKeyEvent *) { close(); }
void wAbout::mousePressEvent(QMouseEvent *) { close(); }
