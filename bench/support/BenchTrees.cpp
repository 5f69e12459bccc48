/*
 * Makes, compares and removes benchmark trees, always working through folder descriptors. Comparer
 * walks two trees side by side: folder merges the sorted listings of two folders, entry looks at
 * each shared name without following links and descends into folders on the same file system,
 * bytes compares regular files in 64 KiB chunks, and leader tracks hard links by device and inode.
 * Removal empties a folder first, unlinking its files and removing its subfolders recursively
 * (with eight threads when there are at least 16 of them), then removes the folder by name once
 * its inode is checked. MakeBulk fills folders of 100 files with seeded random bytes, and PeakKb
 * and ResetPeak read and reset VmHWM through /proc.
 */
#include "BenchTrees.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {
namespace {

// Adds a fixed increment to state and scrambles the result, so a given starting state always
// yields the same sequence of 64-bit values.
std::uint64_t splitMix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
std::string failure(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

int openFolder(int at, const char *name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the folder held by fd (not "." or ".."), sorted; false when
// it cannot be read.
bool listing(int fd, std::vector<std::string> *names)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and the caller's fd stays open.
    const int copy = ::dup(fd);
    DIR *d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names->emplace_back(e->d_name);
    }
    ::closedir(d);
    // Sorting makes the order independent of the file system, which the merge in Comparer::folder
    // and the hard-link leaders rely on.
    std::sort(names->begin(), names->end());
    return true;
}

bool writeAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as a failure, so a device that accepts nothing cannot make
        // this loop forever.
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Reads exactly n bytes (fewer at the end of the file); how many, -1 on an
// error.
ssize_t readAll(int fd, char *p, std::size_t n)
{
    // Retries interrupted and short reads, so a count below n means the file ended.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

const char *typeName(mode_t m)
{
    if (S_ISREG(m))
        return "file";
    if (S_ISDIR(m))
        return "folder";
    if (S_ISLNK(m))
        return "symlink";
    return "special file";
}

// Holds the state of one comparison: the result it fills, the first-seen names of hard-linked
// files on each side, and two 64 KiB buffers reused for every file.
class Comparer {
public:
    Comparer(const CompareSpec &spec, TreeCheck *out) : spec_(spec), out_(out) {}

    void differ(const std::string &what)
    {
        // Every difference is counted, but only the first spec_.listed are kept; with listed 10,
        // the eleventh is counted and not listed.
        ++out_->differences;
        if (out_->first.size() < spec_.listed)
            out_->first.push_back(what);
    }

    void owner(const struct stat &sb, const std::string &rel)
    {
        // Only the second tree's owners are checked; an empty rel is the top folder, shown as ".".
        if (spec_.owner >= 0 && static_cast<long long>(sb.st_uid) != spec_.owner)
            differ((rel.empty() ? std::string(".") : rel) + ": belongs to " + std::to_string(sb.st_uid) + ", not " +
                   std::to_string(spec_.owner));
    }

    // The folders fa and fb, both at rel (stat'ed as sa and sb).
    void folder(int fa, int fb, const std::string &rel)
    {
        // A merge of two sorted lists. With na {a, c} and nb {b, c}: a is missing, b is only in
        // the second tree, and c is compared. Names found only in the first tree still count as
        // entries; names found only in the second tree do not.
        std::vector<std::string> na, nb;
        if (!listing(fa, &na) || !listing(fb, &nb)) {
            differ(failure("cannot read the folder", rel.empty() ? "." : rel));
            return;
        }
        std::size_t i = 0, j = 0;
        while (i < na.size() || j < nb.size()) {
            if (j == nb.size() || (i < na.size() && na[i] < nb[j])) {
                differ("missing from the second tree: " + join(rel, na[i]));
                ++out_->entries;
                ++i;
            } else if (i == na.size() || nb[j] < na[i]) {
                differ("only in the second tree: " + join(rel, nb[j]));
                ++j;
            } else {
                entry(fa, fb, na[i], join(rel, na[i]));
                ++i;
                ++j;
            }
        }
    }

    static std::string join(const std::string &rel, const std::string &name)
    {
        return rel.empty() ? name : rel + "/" + name;
    }

    void entry(int fa, int fb, const std::string &name, const std::string &rel)
    {
        // AT_SYMLINK_NOFOLLOW makes links compare as links, never as their targets.
        ++out_->entries;
        struct stat sa {}, sb {};
        if (::fstatat(fa, name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstatat(fb, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            differ(failure("cannot look at", rel));
            return;
        }
        owner(sb, rel);
        if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) {
            differ(rel + ": " + typeName(sa.st_mode) + " became " + typeName(sb.st_mode));
            return;
        }
        if (S_ISDIR(sa.st_mode)) {
            // A folder on a device other than its top folder's is reported and not entered.
            if (sa.st_dev != devA_ || sb.st_dev != devB_) {
                differ(rel + ": another file system");
                return;
            }
            Fd da(openFolder(fa, name.c_str())), db(openFolder(fb, name.c_str()));
            if (da.fd < 0 || db.fd < 0) {
                differ(failure("cannot open the folder", rel));
                return;
            }
            folder(da.fd, db.fd, rel);
        } else if (S_ISLNK(sa.st_mode)) {
            char ta[4096], tb[4096];
            // readlinkat adds no terminator, so the two targets are compared by length and bytes.
            const ssize_t la = ::readlinkat(fa, name.c_str(), ta, sizeof ta);
            const ssize_t lb = ::readlinkat(fb, name.c_str(), tb, sizeof tb);
            if (la < 0 || lb < 0 || la != lb || std::memcmp(ta, tb, static_cast<std::size_t>(la)) != 0)
                differ(rel + ": another link target");
        } else if (S_ISREG(sa.st_mode)) {
            if (sa.st_size != sb.st_size)
                differ(rel + ": " + std::to_string(sa.st_size) + " bytes became " + std::to_string(sb.st_size));
            else
                bytes(fa, fb, name, rel, static_cast<std::size_t>(sa.st_size));
            // With x and y linked in the first tree but separate files in the second, at y the
            // first tree's leader is "x" and the second's is "y" (one link returns its own name),
            // so a difference is reported.
            if (sa.st_nlink > 1 || sb.st_nlink > 1) {
                const std::string leadA = leader(leadersA_, sa, rel), leadB = leader(leadersB_, sb, rel);
                if (leadA != leadB)
                    differ(rel + ": a hard link of \"" + leadA + "\" became one of \"" + leadB + "\"");
            }
        }
    }

    // The first name seen of a file with several.
    static std::string leader(std::map<std::pair<dev_t, ino_t>, std::string> &m, const struct stat &s,
                              const std::string &rel)
    {
        if (s.st_nlink < 2)
            return rel;
        // emplace keeps an existing entry, so the name kept is the first met in the sorted walk.
        return m.emplace(std::make_pair(s.st_dev, s.st_ino), rel).first->second;
    }

    // Works in chunks of at most 65536 bytes; for 100000 bytes, that is 65536 and then 34464. A
    // file that reads fewer bytes than its stat size counts as unreadable, and the first mismatch
    // is reported at its exact offset.
    void bytes(int fa, int fb, const std::string &name, const std::string &rel, std::size_t size)
    {
        Fd a(::openat(fa, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        Fd b(::openat(fb, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (a.fd < 0 || b.fd < 0) {
            differ(failure("cannot open", rel));
            return;
        }
        std::size_t offset = 0;
        while (offset < size) {
            const std::size_t n = std::min(size - offset, sizeof bufA_);
            const ssize_t ra = readAll(a.fd, bufA_, n), rb = readAll(b.fd, bufB_, n);
            if (ra != static_cast<ssize_t>(n) || rb != static_cast<ssize_t>(n)) {
                differ(rel + ": cannot read all of its bytes");
                return;
            }
            if (std::memcmp(bufA_, bufB_, n) != 0) {
                const auto at = std::mismatch(bufA_, bufA_ + n, bufB_).first - bufA_;
                differ(rel + ": bytes differ from offset " + std::to_string(offset + static_cast<std::size_t>(at)));
                return;
            }
            offset += n;
        }
    }

    // The devices of the two top folders, set by CompareTrees before folder is called.
    dev_t devA_ = 0, devB_ = 0;

private:
    const CompareSpec &spec_;
    TreeCheck *out_;
    std::map<std::pair<dev_t, ino_t>, std::string> leadersA_, leadersB_;
    char bufA_[1 << 16];
    char bufB_[1 << 16];
};

// Declared ahead because empty and removeFolder call each other.
std::string empty(int fd, dev_t dev, const std::string &path);

// Removes the folder n in the folder fd, with what it holds.
std::string removeFolder(int fd, const std::string &n, dev_t dev, const std::string &path)
{
    struct stat st {};
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure("cannot look at", path + "/" + n);
    if (st.st_dev != dev)
        return path + "/" + n + ": another file system, not removed";
    Fd sub(openFolder(fd, n.c_str()));
    if (sub.fd < 0)
        return failure("cannot open the folder", path + "/" + n);
    struct stat held {};
    // The opened folder must have the device and inode that the name had when stat'ed, so a name
    // replaced between the two calls is not emptied.
    if (::fstat(sub.fd, &held) != 0 || held.st_dev != dev || held.st_ino != st.st_ino)
        return path + "/" + n + ": changed while it was removed";
    if (std::string e = empty(sub.fd, dev, path + "/" + n); !e.empty())
        return e;
    if (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0)
        return failure("cannot remove", path + "/" + n);
    return {};
}

// Removes what the folder fd holds (on the file system dev).  A file system
// mounted with online discard makes each removal wait for the device, so a
// folder of many folders is removed by several threads, one folder each at a
// time.
std::string empty(int fd, dev_t dev, const std::string &path)
{
    constexpr std::size_t kThreads = 8;
    std::vector<std::string> names, folders;
    if (!listing(fd, &names))
        return failure("cannot read the folder", path);
    for (const std::string &n : names) {
        struct stat st {};
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failure("cannot look at", path + "/" + n);
        if (S_ISDIR(st.st_mode))
            folders.push_back(n);
        else if (::unlinkat(fd, n.c_str(), 0) != 0)
            return failure("cannot remove", path + "/" + n);
    }
    // Fewer than 16 subfolders are removed in this thread; otherwise eight threads run, and each
    // subfolder that itself holds 16 or more starts eight threads of its own.
    if (folders.size() < 2 * kThreads) {
        for (const std::string &n : folders)
            if (std::string e = removeFolder(fd, n, dev, path); !e.empty())
                return e;
        return {};
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::string first;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // The atomic counter hands each index to one thread only.
            for (std::size_t i; (i = next++) < folders.size();) {
                std::string e = removeFolder(fd, folders[i], dev, path);
                if (!e.empty()) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (first.empty())
                        first = e;
                    // Pushing next to the end stops every thread from taking another folder after
                    // the first error; only that first message is kept.
                    next = folders.size();
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    return first;
}

}  // namespace

std::string MakeBulk(const std::string &root, int files, std::size_t bytes, unsigned seed)
{
    ::mkdir(root.c_str(), 0755);
    Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.fd < 0)
        return failure("cannot open", root);
    if (::mkdirat(top.fd, "bulk", 0755) != 0 && errno != EEXIST)
        return failure("cannot make", root + "/bulk");
    Fd bulk(openFolder(top.fd, "bulk"));
    if (bulk.fd < 0)
        return failure("cannot open", root + "/bulk");
    std::uint64_t state = (static_cast<std::uint64_t>(seed) << 32) ^ 0xB01Cull;
    std::string data;
    Fd folder;
    char name[64];
    for (int i = 0; i < files; ++i) {
        // Files 0 to 99 go into d0000, file 100 starts d0001, and so on.
        if (i % 100 == 0) {
            std::snprintf(name, sizeof name, "d%04d", i / 100);
            if (::mkdirat(bulk.fd, name, 0755) != 0 && errno != EEXIST)
                return failure("cannot make", root + "/bulk/" + name);
            if (folder.fd >= 0)
                ::close(folder.fd);
            folder.fd = openFolder(bulk.fd, name);
            if (folder.fd < 0)
                return failure("cannot open", root + "/bulk/" + name);
        }
        // Sizes are uniform from 0 to 2 × bytes; with bytes 200, that is 0 to 400.
        const std::size_t size = bytes ? splitMix(state) % (2 * bytes + 1) : 0;
        // State advances by exactly two per file, so each file's size and content depend only on
        // seed and its index, not on the sizes of earlier files.
        std::uint64_t gen = splitMix(state);
        // Rounded up to whole 8-byte words (13 becomes 16), but only size bytes are written.
        data.resize((size + 7) & ~std::size_t(7));
        for (std::size_t k = 0; k < data.size(); k += 8) {
            const std::uint64_t v = splitMix(gen);
            std::memcpy(data.data() + k, &v, 8);
        }
        std::snprintf(name, sizeof name, "f%07d.dat", i);
        Fd f(::openat(folder.fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (f.fd < 0 || !writeAll(f.fd, data.data(), size))
            return failure("cannot write", root + "/bulk/" + name);
    }
    return {};
}

std::string TreeCheck::Summary() const
{
    if (Same())
        return "the same";
    // Three differences with first {"x", "y"} give "3 differences, the first: x; y".
    std::string s = std::to_string(differences) + (differences == 1 ? " difference" : " differences");
    for (std::size_t i = 0; i < first.size(); ++i)
        s += (i ? "; " : ", the first: ") + first[i];
    return s;
}

TreeCheck CompareTrees(const std::string &a, const std::string &b, const CompareSpec &spec)
{
    TreeCheck out;
    Comparer c(spec, &out);
    Fd fa(::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), fb(::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat sa {}, sb {};
    if (fa.fd < 0 || fb.fd < 0 || ::fstat(fa.fd, &sa) != 0 || ::fstat(fb.fd, &sb) != 0) {
        // Names a when a could not be opened, otherwise b; this is then the only difference, and
        // entries stays 0.
        c.differ(failure("cannot open", fa.fd < 0 ? a : b));
        return out;
    }
    c.devA_ = sa.st_dev;
    c.devB_ = sb.st_dev;
    c.owner(sb, "");
    c.folder(fa.fd, fb.fd, "");
    return out;
}

std::string RemoveTree(const std::string &path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A path that does not exist counts as removed.
    if (fd.fd < 0)
        return errno == ENOENT ? std::string() : failure("cannot open", path);
    Fd parent(::openat(fd.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {}, up {};
    if (parent.fd < 0 || ::fstat(fd.fd, &st) != 0 || ::fstat(parent.fd, &up) != 0)
        return failure("cannot look at", path);
    // A parent on another device means the path is a mount point.
    if (st.st_dev != up.st_dev)
        return path + ": a mount point, not removed";
    if (std::string e = empty(fd.fd, st.st_dev, path); !e.empty())
        return e;
    // The folder emptied, by its name in the folder held above it.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    struct stat now {};
    // The name must still refer to the folder that was emptied before it is removed.
    if (::fstatat(parent.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev)
        return path + ": changed while it was removed";
    if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0)
        return failure("cannot remove", path);
    return {};
}

long PeakKb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    // Answers 0 when the file cannot be opened or has no VmHWM line.
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    if (f)
        std::fclose(f);
    return kb;
}

int EndRemoving(const char *program, const std::string &folder, int status)
{
    // Flushes first, so the output is written out before the removal.
    std::fflush(stdout);
    std::fflush(stderr);
    if (const std::string e = RemoveTree(folder); !e.empty())
        std::fprintf(stderr, "%s: %s\n", program, e.c_str());
    return status;
}

bool ResetPeak()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    // Writing "5" to clear_refs resets the peak resident size. fclose flushes the write, so a
    // failure can show there, and both results must succeed.
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace bench
