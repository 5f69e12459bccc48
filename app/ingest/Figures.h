#pragma once
// The figures the progress window shows: run time, throughput, the
// destination volume's space, and the colours that depend on them or on the
// appearance.
#include <QColor>
#include <QDateTime>
#include <QString>

struct statvfs;

namespace Ingest {

// Elapsed seconds as hours, minutes and seconds of at least two digits each,
// joined by colons; the hours run on past 24 (25 hours read 25:00:00).
QString FormatRunTime(double seconds);

// bytes / seconds in MB per second with one decimal digit and no digit
// before the point when the whole part is 0 (".4 MB/sec"), followed by
// " MB/sec".  No elapsed time yet reads ".0 MB/sec".
QString FormatThroughput(qint64 bytes, double seconds);

// The data a copy wrote, as the chart's legend and the summary show it:
// Globals::SizeFromBytes of the count, and "0 KB" when nothing was written
// (whose size text would be that of a small file).
QString DataWrittenText(qint64 bytes);

// Time of day of a date-time as HH:MM:SS.
QString TimeOfDay(const QDateTime &when);

// The size, used, available and capacity columns of a `df -k` report line
// (kilobytes, and the used share of what an ordinary user could fill, in
// whole percent rounded up with "%" after it), each as df prints it: "-"
// where the file system gives no figure.
struct DfColumns {
    QString size;
    QString used;
    QString available;
    QString capacity;
};
// What `df -k` prints for a file system that answered statvfs with st
// (GNU df's arithmetic: fragments of f_frsize, or of f_bsize when that is
// 0; used is f_blocks - f_bfree; available f_bavail, which the file system
// may give as a negative number; each rounded up to whole kilobytes).
DfColumns DfColumnsOf(const struct statvfs &st);

// The volume's figures as the chart shows them: the size, used and
// available kilobytes as display texts and the used fraction (0 to 1) from
// the capacity.
struct DiskReport {
    QString total;
    QString used;
    QString available;
    double percent = 0;
};
DiskReport DiskReportOf(const DfColumns &columns);
// What `df -k <path>` reported, its lines that hold "filesystem" (in any
// letter case: the heading) left out: the fields of the first report line.
DiskReport ParseDiskReport(const QString &output);

// The colour of the chart's free part for a used fraction.
QColor FreeSpaceColour(double percent);
inline const QColor kUsedSpaceColour{0x00, 0x96, 0xFF};

// Whether the platform shows its dark appearance now.
bool DarkAppearance();

}  // namespace Ingest
