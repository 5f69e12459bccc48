// Abort by mouse while a please-wait sheet shows, on a real X server with a
// window manager (Xvfb, openbox).  The progress window runs a QVA ingest of
// two library slots in this process, on the X server, with or without the
// scan of the tapes' order first; the changer tool is wrapped so that it
// holds a load or an unload until the test lets it go.
// While the "Loading Tape" or "Unloading Tape" sheet shows, the test
// presses Abort, or the window's close button, with the mouse at screen
// coordinates, and confirms with the question's Abort button.  Then it lets
// the changer go on: the run must end "Ingest aborted by user" with both
// tapes back in their slots, slot 2 never loaded, no message (a scan shows
// no order) and nothing of the run left running.  The same for a disk copy
// aborted while it writes: the window and the summary's row then count the
// files and bytes on disk.  The screens of each step are saved under
// screenshots/xvfb/<test> in the build folder.
#include "CopyHelpers.h"
#include "QvaRunFixture.h"
#include "TreeFixture.h"
#include "XSession.h"
#include "core/App.h"
#include "ingest/Figures.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

using xsession::Desktop;

// The X session of this test program, started before the application
// object (main, below); null when no X session could be had.
Desktop *g_desk = nullptr;
QString g_deskProblem;

enum class Press { AbortButton, CloseButton };
enum class Hold { Load, Unload };
struct AbortCase {
    const char *name;
    Hold hold;          // the changer command held while the user aborts
    Press press;        // what the user presses to ask for the abort
    bool slot1Whole;    // slot 1's archive was ingested before the abort
    bool scan = false;  // "Scan tape order": the held load is the scan's first
};
void PrintTo(const AbortCase &c, std::ostream *os) { *os << c.name; }

class XvfbAbort : public QvaRunFixture, public ::testing::WithParamInterface<AbortCase> {
protected:
    void SetUp() override
    {
        QvaRunFixture::SetUp();
        if (!g_desk)
            DRAVIO_SKIP_UNLESS_CI << "no X session here: " << g_deskProblem.toStdString();
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "tgtd and the ingest need root";
        g_desk->watch(QCoreApplication::applicationPid());
        // The user answers every question here, with the mouse.
        Dialogs::ClearResponders();
        Dialogs::SetBoxHook([this](QMessageBox &box) {
            if (box.text() == "Abort Current Ingest Operaiton?")
                return;
            // Any other message is not part of the run: noted, and closed
            // so that the run can end.
            unexpected << box.text();
            QTimer::singleShot(0, &box, [&box] { box.done(QMessageBox::Ok); });
        });
    }

    void TearDown() override
    {
        Dialogs::ClearResponders();
        QvaRunFixture::TearDown();
    }

    QStringList unexpected;

    // The point of the screen at the centre of a widget, from where the X
    // server shows its window.
    static QPoint ScreenCentre(QWidget *w)
    {
        const QString id = QString::number(w->window()->winId());
        for (const xsession::Window &x : g_desk->windows(QCoreApplication::applicationPid()))
            if (x.id == id)
                return x.client.topLeft() + w->mapTo(w->window(), w->rect().center());
        return w->mapToGlobal(w->rect().center());
    }

    // The close button in the title bar that openbox puts on the window:
    // at the right end of the frame's top edge.
    static QPoint CloseButton(QWidget *w)
    {
        const QString id = QString::number(w->window()->winId());
        QByteArray extents;
        xsession::Run(g_desk->env(), "xprop", {"-id", id, "_NET_FRAME_EXTENTS"}, &extents);
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const QList<QByteArray> e = extents.mid(extents.indexOf('=') + 1).trimmed().split(',');
        const int right = e.size() == 4 ? e[1].trimmed().toInt() : 0;
        const int top = e.size() == 4 ? e[2].trimmed().toInt() : 0;
        for (const xsession::Window &x : g_desk->windows(QCoreApplication::applicationPid()))
            if (x.id == id)
                return QPoint(x.client.right() + right - top / 2 - 2, x.client.top() - top / 2);
        return {};
    }

