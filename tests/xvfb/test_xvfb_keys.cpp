// A person at scripts/try-library.sh, by mouse and keyboard on a real X
// server with a window manager (Xvfb, openbox):
// - Export Tape Header with the library's drive empty: with no Desktop
//   folder, and with an earlier Dravio_Header.bin on it, which stays as it
//   was;
// - the Tab key from the first field of the main window: the focus goes
//   through the controls as they are laid out, top to bottom and left to
//   right, and round to the first.
// Clicks and keys go to screen coordinates and the focused window through
// XTEST; every wait is for a window or a picture on the screen.  The
// screens go to screenshots/xvfb/<test> in the build folder.
#include "AppSession.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace xsession;

namespace {

class KeysSession : public TryLibrarySession {
protected:
    // The Desktop the application decided on: run as root with a home
    // below /tmp, root's own home under its DRAVIO_ROOT.
    QString desktop() const { return root + "/root/Desktop"; }

    // Presses Export Tape Header and answers its message with Return; the
    // message as shown.
    QImage exportHeader(const char *shot)
    {
        if (!desk.click(at(20, 400, 165, 20))) {
            ADD_FAILURE() << "no click";
            return {};
        }
        Window box;
        if (!desk.waitWindow(pid, isMessageBox, &box, 60000)) {
            ADD_FAILURE() << "no message after Export Tape Header\n" << err().toStdString();
            return {};
        }
        const QImage shown = desk.waitSettled(box.client);
        desk.shot(QString::fromLatin1(shot), shown);
        clickIn(box, 6, 6);
        EXPECT_TRUE(desk.key({"Return"}));
        EXPECT_TRUE(desk.waitGone(pid, box.id, 30000));
        // The rewind after it, and then only the main window.
        EXPECT_TRUE(waitFor(
            [&] {
                const QList<Window> windows = desk.windows(pid);
                return windows.size() == 1 && isMain(windows[0]);
            },
            60000));
        return shown.copy(box.client);
    }
};

// The library's drive holds no tape when the script starts.  A failed
// export says so in two short lines ("Header Dump Failed", "No Tape In
// Drive"), in a box as narrow as they need, and leaves the Desktop as it
// was: none when there was none (the one made for the dump goes again),
// and an earlier dump byte for byte.
TEST_F(KeysSession, ExportTapeHeaderWithAnEmptyDriveKeepsTheDesktop)
{
    startScript();
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_FALSE(QFileInfo::exists(desktop()));
    const QImage noDesktop = exportHeader("export-no-desktop");
    ASSERT_FALSE(noDesktop.isNull());
    EXPECT_FALSE(QFileInfo::exists(desktop()));
    // Two lines of text above the OK button, in a box narrower than one
    // that holds the long sentence about the tape.
    EXPECT_EQ(TextLines(noDesktop, QRect(0, 0, noDesktop.width(), noDesktop.height() - 45)), 2)
        << "see the export-no-desktop screenshot";
    EXPECT_LT(noDesktop.width(), 450);

    // An earlier dump, 80 bytes, on a Desktop of root's.
    ASSERT_TRUE(QDir().mkpath(desktop()));
    const QByteArray earlier = "VOL1EAR001" + QByteArray(70, ' ');
    {
        QFile f(desktop() + "/Dravio_Header.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    const QImage withEarlier = exportHeader("export-earlier-dump");
    ASSERT_FALSE(withEarlier.isNull());
    EXPECT_EQ(TextLines(withEarlier, QRect(0, 0, withEarlier.width(), withEarlier.height() - 45)), 2)
        << "see the export-earlier-dump screenshot";
    QFile kept(desktop() + "/Dravio_Header.bin");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), earlier);
    EXPECT_EQ(QDir(desktop()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Dravio_Header.bin"});

    quitScript();
}

// From the first field (the source type, clicked), each Tab moves the
// focus to the next control of the layout: the place of that control
// changes on the screen (its focus mark), and no other control's place
// changes but that of the one it left.  A radio set is one stop.  The
// library's drive controls (Identify Tape, the eject box) are disabled
// and passed over; the content field and Begin Ingest are enabled first,
// by a click and typing.  Begin Ingest, the default button, looks the
// same with the focus and without: there the mark leaves Export Tape
// Header and shows nowhere else, and the next Tab comes to the first
// field.
TEST_F(KeysSession, TabGoesThroughTheMainWindowAsItIsLaidOut)
{
    startScript();
    if (HasFatalFailure() || IsSkipped())
        return;
    struct Stop {
        const char *name;
        QRect place;         // window coordinates
        bool marked = true;  // shows that it has the focus
    };
    const Stop stops[] = {
        {"source type", QRect(293, 91, 287, 24)},
        {"source popup", QRect(244, 135, 357, 20)},
        {"tape type", QRect(244, 168, 325, 24)},
        {"destination", QRect(244, 203, 329, 22)},
        {"choose folder", QRect(579, 202, 22, 24)},
        {"specific content box", QRect(69, 236, 163, 20)},
        {"content field", QRect(244, 235, 357, 22)},
        {"overwrite box", QRect(244, 269, 174, 20)},
        {"data sets", QRect(244, 324, 325, 24)},
        {"Export Tape Header", QRect(20, 400, 165, 20)},
        {"Begin Ingest", QRect(465, 400, 155, 20), false},
    };
    // Begin Ingest and the content field enabled.
    ASSERT_TRUE(desk.click(at(244, 203, 329, 22)));
    ASSERT_TRUE(desk.type(work + "/ingest"));
    clickAndSee("specific-content-on", area(69, 236, 163, 20), area(244, 235, 357, 22));
    // The first field: the source type's selected member, "Tape".
    ASSERT_TRUE(desk.click(at(306, 93, 67, 20)));
    QImage before = desk.waitSettled(area(0, 0, kContentWidth, kContentHeight));
    desk.shot("focus-on-source-type", before);

    const int count = int(std::size(stops));
    for (int step = 1; step <= count; ++step) {
        const Stop &from = stops[(step - 1) % count];
        const Stop &to = stops[step % count];
        SCOPED_TRACE(std::string("Tab from ") + from.name + " to " + to.name);
        ASSERT_TRUE(desk.key({"Tab"}));
        const Stop &seen = to.marked ? to : from;
        const QImage now = desk.waitChanged(before, area(seen.place.x(), seen.place.y(), seen.place.width(),
                                                         seen.place.height()));
        EXPECT_FALSE(now.isNull()) << "the focus did not " << (to.marked ? "come to " : "leave ") << seen.name;
        const QImage settled = desk.waitSettled(area(0, 0, kContentWidth, kContentHeight));
        desk.shot(QStringLiteral("tab-%1").arg(step, 2, 10, QLatin1Char('0')), settled);
        for (const Stop &other : stops) {
            if (&other == &from || &other == &to)
                continue;
            const QRect place = area(other.place.x(), other.place.y(), other.place.width(), other.place.height());
            EXPECT_FALSE(Desktop::changed(before, settled, place)) << other.name << " changed as well";
        }
        before = settled;
    }

    quitScript();
}

}  // namespace
