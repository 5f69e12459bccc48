/*
 * Extracts a qva archive from a VolumeSource into the current folder. runExtract builds an
 * Extractor whose run reads the volume header, then decodes entries (fixed part, path, link text,
 * then data) through fill, read and skip; these pull records from the source and, at the end of a
 * changeable volume, call changeVolume to prompt the operator and check the next volume's header.
 * Each entry is translated, filtered by the requested names, checked for a safe path and written
 * below a parent folder kept open, files and links under a ".part" name that is renamed into place
 * once complete. The file-scope g_partDirFd and g_partName are shared with the handler that
 * installExtractSignalHandlers sets, so a run ended by a signal removes its half-written file.
 */
#include "Extract.h"

#include "QvaArchive.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qva {
namespace {

// The file being written, so that a signal can take it down again: it only
// gets its real name once it is complete.
volatile sig_atomic_t g_partDirFd = -1;
// Holds ".qva-<pid>-<counter>.part"; written by createPart and writeLink, and unlinked by onSignal
// relative to g_partDirFd.
char g_partName[64];

// Removes the part file if one is pending, then restores the default action and raises the signal
// again, so the process ends by that signal and its parent sees which one.
void onSignal(int sig)
{
    const int fd = g_partDirFd;
    if (fd >= 0)
        ::unlinkat(fd, g_partName, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// For the tests' abort: with QVA_HOLD_AFTER_FIRST_FILE naming a file, the
// run creates that file once its first file is written and then holds until
// the file is removed (or for a minute at most), so that a test can abort
// it at a point it knows to be in the middle of the archive.
void holdAfterFirstFile()
{
    // Unset or empty: returns at once.
    const char *marker = std::getenv("QVA_HOLD_AFTER_FIRST_FILE");
    if (!marker || !*marker)
        return;
    // Flushes every stream, so the test sees the output up to this point before it acts on the
    // marker.
    std::fflush(nullptr);
    { std::ofstream(marker).put('\n'); }
    // Checks every 10 ms, at most 6000 times: 60 seconds.
    for (int i = 0; i < 6000 && ::access(marker, F_OK) == 0; ++i)
        ::usleep(10000);
}

// Goes on after short writes and EINTR; a write of 0 bytes counts as a failure.
bool writeAll(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The components of a path that is safe to create below the current
// folder; false for an absolute path, a ".." component, an empty path and a
// path with a NUL byte (the system would cut it there).
bool safeComponents(const std::string &path, std::vector<std::string> &out)
{
    // "a//./b/" gives {"a", "b"}; "a/../b" gives false; "." and "./" give true with no parts,
    // which handle accepts only for a folder.
    out.clear();
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
        return false;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const std::string part = path.substr(pos, slash - pos);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            out.push_back(part);
        pos = slash + 1;
    }
    return true;
}

// A path or content name compared without leading "./" and trailing "/".
std::string comparable(std::string s)
{
    // "././a/" and ".//a" both become "a"; "./" becomes empty, while "." and "/" stay as they are.
    while (s.size() >= 2 && s.compare(0, 2, "./") == 0) {
        s.erase(0, 2);
        while (!s.empty() && s.front() == '/')
            s.erase(0, 1);
    }
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Name "Media" matches "Media" and "./Media/sub/x" but not "MediaX/y"; an empty name or "."
// matches nothing.
bool atOrBelow(const std::string &path, const std::string &name)
{
    const std::string p = comparable(path);
    const std::string n = comparable(name);
    if (n.empty() || n == ".")
        return false;
    return p == n || (p.size() > n.size() && p.compare(0, n.size(), n) == 0 && p[n.size()] == '/');
}

// Holds the state of one run: the read position in the current record, the volume being read, the
// counts for the summary and the cached parent folder. It is made for a single call of run.
class Extractor {
public:
    Extractor(const ExtractOptions &options, VolumeSource &source, Report &report)
        : o_(options), src_(source), r_(report), matched_(options.names.size(), false)
    {
    }
    ~Extractor()
    {
        if (parentFd_ >= 0)
            ::close(parentFd_);
        if (rootFd_ >= 0)
            ::close(rootFd_);
    }

    int run();

private:
    // Why reading ended early; None when it ended at the end entry or did not start.
    enum class Stop { None, CutShort, UserStopped, ReadFailed, Damaged };

    bool fill();
    bool read(void *out, std::size_t n);
    bool skip(std::uint64_t n);
    // consumed_ counts data bytes over all records and volumes; it locates a damaged entry in the
    // error message.
    void consume(std::size_t n)
    {
        cur_ += n;
        avail_ -= n;
        consumed_ += n;
    }
    bool changeVolume();
    bool operatorSaysGoOn();
    bool handle(const Entry &e);
    bool writeFile(int parent, const std::string &leaf, const Entry &e, const std::string &shown);
    bool writeLink(int parent, const std::string &leaf, const Entry &e, const std::string &shown);
    int createPart(int parent);
    void dropPart(int parent);
    int parentFolder(const std::vector<std::string> &parts, std::string &why);
    std::string translate(const std::string &path) const;
    bool selected(const std::string &stored, const std::string &target);
    void list(const Entry &e, const std::string &shown);
    void summary();

    const ExtractOptions &o_;
    VolumeSource &src_;
    Report &r_;
    // One flag per requested name, set by selected; names left unset are warned about at the end.
    std::vector<bool> matched_;

    // cur_ and avail_ are the unread rest of the record src_.data last gave; avail_ 0 makes fill
    // ask for the next one.
    const char *cur_ = nullptr;
    std::size_t avail_ = 0;
    std::uint64_t consumed_ = 0;
    Stop stop_ = Stop::None;

    std::string archiveId_;
    // The volume being read; changeVolume asks for volume_ + 1.
    long long volume_ = 0;
    int volumesRead_ = 0;

    std::uint64_t files_ = 0, folders_ = 0, kept_ = 0, bytes_ = 0;
    ProgressLines progress_;

    // The folder current when run starts; every extracted path is resolved from it.
    int rootFd_ = -1;
    // parentFd_ is the last parent folder opened and parentParts_ its components; parentFolder
    // reuses it while entries stay in that folder.
    int parentFd_ = -1;
    std::vector<std::string> parentParts_;
    // Gives each part-name attempt a new name.
    unsigned partCounter_ = 0;
};

// Returns true only with avail_ > 0; a record of 0 bytes, or a change of volume, goes round the
// loop again. On false, stop_ tells why.
bool Extractor::fill()
{
    while (avail_ == 0) {
        std::string why;
        const char *p = nullptr;
        std::size_t n = 0;
        switch (src_.data(p, n, why)) {
        case VolumeSource::Read::Data:
            cur_ = p;
            avail_ = n;
            break;
        case VolumeSource::Read::EndOfVolume:
        case VolumeSource::Read::EndOfData:
            // A source that cannot change volumes ends here: the archive is cut short.
            if (!src_.changeable()) {
                stop_ = Stop::CutShort;
                return false;
            }
            // changeVolume sets stop_ itself when the operator quits.
            if (!changeVolume())
                return false;
            break;
        case VolumeSource::Read::TooLong:
            r_.error(kErrRecordLength, why);
            stop_ = Stop::ReadFailed;
            return false;
        case VolumeSource::Read::Failed:
            r_.error(kErrTapeRead, why);
            stop_ = Stop::ReadFailed;
            return false;
        }
    }
    return true;
}

// Copies across record boundaries; on false the buffer may be only partly filled.
bool Extractor::read(void *out, std::size_t n)
{
    auto *to = static_cast<char *>(out);
    while (n > 0) {
        if (!fill())
            return false;
        const std::size_t k = std::min(n, avail_);
        std::memcpy(to, cur_, k);
        consume(k);
        to += k;
        n -= k;
    }
    return true;
}

// Passes over the data of entries not extracted, so the next entry is read at its start.
bool Extractor::skip(std::uint64_t n)
{
    while (n > 0) {
        if (!fill())
            return false;
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, avail_));
        consume(k);
        n -= k;
    }
    return true;
}

// The operator's answer to a prompt: an empty line goes on, "Q" stops (so
// does the end of the input); character 3 is an interrupt.
bool Extractor::operatorSaysGoOn()
{
    // Flushes the report so the prompt is seen before the wait for the answer.
    r_.flush();
    std::string line;
    for (;;) {
        char c = 0;
        // Reads one byte at a time, so nothing after the answer's line is taken from answerFd.
        const ssize_t n = ::read(o_.answerFd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input, or a read error, with nothing typed counts as Q; after a partial line,
        // that line is judged as it stands.
        if (n <= 0) {
            if (line.empty())
                return false;
            break;
        }
        // With the handlers installed this removes the pending part file and ends the run; a tape
        // change inside a file's data comes while that file's part is pending.
        if (c == 3)
            std::raise(SIGINT);
        if (c == '\n')
            break;
        line.push_back(c);
    }
    // Trims blanks and a trailing CR: " q \r" becomes "q" and stops; anything else, "x" too, goes
    // on.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.erase(0, 1);
    return !(line == "Q" || line == "q");
}

// Prompts until the right volume is in the drive or the operator quits: the first prompt is Q120,
// each later one A121 with the reason the last try failed.
bool Extractor::changeVolume()
{
    const long long next = volume_ + 1;
    const std::string wanted = "volume " + std::to_string(next) + " of archive " + escapeName(archiveId_);
    std::string reason;
    for (;;) {
        // Lets go of the drive before every prompt, so the tape can be ejected and the drive used
        // by others while the archiver waits.
        src_.release();
        if (reason.empty()) {
            r_.line("qva: [Q120] end of volume " + std::to_string(volume_) + " of archive " + escapeName(archiveId_) +
                    ": insert volume " + std::to_string(next) + " and press RETURN to go on, or enter Q to quit");
        } else {
            r_.line("qva: [A121] " + reason + ": insert " + wanted + " and press RETURN to go on, or enter Q to quit");
        }
        if (!operatorSaysGoOn()) {
            stop_ = Stop::UserStopped;
            return false;
        }
        std::string why;
        // A drive that cannot be taken back leads to another prompt, with its reason.
        if (!src_.reacquire(why)) {
            reason = why;
            continue;
        }
        std::string record;
        const VolumeSource::Read r = src_.header(record, why);
        // An answer given before the tape was changed lands here: the drive still stands at the
        // end of the first tape.
        if (r == VolumeSource::Read::EndOfData) {
            reason = "no archive on the tape in the drive (" + why + ")";
            continue;
        }
        if (r != VolumeSource::Read::Data) {
            reason = why;
            continue;
        }
        std::map<std::string, std::string> fields;
        const HeaderStatus hs = parseHeader(record, fields);
        if (hs != HeaderStatus::Ok) {
            reason = hs == HeaderStatus::Damaged ? "the archive header on the tape in the drive is damaged"
                                                 : "the tape in the drive holds no qva archive";
            continue;
        }
        VolumeHeader h;
        if (!volumeHeaderFrom(fields, h, &why)) {
            reason = why;
            continue;
        }
        // The archive id has to match and the volume has to be exactly the next one; volume 3 when
        // 2 is wanted is refused, naming 3.
        if (h.archiveId != archiveId_ || h.volume != next) {
            reason = "the tape in the drive holds volume " + std::to_string(h.volume) + " of archive " +
                     escapeName(h.archiveId);
            continue;
        }
        volume_ = next;
        ++volumesRead_;
        return true;
    }
}

// The first entry whose prefix matches wins, in the file's order; the prefix is plain text with no
// component boundary: "/Volumes/" to "./" turns "/Volumes/Media/x" into "./Media/x".
std::string Extractor::translate(const std::string &path) const
{
    for (const auto &[from, to] : o_.translations) {
        if (!from.empty() && path.compare(0, from.size(), from) == 0)
            return to + path.substr(from.size());
    }
    return path;
}

// Checks every name, not just up to the first match, so each name that matches is marked found;
// both the stored and the translated path count.
bool Extractor::selected(const std::string &stored, const std::string &target)
{
    if (o_.names.empty())
        return true;
    bool any = false;
    for (std::size_t i = 0; i < o_.names.size(); ++i) {
        if (atOrBelow(stored, o_.names[i]) || atOrBelow(target, o_.names[i])) {
            matched_[i] = true;
            any = true;
        }
    }
    return any;
}

// Writes volume, type, size, the permission bits in four octal digits and the escaped path, as in
// "VL:|1|F|3145745|0644|./Media/sub/big.bin".
void Extractor::list(const Entry &e, const std::string &shown)
{
    if (o_.verbosity <= 0)
        return;
    std::fprintf(r_.stream(), "VL:|%lld|%c|%llu|%04o|%s\n", volume_, e.type, static_cast<unsigned long long>(e.size),
                 static_cast<unsigned>(e.mode & 07777), escapeName(shown).c_str());
}

// The folder that holds the last part, created as needed; never through a
// symbolic link.  The last one is kept open for the entries that follow.
int Extractor::parentFolder(const std::vector<std::string> &parts, std::string &why)
{
    // Every component but the leaf; handle calls this only with at least one part.
    const std::size_t count = parts.size() - 1;
    // The same folder as the last entry's reuses the open descriptor without walking the path
    // again.
    if (parentFd_ >= 0 && parentParts_.size() == count && std::equal(parentParts_.begin(), parentParts_.end(), parts.begin()))
        return parentFd_;
    if (parentFd_ >= 0)
        ::close(parentFd_);
    parentFd_ = -1;
    parentParts_.clear();
    // Walks from a fresh descriptor of the root, so closing descriptors on the way never closes
    // rootFd_.
    int fd = ::openat(rootFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char *name = parts[i].c_str();
        // O_NOFOLLOW on each component: a link where a folder is expected fails with ELOOP or
        // ENOTDIR and is reported as such, not followed.
        int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is let through: something came into being between the open and mkdirat, and
            // the next open decides.
            if (::mkdirat(fd, name, 0755) != 0 && errno != EEXIST) {
                why = std::strerror(errno);
                ::close(fd);
                return -1;
            }
            next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            why = errno == ELOOP || errno == ENOTDIR ? escapeName(parts[i]) + " is a link or not a folder"
                                                     : std::string(std::strerror(errno));
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    // The cache is filled only after a whole walk succeeded; after a failure it stays empty.
    parentFd_ = fd;
    parentParts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    return fd;
}

// O_EXCL never reuses an existing file: up to 100 names are tried before EEXIST is given up on.
// g_partDirFd is set only once the file exists.
int Extractor::createPart(int parent)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(g_partName, sizeof g_partName, ".qva-%d-%u.part", static_cast<int>(::getpid()), partCounter_++);
        const int fd = ::openat(parent, g_partName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            g_partDirFd = parent;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// g_partDirFd is cleared before the unlink, so a signal in between does not unlink the name again.
void Extractor::dropPart(int parent)
{
    g_partDirFd = -1;
    ::unlinkat(parent, g_partName, 0);
}

// A part that cannot be made still has its data skipped, so the stream stays at the next entry.
bool Extractor::writeFile(int parent, const std::string &leaf, const Entry &e, const std::string &shown)
{
    const int fd = createPart(parent);
    if (fd < 0) {
        r_.error(kErrWrite, "cannot write " + escapeName(shown) + ": " + std::strerror(errno));
        return skip(e.size);
    }
    if (o_.verbosity > 0)
        progress_.start(e.size);
    bool ok = true;
    int err = 0;
    std::uint64_t done = 0;
    // After a failed write the loop keeps consuming the entry's data without writing, so the next
    // entry is read at its start; err keeps the first errno.
    while (done < e.size) {
        // The stream cannot be read on (cut short, Q at a tape change, a read error): the part is
        // removed and the run ends.
        if (!fill()) {
            ::close(fd);
            dropPart(parent);
            return false;
        }
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(e.size - done, avail_));
        if (ok && !writeAll(fd, cur_, k)) {
            ok = false;
            err = errno;
        }
        consume(k);
        done += k;
        if (ok && o_.verbosity > 0)
            progress_.update(r_, done);
    }
    // Only the 0777 bits are set; the access time is left as is (UTIME_OMIT) and the modification
    // time is the entry's, in whole seconds.
    if (ok) {
        ::fchmod(fd, e.mode & 0777);
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(e.mtime), 0}};
        ::futimens(fd, times);
    }
    // A failing close counts as a write error.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // The rename comes last, so the name appears only for a complete file; with overwrite it
    // replaces an existing file of that name.
    if (ok && ::renameat(parent, g_partName, parent, leaf.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // A write error still returns true: the stream is at the next entry and the run goes on.
    if (!ok) {
        dropPart(parent);
        r_.error(kErrWrite, "cannot write " + escapeName(shown) + ": " + std::strerror(err));
        return true;
    }
    // The file is complete and named, so a signal must no longer remove anything.
    g_partDirFd = -1;
    ++files_;
    bytes_ += e.size;
    // The test hold comes after the first file only.
    if (files_ == 1)
        holdAfterFirstFile();
    return true;
}

// Makes the link under a part name and renames it into place, as writeFile does; it reads nothing
// from the stream.
bool Extractor::writeLink(int parent, const std::string &leaf, const Entry &e, const std::string &shown)
{
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        std::snprintf(g_partName, sizeof g_partName, ".qva-%d-%u.part", static_cast<int>(::getpid()), partCounter_++);
        // Retries names like createPart, up to 100, while the name is taken.
        if (::symlinkat(e.link.c_str(), parent, g_partName) == 0)
            made = true;
        else if (errno != EEXIST)
            break;
    }
    if (!made) {
        r_.error(kErrWrite, "cannot write " + escapeName(shown) + ": " + std::strerror(errno));
        return true;
    }
    // Set only after the link exists, so a signal removes the part link.
    g_partDirFd = parent;
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(e.mtime), 0}};
    ::utimensat(parent, g_partName, times, AT_SYMLINK_NOFOLLOW);
    if (::renameat(parent, g_partName, parent, leaf.c_str()) != 0) {
        const int err = errno;
        dropPart(parent);
        r_.error(kErrWrite, "cannot write " + escapeName(shown) + ": " + std::strerror(err));
        return true;
    }
    g_partDirFd = -1;
    ++files_;
    return true;
}

// Extracts one entry; false when the stream cannot be read on.
bool Extractor::handle(const Entry &e)
{
    const std::string target = translate(e.path);
    if (!selected(e.path, target))
        return skip(e.size);
    std::vector<std::string> parts;
    // No parts at all is accepted only for a folder entry, meaning the current folder.
    if (!safeComponents(target, parts) || (parts.empty() && e.type != 'D')) {
        r_.warning(kWarnUnsafePath, "unsafe path, not extracted: " + escapeName(target));
        return skip(e.size);
    }
    if (parts.empty())
        return true;  // the current folder itself
    std::string why;
    const int parent = parentFolder(parts, why);
    if (parent < 0) {
        r_.error(kErrWrite, "cannot make the folder of " + escapeName(target) + ": " + why);
        return skip(e.size);
    }
    const std::string &leaf = parts.back();
    struct stat st {};
    // Checked without following links, so a link at the leaf counts as existing in its own right.
    const bool exists = ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (e.type == 'D') {
        if (exists && !S_ISDIR(st.st_mode)) {
            r_.error(kErrWrite, "cannot make the folder " + escapeName(target) + ": something else has its name");
            return true;
        }
        // Adds 0700 so the owner can always create the folder's entries; a folder already there is
        // kept with its mode and still listed and counted.
        if (!exists && ::mkdirat(parent, leaf.c_str(), (e.mode & 0777) | 0700) != 0 && errno != EEXIST) {
            r_.error(kErrWrite, "cannot make the folder " + escapeName(target) + ": " + std::strerror(errno));
            return true;
        }
        list(e, target);
        ++folders_;
        return true;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        r_.error(kErrWrite, "cannot write " + escapeName(target) + ": a folder has its name");
        return skip(e.size);
    }
    // Anything else already there is kept unless overwrite is set, and the entry's data is
    // skipped.
    if (exists && !o_.overwrite) {
        r_.warning(kWarnFileKept, "file exists, not overwritten: " + escapeName(target));
        ++kept_;
        return skip(e.size);
    }
    list(e, target);
    // Any type but 'F' (and 'D', handled above) is written as a link.
    return e.type == 'F' ? writeFile(parent, leaf, e, target) : writeLink(parent, leaf, e, target);
}

// Printed only when verbose; kilobytes round up: 3145745 bytes gives (3145745 + 1023) / 1024 =
// 3073KB.
void Extractor::summary()
{
    if (o_.verbosity <= 0)
        return;
    r_.line(kSummaryMarker);
    r_.line("Archive: " + escapeName(archiveId_) + ", volumes read: " + std::to_string(volumesRead_));
    r_.line("Files written: " + std::to_string(files_));
    r_.line("Folders written: " + std::to_string(folders_));
    r_.line("Files kept: " + std::to_string(kept_));
    r_.line("Data: " + std::to_string(bytes_) + " bytes (" + std::to_string((bytes_ + 1023) / 1024) + "KB) written");
    r_.line("Warnings: " + std::to_string(r_.warnings()) + ", errors: " + std::to_string(r_.errors()));
}

// The exit code after a "Q" at a tape change: kExitStopped, or the number
// in QVA_QUIT_EXIT (so that tests can have an archiver that exits 0 after
// being told to quit).
int quitExitCode()
{
    // "0" gives 0; "abc", "300" and "-1" give kExitStopped.
    const char *v = std::getenv("QVA_QUIT_EXIT");
    if (!v || !*v)
        return kExitStopped;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end && *end == '\0' && n >= 0 && n < 256 ? static_cast<int>(n) : kExitStopped;
}

// Opens the current folder, reads and checks the header, reads the entries, then reports; each
// header problem returns its own exit code before anything is written.
int Extractor::run()
{
    rootFd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) {
        r_.error(kErrWrite, std::string("cannot open the current folder: ") + std::strerror(errno));
        return kExitErrors;
    }

