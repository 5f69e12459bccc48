/*
 * Builds file trees for tests and compares two of them. MakeTree makes the root folder, then, when
 * asked, a fixed set of awkward names, sizes, empty entries, symlinks and hard links
 * (MakeHostile), then seeded bulk files (MakeBulk); every random content comes from RandomBytes,
 * so one seed always yields the same bytes. TreeDifferences walks both trees with lstat into maps
 * sorted by relative path, merges them in path order and reports kind, symlink target, size,
 * content, hard-link grouping and mode differences as readable lines, which SameTree turns into a
 * GoogleTest assertion. Helpers report failure through an error string and building stops at the
 * first one.
 */
#include "TreeFixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace dravio::test {
namespace {

// Reads errno when called, so it must run right after the failing call; the path is escaped with
// Printable for the message.
std::string Errno(const std::string& what, const std::string& path)
{
    return what + " " + Printable(path) + ": " + std::strerror(errno);
}

// Creates the folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& path, std::string* error)
{
    // An empty path counts as existing; Write reaches this for a top-level name such as "/x",
    // whose parent substring is "".
    if (path.empty()) return true;
    struct stat st;
    // lstat rather than stat: a symlink, even one to a folder, is reported as "not a folder"
    // instead of being followed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = "not a folder: " + Printable(path);
        return false;
    }
    // Parents first, by recursion on the part before the last slash, e.g. "/tmp/a/b" makes
    // "/tmp/a" after "/tmp"; slash > 0 keeps the recursion from reaching "" for "/".
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), error)) return false;
    // EEXIST is accepted because the folder may appear between the lstat and the mkdir, made by
    // another process meanwhile.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = Errno("mkdir", path);
        return false;
    }
    return true;
}

// Creates or truncates the file after making its folders; the mode defaults to 0644.
bool Write(const std::string& path, const std::string& bytes, std::string* error, mode_t mode = 0644)
{
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && !MakeFolders(path.substr(0, slash), error)) return false;
    // O_NOFOLLOW makes the open fail on a symlink at that path instead of writing through it; the
    // mode given here is reduced by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        *error = Errno("create", path);
        return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at `done`; EINTR retries, while 0
    // or any other error fails and closes the descriptor.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = Errno("write", path);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // fchmod sets the exact mode past the umask, so "run me.sh" keeps 0755; a failure of either
    // call is reported as "close".
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
        *error = Errno("close", path);
        return false;
    }
    return true;
}

// The target is stored as given, not resolved, so dangling and absolute targets are allowed.
bool Symlink(const std::string& target, const std::string& path, std::string* error)
{
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        *error = Errno("symlink", path);
        return false;
    }
    return true;
}

bool Link(const std::string& existing, const std::string& path, std::string* error)
{
    if (::link(existing.c_str(), path.c_str()) != 0) {
        *error = Errno("link", path);
        return false;
    }
    return true;
}

