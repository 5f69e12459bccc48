#pragma once
// Measuring the space of the file system that holds a folder without
// holding the window: statvfs runs on a thread of its own, and the caller
// waits for its answer with the event loop running, up to a limit (a
// network mount that stalls may not answer for minutes).
#include <QString>

#include <sys/statvfs.h>

namespace Ingest {

struct SpaceReading {
    bool answered = false;   // the file system answered within the limit
    bool measured = false;   // ... with figures (not: the folder cannot be measured)
    struct statvfs figures {};
};

// The figures of the file system that holds the folder open as folderFd
// (fstatvfs; its own copy of the descriptor, so the caller may close it
// meanwhile), or, when folderFd is negative, the folder at path (statvfs),
// waited for up to limitMs, with the application's events processed once
// the first few milliseconds have passed without an answer.  The
// answer comes as soon as the file system gives it.  While a measurement
// that gave no answer in time still hangs, no other one starts: a later
// call waits for that one first (up to its own limit), and gives no answer
// while it still hangs.
SpaceReading MeasureSpace(int folderFd, const QString &path, int limitMs);

}  // namespace Ingest
