#pragma once
// The routines of module Globals that device discovery and the LTFS volume
// code add (the module's state and its other routines: core/Globals.h).
#include "core/Globals.h"
#include "core/Platform.h"

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace Globals {

// Device discovery and LTFS volumes.
void DetectDevices();
void DetermineTapeType();
void GetVolumeDetails(qint64 drive);
bool LoadTape(const QString &device);
bool MountVolume(qint64 drive);
// Why the last MountVolume answered False, as a sentence or two (the
// message shown said it too); empty when it mounted, and when the user
// ended the wait for a tape.
inline QString LTFSMountProblem;
// The root of the volume that MountVolume mounted, as its confirmation held
// it: the descriptor is handed over (the caller closes it, before the
// unmount); -1 when there is none.
int TakeVolumeRoot();
// Unmounts the volume that MountVolume mounted (TapeControl's unmount of
// LTFSMountPath in tapedev) and removes the folders made for its mount.
void UnmountVolume(QWidget *parent);
// The volume that MountVolume mounted stays mounted after the run, as the
// person asked (the standalone ingest with "Unmount LTFS Volume When
// Complete" off): the end of the run leaves it (UnmountAtEnd).
void KeepVolumeMounted();
// At the end of the run: unmounts every volume of the run that is still
// mounted (one whose unmount failed, or one mounted when the run was
// ended), through the folder held, and removes the folders made for it; a
// volume to be kept stays mounted where it is.  What was done, one line
// each, for the debug log.
QStringList UnmountAtEnd();
bool TestForLTFS();
// Whether m is an LTFS volume that the LTFS tool mounted as root: a FUSE
// file system of the tool (its source begins with "ltfs") that serves root
// (FUSE's user_id=0 among the file system's own options).  An account's FUSE mount serves that account and names
// its source as it likes: it never counts.
bool IsRootLtfsMount(const Platform::Mount &m);
// The mount points of the LTFS volumes mounted as root now, as this
// process's list of mounts (/proc/self/mountinfo) gives them.
QStringList RootLtfsMountPoints();

// Asks the user for a volume name (the volume-name sheet), modal within parent; set at start-up.
inline std::function<void(QWidget *parent)> AskVolumeName;

}  // namespace Globals
