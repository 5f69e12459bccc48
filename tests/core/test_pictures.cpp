// The application's named pictures.
#include "core/Pictures.h"

#include <QImage>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The most white pixels in one row of the round badge of a 32 x 32 tape
// picture (inside its rim), in its upper and in its lower half.
std::pair<int, int> widestWhiteRows(const QImage &image)
{
    const double size = 32, centre = size * 0.44 + size * 0.27, inner = size * 0.54 * 0.4;
    int upper = 0, lower = 0;
    for (int y = 0; y < image.height(); ++y) {
        int white = 0;
        for (int x = 0; x < image.width(); ++x) {
            const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
            const QColor c = image.pixelColor(x, y);
            if (dx * dx + dy * dy < inner * inner && c.red() > 230 && c.green() > 230 && c.blue() > 230)
                ++white;
        }
        int &half = y + 0.5 < centre ? upper : lower;
        half = std::max(half, white);
    }
    return {upper, lower};
}

// Every name has a picture of its own, drawn once and kept for the run; a
// name that names none gives no picture.  The arrow of the load picture
// points down, into the drive, that of the unload picture up.
TEST(Pictures, EachNameHasAPictureOfItsOwn)
{
    const QStringList names = {"TapeRewind", "TapePosition", "TapeSpace", "TapeLoad", "TapeUnload",
                               "TapeInspect48", "ReelCat", "Library_32x32", "Lib2240", "stop",
                               "SecurityMain64", "ingest32x32", "ingest64x64", "Marlox_Dravio_500"};
    QList<QImage> images;
    for (const QString &name : names) {
        const QPixmap picture = Pictures::Get(name);
        ASSERT_FALSE(picture.isNull()) << name.toStdString();
        EXPECT_EQ(Pictures::Get(name).cacheKey(), picture.cacheKey()) << name.toStdString();
        images << picture.toImage().convertToFormat(QImage::Format_ARGB32);
    }
    for (qsizetype i = 0; i < images.size(); ++i)
        for (qsizetype j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << names[i].toStdString() << " and " << names[j].toStdString();
    EXPECT_TRUE(Pictures::Get("NoSuchPicture").isNull());

    const auto load = widestWhiteRows(images[names.indexOf("TapeLoad")]);
    const auto unload = widestWhiteRows(images[names.indexOf("TapeUnload")]);
    EXPECT_GT(load.second, load.first + 2);
    EXPECT_GT(unload.first, unload.second + 2);
}

}  // namespace
