/*
 * Builds and reads the qva archive format. Each volume starts with a fixed-size text header
 * record, followed by a stream of binary entries: a fixed head, then the path and link text, then,
 * for files, exactly `size` content bytes. ArchiveWriter walks a source tree with fstatat/openat
 * relative to open folder descriptors and emits one entry per folder, file or link, visiting names
 * in sorted order. All bytes go through put, which stops every later write once the sink fails.
 * finish appends the 'E' end entry, so it must be the last call. Per-item problems go to the
 * optional listener and do not stop the walk.
 */
#include "QvaArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qva {
namespace {

constexpr char kEntryMagic[4] = {'Q', 'V', 'E', '1'};
constexpr std::size_t kCopyChunk = 256 * 1024;

// Writes big-endian: 0x01020304 becomes the bytes 01 02 03 04.
void put32(std::string &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put64(std::string &out, std::uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Reads `bytes` (at most 8) big-endian bytes, the inverse of put32 and put64.
std::uint64_t get(const unsigned char *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Header fields are one per line, so a newline inside a value would split it into a bogus extra
// line.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string errnoText(int err) { return std::strerror(err); }

// Joins a stored folder name and an item name.
std::string join(const std::string &stored, const std::string &name)
{
    // Avoids a doubled slash: join("a/", "b") and join("a", "b") both give "a/b", and join("/",
    // "x") gives "/x".
    if (!stored.empty() && stored.back() == '/')
        return stored + name;
    return stored + "/" + name;
}

// The stored name without its trailing slashes ("/" stays "/").
std::string withoutTrailingSlashes(std::string s)
{
    // The loop stops at one character, so "/" survives while "a//" becomes "a".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace

// ---- header record -----------------------------------------------------

HeaderStatus parseHeader(std::string_view data, std::map<std::string, std::string> &fields)
{
    // Gives Empty for no data and NotQva when the first line is not the magic line. It gives Ok
    // only on reaching the END line, and Damaged if the data runs out first. Lines without '=' are
    // ignored, and a repeated key keeps its last value.
    if (data.empty())
        return HeaderStatus::Empty;
    std::size_t pos = 0;
    auto nextLine = [&](std::string_view &line) {
        if (pos >= data.size())
            return false;
        const std::size_t nl = data.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? data.size() : nl;
        line = data.substr(pos, end - pos);
        // A last line with no newline still counts, and pos then sits at the end, so the next call
        // returns false.
        pos = nl == std::string_view::npos ? data.size() : nl + 1;
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line != kHeaderMagic)
        return HeaderStatus::NotQva;
    while (nextLine(line)) {
        if (line == kHeaderEnd)
            return HeaderStatus::Ok;
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            fields[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return HeaderStatus::Damaged;
}

std::string headerRecord(const VolumeHeader &h)
{
    std::string text = std::string(kHeaderMagic) + "\n";
    text += "archive_id=" + oneLine(h.archiveId) + "\n";
    text += "volume=" + std::to_string(h.volume) + "\n";
    text += "label=" + oneLine(h.label) + "\n";
    text += "created=" + oneLine(h.created) + "\n";
    text += "bufsize=" + std::to_string(h.bufsize) + "\n";
    text += "entry=" + std::to_string(h.entry) + "\n";
    text += std::string(kHeaderEnd) + "\n";
    // Over-long texts are cut: the record has a fixed size and must end
    // with its END line.
    if (text.size() > kHeaderSize) {
        // Cuts the three free texts to 256 bytes and builds the record again.
        VolumeHeader shorter = h;
        shorter.label = shorter.label.substr(0, 256);
        shorter.created = shorter.created.substr(0, 256);
        shorter.archiveId = shorter.archiveId.substr(0, 256);
        return headerRecord(shorter);
    }
    // Zero padding gives every record the same length; parseHeader stops at END, so the padding is
    // never read as fields.
    text.resize(kHeaderSize, '\0');
    return text;
}

// Accepts only ASCII digits with an optional leading '-' when allowNegative is set, so "-" alone,
// "+5" and " 5" fail. The 18-digit cap keeps v*10 below the long long limit, because 10^18 is less
// than about 9.22*10^18.
bool plainNumber(std::string_view text, long long &value, bool allowNegative)
{
    bool negative = false;
    if (allowNegative && !text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 18)
        return false;
    long long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

bool volumeHeaderFrom(const std::map<std::string, std::string> &fields, VolumeHeader &h, std::string *why)
{
    auto field = [&](const char *key) {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    auto fail = [&](const std::string &reason) {
        if (why)
            *why = reason;
        return false;
    };
    h.archiveId = field("archive_id");
    h.label = field("label");
    h.created = field("created");
    // A missing key reads as an empty string, which plainNumber rejects. The three texts are
    // already stored in h even when a later check fails.
    long long n = 0;
    if (!plainNumber(field("volume"), n) || n < 1)
        return fail("the header has no usable volume number");
    h.volume = n;
    // bufsize must lie in 1..0xffffff (16777215).
    if (!plainNumber(field("bufsize"), n) || n < 1 || n > 0xffffff)
        return fail("the header has no usable bufsize");
    h.bufsize = static_cast<std::size_t>(n);
    const std::string entry = field("entry");
    // A missing entry means 0. -1 is accepted, and anything below -1 is refused.
    if (entry.empty()) {
        h.entry = 0;
    } else if (!plainNumber(entry, n, true) || n < -1) {
        return fail("the header's entry value is not a number");
    } else {
        h.entry = n;
    }
    return true;
}

// ---- entries -----------------------------------------------------------

std::string encodeEntry(const Entry &e)
{
    // Layout: magic at 0..3, type at 4, mode at 5..8, mtime at 9..16, size at 17..24, path length
    // at 25..28, link length at 29..32. This makes a 33-byte fixed part, followed by the path and
    // then the link.
    std::string out(kEntryMagic, sizeof kEntryMagic);
    out.push_back(e.type);
    put32(out, e.mode);
    put64(out, static_cast<std::uint64_t>(e.mtime));
    put64(out, e.size);
    put32(out, static_cast<std::uint32_t>(e.path.size()));
    put32(out, static_cast<std::uint32_t>(e.link.size()));
    out += e.path;
    out += e.link;
    return out;
}

// Expects the 33-byte fixed part and hands back the name lengths so the caller can read the names.
// It rejects an unknown type, an overlong name, a non-file entry with a size, and sizes above
// 2^62.
bool decodeEntryFixed(const unsigned char *fixed, Entry &e, std::uint32_t &pathLength, std::uint32_t &linkLength)
{
    if (std::memcmp(fixed, kEntryMagic, sizeof kEntryMagic) != 0)
        return false;
    e.type = static_cast<char>(fixed[4]);
    if (e.type != 'F' && e.type != 'D' && e.type != 'L' && e.type != 'E')
        return false;
    e.mode = static_cast<std::uint32_t>(get(fixed + 5, 4));
    e.mtime = static_cast<std::int64_t>(get(fixed + 9, 8));
    e.size = get(fixed + 17, 8);
    pathLength = static_cast<std::uint32_t>(get(fixed + 25, 4));
    linkLength = static_cast<std::uint32_t>(get(fixed + 29, 4));
    if (pathLength > kMaxNameLength || linkLength > kMaxNameLength)
        return false;
    if (e.type != 'F' && e.size != 0)
        return false;
    if (e.size > (std::uint64_t(1) << 62))
        return false;
    return true;
}

std::string escapeName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Control bytes, DEL, '|' and backslash become a backslash plus three octal digits:
        // newline gives "\012" and '|' gives "\174". Because backslash itself is escaped, the
        // output reads back without ambiguity.
        if (c < 0x20 || c == 0x7f || c == '|' || c == '\\') {
            // Room for the backslash, three digits and the terminating NUL.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// ---- writing -----------------------------------------------------------

ArchiveWriter::ArchiveWriter(Sink &sink, CreateListener *listener) : sink_(sink), listener_(listener) {}

bool ArchiveWriter::put(const void *data, std::size_t length)
{
    // After the first sink failure every later write is refused. offset_ counts only bytes the
    // sink accepted.
    if (failed_)
        return false;
    if (length == 0)
        return true;
    if (!sink_.write(data, length)) {
        failed_ = true;
        return false;
    }
    offset_ += length;
    return true;
}

bool ArchiveWriter::addEntry(const Entry &e, std::string_view data)
{
    // The start offset is recorded before the head is written, so it points at the entry's magic.
    starts_.push_back(offset_);
    const std::string head = encodeEntry(e);
    return put(head.data(), head.size()) && put(data.data(), data.size());
}

bool ArchiveWriter::finish()
{
    Entry end;
    end.type = 'E';
    end.mode = 0;
    return addEntry(end);
}

bool ArchiveWriter::add(const std::string &source, const std::string &stored)
{
    // The top name is resolved from the current folder. The result reflects only sink failure;
    // read errors on items are reported to the listener and skipped.
    addAt(AT_FDCWD, source, stored, true);
    return !failed_;
}

void ArchiveWriter::addAt(int dirFd, const std::string &name, const std::string &stored, bool top)
{
    if (failed_)
        return;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link get archived as a link rather than as its target.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (listener_)
            listener_->error(kErrRead, "cannot read " + escapeName(stored) + ": " + errnoText(errno));
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        addFolder(dirFd, name, stored, st, top);
    } else if (S_ISREG(st.st_mode)) {
        addFile(dirFd, name, stored);
    } else if (S_ISLNK(st.st_mode)) {
        // readlinkat does not report truncation, so the buffer is one byte larger than st_size (at
        // least 2). When n fills the whole buffer, the target may have grown, so the buffer
        // doubles and the read is retried.
        std::string target(std::max<std::size_t>(st.st_size, 1) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
            if (n < 0) {
                if (listener_)
                    listener_->error(kErrRead, "cannot read link " + escapeName(stored) + ": " + errnoText(errno));
                return;
            }
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        Entry e;
        e.type = 'L';
        e.mode = st.st_mode & 07777;
        e.mtime = st.st_mtim.tv_sec;
        e.path = withoutTrailingSlashes(stored);
        e.link = target;
        if (e.path.size() > kMaxNameLength || e.link.size() > kMaxNameLength) {
            if (listener_)
                listener_->error(kErrRead, "name too long, not archived: " + escapeName(stored));
            return;
        }
        // The listener is told the offset where the entry is about to start.
        if (listener_)
            listener_->entryStarted(e, st, offset_);
        addEntry(e);
    } else if (listener_) {
        listener_->warning(kWarnNotArchived, "not a file, folder or link, not archived: " + escapeName(stored));
    }
}

void ArchiveWriter::addFolder(int dirFd, const std::string &name, const std::string &stored, const struct stat &st,
                              bool top)
{
    const std::string base = withoutTrailingSlashes(stored);
    // A top-level "." gets no entry of its own; its children are stored as "./name".
    const bool ownEntry = !(top && (base == "." || base.empty()));
    if (ownEntry) {
        Entry e;
        e.type = 'D';
        e.mode = st.st_mode & 07777;
        e.mtime = st.st_mtim.tv_sec;
        // Folder paths end with exactly one slash: "src//" becomes "src/", and "/" stays "/".
        e.path = base == "/" ? base : base + "/";
        if (e.path.size() > kMaxNameLength) {
            if (listener_)
                listener_->error(kErrRead, "name too long, not archived: " + escapeName(stored));
            return;
        }
        if (listener_)
            listener_->entryStarted(e, st, offset_);
        // If the sink has failed, the walk does not descend.
        if (!addEntry(e))
            return;
    }
    // With O_DIRECTORY and O_NOFOLLOW, the open fails if the name has meanwhile become a link or a
    // non-folder.
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (listener_)
            listener_->error(kErrRead, "cannot open folder " + escapeName(stored) + ": " + errnoText(errno));
        return;
    }
    std::vector<std::string> names;
    {
        // closedir closes the descriptor it was given, while fd must stay open as dirFd for the
        // children's openat calls.
        const int listFd = ::dup(fd);
        DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0)
                ::close(listFd);
            if (listener_)
                listener_->error(kErrRead, "cannot list folder " + escapeName(stored) + ": " + errnoText(errno));
            ::close(fd);
            return;
        }
        // readdir returns null both at the end and on error, so only a nonzero errno tells the two
        // apart. That is why errno is reset before each call.
        errno = 0;
        while (const dirent *d = ::readdir(dir)) {
            const std::string n = d->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
            errno = 0;
        }
        if (errno != 0 && listener_)
            listener_->error(kErrRead, "cannot list folder " + escapeName(stored) + ": " + errnoText(errno));
        ::closedir(dir);
    }
    // Sorting makes the archive order independent of readdir order. The listing is closed before
    // descending, so each level keeps only fd open.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        addAt(fd, n, join(base, n), false);
    ::close(fd);
}

void ArchiveWriter::addFile(int dirFd, const std::string &name, const std::string &stored)
{
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // fstat on the opened descriptor checks that what was opened is still a regular file. When it
    // is not, errno may not be set, so EINVAL stands in for zero.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        if (listener_)
            listener_->error(kErrRead, "cannot read " + escapeName(stored) + ": " + errnoText(err ? err : EINVAL));
        return;
    }
    Entry e;
    e.type = 'F';
    e.mode = st.st_mode & 07777;
    e.mtime = st.st_mtim.tv_sec;
    // The size is fixed here, and the head promises exactly this many content bytes.
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.path = stored;
    if (e.path.size() > kMaxNameLength) {
        ::close(fd);
        if (listener_)
            listener_->error(kErrRead, "name too long, not archived: " + escapeName(stored));
        return;
    }
    if (listener_)
        listener_->entryStarted(e, st, offset_);
    // addEntry is not used because the content is streamed, so the start is recorded here.
    starts_.push_back(offset_);
    const std::string head = encodeEntry(e);
    if (!put(head.data(), head.size())) {
        ::close(fd);
        return;
    }
    // Exactly `size` bytes follow the entry, whatever happens to the file
    // meanwhile: missing bytes become zero bytes, extra bytes are left out.
    std::unique_ptr<char[]> buf(new char[kCopyChunk]);
    std::uint64_t done = 0;
    bool changed = false;
    bool readFailed = false;
    while (done < e.size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, e.size - done));
        // After a read error or an early end, no further reads happen and zero blocks fill the
        // rest. For example, a 10-byte file that shrinks to 4 gives a read of 4, then 0, so
        // changed is set and 6 zero bytes are written, 10 in total.
        ssize_t n = readFailed || changed ? 0 : ::read(fd, buf.get(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readFailed = true;
            if (listener_)
                listener_->error(kErrRead, "read error in " + escapeName(stored) + ": " + errnoText(errno));
            n = 0;
        }
        if (n == 0) {
            // A read error is reported as an error, not also as a change.
            changed = changed || !readFailed;
            std::memset(buf.get(), 0, want);
            n = static_cast<ssize_t>(want);
        }
        // A sink failure leaves a partial entry, and failed_ stays set for every later write.
        if (!put(buf.get(), static_cast<std::size_t>(n))) {
            ::close(fd);
            return;
        }
        done += static_cast<std::uint64_t>(n);
        if (listener_)
            listener_->fileProgress(done, e.size);
    }
    // A successful one-byte read past `size` means the file grew, which also counts as changed.
    char probe;
    if (!readFailed && !changed && ::read(fd, &probe, 1) > 0)
        changed = true;
    ::close(fd);
    if (changed && listener_)
        listener_->warning(kWarnChanged, "file changed while it was archived: " + escapeName(stored));
}

}  // namespace qva
