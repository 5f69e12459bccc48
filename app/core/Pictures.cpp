/*
 * Draws every picture in code with QPainter onto transparent pixmaps and hands them out by name.
 * Get maps the name to a drawing function through draw and keeps each non-null result in a static
 * hash. An unknown name gives a null pixmap and is tried again on each call. The 32 x 32 tape
 * pictures share pieces: canvas for the blank pixmap, drawCartridge for the body, badge for the
 * coloured disc in the lower right and drawArrow for the load and unload signs. Badge(size) draws
 * the application's disc at any size without the cache.
 */
#include "core/Pictures.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtMath>
#include <functional>

// The pictures are drawn in code: a tape cartridge with a coloured sign for
// each tape operation, a library, a reel, a stop sign, a padlock, the
// application's badge and its banner.  Each is drawn once, on first use.

namespace {

// Palette shared by the pictures: dark and light shell for bodies and hubs, the label colour for
// labels and slots, and four sign colours for badges and lights.
const QColor kShell(58, 62, 70);
const QColor kShellLight(96, 102, 114);
const QColor kLabel(236, 232, 218);
const QColor kBlue(38, 110, 200);
const QColor kGreen(46, 150, 70);
const QColor kOrange(222, 128, 30);
const QColor kRed(200, 36, 36);

QPixmap canvas(int w, int h)
{
    // A new pixmap's content is undefined, so it is filled transparent and only what is painted
    // shows.
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}

// A tape cartridge filling the rectangle: body, label and the window
// showing the reel.
void drawCartridge(QPainter &p, const QRectF &r)
{
    // k scales every feature to a 32-unit-wide cartridge: tapeWithSign passes a width of 32 * 0.78
    // = 24.96, so k is 0.78; tapeInspect passes 36, so k is 1.125.
    const qreal k = r.width() / 32.0;
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, kShellLight);
    g.setColorAt(1, kShell);
    // qMax keeps the outline at least one pixel wide for small cartridges.
    p.setPen(QPen(QColor(30, 32, 36), qMax(1.0, k)));
    p.setBrush(g);
    p.drawRoundedRect(r, 3 * k, 3 * k);
    // Label along the top.
    const QRectF label(r.left() + 3 * k, r.top() + 3 * k, r.width() - 6 * k, r.height() * 0.28);
    p.setPen(Qt::NoPen);
    p.setBrush(kLabel);
    p.drawRect(label);
    p.setPen(QPen(QColor(150, 150, 150), qMax(0.5, 0.6 * k)));
    // Two ruled lines at one and two thirds of the label's height.
    for (int i = 1; i <= 2; ++i) {
        const qreal y = label.top() + label.height() * i / 3.0;
        p.drawLine(QPointF(label.left() + 2 * k, y), QPointF(label.right() - 2 * k, y));
    }
    // Reel window.
    const QPointF c(r.center().x(), r.top() + r.height() * 0.66);
    const qreal rad = r.height() * 0.22;
    p.setPen(QPen(QColor(25, 25, 28), qMax(1.0, 0.8 * k)));
    p.setBrush(QColor(120, 84, 50));
    p.drawEllipse(c, rad, rad);
    p.setBrush(QColor(210, 210, 215));
    p.drawEllipse(c, rad * 0.4, rad * 0.4);
}

// A round badge in the lower right corner of a 32 x 32 picture, holding a sign.
QRectF badge(QPainter &p, const QColor &col, qreal size)
{
    // The disc spans 0.44 to 0.98 of size: for 32 it starts at 14.08, is 17.28 across and ends at
    // 31.36, inside the picture.
    const QRectF b(size * 0.44, size * 0.44, size * 0.54, size * 0.54);
    // The white rim, size / 24 (1.33 px at 32), sets the disc off from the cartridge it overlaps.
    p.setPen(QPen(Qt::white, size / 24.0));
    p.setBrush(col);
    p.drawEllipse(b);
    // The disc's rectangle is returned so each sign is drawn inside it.
    return b;
}

