// The archive format of the qva stand-in, shared by the stand-in and by the
// test tape writer (tests/support/QvaTape.h).
//
// An archive is one or more volumes.  On a tape every volume is one tape
// file: a header record, data records, a filemark.  On a pipe an archive is
// one volume: the header record followed by the data records.
//
// Header record: exactly kHeaderSize (4096) bytes of text lines, each ended
// by a line feed, then zero bytes:
//
//   QVAHDR1                 magic line
//   archive_id=<text>       the same on every volume of an archive
//   volume=<number>         1, 2, ... in the order the volumes are read
//   label=<text>
//   created=<text>
//   bufsize=<number>        the length in bytes of every data record
//   entry=<number>          where in this volume's data the first entry
//                           begins (-1: none begins in this volume)
//   END
//
// Data records: every record is exactly `bufsize` bytes long.  The data
// records of all volumes, concatenated in volume order, form the entry
// stream.  A volume other than the last ends at a record boundary that may
// fall anywhere inside an entry; only the last record of the last volume is
// padded (with zero bytes after the end entry).  A volume whose data ends
// before the end entry has been read continues on the next volume.
//
// Entry: a fixed part of kEntryFixedSize (33) bytes, big-endian numbers,
//
//   "QVE1"   magic                          4 bytes
//   type     'F' file, 'D' folder,          1 byte
//            'L' symbolic link, 'E' end of archive
//   mode     permission bits                4 bytes
//   mtime    seconds since 1970             8 bytes (signed)
//   size     bytes of file data             8 bytes (0 unless 'F')
//   pathlen  bytes of the path              4 bytes
//   linklen  bytes of the link target       4 bytes (0 unless 'L')
//
// followed by the path, the link target and the file data.  Paths are byte
// strings as the source tree held them (any bytes but NUL), folders end in
// "/", components are separated by "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace qva {

constexpr std::size_t kHeaderSize = 4096;
constexpr const char *kHeaderMagic = "QVAHDR1";
constexpr const char *kHeaderEnd = "END";
constexpr std::size_t kEntryFixedSize = 33;
// Longest path or link target an entry may carry.
constexpr std::uint32_t kMaxNameLength = 65535;
// The line that opens the end-of-run summary of the archiver's runs.
constexpr const char *kSummaryMarker = "**** qva: execution summary ****";

// ---- header record -----------------------------------------------------

enum class HeaderStatus { Ok, Empty, NotQva, Damaged };

// Reads the header lines from the start of `data` into `fields` (later keys
// overwrite earlier ones; lines without "=" are ignored).
HeaderStatus parseHeader(std::string_view data, std::map<std::string, std::string> &fields);

struct VolumeHeader {
    std::string archiveId;
    long long volume = 1;
    std::string label;
    std::string created;
    std::size_t bufsize = 0;
    long long entry = 0;
};

// The header record of a volume: exactly kHeaderSize bytes.  Line feeds in
// the texts become blanks.
std::string headerRecord(const VolumeHeader &h);

// The volume header from parsed fields; false with a reason when a field
// the reader needs is missing or not a plain number.
bool volumeHeaderFrom(const std::map<std::string, std::string> &fields, VolumeHeader &h, std::string *why);

// A plain decimal number (digits only, at most 18 of them, optional leading
// minus when `allowNegative`).
bool plainNumber(std::string_view text, long long &value, bool allowNegative = false);

// ---- entries -----------------------------------------------------------

struct Entry {
    char type = 'F';
    std::uint32_t mode = 0644;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::string path;
    std::string link;
};

// The fixed part, the path and the link target of an entry.
std::string encodeEntry(const Entry &e);

// Reads the fixed part; false when the magic or the type is wrong or a
// length is out of range.  The path and link lengths come back in the
// entry's strings' sizes to be read next.
bool decodeEntryFixed(const unsigned char *fixed, Entry &e, std::uint32_t &pathLength, std::uint32_t &linkLength);

// A path as the listings print it: "|", "\" and control bytes become
// "\ooo" (three octal digits); all other bytes are kept.
std::string escapeName(std::string_view name);

// ---- writing -----------------------------------------------------------

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const void *data, std::size_t length) = 0;
};

// What the writer reports while it walks a tree.
class CreateListener {
public:
    virtual ~CreateListener() = default;
    // An entry is about to be written; `st` is the source item's lstat,
    // `streamOffset` where the entry begins in the entry stream.
    virtual void entryStarted(const Entry &, const struct stat &, std::uint64_t /*streamOffset*/) {}
    // File data written so far of the entry in hand.
    virtual void fileProgress(std::uint64_t /*done*/, std::uint64_t /*size*/) {}
    virtual void warning(int /*code*/, const std::string & /*text*/) {}
    virtual void error(int /*code*/, const std::string & /*text*/) {}
};

// Message codes of the writer.
constexpr int kWarnChanged = 204;      // a file changed size while it was read
constexpr int kWarnNotArchived = 205;  // not a file, folder or link
constexpr int kErrRead = 305;          // a source item cannot be read

class ArchiveWriter {
public:
    explicit ArchiveWriter(Sink &sink, CreateListener *listener = nullptr);

    // Archives the item at `source` (a file, a link, or a folder with all it
    // holds) under the name `stored`: a folder's items are stored as
    // `stored` + "/" + their relative path.  A folder stored as "." or "./"
    // gets no entry of its own.  Symbolic links are stored, not followed.
    // Gives false when the sink failed.
    bool add(const std::string &source, const std::string &stored);

    // An entry with its data as given (crafted archives in tests).
    bool addEntry(const Entry &e, std::string_view data = {});

    // The end entry.  False when the sink failed.
    bool finish();

    std::uint64_t offset() const { return offset_; }
    // Where each entry began in the entry stream, the end entry included.
    const std::vector<std::uint64_t> &entryStarts() const { return starts_; }
    bool failed() const { return failed_; }

private:
    bool put(const void *data, std::size_t length);
    void addAt(int dirFd, const std::string &name, const std::string &stored, bool top);
    void addFolder(int dirFd, const std::string &name, const std::string &stored, const struct stat &st, bool top);
    void addFile(int dirFd, const std::string &name, const std::string &stored);

    Sink &sink_;
    CreateListener *listener_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint64_t> starts_;
    bool failed_ = false;
};

// Collects the entry stream in memory.
class StringSink : public Sink {
public:
    bool write(const void *data, std::size_t length) override
    {
        bytes.append(static_cast<const char *>(data), length);
        return true;
    }
    std::string bytes;
};

}  // namespace qva
