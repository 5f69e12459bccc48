// Shared set-up of the end-to-end ingests.  Each test starts its own tgt
// library, installs the tools in a tool folder under DRAVIO_ROOT (the real
// reelcmd and reelcat, the stand-ins qva, reelarm and ltfs), finds the
// devices as the start-up does, connects the start-up's hooks (the real
// sheets, the real progress window) and opens the real main window
// offscreen.  The test then works the window as a user would: clicks,
// typing, folders dropped from a file manager.  Message dialogs are
// answered through the dialogs seam (with their default button), the sheets
// through their OnShown hooks.
#pragma once

#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#include "QvaTape.h"
#include "TarTape.h"
#include "LtfsTape.h"
#include "TreeFixture.h"
#undef slots

#include "ExtractAs.h"
#include "InstalledRoot.h"
#include "Required.h"
#include "StandinSettings.h"
#include "ShortPauses.h"
#include "CopyHelpers.h"  // byte paths, files that a shell made of a name
#include "MainFixture.h"  // the main window's drag helpers
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Standby.h"
#include "devices/Devices.h"
#include "ingest/StatusArea.h"
#include "ingest/wRestoreProgress.h"
#include "install/Install.h"
#include "startup/Startup.h"
#include "ui/dialogs/wNameLTFSVol.h"
#include "ui/dialogs/wRestoreSummary.h"
#include "ui/dialogs/wSelectSlots.h"
#include "ui/dialogs/wTARSettings.h"
#include "ui/main/wMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

namespace e2e {

namespace t = dravio::test;

using CopyTest::Injected;
using CopyTest::Native;

// Sets environment variables for the time of a test and puts the old
// values back.
class Environment {
public:
    void Set(const char *name, const QByteArray &value)
    {
        saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
        // DRAVIO_ROOT is decided on as the start-up does.
        Platform::DecideRoot();
    }
    ~Environment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->wasSet)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
        Platform::DecideRoot();
    }

private:
    struct Saved {
        const char *name;
        QByteArray value;
        bool wasSet;
    };
    std::vector<Saved> saved_;
};

