// Shared set-up of the QVA ingest tests: the progress-window fixture, a
// private tgt library with the real reelcmd, the reelarm stand-in and the
// qva stand-in, the Globals a QVA launch leaves, and test tapes of archives
// made from source trees.
//
// The launch composes the archiver command as
//   sudo "<qvabin>" -xvvvvvvvvvjf <tapedev> -QV -b ##BUFSIZE## -PA -T "<translate file>"
// sudo starts the archiver with a clean environment, so the tests' qvabin is
// a small script that hands the stand-in the list of tgt's drives and runs it.
// The reelarm stand-in finds the changer in its settings (StandinSettings.h).
#pragma once

#include "IngestFixture.h"
#include "ProcessCheck.h"
#include "QvaTape.h"
#include "Required.h"
#include "StandinSettings.h"
#include "TgtLibrary.h"
#undef slots
#include "TreeFixture.h"
#include "core/Standby.h"
#include "tape/TapeControl.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QFile>
#include <QDir>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

namespace t = dravio::test;

class QvaRunFixture : public IngestFixture {
protected:
    std::unique_ptr<t::TgtLibrary> lib;
    t::StandinSettings arm;  // of the reelarm stand-in, linked into the fixture's folder
    QStringList questions;  // archive IDs of the "Ingest Next Archive?" questions, in order

