// Shared set-up of the progress-window tests: the tape tests' fixture
// (scripted tools, dialogs answered through the seam, the debug log in a
// file, shortened waits), the ingest choices a launch leaves in Globals, and
// a stand-in main window.
#pragma once

#include "TapeFixture.h"
#include "ExtractAs.h"
#include "QtWait.h"
#include "core/EasyPrefs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "ingest/HeldFolder.h"
#include "ingest/IngestDialogs.h"
#include "ingest/ProgressHost.h"
#include "ingest/StatusArea.h"
#include "ingest/wRestoreProgress.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <memory>

#include <dirent.h>

// The processes of a session that are still alive (zombies do not count).
inline int LivingInSession(pid_t sid)
{
    int alive = 0;
    DIR *dir = opendir("/proc");
    if (!dir)
        return -1;
    while (dirent *e = readdir(dir)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(e->d_name)));
        if (atoi(e->d_name) <= 0 || !f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 3 && fields[3].toInt() == sid && fields[0] != "Z" && fields[0] != "X")
            ++alive;
    }
    closedir(dir);
    return alive;
}

class IngestFixture : public TapeFixture {
protected:
    std::unique_ptr<QWidget> mainWindow;
    QString dest;          // the destination folder
    int summaries = 0;     // summary sheets shown
    QPalette savedPalette;

    void SetUp() override
    {
        TapeFixture::SetUp();
        // The free-space check waits for the file system with the window's
        // events running: at the application's own pace (1.5 s), not the
        // shrunken one, which would only add to the waits of the ingests.
        qputenv("DRAVIO_TIME_CHECK_SPACE", "1500");
        savedPalette = QApplication::palette();
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setObjectName("wMain");
        mainWindow->show();
        dest = tmp.filePath("dest");
        QDir().mkpath(dest);
        LaunchGlobals();
        Ingest::SetSummaryHook([this](QWidget *) { ++summaries; });
    }

