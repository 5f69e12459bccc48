#pragma once
// The records of a test LTFS tape's index partition, as a tape writer puts
// them on tape: VOL1 label, filemark, LTFS label, filemark, filemark, index,
// filemark.
#include <QByteArray>
#include <QString>

namespace LtfsImage {

// A volume UUID and a format time for test tapes that need no others.
inline const QString kUuid = "3d1f0c8e-5a7b-4e2f-9c6d-0b1a2c3d4e5f";
inline const QString kFormatTime = "2026-12-14T05:12:34.123456789Z";

// The 80-byte ANSI VOL1 label: serial in columns 5-10, "LTFS" as the
// implementation identifier in columns 25-37, label standard "4" in column 80.
inline QByteArray Vol1(const QString &serial)
{
    QByteArray rec(80, ' ');
    rec.replace(0, 4, "VOL1");
    const QByteArray s = serial.toLatin1().left(6);
    rec.replace(4, s.size(), s);
    rec.replace(24, 4, "LTFS");
    rec[79] = '4';
    return rec;
}

inline QByteArray Label(const QString &uuid, const QString &formatTime)
{
    return QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<ltfslabel version=\"2.4.0\"><creator>dravio tests</creator>"
                   "<formattime>%1</formattime><volumeuuid>%2</volumeuuid>"
                   "<location><partition>a</partition></location>"
                   "<partitions><index>a</index><data>b</data></partitions>"
                   "<blocksize>524288</blocksize><compression>false</compression></ltfslabel>\n")
        .arg(formatTime, uuid)
        .toUtf8();
}

// The index; the root directory carries nameElement verbatim (for example
// "<name>Vol</name>", or nothing for a volume without a name).
inline QByteArray Index(const QString &uuid, const QString &nameElement)
{
    return QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<ltfsindex version=\"2.4.0\"><creator>dravio tests</creator>"
                   "<volumeuuid>%1</volumeuuid><generationnumber>1</generationnumber>"
                   "<updatetime>2026-12-14T05:00:00.000000000Z</updatetime>"
                   "<location><partition>a</partition><startblock>5</startblock></location>"
                   "<allowpolicyupdate>true</allowpolicyupdate>"
                   "<directory>%2<readonly>false</readonly><fileuid>1</fileuid><contents>"
                   "<directory><name>photos</name><readonly>false</readonly><contents/></directory>"
                   "</contents></directory></ltfsindex>\n")
        .arg(uuid, nameElement)
        .toUtf8();
}

}  // namespace LtfsImage