    // The screen as a person sees it.  The root window's image lacks the
    // contents of the application's dialogs here, so the please-wait sheet
    // and then the question, where they show, are each taken on their own
    // and laid over it in that order.  Under the question the sheet cannot
    // be taken: its last picture stands in for it.
    QImage sheetPicture;
    void Shot(const QString &name)
    {
        QImage screen = g_desk->waitSettled(QRect(0, 0, 1024, 768));
        if (screen.isNull())
            return;
        screen = screen.convertToFormat(QImage::Format_RGB32);
        const QList<xsession::Window> shown = g_desk->windows(QCoreApplication::applicationPid());
        auto windowOf = [&](QWidget *w) {
            for (const xsession::Window &x : shown)
                if (x.id == QString::number(w->winId()))
                    return x;
            return xsession::Window{};
        };
        QMessageBox *box = AbortQuestion();
        QPainter paint(&screen);
        if (wStandbySheet::Exists() && wStandbySheet::Get()->isVisible()) {
            const xsession::Window x = windowOf(wStandbySheet::Get());
            if (!box && !x.id.isEmpty())
                sheetPicture = xsession::Capture(g_desk->env(), {"-id", x.id});
            if (!x.id.isEmpty() && !sheetPicture.isNull())
                paint.drawImage(x.client.topLeft(), sheetPicture);
        }
        if (box) {
            const xsession::Window x = windowOf(box);
            const QImage image = x.id.isEmpty() ? QImage() : xsession::Capture(g_desk->env(), {"-id", x.id});
            if (!image.isNull())
                paint.drawImage(x.client.topLeft(), image);
        }
        paint.end();
        g_desk->shot(name, screen);
    }

    static QMessageBox *AbortQuestion()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()
                                                              && box->text() == "Abort Current Ingest Operaiton?")
                return box;
        return nullptr;
    }
    static QAbstractButton *Button(QMessageBox *box, const QString &caption)
    {
        for (QAbstractButton *b : box->buttons())
            if (b->text() == caption)
                return b;
        return nullptr;
    }
    QString Element(int slot) const { return QString::number(lib->slotAddress(slot - 1)); }
};