// One step of a 64-bit mixing generator: the state advances by a fixed odd constant and the sum is
// scrambled, so one starting state always gives the same sequence.
std::uint64_t SplitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Each text file holds the seed and its own relative path, so files with different names have
// different contents and a swap shows up as a content difference.
bool MakeHostile(const std::string& root, const TreeSpec& spec, std::string* e)
{
    // Content seeds are this value plus a size or a small number, e.g. the 512-byte file draws
    // from s + 512, tying every stream to spec.seed.
    const unsigned long long s = static_cast<unsigned long long>(spec.seed) << 20;
    auto file = [&](const std::string& rel, const std::string& bytes, mode_t mode = 0644) {
        return Write(root + "/" + rel, bytes, e, mode);
    };
    auto text = [&](const std::string& rel) { return file(rel, "seed " + std::to_string(spec.seed) + ": " + rel + "\n"); };

    // Used below both as a folder path inside a file name and as the home of "hard three"; Write's
    // MakeFolders creates its three nested folders.
    const std::string blanks = "dir with blank/$(touch INJECTED-3)/`touch INJECTED-4`";
    const std::vector<std::string> names = {
        "plain.txt",
        "with blank.txt",
        " leading blank",
        "trailing blank ",
        "it's quoted.txt",
        "say \"hi\".txt",
        "$(touch INJECTED-1)",
        "`touch INJECTED-2`",
        "$HOME ${PATH} $1 $$.txt",
        "semi;colon & amp | pipe > gt < lt.txt",
        "glob * ? [ab] {c,d}.txt",
        "back\\slash.txt",
        "-rf leading dash",
        "#hash ~tilde !bang %pct",
        "caf\xc3\xa9 \xc3\xbcn\xc3\xaf \xe6\x97\xa5\xe6\x9c\xac.txt",  // UTF-8
        "latin1 \xe9t\xe9.txt",                                        // not UTF-8
        "raw \xff\xfe\x80\x01.bin",
        blanks + "/file 'x' \"y\".txt",
    };
    // Returns at the first failure, with *e already set by the helper that failed.
    for (const auto& n : names)
        if (!text(n)) return false;

    // Paths over 100 bytes: a deep chain, and one name of 180 bytes.
    std::string deep = "long";
    // Each segment "/segment i of a long path" is 25 bytes, so the eight of them plus "long" come
    // to 204 bytes before the leaf name.
    for (int i = 0; i < 8; ++i) deep += "/segment " + std::to_string(i) + " of a long path";
    if (!text(deep + "/leaf at the end of a path well over one hundred bytes.txt")) return false;
    // 170 'n' bytes followed by ".name.txt" in a single path component.
    if (!text("long/" + std::string(170, 'n') + ".name.txt")) return false;

    // Empty files and folders, an executable.
    if (!file("empty", "") || !file("dir with blank/empty file", "")) return false;
    // Made directly, since no file lies inside it to create it.
    if (!MakeFolders(root + "/empty folder", e)) return false;
    if (!file("run me.sh", "#!/bin/sh\necho ran\n", 0755)) return false;

    // Sizes around the 512-byte block and the records of factors 20 and 128.
    for (std::size_t n : {std::size_t(1), std::size_t(511), std::size_t(512), std::size_t(513), std::size_t(10240),
                          std::size_t(65535), std::size_t(65537), std::size_t(1048579)})
        if (!file("sizes/" + std::to_string(n) + " bytes", RandomBytes(n, s + n))) return false;
    // bigBytes of 0 leaves out the big file.
    if (spec.bigBytes && !file("sizes/big random.bin", RandomBytes(spec.bigBytes, s + 1))) return false;

    // Symlinks, never followed by a faithful copy.
    if (!MakeFolders(root + "/links", e)) return false;
    // The links folder exists already; targets are relative, missing, absolute, holding
    // substitution text, or holding non-UTF-8 bytes, and Walk compares them as raw strings.
    if (!Symlink("../plain.txt", root + "/links/to plain", e) ||
        !Symlink("../dir with blank", root + "/links/to folder", e) ||
        !Symlink("does not exist", root + "/links/dangling", e) ||
        !Symlink("/nonexistent/dravio absolute target", root + "/links/absolute", e) ||
        !Symlink("../$(touch INJECTED-1)", root + "/links/to $(touch INJECTED-5) `x`", e) ||
        !Symlink("../latin1 \xe9t\xe9.txt", root + "/links/to latin1 \xe9", e))
        return false;

    // The first name is written with 3000 random bytes before link adds the other two; the third
    // lands in the nested folder the names loop made.
    if (spec.hardLinks) {
        if (!file("links/hard one", RandomBytes(3000, s + 2))) return false;
        if (!Link(root + "/links/hard one", root + "/links/hard 'two'", e) ||
            !Link(root + "/links/hard one", root + "/" + blanks + "/hard three", e))
            return false;
    }
    return true;
}

