// LTFS volumes: waiting for an LTFS tape, reading its label and index, and
// mounting it with the LTFS tool.
#include "core/App.h"
#include "core/CommandWait.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/EasyPrefs.h"
#include "core/Globals.h"
#include "core/HeldDir.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "devices/DeviceShell.h"
#include "devices/Devices.h"
#include "tape/TapeControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QDir>

#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace Globals {

namespace {

// Runs one command of the label and index read in the asynchronous shell,
// logging it first.  False when it did not end within the command limit (it
// is then ended and its output dropped).
bool RunTapeStep(ZNShell &sh, const QString &command)
{
    Debug::Print(command);
    sh.ReadAll();
    if (CommandWait::Run(sh, command, 25, CommandWait::Yield::Guarded) < 0) {
        Debug::Print("Globals.GetVolumeDetails: command did not end in time: " + command);
        sh.ReadAll();
        return false;
    }
    return true;
}

// The pause between readiness tests while waiting for an LTFS tape: up to
// 100 passes of 25 ms, left early on Cancel.
void WaitPause()
{
    const int passes = qMax(1, Timing::Ms("LTFS_WAIT_CYCLE", 2500) / 25);
    for (int i = 0; i < passes && !CancelOperation; ++i)
        DoEvents(25);
}

void ShowNoMediaSheet()
{
    BuildStandbySheetDialog("No LTFS media loaded",
                            "There is no tape in " + tapedev + ".  Please insert an LTFS-formatted tape",
                            Pictures::Get("TapeLoad"), false, true, "Cancel");
    Standby::ShowOrRefreshSheet(TopWindow);
}

// The folders made for the mount of the last volume, held by descriptor,
// and the mounted volume's root as the confirmation found it.  A named
// volume's mount point is made in the Desktop; a hidden one in a private
// folder made for the mount in the temporary folder, or, when that is the
// private temporary folder of the run, beside it (Platform::
// LastingTempFolder): a volume that stays mounted after the run never lies
// in a folder that the end of the run removes.  Each goes with the
// unmount.
struct MountFolders {
    HeldDir::Folder temp;      // hidden: the temporary folder
    HeldDir::Folder own;       // hidden: the private folder made in it
    HeldDir::Folder desktop;   // named: the Desktop
    HeldDir::Folder point;     // the mount point made
    HeldDir::Folder root;      // the mounted volume's root
    bool keep = false;         // the person asked for it to stay mounted
    const HeldDir::Folder &parent() const { return own.IsHeld() ? own : desktop; }
};

MountFolders &made()
{
    static MountFolders folders;
    return folders;
}

// Earlier mounts whose mount point stayed when their folders were let go
// (the unmount failed): the end of the run unmounts them.
std::vector<MountFolders> &stayed()
{
    static std::vector<MountFolders> mounts;
    return mounts;
}

// The mount points that the application made in the Desktop and that may
// still stand there (a volume kept mounted, an unmount that failed): their
// device, inode and change time, noted in the application's own settings
// (root's, run as root) when made and dropped when removed.  Such a
// folder, once empty and unmounted, is taken back for the next mount at
// its name; no other.
const QString kOwnMountFolders = QStringLiteral("LTFSMountFolders");

// A folder's note: its device, inode and change time, as its descriptor
// gives them (the change time tells a folder made later at a freed inode
// from the one noted); empty when it cannot be read.
QString folderKey(const HeldDir::Folder &f)
{
    struct stat st {};
    if (!f.IsHeld() || ::fstat(f.Fd(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(st.st_ctim.tv_sec)
        .arg(st.st_ctim.tv_nsec, 9, 10, QLatin1Char('0'));
}

QStringList ownFolders()
{
    return EasyPrefs::GetPrefString(kOwnMountFolders, QString()).split(u';', Qt::SkipEmptyParts);
}

void setOwnFolders(const QStringList &keys)
{
    EasyPrefs::SetPrefString(kOwnMountFolders, keys.join(u';'));
    EasyPrefs::WritePrefsFile();
}

void noteOwnFolder(const HeldDir::Folder &f)
{
    const QString key = folderKey(f);
    if (!key.isEmpty() && !ownFolders().contains(key))
        setOwnFolders(ownFolders() << key);
}

void forgetOwnFolder(const QString &key)
{
    QStringList keys = ownFolders();
    if (!key.isEmpty() && keys.removeAll(key) > 0)
        setOwnFolders(keys);
}

// The id of the mount that the descriptor fd lies in (its mnt_id); -1 when
// it cannot be read.
int mountIdOf(int fd)
{
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("mnt_id:"))
            return line.mid(7).trimmed().toInt();
    return -1;
}

// Whether the folder opened by fd holds nothing.
bool emptyFolder(int fd)
{
    const int dirFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool empty = true;
    while (const dirent *d = ::readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            empty = false;
    ::closedir(dir);
    return empty;
}

// The folder `name` in parent, taken back for a mount when it is one that
// the application made for an earlier mount and noted, unchanged since
// (its device, inode and change time, judged on the descriptor opened
// here: a new owner or mode changes the change time), empty, and no mount
// point (in the parent's own mount).  Nothing else: not held.  Only the
// application's user can put anything into such a folder (0700), so what
// was judged here stays so.
HeldDir::Folder takeBackOwnFolder(const HeldDir::Folder &parent, const QString &name)
{
    HeldDir::Folder f = HeldDir::Folder::OpenIn(parent, name);
    if (!f.IsHeld())
        return {};
    const QStringList keys = ownFolders();
    const int mount = mountIdOf(f.Fd());
    const QString key = folderKey(f);
    if (key.isEmpty() || !keys.contains(key) || mount < 0 || mount != mountIdOf(parent.Fd()) || !emptyFolder(f.Fd()))
        return {};
    Debug::Print("Globals.MountVolume: the folder " + f.Path() + ", made for an earlier mount, is used again");
    return f;
}

// Removes the folders made for a mount (a folder something is still
// mounted on stays) and lets go of them all.  A mount point that stays
// and was not to be kept is remembered for the end of the run, unless the
// end of the run is letting go of it.
void letGo(MountFolders &m, bool remember = true)
{
    m.root.Close();
    // The note is read before the removal, which changes the change time.
    const QString key = folderKey(m.point);
    const bool removed = m.point.IsHeld() && HeldDir::Folder::RemoveIn(m.parent(), m.point);
    if (removed && m.desktop.IsHeld())
        forgetOwnFolder(key);
    if (m.point.IsHeld() && !removed) {
        Debug::Print("Globals.MountVolume: the mount point " + m.point.Path() + " stays");
        if (!m.keep && remember) {
            stayed().push_back(std::move(m));
            m = MountFolders();
            return;
        }
    }
    if (m.own.IsHeld() && !HeldDir::Folder::RemoveIn(m.temp, m.own))
        Debug::Print("Globals.MountVolume: the folder " + m.own.Path() + " stays");
    m = MountFolders();
}

void removeMadeFolders() { letGo(made()); }

// Whether something is mounted on the mount point made: its name leads to
// another folder than the one made.
bool stillMounted(const MountFolders &m)
{
    const HeldDir::Folder now = HeldDir::Folder::OpenIn(m.parent(), m.point.Name());
    return now.IsHeld() && (now.Device() != m.point.Device() || now.Inode() != m.point.Inode());
}

// True when a file system of the LTFS tool is mounted exactly at
// mountPoint, as df reports it (an odd name may come out changed there).
bool ShowsLtfsAt(const QString &dfOutput, const QString &mountPoint)
{
    const QString canonical = QFileInfo(mountPoint).canonicalFilePath();
    const QStringList lines = CommandWait::NormaliseLineEnds(dfOutput).split('\n');
    for (const QString &line : lines) {
        const QString fs = line.section(' ', 0, 0);
        if (!fs.contains("ltfs", Qt::CaseInsensitive))
            continue;
        if (line.endsWith(' ' + mountPoint) || (!canonical.isEmpty() && line.endsWith(' ' + canonical)))
            return true;
    }
    return false;
}

// Whether the LTFS volume is mounted on the mount point made for it: the
// name opened inside the folder held leads into a mount of the LTFS tool
// (another LTFS mount elsewhere does not count).  The system's list of
// mounts decides by the mount of the folder opened; without that list,
// df's report and a file system other than the mount point's own.  When
// it is, the volume's root is kept, held, for the copy.
bool MountedOnPoint(const QString &dfOutput)
{
    MountFolders &m = made();
    HeldDir::Folder root = HeldDir::Folder::OpenIn(m.parent(), m.point.Name());
    if (!root.IsHeld() || root.Device() == m.point.Device())
        return false;
    const QList<Platform::Mount> mounts = Platform::MountedFileSystems();
    bool ltfs = false;
    if (mounts.isEmpty()) {
        ltfs = ShowsLtfsAt(dfOutput, m.point.Path());
    } else {
        const int id = mountIdOf(root.Fd());
        for (const Platform::Mount &mount : mounts)
            if (mount.id == id && id != mountIdOf(m.point.Fd()))
                ltfs = mount.source.contains("ltfs", Qt::CaseInsensitive)
                       || mount.type.contains("ltfs", Qt::CaseInsensitive);
    }
    if (ltfs)
        m.root = std::move(root);
    return ltfs;
}

}  // namespace

void GetVolumeDetails(qint64 drive)
{
    Debug::Print("Globals.GetVolumeDetails: enter");
    ZNShell sh;
    sh.Mode = 1;
    const QString tool = Platform::ShellQuote(reelcmdbin) + " -f " + Platform::ShellQuote(tapedev);

    // A tape that is not LTFS is ejected and another awaited.  A drive that
    // still holds a ready tape right after such an eject has not let it go:
    // the wait then pauses with its Cancel button, and gives up after a few
    // tries instead of ejecting for ever.
    const int stuckLimit = 3;
    int stuck = 0;
    bool afterEject = false;
    bool ejectFailed = false;   // the drive refused the last eject
    for (;;) {
        // A. Waiting for a tape.
        const bool readyNow = TapeControl::Ready(tapedev);
        if (readyNow && afterEject) {
            ++stuck;
            if (stuck >= stuckLimit) {
                CancelOperation = true;
                Standby::CloseSheetIfShowing();
                // What happened, as the drive told it: it refused the
                // eject, or took it and still holds the tape.
                LTFSMountProblem = "The tape in " + tapedev + " is not an LTFS volume"
                                   + (ejectFailed ? QStringLiteral(" and could not be ejected.")
                                                  : QStringLiteral(".  The drive accepted the eject, but the tape "
                                                                   "is still in it."));
                Dialogs::MsgBox("Operation Canceled\n\n" + LTFSMountProblem);
                Debug::Print(ejectFailed
                                 ? "Globals.GetVolumeDetails: tape could not be ejected - LTFS mount operation ended"
                                 : "Globals.GetVolumeDetails: the drive took the eject but still holds the tape - "
                                   "LTFS mount operation ended");
                Debug::Print("Globals.GetVolumeDetails: Exit");
                return;
            }
            CancelOperation = false;
            ShowNoMediaSheet();
            WaitPause();
        } else if (!readyNow) {
            stuck = 0;
            afterEject = false;
            CancelOperation = false;
            ShowNoMediaSheet();
            if (!TapeControl::Ready(tapedev)) {
                for (;;) {
                    const bool ready = TapeControl::Ready(tapedev);
                    WaitPause();
                    if (ready || CancelOperation)
                        break;
                }
            }
        }
        if (CancelOperation) {
            Standby::CloseSheetIfShowing();
            Dialogs::MsgBox("Operation Canceled\n\nNo LTFS media available.");
            Debug::Print("Globals.GetVolumeDetails: No media - User canceled LTFS mount operation");
            Debug::Print("Globals.GetVolumeDetails: Exit");
            return;
        }

        // B. Reading the label.
        QString vendor, model;
        if (drive >= 0 && drive < MyDrives.size()) {
            vendor = MyDrives[drive].Vendor;
            model = MyDrives[drive].Model;
        }
        BuildStandbySheetDialog("Checking Tape in " + tapedev, "Examining the tape in the " + vendor + " " + model,
                                Pictures::Get("ReelCat"), true, false, "");
        Standby::ShowOrRefreshSheet(TopWindow);
        TapeControl::Rewind(tapedev, false);
        TapeControl::SetTapeBlockSize(tapedev, "0");

        // The read's own messages are dropped: in this shell they would share
        // the output, and a message as first line would have an LTFS tape ejected.
        QString label;
        if (RunTapeStep(sh, tool + " header 2>" + kNullDevice + " | head -1 | cut -c 5-10,24-36"))
            label = Devices::Field(CommandWait::NormaliseLineEnds(sh.ReadAll()), "\n", 1);
        if (!label.contains("LTFS", Qt::CaseInsensitive)) {
            ejectFailed = !TapeControl::Eject(tapedev, true);
            if (useLibrary) {
                // No tape is put in by hand here: the changer takes this one
                // back to its slot, and the library runner says why.
                CancelOperation = true;
                Debug::Print("Globals.GetVolumeDetails: the tape in " + tapedev
                             + " is not an LTFS volume; it goes back to its slot");
                Debug::Print("Globals.GetVolumeDetails: Exit");
                return;
            }
            afterEject = true;
            continue;
        }
        Debug::Print("Globals.GetVolumeDetails: LTFS Volume found in " + tapedev + ", retrieving details");
        LTFSVolID = label.section(' ', 0, 0);
        break;
    }

    // C. Reading the index.  The name is cleared first: a failed read must
    // not hand this tape the name of the tape read before it.
    LTFSVolumeName.clear();
    TapeControl::Rewind(tapedev, false);
    RunTapeStep(sh, tool + " fsf 3");
    if (RunTapeStep(sh, tool + " header | grep -av \"BlockSize: 0\"")
        && sh.ErrorCode() == 0) {
        QString xml = sh.ReadAll();
        xml.replace("><", ">\n<");
        Debug::Print("Globals.GetVolumeDetails: XML File - \n" + xml);
        App::DoEvents(10);
        // This reading drops line breaks as well.
        QString name = Devices::LtfsIndexVolumeName(xml);
        name.remove(QChar(10));
        LTFSVolumeName = name;
        Debug::Print("Globals.GetVolumeDetails: LTFS Volume " + LTFSVolumeName + " found");
        TapeControl::Rewind(tapedev, false);
    }
    Debug::Print("Globals.GetVolumeDetails: exit");
}

bool MountVolume(qint64 drive)
{
    Debug::Print("Globals.MountVolume: enter");
    CancelOperation = false;
    LTFSMountProblem.clear();
    GetVolumeDetails(drive);
    const QString driveName = "ntape" + QString::number(drive);
    if (CancelOperation)
        return false;

    if (LTFSVolumeName.isEmpty()) {
        QWidget *front = QApplication::activeWindow();
        if (AskVolumeName) AskVolumeName(front ? front : TopWindow.data());
    }

    ZNShell sh;
    sh.Mode = 2;
    sh.TimeOut = -1;

    // The mount point is a folder made for this mount (0700), held by
    // descriptor: the tool is given the path through that descriptor, so
    // that nothing put in its place by name can take the mount elsewhere.
    removeMadeFolders();
    MountFolders &m = made();
    QString why;
    const QString tool = Platform::ShellQuote(mountltfsbin);
    const QString devname = " -o devname=" + QString::number(TapeDevNum);
    QString volname;
    if (MountHidden) {
        m.temp = HeldDir::Folder::Open(Platform::LastingTempFolder(), &why);
        if (m.temp.IsHeld())
            m.own = HeldDir::Folder::MakeFreshIn(m.temp, "dravio-ltfs.", &why);
        if (m.own.IsHeld())
            m.point = HeldDir::Folder::MakeIn(m.own, "LTFSVol", &why);
        LTFSMountPath = (m.own.IsHeld() ? m.own.Path() : Platform::LastingTempFolder()) + "/LTFSVol";
        volname = "LTFSVol";
        BuildStandbySheetDialog("Mounting LTFS Volume Hidden",
                                "Mounting the LTFS volume in " + driveName + " on\n        " + LTFSMountPath,
                                Pictures::Get("TapeLoad"), true, false, "");
    } else {
        const QString desktop = Platform::DesktopFolder();
        LTFSMountPath = desktop + "/" + Devices::SafeFolderName(LTFSVolumeName);
        volname = LTFSVolumeName;
        BuildStandbySheetDialog("Mounting LTFS Volume",
                                "Mounting the LTFS volume in " + driveName + " on\n        " + LTFSMountPath,
                                Pictures::Get("TapeLoad"), true, false, "");
        if (!QFileInfo::exists(desktop))
            QDir().mkpath(desktop);
        m.desktop = HeldDir::Folder::Open(desktop, &why);
        if (m.desktop.IsHeld()) {
            const QString name = Devices::SafeFolderName(LTFSVolumeName);
            bool existed = false;
            m.point = HeldDir::Folder::MakeIn(m.desktop, name, &why, &existed);
            if (!m.point.IsHeld() && existed)
                m.point = takeBackOwnFolder(m.desktop, name);
            if (m.point.IsHeld())
                noteOwnFolder(m.point);
        }
    }
    Standby::ShowOrRefreshSheet(TopWindow);
    if (!m.point.IsHeld()) {
        Debug::Print("Globals.MountVolume: no mount point: " + why);
        removeMadeFolders();
        LTFSMountProblem = "The folder " + LTFSMountPath + " could not be made for the mount.  " + why;
        Dialogs::MsgBox("LTFS mount failed\n\nThe folder " + LTFSMountPath + " could not be made for the mount.  "
                        + why);
        return false;
    }
    // Read-only: an ingest never writes to its source.
    const QString options = " -o ro -o eject -o volname=" + Platform::ShellQuote(volname) + devname;
    const QString shown = tool + " " + Platform::ShellQuote(LTFSMountPath) + options;
    const QString command = tool + " " + Platform::ShellQuote(m.point.ProcPath()) + options;

    Debug::Print("Globals.MountVolume: " + shown);
    sh.ReadAll();
    const int code = CommandWait::Run(sh, command, 5, CommandWait::Yield::Framework);
    const bool ended = code >= 0;
    if (code != 0) {
        QString output = sh.ReadAll();
        if (!ended)
            output += "\n(the mount command did not end in time)";
        removeMadeFolders();
        LTFSMountProblem = "The LTFS tool could not mount the volume on " + LTFSMountPath + ": "
                           + output.trimmed().replace('\n', "  ");
        Dialogs::MsgBox("LTFS mount failed\n\nGlobals.MountVolume: " + shown + "\n" + output);
        return false;
    }

    // Confirmation: the mount point itself must show an LTFS file system.
    const QString dfCommand = "df -P " + Platform::ShellQuote(LTFSMountPath);
    auto runDf = [&]() {
        sh.ReadAll();
        CommandWait::Run(sh, dfCommand, 25, CommandWait::Yield::Framework);
        return sh.ReadAll();
    };
    QString dfOut = runDf();
    QElapsedTimer since;
    since.start();
    const qint64 limit = Timing::Ms("LTFS_MOUNT_LIMIT", 600000);
    const int passes = qMax(1, Timing::Ms("LTFS_CONFIRM_PAUSE", 2000) / 50);
    for (;;) {
        if (MountedOnPoint(dfOut)) {
            QStringList shownLines;
            for (const QString &line : CommandWait::NormaliseLineEnds(dfOut).split('\n'))
                if (line.contains("ltfs", Qt::CaseInsensitive))
                    shownLines << line;
            Debug::Print(shownLines.join('\n'));
            Debug::Print("Globals.MountVolume: Exit");
            return true;
        }
        for (int i = 0; i < passes; ++i) {
            DoEvents(50);
            sh.Poll();
            if (since.elapsed() > limit) {
                Standby::CloseSheetIfShowing();
                const QString pending = sh.ReadAll();
                removeMadeFolders();
                LTFSMountProblem = "The volume did not show as mounted on " + LTFSMountPath + " in time.";
                Dialogs::MsgBox("LTFS Mount Failed\n\n" + pending + dfOut);
                Debug::Print(pending + dfOut);
                Debug::Print("Globals.MountVolume: Exit");
                return false;
            }
        }
        dfOut = runDf();
    }
}

bool IsRootLtfsMount(const Platform::Mount &m)
{
    // user_id is FUSE's own option: the user the file system serves.
    return m.source.startsWith(QLatin1String("ltfs")) && m.superOptions.split(u',').contains(QLatin1String("user_id=0"));
}

QStringList RootLtfsMountPoints()
{
    QStringList points;
    for (const Platform::Mount &m : Platform::MountedFileSystems())
        if (IsRootLtfsMount(m))
            points << m.mountPoint;
    return points;
}

int TakeVolumeRoot() { return made().root.Release(); }

void UnmountVolume(QWidget *parent)
{
    // The volume's root is let go first: a descriptor inside it would keep
    // the file system busy.
    made().root.Close();
    TapeControl::UnmountLTFSVolume(parent, LTFSMountPath, tapedev);
    removeMadeFolders();
}

void KeepVolumeMounted()
{
    MountFolders &m = made();
    if (!m.point.IsHeld())
        return;
    m.keep = true;
    Debug::Print("Globals.MountVolume: the LTFS volume stays mounted on " + m.point.Path());
}

QStringList UnmountAtEnd()
{
    QStringList notes;
    auto end = [&notes](MountFolders &m) {
        if (!m.point.IsHeld())
            return;
        m.root.Close();
        const QString shown = m.point.Path();
        if (stillMounted(m)) {
            if (m.keep) {
                // Its folders are let go; the mount point, mounted on, stays.
                notes << "The LTFS volume stays mounted on " + shown + ", as asked";
                letGo(m, false);
                return;
            }
            // Through the folder held, never by the name of the path.
            const QString target = m.parent().ProcPath() + '/' + m.point.Name();
            Shell sh;
            sh.Mode = 0;
            sh.Execute(Platform::UnmountCommand(target, false));
            if (sh.ErrorCode() != 0)
                sh.Execute(Platform::UnmountCommand(target, true));
            const QString output = CommandWait::NormaliseLineEnds(sh.ReadAll()).trimmed();
            notes << (sh.ErrorCode() == 0 ? "Unmounted the LTFS volume on " : "Could not unmount the LTFS volume on ")
                         + shown + (output.isEmpty() ? QString() : ": " + output);
        }
        letGo(m, false);
    };
    for (MountFolders &m : stayed())
        end(m);
    stayed().clear();
    end(made());
    return notes;
}

}  // namespace Globals