// A seven-point outline: a shaft 0.24 of the disc wide and a head 0.56 wide, its tip 0.16 from the
// bottom edge for down, mirrored to 0.16 from the top for up.
void drawArrow(QPainter &p, const QRectF &b, bool down)
{
    const qreal cx = b.center().x();
    const qreal w = b.width();
    QPainterPath path;
    if (down) {
        path.moveTo(cx - w * 0.12, b.top() + w * 0.2);
        path.lineTo(cx + w * 0.12, b.top() + w * 0.2);
        path.lineTo(cx + w * 0.12, b.top() + w * 0.5);
        path.lineTo(cx + w * 0.28, b.top() + w * 0.5);
        path.lineTo(cx, b.bottom() - w * 0.16);
        path.lineTo(cx - w * 0.28, b.top() + w * 0.5);
        path.lineTo(cx - w * 0.12, b.top() + w * 0.5);
    } else {
        path.moveTo(cx - w * 0.12, b.bottom() - w * 0.2);
        path.lineTo(cx + w * 0.12, b.bottom() - w * 0.2);
        path.lineTo(cx + w * 0.12, b.bottom() - w * 0.5);
        path.lineTo(cx + w * 0.28, b.bottom() - w * 0.5);
        path.lineTo(cx, b.top() + w * 0.16);
        path.lineTo(cx - w * 0.28, b.bottom() - w * 0.5);
        path.lineTo(cx - w * 0.12, b.bottom() - w * 0.5);
    }
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(path);
}