    void TearDown() override
    {
        Ingest::SetSummaryHook({});
        Ingest::SetAboutHook({});
        Ingest::ForgetChecked();
        QList<QPointer<wRestoreProgress>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<wRestoreProgress *>(w))
                windows << p;
        for (const QPointer<wRestoreProgress> &w : windows)
            delete w.data();
        mainWindow.reset();
        QApplication::setPalette(savedPalette);
        qunsetenv("DRAVIO_TIME_CHECK_SPACE");
        TapeFixture::TearDown();
    }

    // What a launch leaves in Globals (here a QVA ingest from a standalone
    // drive; tests change what differs).
    void LaunchGlobals()
    {
        Globals::g_IngestSource = 0;
        Globals::g_ArchiveType = 0;
        Globals::useLibrary = false;
        Globals::gRestorePath = dest;
        Globals::g_RestoreAllArchives = 0;
        Globals::g_EjectStandalone = false;
        Globals::tapedev = "ntape0";
        Globals::TapeDevNum = 0;
        Globals::qvatab = tmp.filePath("qvatab");
        Globals::qvaCommand = "sudo \"" + Globals::qvabin + "\" -xvvvvvvvvvjf ntape0 -QV -b ##BUFSIZE## -PA -T \"" +
                              tmp.filePath("translate.123456") + "\"";
        Globals::tarBlockSize = "4096";
        Globals::tarCommand = "\"" + Globals::reelcatbin + "\" -b 2048K -f ntape0 | " + dravio::test::ExtractorPrefix()
                              + "\"" + Globals::tarbin + "\" -xvf - -b 4096 --no-same-owner --no-same-permissions ";
        Globals::DiskSource = tmp.filePath("source");
        Globals::DiskDestination = dest;
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = 2;
        Globals::scanTapeOrder = false;
        Globals::CurrentLoadOrder.clear();
        Globals::MyTapes.clear();
        Globals::b_RestoreCompleted = false;
    }

    // What a launch leaves for its run besides Globals: the folders it
    // checked, held (ingest/HeldFolder.h), as the launch of the ingest that
    // Globals describe holds them.  A folder that is not there is not kept.
    static void KeepLaunchChecks()
    {
        Ingest::ForgetChecked();
        const bool disk = Globals::g_IngestSource == 1;
        // The QVA archiver and the disk copy run under sudo.
        const bool rootAccess = Ingest::RootAccess(disk || Globals::g_ArchiveType == 0);
        const QString destination = disk ? Ingest::AbsolutePath(Globals::DiskDestination) : Globals::gRestorePath;
        Ingest::KeepChecked(Ingest::FolderRole::Destination, Ingest::HoldFolder(destination, rootAccess));
        if (disk)
            Ingest::KeepChecked(Ingest::FolderRole::Source,
                                Ingest::HoldFolder(Ingest::AbsolutePath(Globals::DiskSource), rootAccess));
    }

    // tgt's library of one drive, as the application knows it after its
    // scan: library 0 with the drive ntape0, its slots read from the changer
    // (the tools see the library already).
    void KnowOneDriveLibrary()
    {
        Globals::MyDrives = {Drive("ntape0")};
        Globals::TapeCount = 1;
        Globals::LibCount = 1;
        Libraries l = Library(0, 1);
        l.Drives = {Drive("ntape0")};
        Globals::MyLibraries = {l};
        EasyPrefs::prefFile = tmp.filePath("prefs");
        ASSERT_TRUE(TapeControl::LibScan());
    }

    // A dark appearance for the windows built from now on.
    static void UseDarkAppearance()
    {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
        dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
        dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
        dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
        dark.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::setPalette(dark);
    }

    // A window for the stand-in main window, built but not yet opened.
    QPointer<wRestoreProgress> NewWindow()
    {
        auto *w = new wRestoreProgress(mainWindow.get());
        w->show();
        return w;
    }

    // Writes an executable shell script and answers its path.
    QString Script(const QString &name, const QString &body)
    {
        const QString path = tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("#!/bin/bash\n" + body + "\n").toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // The changer tool `real`, except that its first call that names `call`
    // ("inventory", "load") makes the file "held" in the test's folder and
    // waits there until the file "release" is there.  Every call is logged
    // (ChangerCalls); `before`: shell lines that run first.  Answers the
    // script's path.
    QString HoldingChanger(const QString &call, const QString &real, const QString &before = QString())
    {
        for (const char *name : {"held", "release", "arm.calls"})
            QFile::remove(tmp.filePath(name));
        return Script("reelarm", QString("echo \"$*\" >> %1\n%2"
                                         "case \" $* \" in *' %3 '*)\n"
                                         "  if [ ! -e %4 ]; then touch %4\n"
                                         "    until [ -e %5 ]; do sleep 0.01; done; fi;;\n"
                                         "esac\nexec %6 \"$@\"")
                                     .arg(Platform::ShellQuote(tmp.filePath("arm.calls")), before, call,
                                          Platform::ShellQuote(tmp.filePath("held")),
                                          Platform::ShellQuote(tmp.filePath("release")), Platform::ShellQuote(real)));
    }
    QString ChangerCalls() const
    {
        QFile f(tmp.filePath("arm.calls"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Presses Abort in the progress window once the changer holds (the file
    // "held" of HoldingChanger), then lets the changer go on.
    class AbortWhileChangerHolds {
    public:
        explicit AbortWhileChangerHolds(const QTemporaryDir &folder)
        {
            QObject::connect(&watch_, &QTimer::timeout, [this, &folder] {
                if (pressed || !QFileInfo::exists(folder.filePath("held")))
                    return;
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *shown = qobject_cast<wRestoreProgress *>(top); shown && !pressed) {
                        pressed = true;
                        shown->pbClose->click();
                        QFile(folder.filePath("release")).open(QIODevice::WriteOnly);
                    }
            });
            watch_.start(2);
        }
        bool pressed = false;

    private:
        QTimer watch_;
    };

    // Waits until a closed window is gone.  A window closed outside any event
    // loop (as the tests do) is deleted when the main loop would next run; the
    // tests have none, so they deliver the deletion themselves.
    template <typename T>
    static bool WaitGone(const QPointer<T> &w, int limitMs = kWaitForLimitMs)
    {
        return waitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return w.isNull();
        }, limitMs);
    }

    static QColor TextColour(QWidget *w) { return w->palette().color(QPalette::WindowText); }
};
