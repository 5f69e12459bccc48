// A signal that asks the application to end (SIGTERM at a logout, SIGQUIT
// from Ctrl-\, SIGUSR1 or SIGPIPE passed on by sudo) arriving in the middle of an LTFS
// ingest, inside the ingest's nested event loop (while the volume-name
// sheet waits for an answer): the application ends as Quit does.  The sheet
// closes without an answer, the ingest stops as after a confirmed abort,
// the summary that follows closes by itself without a click and counts no
// volume read, the windows close and the event loop ends; then
// the end of the run leaves no volume of the run mounted but the one the
// person asked to keep, which lies outside the run's private temporary
// folder, and removes that folder.  The event loop is the application's
// own (QApplication::exec), as the program entry runs it.
#include "EndToEnd.h"
#include "core/CommandWait.h"
#include "core/ExitSignals.h"
#include "core/Pictures.h"
#include "core/Shell.h"
#include "tape/TapeControl.h"
#include "ui/dialogs/wAbout.h"

#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include <cerrno>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

// The main window open, the signals caught and handed to the application's
// end, as the program entry does.
class SignalEnding : public EndToEnd {
protected:
    // Runs the application's own event loop (QApplication::exec, as the
    // program entry runs it), with `first` as its first event, until it
    // ends; then the end of the run, as after the loop in the program entry.
    void RunToTheEnd(const std::function<void()> &first)
    {
        QTimer::singleShot(0, w.get(), first);
        const QPointer<wMain> main(w.get());
        QApplication::exec();
        Startup::CleanUp();
        ExitSignals::Release();
        // Quit closed the main window, which goes when it closes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!main)
            (void)w.release();
    }

    // No window is left on the screen.
    static void ExpectNoWindowShown()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            EXPECT_FALSE(top->isVisible()) << top->objectName().toStdString() << " " << top->windowTitle().toStdString();
    }
};

class Ending : public SignalEnding {
protected:
    // Sends `signal` to this process from another one, as sudo passes on
    // what its starter sends it, and waits until that one has sent it.
    static void sentByAnotherProcess(int signal)
    {
        const pid_t me = ::getpid();
        const pid_t sender = ::fork();
        if (sender == 0) {
            ::kill(me, signal);
            ::_exit(0);
        }
        int status = 0;
        while (sender > 0 && ::waitpid(sender, &status, 0) < 0 && errno == EINTR) {
        }
    }


    // A standalone LTFS ingest of a tape whose volume has no name, the
    // unmount box as `keep` asks, ended by `signal` once the volume-name
    // sheet shows.
    void EndInTheMiddle(bool keep, int signal = SIGTERM)
    {
        DRAVIO_TGT_OR_SKIP(started, Drive());
        UseTgt(std::move(started));
        const t::LtfsVolume volume{"LTF001", "", 1};
        const std::string volumes = Native(tmp.filePath("volumes"));
        ASSERT_TRUE(t::WriteLtfsTape(lib->driveUrl(0), volume, Native(work)));
        ASSERT_TRUE(t::MakeLtfsVolumeFiles(volumes, volume));
        const std::string files = t::LtfsVolumeFiles(volumes, volume);
        ltfs.Set("DRAVIO_LTFS_VOLUME", QByteArray::fromStdString(files));
        // The temporary folder as the start of a run as root leaves it.
        const QString own = Platform::PrivateTempFolder();
        ASSERT_FALSE(own.isEmpty());
        env->Set("TMPDIR", QFile::encodeName(own));

        OpenMainWindow();
        Click(w->rbArchiveType(2));
        ASSERT_TRUE(w->ckEjectTape()->isChecked());
        if (keep)
            Click(w->ckEjectTape());
        EXPECT_EQ(Globals::g_EjectStandalone, !keep);
        const QString dest = tmp.filePath("ingest");
        ASSERT_TRUE(QDir().mkpath(dest));
        Type(w->tfDestinationFolder(), dest);

        ASSERT_TRUE(ExitSignals::Catch());
        Startup::EndOnSignals();
        int sheets = 0;
        // The signal, and no answer: the sheet is left open.
        wNameLTFSVol::OnShown = [&](wNameLTFSVol &) {
            ++sheets;
            if (signal == SIGPIPE)
                sentByAnotherProcess(signal);
            else
                ::raise(signal);
        };
        // What the progress window says at its end, before it goes, and
        // what the summary says; nothing closes the summary here.
        QString ended, status, read, row;
        wRestoreSummary::OnShown = [&](wRestoreSummary &s) {
            if (auto *p = qobject_cast<wRestoreProgress *>(Globals::TopWindow.data())) {
                ended = p->stlCurrentPathText;
                status = p->taStatusOutput->toPlainText() + p->sttaStatusOutputText;
            }
            read = s.lTapeCount()->text();
            if (s.lbSummary()->topLevelItemCount() == 1)
                row = s.lbSummary()->topLevelItem(0)->text(0) + " | " + s.lbSummary()->topLevelItem(0)->text(1);
        };
        RunToTheEnd([&] { Click(w->pbStartRestore()); });

        wRestoreSummary::OnShown = nullptr;
        EXPECT_EQ(Startup::EndingSignal(), signal);
        EXPECT_EQ(sheets, 1);
        // A run that a signal ended read no volume.
        EXPECT_EQ(read.toStdString(), "0");
        EXPECT_TRUE(row.endsWith(" | 0 (Ingest aborted)")) << row.toStdString();
        EXPECT_TRUE(Globals::MountHidden);   // the sheet closed without an answer: Mount Hidden
        EXPECT_EQ(ended.toStdString(), "Ingest aborted by user");
        ExpectNoWindowShown();
        EXPECT_FALSE(QFileInfo::exists(own));

        const QStringList mounted = t::LtfsMounts();
        if (keep) {
            ASSERT_EQ(mounted.size(), 1) << mounted.join(", ").toStdString();
            EXPECT_TRUE(mounted[0].startsWith(QFileInfo(own).path() + "/dravio-ltfs.")) << mounted[0].toStdString();
            EXPECT_TRUE(t::SameTree(files, Native(mounted[0]), {.hardLinks = false}));
            EXPECT_TRUE(status.contains("The LTFS volume stays mounted on " + mounted[0])) << status.toStdString();
            // Said where the person looks at the end: the summary's row.
            EXPECT_TRUE(row.startsWith("(stays mounted on " + mounted[0] + ") | ")) << row.toStdString();
            // The next start names it, and only it; once unmounted, nothing
            // keeps the next start.
            EXPECT_EQ(Globals::RootLtfsMountPoints(), mounted);
            ::umount2(QFile::encodeName(mounted[0]).constData(), MNT_DETACH);
        } else {
            EXPECT_TRUE(mounted.isEmpty()) << mounted.join(", ").toStdString();
        }
        EXPECT_TRUE(Globals::RootLtfsMountPoints().isEmpty());
    }
};

