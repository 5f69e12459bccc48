// A file manager's part in a drag and drop, for the tests that drop
// folders on the application as a person does: a window titled "Drag
// Source" of as many side-by-side squares as folders are named on the
// command line, each holding one folder.  A press on a square and a move
// start a drag that carries that folder as a file URL, copy or link.  On
// its standard output it says "action <n>" whenever the window under the
// pointer changes what it would do with the drop (0: nothing), and
// "dropped <n>" when the drag has ended.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kSquare = 100;

class Source : public QWidget {
public:
    explicit Source(const QStringList &folders) : folders_(folders)
    {
        setWindowTitle(QStringLiteral("Drag Source"));
        setFixedSize(kSquare * int(folders.size()), kSquare);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        for (int i = 0; i < folders_.size(); ++i) {
            const QRect square(i * kSquare, 0, kSquare, kSquare);
            p.fillRect(square.adjusted(4, 4, -4, -4), i % 2 ? QColor(0x80, 0xa0, 0xd0) : QColor(0xd0, 0xa0, 0x80));
            p.drawText(square, Qt::AlignCenter | Qt::TextWrapAnywhere, folders_[i].section('/', -1));
        }
    }
    void mousePressEvent(QMouseEvent *e) override { press_ = e->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (dragging_ || !(e->buttons() & Qt::LeftButton)
            || (e->position().toPoint() - press_).manhattanLength() < QApplication::startDragDistance())
            return;
        const int index = qBound(0, press_.x() / kSquare, int(folders_.size()) - 1);
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(folders_[index])});
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction a) {
            std::printf("action %d\n", int(a));
            std::fflush(stdout);
        });
        dragging_ = true;
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
        dragging_ = false;
        std::printf("dropped %d\n", int(done));
        std::fflush(stdout);
    }

private:
    QStringList folders_;
    QPoint press_;
    bool dragging_ = false;
};

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList folders = app.arguments().mid(1);
    if (folders.isEmpty())
        return 2;
    Source w(folders);
    w.show();
    return app.exec();
}
