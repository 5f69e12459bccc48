// A signal that asks the application to end (SIGTERM at a logout) arriving
// in the middle of an LTFS ingest, inside the ingest's nested event loop
// (while the volume-name sheet waits for an answer): the application ends
// as Quit does.  The sheet closes without an answer, the ingest stops as
// after a confirmed abort, the windows close and the event loop ends; then
// the end of the run leaves no volume of the run mounted but the one the
// person asked to keep, which lies outside the run's private temporary
// folder, and removes that folder.  The event loop is the application's
// own (QApplication::exec), as the program entry runs it.
#include "EndToEnd.h"
#include "core/ExitSignals.h"

#include <QTimer>

#include <csignal>

namespace e2e {
namespace {

class Ending : public EndToEnd {
protected:
    // A standalone LTFS ingest of a tape whose volume has no name, the
    // unmount box as `keep` asks, ended by SIGTERM once the volume-name
    // sheet shows.
    void EndInTheMiddle(bool keep)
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
            ::raise(SIGTERM);
        };
        // What the progress window says at its end, before it goes.
        QString ended, status;
        wRestoreSummary::OnShown = [&](wRestoreSummary &s) {
            if (auto *p = qobject_cast<wRestoreProgress *>(Globals::TopWindow.data())) {
                ended = p->stlCurrentPathText;
                status = p->taStatusOutput->toPlainText() + p->sttaStatusOutputText;
            }
            s.PushButton1()->click();
        };
        QTimer::singleShot(0, w.get(), [&] { Click(w->pbStartRestore()); });
        const QPointer<wMain> main(w.get());
        QApplication::exec();
        Startup::CleanUp();
        ExitSignals::Release();
        // Quit closed the main window, which goes when it closes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!main)
            (void)w.release();

        EXPECT_EQ(Startup::EndingSignal(), SIGTERM);
        EXPECT_EQ(sheets, 1);
        EXPECT_TRUE(Globals::MountHidden);   // the sheet closed without an answer: Mount Hidden
        EXPECT_EQ(ended.toStdString(), "Ingest aborted by user");
        for (QWidget *top : QApplication::topLevelWidgets())
            EXPECT_FALSE(top->isVisible()) << top->objectName().toStdString() << " " << top->windowTitle().toStdString();
        EXPECT_FALSE(QFileInfo::exists(own));

        const QStringList mounted = t::LtfsMounts();
        if (keep) {
            ASSERT_EQ(mounted.size(), 1) << mounted.join(", ").toStdString();
            EXPECT_TRUE(mounted[0].startsWith(QFileInfo(own).path() + "/dravio-ltfs.")) << mounted[0].toStdString();
            EXPECT_TRUE(t::SameTree(files, Native(mounted[0]), {.hardLinks = false}));
            EXPECT_TRUE(status.contains("The LTFS volume stays mounted on " + mounted[0])) << status.toStdString();
            ::umount2(QFile::encodeName(mounted[0]).constData(), MNT_DETACH);
        } else {
            EXPECT_TRUE(mounted.isEmpty()) << mounted.join(", ").toStdString();
        }
    }
};

TEST_F(Ending, ASignalInTheMiddleOfAnIngestUnmountsItsVolume) { EndInTheMiddle(false); }

TEST_F(Ending, ASignalInTheMiddleOfAnIngestKeepsTheVolumeToKeepOutsideThePrivateFolder) { EndInTheMiddle(true); }

}  // namespace
}  // namespace e2e
