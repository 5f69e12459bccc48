#pragma once
// Device and result records: one tape drive, one tape library, the result of
// one ingested volume, one tape of a library ingest's load order.  Plain
// values; Clone() gives an independent copy.
#include <QList>
#include <QString>
#include <QStringList>

struct Drives {
    QString Device;   // "ntape0", "ntape1", ... in the order reelcmd lists them
    QString Model;
    QString Vendor;
    QString Version;

    Drives Clone() const { return *this; }
};

struct Libraries {
    QString Device;          // always "changer0"
    qint64 DriveCount = 0;
    QList<::Drives> Drives;  // element i is the tape drive the changer calls drive i
    qint64 IECount = 0;
    QString Model;
    qint64 SlotCount = 0;
    qint64 SlotOffset = 0;   // changer element number of the first storage slot, less 1
    QString Vendor;
    QString Version;

    Libraries Clone() const
    {
        Libraries c;
        for (const auto &d : Drives)
            c.Drives.append(d.Clone());
        c.Device = Device;
        c.DriveCount = DriveCount;
        c.IECount = IECount;
        c.Model = Model;
        c.SlotCount = SlotCount;
        c.SlotOffset = SlotOffset;
        c.Vendor = Vendor;
        c.Version = Version;
        return c;
    }
};

struct Tapes {
    QString tDataRestored;
    qint64 tErrors = 0;
    QString tFileCount;
    QString tPerf;
    QString tTime;
    QString tVolName;
    qint64 tWarnings = 0;
    // No volume was read: the row stands for a failure (or an abort) that
    // came before any copy, or for a copy that the application's end
    // stopped, and tFileCount says what it was.  The summary
    // does not count such a row as a volume read.
    bool tNotRead = false;

    Tapes Clone() const { return *this; }
};

// One tape of the QVA library ingest's load order.  The slot is a number of
// its own: the text shown to the user is never read back, since the archive
// identifier in it is whatever the tape's header says.
struct LoadOrderEntry {
    enum class Kind {
        Scanned,      // the tape-order scan read the tape's archive header
        Unreadable,   // the scan could not read the header: the tape is skipped
        Default,      // no scan was made: the slots in their order
    };
    Kind kind = Kind::Default;
    qint64 slot = 0;      // as the user counts them, from 1; 0 for an unreadable tape
    QString archiveId;    // Scanned: the header's archive identifier, as text
    qint64 volume = -1;   // Scanned: the header's volume number

    static LoadOrderEntry Scanned(qint64 slot, const QString &archiveId, qint64 volume)
    {
        return {Kind::Scanned, slot, archiveId, volume};
    }
    static LoadOrderEntry Unreadable() { return {Kind::Unreadable, 0, {}, -1}; }
    static LoadOrderEntry Default(qint64 slot) { return {Kind::Default, slot, {}, -1}; }

    // As the user sees it: "<archive id>.<volume>|<slot>", "Unable to read
    // QVA header" or "Default Order|<slot>".
    QString Text() const
    {
        switch (kind) {
        case Kind::Scanned:
            return archiveId + QLatin1Char('.') + QString::number(volume) + QLatin1Char('|') + QString::number(slot);
        case Kind::Unreadable:
            return QStringLiteral("Unable to read QVA header");
        case Kind::Default:
            break;
        }
        return QStringLiteral("Default Order|") + QString::number(slot);
    }

    bool operator==(const LoadOrderEntry &) const = default;
};

// The entries as the user sees them, one text each.
inline QStringList LoadOrderTexts(const QList<LoadOrderEntry> &order)
{
    QStringList texts;
    for (const LoadOrderEntry &e : order)
        texts << e.Text();
    return texts;
}