    void TearDown() override
    {
        lib.reset();
        unsetenv("REEL_DEVICES");
        unsetenv("REEL_CHANGER");
        IngestFixture::TearDown();
        // Names that are not UTF-8 are beyond QDir: remove the folder's
        // contents byte-wise.
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(Std(tmp.path()), ec))
            std::filesystem::remove_all(e.path(), ec);
    }

    // Takes over a started library and points the tools and the launch's
    // Globals at it.
    void UseLibrary(std::unique_ptr<t::TgtLibrary> started)
    {
        lib = std::move(started);
        setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
        if (!lib->changerUrl().empty())
            setenv("REEL_CHANGER", lib->changerUrl().c_str(), 1);
        Globals::reelcmdbin = REELCMD_BIN;
        Globals::reelarmbin = arm.Link(tmp.filePath("standins"), "reelarm", REELARM_BIN);
        if (!lib->changerUrl().empty())
            arm.Set("REEL_CHANGER", QByteArray::fromStdString(lib->changerUrl()));
        ArchiverPrelude(QString());
        Globals::MyDrives = {Drive("ntape0")};
        Globals::TapeCount = 1;
        ComposeQvaCommand("ntape0");
    }

    // The script that sudo runs as the archiver: `lines` (shell), then the
    // stand-in with the drives of tgt.
    void ArchiverPrelude(const QString &lines)
    {
        Globals::qvabin = Script("qva", QString("export REEL_DEVICES=%1\n%2\nexec %3 \"$@\"")
                                            .arg(Platform::ShellQuote(QString::fromStdString(lib->reelDevices())),
                                                 lines, Platform::ShellQuote(QVA_BIN)));
    }

    // A changer tool that fails every `command` (load, unload, status, ...)
    // with exit code 2 and hands everything else to the stand-in.
    void ChangerFailing(const QString &command)
    {
        Globals::reelarmbin = Script("reelarm", QString("for a in \"$@\"; do\n"
                                                        "  [ \"$a\" = %1 ] && { echo 'changer: %1 refused' >&2; exit 2; }\n"
                                                        "done\nexec %2 \"$@\"")
                                                    .arg(command, Platform::ShellQuote(arm.Path())));
    }

    // As the launch does: a new translate file, then the command.
    void ComposeQvaCommand(const QString &tapedev)
    {
        const QString translate = tmp.filePath("translate.123456");
        QFile f(translate);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("/Volumes/    ./\n");
        f.close();
        Globals::tapedev = tapedev;
        Globals::qvaCommand = "sudo \"" + Globals::qvabin + "\" -xvvvvvvvvvjf " + tapedev +
                              " -QV -b ##BUFSIZE## -PA -T \"" + translate + "\"";
    }

    // A library of one drive and the given slot tapes, scanned as at start-up.
    void StartLibrary(const std::vector<std::string> &slotTapes)
    {
        t::TgtConfig cfg;
        cfg.changer = true;
        cfg.drives = 1;
        cfg.slots = int(slotTapes.size());
        cfg.slotTapes = slotTapes;
        if (!Start(cfg))
            return;
        KnowOneDriveLibrary();
        Globals::useLibrary = true;
    }

    // A standalone drive holding a blank tape.
    void StartDrive() { Start(t::TgtConfig()); }

    // Starts tgt with the configuration and uses it; false (the test skipped
    // or failed) when tgtd cannot run here.
    bool Start(const t::TgtConfig &cfg)
    {
        std::string why;
        auto started = t::TgtLibrary::start(cfg, &why);
        if (!started) {
            [&] { DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << why; }();
            return false;
        }
        UseLibrary(std::move(started));
        return true;
    }

    // A source tree: the hostile one (without hard links, which the archive
    // format does not keep), or a few plain files.
    std::string Tree(const QString &name, const t::TreeSpec &spec)
    {
        const std::string root = tmp.filePath("src/" + name).toStdString();
        EXPECT_TRUE(t::MakeTree(root, spec));
        return root;
    }
    static t::TreeSpec Hostile(unsigned seed = 1)
    {
        t::TreeSpec s;
        s.hardLinks = false;
        s.seed = seed;
        return s;
    }
    static t::TreeSpec Plain(int files, unsigned seed = 1, std::size_t bulkBytes = 200)
    {
        t::TreeSpec s;
        s.bulkBytes = bulkBytes;
        s.hostile = false;
        s.hardLinks = false;
        s.files = files;
        s.seed = seed;
        return s;
    }

    // The volumes of an archive of `source`, stored under /Volumes/<id>, so
    // that the launch's translate file puts it into <destination>/<id>.
    std::vector<t::QvaVolume> Archive(const QString &id, const std::string &source, std::size_t recordsPerVolume = 0,
                                      std::size_t bufsize = 65536)
    {
        t::QvaArchiveSpec spec;
        spec.source = source;
        spec.stored = "/Volumes/" + id.toStdString();
        spec.archiveId = id.toStdString();
        spec.label = "Label of " + id.toStdString();
        spec.bufsize = bufsize;
        spec.recordsPerVolume = recordsPerVolume;
        std::string why;
        const QString work = tmp.filePath("volumes");
        QDir().mkpath(work);
        auto volumes = t::makeQvaVolumes(spec, work.toStdString(), &why);
        EXPECT_FALSE(volumes.empty()) << why;
        return volumes;
    }

    // An archive cut into exactly two volumes.
    std::vector<t::QvaVolume> TwoVolumes(const QString &id, const std::string &source)
    {
        const auto whole = Archive(id, source);
        if (whole.size() != 1)
            return {};
        const std::size_t records = std::filesystem::file_size(whole[0].dataFile) / 65536;
        return Archive(id, source, records / 2 + 1);
    }

    // Answers the dialogs: each "Ingest Next Archive?" with the next of
    // `asks` (Action when they run out), everything else with Action.
    void Answer(QList<Dialogs::Answer> asks = {})
    {
        answer = [this, asks](const Dialogs::MessageDialog &d) mutable {
            if (d.Message == "Ingest Next Archive?") {
                questions << d.Explanation.section('\n', 0, 0).mid(QString("Archive ID: ").size());
                return asks.isEmpty() ? Dialogs::Answer::Action : asks.takeFirst();
            }
            return Dialogs::Answer::Action;
        };
    }

    // Runs the launch: a new progress window for the stand-in main window.
    QPointer<wRestoreProgress> Launch()
    {
        KeepLaunchChecks();
        return wRestoreProgress::Begin(mainWindow.get());
    }

    // Closes a window whose ingest is over.
    void CloseWindow(QPointer<wRestoreProgress> &w)
    {
        if (!w)
            return;
        w->close();
        EXPECT_TRUE(WaitGone(w));
    }

    QString Dest(const QString &id) const { return QDir(dest).filePath(id); }
    static std::string Std(const QString &path) { return QFile::encodeName(path).toStdString(); }

    // The messages shown whose first line is `message`.
    QStringList Shown(const QString &message) const
    {
        QStringList found;
        for (const QString &m : messages)
            if (m.section('\n', 0, 0) == message)
                found << m;
        return found;
    }

    // Makes the archiver hold after its first file (the stand-in creates the
    // file `held` then) until the run is aborted: the abort always comes in
    // the middle of the archive.
    void HoldAfterFirstFile(const QString &held)
    {
        ArchiverPrelude("export QVA_HOLD_AFTER_FIRST_FILE=" + Platform::ShellQuote(held));
    }

    // The user's Abort while the archiver holds: from its construction on,
    // presses Abort on the progress window once `held` exists and the window
    // shows a file; `atPress` first notes what the test needs of that moment.
    class AbortWhenHeld {
    public:
        explicit AbortWhenHeld(const QString &held, std::function<void(wRestoreProgress *)> atPress = {})
        {
            QObject::connect(&watch_, &QTimer::timeout, [this, held, atPress] {
                if (pressed || !QFileInfo::exists(held))
                    return;
                for (QWidget *top : QApplication::topLevelWidgets()) {
                    auto *w = qobject_cast<wRestoreProgress *>(top);
                    if (w && !w->lCurrentFile->text().isEmpty() && w->pbClose->text() == "Abort") {
                        pressed = true;
                        if (atPress)
                            atPress(w);
                        w->pbClose->click();
                    }
                }
            });
            watch_.start(2);
        }
        bool pressed = false;

    private:
        QTimer watch_;
    };

    // A run launched with the user's Abort pressed while the archiver holds
    // (AbortWhenHeld); null, with a failure, when Abort was never pressed.
    QPointer<wRestoreProgress> LaunchAbortedWhenHeld(const QString &held)
    {
        AbortWhenHeld abort(held);
        QPointer<wRestoreProgress> w = Launch();
        EXPECT_TRUE(abort.pressed) << "Abort was never pressed";
        return abort.pressed ? w : QPointer<wRestoreProgress>();
    }

    // The user's Cancel of the "No media loaded" sheet, once a run shows it.
    static void CancelNoMediaSheetOnce(bool &cancelled)
    {
        if (!cancelled && Globals::g_WstandbySheetShowing && Globals::myStandbySheetMessage == "No media loaded") {
            cancelled = true;
            wStandbySheet::Get()->CancelButton()->click();
        }
    }

    // The changer's view: what drive 0 holds, and whether a slot (from 1) is full.
    static QString LibraryStatus() { return TapeControl::LibStatus(); }
    bool DriveEmpty() const { return LibraryStatus().contains("Drive    0: Empty"); }
    bool SlotHolds(int slot, const QString &barcode) const
    {
        return LibraryStatus().contains(QString("Slot %1: Full : Ready : %2").arg(lib->slotAddress(slot - 1), 4).arg(barcode));
    }
};
