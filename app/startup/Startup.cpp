// The start-up sequence, App::Event_Open: from the installation check to
// the main window.
#include "startup/Startup.h"

#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/ExitSignals.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/RootEnvironment.h"
#include "core/Shell.h"
#include "devices/Devices.h"
#include "ingest/IngestDialogs.h"
#include "ingest/wRestoreProgress.h"
#include "install/Install.h"
#include "tape/TapeControl.h"
#include "ui/dialogs/wAbout.h"
#include "ui/dialogs/wNameLTFSVol.h"
#include "ui/dialogs/wRestoreSummary.h"
#include "ui/dialogs/wSelectSlots.h"
#include "ui/dialogs/wTARSettings.h"
#include "ui/dialogs/wViewHeader.h"
#include "ui/main/MainSheets.h"
#include "ui/main/wMain.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace Startup {

void ConnectHooks()
{
    Globals::AskVolumeName = [](QWidget *parent) { wNameLTFSVol::Get()->ShowModalWithin(parent); };

    // The progress window's dialogs.
    Ingest::SetSummaryHook([](QWidget *window) { wRestoreSummary::Get()->ShowModalWithin(window); });
    Ingest::SetAboutHook([] { wAbout::Get()->ShowModal(); });

    // The main window's sheets and its ingest launch.
    MainSheets::TARSettings = [](QWidget *window) { wTARSettings::Get()->ShowModal(window); };
    MainSheets::SelectSlots = [](QWidget *window) { wSelectSlots::Get()->ShowModalWithin(window); };
    MainSheets::TapeInfo = [](QWidget *window) { wViewHeader::Get()->ShowModalWithin(window); };
    MainSheets::CreateProgressWindow = [](QWidget *mainWindow) -> QWidget * {
        return new wRestoreProgress(mainWindow);
    };
    MainSheets::OpenProgressWindow = [](QWidget *progress) {
        auto *w = static_cast<wRestoreProgress *>(progress);
        w->show();
        w->Event_Open();
    };
}

}  // namespace Startup

namespace {
// Set in the environment by the start-up tests: report the tool paths, the
// devices found, the rows of the source popup and reaching the main window
// on standard error, answer each dialog of the start-up with its default
// button (reporting it too), then quit.  With the value "stay" the
// application reports the same and keeps running, its dialogs shown, for
// the tests that look at the window on a real X server and close it as a
// user would.
bool startupProbe() { return !qEnvironmentVariableIsEmpty("DRAVIO_STARTUP_PROBE"); }
bool startupProbeStays() { return qgetenv("DRAVIO_STARTUP_PROBE") == "stay"; }

void probe(const char *what)
{
    if (startupProbe()) {
        std::fprintf(stderr, "startup: %s\n", what);
        std::fflush(stderr);
    }
}
}  // namespace