QPixmap tapeWithSign(int size, const std::function<void(QPainter &, qreal)> &sign)
{
    QPixmap pm = canvas(size, size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // For size 32 the cartridge rectangle is (1, 3.84, 24.96, 19.84), leaving the lower right free
    // for the badge to overlap.
    drawCartridge(p, QRectF(1, size * 0.12, size * 0.78, size * 0.62));
    // The sign is drawn after the cartridge, so it lies on top; size goes to it as the s every
    // badge is measured by.
    sign(p, size);
    return pm;
}

QPixmap tapeRewind()
{
    // Two left-pointing triangles in a row: the first has its tip at x0 and its base at the
    // centre, where the second has its tip.
    return tapeWithSign(32, [](QPainter &p, qreal s) {
        const QRectF b = badge(p, kBlue, s);
        const qreal cy = b.center().y(), h = b.height() * 0.22;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const qreal x0 = b.left() + b.width() * 0.18, x1 = b.center().x(), x2 = b.right() - b.width() * 0.16;
        p.drawPolygon(QPolygonF({QPointF(x0, cy), QPointF(x1, cy - h), QPointF(x1, cy + h)}));
        p.drawPolygon(QPolygonF({QPointF(x1, cy), QPointF(x2, cy - h), QPointF(x2, cy + h)}));
    });
}

QPixmap tapeSpace()
{
    // The same pair mirrored, both triangles pointing right.
    return tapeWithSign(32, [](QPainter &p, qreal s) {
        const QRectF b = badge(p, kBlue, s);
        const qreal cy = b.center().y(), h = b.height() * 0.22;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const qreal x0 = b.left() + b.width() * 0.16, x1 = b.center().x(), x2 = b.right() - b.width() * 0.18;
        p.drawPolygon(QPolygonF({QPointF(x1, cy), QPointF(x0, cy - h), QPointF(x0, cy + h)}));
        p.drawPolygon(QPolygonF({QPointF(x2, cy), QPointF(x1, cy - h), QPointF(x1, cy + h)}));
    });
}

QPixmap tapePosition()
{
    // One right-pointing triangle followed by an upright bar, starting 0.04 of the disc after the
    // triangle's tip and 0.1 wide.
    return tapeWithSign(32, [](QPainter &p, qreal s) {
        const QRectF b = badge(p, kBlue, s);
        const qreal cy = b.center().y(), h = b.height() * 0.24;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const qreal x0 = b.left() + b.width() * 0.24, x1 = b.right() - b.width() * 0.34;
        p.drawPolygon(QPolygonF({QPointF(x1, cy), QPointF(x0, cy - h), QPointF(x0, cy + h)}));
        p.drawRect(QRectF(x1 + b.width() * 0.04, cy - h, b.width() * 0.1, 2 * h));
    });
}

QPixmap tapeLoad()
{
    // A green disc with a downward arrow.
    return tapeWithSign(32, [](QPainter &p, qreal s) { drawArrow(p, badge(p, kGreen, s), true); });
}

QPixmap tapeUnload()
{
    // An orange disc with an upward arrow.
    return tapeWithSign(32, [](QPainter &p, qreal s) { drawArrow(p, badge(p, kOrange, s), false); });
}

QPixmap tapeInspect()
{
    // The only 48 x 48 tape picture: the cartridge rectangle is fixed, k is 36 / 32 = 1.125, and
    // there is no badge.
    const int s = 48;
    QPixmap pm = canvas(s, s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    drawCartridge(p, QRectF(1, 4, 36, 28));
    // Magnifying glass.
    const QPointF c(30, 28);
    p.setPen(QPen(QColor(40, 40, 40), 4, Qt::SolidLine, Qt::RoundCap));
    // The handle is drawn first, so the lens covers its inner end; the lens fill is translucent
    // (alpha 170), so the cartridge shows through.
    p.drawLine(c + QPointF(7, 7), QPointF(45, 45));
    p.setPen(QPen(QColor(40, 40, 40), 2.5));
    p.setBrush(QColor(200, 225, 255, 170));
    p.drawEllipse(c, 10, 10);
    return pm;
}

// A reel with tape running off it into a stream of data.
QPixmap reelCat()
{
    const int s = 32;
    QPixmap pm = canvas(s, s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Centre (13, 13) and radius 12 keep the reel within 1 to 25 on both axes.
    const QPointF c(13, 13);
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(120, 84, 50));
    p.drawEllipse(c, 12, 12);
    p.setBrush(QColor(200, 200, 205));
    p.drawEllipse(c, 7, 7);
    p.setBrush(kShell);
    // Three holes 4 px from the centre, 120 degrees apart; save and restore give each rotation an
    // untransformed painter.
    for (int i = 0; i < 3; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 120.0);
        p.drawEllipse(QPointF(0, -4), 1.8, 1.8);
        p.restore();
    }
    p.drawEllipse(c, 1.5, 1.5);
    // Tape leaving the reel and the data it turns into.
    p.setPen(QPen(QColor(90, 60, 30), 2));
    // The tape leaves along y 25, the reel's bottom edge (13 + 12), and ends at three blue bars
    // from x 24 to 31 at y 18, 22.5 and 27.
    p.drawLine(QPointF(13, 25), QPointF(24, 25));
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(24, 18 + i * 4.5, 7, 3));
    return pm;
}

// A library cabinet: frame, rows of slots, one drive.
QPixmap library32()
{
    const int s = 32;
    QPixmap pm = canvas(s, s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 30, 34), 1));
    p.setBrush(QColor(88, 94, 104));
    p.drawRoundedRect(QRectF(3.5, 1.5, 25, 29), 2, 2);
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col) {
            // The slots where (row + col) % 4 is 1 are drawn dark: (0, 1), (1, 0) and (3, 2); the
            // rest take the label colour.
            p.setBrush((row + col) % 4 == 1 ? QColor(60, 60, 64) : kLabel);
            // Columns start at 6.5, 13.3 and 20.1, 5.6 wide, so the last ends at 25.7 inside the
            // frame, which runs from 3.5 to 28.5.
            p.drawRect(QRectF(6.5 + col * 6.8, 4 + row * 4.2, 5.6, 3));
        }
    p.setBrush(QColor(30, 30, 34));
    // A drive bay across the bottom, its green light at (23.5, 24.5) inside it.
    p.drawRect(QRectF(6.5, 22, 19, 5));
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(23.5, 24.5), 1.2, 1.2);
    return pm;
}

