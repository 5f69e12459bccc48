// Shared set-up of the TAR runner tests: the progress-window fixture with
// the real reelcat, reelcmd and bsdtar (as nobody when the tests run as
// root: a tape's contents are never root's), the reelarm stand-in (linked
// into the fixture's folder, the changer in its settings: `arm`), answers
// to "Ingest Next Archive?" in order, and tgt's drive or library as the
// application knows it.
#pragma once

#include "IngestFixture.h"
#include "core/Standby.h"
#include "tape/TapeControl.h"

#include "ExtractAs.h"
#include "ProcessCheck.h"
#include "StandinSettings.h"
#include "TarTape.h"
#include "TgtLibrary.h"
#include "TreeFixture.h"
#undef slots

#include "ingest/TarPipeline.h"

#include <QApplication>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <filesystem>

namespace t = dravio::test;

inline std::string S(const QString &path) { return QFile::encodeName(path).toStdString(); }

// Files named INJECTED… below folder: left by a command that a shell ran
// out of a hostile name.
inline std::vector<std::string> Injected(const std::string &folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().rfind("INJECTED", 0) == 0)
            found.push_back(it->path().string());
    }
    return found;
}


class TarRunner : public IngestFixture {
protected:
    std::deque<Dialogs::Answer> questions;  // answers to "Ingest Next Archive?", in order
    t::StandinSettings arm;                 // of the reelarm stand-in (StandinSettings.h)
    int asked = 0;
    QString src, work;

    void SetUp() override
    {
        IngestFixture::SetUp();
        Globals::g_ArchiveType = 1;
        Globals::g_Overwrite = true;
        Globals::reelcmdbin = REELCMD_BIN;
        Globals::reelcatbin = REELCAT_BIN;
        Globals::reelarmbin = arm.Link(tmp.filePath("standins"), "reelarm", REELARM_BIN);
        Globals::tarbin = "/usr/bin/bsdtar";
        Globals::tarCommand = TarCommand(256);
        src = tmp.filePath("src");
        work = tmp.filePath("work");
        QDir().mkpath(src);
        QDir().mkpath(work);
        answer = [this](const Dialogs::MessageDialog &d) {
            if (d.Message != "Ingest Next Archive?")
                return Dialogs::Answer::Action;
            ++asked;
            if (questions.empty()) {
                ADD_FAILURE() << "one question more than answers";
                return Dialogs::Answer::Cancel;
            }
            const Dialogs::Answer a = questions.front();
            questions.pop_front();
            return a;
        };
    }

    void TearDown() override
    {
        unsetenv("REEL_DEVICES");
        unsetenv("REEL_CHANGER");
        Globals::g_Overwrite = false;
        IngestFixture::TearDown();
        // Names that are not UTF-8 are beyond QTemporaryDir's own removal.
        std::error_code ec;
        std::filesystem::remove_all(S(tmp.path()), ec);
    }

    // The launch's TAR command for a blocking factor: the reader is given
    // the size of one record in kilobytes.
    static QString TarCommand(int factor)
    {
        return "\"" + Globals::reelcatbin + "\" -b " + QString::number(factor / 2) + "K -f " + Globals::tapedev + " | "
               + t::ExtractorPrefix() + "\"" + Globals::tarbin + "\" -xvf - -b " + QString::number(factor)
               + " --no-same-owner --no-same-permissions ";
    }

    // A fresh destination, set as gRestorePath.
    QString Destination(const QString &name)
    {
        const QString d = tmp.filePath(name);
        EXPECT_TRUE(QDir().mkpath(d));
        EXPECT_TRUE(t::GiveToExtractor(d));
        Globals::gRestorePath = d;
        return d;
    }

    QPointer<wRestoreProgress> Run()
    {
        messages.clear();
        asked = 0;
        KeepLaunchChecks();
        return wRestoreProgress::Begin(mainWindow.get());
    }

    int Shown(const QString &message) const
    {
        int n = 0;
        for (const QString &m : messages)
            n += m.startsWith(message + "\n") ? 1 : 0;
        return n;
    }

