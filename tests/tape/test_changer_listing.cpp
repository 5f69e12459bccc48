// Reading the changer tool's element lines.
#include "tape/ChangerListing.h"

#include <gtest/gtest.h>

using TapeControl::ChangerElement;
using TapeControl::ParseChangerLine;

// Each case is a line of the changer tool's listing and the element it must parse into. The
// summary lines, the vendor line and an empty line must parse to nothing.
TEST(ChangerListing, ElementLines)
{
    struct Case {
        const char *line;
        ChangerElement::Kind kind;
        qint64 number;
        bool full, ready;
        const char *barcode;
        qint64 from;
    };
    // A storage slot keeps everything after its second colon as the barcode, even text that
    // mentions a drive. A drive is never ready. Its barcode comes from "Tape ID" and its source
    // slot from "From Slot". A lower-case "drive" still parses. By these cases, "Tape ID X" with
    // nothing after it gives an empty barcode and source slot 0.
    const Case cases[] = {
        {"   Slot    1: Full : Ready : A00001", ChangerElement::StorageSlot, 1, true, true, "A00001", 0},
        {"   Slot 1001: Full : Not Ready : No Bar Code", ChangerElement::StorageSlot, 1001, true, false, "No Bar Code", 0},
        {"   Slot   12: Empty", ChangerElement::StorageSlot, 12, false, false, "", 0},
        {"   Slot    3: Full : Ready : Drive 1 From Slot 2 IE", ChangerElement::StorageSlot, 3, true, true,
         "Drive 1 From Slot 2 IE", 0},
        {"IE Slot   40: Full : Ready : X", ChangerElement::IESlot, 40, true, true, "X", 0},
        {"  Drive    0: Full : Tape ID ABC From Slot 12", ChangerElement::Drive, 0, true, false, "ABC", 12},
        {"  drive   10: Full : Tape From Slot 1", ChangerElement::Drive, 10, true, false, "", 1},
        {"  Drive    1: Full : Tape ID X", ChangerElement::Drive, 1, true, false, "", 0},
        {"  Drive    2: Empty", ChangerElement::Drive, 2, false, false, "", 0},
    };
    for (const Case &c : cases) {
        auto e = ParseChangerLine(c.line);
        ASSERT_TRUE(e.has_value()) << c.line;
        EXPECT_EQ(e->kind, c.kind) << c.line;
        EXPECT_EQ(e->number, c.number) << c.line;
        EXPECT_EQ(e->full, c.full) << c.line;
        EXPECT_EQ(e->ready, c.ready) << c.line;
        EXPECT_EQ(e->barcode, c.barcode) << c.line;
        EXPECT_EQ(e->fromSlot, c.from) << c.line;
    }
    for (const char *other : {"Tape Slots: 8 (1 - 8)", "Drives: 2 (1 - 2)", "Import/Export Slots: 1 (9 - 9)",
                              "Vendor = STK, Device = changer0, Model = L700", ""})
        EXPECT_FALSE(ParseChangerLine(other).has_value()) << other;
    // The first "Tape Slots:" line wins, so the answer is 24 and not 3, even though the text
    // before it ends in CR LF.
    EXPECT_EQ(TapeControl::TapeSlotsCount("x\r\nTape Slots: 24 (1 - 24)\nTape Slots: 3\n"), 24);
    EXPECT_FALSE(TapeControl::TapeSlotsCount("   Slot    1: Empty").has_value());
}
