// Begin Ingest and its four launches, the hand-back of the progress window,
// and the two buttons that look at a tape without ingesting it.
#include "ui/main/wMain.h"

#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "devices/Devices.h"
#include "ingest/HeldFolder.h"
#include "ingest/TarPipeline.h"
#include "core/Pictures.h"
#include "core/HeldDir.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "ingest/CopyOutput.h"
#include "tape/TapeControl.h"
#include "ui/main/MainControls.h"
#include "ui/main/MainSheets.h"
#include "ui/dialogs/wTARSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The archiver's translate file: archived paths below /Volumes/ are
// extracted relative to the destination.
const QString kTranslateLine = QStringLiteral("/Volumes/    ./");

const QString kHeaderFileName = QStringLiteral("Dravio_Header.bin");

// The TAR program's blocking factor: the text of the TAR settings when it
// is a whole number of records the program takes (the range the settings
// sheet accepts), otherwise the program's own default of 20 records (no
// settings confirmed yet).
QString blockingFactor(const QString &text)
{
    if (wTARSettings::IsBlockingFactor(text))
        return QString::number(text.toLongLong());
    return QStringLiteral("20");
}

// The archiver's extract command for the tape in device.  The runners put
// the archive's buffer size in place of ##BUFSIZE##.
QString composeQvaCommand(const QString &translateFile, const QString &content)
{
    QString cmd = QStringLiteral("/usr/bin/sudo ") + Platform::ShellQuote(Globals::qvabin) + QStringLiteral(" -xvvvvvvvvvjf ")
                  + Platform::ShellQuote(Globals::tapedev) + QStringLiteral(" -QV -b ##BUFSIZE## -PA");
    if (Globals::g_Overwrite)
        cmd += QStringLiteral(" -ua");
    cmd += QStringLiteral(" -T ") + Platform::ShellQuote(translateFile);
    if (Globals::g_RestoreSelected && !content.isEmpty()) {
        // Names are separated by a comma and a blank.
        for (const QString &name : content.split(QStringLiteral(", ")))
            cmd += QLatin1Char(' ') + Platform::ShellQuote(name);
    }
    return cmd;
}

// The first content name that would reach the archiver as an option (it
// begins with "-"), or nothing.  The archiver takes the names after its
// options and knows no mark that ends them.
QString optionLikeName(const QString &content)
{
    if (!Globals::g_RestoreSelected || content.isEmpty())
        return QString();
    for (const QString &name : content.split(QStringLiteral(", ")))
        if (name.startsWith(QLatin1Char('-')))
            return name;
    return QString();
}

// The destination as typed, with a leading "~" expanded as a shell does:
// "~" and "~/..." name the home folder, "~name" and "~name/..." the home
// of the account name.  A "~name" of no account stays as typed.
QString expandHome(const QString &text)
{
    if (!text.startsWith(QLatin1Char('~')))
        return text;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString name = text.mid(1, slash < 0 ? -1 : slash - 1);
    QString home;
    if (name.isEmpty()) {
        home = QDir::homePath();
    } else {
        const passwd *pw = ::getpwnam(QFile::encodeName(name).constData());
        if (pw && pw->pw_dir)
            home = QFile::decodeName(pw->pw_dir);
    }
    if (home.isEmpty())
        return text;
    return home + (slash < 0 ? QString() : text.mid(slash));
}

// The destination as the runners change into it: made absolute, so that
// no relative name ("-P") reaches cd as an option or through CDPATH (the
// launch refuses one before it gets here; see destinationAbsolute).  An
// empty text stays empty (the root check asks about it).
QString destinationPath(const QString &text) { return Ingest::AbsolutePath(expandHome(text)); }

// The TAR pipeline of the tape in device, extracted as asOwner says (see
// Ingest::TarExtractorFor).  The content text is one pattern.
QString composeTarCommand(const QString &asOwner, const QString &content)
{
    return Ingest::ComposeTarCommand(Globals::reelcatbin, Globals::tapedev, blockingFactor(Globals::tarBlockSize),
                                     asOwner, Globals::tarbin,
                                     Globals::g_RestoreSelected ? content : QString());
}