TEST_F(Ending, ASignalInTheMiddleOfAnIngestUnmountsItsVolume) { EndInTheMiddle(false); }

TEST_F(Ending, ASignalInTheMiddleOfAnIngestKeepsTheVolumeToKeepOutsideThePrivateFolder) { EndInTheMiddle(true); }

// Ctrl-\ and a signal that sudo passes on end it the same way.
TEST_F(Ending, SigquitInTheMiddleOfAnIngestEndsAsQuitDoes) { EndInTheMiddle(true, SIGQUIT); }

TEST_F(Ending, Sigusr1InTheMiddleOfAnIngestEndsAsQuitDoes) { EndInTheMiddle(true, SIGUSR1); }

// A SIGPIPE that sudo passes on (its starter sent it) too: the volume of
// the run is unmounted and its folder goes with the private folder.
TEST_F(Ending, ASigpipeFromOutsideInTheMiddleOfAnIngestUnmountsItsVolume) { EndInTheMiddle(false, SIGPIPE); }

// A second signal before the end changes nothing: the application ends by
// the first, as if that signal had ended it.
TEST_F(SignalEnding, TheFirstOfTwoSignalsIsTheOneItEndsBy)
{
    OpenMainWindow();
    ASSERT_TRUE(ExitSignals::Catch());
    Startup::EndOnSignals();
    RunToTheEnd([] {
        ::raise(SIGTERM);
        ::raise(SIGINT);
    });
    EXPECT_EQ(Startup::EndingSignal(), SIGTERM);
    ExpectNoWindowShown();
}

// Every window that waits for an answer closes without one when a signal
// asks the application to end, those that only their own buttons close
// (the summary, the slot sheet) included; then the application quits.
// Nothing waits for a click.
struct Sheet {
    const char *name;
    std::function<void(QWidget *main, const std::function<void()> &shown)> open;
};
const Sheet kSheets[] = {
    {"Summary",
     [](QWidget *main, const std::function<void()> &shown) {
         wRestoreSummary::OnShown = [shown](wRestoreSummary &) { shown(); };
         wRestoreSummary::Get()->ShowModalWithin(main);
     }},
    {"SlotSheet",
     [](QWidget *main, const std::function<void()> &shown) {
         wSelectSlots::OnShown = [shown](wSelectSlots &) { shown(); };
         wSelectSlots::Get()->ShowModalWithin(main);
     }},
    {"TarSettings",
     [](QWidget *main, const std::function<void()> &shown) {
         wTARSettings::OnShown = [shown](wTARSettings &) { shown(); };
         wTARSettings::Get()->ShowModal(main);
     }},
    {"About",
     [](QWidget *, const std::function<void()> &shown) {
         wAbout::OnShown = [shown](wAbout &) { shown(); };
         wAbout::Get()->ShowModal();
     }},
};

