#include "ui/main/MainControls.h"

#include "core/FileTypes.h"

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
    // A canvas takes no mouse event of its own: a press on it goes on to the
    // window behind (the base class ignores it), while the controls it holds,
    // such as the members of a radio set, still get theirs.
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

ImageWell::ImageWell(QWidget *parent) : FolderDropTarget<QLabel>(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
}

void ImageWell::paintEvent(QPaintEvent *e)
{
    QLabel::paintEvent(e);
    if (!DropHighlighted())
        return;
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Highlight), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(1, 1, -2, -2));
}