    QString StatusText(const QPointer<wRestoreProgress> &w) { return w ? w->taStatusOutput->Text() : QString(); }

    // A tape in lib's drive with one archive of a folder of 20,000 files
    // (src/many), the TAR command for it, and the destination "dest".
    QString OneArchiveOfManyFiles(const t::TgtLibrary &lib)
    {
        UseDrive(lib);
        t::TreeSpec spec;
        spec.hostile = false;
        spec.files = 20000;
        EXPECT_TRUE(t::MakeTree(S(src) + "/many", spec));
        t::TarArchive a;
        a.folder = S(src);
        a.members = {"many"};
        EXPECT_TRUE(t::WriteTarTape(lib.driveUrl(0), {a}, S(work)));
        Globals::tarCommand = TarCommand(20);
        return Destination("dest");
    }

    // Presses Abort in the progress window once it shows a file being
    // extracted; first calls before (when given).
    void AbortOnceExtracting(QTimer &poll, const std::function<void()> &before = {})
    {
        QObject::connect(&poll, &QTimer::timeout, [&poll, before] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *w = qobject_cast<wRestoreProgress *>(top);
                if (!w || w->stlCurrentFileText.isEmpty() || w->abortJob)
                    continue;
                poll.stop();
                if (before)
                    before();
                w->pbClose->click();
            }
        });
        poll.start(2);
    }

    // A pass of a test run from the drive on its own or from the library,
    // with the tape of slot 1: a drive run finds it in the drive.
    static void StartPass(const t::TgtLibrary &lib, bool library)
    {
        Globals::useLibrary = library;
        if (library)
            return;
        std::string why;
        ASSERT_TRUE(lib.loadSlot(0, 0, &why)) << why;
    }

    // The end of such a pass: the window goes, and a drive run's tape, left
    // in the drive, goes back to slot 1 for the next pass.
    static void EndPass(QPointer<wRestoreProgress> &w, const t::TgtLibrary &lib, bool library)
    {
        delete w.data();
        if (library)
            return;
        std::string why;
        ASSERT_TRUE(lib.unloadToSlot(0, 0, &why)) << why;
    }

    // The standalone drive of tgt holding one tape.
    void UseDrive(const t::TgtLibrary &lib)
    {
        setenv("REEL_DEVICES", lib.reelDevices().c_str(), 1);
        Globals::tapedev = "ntape0";
    }

    // tgt's library with one drive, as the application knows it after its scan.
    void UseLibrary(const t::TgtLibrary &lib)
    {
        setenv("REEL_DEVICES", lib.reelDevices().c_str(), 1);
        setenv("REEL_CHANGER", lib.changerUrl().c_str(), 1);
        arm.Set("REEL_CHANGER", QByteArray::fromStdString(lib.changerUrl()));
        Globals::tapedev = "ntape0";
        Globals::useLibrary = true;
        KnowOneDriveLibrary();
    }

    static bool SlotHolds(const t::TgtLibrary &lib, int slotIndex, const char *barcode)
    {
        return TapeControl::LibStatus().contains(
            QString("Slot %1: Full : Ready : %2").arg(lib.slotAddress(slotIndex), 4).arg(barcode));
    }
    static bool DriveEmpty() { return TapeControl::LibStatus().contains("Drive    0: Empty"); }

    // Waits until the clock that stamps new files has passed the making of
    // everything below folder: a run started now tells those files, kept,
    // from the ones it writes.
    static bool WaitPastBirths(const QString &folder)
    {
        timespec newest{};
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(S(folder), ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            struct statx st{};
            if (statx(AT_FDCWD, it->path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0)
                continue;
            const timespec b{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
            if (b.tv_sec > newest.tv_sec || (b.tv_sec == newest.tv_sec && b.tv_nsec > newest.tv_nsec))
                newest = b;
        }
        const Ingest::HeldFolder held = Ingest::HoldFolder(folder, false);
        return waitFor([&] {
            const timespec now = Ingest::KeptSince(held.Fd());
            return now.tv_sec > newest.tv_sec || (now.tv_sec == newest.tv_sec && now.tv_nsec > newest.tv_nsec);
        });
    }
};

