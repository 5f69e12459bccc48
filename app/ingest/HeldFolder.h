#pragma once
// The folders an ingest writes into (and the disk copy reads from), as root
// may use them.
//
// Where root writes, a path is only as safe as whoever can change what it
// leads to: the owner of a link can point it anywhere, and whoever may write
// into a folder on the way can swap what lies below it.  So the path is
// walked from "/" one name at a time, each name opened inside the folder
// before it, and where root writes (RootAccess) the walk
//   - follows a link only when it, and every folder from "/" down to the
//     one that holds it, belongs to root (or to the user who runs the
//     application, who can make the archiver write anywhere anyway): a
//     system link such as /var/run, never one in someone else's folder,
//     not even a link of root's (copying someone's data as root makes
//     such links, and they lead where that someone chose);
//   - passes through a folder only when others than its owner may not write
//     into it (group and others), unless it has the sticky bit (as /tmp
//     has), so that nobody else can swap what lies below it.
// The folder the path leads to is not judged: it may belong to anyone.
//
// The walk ends holding the folder open (HoldFolder): what the run then does
// in it goes through that descriptor, never through the path again.  The
// shell enters it through /proc/<application pid>/fd/<n> (ShellPath), which
// nobody else can change.
//
// A launch keeps what it checked (KeepChecked) until the next launch; the
// run walks the path once more and goes on only when it leads to the very
// folder the launch checked (HoldChecked), the same device and inode.
#include <QString>

#include <sys/types.h>

namespace Ingest {

// Whether root makes an ingest's writes (or the disk copy's reads): always
// while the application runs as root, and for an archiver run under sudo.
bool RootAccess(bool underSudo);

class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(HeldFolder &&other) noexcept;
    HeldFolder &operator=(HeldFolder &&other) noexcept;
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    bool IsHeld() const { return fd_ >= 0; }
    // The descriptor (opened with O_PATH); -1 when not held.
    int Fd() const { return fd_; }
    // The path as given.
    const QString &Path() const { return path_; }
    // The folder held, links resolved: what a person is shown.
    const QString &RealPath() const { return real_; }
    // Why the folder is not held: one or two sentences; empty when it is.
    const QString &Problem() const { return problem_; }
    // The path leads to nothing, or to something that is not a folder
    // (rather than through a link or folder that makes it unsafe).
    bool NotThere() const { return notThere_; }
    // Where the path leads when it is refused for a link or a folder on the
    // way, when that place could be given instead (its own walk is sound);
    // empty otherwise.
    const QString &SaferPath() const { return saferPath_; }

    dev_t Device() const { return dev_; }
    ino_t Inode() const { return ino_; }
    uid_t Owner() const { return owner_; }
    bool SameFolder(const HeldFolder &other) const
    {
        return IsHeld() && other.IsHeld() && dev_ == other.dev_ && ino_ == other.ino_;
    }

    // The path by which a child shell of this process enters the folder:
    // /proc/<pid>/fd/<n>.
    QString ShellPath() const;

    // The folder `name` (one name) inside this one, made when it is missing
    // and held likewise; a link there is not followed.
    HeldFolder Subfolder(const QString &name) const;

    // Takes over fd, a folder that was checked by other means (a mounted
    // volume's root), shown as path; not held when fd is no folder.
    static HeldFolder Adopt(int fd, const QString &path);

    // Lets go of the folder, with the reason.
    void Refuse(const QString &problem, bool notThere = false);

private:
    friend HeldFolder HoldFolder(const QString &path, bool rootAccess);
    // The walk; lookForSafer: find SaferPath when refused for the way.
    static HeldFolder walk(const QString &path, bool rootAccess, bool lookForSafer);
    // Holds fd, a folder; false (fd closed, errno kept) when it is none.
    bool hold(int fd);

    int fd_ = -1;
    QString path_;
    QString real_;
    QString problem_;
    QString saferPath_;
    bool notThere_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uid_t owner_ = 0;
};

// The path check and the holding in one walk: the folder at path (an
// absolute path), walked as described above; rootAccess: as RootAccess
// says (without it every link is followed and no folder judged).  When the
// path leads nowhere, the links and folders before the missing name have
// been judged all the same (NotThere tells the two apart).
HeldFolder HoldFolder(const QString &path, bool rootAccess);

// What a launch checked, for its run.
enum class FolderRole { Destination, Source };
// Keeps the folder a launch checked for role, held, until the next launch;
// a folder not held is forgotten.
void KeepChecked(FolderRole role, HeldFolder folder);
// Forgets what the launches kept.
void ForgetChecked();
// What the launch kept for role; nullptr when nothing.
const HeldFolder *Checked(FolderRole role);
// The run's hold: walks path again and answers the folder held only when it
// is the one the launch kept for role; otherwise a folder not held, with
// the reason.
HeldFolder HoldChecked(FolderRole role, const QString &path, bool rootAccess);

}  // namespace Ingest
