#pragma once
// Shared set-up of the launch tests: the real main window, opened on two
// standalone drives (and a library when asked), with the progress window,
// the slot-range sheet and the tape information sheet replaced by doubles
// that record what the launch had left in Globals when it called them.
// Dialogs are answered through the responder and recorded whole.
#include "ExtractAs.h"
#include "MainFixture.h"

#include "core/Platform.h"
#include "core/Standby.h"
#include "ingest/HeldFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <vector>

namespace LaunchTest {

// What a launch had left in Globals when it created its progress window.
struct Launched {
    QString qvaCommand, tarCommand, gRestorePath, tapedev;
    qint64 archiveType = -1, ingestSource = -1, low = -1, high = -1;
    bool useLibrary = false;
    QWidget *mainWindow = nullptr;
    // The folders the launch checked and holds for its run (their real
    // paths; empty: none).
    QString checkedDestination, checkedSource;
};

// What the slot-range sheet was given.
struct SlotSheet {
    qint64 low, high;
    QWidget *window;
};

// The progress window's double: counts its closes.
using FakeProgress = MainTest::CountedWindow;

// A small executable shell script.
inline QString WriteScript(const QString &path, const QByteArray &body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                     | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return path;
}

class LaunchFixture : public MainTest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(tmp.isValid());
        oldTmpDir_ = qgetenv("TMPDIR");
        tempFolder = tmp.filePath("tmp");
        QDir().mkpath(tempFolder);
        qputenv("TMPDIR", tempFolder.toUtf8());
        dest = tmp.filePath("dest");
        QDir().mkpath(dest);
        ASSERT_TRUE(dravio::test::GiveToExtractor(dest));

        using namespace Globals;
        gRestorePath = qvaCommand = tarCommand = QStringLiteral("unset");
        qvabin = QStringLiteral("/opt/marlox-dravio/bin/qva");
        reelcatbin = QStringLiteral("/opt/marlox-dravio/bin/reelcat");
        reelcmdbin = tmp.filePath("no-such-tool/reelcmd");
        tarbin = QStringLiteral("/usr/bin/bsdtar");
        DestLowSlot = DestHighSlot = 0;
        scanTapeOrder = false;
        TopWindow = nullptr;

        Dialogs::SetResponder([this](const Dialogs::MessageDialog &d) {
            dialogs.push_back(d);
            return respond ? respond(d) : Dialogs::Answer::Action;
        });
        MainSheets::CreateProgressWindow = [this](QWidget *mainWindow) -> QWidget * {
            Launched l;
            l.qvaCommand = Globals::qvaCommand;
            l.tarCommand = Globals::tarCommand;
            l.gRestorePath = Globals::gRestorePath;
            l.tapedev = Globals::tapedev;
            l.archiveType = Globals::g_ArchiveType;
            l.ingestSource = Globals::g_IngestSource;
            l.low = Globals::DestLowSlot;
            l.high = Globals::DestHighSlot;
            l.useLibrary = Globals::useLibrary;
            l.mainWindow = mainWindow;
            for (auto [role, path] : {std::pair{Ingest::FolderRole::Destination, &l.checkedDestination},
                                      std::pair{Ingest::FolderRole::Source, &l.checkedSource}})
                if (const Ingest::HeldFolder *held = Ingest::Checked(role))
                    *path = held->RealPath();
            launched.push_back(l);
            auto *p = new FakeProgress;
            p->setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
            progress.push_back(p);
            created.push_back(p);
            return p;
        };
        MainSheets::OpenProgressWindow = [this](QWidget *p) {
            heldAtOpen.push_back(w->wRestore.data());
            p->show();
            if (onOpen)
                onOpen(p);
        };
        MainSheets::SelectSlots = [this](QWidget *window) {
            slotSheets.push_back({Globals::DestLowSlot, Globals::DestHighSlot, window});
            if (onSlots)
                onSlots();
        };
        MainSheets::TapeInfo = [this](QWidget *window) {
            infoSheets.push_back(window);
            if (onTapeInfo)
                onTapeInfo();
        };
    }

    void TearDown() override
    {
        MainSheets::CreateProgressWindow = [](QWidget *) -> QWidget * { return nullptr; };
        MainSheets::OpenProgressWindow = [](QWidget *) {};
        MainSheets::SelectSlots = [](QWidget *) {};
        MainSheets::TapeInfo = [](QWidget *) {};
        for (const QPointer<FakeProgress> &p : progress)
            delete p.data();
        MainWindowTest::TearDown();
        Globals::TopWindow = nullptr;
        if (oldTmpDir_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmpDir_);
    }

    // The main window on two standalone drives and, when asked, a library
    // whose drive is ntape1; the destination field holds an existing folder.
    wMain *openWindow(bool withLibrary = false)
    {
        Globals::MyDrives = {MainTest::drive(0), MainTest::drive(1)};
        Globals::TapeCount = 2;
        if (withLibrary) {
            Globals::LibCount = 1;
            Globals::MyLibraries = {MainTest::library({"ntape1"})};
        }
        open();
        w->rbArchiveType(2)->setEnabled(true);   // as with a usable LTFS tool
        w->tfDestinationFolder()->setText(dest);
        return w.get();
    }

    // Source row: 0 ntape0, 1 ntape1, 2 the library.
    void chooseSource(int row) { w->pmSourceDrive()->setCurrentIndex(row); }
    void chooseType(int type) { w->rbArchiveType(type)->setChecked(true); }

    // The translate files in the temporary folder.
    QStringList translateFiles() const
    {
        return QDir(tempFolder).entryList({QStringLiteral("translate.*")}, QDir::Files, QDir::Name);
    }

    // The messages of the dialogs shown, in order.
    QStringList messages() const
    {
        QStringList m;
        for (const Dialogs::MessageDialog &d : dialogs)
            m << d.Message;
        return m;
    }

    // Focus is somewhere else than in the destination field, with nothing
    // selected there.
    void focusElsewhere()
    {
        w->pmSourceDrive()->setFocus();
        w->tfDestinationFolder()->deselect();
    }
    bool destinationFieldReentered() const
    {
        return w->focusWidget() == w->tfDestinationFolder()
               && w->tfDestinationFolder()->selectedText() == w->tfDestinationFolder()->text();
    }

    QTemporaryDir tmp;
    QString tempFolder;
    QString dest;
    std::vector<Dialogs::MessageDialog> dialogs;
    std::function<Dialogs::Answer(const Dialogs::MessageDialog &)> respond;
    std::vector<Launched> launched;
    std::vector<QWidget *> heldAtOpen;
    std::vector<SlotSheet> slotSheets;
    std::vector<QWidget *> infoSheets;
    std::function<void(QWidget *)> onOpen;
    std::function<void()> onSlots;
    std::function<void()> onTapeInfo;
    bool deleteOnClose = true;
    QList<QPointer<FakeProgress>> progress;
    std::vector<QWidget *> created;   // as created, for comparing after they are gone

private:
    QByteArray oldTmpDir_;
};

}  // namespace LaunchTest