// The nearest item above path (or path itself) that exists, a link
// included; the names of the missing levels below it, from the top, go into
// *missing.
QString nearestExisting(const QString &path, QStringList *missing)
{
    QString at = QDir::cleanPath(path);
    struct stat st {};
    while (::lstat(QFile::encodeName(at).constData(), &st) != 0) {
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        if (missing)
            missing->prepend(at.mid(slash + 1));
        at = slash == 0 ? QStringLiteral("/") : at.left(slash);
    }
    return at;
}

// Why no folder can be made below `above` (the nearest existing item above
// a missing destination, see nearestExisting), which `in` holds when it is
// a folder that may be used: it is no folder, or who makes the folder (this
// process) may not write into it.  Empty when a folder can be made there.
QString whyNotMakeable(const QString &above, const Ingest::HeldFolder &in)
{
    if (!in.IsHeld() || in.Path() != above) {
        QString why = in.Problem().isEmpty() ? above + QStringLiteral(" is not a folder") : in.Problem();
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return why;
    }
    // The folder held, as this process may use it (the path through its
    // descriptor).
    if (::faccessat(AT_FDCWD, QFile::encodeName(in.ShellPath()).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return QStringLiteral("no folder can be made in ") + in.RealPath() + QStringLiteral(" (")
               + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')');
    return QString();
}

// Creates the folder at path and the missing folders above it, one level
// at a time, inside the folder `in` holds (the nearest existing one above
// it, see nearestExisting): each is made inside the one above it and
// opened without following a link, so that nothing planted on the way is
// followed.  Run as root, each new level takes the owner and group of the
// existing folder it is made in, so that the folders belong to whoever
// owns that folder, not to root.  Empty reason when the folder exists
// afterwards.
QString makeFolder(const QString &path, const Ingest::HeldFolder &in)
{
    QStringList missing;
    const QString above = nearestExisting(path, &missing);
    if (const QString why = whyNotMakeable(above, in); !why.isEmpty())
        return why;
    int fd = ::fcntl(in.Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat owner {};
    if (::fstat(fd, &owner) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return why;
    }
    QString at = in.RealPath();
    for (const QString &name : std::as_const(missing)) {
        at += (at.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;
        const QByteArray level = QFile::encodeName(name);
        const bool made = ::mkdirat(fd, level.constData(), 0777) == 0;
        QString why;
        if (!made && errno != EEXIST)
            why = QString::fromLocal8Bit(std::strerror(errno));
        const int next =
            why.isEmpty() ? ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (why.isEmpty() && next < 0)
            why = errno == ELOOP || errno == ENOTDIR ? at + QStringLiteral(" is not a folder")
                                                     : QString::fromLocal8Bit(std::strerror(errno));
        if (why.isEmpty() && made && ::geteuid() == 0 && ::fchown(next, owner.st_uid, owner.st_gid) != 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            // A level root could not give away is not left in the owner's
            // folder; it is empty, as it was only just made.
            ::unlinkat(fd, level.constData(), AT_REMOVEDIR);
        }
        ::close(fd);
        fd = next;
        if (!why.isEmpty()) {
            if (fd >= 0)
                ::close(fd);
            return why;
        }
    }
    ::close(fd);
    return QString();
}

// The TAR launch's refusal of a folder that its extractor cannot use (see
// Ingest::TarExtractorFor).  madeIn: the folder that a new destination
// would be made in, when the destination does not exist yet.
void refuseTarFolder(QWidget *window, const QString &path, const QString &madeIn, const QString &problem)
{
    Dialogs::MessageDialog refused;
    refused.Message = QStringLiteral("Unable to write into the ingest folder");
    refused.Explanation = QStringLiteral("The folder:\n\n") + path + QStringLiteral("\n\n");
    if (!madeIn.isEmpty())
        refused.Explanation += QStringLiteral("does not exist, and the folder it would be made in:\n\n") + madeIn
                               + QStringLiteral("\n\ncannot be used.  ");
    // A problem that already says which folder to choose is not followed
    // by the same advice again.
    refused.Explanation += problem;
    if (!problem.contains(QLatin1String("Choose a folder")))
        refused.Explanation += QStringLiteral("  Please choose another ingest folder.");
    refused.icon = Dialogs::Icon::Stop;
    Dialogs::Show(refused, window);
}

// The launch's refusal of a folder that root may not use (see
// ingest/HeldFolder.h): what is wrong on the way, and where the path leads
// when that folder may be given instead (or, where it is another account's,
// whose it is).  what: "ingest folder", ...
// notInstead: why the folder the path leads to would be refused in turn
// (see adviceRefused); it is then named with that reason, not offered.
void refuseFolder(QWidget *window, const QString &what, const QString &path, const Ingest::HeldFolder &folder,
                  const QString &notInstead = QString())
{
    Dialogs::MessageDialog refused;
    refused.Message = QStringLiteral("Unable to use the ") + what;
    refused.Explanation = QStringLiteral("The folder:\n\n") + path + QStringLiteral("\n\ncannot be used.  ")
                          + folder.Problem();
    const QString chooseAnother = QStringLiteral("Please choose another ") + what + QLatin1Char('.');
    if (folder.SaferPath().isEmpty()) {
        if (!folder.LeadsToOthers().isEmpty())
            refused.Explanation += QStringLiteral("  ") + folder.LeadsToOthers();
        refused.Explanation += QStringLiteral("  ") + chooseAnother;
    } else {
        refused.Explanation += QStringLiteral("  It leads to the folder:\n\n") + folder.SaferPath()
                               + QStringLiteral("\n\n")
                               + (notInstead.isEmpty() ? QStringLiteral("which you may give instead.")
                                                       : notInstead + QStringLiteral("  ") + chooseAnother);
    }
    refused.icon = Dialogs::Icon::Stop;
    Dialogs::Show(refused, window);
}

// Why the folder that a refused folder of the disk copy leads to (its
// SaferPath) would be refused too, given instead: it is the copy's other
// folder, lies inside it or holds it, and the run refuses a copy into
// itself (judged as the run judges it, by device and inode).  role: the
// refused folder's; other: the copy's other folder.  Empty when it may be
// given, or when either folder is not held.
QString adviceRefused(const Ingest::HeldFolder &folder, Ingest::FolderRole role, const Ingest::HeldFolder &other)
{
    if (folder.SaferPath().isEmpty() || !other.IsHeld())
        return QString();
    const Ingest::HeldFolder instead = Ingest::HoldFolder(folder.SaferPath(), Ingest::RootAccess(true));
    const bool destination = role == Ingest::FolderRole::Destination;
    const QString otherName = destination ? QStringLiteral("source folder") : QStringLiteral("destination folder");
    if (instead.SameFolder(other))
        return QStringLiteral("which is the %1 itself: a folder cannot be copied into itself.").arg(otherName);
    if (other.Holds(instead))
        return QStringLiteral("which lies inside the %1 %2: the copy would %3.")
            .arg(otherName, other.RealPath(),
                 destination ? QStringLiteral("copy into itself") : QStringLiteral("write over what it reads"));
    if (instead.Holds(other))
        return QStringLiteral("which holds the %1 %2: the copy would %3.")
            .arg(otherName, other.RealPath(),
                 destination ? QStringLiteral("write over what it reads") : QStringLiteral("copy into itself"));
    return QString();
}

const QString kIngestFolder = QStringLiteral("ingest folder");

// The launch's refusal of a destination that is not a folder: the path
// names a file (or anything else but a folder), or passes through one,
// where no folder can be made.  notFolder: that item.
void refuseNotFolder(QWidget *window, const QString &path, const QString &notFolder)
{
    Ingest::HeldFolder none;
    none.Refuse(notFolder == path ? QStringLiteral("It is not a folder.")
                                  : notFolder + QStringLiteral(" is not a folder."),
                true);
    refuseFolder(window, kIngestFolder, path, none);
}

// The launch's word that the destination cannot be made, or (made false)
// could not be made when it was tried, and why.
void refuseCreation(QWidget *window, const QString &path, const QString &why, bool tried)
{
    Dialogs::MessageDialog failed;
    failed.Message = QStringLiteral("Unable to create the ingest folder");
    failed.Explanation = QStringLiteral("The folder:\n\n") + path
                         + (tried ? QStringLiteral("\n\ncould not be created: ")
                                  : QStringLiteral("\n\ndoes not exist and cannot be created: "))
                         + why + QStringLiteral(".  Please choose another ingest folder.");
    failed.icon = Dialogs::Icon::Stop;
    Dialogs::Show(failed, window);
}

// The Desktop the header dump goes into, made when it is missing, as the
// LTFS mount makes its folder on it.  Run as root, the missing levels are
// made only where the rule of root's own folders allows it: the folder
// they are made in, and every folder above it, belong to root, are
// writable by root alone and are no link (a Desktop that is there was
// decided on at start).  *made: the levels made, from the top.  Empty
// reason when the Desktop is there afterwards.
QString readyDesktop(const QString &desktop, QStringList *made)
{
    if (QFileInfo(desktop).isDir())
        return QString();
    QStringList missing;
    const QString above = nearestExisting(desktop, &missing);
    if (above.isEmpty())
        return desktop + QStringLiteral(" is not an absolute path");
    if (!QFileInfo(above).isDir())
        return above + QStringLiteral(" is not a folder");
    if (::geteuid() == 0) {
        QString why = Platform::UnsoundFoldersAbove(above);
        struct stat st {};
        if (why.isEmpty() && ::lstat(QFile::encodeName(above).constData(), &st) == 0)
            why = Platform::UnsoundItem(above, st, true);
        if (!why.isEmpty())
            return why;
    }
    QString at = above;
    for (const QString &name : std::as_const(missing)) {
        at += (at.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;
        if (::mkdir(QFile::encodeName(at).constData(), 0755) != 0)
            return at + QStringLiteral(" could not be made (") + QString::fromLocal8Bit(std::strerror(errno))
                   + QLatin1Char(')');
        made->append(at);
    }
    return QString();
}

// The header dump's file.  The tool's output is written into a folder made
// for the dump (0700) and held by descriptor, through that descriptor, and
// then renamed onto the Desktop: whatever stands at the final name (a link
// someone planted included) is replaced, never followed, and whatever is
// put in the staging folder's place by name is never written into.  The
// new file replaces the earlier one only once it is written whole: a dump
// that fails leaves the Desktop as it was.
class HeaderFile {
public:
    explicit HeaderFile(const QString &folder) : desktop_(HeldDir::Folder::Open(folder, &problem_))
    {
        if (desktop_.IsHeld())
            staging_ = HeldDir::Folder::MakeFreshIn(desktop_, QStringLiteral(".Dravio_Header."), &problem_);
    }
    ~HeaderFile()
    {
        if (!staging_.IsHeld())
            return;
        ::unlinkat(staging_.Fd(), QFile::encodeName(kHeaderFileName).constData(), 0);
        HeldDir::Folder::RemoveIn(desktop_, staging_);
    }
    bool Ready() const { return staging_.IsHeld(); }
    // Why the file cannot be written or put in place; one sentence.
    const QString &Problem() const { return problem_; }
    // Where the shell writes the dump: inside the staging folder, through
    // its descriptor.
    QString Staged() const { return staging_.ProcPath() + QLatin1Char('/') + kHeaderFileName; }
    // Puts the staged file in place of the final one.
    bool Publish()
    {
        const QByteArray name = QFile::encodeName(kHeaderFileName);
        if (::renameat(staging_.Fd(), name.constData(), desktop_.Fd(), name.constData()) == 0)
            return true;
        problem_ = QStringLiteral("The header could not be saved in %1/%2: %3.")
                       .arg(desktop_.Path(), kHeaderFileName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

private:
    QString problem_;
    HeldDir::Folder desktop_;
    HeldDir::Folder staging_;
};

}  // namespace

// ---- Begin Ingest --------------------------------------------------------

void wMain::pbStartRestore_Action()
{
    Globals::CancelOperation = false;
    // What a launch checks is for its run only: let go before this launch,
    // and again when it ends, however it ends (a launch refused after its
    // check, or the run over).
    Ingest::ForgetChecked();
    judgedDestination_.reset();
    const struct LetGo {
        ~LetGo() { Ingest::ForgetChecked(); }
    } letGo;

    if (!rbIngestSource(0)->isChecked()) {
        if (rbIngestSource(1)->isChecked()) {
            Globals::gRestorePath = Globals::DiskDestination;
            beginDisktoDisk();
        }
        return;
    }

    // Every refusal of the destination comes before any sheet: a path that
    // is not absolute, and, run as root, where every tape ingest writes as
    // root, a destination whose way others could change, before the tape
    // is looked at.
    if (!destinationAbsolute())
        return;
    if (::geteuid() == 0 && !destinationWayUsable(true))
        return;

    int type = -1;
    for (int i = 0; i < 3 && type < 0; ++i)
        if (rbArchiveType(i)->isChecked())
            type = i;
    if (type < 0) {
        // "Unknown": find out what the tape in the drive holds.
        Globals::g_ArchiveType = 3;
        Globals::BuildStandbySheetDialog(
            QStringLiteral("Determining tape archive type"),
            QStringLiteral("We are examining the data on the tape to determine which archive type exists..."),
            Pictures::Get(QStringLiteral("TapeInspect48")), true, false, QString());
        wStandbySheet::Get()->ShowWithin(this, -1);
        Globals::DetermineTapeType();
        wStandbySheet::Get()->Close();
        if (Globals::g_ArchiveType > 2) {
            // Nothing starts, and the person is told why and what to do.
            Debug::Print(QStringLiteral("wMain.pbStartRestore: the tape type could not be determined"));
            Dialogs::MessageDialog dlg;
            dlg.Message = QStringLiteral("Unable to Determine the Tape Type");
            dlg.Explanation = QStringLiteral("The type of the archive on the tape in ") + Globals::tapedev
                              + QStringLiteral(" could not be determined: its header could not be read, or is "
                                               "of no type that Marlox Dravio knows.\n\nChoose the type of the "
                                               "tape under Tape Type (QVA, TAR or LTFS), then press Begin "
                                               "Ingest again.");
            dlg.icon = Dialogs::Icon::Caution;
            Dialogs::Show(dlg, this);
            return;
        }
        type = int(Globals::g_ArchiveType);
    }

    // Before the slot range is asked for: the way to the destination as
    // this type's ingest uses it, and the TAR extractor's folder; then the
    // destination itself, as this type's launch takes it (the root drive,
    // a path that is no folder, a missing folder to be made).
    if (!destinationWayUsable(Ingest::RootAccess(type == 0)) || (type == 1 && !tarDestinationUsable()))
        return;
    if (!judgeDestination(type == 0 ? Launch::QVA : type == 1 ? Launch::TAR : Launch::LTFS))
        return;

    if (Globals::useLibrary) {
        Globals::DestLowSlot = 1;
        Globals::DestHighSlot = Globals::MyLibraries.isEmpty() ? 0 : Globals::MyLibraries[0].SlotCount;
        MainSheets::SelectSlots(this);
    }
    if (Globals::CancelOperation) {
        // Nothing starts: the folder judged is let go.
        judgedDestination_.reset();
        Ingest::ForgetChecked();
        return;
    }

    switch (type) {
    case 0:
        beginQVARestore();
        break;
    case 1:
        beginTARRestore();
        break;
    case 2:
        beginLTFSRestore();
        break;
    default:
        break;
    }
}

void wMain::tmCloseRestore_Action()
{
    progressHost_->tmCloseRestore_Action();
}

void wMain::openProgressWindow()
{
    // The window is held in wRestore before its opening runs the ingest, so
    // that tmCloseRestore, armed during the run, closes this run's window.
    QWidget *progress = MainSheets::CreateProgressWindow ? MainSheets::CreateProgressWindow(this) : nullptr;
    wRestore = progress;
    if (progress && MainSheets::OpenProgressWindow)
        MainSheets::OpenProgressWindow(progress);
}

// ---- Destination checks --------------------------------------------------

void wMain::reenterDestination()
{
    tfDestinationFolder_->setFocus(Qt::OtherFocusReason);
    tfDestinationFolder_->selectAll();
}

bool wMain::judgeDestination(Launch launch)
{
    QString path = destinationPath(tfDestinationFolder_->text());
    if (!checkRoot(launch, path) || !checkFolder(launch, path))
        return false;
    judgedDestination_ = path;
    return true;
}

bool wMain::takeDestination(Launch launch)
{
    if (!judgedDestination_ && !judgeDestination(launch))
        return false;
    Globals::gRestorePath = *std::exchange(judgedDestination_, std::nullopt);
    return true;
}

bool wMain::checkRoot(Launch launch, QString &path)
{
    const bool empty = path.isEmpty();
    // The LTFS launch writes into "/" without asking; an empty destination
    // is asked about in every launch.
    if (!empty && (launch == Launch::LTFS || path != QLatin1String("/")))
        return true;

    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Ingest Destination Not Specified");
    dlg.Explanation = launch == Launch::TAR
                          ? QStringLiteral("If you continue this operation, the data on the tape will be written onto "
                                           "your system's root drive.  This is not usually what you would want to "
                                           "do.  Are you sure that you with to ingest the data to your system's root "
                                           "drive?")
                          : QStringLiteral("If you continue this ingest, the data will be written onto your system's "
                                           "root drive.  This is not usually what you would want to do.  Are you "
                                           "sure that you with to ingest the data to your system's root drive?");
    dlg.icon = Dialogs::Icon::Caution;
    dlg.ActionCaption = QStringLiteral("Ingest to Root");
    dlg.CancelVisible = true;
    dlg.CancelCaption = launch == Launch::TAR ? QStringLiteral("New Ingest Folder Path")
                                              : QStringLiteral("Reenter Ingest Folder Path");
    if (Dialogs::Show(dlg, this) != Dialogs::Answer::Action) {
        reenterDestination();
        return false;
    }
    // The root drive is what the user agreed to; the runners change into it.
    if (empty)
        path = QStringLiteral("/");
    return true;
}

bool wMain::destinationWayUsable(bool rootAccess)
{
    const QString path = destinationPath(tfDestinationFolder_->text());
    const Ingest::HeldFolder way = Ingest::HoldFolder(path, rootAccess);
    if (way.IsHeld() || way.NotThere())
        return true;
    refuseFolder(this, kIngestFolder, path, way);
    reenterDestination();
    return false;
}

bool wMain::destinationAbsolute()
{
    const QString text = tfDestinationFolder_->text();
    // Empty is the root drive, which the root check asks about.
    if (text.isEmpty() || QDir::isAbsolutePath(expandHome(text)))
        return true;
    Dialogs::MessageDialog refused;
    refused.Message = QStringLiteral("Unable to use the ingest folder");
    refused.Explanation = QStringLiteral("The folder:\n\n") + text
                          + QStringLiteral("\n\ncannot be used.  It is not an absolute path: the path of the ingest "
                                           "folder begins with \"/\" (or with \"~\" for a home folder).  Please "
                                           "give the whole path of the ingest folder.");
    refused.icon = Dialogs::Icon::Stop;
    Dialogs::Show(refused, this);
    reenterDestination();
    return false;
}

bool wMain::tarDestinationUsable()
{
    const QString path = destinationPath(tfDestinationFolder_->text());
    // "/" and nothing are the root check's; a way others could change, the
    // folder check's.
    if (path.isEmpty() || path == QLatin1String("/"))
        return true;
    const bool rootAccess = Ingest::RootAccess(false);
    const bool there = QFileInfo(path).isDir();
    const QString above = there ? path : nearestExisting(path, nullptr);
    const Ingest::HeldFolder folder = Ingest::HoldFolder(above, rootAccess);
    if (!folder.IsHeld())
        return true;
    const Ingest::TarExtractor extractor = Ingest::TarExtractorFor(folder);
    if (extractor.problem.isEmpty())
        return true;
    refuseTarFolder(this, path, there ? QString() : above, extractor.problem);
    reenterDestination();
    return false;
}

bool wMain::checkFolder(Launch launch, const QString &path)
{
    // The QVA archiver runs under sudo; the TAR and LTFS ingests write as
    // the user who runs the application (or, as root, as root decides).
    const bool rootAccess = Ingest::RootAccess(launch == Launch::QVA);
    // Nothing is offered, made or started on a way that others could change.
    if (!destinationWayUsable(rootAccess))
        return false;

    if (!QFileInfo(path).isDir()) {
        // A file at the path, or on the way to it: no folder, and none can
        // be made there.  The path is absolute (see judgeDestination), so
        // something above it exists, "/" at least.
        const QString above = nearestExisting(path, nullptr);
        if (!QFileInfo(above).isDir()) {
            refuseNotFolder(this, path, above);
            reenterDestination();
            return false;
        }
        // The folder a new destination would be made in, held as it is used.
        const Ingest::HeldFolder in = Ingest::HoldFolder(above, rootAccess);

        // The TAR launch extracts as the owner of the destination, which a
        // new folder takes from the folder it is made in: whether that one
        // will do is said before anything is offered or made.
        if (launch == Launch::TAR && in.IsHeld()) {
            const Ingest::TarExtractor extractor = Ingest::TarExtractorFor(in);
            if (!extractor.problem.isEmpty()) {
                refuseTarFolder(this, path, above, extractor.problem);
                reenterDestination();
                return false;
            }
        }
        // "Create Path" only where the folder can be made.
        if (const QString why = whyNotMakeable(above, in); !why.isEmpty()) {
            refuseCreation(this, path, why, false);
            reenterDestination();
            return false;
        }

        Dialogs::MessageDialog dlg;
        dlg.Message = QStringLiteral("Path does not exist or is not a folder");
        dlg.Explanation = QStringLiteral("The path that you have specified:\n\n") + path + QStringLiteral("\n\n")
                          + (launch == Launch::TAR
                                 ? QStringLiteral("Does not exist or is not a folder. Would you like to create it?")
                                 : QStringLiteral("Does not exist of is not a folder. Would you like to create it?"));
        dlg.icon = Dialogs::Icon::Caution;
        dlg.ActionCaption = QStringLiteral("Create Path");
        dlg.CancelVisible = true;
        dlg.CancelCaption = QStringLiteral("Cancel");
        if (Dialogs::Show(dlg, this) != Dialogs::Answer::Action) {
            reenterDestination();
            return false;
        }

        const QString reason = makeFolder(path, in);
        if (!reason.isEmpty()) {
            refuseCreation(this, path, reason, true);
            reenterDestination();
            return false;
        }
    }

    // The folder the run is to write into, held until it runs: the run
    // goes on only in this very folder.
    Ingest::HeldFolder folder = Ingest::HoldFolder(path, rootAccess);
    if (!folder.IsHeld()) {
        refuseFolder(this, kIngestFolder, path, folder);
        reenterDestination();
        return false;
    }
    Ingest::KeepChecked(Ingest::FolderRole::Destination, std::move(folder));
    return true;
}

// ---- The four launches ---------------------------------------------------

void wMain::beginQVARestore()
{
    // Made exclusively under a new name, with its one line, for every launch.
    const QString translate = Globals::MakeSafeTempFile(QStringLiteral("translate"), kTranslateLine);
    if (translate.isEmpty())
        return;   // the user has been told; the archiver cannot run without it
    if (!takeDestination(Launch::QVA))
        return;

    const QString optionLike = optionLikeName(tfContentSearch_->text());
    if (!optionLike.isEmpty()) {
        Dialogs::MessageDialog dlg;
        dlg.Message = QStringLiteral("Specific Content Not Usable");
        dlg.Explanation = QStringLiteral("The content name \"") + optionLike
                          + QStringLiteral("\" begins with \"-\", so the QVA archiver would take it as an option.  "
                                           "Please change the name and begin the ingest again.");
        dlg.icon = Dialogs::Icon::Caution;
        Dialogs::Show(dlg, this);
        tfContentSearch_->setFocus(Qt::OtherFocusReason);
        tfContentSearch_->selectAll();
        return;
    }
    Globals::qvaCommand = composeQvaCommand(translate, tfContentSearch_->text());
    openProgressWindow();
}

void wMain::beginTARRestore()
{
    if (!takeDestination(Launch::TAR))
        return;
    // Who extracts must be able to write there: said now, before the tape
    // moves.  Judged on the folder the check holds, not on its path.
    const Ingest::TarExtractor extractor =
        Ingest::TarExtractorFor(*Ingest::Checked(Ingest::FolderRole::Destination));
    if (!extractor.problem.isEmpty()) {
        refuseTarFolder(this, Globals::gRestorePath, QString(), extractor.problem);
        reenterDestination();
        return;
    }

    if (Globals::g_FixedBlockSize) {
        static const char *const sizes[] = {"512", "1024", "2048"};
        if (Globals::FixedBlockSize >= 0 && Globals::FixedBlockSize <= 2)
            TapeControl::SetTapeBlockSize(Globals::tapedev, QLatin1String(sizes[Globals::FixedBlockSize]));
    }

    Globals::tarCommand = composeTarCommand(extractor.asOwner, tfContentSearch_->text());
    Debug::Print(QStringLiteral("wMain.beginTARRestore: ") + Globals::tarCommand);
    openProgressWindow();
}

void wMain::beginLTFSRestore()
{
    if (!takeDestination(Launch::LTFS))
        return;
    openProgressWindow();
}

void wMain::beginDisktoDisk()
{
    // The copy reads as root (sudo), and may write as root: the folder it
    // reads and the folder it writes are checked and held for the run.  A
    // folder that is not there is left to the run, which reports it.
    const struct {
        Ingest::FolderRole role;
        QString path;
        QString what;
        QWidget *well;
    } folders[] = {
        {Ingest::FolderRole::Source, Ingest::AbsolutePath(Globals::DiskSource), QStringLiteral("source folder"),
         iwSource_},
        {Ingest::FolderRole::Destination, Ingest::AbsolutePath(Globals::DiskDestination),
         QStringLiteral("destination folder"), iwDest_},
    };
    for (const auto &f : folders) {
        Ingest::HeldFolder folder = Ingest::HoldFolder(f.path, Ingest::RootAccess(true));
        if (folder.IsHeld()) {
            Ingest::KeepChecked(f.role, std::move(folder));
        } else if (!folder.NotThere()) {
            // The folder it leads to is offered only where the copy could
            // use it: not in, around or at the copy's other folder (the
            // source, checked already; the destination, held to judge).
            const bool source = f.role == Ingest::FolderRole::Source;
            const QString &to = folders[1].path;
            const Ingest::HeldFolder destination =
                source && !to.isEmpty() ? Ingest::HoldFolder(to, Ingest::RootAccess(true)) : Ingest::HeldFolder();
            const Ingest::HeldFolder *other = source ? &destination : Ingest::Checked(Ingest::FolderRole::Source);
            refuseFolder(this, f.what, f.path, folder, other ? adviceRefused(folder, f.role, *other) : QString());
            f.well->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    openProgressWindow();
}

// ---- Identify Tape, Export Tape Header -----------------------------------

void wMain::pbIdentifyTape_Action() { MainSheets::TapeInfo(this); }

void wMain::pbExportHeader_Action()
{
    Shell sh;
    pbExportHeader_->setEnabled(false);
    Globals::BuildStandbySheetDialog(QStringLiteral("Retrieving volume header"),
                                     QStringLiteral("Please wait while the tape header is read and saved to your "
                                                    "desktop."),
                                     Pictures::Get(QStringLiteral("ReelCat")), true, false, QString());
    wStandbySheet::Get()->ShowWithin(this, -1);

    // The Desktop, made when it is missing (and taken away again when the
    // dump fails).
    const QString desktop = Platform::DesktopFolder();
    QStringList made;
    const QString noDesktop = readyDesktop(desktop, &made);
    TapeControl::Rewind(QStringLiteral("ntape0"), false);

    // One read of the tool's default drive, ntape0.
    QString failure;
    if (!noDesktop.isEmpty()) {
        failure = QStringLiteral("The folder ") + desktop + QStringLiteral(" does not exist and cannot be made: ")
                  + noDesktop + QLatin1Char('.');
    } else {
        HeaderFile file(desktop);
        if (!file.Ready()) {
            failure = file.Problem();
        } else {
            sh.Mode = 1;
            sh.Canonical = true;
            sh.Execute(Platform::ShellQuote(Globals::reelcmdbin) + QStringLiteral(" header > ")
                       + Platform::ShellQuote(file.Staged()));
            while (sh.IsRunning()) {
                sh.Poll();
                Globals::DoEvents(5);
            }
            // An empty drive is said as Identify Tape says it.
            if (sh.ErrorCode() != 0)
                failure = TapeControl::Ready(QStringLiteral("ntape0"))
                              ? QStringLiteral("The header from the tape could not be read. Please try again with a "
                                               "fixed bock mode setting.")
                              : QStringLiteral("No Tape In Drive");
            else if (!file.Publish())
                failure = file.Problem();
        }
    }
    if (!failure.isEmpty())
        for (auto level = made.crbegin(); level != made.crend(); ++level)
            ::rmdir(QFile::encodeName(*level).constData());
    wStandbySheet::Get()->Close();

    if (failure.isEmpty())
        Dialogs::MsgBox(QStringLiteral("Header Dump Completed\n\nThe header from the tape has been read and saved in "
                                       "\"%1\"")
                            .arg(Platform::PersonsPath(desktop + QLatin1Char('/') + kHeaderFileName)));
    else
        Dialogs::MsgBox(QStringLiteral("Header Dump Failed\n\n") + failure);

    TapeControl::Rewind(QStringLiteral("ntape0"), true);
    pbExportHeader_->setEnabled(true);
}