// File i goes into folder bulk/d(i/100), e.g. i = 1234 becomes /bulk/d0012/f0001234.dat, so each
// folder holds at most 100 files.
bool MakeBulk(const std::string& root, const TreeSpec& spec, std::string* e)
{
    // A generator state of its own; each file takes a size draw, then a content-seed draw, so
    // sizes and bytes follow from the seed and the file order.
    std::uint64_t state = (static_cast<std::uint64_t>(spec.seed) << 32) ^ 0xB01Cull;
    char name[64];
    for (int i = 0; i < spec.files; ++i) {
        // The folder is made before the first of its hundred files is written.
        if (i % 100 == 0) {
            std::snprintf(name, sizeof name, "/bulk/d%04d", i / 100);
            if (!MakeFolders(root + name, e)) return false;
        }
        std::snprintf(name, sizeof name, "/bulk/d%04d/f%07d.dat", i / 100, i);
        // Sizes fall in 0..2*bulkBytes, e.g. 0 to 2000 for bulkBytes 1000; with bulkBytes 0 every
        // file is empty and the size draw is skipped.
        const std::size_t size = spec.bulkBytes ? SplitMix(state) % (2 * spec.bulkBytes + 1) : 0;
        if (!Write(root + name, RandomBytes(size, SplitMix(state)), e)) return false;
    }
    return true;
}

// One name of a tree, as lstat sees it.
struct Entry {
    mode_t mode = 0;
    off_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    nlink_t links = 0;
    std::string target;  // symlinks
};

// Records every name under root/rel, keyed by its path relative to root; std::map orders the keys
// by bytes, which the merge in TreeDifferences depends on.
bool Walk(const std::string& root, const std::string& rel, std::map<std::string, Entry>& out, std::string* error)
{
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        *error = Errno("cannot read folder", dir);
        return false;
    }
    // Names are gathered and the stream closed before recursing, so only one folder stream is open
    // at a time.
    std::vector<std::string> names;
    while (const dirent* ent = ::readdir(d)) {
        const std::string n = ent->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        const std::string p = root + "/" + r;
        struct stat st;
        // lstat: symlinks are recorded as links, and folders reached through them are never
        // walked.
        if (::lstat(p.c_str(), &st) != 0) {
            *error = Errno("lstat", p);
            return false;
        }
        Entry en;
        en.mode = st.st_mode;
        en.size = st.st_size;
        en.dev = st.st_dev;
        en.ino = st.st_ino;
        en.links = st.st_nlink;
        if (S_ISLNK(st.st_mode)) {
            // readlink adds no terminator, so the buffer is sized past st_size and then cut to the
            // length it returns.
            std::string buf(static_cast<std::size_t>(st.st_size) + 256, '\0');
            const ssize_t len = ::readlink(p.c_str(), buf.data(), buf.size());
            if (len < 0) {
                *error = Errno("readlink", p);
                return false;
            }
            buf.resize(static_cast<std::size_t>(len));
            en.target = buf;
        }
        out.emplace(r, en);
        // The folder's own entry goes in before its contents are walked.
        if (S_ISDIR(st.st_mode) && !Walk(root, r, out, error)) return false;
    }
    return true;
}

const char* TypeName(mode_t m)
{
    if (S_ISREG(m)) return "file";
    if (S_ISDIR(m)) return "folder";
    if (S_ISLNK(m)) return "symlink";
    if (S_ISFIFO(m)) return "fifo";
    if (S_ISSOCK(m)) return "socket";
    if (S_ISCHR(m)) return "character device";
    if (S_ISBLK(m)) return "block device";
    return "unknown";
}

