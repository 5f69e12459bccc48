#pragma once
// What a copy that did not run to its end left on disk.
//
// The archiver's create run lists each file as it starts to read it, and
// its extract run writes it some way behind (the archive passes through a
// pipe and blocks of 2 MB): when the copy is aborted or fails, the listing
// names more than was written.  What was written is read from the
// destination itself: the regular files below it that were written (made
// or replaced) since the copy started, as their change time tells, each
// file once however many names it has, with the bytes each holds.  Files
// that were there before and were left alone do not count, nor does the
// part of a file the archiver was writing when it stopped (".qva-…part"
// beside the files it finished): that is named instead.  Links are not
// followed, and the walk stays on the destination's file system.
#include <QStringList>
#include <QtGlobal>

#include <ctime>

namespace Ingest {

struct WrittenOnDisk {
    qint64 files = 0;
    qint64 bytes = 0;
    // The parts of files the archiver left, written since then: their
    // paths below the folder.
    QStringList parts;
};

// The files written below the folder held by folderFd (any descriptor of it,
// O_PATH will do) since `since` (as Ingest::KeptSince gives it).  Folders
// that cannot be read are passed over.  yield, when given, runs every few
// thousand entries, so that a large destination does not hold the window.
WrittenOnDisk WrittenSince(int folderFd, const timespec &since, void (*yield)() = nullptr);

}  // namespace Ingest