    std::string record, why;
    // No data at all at the start is a warning with its own exit code, which is how a run past the
    // last archive on a tape ends.
    switch (src_.header(record, why)) {
    case VolumeSource::Read::Data:
        break;
    case VolumeSource::Read::EndOfData:
    case VolumeSource::Read::EndOfVolume:
        r_.warning(kWarnReadError, "archive read error - end of data (" + why + ")");
        return kExitEndOfData;
    case VolumeSource::Read::TooLong:
        r_.error(kErrRecordLength, why);
        return kExitErrors;
    case VolumeSource::Read::Failed:
        r_.error(kErrTapeRead, why);
        return kExitErrors;
    }
    std::map<std::string, std::string> fields;
    const HeaderStatus hs = parseHeader(record, fields);
    if (hs == HeaderStatus::Damaged) {
        r_.warning(kWarnHeaderDamaged, "archive header damaged");
        return kExitNotArchive;
    }
    if (hs != HeaderStatus::Ok) {
        r_.warning(kWarnNotQva, "not a qva archive");
        return kExitNotArchive;
    }
    VolumeHeader h;
    if (!volumeHeaderFrom(fields, h, &why)) {
        r_.warning(kWarnHeaderDamaged, "archive header damaged: " + why);
        return kExitNotArchive;
    }
    archiveId_ = h.archiveId;
    volume_ = h.volume;
    volumesRead_ = 1;

