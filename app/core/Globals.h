#pragma once
// Module Globals: the application's shared state and its shared routines.
// The subsystems hand their results to each other through these values.
// The routines that the folders above core add to the module are declared
// in those folders: devices/Devices.h (device discovery and LTFS volumes)
// and install/Install.h (tool installation).
#include "core/Records.h"

#include <QCursor>
#include <QList>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

namespace Globals {

// Tool paths and composed commands.
inline QString qvabin;
inline QString qvatab;
inline QString reelcmdbin = "/usr/local/bin/reelcmd";
inline QString reelcatbin = "/qva/reelcat";
inline QString reelarmbin = "/qva/reelarm";
inline QString mountltfsbin;
// Why the installed tools may not be used in this run: what this start's
// installation check (CopyTools) found wrong with the tool folder, or that
// it has not finished; empty once it found the folder sound and complete,
// or made it so.  SetDefaults takes the installed tools only then.
inline QString ToolFolderRefused = QStringLiteral("the installation check has not finished");
inline QString tarbin = "/usr/bin/bsdtar";
inline QString qvaCommand;
inline QString tarCommand;
inline QString tarBlockSize;
inline bool g_FixedBlockSize = false;
inline qint64 FixedBlockSize = 0;   // 0 = 512, 1 = 1024, 2 = 2048

// Devices.
inline qint64 TapeCount = 0;
inline QList<Drives> MyDrives;
inline qint64 LibCount = 0;
inline QList<Libraries> MyLibraries;
inline QString tapedev;
inline qint64 TapeDevNum = 0;
inline bool VXA2 = false;
inline bool LTO5 = false;
inline bool LTO6 = false;
inline QString LibVendor;
inline QString LibModel;
inline QString LibVersion;
inline qint64 NumLibSlots = 0;
inline qint64 NumIESlots = 0;
inline qint64 NumLibDrives = 0;
inline QString DeviceChecksum;
inline bool g_ScanningLibrary = false;
inline QString TapeIOResult;

// The user's ingest choices.
inline qint64 g_IngestSource = 0;       // 0 tape, 1 disk or camera card
inline qint64 g_ArchiveType = 0;        // 0 QVA, 1 TAR, 2 LTFS, 3 detect first
inline bool useLibrary = false;
inline QString gRestorePath;
inline qint64 g_RestoreAllArchives = 0; // 0 all, 1 first only, 2 ask for each
inline bool g_EjectStandalone = false;
inline bool g_Overwrite = false;
inline bool g_RestoreSelected = false;
inline QString DiskSource;
inline QString DiskDestination;
inline qint64 DestLowSlot = 0;
inline qint64 DestHighSlot = 0;
inline bool scanTapeOrder = false;
inline bool MountHidden = false;

// Last archive header, run results.
inline QString curID;
inline qint64 curVol = 0;
inline QString curLabel;
inline QString curCreationDate;
inline QString curBufSize;
inline QList<LoadOrderEntry> CurrentLoadOrder;
inline bool b_RestoreCompleted = false;
inline QList<Tapes> MyTapes;

// LTFS volume.
inline QString LTFSVolumeName;
inline QString LTFSVolID;
inline QString LTFSUUID;
inline QString LTFSCreationDate;
inline QString LTFSMountPath;
inline bool Tape_Ready = false;

// Please-wait dialogs, parent window, cancel flag.
inline QString myStandbySheetMessage;
inline QString myStandbySheetExplanation;
inline QImage myStandbySheetIcon;   // a QPixmap cannot exist before the application object
inline bool myStandbySheetProgressVisible = false;
inline bool myStandbySheetCancelVisible = false;
inline QString myStandbySheetCancelCaption;
inline bool g_WstandbyShowing = false;
inline bool g_WstandbySheetShowing = false;
inline std::optional<QCursor> g_AppMousePointer;
inline QPointer<QWidget> TopWindow;
inline bool CancelOperation = false;

// Event loop and privileges.
inline bool InEventLoop = false;
inline bool Authenticated = false;
inline QString Passwd;

inline const QString kNullDevice = "/dev/null";

// Start-up.
void SetDefaults();
void LoadPrefs();

// Please-wait dialog contents.
void BuildStandbyDialog(const QString &message, const QString &explanation, const QPixmap &icon,
                        bool progressVisible, bool cancelVisible, const QString &cancelCaption);
void BuildStandbySheetDialog(const QString &message, const QString &explanation, const QPixmap &icon,
                             bool progressVisible, bool cancelVisible, const QString &cancelCaption);
// True when a sheet (a window-modal dialog) is attached to the window.
bool HasSheetAttached(QWidget *window);

// Utilities.
void Center(QWidget *window);
void DoEvents(int milliseconds);
// Creates a new file named prefix.NNNNNN in the temporary folder, holding
// content and a line feed when content is not empty.  Returns the path, or
// an empty text (after telling the user) when no file could be created.
// A name that is taken (a file, a link, anything) is never opened: the
// next draw is tried (a number drawn before gives way to the next one not
// yet tried), until every name has been tried.  Run as root, the temporary
// folder is one that no one else can write into (Platform::DecideFolders).
QString MakeSafeTempFile(const QString &prefix, const QString &content);
// The draw of NNNNNN (100000 to 999999) for MakeSafeTempFile; empty: the
// system's random source.  Tests set it to aim at names they planted.
inline std::function<quint32()> TempFileNumber;
QString Platform();
QString SizeFromBytes(const QString &bytes);
// The same for a count of bytes.
QString SizeFromBytes(quint64 bytes);
QString SizeFromKBytes(const QString &kbytes);

}  // namespace Globals