void PrintTo(const Sheet &sheet, std::ostream *os) { *os << sheet.name; }

class SheetAtTheEnd : public SignalEnding, public ::testing::WithParamInterface<Sheet> {
protected:
    void TearDown() override
    {
        wRestoreSummary::OnShown = nullptr;
        wSelectSlots::OnShown = nullptr;
        wTARSettings::OnShown = nullptr;
        wAbout::OnShown = nullptr;
        SignalEnding::TearDown();
    }
};

TEST_P(SheetAtTheEnd, ClosesWithoutAnAnswerAndTheApplicationQuits)
{
    OpenMainWindow();
    ASSERT_TRUE(ExitSignals::Catch());
    Startup::EndOnSignals();
    bool shown = false, returned = false;
    RunToTheEnd([&] {
        GetParam().open(w.get(), [&] {
            shown = true;
            ::raise(SIGTERM);
        });
        returned = true;
    });

    EXPECT_TRUE(shown);
    EXPECT_TRUE(returned);
    EXPECT_EQ(Startup::EndingSignal(), SIGTERM);
    ExpectNoWindowShown();
}

INSTANTIATE_TEST_SUITE_P(EveryModalWindow, SheetAtTheEnd, ::testing::ValuesIn(kSheets),
                         [](const ::testing::TestParamInfo<Sheet> &info) { return std::string(info.param.name); });

// A please-wait that shows no Cancel button (the rewind's sheet, the load's
// window) stays when a signal asks the application to end: the ending
// presses only a Cancel button that shows, and never closes a please-wait
// as it closes a dialog that waits for an answer.  The please-wait goes
// when the work that opened it ends; then the application quits.
struct Wait {
    const char *name;
    std::function<bool()> shown;
    // Opens the please-wait, runs the tool and waits for it, closes the
    // please-wait.
    std::function<void(const QString &tool)> work;
};
const Wait kWaits[] = {
    {"RewindSheet", [] { return wStandbySheet::Exists() && wStandbySheet::Get()->isVisible(); },
     [](const QString &tool) {
         Globals::reelcmdbin = tool;
         TapeControl::Rewind(QStringLiteral("ntape0"), true);
     }},
    // As a library load does: the modal window, the tool awaited.
    {"LoadWindow", [] { return wStandby::Exists() && wStandby::Get()->isVisible(); },
     [](const QString &tool) {
         Globals::BuildStandbyDialog("Loading Tape", "Please wait while the tape in slot 1 is loaded.",
                                     Pictures::Get("TapeLoad"), true, false, "");
         const bool own = Standby::ShowOrRefreshStandby();
         ZNShell sh;
         sh.Mode = 1;
         CommandWait::Run(sh, Platform::ShellQuote(tool), 25, CommandWait::Yield::Framework);
         if (own)
             Standby::CloseStandbyIfShowing();
     }},
};

void PrintTo(const Wait &wait, std::ostream *os) { *os << wait.name; }

class WaitAtTheEnd : public SignalEnding, public ::testing::WithParamInterface<Wait> {};

TEST_P(WaitAtTheEnd, StaysUntilItsWorkEndsThenTheApplicationQuits)
{
    OpenMainWindow();
    // The tool the work waits for: it ends once the release file is there.
    const QString release = tmp.filePath("release");
    const QString tool = tmp.filePath("held tool");
    {
        QFile f(tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\nwhile [ ! -e " + Platform::ShellQuote(release) + " ]; do sleep 0.02; done\n").toUtf8());
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ASSERT_TRUE(ExitSignals::Catch());
    Startup::EndOnSignals();

    // The signal once the please-wait shows; then, at each of the ending's
    // passes (each one sets the cancel flag again), whether the please-wait
    // still shows.  After three passes the tool is let go.
    bool signalled = false, workEnded = false;
    QList<bool> shownAtPass;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!signalled) {
            if (GetParam().shown()) {
                signalled = true;
                Globals::CancelOperation = false;
                ::raise(SIGTERM);
            }
            return;
        }
        if (!Globals::CancelOperation)
            return;
        Globals::CancelOperation = false;
        shownAtPass << GetParam().shown();
        if (shownAtPass.size() == 3) {
            watch.stop();
            QFile released(release);
            EXPECT_TRUE(released.open(QIODevice::WriteOnly));
        }
    });
    RunToTheEnd([&] {
        watch.start();
        GetParam().work(tool);
        workEnded = true;
    });

    EXPECT_EQ(shownAtPass, QList<bool>({true, true, true}));
    EXPECT_TRUE(workEnded);
    EXPECT_EQ(Startup::EndingSignal(), SIGTERM);
    ExpectNoWindowShown();
}

INSTANTIATE_TEST_SUITE_P(PleaseWaitWithoutCancel, WaitAtTheEnd, ::testing::ValuesIn(kWaits),
                         [](const ::testing::TestParamInfo<Wait> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