TEST_P(XvfbAbort, AbortByMouseWhileTheChangerWorks)
{
    const AbortCase &c = GetParam();
    StartLibrary({"ARC001", "ARC002"});
    if (!lib)
        return;
    const std::string trees[2] = {Tree("one", Plain(12, 1)), Tree("two", Plain(12, 2))};
    const QString ids[2] = {"ARC-1", "ARC-2"};
    for (int s = 0; s < 2; ++s) {
        std::string why;
        ASSERT_TRUE(lib->writeSlotTape(s, 0, t::qvaTapeItems(Archive(ids[s], trees[s])), &why)) << why;
    }
    // The changer tool, held at the next load or unload until "release".
    const QString kind = c.hold == Hold::Load ? "load" : "unload";
    ReelArm(QString("kind=other\n"
                    "case \" $* \" in *' unload '*) kind=unload ;; *' load '*) kind=load ;; esac\n"
                    "if [ -e \"$D/hold-$kind\" ]; then\n"
                    "  rm -f \"$D/hold-$kind\"; touch \"$D/held-$kind\"\n"
                    "  until [ -e \"$D/release\" ]; do sleep 0.01; done\n"
                    "fi\n"
                    "exec %1 \"$@\"")
                .arg(Platform::ShellQuote(arm.Path())));
    QFile(tmp.filePath("hold-" + kind)).open(QIODevice::WriteOnly);
    const QString held = tmp.filePath("held-" + kind);
    const QString sheetMessage = c.hold == Hold::Load ? "Loading Tape" : "Unloading Tape";
    Globals::DestLowSlot = 1;
    Globals::DestHighSlot = 2;
    Globals::scanTapeOrder = c.scan;

    // The user's hands, step by step, whenever the run lets the event loop
    // run: 0 press Abort (or close the window) while the changer is held
    // and its sheet shows; 1 answer the question with its Abort button;
    // 2 once the abort is set, let the changer go on.
    int step = 0;
    bool failed = false;
    // What each step waits for, and so what is missing when it waits in
    // vain: steps 1 and 2 wait for the effect of the click of the step
    // before.
    const QString pressed = c.press == Press::AbortButton ? "the Abort button" : "the window's close button";
    const QString missing[] = {
        "the changer never held its " + kind + " with the \"" + sheetMessage + "\" sheet showing (nothing was clicked)",
        "the click on " + pressed + " (step 0) had no effect: no abort question showed",
        "the click on the question's Abort button (step 1) had no effect: the abort was not set",
    };
    std::vector<t::ProcessInfo> atAbort;
    QElapsedTimer inStep;
    inStep.start();
    QTimer hands;
    QObject::connect(&hands, &QTimer::timeout, [&] {
        if (step > 2)
            return;
        // A step that waits in vain fails the test, naming what did not
        // happen; the question, should it still show, is cancelled and the
        // changer is let go, so that the run can end.
        if (inStep.elapsed() > 60000) {
            failed = true;
            ADD_FAILURE() << "step " << step << ": " << missing[step].toStdString();
            g_desk->shot(QString("step-%1-waited-in-vain").arg(step));
            if (QMessageBox *box = AbortQuestion())
                if (QAbstractButton *cancel = Button(box, "Cancel"))
                    cancel->click();
            QFile(tmp.filePath("release")).open(QIODevice::WriteOnly);
            step = 3;
            return;
        }
        QPointer<wRestoreProgress> w;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<wRestoreProgress *>(top))
                w = p;
        if (!w)
            return;
        hands.stop();   // no tick of its own while a step clicks and waits
        switch (step) {
        case 0:
            if (QFileInfo::exists(held) && Globals::g_WstandbySheetShowing && wStandbySheet::Exists()
                && wStandbySheet::Get()->isVisible() && Globals::myStandbySheetMessage == sheetMessage) {
                Shot(kind + "-held-sheet-shows");
                for (const t::ProcessInfo &p : t::DescendantsOf(::getpid()))
                    if (p.command.find("tgtd") == std::string::npos && p.pid != g_desk->server().pid()
                        && p.pid != g_desk->wmPid())
                        atAbort.push_back(p);
                EXPECT_TRUE(g_desk->click(c.press == Press::AbortButton ? ScreenCentre(w->pbClose) : CloseButton(w)));
                step = 1;
                inStep.restart();
            }
            break;
        case 1:
            if (QMessageBox *box = AbortQuestion()) {
                QAbstractButton *abort = Button(box, "Abort");
                EXPECT_TRUE(abort);
                if (!abort)
                    break;
                Shot("abort-question-over-" + kind + "-sheet");
                EXPECT_TRUE(g_desk->click(ScreenCentre(abort)));
                step = 2;
                inStep.restart();
            }
            break;
        case 2:
            if (w->abortJob) {
                // The changer still holds its command, and its sheet is still up.
                EXPECT_TRUE(Globals::g_WstandbySheetShowing);
                Shot("abort-set-" + kind + "-still-held");
                QFile(tmp.filePath("release")).open(QIODevice::WriteOnly);
                step = 3;
            }
            break;
        }
        hands.start();
    });
    hands.start(10);

    QPointer<wRestoreProgress> w = Launch();
    hands.stop();
    ASSERT_TRUE(w);
    ASSERT_FALSE(failed);
    EXPECT_EQ(step, 3);
    // What the window shows at the end (an abort asked for by closing the
    // window closes it once the run is over).
    EXPECT_TRUE(w->abortJob);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
    EXPECT_EQ(w->pbClose->text(), "Close");
    const QString status = w->taStatusOutput->Text();
    Shot("end");
    if (c.press == Press::CloseButton) {
        EXPECT_TRUE(WaitGone(w));
    }

    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join("\n---\n").toStdString();
    // Slot 1's archive only when its run came before the abort; slot 2 was
    // never loaded.
    EXPECT_EQ(status.count("Starting QVA Ingest ..."), c.slot1Whole ? 1 : 0);
    if (c.slot1Whole) {
        EXPECT_TRUE(t::SameTree(trees[0], Std(Dest(ids[0])), {.hardLinks = false}));
    } else {
        EXPECT_FALSE(QFileInfo::exists(Dest(ids[0])));
    }
    EXPECT_FALSE(QFileInfo::exists(Dest(ids[1])));
    EXPECT_TRUE(Calls("reelarm").filter(QRegularExpression(" load " + Element(2) + " 0$")).isEmpty())
        << Calls("reelarm").join("\n").toStdString();
    // Every tape back in its slot, and nothing of the run left.
    EXPECT_TRUE(DriveEmpty()) << LibraryStatus().toStdString();
    EXPECT_TRUE(SlotHolds(1, "ARC001")) << LibraryStatus().toStdString();
    EXPECT_TRUE(SlotHolds(2, "ARC002")) << LibraryStatus().toStdString();
    EXPECT_FALSE(atAbort.empty());
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::Survivors(atAbort); }));
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(Std(dest)); }));
    CloseWindow(w);
}

// A disk copy aborted by mouse in its middle: Abort, then the question's
// Abort button.  The archiver's create run holds after the first 64 KiB of
// its archive until the abort ends it, so the abort comes while files are
// being written, however fast the machine.  The window's "Total Data
// Written" and the summary's row then give the files and bytes on disk.
class XvfbDiskAbort : public XvfbAbort {};