// The tape library of the slot-range sheet, 128 x 36: two cabinets side by side.
QPixmap lib2240()
{
    QPixmap pm = canvas(128, 36);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    for (int unit = 0; unit < 2; ++unit) {
        // Cabinets start at x 2 and 65 and are 60 wide, so the second ends at 125.5, inside the
        // 128 px width.
        const qreal x = 2 + unit * 63;
        p.setPen(QPen(QColor(30, 30, 34), 1));
        // The gradient is in pixmap coordinates, 0 to 36, so both cabinets are shaded alike.
        QLinearGradient g(0, 0, 0, 36);
        g.setColorAt(0, QColor(120, 126, 136));
        g.setColorAt(1, QColor(70, 74, 82));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(x + 0.5, 1.5, 60, 33), 2, 2);
        p.setPen(Qt::NoPen);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 8; ++col) {
                // Adding unit shifts the dark slots between cabinets: in row 0, unit 0 has column
                // 3 dark and unit 1 column 2.
                p.setBrush((row * 8 + col + unit) % 5 == 3 ? QColor(50, 50, 54) : kLabel);
                p.drawRect(QRectF(x + 4 + col * 6.8, 4 + row * 6, 5.2, 4.4));
            }
        p.setBrush(QColor(28, 28, 30));
        // A drive bay and its light in each cabinet.
        p.drawRect(QRectF(x + 4, 24, 40, 7));
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(x + 52, 27.5), 1.6, 1.6);
    }
    return pm;
}

// A red octagon with a white bar.
QPixmap stopSign()
{
    const int s = 32;
    QPixmap pm = canvas(s, s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // Corners at 22.5 + 45i degrees give flat edges at the top, bottom and sides; radius 14.5
        // about (16, 16) reaches from 1.5 to 30.5.
        const qreal a = qDegreesToRadians(22.5 + i * 45.0);
        octagon << QPointF(16 + 14.5 * qCos(a), 16 + 14.5 * qSin(a));
    }
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(kRed);
    p.drawPolygon(octagon);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // An 18 x 5 bar centred on (16, 16).
    p.drawRoundedRect(QRectF(7, 13.5, 18, 5), 1, 1);
    return pm;
}

