#include "ui/main/MainControls.h"

#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <sys/stat.h>

namespace MainDrag {

namespace {

// The first item's path as the file system names it: its bytes, without the
// slashes a file manager may put at its end.
QByteArray firstNativePath(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return QByteArray();
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return QByteArray();
    QByteArray path = QByteArray::fromPercentEncoding(urls.first().path(QUrl::FullyEncoded).toLatin1());
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

}  // namespace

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

QString NotCarried(const QMimeData *data)
{
    const QByteArray native = firstNativePath(data);
    const QString path = FirstPath(data);
    if (native.isEmpty() || QFile::encodeName(path) == native)
        return QString();
    // The first byte that the text lost: one that is not UTF-8.
    qsizetype at = 0;
    for (const QChar c : path) {
        if (c == QChar::ReplacementCharacter)
            break;
        ++at;
    }
    const QByteArray kept = QFile::encodeName(path.left(at));
    const uchar byte = kept.size() < native.size() ? uchar(native[kept.size()]) : 0;
    return QStringLiteral("The folder %1 cannot be used: its name holds the byte 0x%2, which is not UTF-8 text, and "
                          "the folder's path cannot be written without it. Rename the folder and drop it again.")
        .arg(path, QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0')));
}

bool CarriesFolder(const QMimeData *data)
{
    // A folder whose name the path's text cannot carry is taken too: its
    // drop says why it cannot be used.
    const QByteArray native = firstNativePath(data);
    struct stat st {};
    return !native.isEmpty() && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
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