    bool ended = false;
    bool readOn = true;
    // A later volume is refused without anyFirstVolume; with it, a negative entry means no file
    // begins on this volume, otherwise skipping h.entry bytes of the file continued from the last
    // volume reaches the first entry that begins here.
    if (h.volume != 1) {
        if (!o_.anyFirstVolume) {
            r_.error(kErrNotFirstVolume, "this is volume " + std::to_string(h.volume) + " of archive " +
                                             escapeName(archiveId_) + ", not its first; -QV reads it");
            readOn = false;
            ended = true;
        } else if (h.entry < 0) {
            r_.warning(kWarnNoEntryHere, "no file begins on volume " + std::to_string(h.volume) + " of archive " +
                                             escapeName(archiveId_));
            readOn = false;
            ended = true;
        } else {
            readOn = skip(static_cast<std::uint64_t>(h.entry));
        }
    }
    // Each entry is its fixed part, its path, its link text and then its data, which handle reads
    // or skips; type 'E' ends the archive.
    while (readOn) {
        unsigned char fixed[kEntryFixedSize];
        if (!read(fixed, sizeof fixed))
            break;
        Entry e;
        std::uint32_t pathLength = 0, linkLength = 0;
        if (!decodeEntryFixed(fixed, e, pathLength, linkLength)) {
            // consumed_ less the fixed part just read: the byte where the bad entry began.
            r_.error(kErrDamaged, "archive damaged: no entry at byte " + std::to_string(consumed_ - sizeof fixed) +
                                      " of its data");
            stop_ = Stop::Damaged;
            break;
        }
        e.path.resize(pathLength);
        e.link.resize(linkLength);
        if (!read(e.path.data(), pathLength) || !read(e.link.data(), linkLength))
            break;
        if (e.type == 'E') {
            ended = true;
            break;
        }
        if (!handle(e))
            break;
    }
    // The volume is finished only when the archive ended at its end entry, was refused, had no
    // entry here or was damaged; not when it was cut short, failed to read or was stopped.
    if (ended || stop_ == Stop::Damaged)
        src_.finishVolume();
    if (stop_ == Stop::CutShort)
        r_.error(kErrDamaged, "archive cut short: its data ends before its end");
    if (stop_ == Stop::UserStopped)
        r_.error(kErrStopped, "stopped at the tape change: volume " + std::to_string(volume_ + 1) + " of archive " +
                                  escapeName(archiveId_) + " was not read");
    // Names never matched are warned about, except those that compare empty, such as "./".
    for (std::size_t i = 0; i < o_.names.size(); ++i) {
        if (!matched_[i] && !comparable(o_.names[i]).empty())
            r_.warning(kWarnNameNotFound, "not found in the archive: " + escapeName(o_.names[i]));
    }
    summary();
    r_.flush();
    // A stop by the operator sets the exit code whatever the error count.
    if (stop_ == Stop::UserStopped)
        return quitExitCode();
    return r_.errors() > 0 ? kExitErrors : kExitOk;
}

}  // namespace