void App::Event_Open()
{
    // Pre-release builds log from the very start: the log window opens with
    // logging on and asks where to save the log.
    if constexpr (StageCode < 3) {
        Debug::Show();
        Debug::SetDebugEnabled(true);
        if (QWidget *w = Debug::Window())
            if (auto *save = w->findChild<QPushButton *>(QStringLiteral("pbSaveLog")))
                save->click();
    }

    for (const QString &note : RootEnvironment::Notes() + Platform::FolderDecisions())
        Debug::Print("App.Open: " + note);

    if (startupProbe() && !startupProbeStays())
        Dialogs::SetResponder([](const Dialogs::MessageDialog &d) {
            probe(qPrintable("dialog " + QString(d.Message + '|' + d.Explanation).replace('\n', "\\n")));
            return Dialogs::Answer::Action;
        });

    // Installs the tools and the privilege exemption when they are missing
    // (may ask for the administrator password, and quit when it is refused).
    Globals::CopyTools();
    // Asked to end meanwhile (a signal at the password window): the start-up
    // goes no further, and the ending quits once this has returned.
    if (ExitSignals::Asked())
        return;

    // The About box as the splash, until the event passes below are done.
    wAbout::Get()->show();

    // Tool paths and the preferences file, the drives and the library
    // attached, then the stored settings.
    Globals::SetDefaults();
    probe(qPrintable(QString("tools qva %1 | qvatab %2 | reelcmd %3 | reelcat %4 | reelarm %5 | ltfs %6")
                         .arg(Globals::qvabin, Globals::qvatab, Globals::reelcmdbin, Globals::reelcatbin,
                              Globals::reelarmbin, Globals::mountltfsbin)));
    Globals::DetectDevices();
    Globals::LoadPrefs();

    // Keeps the system from putting the application to sleep (when the
    // system has such a setting).
    ZNShell shell;
    const QString sleepCommand = Platform::AppSleepCommand();
    if (sleepCommand.isEmpty())
        Debug::Print("App.Open: skipped \"defaults write NSGlobalDomain NSAppSleepDisabled -bool YES\": "
                     "no such setting on this system");
    else
        shell.Execute(sleepCommand);

    // Lets the splash draw for 100 short event passes, then closes it.
    const int pass = Timing::Ms("SPLASH_PASS", 5);
    for (int i = 0; i <= 99; ++i)
        DoEvents(pass);
    if (wAbout::Exists())
        wAbout::Get()->close();

    // Library set-up.  With several drives the library's drives must be
    // mapped to their tape devices by the hardware scan, which the user
    // runs or declines (then no library is offered in this run).  The
    // question comes at every start; nothing stored skips it.  With one
    // drive the library's only drive is that drive.
    if (Globals::LibCount != 0) {
        if (Globals::TapeCount > 1) {
            Dialogs::MessageDialog dlg;
            dlg.Message = "Hardware scan Required";
            dlg.Explanation =
                "To use a library for ingest operations, we must associate the proper device with the library "
                "drive assignment.\n\nPlease make sure all tape drives and libraries are powered on and recognized "
                "by your system (may require a system reboot) and then perform a hardware scan.\n\nYou must run "
                "the scan before performing any library-based Ingest operations.";
            dlg.icon = Dialogs::Icon::Caution;
            dlg.ActionCaption = "Scan Now";
            dlg.CancelVisible = true;
            dlg.CancelCaption = "Disable Library Use";
            if (Dialogs::Show(dlg) == Dialogs::Answer::Action)
                TapeControl::LibIdentifyDrives();
            else
                Globals::LibCount = 0;
        } else if (!Globals::MyLibraries.isEmpty()) {
            Debug::Print("App.Open: Added single drive library state");
            Globals::MyLibraries[0].Drives.clear();
            // A library whose drive no tape device answers for keeps an empty
            // drive list; the library ingests report that they have no drive.
            if (!Globals::MyDrives.isEmpty())
                Globals::MyLibraries[0].Drives.append(Globals::MyDrives[0].Clone());
            else
                Debug::Print("App.Open: Library has no tape drive");
        }
    }

    // The first drive is the drive in use, whatever was found.
    Globals::tapedev = "ntape0";

    // A mounted LTFS volume holds the tape devices: the user is told to
    // unmount it, and where it is mounted, and the application quits.  Only
    // the volumes the LTFS tool mounted as root count: an account can name
    // a mount of its own as it likes.
    const QStringList ltfsMounted = Globals::RootLtfsMountPoints();
    if (!ltfsMounted.isEmpty()) {
        Dialogs::MessageDialog dlg;
        dlg.Message = "LTFS Volume Currently Mounted";
        dlg.Explanation = "Mounted LTFS tapes prevent Marlox Dravio from being able to access your tape devices. "
                          "Please unmount the currently mounted LTFS volume to use Marlox Dravio.";
        for (const QString &point : ltfsMounted)
            dlg.Explanation += "\n\nMounted on " + point;
        dlg.ActionCaption = "Quit";
        Dialogs::Show(dlg);
        probe("ltfs mounted");
        quit();
        return;
    }

    // The main window; from here on everything happens in the windows.
    auto *w = new wMain;
    w->show();
    if (startupProbe()) {
        for (const Drives &d : Globals::MyDrives)
            probe(qPrintable("drive " + d.Device + " | " + d.Vendor + " | " + d.Model + " | " + d.Version));
        for (const Libraries &l : Globals::MyLibraries)
            probe(qPrintable(QString("library %1 | %2 | %3 | %4 | slots %5 ie %6 drives %7 offset %8 | %9")
                                 .arg(l.Device, l.Vendor, l.Model, l.Version)
                                 .arg(l.SlotCount)
                                 .arg(l.IECount)
                                 .arg(l.DriveCount)
                                 .arg(l.SlotOffset)
                                 .arg(l.Drives.isEmpty() ? QString("-") : l.Drives[0].Device)));
        probe(qPrintable(QString("counts tapes %1 libraries %2").arg(Globals::TapeCount).arg(Globals::LibCount)));
        const QComboBox *source = w->pmSourceDrive();
        for (int i = 0; i < source->count(); ++i)
            probe(qPrintable(QString("source row %1 %2").arg(i).arg(source->itemText(i))));
        probe(qPrintable(QString("source selected %1 | tapedev %2 | library %3")
                             .arg(source->currentIndex())
                             .arg(Globals::tapedev)
                             .arg(Globals::useLibrary ? 1 : 0)));
    }
    probe("main window shown");
    if (startupProbe() && !startupProbeStays())
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
}
