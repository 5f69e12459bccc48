#include "ingest/Figures.h"

#include "core/Globals.h"
#include "core/EasyPrefs.h"

#include <QApplication>
#include <QDateTime>
#include <QPalette>
#include <QStringList>

#include <cmath>

namespace Ingest {

QString FormatRunTime(double seconds)
{
    const qint64 total = (std::isfinite(seconds) && seconds > 0) ? qint64(std::floor(seconds)) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600, 2, 10, QChar('0'))
        .arg((total / 60) % 60, 2, 10, QChar('0'))
        .arg(total % 60, 2, 10, QChar('0'));
}

QString FormatThroughput(qint64 bytes, double seconds)
{
    double mb = 0;
    if (seconds > 0 && std::isfinite(seconds) && bytes > 0)
        mb = double(bytes) / seconds / 1024.0 / 1024.0;
    QString text = QString::number(mb, 'f', 1);
    if (text.startsWith(QLatin1String("0.")))
        text.remove(0, 1);
    return text + QStringLiteral(" MB/sec");
}

QString DataWrittenText(qint64 bytes)
{
    return bytes > 0 ? Globals::SizeFromBytes(QString::number(bytes)) : QStringLiteral("0 KB");
}

QString TimeOfDay(const QDateTime &when) { return when.time().toString(QStringLiteral("HH:mm:ss")); }

DiskReport ParseDiskReport(const QString &output)
{
    // Without the heading (and any other line that names the file system,
    // in any letter case), as `grep -vi Filesystem` leaves it.
    QString text;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.contains(QLatin1String("filesystem"), Qt::CaseInsensitive))
            text += line + QLatin1Char('\n');
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    const QStringList fields = text.split(' ');
    auto field = [&](int n) { return n >= 1 && n <= fields.size() ? fields[n - 1] : QString(); };
    DiskReport r;
    r.total = Globals::SizeFromKBytes(field(2));
    r.used = Globals::SizeFromKBytes(field(3));
    r.available = Globals::SizeFromKBytes(field(4));
    r.percent = double(EasyPrefs::LeadingNumber(field(5))) / 100.0;
    return r;
}

QColor FreeSpaceColour(double percent)
{
    if (percent > 0.9)
        return QColor(0x94, 0x11, 0x00);
    if (percent > 0.8)
        return QColor(0x93, 0x51, 0x00);
    return QColor(0x00, 0x8E, 0x00);
}

bool DarkAppearance()
{
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace Ingest
