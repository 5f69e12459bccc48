#include "ingest/Figures.h"

#include "core/Globals.h"
#include "core/EasyPrefs.h"

#include <QApplication>
#include <QDateTime>
#include <QPalette>
#include <QStringList>

#include <cmath>
#include <cstdint>

#include <sys/statvfs.h>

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
    if (seconds > 0 && bytes > 0)
        mb = double(bytes) / seconds / 1024.0 / 1024.0;
    QString text = QString::number(mb, 'f', 1);
    if (text.startsWith(QLatin1String("0.")))
        text.remove(0, 1);
    return text + QStringLiteral(" MB/sec");
}

QString DataWrittenText(qint64 bytes)
{
    return bytes > 0 ? Globals::SizeFromBytes(quint64(bytes)) : QStringLiteral("0 KB");
}

QString TimeOfDay(const QDateTime &when) { return when.time().toString(QStringLiteral("HH:mm:ss")); }

namespace {

// GNU df's "no figure" (its known_value): the file system gave all ones.
constexpr uintmax_t kUnknown = UINTMAX_MAX;
bool known(uintmax_t n) { return n < kUnknown - 1; }

// A count of blocks of blockSize bytes in kilobytes, rounded up, as df -k
// prints it.
QString kilobytes(uintmax_t blocks, uintmax_t blockSize)
{
    using u128 = unsigned __int128;
    u128 kb = (u128(blocks) * blockSize + 1023) / 1024;
    QString digits;
    do {
        digits.prepend(QChar(u'0' + int(kb % 10)));
        kb /= 10;
    } while (kb != 0);
    return digits;
}

// One of df's figures: "-" when the file system gave none, a leading "-"
// when it is negative.
QString dfFigure(bool negative, uintmax_t n, uintmax_t blockSize)
{
    if (!known(n) && !negative)
        return QStringLiteral("-");
    return negative ? QStringLiteral("-") + kilobytes(-n, blockSize) : kilobytes(n, blockSize);
}

}  // namespace

DfColumns DfColumnsOf(const struct statvfs &st)
{
    // As GNU df reads statvfs: a field of all ones is no figure; available
    // blocks with the top bit set are a negative count.
    auto figure = [](auto v) -> uintmax_t { return v == decltype(v)(-1) ? kUnknown : uintmax_t(v); };
    const uintmax_t blockSize = st.f_frsize ? figure(st.f_frsize) : figure(st.f_bsize);
    const uintmax_t total = figure(st.f_blocks);
    const uintmax_t toRoot = figure(st.f_bfree);
    const uintmax_t available = st.f_bavail;
    const bool negativeAvailable = (available >> (sizeof(st.f_bavail) * 8 - 1)) != 0 && known(available);
    uintmax_t used = kUnknown;
    bool negativeUsed = false;
    if (known(total) && known(toRoot)) {
        used = total - toRoot;
        negativeUsed = total < toRoot;
    }

    // The share of what an ordinary user could fill that is used, rounded
    // up; none when there is nothing to share.
    double pct = -1;
    if (!known(used) || !known(available)) {
    } else if (!negativeUsed && used <= kUnknown / 100 && used + available != 0
               && (used + available < used) == negativeAvailable) {
        const uintmax_t u100 = used * 100;
        const uintmax_t nonRootTotal = used + available;
        pct = double(u100 / nonRootTotal + (u100 % nonRootTotal != 0));
    } else {
        const double u = negativeUsed ? -double(-used) : double(used);
        const double a = negativeAvailable ? -double(-available) : double(available);
        const double nonRootTotal = u + a;
        if (nonRootTotal != 0) {
            // Rounded up.  Both figures hold at most 53 significant bits,
            // so the share stays far inside a long.
            pct = u * 100 / nonRootTotal;
            const double whole = double(static_cast<long>(pct));
            pct = whole + (whole < pct);
        }
    }

    DfColumns c;
    c.size = dfFigure(false, total, blockSize);
    c.used = dfFigure(negativeUsed, used, blockSize);
    c.available = dfFigure(negativeAvailable, available, blockSize);
    c.capacity = pct >= 0 ? QString::number(pct, 'f', 0) + QLatin1Char('%') : QStringLiteral("-");
    return c;
}

DiskReport DiskReportOf(const DfColumns &columns)
{
    DiskReport r;
    r.total = Globals::SizeFromKBytes(columns.size);
    r.used = Globals::SizeFromKBytes(columns.used);
    r.available = Globals::SizeFromKBytes(columns.available);
    r.percent = double(EasyPrefs::LeadingNumber(columns.capacity)) / 100.0;
    return r;
}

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
    return DiskReportOf({field(2), field(3), field(4), field(5)});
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
