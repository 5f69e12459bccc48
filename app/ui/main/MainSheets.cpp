#include "ui/main/MainSheets.h"

#include "ui/dialogs/wAbout.h"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>

namespace MainSheets {

namespace {
// Ends a wait when the watched window hides (closing hides it first).
class HideWatch : public QObject {
public:
    explicit HideWatch(QEventLoop *loop) : loop_(loop) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Hide)
            loop_->quit();
        return false;
    }

private:
    QEventLoop *loop_;
};
}  // namespace

void ShowAboutModally(QWidget *)
{
    QPointer<wAbout> box = wAbout::Get();
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    box->raise();
    box->activateWindow();
    QEventLoop wait;
    HideWatch watch(&wait);
    box->installEventFilter(&watch);
    QObject::connect(box, &QObject::destroyed, &wait, &QEventLoop::quit);
    if (box->isVisible())
        wait.exec();
    if (box)
        box->removeEventFilter(&watch);
}

}  // namespace MainSheets
