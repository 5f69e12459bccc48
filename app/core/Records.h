#pragma once
// Device and result records: one tape drive, one tape library, the result of
// one ingested volume.  Plain values; Clone() gives an independent copy.
#include <QList>
#include <QString>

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

    Tapes Clone() const { return *this; }
};