TEST_F(XvfbDiskAbort, AnAbortInTheMiddleOfACopyShowsWhatIsOnDisk)
{
    const QString source = tmp.filePath("footage"), destination = tmp.filePath("copy");
    ASSERT_TRUE(t::MakeTree(Std(source), {.hostile = false, .files = 2000}));
    ASSERT_TRUE(QDir().mkpath(destination));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.filePath("hold")).constData(), 0600), 0);
    Qva("case \"$1\" in -c*)\n"
        "  " + Platform::ShellQuote(QVA_BIN) + " \"$@\" | { head -c 65536 && touch \"$D/held\" && read -r < \"$D/hold\"; }\n"
        "  exit 1;;\n"
        "esac\nexec " + Platform::ShellQuote(QVA_BIN) + " \"$@\"");
    Globals::g_IngestSource = 1;
    Globals::DiskSource = source;
    Globals::DiskDestination = destination;
    Globals::gRestorePath = destination;

    // 0: press Abort once the copy holds; 1: the question's Abort button.
    int step = 0;
    QTimer hands;
    QObject::connect(&hands, &QTimer::timeout, [&] {
        QPointer<wRestoreProgress> w;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<wRestoreProgress *>(top))
                w = p;
        if (!w || step > 1)
            return;
        hands.stop();
        if (step == 0 && QFileInfo::exists(tmp.filePath("held")) && !w->stlCurrentFileText.isEmpty()) {
            Shot("copy-held");
            EXPECT_TRUE(g_desk->click(ScreenCentre(w->pbClose)));
            step = 1;
        } else if (step == 1) {
            if (QMessageBox *box = AbortQuestion())
                if (QAbstractButton *abort = Button(box, "Abort")) {
                    Shot("abort-question");
                    EXPECT_TRUE(g_desk->click(ScreenCentre(abort)));
                    step = 2;
                }
        }
        hands.start();
    });
    hands.start(10);
    QPointer<wRestoreProgress> w = Launch();
    hands.stop();
    ASSERT_TRUE(w);
    EXPECT_EQ(step, 2);
    EXPECT_TRUE(w->abortJob);
    // The window's last figures, once its display has caught up.
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest aborted by user");
    Shot("end");
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join("\n---\n").toStdString();
    const CopyTest::OnDisk written = CopyTest::FilesOnDisk(destination);
    EXPECT_GT(written.files, 0);
    EXPECT_LT(written.files, 2000);
    EXPECT_EQ(w->TotalDataWrittenText().toStdString(),
              ("Total Data Written - " + Ingest::DataWrittenText(written.bytes)).toStdString());
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(),
              QString("%1 (Ingest aborted)").arg(written.files).toStdString());
    EXPECT_EQ(Globals::MyTapes[0].tDataRestored.toStdString(), Ingest::DataWrittenText(written.bytes).toStdString());
    CloseWindow(w);
}

INSTANTIATE_TEST_SUITE_P(
    Library, XvfbAbort,
    ::testing::Values(AbortCase{"AbortButtonWhileLoading", Hold::Load, Press::AbortButton, false},
                      AbortCase{"CloseButtonWhileUnloading", Hold::Unload, Press::CloseButton, true},
                      AbortCase{"AbortButtonWhileTheOrderScanLoads", Hold::Load, Press::AbortButton, false, true}),
    [](const ::testing::TestParamInfo<AbortCase> &i) { return std::string(i.param.name); });

}  // namespace

// The X session comes first: the application object opens its display.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<Desktop> desk;
    if (!testing::GTEST_FLAG(list_tests)) {
        g_deskProblem = xsession::MissingXPrograms();
        if (!g_deskProblem.isEmpty()) {
            g_deskProblem = "missing " + g_deskProblem + " (scripts/deps.sh installs them)";
        } else {
            // The screens go to the folder of the test that runs (ctest runs
            // one at a time), or of the whole program.
            QString name = QString::fromStdString(testing::GTEST_FLAG(filter));
            if (name.contains('*') || name.contains(':') || name.contains('?') || name.isEmpty())
                name = "XvfbAbort";
            name.replace('/', '-');
            // Its waits run an event loop: a plain application object serves
            // them until the real one can connect to the display.
            QCoreApplication starting(argc, argv);
            desk = std::make_unique<Desktop>();
            if (desk->start(QStringLiteral(XVFB_SHOT_DIR "/") + name, &g_deskProblem)) {
                g_desk = desk.get();
                qputenv("DISPLAY", desk->env().value("DISPLAY").toUtf8());
                qunsetenv("XAUTHORITY");
                qunsetenv("WAYLAND_DISPLAY");
            }
        }
    }
    qputenv("QT_QPA_PLATFORM", g_desk ? "xcb" : "offscreen");
    int result = 0;
    {
        App app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    g_desk = nullptr;
    return result;
}
