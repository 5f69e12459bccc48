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
//     one that holds it, belongs to root: a system link such as /var/run,
//     never one of anyone else's (not even of the user who runs the
//     application, whose disk copies write the links of someone else's
//     data), nor one in someone else's folder, not even a link of root's
//     (the archiver, run as root, makes such links, and they lead where
//     whoever wrote the data chose);
//   - passes through a folder only when others than its owner may not write
//     into it (group and others), unless it has the sticky bit (as /tmp
//     has), so that nobody else can swap what lies below it.
// The folder the path leads to is not judged: it may belong to anyone.
//
// No link that an ingest makes from data that is not root's (a tape, or a
// folder of an account's that the disk copy reads) stays root's, so the
// walk never follows one: in someone else's folder it is theirs (or, made
// as root, lies in their folder); what root makes in a folder of root's is
// given away when its run ends (RootMade), a link to the account whose
// data it is, or to nobody.  What root made in the run is known from what
// was root's there before it (NoteBefore), on every file system, not from
// the birth stamps that some file systems do not keep.
//
// The walk ends holding the folder open (HoldFolder): what the run then does
// in it goes through that descriptor, never through the path again.  The
// shell enters it through /proc/<application pid>/fd/<n> (ShellPath), which
// nobody else can change.  The descriptor is held as core/HeldDir.h holds
// the folders the application makes for itself.
//
// A launch keeps what it checked (KeepChecked) until the next launch; the
// run walks the path once more and goes on only when it leads to the very
// folder the launch checked (HoldChecked), the same device and inode.
#include "core/HeldDir.h"

#include <QString>

#include <ctime>
#include <functional>
#include <unordered_map>

#include <sys/types.h>

namespace Ingest {

// Whether root makes an ingest's writes (or the disk copy's reads): always
// while the application runs as root, and for an archiver run under sudo.
bool RootAccess(bool underSudo);

// The account a run is for: run as root, the one that started the
// application (RootEnvironment::Starter), -1 when none is known; otherwise
// the one that runs it.
qint64 RunAccount();

// Who is given what root made (HeldFolder::GiveMade).
struct Heir {
    uid_t uid = 0;
    gid_t gid = 0;
};

// What HeldFolder::GiveMade did.
struct Given {
    qint64 entries = 0;   // files, folders and links given (each name of a file with several)
    QString problem;      // the first thing that could not be given, and why; empty when none
};

// An item as its file system knows it: the device and the inode number.
// One mount may show several devices (btrfs subvolumes, overlayfs layers),
// which repeat each other's inode numbers.
struct ItemId {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const ItemId &o) const { return device == o.device && inode == o.inode; }
};
struct ItemIdHash {
    size_t operator()(const ItemId &id) const noexcept { return size_t(id.inode * 0x9e3779b97f4a7c15ULL ^ id.device); }
};

// What was root's in a held folder (and below it) when a run began, and
// whom GiveMade gives what root makes there (HeldFolder::NoteBefore).
struct Before {
    // How an item of root's was stamped when it was noted.
    struct Stamp {
        bool link = false;
        bool born = false;   // its file system keeps a birth stamp
        timespec birth{};
        timespec change{};
    };
    timespec since{};   // the moment the run began (MadeSince)
    Heir owner, linkOwner;
    bool noted = false;   // the folder was held and walked
    // Root's items that GiveMade could give (for each its stamps): links
    // alone where the files and folders stay root's (owner root).
    std::unordered_map<ItemId, Stamp, ItemIdHash> roots;
};

class HeldFolder {
public:
    bool IsHeld() const { return held_.IsHeld(); }
    // The descriptor (opened with O_PATH); -1 when not held.
    int Fd() const { return held_.Fd(); }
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
    // way, when that place could be given instead: its own walk is sound,
    // and the folder it holds belongs to root or to the account the run is
    // for (RunAccount); empty otherwise.
    const QString &SaferPath() const { return saferPath_; }
    // Where that place's walk is sound but its folder belongs to another
    // account: whose it is, one sentence; empty otherwise.  That folder is
    // not offered, as what root writes there would reach that account.
    const QString &LeadsToOthers() const { return leadsToOthers_; }

    dev_t Device() const { return held_.Device(); }
    ino_t Inode() const { return held_.Inode(); }
    uid_t Owner() const { return held_.Owner(); }
    bool SameFolder(const HeldFolder &other) const
    {
        return IsHeld() && other.IsHeld() && Device() == other.Device() && Inode() == other.Inode();
    }

    // Whether other is this folder or lies below it: judged by device and
    // inode, going up from other's descriptor one ".." at a time to "/"
    // (whatever names, links or mounts led to either).  False when either
    // is not held.
    bool Holds(const HeldFolder &other) const;

    // The path by which a child shell of this process enters the folder:
    // /proc/<pid>/fd/<n>.
    QString ShellPath() const;

