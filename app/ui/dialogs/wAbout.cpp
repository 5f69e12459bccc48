#include "ui/dialogs/wAbout.h"

#include "core/App.h"
#include "core/Pictures.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

QPointer<wAbout> g_about;

// The colour of the "Powered by" line on the banner.
const QColor kPoweredByColour(144, 238, 144);

// The banner: draws its backdrop picture from its top-left corner and
// nothing else.
class Banner : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawPixmap(0, 0, Pictures::Get("Marlox_Dravio_500"));
    }
};

QLabel *label(QWidget *parent, const QString &name, const QRect &geometry, const QString &text = QString())
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setFocusPolicy(Qt::NoFocus);
    return l;
}

}  // namespace

wAbout *wAbout::Get()
{
    if (!g_about) {
        g_about = new wAbout;
        g_about->show();
    }
    return g_about;
}

bool wAbout::Exists() { return !g_about.isNull(); }

QString wAbout::RightsNotice()
{
    return QStringLiteral("Copyright \u00a9 Marlox Dravio.  All rights reserved.");
}

wAbout::wAbout() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("wAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    setFixedSize(500, 307);
    setSizeGripEnabled(false);
    setFocusPolicy(Qt::StrongFocus);

    label2_ = label(this, "Label2", QRect(71, 165, 357, 61),
                    "Quickly and easily ingest assets from any QVA, TAR, or LTFS tape, or disk or camera card to "
                    "any location on your system");
    label2_->setWordWrap(true);
    label2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Sizes in points of the designed layout are pixels of the box.  Where
    // Arial and its look-alikes are missing, a wider face may need a smaller
    // size to keep the sentence inside its box.
    QFont f2;
    f2.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                    QStringLiteral("DejaVu Sans Condensed")});
    f2.setBold(true);
    f2.setItalic(true);
    for (int px = 16; px >= 12; --px) {
        f2.setPixelSize(px);
        const QRect need = QFontMetrics(f2).boundingRect(QRect(0, 0, label2_->width(), 10000),
                                                         Qt::TextWordWrap, label2_->text());
        if (need.height() <= label2_->height())
            break;
    }
    label2_->setFont(f2);

    version_ = label(this, "lVersion", QRect(34, 255, 232, 20));
    label4_ = label(this, "Label4", QRect(34, 272, 435, 20), RightsNotice());

    canvas_ = new Banner(this);
    canvas_->setObjectName(QStringLiteral("Canvas1"));
    canvas_->setGeometry(0, -24, 500, 177);
    canvas_->setFocusPolicy(Qt::NoFocus);

    label7_ = label(canvas_, "Label7", QRect(136, 124, 331, 20), QString::fromUtf8("Powered by QVA\u2122"));
    label7_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont f7 = label7_->font();
    f7.setItalic(true);
    label7_->setFont(f7);
    // Drawn over the dark banner: a light green that reads there (the dark
    // green of the main window's line would hardly show).
    QPalette p7 = label7_->palette();
    p7.setColor(QPalette::WindowText, kPoweredByColour);
    label7_->setPalette(p7);

    lVersion_Open(version_);
}

void wAbout::lVersion_Open(QLabel *label)
{
    label->setText("Version " + App::ShortVersion() + " Build " + QString::number(App::NonReleaseVersion));
}

bool wAbout::Event_KeyDown(const QString &)
{
    close();
    return false;
}

bool wAbout::Event_MouseDown(int, int)
{
    close();
    return false;
}

void wAbout::closeEvent(QCloseEvent *e)
{
    // Closed is gone: the next use of the accessor builds a fresh box.
    if (g_about == this)
        g_about = nullptr;
    QDialog::closeEvent(e);
}

void wAbout::keyPressEvent(QKeyEvent *e)
{
    // Every key closes the box, Escape and Return included.
    Event_KeyDown(e->text());
}

void wAbout::mousePressEvent(QMouseEvent *e)
{
    // Presses on the labels and the banner reach the box too: they handle none.
    const QPoint at = e->position().toPoint();
    Event_MouseDown(at.x(), at.y());
}

void wAbout::ShowModal()
{
    // The box is shown from its creation; to block, it is shown again as a
    // modal window.
    QPointer<wAbout> self(this);
    if (isVisible())
        hide();
    setWindowModality(Qt::ApplicationModal);
    show();
    if (OnShown)
        OnShown(*this);
    if (self && self->isVisible())
        exec();
}
