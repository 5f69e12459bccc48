#pragma once
// Removing a folder with everything in it, as root may: never across a
// mount.  Whatever is mounted inside the folder (another file system, or a
// bind mount of the same one, which has the same device number) belongs to
// someone or something else: the removal does not enter it, and the folders
// that hold it stay.
//
// Each level is opened inside the one above it by name, never through a
// link (O_NOFOLLOW), and checked on the descriptor it got: it must lie on
// the same mount (its mount id, from statx or /proc/self/fdinfo) as the
// folder the removal began in, so on the same file system too.  A name on
// which something is mounted leads to the mounted file system's root,
// which is another mount.  Where the mount cannot be told, the item stays.
// Names are removed inside the folder held open (unlinkat), never by path.
// A link is removed as a link; what it leads to is never touched.
#include <QString>
#include <QStringList>

namespace TreeRemoval {

struct Result {
    bool removed = false;   // nothing of it is left
    QStringList left;       // what stays, and why: one line each
};

// Removes the item `name` (one name) inside the folder open as parentFd
// (shown to a person as parentPath): a folder with all it holds, or a file
// or link.  The item must lie on the same mount as that folder; an item
// that is itself a mount point stays.
Result RemoveIn(int parentFd, const QString &parentPath, const QString &name);

// The same for the item at path, its folder opened by path (for a path the
// application decided on itself, such as its private temporary folder).
Result Remove(const QString &path);

// The mount points of the file systems mounted on the folder at path or
// anywhere inside it (on a folder or a file in it; a bind mount of the same
// file system too), as /proc/self/mountinfo names them, in its order.  The
// folder is held open (not through a link), and a mount counts when the
// held folder is its root or holds its mount point: each mount's root is
// opened by its mount point and followed up ("..") folder by folder, each
// compared with the held one by mount, device and inode, never by name.  A
// mount point that cannot be reached so (a folder on the way that cannot be
// searched, a file system that does not answer) counts when its name lies
// at or below the held folder's.  False, with the reason in *why, when the
// folder cannot be held or the list of mounts cannot be read.
bool MountsWithin(const QString &path, QStringList *points, QString *why);

}  // namespace TreeRemoval
