#pragma once
// The small control classes of the main window: a canvas that draws a
// backdrop picture, the destination text field and the image wells that take
// dropped folders.
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QMimeData;

namespace MainDrag {
// The native path of the first item of a drag when it is a file-system
// item, else an empty text.
QString FirstPath(const QMimeData *data);
// Whether the first item of the drag is a folder (the folder file type).
bool CarriesFolder(const QMimeData *data);
}  // namespace MainDrag

// A canvas: draws its backdrop picture, if any, over the window background.
// Takes no focus and handles no events.
class Canvas : public QWidget {
    Q_OBJECT
public:
    explicit Canvas(QWidget *parent);
    void setBackdrop(const QPixmap &picture);
    QPixmap Backdrop() const { return backdrop_; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QPixmap backdrop_;
};

// The callbacks a drop target hands its drags to.  Enter answers whether the
// drag is accepted; Drop receives the drag's data and action.
struct DropHandlers {
    std::function<bool(const QMimeData *, Qt::DropAction)> Enter;
    std::function<void()> Exit;
    std::function<void(const QMimeData *, Qt::DropAction)> Drop;
};

// A text field that takes dropped folders, and nothing else, in place of
// dropped text.
class DropField : public QLineEdit {
    Q_OBJECT
public:
    explicit DropField(QWidget *parent);
    DropHandlers Handlers;

protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    bool entered_ = false;
};

// An image well: a framed square showing a picture in its middle.  It takes
// dropped folders and frames itself in the highlight colour while one is
// dragged over it.
class ImageWell : public QLabel {
    Q_OBJECT
public:
    explicit ImageWell(QWidget *parent);
    DropHandlers Handlers;
    bool DropHighlighted() const { return highlighted_; }

protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void setHighlighted(bool on);
    bool highlighted_ = false;
};
