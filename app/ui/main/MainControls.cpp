#include "ui/main/MainControls.h"

#include "core/FileTypes.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace MainDrag {

QString FirstPath(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return QString();
    QString path = urls.first().toLocalFile();
    // A folder's path as the file manager hands it may end in a slash.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

bool CarriesFolder(const QMimeData *data)
{
    const QString path = FirstPath(data);
    return !path.isEmpty() && FileTypes::Folder().Matches(path);
}

}  // namespace MainDrag

Canvas::Canvas(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Canvas::setBackdrop(const QPixmap &picture)
{
    backdrop_ = picture;
    update();
}

void Canvas::paintEvent(QPaintEvent *)
{
    if (backdrop_.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, backdrop_);
}

DropField::DropField(QWidget *parent) : QLineEdit(parent) {}

void DropField::dragEnterEvent(QDragEnterEvent *e)
{
    if (MainDrag::CarriesFolder(e->mimeData()) && Handlers.Enter
        && Handlers.Enter(e->mimeData(), e->proposedAction())) {
        entered_ = true;
        e->acceptProposedAction();
    } else {
        e->ignore();
    }
}

void DropField::dragMoveEvent(QDragMoveEvent *e)
{
    if (entered_)
        e->acceptProposedAction();
    else
        e->ignore();
}

void DropField::dragLeaveEvent(QDragLeaveEvent *e)
{
    if (entered_) {
        entered_ = false;
        if (Handlers.Exit)
            Handlers.Exit();
    }
    e->accept();
}

void DropField::dropEvent(QDropEvent *e)
{
    entered_ = false;
    if (!MainDrag::CarriesFolder(e->mimeData())) {
        e->ignore();
        return;
    }
    if (Handlers.Drop)
        Handlers.Drop(e->mimeData(), e->dropAction());
    e->acceptProposedAction();
}

ImageWell::ImageWell(QWidget *parent) : QLabel(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
    setAcceptDrops(true);
}

void ImageWell::setHighlighted(bool on)
{
    if (highlighted_ == on)
        return;
    highlighted_ = on;
    update();
}

void ImageWell::dragEnterEvent(QDragEnterEvent *e)
{
    if (MainDrag::CarriesFolder(e->mimeData())
        && (!Handlers.Enter || Handlers.Enter(e->mimeData(), e->proposedAction()))) {
        setHighlighted(true);
        e->acceptProposedAction();
    } else {
        e->ignore();
    }
}

void ImageWell::dragMoveEvent(QDragMoveEvent *e)
{
    if (highlighted_)
        e->acceptProposedAction();
    else
        e->ignore();
}

void ImageWell::dragLeaveEvent(QDragLeaveEvent *e)
{
    if (highlighted_) {
        setHighlighted(false);
        if (Handlers.Exit)
            Handlers.Exit();
    }
    e->accept();
}

void ImageWell::dropEvent(QDropEvent *e)
{
    setHighlighted(false);
    if (!MainDrag::CarriesFolder(e->mimeData())) {
        e->ignore();
        return;
    }
    if (Handlers.Drop)
        Handlers.Drop(e->mimeData(), e->dropAction());
    e->acceptProposedAction();
}

void ImageWell::paintEvent(QPaintEvent *e)
{
    QLabel::paintEvent(e);
    if (!highlighted_)
        return;
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Highlight), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(1, 1, -2, -2));
}