// The offset of the first differing byte, -1 when the contents are equal;
// -2 and the reason when a file cannot be read.
long long FirstDifference(const std::string& a, const std::string& b, std::string* error)
{
    // O_NOFOLLOW makes a name that is a symlink fail to open instead of being read through.
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    long long result = -1;
    // -2 skips the loop; the closes below still release whichever file did open.
    if (fa < 0 || fb < 0) {
        *error = Errno("cannot open", fa < 0 ? a : b);
        result = -2;
    }
    std::vector<char> ba(1 << 16), bb(1 << 16);
    long long offset = 0;
    // Each round reads one block of a, fills the same count from b and compares the common part.
    while (result == -1) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        ssize_t nb = 0;
        // Fill the same amount from b (short reads happen on pipes, not files,
        // but keep the comparison exact).
        while (na > 0 && nb < na) {
            const ssize_t n = ::read(fb, bb.data() + nb, static_cast<std::size_t>(na - nb));
            if (n <= 0) break;
            nb += n;
        }
        if (na < 0 || nb < 0) {
            *error = Errno("read", na < 0 ? a : b);
            result = -2;
            break;
        }
        // E.g. when the first 65536-byte blocks match and the second blocks differ at index 9, the
        // result is 65536 + 9 = 65545.
        const ssize_t common = std::min(na, nb);
        const auto mm = std::mismatch(ba.begin(), ba.begin() + common, bb.begin());
        if (mm.first != ba.begin() + common) {
            result = offset + (mm.first - ba.begin());
            break;
        }
        // b ended inside this block, so its first missing byte is where the files differ.
        if (na != nb) {
            result = offset + common;
            break;
        }
        // a is at its end; one more byte in b means b is longer, reported at a's length.
        if (na == 0) {
            char extra;
            if (::read(fb, &extra, 1) > 0) result = offset;
            break;
        }
        offset += na;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return result;
}

// For each regular file, the first name (in path order) of the names in the
// tree that share its inode.
std::map<std::string, std::string> LinkLeaders(const std::map<std::string, Entry>& tree)
{
    // Keyed by device and inode; since the tree iterates in path order, the earliest name is
    // stored first.
    std::map<std::pair<dev_t, ino_t>, std::string> first;
    std::map<std::string, std::string> leader;
    for (const auto& [rel, en] : tree) {
        if (!S_ISREG(en.mode)) continue;
        // A regular file with one link leads itself.
        if (en.links < 2) {
            leader[rel] = rel;
            continue;
        }
        // emplace keeps an existing entry, so later names of the same inode get the first name as
        // leader.
        const auto it = first.emplace(std::make_pair(en.dev, en.ino), rel).first;
        leader[rel] = it->second;
    }
    return leader;
}

}  // namespace

// Printable ASCII stays, a backslash is doubled and every other byte becomes \xNN, e.g. a newline
// becomes \x0a.
std::string Printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Eight bytes per draw are copied in host byte order; a tail takes the first n mod 8 bytes of one
// more draw, e.g. n = 513 uses 64 full draws and one byte of a 65th.
std::string RandomBytes(std::size_t n, unsigned long long seed)
{
    std::string s(n, '\0');
    std::uint64_t state = seed;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = SplitMix(state);
        std::memcpy(s.data() + i, &v, 8);
    }
    if (i < n) {
        const std::uint64_t v = SplitMix(state);
        std::memcpy(s.data() + i, &v, n - i);
    }
    return s;
}