    // The folder `name` (one name) inside this one, made when it is missing
    // and held likewise; a link there is not followed.  Where root would
    // make it in someone else's folder, that folder's owner makes it, with
    // that folder's group.
    HeldFolder Subfolder(const QString &name) const;

    // Notes what is root's in this folder (and below it) now, before a run
    // that makes items there as root, so that GiveMade can tell what the
    // run made: files and folders are to go to `owner` (nothing when that
    // is root), links to `linkOwner`.  Only root's items that GiveMade
    // could give are noted (where owner is root, its links alone), by
    // device and inode, so the note stays small however large the folder
    // is; the walk is the one GiveMade makes.  pace as GiveMade takes it.
    Before NoteBefore(const Heir &owner, const Heir &linkOwner, const std::function<void()> &pace = {}) const;

    // Gives what root made in this folder (and below it) since `before`
    // was noted: files and folders to its owner (nothing when that is
    // root), links to its linkOwner.  Only what is root's, was not root's
    // there when noted (the same inode, with the same stamps), and where
    // its file system keeps a birth stamp was made at or after
    // before.since: nothing that was there before, nothing of anyone
    // else's.  A file with several names is given only when all of them
    // lie here, so that nothing is given that someone linked in from
    // elsewhere: a name is one entry of one folder, that folder known by
    // its device and inode, counted once however many paths led to it,
    // and none of them is moved, made or removed while the hand-over goes
    // on (each folder where one was found is watched from then on).
    // Each item is judged and given through a descriptor of its own,
    // opened without following a link, so a link is given itself and what
    // it leads to is never touched (where links alone are given, owner
    // being root, what the folders' listings name as neither folder nor
    // link is passed over unopened); the walk stays on this folder's file
    // system and enters no mount.  The files and links are judged and given
    // by as many threads as there are cores (up to eight) while the walk
    // goes on, and a folder is given only after what lies in it.  A problem
    // said is the first in the walk's order, whichever thread met it.
    // pace, when given, is called every few hundred items, on the calling
    // thread.  Only root can give anything away.
    Given GiveMade(const Before &before, const std::function<void()> &pace = {}) const;

    // Takes over fd, a folder that was checked by other means (a mounted
    // volume's root), shown as path; not held when fd is no folder.
    static HeldFolder Adopt(int fd, const QString &path);

    // Lets go of the folder, with the reason.
    void Refuse(const QString &problem, bool notThere = false);

private:
    friend HeldFolder HoldFolder(const QString &path, bool rootAccess);
    // The walk; lookForSafer: find SaferPath when refused for the way.
    static HeldFolder walk(const QString &path, bool rootAccess, bool lookForSafer);
    // Holds fd (shown as the real path); false (fd closed) when it is no
    // folder.  errno is kept when fd is negative.
    bool hold(int fd);

    HeldDir::Folder held_;
    QString path_;
    QString real_;
    QString problem_;
    QString saferPath_;
    QString leadsToOthers_;
    bool notThere_ = false;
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

// The moment from which GiveMade counts what is made in folder: as its file
// system stamps a file made now.
timespec MadeSince(const HeldFolder &folder);

// Who is given the files and folders that root makes in folder: its owner,
// with the group of the owner's account (the folder's own group when the
// owner has no account, or when that group is root's).
Heir FolderHeir(const HeldFolder &folder);
// Who is given the links that root makes in folder from data that is not
// root's: the folder's heir when the folder is not root's; in a folder of
// root's, the account `source` whose folder the data comes from (a disk
// copy's), or nobody (a tape's, or a source of root's own).  Never root.
Heir LinkHeir(const HeldFolder &folder, uid_t source = 0);

// What root makes in a held folder during a run, from data that is not
// root's, given away when the run ends (Hand, else the destructor): see
// GiveMade, FolderHeir and LinkHeir; source as LinkHeir takes it.  Nothing
// is given where the application does not run as root: it cannot change
// owners, and what root made through sudo stays root's.  The folder must
// outlive the object.
class RootMade {
public:
    // Notes what is root's in folder now (HeldFolder::NoteBefore); pace as
    // GiveMade takes it.
    explicit RootMade(const HeldFolder &folder, uid_t source = 0, const std::function<void()> &pace = {});
    ~RootMade();
    RootMade(const RootMade &) = delete;
    RootMade &operator=(const RootMade &) = delete;

    // Gives it away now (once; later calls give nothing) and logs what was
    // given; pace as GiveMade takes it.
    Given Hand(const std::function<void()> &pace = {});
    // Gives away now what every RootMade of the process holds, also one
    // whose Hand is under way (a walk of its own, from the start): for an
    // end of the run that cannot wait for the ingests to end (the display
    // lost, Startup.h).
    static void HandAll();

private:
    const HeldFolder *folder_ = nullptr;
    Before before_;
    bool pending_ = false;
};

}  // namespace Ingest