class EndToEnd : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::unique_ptr<Environment> env;
    std::unique_ptr<t::TgtLibrary> lib;
    std::unique_ptr<wMain> w;
    t::InstalledRoot installed;   // DRAVIO_ROOT
    // The settings of the reelarm and ltfs stand-ins that the application
    // runs (StandinSettings.h), written once InstallTools places them.
    t::StandinSettings arm, ltfs;
    bool toolsInstalled = false;
    QString home, work, startFolder;
    QStringList messages;  // every dialog: message, LF, explanation
    int summaries = 0;     // summary sheets shown

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "the ingests run bsdtar and qva through sudo and mount volumes: needs root";
        home = tmp.filePath("home");
        work = tmp.filePath("work");
        for (const QString &d : {home + "/Desktop", work, tmp.filePath("tmp")})
            ASSERT_TRUE(QDir().mkpath(d));

        env = std::make_unique<Environment>();
        env->Set("DRAVIO_ROOT", installed.Path().toUtf8());
        env->Set("HOME", home.toUtf8());
        env->Set("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
        env->Set("TMPDIR", tmp.filePath("tmp").toUtf8());
        // The 5-second polls and the settle times of the tape routines,
        // shortened; the free-space check not every 15 ms.  Every limit
        // (sudo, the root commands, a load, the drive search, a mount)
        // keeps its value.
        t::shortenPauses([this](const char *name, const char *ms) { env->Set(name, ms); });
        env->Set("DRAVIO_TIME_CHECK_SPACE", "200");
        ltfs.Set("DRAVIO_REELCMD", REELCMD_BIN);

        // As the program entry does: the file types, then the hooks.
        FileTypes::Init();
        FreshStart();
        // The shells start in the test's folder, where a name that reached
        // one would leave its INJECTED-... file (Injected finds it).
        startFolder = QDir::currentPath();
        QDir::setCurrent(tmp.path());
        Dialogs::ClearResponders();
        Dialogs::SetResponder([this](const Dialogs::MessageDialog &d) {
            messages << d.Message + "\n" + d.Explanation;
            return Dialogs::Answer::Action;
        });
        Startup::ConnectHooks();
        wRestoreSummary::OnShown = [this](wRestoreSummary &s) {
            ++summaries;
            s.PushButton1()->click();
        };
    }

    void TearDown() override
    {
        QList<QPointer<QWidget>> windows;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<wRestoreProgress *>(top))
                windows << top;
        for (const QPointer<QWidget> &p : windows)
            delete p.data();
        w.reset();
        if (Globals::g_WstandbySheetShowing)
            wStandbySheet::Get()->Close();
        wSelectSlots::OnShown = nullptr;
        wTARSettings::OnShown = nullptr;
        wNameLTFSVol::OnShown = nullptr;
        wRestoreSummary::OnShown = nullptr;
        Dialogs::ClearResponders();
        Globals::TopWindow = nullptr;
        if (!startFolder.isEmpty())
            QDir::setCurrent(startFolder);
        UnmountBelow(tmp.path());
        lib.reset();
        env.reset();
        // Names that are not UTF-8 are beyond QTemporaryDir's removal.
        std::error_code ec;
        std::filesystem::remove_all(Native(tmp.path()), ec);
    }

    // The choices as a fresh start of the program has them.
    static void FreshStart()
    {
        MainTest::ResetGlobals();
        using namespace Globals;
        gRestorePath.clear();
        DestLowSlot = DestHighSlot = 0;
        scanTapeOrder = false;
        MountHidden = false;
        CurrentLoadOrder.clear();
        MyTapes.clear();
        LTFSVolumeName.clear();
        TopWindow = nullptr;
    }

    // Takes the test's library (DRAVIO_TGT_OR_SKIP in the test) and points
    // the tools at it.
    void UseTgt(std::unique_ptr<t::TgtLibrary> started)
    {
        lib = std::move(started);
        env->Set("REEL_DEVICES", QByteArray::fromStdString(lib->reelDevices()));
        if (!lib->changerUrl().empty())
            arm.Set("REEL_CHANGER", QByteArray::fromStdString(lib->changerUrl()));
    }

    // One LTO-5 drive (its identification names the generation, which
    // puts LTFS on offer), standalone with a blank tape, or in a library
    // whose slots hold the given tapes.
    static t::TgtConfig Drive()
    {
        t::TgtConfig cfg;
        cfg.vendor = "HP";
        cfg.product = "Ultrium 5-SCSI";
        cfg.revision = "Z55W";
        return cfg;
    }
    static t::TgtConfig Library(const std::vector<std::string> &slotTapes)
    {
        t::TgtConfig cfg = Drive();
        cfg.changer = true;
#undef slots  // Qt's keyword, against TgtConfig's member
        cfg.slots = int(slotTapes.size());
        cfg.slotTapes = slotTapes;
        return cfg;
    }

    // The tool folder and the exemption file as the installation leaves
    // them, and the LTFS tool.  sudo starts the archiver with a clean
    // environment: its entry is a script that hands the qva stand-in the
    // list of tgt's drives.  Once a test.
    void InstallTools()
    {
        if (toolsInstalled)
            return;
        toolsInstalled = true;
        ASSERT_TRUE(installed.Install());
        ASSERT_TRUE(installed.LinkTool("reelcmd", REELCMD_BIN));
        ASSERT_TRUE(installed.LinkTool("reelcat", REELCAT_BIN));
        ASSERT_TRUE(installed.LinkTool("reelarm", REELARM_BIN));
        arm.At(installed.ToolFolder() + "/reelarm");
        // The archiver's entry carries the library's login: root's alone,
        // from the moment it is made (sudo runs it as root).
        QFile qva(installed.ToolFolder() + "/qva");
        const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        ASSERT_TRUE(qva.open(QIODevice::WriteOnly | QIODevice::Truncate, own));
        ASSERT_TRUE(qva.setPermissions(own));
        qva.write(("#!/bin/sh\nREEL_DEVICES=" + Platform::ShellQuote(qEnvironmentVariable("REEL_DEVICES"))
                   + "\nexport REEL_DEVICES\nexec " + Platform::ShellQuote(QVA_BIN) + " \"$@\"\n")
                      .toUtf8());
        qva.close();
        // A copy, root's: a link would not be run.
        ASSERT_TRUE(QDir().mkpath(installed.Path() + "/usr/local/bin"));
        ASSERT_TRUE(QFile::copy(LTFS_STANDIN, installed.Path() + "/usr/local/bin/ltfs"));
        ltfs.At(installed.Path() + "/usr/local/bin/ltfs");
    }

    // What the start-up does before it opens the main window: the
    // installation check, the tool paths, the drives and the library found,
    // the stored settings; a library of one drive takes that drive.  Then
    // the main window opens.
    wMain *OpenMainWindow()
    {
        InstallTools();
        Globals::CopyTools();
        Globals::SetDefaults();
        Globals::DetectDevices();
        Globals::LoadPrefs();
        if (Globals::LibCount != 0 && Globals::TapeCount == 1 && !Globals::MyLibraries.isEmpty())
            Globals::MyLibraries[0].Drives = {Globals::MyDrives[0].Clone()};
        Globals::tapedev = "ntape0";
        w = std::make_unique<wMain>();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w.get();
    }

    // ---- What a user does --------------------------------------------------

    static void Click(QAbstractButton *b)
    {
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
    }
    // Replaces the field's text by typing: a click into the field, End,
    // Backspace over what it holds, then the text.
    static void Type(QLineEdit *field, const QString &text)
    {
        QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
        QTest::keyClick(field, Qt::Key_End);
        for (qsizetype i = field->text().size(); i > 0; --i)
            QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        EXPECT_EQ(field->text(), text);
    }
    // An item of a popup chosen as a user does: the popup opened with a
    // click, and the item clicked in its list.
    static void Choose(QComboBox *popup, const QString &item)
    {
        QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->rect().center());
        QAbstractItemView *list = popup->view();
        ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
        const QModelIndex wanted = list->model()->index(popup->findText(item), 0);
        ASSERT_TRUE(wanted.isValid()) << item.toStdString();
        list->scrollTo(wanted);
        const QPoint at = list->visualRect(wanted).center();
        QTest::mouseMove(list->viewport(), at);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // A folder dragged from a file manager and dropped on a control.
    static bool Drop(QWidget *target, const QString &folder) { return MainTest::dragAndDrop(target, {folder}); }

    // Begin Ingest; returns when the ingest is over (the progress window
    // stays with its Close button).
    QPointer<wRestoreProgress> BeginIngest()
    {
        summaries = 0;
        EXPECT_TRUE(w->pbStartRestore()->isEnabled());
        Click(w->pbStartRestore());
        return qobject_cast<wRestoreProgress *>(w->wRestore.data());
    }

    // Close, as the user clicks it when the ingest is over: the main window
    // is back.
    void CloseProgress(QPointer<wRestoreProgress> &p)
    {
        ASSERT_TRUE(p);
        ASSERT_EQ(p->pbClose->text(), "Close");
        Click(p->pbClose);
        EXPECT_TRUE(waitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !p || !p->isVisible();
        }));
        EXPECT_TRUE(w->isVisible());
    }

    // Waits until the progress window's current-path line (copied in by
    // its display timer) reads `text`.
    ::testing::AssertionResult EndsWith(const QPointer<wRestoreProgress> &p, const QString &text) const
    {
        if (waitFor([&] { return p && p->lCurrentPath->text() == text; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (p ? "the window reads \"" + p->lCurrentPath->text().toStdString() + "\""
                                                   : std::string("the window is gone"))
                                             << "; the dialogs shown: " << AllShown();
    }

    // The dialogs shown whose first line is `message`.
    QStringList Shown(const QString &message) const
    {
        QStringList found = messages;
        found.removeIf([&](const QString &m) { return !m.startsWith(message + '\n'); });
        return found;
    }
    // The dialogs shown, for failure messages.
    std::string AllShown() const { return messages.join("\n---\n").toStdString(); }

    // ---- Source trees --------------------------------------------------------

    // The hostile tree (without hard links, which neither the QVA format nor
    // an LTFS volume keeps), or a few plain files.
    std::string Tree(const QString &name, unsigned seed, bool hostile = true)
    {
        const std::string path = Native(tmp.filePath("src/" + name));
        t::TreeSpec spec;
        spec.hostile = hostile;
        spec.hardLinks = false;
        spec.bigBytes = 1u << 20;
        spec.files = hostile ? 0 : 30;
        spec.seed = seed;
        EXPECT_TRUE(t::MakeTree(path, spec));
        return path;
    }

private:
    // Whatever an LTFS test left mounted below the folder.
    static void UnmountBelow(const QString &folder)
    {
        QFile f("/proc/self/mounts");
        if (!f.open(QIODevice::ReadOnly))
            return;
        for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
            QString mp = line.section(' ', 1, 1);
            mp.replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\");
            if (!mp.isEmpty() && mp.startsWith(folder))
                ::umount2(QFile::encodeName(mp).constData(), MNT_DETACH);
        }
    }
};

}  // namespace e2e
