// Waiting for a ready tape before an ingest.
#include "Fixture.h"

#include <QPushButton>
#include <QTimer>

using namespace DevTest;

namespace {

// Presses the sheet's Cancel button once the sheet shows it.
class CancelWhenShown {
public:
    // The timer fires only while Qt events are processed, so it reaches the sheet during
    // LoadTape's wait and clicks Cancel only once it is visible.
    CancelWhenShown()
    {
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (Globals::g_WstandbySheetShowing && Globals::myStandbySheetCancelVisible)
                wStandbySheet::Get()->CancelButton()->click();
        });
        timer_.start(5);
    }

private:
    QTimer timer_;
};

class LoadTape : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGlobals();
        ClearLog();
    }
    void TearDown() override { ResetGlobals(); }
    Scripted tools;
};

TEST_F(LoadTape, ReadyAtOnceShowsNoSheet)
{
    tools.Load("ntape0").Record("x");
    Globals::CancelOperation = true;   // left over from an earlier cancel
    EXPECT_TRUE(Globals::LoadTape("ntape0"));
    // A successful load clears the flag left by an earlier cancel.
    EXPECT_FALSE(Globals::CancelOperation);
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    const QString log = Log();
    EXPECT_TRUE(log.contains("Globals.LoadTape: tape ready to ingest"));
    EXPECT_FALSE(log.contains("user canceled"));
}

// An empty drive shows the sheet until a tape comes; the sheet then closes.
TEST_F(LoadTape, WaitsForInsertedTape)
{
    // The drive starts empty; queue 1 holds the tape that arrives while LoadTape waits.
    tools.Empty("ntape0");
    tools.Queue("ntape0", 1).Record("x");
    bool sawSheet = false;
    // Every 10 ms during the wait, the probe checks the sheet's texts each time it is showing.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (Globals::g_WstandbySheetShowing) {
            sawSheet = true;
            EXPECT_EQ(Globals::myStandbySheetMessage, "No media loaded");
            EXPECT_EQ(Globals::myStandbySheetExplanation,
                      "There is no tape in ntape0.  Please insert a tape to ingest");
            EXPECT_EQ(Globals::myStandbySheetCancelCaption, "Cancel Ingest");
        }
    });
    probe.start(10);
    EXPECT_TRUE(Globals::LoadTape("ntape0"));
    EXPECT_TRUE(sawSheet);
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
}

TEST_F(LoadTape, CancelEndsTheWait)
{
    tools.Empty("ntape0");
    CancelWhenShown cancel;
    // Cancel makes LoadTape return false, leaves CancelOperation set and closes the sheet.
    EXPECT_FALSE(Globals::LoadTape("ntape0"));
    EXPECT_TRUE(Globals::CancelOperation);
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(Log().contains("Globals.LoadTape: user canceled ingest"));
}

}  // namespace