// A padlock, 64 x 64.
QPixmap padlock()
{
    const int s = 64;
    QPixmap pm = canvas(s, s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Flat caps end the shackle squarely where it enters the body.
    p.setPen(QPen(QColor(120, 124, 130), 7, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(18, 30);
    shackle.lineTo(18, 20);
    // The arc's rectangle runs from x 18 to 46 and y 5 to 35; starting at 180 degrees, its left
    // point (18, 20), a -180 sweep goes over the top to (46, 20).
    shackle.arcTo(QRectF(18, 5, 28, 30), 180, -180);
    shackle.lineTo(46, 30);
    p.drawPath(shackle);
    QLinearGradient g(0, 28, 0, 62);
    g.setColorAt(0, QColor(236, 190, 70));
    g.setColorAt(1, QColor(190, 138, 30));
    p.setPen(QPen(QColor(120, 84, 20), 1.5));
    p.setBrush(g);
    // The body runs from y 28 to 61 and covers the shackle's ends at y 30.
    p.drawRoundedRect(QRectF(8, 28, 48, 33), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 50, 16));
    // A keyhole: a round hole with a slot below it.
    p.drawEllipse(QPointF(32, 41), 4, 4);
    p.drawRect(QRectF(30.5, 43, 3, 9));
    return pm;
}

// The application's badge: a blue disc holding a tape reel and an arrow
// into a tray.
QPixmap ingestBadge(int s)
{
    QPixmap pm = canvas(s, s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates are written for 32 and multiplied by k: for 64, k is 2.
    const qreal k = s / 32.0;
    // The gradient's centre lies up and to the left, so the disc looks lit from there.
    QRadialGradient g(QPointF(s * 0.4, s * 0.35), s * 0.6);
    g.setColorAt(0, QColor(90, 160, 235));
    g.setColorAt(1, QColor(24, 80, 160));
    p.setPen(QPen(Qt::white, 1.2 * k));
    p.setBrush(g);
    p.drawEllipse(QRectF(1 * k, 1 * k, 30 * k, 30 * k));
    // Reel.
    p.setPen(QPen(Qt::white, 1.6 * k));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(11 * k, 12 * k), 5.5 * k, 5.5 * k);
    p.drawEllipse(QPointF(11 * k, 12 * k), 1.5 * k, 1.5 * k);
    // Arrow into the tray.
    p.setPen(QPen(Qt::white, 2.2 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(21 * k, 7 * k), QPointF(21 * k, 18 * k));
    p.drawPolyline(QPolygonF({QPointF(17 * k, 14.5 * k), QPointF(21 * k, 18.5 * k), QPointF(25 * k, 14.5 * k)}));
    // The tray is an open U from x 8 to 25 with its rim at y 20; the arrow's tip at y 18.5 ends
    // just above it.
    p.drawPolyline(QPolygonF({QPointF(8 * k, 20 * k), QPointF(8 * k, 24 * k), QPointF(25 * k, 24 * k),
                              QPointF(25 * k, 20 * k)}));
    return pm;
}

// The product banner, 500 x 177.
QPixmap banner()
{
    // Filled transparent like canvas, then covered wholly by the gradient.
    QPixmap pm(500, 177);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The gradient runs from corner to corner, dark at the top left.
    QLinearGradient g(0, 0, 500, 177);
    g.setColorAt(0, QColor(18, 44, 88));
    g.setColorAt(1, QColor(40, 104, 170));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(pm.rect());
    // Tape running across the banner.
    p.setPen(QPen(QColor(255, 255, 255, 40), 10));
    // A translucent white band (alpha 40) across the lower part.
    p.drawLine(QPointF(0, 150), QPointF(500, 150));
    // The badge drawn at 96 px, so k is 3, to the left of the title.
    p.drawPixmap(QRect(30, 40, 96, 96), ingestBadge(96));
    QFont title;
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    // The title fills the space right of the badge, from x 144 to 490.
    p.drawText(QRectF(144, 48, 346, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Marlox Dravio"));
    return pm;
}

// Names are matched exactly, case included.
QPixmap draw(const QString &name)
{
    if (name == QLatin1String("TapeRewind"))
        return tapeRewind();
    if (name == QLatin1String("TapePosition"))
        return tapePosition();
    if (name == QLatin1String("TapeSpace"))
        return tapeSpace();
    if (name == QLatin1String("TapeLoad"))
        return tapeLoad();
    if (name == QLatin1String("TapeUnload"))
        return tapeUnload();
    if (name == QLatin1String("TapeInspect48"))
        return tapeInspect();
    if (name == QLatin1String("ReelCat"))
        return reelCat();
    if (name == QLatin1String("Library_32x32"))
        return library32();
    if (name == QLatin1String("Lib2240"))
        return lib2240();
    if (name == QLatin1String("stop"))
        return stopSign();
    if (name == QLatin1String("SecurityMain64"))
        return padlock();
    if (name == QLatin1String("ingest32x32"))
        return ingestBadge(32);
    if (name == QLatin1String("ingest64x64"))
        return ingestBadge(64);
    if (name == QLatin1String("Marlox_Dravio_500"))
        return banner();
    // An unknown name gives a null pixmap.
    return QPixmap();
}

}  // namespace

namespace Pictures {

QPixmap Get(const QString &name)
{
    // The cache lives for the run; returning a QPixmap shares its data rather than drawing it
    // again.
    static QHash<QString, QPixmap> cache;
    const auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return *it;
    const QPixmap pm = draw(name);
    // Null results are not kept, so asking again for an unknown name runs draw again.
    if (!pm.isNull())
        cache.insert(name, pm);
    return pm;
}

// Draws a new badge at each call; Get("ingest32x32") and Get("ingest64x64") are the cached ones.
QPixmap Badge(int size) { return ingestBadge(size); }

}  // namespace Pictures
