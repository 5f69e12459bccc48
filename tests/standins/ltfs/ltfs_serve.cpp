// The file system of the LTFS tool's stand-in: a FUSE mount, as the real
// tool makes, of a copy of a volume's files.
//
//   ltfs-serve <volume folder> <mount point> <ro: 0 or 1>
//
// Copies the volume folder (with cp -a; an empty name: nothing) into a
// tmpfs that is mounted nowhere, mounts a FUSE file system named "ltfs"
// (type fuse.ltfs, user_id and group_id of the caller, allow_other,
// default_permissions; read-only with ro 1) on the mount point, and serves
// that copy on it from a process of its own in the background, read-only,
// until it is unmounted.  Exits 0 once the volume is mounted, with a
// message and 1 otherwise.  Needs root.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The /dev/fuse channel: main opens it before the mount names it in the "fd=" option; serve reads
// every request from it and reply writes every answer to it.
int g_fuse = -1;    // the FUSE channel
// Every path the server resolves is relative to this descriptor, through the *at calls, so the
// copy is reached without being mounted anywhere; the paths in g_nodes are relative to it.
int g_root = -1;    // the copy's root folder (of the tmpfs mounted nowhere)

// Reports the current errno's text, so it has to be called straight after the failing call;
// returns 1 for main to return.
int fail(const char *what)
{
    std::fprintf(stderr, "ltfs: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// The tmpfs that holds the copy, mounted nowhere: its root folder.
int detachedTmpfs()
{
    // Uses the mount API: fsopen makes a filesystem context, fsconfig sets the size and then
    // creates the filesystem, and fsmount gives a mount descriptor that is attached to no mount
    // point.
    const int fs = ::fsopen("tmpfs", FSOPEN_CLOEXEC);
    if (fs < 0)
        return -1;
    int root = -1;
    if (::fsconfig(fs, FSCONFIG_SET_STRING, "size", "64m", 0) == 0
        && ::fsconfig(fs, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0) {
        // Opening "." through the mount descriptor gives the root folder's descriptor; the mount
        // descriptor is closed right after, and only the root descriptor is used from here on.
        const int mnt = ::fsmount(fs, FSMOUNT_CLOEXEC, 0);
        if (mnt >= 0) {
            root = ::openat(mnt, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(mnt);
        }
    }
    ::close(fs);
    // -1 when any step fails; main then reports errno through fail.
    return root;
}

// cp -a of the volume folder's contents into the copy.
bool copyVolume(const char *volume)
{
    // Forks because cp can reach the tmpfs mounted nowhere only through a descriptor it inherits.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // The child puts g_root at descriptor 3 (dup2 clears close-on-exec on the copy), so after exec
    // cp can name the copy as /dev/fd/3/; the source "<volume>/." copies the folder's contents,
    // hidden names included, not the folder itself. A failed exec exits 127.
    if (child == 0) {
        ::dup2(g_root, 3);
        const std::string from = std::string(volume) + "/.";
        ::execlp("cp", "cp", "-a", "--", from.c_str(), "/dev/fd/3/", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // Retries waitpid on EINTR; only a cp that exited normally with 0 counts, so one killed by a
    // signal or a failed exec (127) is a failure.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- the file system ---------------------------------------------------------

struct Node {
    // Relative to g_root; lookup joins a child's name to its parent's path with "/", except below
    // the root, where the bare name is used, so no path starts with "./".
    std::string path;   // inside the copy; "." for its root
};
// The index is the node id given to the kernel; main sizes it to 2 so id 1 (FUSE_ROOT_ID) is the
// root and 0 is never valid. Entries are only appended (FORGET is ignored), so an id stays valid
// for the server's whole life.
std::vector<Node> g_nodes;                 // by node id (0 unused, 1 the root)
// Lets a name looked up again, or a hard link met under another name, get the node id already
// given; that node keeps the path it was first found by.
std::map<ino_t, uint64_t> g_byInode;       // the copy's inode -> node id
// A snapshot of each open folder taken at OPENDIR, keyed by the handle the kernel gets back, and
// erased at RELEASEDIR.
std::map<uint64_t, std::vector<char>> g_dirs;   // open folders: their entries, as READDIR gives them
// Starts at 1 and only grows, so every OPENDIR gets a handle no other open folder holds.
uint64_t g_nextDir = 1;

// Zeroes the whole attribute first, so its fields with no stat counterpart go out as 0. The inode
// reported is the copy's own, not the node id.
void fillAttr(const struct stat &st, fuse_attr &a)
{
    a = {};
    a.ino = st.st_ino;
    a.size = uint64_t(st.st_size);
    a.blocks = uint64_t(st.st_blocks);
    a.atime = uint64_t(st.st_atim.tv_sec);
    a.mtime = uint64_t(st.st_mtim.tv_sec);
    a.ctime = uint64_t(st.st_ctim.tv_sec);
    a.atimensec = uint32_t(st.st_atim.tv_nsec);
    a.mtimensec = uint32_t(st.st_mtim.tv_nsec);
    a.ctimensec = uint32_t(st.st_ctim.tv_nsec);
    a.mode = st.st_mode;
    a.nlink = uint32_t(st.st_nlink);
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.rdev = uint32_t(st.st_rdev);
    a.blksize = uint32_t(st.st_blksize);
}

// Refuses id 0 and ids never handed out; AT_SYMLINK_NOFOLLOW makes a symbolic link report itself,
// not its target.
bool statNode(uint64_t id, struct stat &st)
{
    if (id == 0 || id >= g_nodes.size())
        return false;
    return ::fstatat(g_root, g_nodes[id].path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// An error goes out as the negated errno with a header-only length, and data is attached only on
// success; reply(u, ENOENT) writes just the 16-byte header with error -ENOENT. The result of write
// is not checked: the loop goes on with the next request either way.
void reply(uint64_t unique, int error, const void *data = nullptr, size_t size = 0)
{
    fuse_out_header out{};
    out.unique = unique;
    out.error = -error;
    out.len = uint32_t(sizeof out + (error ? 0 : size));
    std::vector<char> buf(out.len);
    std::memcpy(buf.data(), &out, sizeof out);
    if (!error && size)
        std::memcpy(buf.data() + sizeof out, data, size);
    [[maybe_unused]] const ssize_t n = ::write(g_fuse, buf.data(), buf.size());
}

// Sends a fixed-size struct as the whole reply body.
template <typename T>
void replyWith(uint64_t unique, const T &value)
{
    reply(unique, 0, &value, sizeof value);
}

// The name is the NUL-terminated string that follows the request header.
void lookup(uint64_t unique, uint64_t parent, const char *name)
{
    if (parent >= g_nodes.size() || parent == 0)
        return reply(unique, ENOENT);
    // For name "b": below a node whose path is "a" this gives "a/b", below the root just "b".
    const std::string path = parent == FUSE_ROOT_ID ? std::string(name) : g_nodes[parent].path + "/" + name;
    struct stat st {};
    if (::fstatat(g_root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return reply(unique, errno);
    // A known inode keeps its node id; a new one gets the next index, appended together with the
    // path found now.
    uint64_t id;
    if (auto known = g_byInode.find(st.st_ino); known != g_byInode.end()) {
        id = known->second;
    } else {
        id = g_nodes.size();
        g_nodes.push_back({path});
        g_byInode[st.st_ino] = id;
    }
    fuse_entry_out e{};
    e.nodeid = id;
    // The kernel may keep both the name and the attributes for one second before asking again.
    e.entry_valid = e.attr_valid = 1;
    fillAttr(st, e.attr);
    replyWith(unique, e);
}

// Reads the whole folder at open time; later READDIRs page through this snapshot, so their offsets
// keep meaning the same entries.
void openDir(uint64_t unique, uint64_t id)
{
    if (id == 0 || id >= g_nodes.size())
        return reply(unique, ENOENT);
    // O_NOFOLLOW: a node that is a symbolic link is refused, not followed.
    const int fd = ::openat(g_root, g_nodes[id].path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return reply(unique, errno);
    // fdopendir takes the descriptor over when it succeeds, so closedir closes it; only on failure
    // is it closed by hand.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return reply(unique, ENOMEM);
    }
    std::vector<char> entries;
    uint64_t index = 0;
    // Each record is a fuse_dirent header plus the name, padded to the next 8 bytes: "a.txt" takes
    // 24 + 5 = 29, aligned to 32. off is the entry's 1-based index, so an offset of 3 from the
    // kernel means "go on after the third entry".
    while (const dirent *d = ::readdir(dir)) {
        const size_t length = std::strlen(d->d_name);
        const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + length);
        std::vector<char> record(size, 0);
        auto *e = reinterpret_cast<fuse_dirent *>(record.data());
        e->ino = d->d_ino;
        e->off = ++index;
        e->namelen = uint32_t(length);
        e->type = d->d_type;
        std::memcpy(record.data() + FUSE_NAME_OFFSET, d->d_name, length);
        entries.insert(entries.end(), record.begin(), record.end());
    }
    ::closedir(dir);
    // The handle is the key of this snapshot in g_dirs and comes back in READDIR and RELEASEDIR.
    const uint64_t handle = g_nextDir++;
    g_dirs[handle] = std::move(entries);
    fuse_open_out o{};
    o.fh = handle;
    replyWith(unique, o);
}

// The entries of an open folder from the one after `offset` on, whole ones
// that fit in `size` bytes.
void readDir(uint64_t unique, const fuse_read_in &in)
{
    // EBADF for a handle not open, or already released.
    const auto found = g_dirs.find(in.fh);
    if (found == g_dirs.end())
        return reply(unique, EBADF);
    const std::vector<char> &all = found->second;
    size_t at = 0;
    // Passes over entries whose off is at most the requested offset: offset 0 starts at the first
    // entry, offset 3 at the fourth.
    while (at < all.size() && reinterpret_cast<const fuse_dirent *>(all.data() + at)->off <= in.offset)
        at += FUSE_DIRENT_SIZE(reinterpret_cast<const fuse_dirent *>(all.data() + at));
    size_t end = at;
    // Takes whole records only, while the next still fits in the requested size; once the snapshot
    // is used up the reply is empty.
    while (end < all.size()) {
        const size_t next = FUSE_DIRENT_SIZE(reinterpret_cast<const fuse_dirent *>(all.data() + end));
        if (end + next - at > in.size)
            break;
        end += next;
    }
    reply(unique, 0, all.data() + at, end - at);
}

// One request per read; the kernel refuses reads into a buffer smaller than FUSE_MIN_READ_BUFFER,
// so this one has that plus 1 MiB.
void serve()
{
    std::vector<char> buf(FUSE_MIN_READ_BUFFER + (1u << 20));
    for (;;) {
        const ssize_t n = ::read(g_fuse, buf.data(), buf.size());
        if (n < 0) {
            // EINTR, ENOENT (a request gone before it was read) and EAGAIN are retried; any other
            // error, such as ENODEV after the unmount, ends the loop and with it the server.
            if (errno == EINTR || errno == ENOENT || errno == EAGAIN)
                continue;
            return;   // ENODEV: unmounted
        }
        // A read too short to hold a request header is passed over.
        if (size_t(n) < sizeof(fuse_in_header))
            continue;
        const auto *in = reinterpret_cast<const fuse_in_header *>(buf.data());
        const char *body = buf.data() + sizeof *in;
        const uint64_t u = in->unique;
        switch (in->opcode) {
        // Answers with this header's own protocol version and sets no flags, so no optional
        // feature is asked for; max_readahead is taken over from the kernel's offer.
        case FUSE_INIT: {
            const auto *init = reinterpret_cast<const fuse_init_in *>(body);
            fuse_init_out o{};
            o.major = FUSE_KERNEL_VERSION;
            o.minor = FUSE_KERNEL_MINOR_VERSION;
            o.max_readahead = init->max_readahead;
            o.max_background = 16;
            o.congestion_threshold = 12;
            o.max_write = 1u << 17;
            o.time_gran = 1;
            replyWith(u, o);
            break;
        }
        case FUSE_LOOKUP:
            lookup(u, in->nodeid, body);
            break;
        // FORGET and BATCH_FORGET take no reply in the protocol, and nodes are kept anyway;
        // INTERRUPT is left unanswered and the interrupted request is answered as usual.
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break;
        case FUSE_GETATTR: {
            struct stat st {};
            if (!statNode(in->nodeid, st)) {
                reply(u, ENOENT);
                break;
            }
            fuse_attr_out o{};
            o.attr_valid = 1;
            fillAttr(st, o.attr);
            replyWith(u, o);
            break;
        }
        // readlinkat adds no NUL, and the reply carries exactly the target's bytes; an id out of
        // range falls back to ENOENT when errno holds nothing.
        case FUSE_READLINK: {
            char target[PATH_MAX];
            const ssize_t length = in->nodeid < g_nodes.size()
                                       ? ::readlinkat(g_root, g_nodes[in->nodeid].path.c_str(), target, sizeof target)
                                       : -1;
            if (length < 0)
                reply(u, errno ? errno : ENOENT);
            else
                reply(u, 0, target, size_t(length));
            break;
        }
        // Any access mode but read-only gets EROFS, as does an unknown node id; the handle given
        // back is the server's own descriptor, which READ uses and RELEASE closes.
        case FUSE_OPEN: {
            const auto *o = reinterpret_cast<const fuse_open_in *>(body);
            if ((o->flags & O_ACCMODE) != O_RDONLY || in->nodeid >= g_nodes.size()) {
                reply(u, EROFS);
                break;
            }
            const int fd = ::openat(g_root, g_nodes[in->nodeid].path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                reply(u, errno);
                break;
            }
            fuse_open_out out{};
            out.fh = uint64_t(fd);
            replyWith(u, out);
            break;
        }
        // pread at the kernel's offset, so no file position is shared between reads; near the end
        // fewer bytes come back, and none past it.
        case FUSE_READ: {
            const auto *r = reinterpret_cast<const fuse_read_in *>(body);
            std::vector<char> data(r->size);
            const ssize_t got = ::pread(int(r->fh), data.data(), data.size(), off_t(r->offset));
            if (got < 0)
                reply(u, errno);
            else
                reply(u, 0, data.data(), size_t(got));
            break;
        }
        // Closes the descriptor that FUSE_OPEN handed out as the handle.
        case FUSE_RELEASE:
            ::close(int(reinterpret_cast<const fuse_release_in *>(body)->fh));
            reply(u, 0);
            break;
        // Nothing is buffered, so a flush has nothing to do.
        case FUSE_FLUSH:
            reply(u, 0);
            break;
        // Takes a new snapshot of the folder's entries, freed again at RELEASEDIR.
        case FUSE_OPENDIR:
            openDir(u, in->nodeid);
            break;
        case FUSE_READDIR:
            readDir(u, *reinterpret_cast<const fuse_read_in *>(body));
            break;
        case FUSE_RELEASEDIR:
            // Drops the folder's snapshot.
            g_dirs.erase(reinterpret_cast<const fuse_release_in *>(body)->fh);
            reply(u, 0);
            break;
        // Reports the tmpfs that holds the copy.
        case FUSE_STATFS: {
            struct statvfs s {};
            if (::fstatvfs(g_root, &s) != 0) {
                reply(u, errno);
                break;
            }
            fuse_statfs_out o{};
            o.st.blocks = s.f_blocks;
            o.st.bfree = s.f_bfree;
            o.st.bavail = s.f_bavail;
            o.st.files = s.f_files;
            o.st.ffree = s.f_ffree;
            o.st.bsize = uint32_t(s.f_bsize);
            o.st.frsize = uint32_t(s.f_frsize);
            o.st.namelen = uint32_t(s.f_namemax);
            replyWith(u, o);
            break;
        }
        // Answers, then leaves serve, which ends the server.
        case FUSE_DESTROY:
            reply(u, 0);
            return;
        // Every changing request gets EROFS, whatever the ro argument said.
        case FUSE_SETATTR:
        case FUSE_SYMLINK:
        case FUSE_MKNOD:
        case FUSE_MKDIR:
        case FUSE_UNLINK:
        case FUSE_RMDIR:
        case FUSE_RENAME:
        case FUSE_RENAME2:
        case FUSE_LINK:
        case FUSE_WRITE:
        case FUSE_CREATE:
        case FUSE_SETXATTR:
        case FUSE_REMOVEXATTR:
        case FUSE_FALLOCATE:
            reply(u, EROFS);
            break;
        // Every other request gets ENOSYS.
        default:
            reply(u, ENOSYS);
            break;
        }
    }
}

}  // namespace

// Does its work in order: tmpfs, copy, channel, mount, then the fork of the server; each failure
// before the fork returns 1 with a message.
int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: ltfs-serve <volume folder> <mount point> <ro: 0 or 1>\n");
        return 1;
    }
    // The copy is made before the mount, so a copy that fails leaves nothing mounted.
    g_root = detachedTmpfs();
    if (g_root < 0)
        return fail("a tmpfs for the volume");
    // An empty folder name mounts an empty volume.
    if (argv[1][0] != '\0' && !copyVolume(argv[1])) {
        std::fprintf(stderr, "ltfs: the volume's files could not be copied\n");
        return 1;
    }
    g_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (g_fuse < 0)
        return fail("/dev/fuse");
    // fd= names the channel to the kernel; user_id and group_id are the caller's real ids;
    // allow_other lets any user in; default_permissions makes the kernel check mode bits itself,
    // as the server checks none.
    const std::string options = "fd=" + std::to_string(g_fuse) + ",rootmode=40000,user_id=" + std::to_string(::getuid())
                                + ",group_id=" + std::to_string(::getgid()) + ",allow_other,default_permissions";
    // nosuid and nodev always; read-only only for exactly "1".
    unsigned long flags = MS_NOSUID | MS_NODEV;
    if (std::strcmp(argv[3], "1") == 0)
        flags |= MS_RDONLY;
    // The mount source "ltfs" and type "fuse.ltfs" are what the mount table then shows.
    if (::mount("ltfs", argv[2], "fuse.ltfs", flags, options.c_str()) != 0)
        return fail(argv[2]);
    // Requests queue on the channel until serve reads them, so filling in the root here is early
    // enough.
    g_nodes.resize(2);
    g_nodes[FUSE_ROOT_ID].path = ".";

    // The server goes on in the background, holding nothing of its caller's.
    // As FUSE's own daemons do, this process ends only once the server is in
    // a session of its own: a caller whose session ends with it (a terminal
    // hung up, its process group signalled) must not take the server along.
    int ready[2];
    // The parent waits on this pipe for one byte, which the child writes only after setsid.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::umount2(argv[2], MNT_DETACH);
        return fail("pipe");
    }
    // With no server to answer it, the mount is detached lazily before failing.
    const pid_t server = ::fork();
    if (server < 0) {
        ::umount2(argv[2], MNT_DETACH);
        return fail("fork");
    }
    if (server > 0) {
        ::close(ready[1]);
        char byte = 0;
        ssize_t n;
        // One byte: the server is in its own session. End of file: the child closed its end
        // without writing, reported as ECHILD. A read error keeps its own errno.
        while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) {
            ::umount2(argv[2], MNT_DETACH);
            errno = n == 0 ? ECHILD : errno;
            return fail("the server");
        }
        return 0;
    }
    ::close(ready[0]);
    ::setsid();
    // Only now, inside its new session, does the server let the parent exit.
    while (::write(ready[1], "", 1) < 0 && errno == EINTR) {
    }
    ::close(ready[1]);
    // Standard input, output and error go to /dev/null, so a caller that reads the tool's output
    // to its end sees that end when main returns, not when the server stops.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    if (null > 2)
        ::close(null);
    // Every other descriptor below 1024 is closed except the channel and the copy's root, which
    // serve needs.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != g_fuse && fd != g_root)
            ::close(fd);
    // serve returns once the mount is gone, and the server exits 0.
    serve();
    return 0;
}