::testing::AssertionResult WriteFile(const std::string& path, const std::string& bytes)
{
    std::string error;
    // Writes with the default mode 0644, making folders as needed.
    if (!Write(path, bytes, &error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

std::string ReadFile(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened gives an empty string, the same as an empty file.
    if (fd < 0) return out;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop, keeping what was read so far.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

::testing::AssertionResult MakeTree(const std::string& root, const TreeSpec& spec)
{
    std::string error;
    // In order: the root, then the awkward set when spec.hostile is set, then the bulk files,
    // which adds nothing when spec.files is 0.
    if (!MakeFolders(root, &error) || (spec.hostile && !MakeHostile(root, spec, &error)) ||
        !MakeBulk(root, spec, &error))
        return ::testing::AssertionFailure() << "cannot make the tree " << Printable(root) << ": " << error;
    return ::testing::AssertionSuccess();
}

std::vector<std::string> TreeDifferences(const std::string& a, const std::string& b, const CompareSpec& spec)
{
    std::vector<std::string> diffs;
    std::map<std::string, Entry> ta, tb;
    std::string error;
    // A walk failure gives a list holding only that error.
    if (!Walk(a, "", ta, &error) || !Walk(b, "", tb, &error)) return {error};
    // Leaders are compared by name, since inodes differ between the two trees.
    const auto la = LinkLeaders(ta), lb = LinkLeaders(tb);

    auto ia = ta.begin();
    auto ib = tb.begin();
    // Merge of two sorted maps: the smaller key is absent from the other tree; equal keys are
    // compared field by field.
    while (ia != ta.end() || ib != tb.end()) {
        if (ib == tb.end() || (ia != ta.end() && ia->first < ib->first)) {
            diffs.push_back("missing from the second tree: " + Printable(ia->first) + " (" + TypeName(ia->second.mode) +
                            ")");
            ++ia;
            continue;
        }
        if (ia == ta.end() || ib->first < ia->first) {
            diffs.push_back("only in the second tree: " + Printable(ib->first) + " (" + TypeName(ib->second.mode) + ")");
            ++ib;
            continue;
        }
        const std::string& rel = ia->first;
        const Entry& ea = ia->second;
        const Entry& eb = ib->second;
        const std::string name = Printable(rel);
        // A change of kind is reported alone; only the mode check below still runs.
        if ((ea.mode & S_IFMT) != (eb.mode & S_IFMT)) {
            diffs.push_back(name + ": " + TypeName(ea.mode) + " became " + TypeName(eb.mode));
        } else if (S_ISLNK(ea.mode)) {
            if (ea.target != eb.target)
                diffs.push_back(name + ": symlink to \"" + Printable(ea.target) + "\" became one to \"" +
                                Printable(eb.target) + "\"");
        } else if (S_ISREG(ea.mode)) {
            // Contents are read only when the sizes match.
            if (ea.size != eb.size) {
                diffs.push_back(name + ": " + std::to_string(ea.size) + " bytes became " + std::to_string(eb.size));
            } else {
                const long long at = FirstDifference(a + "/" + rel, b + "/" + rel, &error);
                if (at == -2)
                    diffs.push_back(name + ": " + error);
                else if (at >= 0)
                    diffs.push_back(name + ": bytes differ from offset " + std::to_string(at));
            }
            // Both names are regular files here, so at finds them in both leader maps.
            if (spec.hardLinks && la.at(rel) != lb.at(rel)) {
                auto sharing = [&rel](const std::string& lead) {
                    // A name that leads itself is reported as having no earlier hard link, so a
                    // copy that splits a group shows every later name changing.
                    return lead == rel ? std::string("no hard link of an earlier name")
                                       : "a hard link of \"" + Printable(lead) + "\"";
                };
                diffs.push_back(name + ": " + sharing(la.at(rel)) + " became " + sharing(lb.at(rel)));
            }
        }
        // 07777 compares permission, setuid, setgid and sticky bits; symlinks are skipped.
        if (spec.modes && !S_ISLNK(ea.mode) && (ea.mode & 07777) != (eb.mode & 07777)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, ": mode %04o became %04o", ea.mode & 07777, eb.mode & 07777);
            diffs.push_back(name + buf);
        }
        ++ia;
        ++ib;
    }
    return diffs;
}

::testing::AssertionResult SameTree(const std::string& a, const std::string& b, const CompareSpec& spec)
{
    const auto diffs = TreeDifferences(a, b, spec);
    if (diffs.empty()) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    r << "the trees " << Printable(a) << " and " << Printable(b) << " differ in " << diffs.size()
      << (diffs.size() == 1 ? " place" : " places");
    // At most spec.listed differences are listed, then "..." when there are more.
    for (std::size_t i = 0; i < diffs.size() && i < spec.listed; ++i) r << "\n  " << diffs[i];
    if (diffs.size() > spec.listed) r << "\n  ...";
    return r;
}

}  // namespace dravio::test
