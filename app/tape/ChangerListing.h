#pragma once
// Reading the element lines that the changer tool prints for its status and
// inventory:
//   "  Drive %4d: Empty" / "Full : Tape From Slot %d" / "Full : Tape ID %s From Slot %d"
//   "IE Slot %4d: Empty" / "Full : [Not ]Ready : <barcode>"
//   "   Slot %4d: Empty" / "Full : [Not ]Ready : <barcode>"
// A line is classified by its leading words, never by a word that may turn
// up inside a barcode.
#include <QList>
#include <QString>
#include <optional>

namespace TapeControl {

struct ChangerElement {
    enum Kind { StorageSlot, IESlot, Drive };
    Kind kind = StorageSlot;
    qint64 number = 0;       // element number of a slot, drive number of a drive
    bool full = false;
    bool ready = false;      // slots: "Ready", not "Not Ready"
    QString barcode;
    qint64 fromSlot = 0;     // drives: element the tape came from, 0 when none
    QString line;            // the line as printed
};

// The element line, if the line is one.
std::optional<ChangerElement> ParseChangerLine(const QString &line);
// Every element line of a listing, in order.
QList<ChangerElement> ParseChangerListing(const QString &text);
// The count of the first "Tape Slots: N (...)" line; nullopt when there is none.
std::optional<qint64> TapeSlotsCount(const QString &statusText);

}  // namespace TapeControl
