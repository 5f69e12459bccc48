#pragma once
// The small control classes of the main window: a canvas that draws a
// backdrop picture, the destination text field and the image wells that take
// dropped folders.
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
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
// Why the first item's path cannot be carried as text (its name holds a
// byte that is not UTF-8, which the text would replace and so name another
// folder), or an empty text when it can: the path is then kept whole,
// quotes and all, since every command quotes it or is given it apart.
QString NotCarried(const QMimeData *data);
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

// The callbacks a drop target hands its drags to.  Enter, when set, answers
// whether the drag is accepted; Drop receives the drag's data and action.
struct DropHandlers {
    std::function<bool(const QMimeData *, Qt::DropAction)> Enter;
    std::function<void()> Exit;
    std::function<void(const QMimeData *, Qt::DropAction)> Drop;
};

// A control that takes a dragged folder, and nothing else, and hands the
// drag to its handlers, once drops are switched on (setAcceptDrops).
template <typename Base>
class FolderDropTarget : public Base {
public:
    explicit FolderDropTarget(QWidget *parent) : Base(parent) { this->setAcceptDrops(false); }
    DropHandlers Handlers;
    // True while an accepted drag is over the control.
    bool DragInside() const { return inside_; }

protected:
    // Called when DragInside() changes.
    virtual void dragInsideChanged() {}

    void dragEnterEvent(QDragEnterEvent *e) override
    {
        if (MainDrag::CarriesFolder(e->mimeData())
            && (!Handlers.Enter || Handlers.Enter(e->mimeData(), e->proposedAction()))) {
            setInside(true);
            e->acceptProposedAction();
        } else {
            e->ignore();
        }
    }
    void dragMoveEvent(QDragMoveEvent *e) override
    {
        if (inside_)
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dragLeaveEvent(QDragLeaveEvent *e) override
    {
        if (inside_) {
            setInside(false);
            if (Handlers.Exit)
                Handlers.Exit();
        }
        e->accept();
    }
    void dropEvent(QDropEvent *e) override
    {
        setInside(false);
        if (!MainDrag::CarriesFolder(e->mimeData())) {
            e->ignore();
            return;
        }
        if (Handlers.Drop)
            Handlers.Drop(e->mimeData(), e->dropAction());
        e->acceptProposedAction();
    }

private:
    void setInside(bool on)
    {
        if (inside_ == on)
            return;
        inside_ = on;
        dragInsideChanged();
    }
    bool inside_ = false;
};

// A text field that takes dropped folders in place of dropped text.
class DropField : public FolderDropTarget<QLineEdit> {
public:
    explicit DropField(QWidget *parent) : FolderDropTarget<QLineEdit>(parent) {}
};

// An image well: a framed square showing a picture in its middle.  It takes
// dropped folders and frames itself in the highlight colour while one is
// dragged over it.
class ImageWell : public FolderDropTarget<QLabel> {
public:
    explicit ImageWell(QWidget *parent);
    bool DropHighlighted() const { return DragInside(); }

protected:
    void dragInsideChanged() override { update(); }
    void paintEvent(QPaintEvent *e) override;
};