// Each line gives the prefix up to its first blank or tab and the rest, trimmed, as its
// replacement; "/Volumes/    ./" gives ("/Volumes/", "./"). A trailing CR is dropped, lines with
// no prefix are passed over, and an empty replacement removes the prefix.
bool readTranslateFile(const std::string &path, std::vector<std::pair<std::string, std::string>> &out,
                       std::string &why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read the translate file " + escapeName(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t gap = line.find_first_of(" \t");
        const std::string from = line.substr(0, gap);
        if (from.empty())
            continue;
        std::string to;
        if (gap != std::string::npos) {
            const std::size_t start = line.find_first_not_of(" \t", gap);
            if (start != std::string::npos)
                to = line.substr(start);
            while (!to.empty() && (to.back() == ' ' || to.back() == '\t'))
                to.pop_back();
        }
        // Kept in the file's order, which translate follows, first match winning.
        out.emplace_back(from, to);
    }
    return true;
}

// One Extractor per run; it closes its folder descriptors when it goes out of scope at return.
int runExtract(const ExtractOptions &options, VolumeSource &source, Report &report)
{
    Extractor x(options, source, report);
    return x.run();
}

// The same handler for all four; SIGPIPE is among them, so output to a closed pipe also ends the
// run without a part file.
void installExtractSignalHandlers()
{
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(sig, &sa, nullptr);
}

}  // namespace qva
