// qva stand-in: the archiver, for the tests, over an archive format of our
// own (QvaArchive.h).  It reads tapes through the tools' SCSI transport,
// so the tests run it against tgt's virtual drives.
//
// Command lines (the words after the program name):
//
//   -gf -        lists the header read from standard input, one line per key
//                present, in the order of kListing: "archive_id: <value>",
//                "volume: ...", "label: ...", "created: ...", "bufsize: ...".
//                No input at all (end of data) gives
//                "qva: [W004] warning - archive read error"; input without
//                the magic line "qva: [W130] warning - not a qva archive";
//                a header without its END line
//                "qva: [W039] warning - archive header damaged".
//                Exit code 0 after a listing, 1 after a warning.
//
//   -gBf -       the type probe: for a block that begins a qva archive, the
//                same listing as -gf - on standard output (at least the line
//                "archive: qva" when the header holds no keys), exit code 0;
//                otherwise nothing on standard output, the warning on
//                standard error and exit code 1.
//
//   -x[v...][j]f <archive> -b <size> [-QV] [-PA] [-ua] [-T <file>] [--] [name...]
//                extracts the archive into the current folder.  <archive> is
//                "-" (standard input) or a tape drive: "ntapeN" (the drives
//                as REEL_DEVICES or sysfs list them, like reelcmd), a
//                /dev/sgN path or an iscsi:// URL.  A tape is read from its
//                current position and left after the archive's last record,
//                before its filemark: spacing forward one filemark (as the
//                runners do after every archive) reaches the next archive.
//                -b: the length of the data records (k, m suffixes allowed).
//                -QV: the first volume read may be a later one than 1.
//                -PA: accepted, no further effect.  -ua: existing files are
//                replaced; without it they are kept with a [W201] warning.
//                -T: translate file (Extract.h).  Names: only entries at or
//                below them are extracted.
//                Text goes to standard output.  QVATAB is not read.
//
//                When a tape volume ends before the archive does, the drive
//                is let go and a prompt line asks for the next volume:
//                "qva: [Q120] end of volume N of archive ID: insert volume
//                N+1 and press RETURN to go on, or enter Q to quit".  A line
//                on standard input answers: "Q" (or the end of the input)
//                ends the run with [E306] and exit code 3 (or the number
//                in QVA_QUIT_EXIT, when set); any other line
//                reads the tape now in the drive.  When that is not the
//                volume wanted, "qva: [A121] <why>: insert volume N+1 of
//                archive ID and press RETURN to go on, or enter Q to quit"
//                asks again.  Character 3 in the answer, or SIGINT (a
//                terminal's character 3), SIGTERM or SIGHUP end the run at
//                once.  A file is written under a temporary name and gets
//                its own only when complete, so no run leaves part of one.
//
//   -c[v...][j]f - -b <size> <what>...
//                archives the files and folder trees named into an archive on
//                standard output; its text goes to standard error.
//
// With at least one v the runs print a file line per entry, progress lines
// for large files and the summary; without, only warnings and errors.
//
// File lines.  Extract: "VL:|<volume>|<type>|<size>|<mode>|<path>", the size
// in decimal bytes (field 4 counted from 1), the path as written (field 6).
// Create: 17 fields counted from 0, "VL:", running total of kilobytes (hex),
// entry number (hex), size (hex), type, mode (octal), uid, gid, mtime (hex),
// volume, record (hex), offset in the record (hex), links, path length (hex),
// running total of bytes (hex), link target, path.  Types: F file, D folder
// (path ends in "/"), L symbolic link.  In paths "|", "\" and control bytes
// are printed as "\ooo".
//
// Progress lines: "P:<percent>:<done>/<size>".
//
// Summary: "**** qva: execution summary ****", then "Archive: ...",
// "Files written: <n>", "Folders written: <n>", (extract) "Files kept: <n>",
// "Data: <bytes> bytes (<kb>KB) written", "Warnings: <n>, errors: <n>".
//
// Exit codes of the archive runs: Report.h.
//
// For the tests: QVA_HOLD_AFTER_FIRST_FILE=<file> makes an extract create
// <file> once its first file is written, then hold until <file> is removed
// (a minute at most), so that an abort comes in the middle of the archive.
#include "Extract.h"
#include "QvaArchive.h"
#include "Report.h"
#include "TapeOps.h"
#include "Volumes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qva;

// Header keys in the order they are listed.
const std::vector<std::string> kListing = {"archive_id", "volume", "label", "created", "bufsize"};

std::string readAll(std::istream &in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int warn(HeaderStatus h)
{
    switch (h) {
    case HeaderStatus::Empty:
        std::printf("qva: [W004] warning - archive read error\n");
        break;
    case HeaderStatus::NotQva:
        std::printf("qva: [W130] warning - not a qva archive\n");
        break;
    case HeaderStatus::Damaged:
        std::printf("qva: [W039] warning - archive header damaged\n");
        break;
    case HeaderStatus::Ok:
        return 0;
    }
    return 1;
}

int listHeader()
{
    std::map<std::string, std::string> fields;
    const HeaderStatus h = parseHeader(readAll(std::cin), fields);
    if (h != HeaderStatus::Ok)
        return warn(h);
    for (const std::string &key : kListing) {
        auto it = fields.find(key);
        if (it != fields.end())
            std::printf("%s: %s\n", key.c_str(), it->second.c_str());
    }
    return 0;
}

int probeHeader()
{
    std::map<std::string, std::string> fields;
    const HeaderStatus h = parseHeader(readAll(std::cin), fields);
    if (h != HeaderStatus::Ok) {
        std::fflush(stdout);
        // The warning goes to standard error: the probe's caller counts the
        // lines of standard output only.
        const int saved = dup(1);
        dup2(2, 1);
        warn(h);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return 1;
    }
    int lines = 0;
    for (const std::string &key : kListing) {
        auto it = fields.find(key);
        if (it != fields.end()) {
            std::printf("%s: %s\n", key.c_str(), it->second.c_str());
            ++lines;
        }
    }
    if (lines == 0)
        std::printf("archive: qva\n");
    return 0;
}

int usage(const std::string &why)
{
    std::fprintf(stderr, "qva: unsupported command line: %s\n", why.c_str());
    return kExitUsage;
}

// ---- create ------------------------------------------------------------

// Writes the archive to a descriptor in records of the buffer size; the
// last record is padded with zero bytes.
class RecordSink : public Sink {
public:
    RecordSink(int fd, std::size_t recordSize) : fd_(fd), record_(recordSize) {}

    bool write(const void *data, std::size_t length) override
    {
        const char *p = static_cast<const char *>(data);
        while (length > 0) {
            const std::size_t k = std::min(length, record_.size() - used_);
            std::memcpy(record_.data() + used_, p, k);
            used_ += k;
            p += k;
            length -= k;
            if (used_ == record_.size() && !flushRecord())
                return false;
        }
        return true;
    }
    bool writeRaw(const std::string &bytes) { return put(bytes.data(), bytes.size()); }
    bool finish()
    {
        if (used_ == 0)
            return true;
        std::fill(record_.begin() + static_cast<std::ptrdiff_t>(used_), record_.end(), '\0');
        used_ = record_.size();
        return flushRecord();
    }
    int error() const { return error_; }

private:
    bool flushRecord()
    {
        used_ = 0;
        return put(record_.data(), record_.size());
    }
    bool put(const char *p, std::size_t n)
    {
        if (!reel::writeAll(fd_, reinterpret_cast<const std::uint8_t *>(p), n)) {
            error_ = errno;
            return false;
        }
        return true;
    }

    int fd_;
    std::vector<char> record_;
    std::size_t used_ = 0;
    int error_ = 0;
};

class CreateLines : public CreateListener {
public:
    CreateLines(Report &r, int verbosity, std::size_t recordSize) : r_(r), verbosity_(verbosity), record_(recordSize) {}

    void entryStarted(const Entry &e, const struct stat &st, std::uint64_t offset) override
    {
        ++entries_;
        if (e.type == 'D')
            ++folders_;
        else
            ++files_;
        bytes_ += e.size;
        if (verbosity_ <= 0)
            return;
        std::fprintf(r_.stream(), "VL:|%llx|%llx|%llx|%c|%04o|%u|%u|%llx|1|%llx|%llx|%lu|%zx|%llx|%s|%s\n",
                     static_cast<unsigned long long>(bytes_ / 1024), static_cast<unsigned long long>(entries_),
                     static_cast<unsigned long long>(e.size), e.type, static_cast<unsigned>(e.mode & 07777),
                     static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                     static_cast<unsigned long long>(e.mtime), static_cast<unsigned long long>(offset / record_),
                     static_cast<unsigned long long>(offset % record_), static_cast<unsigned long>(st.st_nlink),
                     e.path.size(), static_cast<unsigned long long>(bytes_), escapeName(e.link).c_str(),
                     escapeName(e.path).c_str());
        progress_.start(e.size);
    }
    void fileProgress(std::uint64_t done, std::uint64_t) override
    {
        if (verbosity_ > 0)
            progress_.update(r_, done);
    }
    void warning(int code, const std::string &text) override { r_.warning(code, text); }
    void error(int code, const std::string &text) override { r_.error(code, text); }

    std::uint64_t files() const { return files_; }
    std::uint64_t folders() const { return folders_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    Report &r_;
    int verbosity_;
    std::size_t record_;
    std::uint64_t entries_ = 0, files_ = 0, folders_ = 0, bytes_ = 0;
    ProgressLines progress_;
};

std::string localTimeText(std::time_t t)
{
    char buf[32];
    std::tm tm {};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The label of a new archive: the name of what it holds.
std::string labelFor(const std::string &what)
{
    std::string s = what;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s == "." || s.empty()) {
        char cwd[4096];
        s = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    }
    const std::size_t slash = s.find_last_of('/');
    return slash == std::string::npos || s.size() == 1 ? s : s.substr(slash + 1);
}

int runCreate(int verbosity, std::size_t bufsize, const std::vector<std::string> &what)
{
    std::signal(SIGPIPE, SIG_IGN);
    Report report(stderr);
    std::setvbuf(stderr, nullptr, _IOLBF, 1 << 16);
    if (::isatty(1)) {
        report.error(kErrArchiveWrite, "will not write an archive to a terminal");
        return kExitErrors;
    }
    const std::time_t now = std::time(nullptr);
    VolumeHeader h;
    char id[64];
    std::snprintf(id, sizeof id, "QVA-%llX-%X", static_cast<unsigned long long>(now), static_cast<unsigned>(::getpid()));
    h.archiveId = id;
    h.volume = 1;
    h.label = labelFor(what.front());
    h.created = localTimeText(now);
    h.bufsize = bufsize;
    h.entry = 0;

    RecordSink sink(1, bufsize);
    CreateLines lines(report, verbosity, bufsize);
    ArchiveWriter writer(sink, &lines);
    bool ok = sink.writeRaw(headerRecord(h));
    for (const std::string &item : what) {
        if (!ok)
            break;
        ok = writer.add(item, item);
    }
    ok = ok && writer.finish() && sink.finish();
    if (!ok)
        report.error(kErrArchiveWrite, std::string("cannot write the archive: ") + std::strerror(sink.error()));
    if (verbosity > 0) {
        report.line(kSummaryMarker);
        report.line("Archive: " + escapeName(h.archiveId) + ", label: " + escapeName(h.label));
        report.line("Files written: " + std::to_string(lines.files()));
        report.line("Folders written: " + std::to_string(lines.folders()));
        report.line("Data: " + std::to_string(lines.bytes()) + " bytes (" + std::to_string((lines.bytes() + 1023) / 1024) +
                    "KB) written");
        report.line("Warnings: " + std::to_string(report.warnings()) + ", errors: " + std::to_string(report.errors()));
    }
    report.flush();
    return report.errors() > 0 ? kExitErrors : kExitOk;
}

// ---- the archive runs' command line ------------------------------------

int archiveRun(const std::vector<std::string> &args)
{
    const std::string &cluster = args.front();
    if (cluster.size() < 2 || cluster[0] != '-')
        return usage("the first word must be the option cluster");
    char mode = 0;
    int verbosity = 0;
    bool hasFile = false;
    for (std::size_t i = 1; i < cluster.size(); ++i) {
        const char c = cluster[i];
        if (c == 'x' || c == 'c') {
            if (mode)
                return usage("more than one of -x and -c");
            mode = c;
        } else if (c == 'v') {
            ++verbosity;
        } else if (c == 'f') {
            hasFile = true;
        } else if (c != 'j') {
            return usage(std::string("unknown option letter ") + c);
        }
    }
    if (!mode)
        return usage("neither -x nor -c");
    if (!hasFile || args.size() < 2)
        return usage("-f and the archive are required");
    const std::string archive = args[1];

    long long bufsize = 0;
    bool anyFirstVolume = false, overwrite = false;
    std::string translateFile;
    bool hasTranslate = false;
    std::vector<std::string> names;
    bool onlyNames = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string &w = args[i];
        if (onlyNames || w.empty() || w[0] != '-' || w == "-") {
            names.push_back(w);
        } else if (w == "--") {
            onlyNames = true;
        } else if (w == "-b") {
            if (i + 1 >= args.size())
                return usage("-b needs a size");
            std::string why;
            const auto v = reel::getsize(args[++i], false, &why);
            if (!v || *v > 0xffffff)
                return usage("buffer size " + args[i] + ": " + (v ? std::string("too large") : why));
            bufsize = *v;
        } else if (w == "-T" && mode == 'x') {
            if (i + 1 >= args.size())
                return usage("-T needs a file");
            translateFile = args[++i];
            hasTranslate = true;
        } else if (w == "-QV" && mode == 'x') {
            anyFirstVolume = true;
        } else if (w == "-PA" && mode == 'x') {
        } else if (w == "-ua" && mode == 'x') {
            overwrite = true;
        } else {
            return usage("unknown option " + w);
        }
    }
    if (bufsize <= 0)
        return usage("-b is required");

    if (mode == 'c') {
        if (archive != "-")
            return usage("an archive is created on standard output only (-f -)");
        if (names.empty())
            return usage("nothing to archive");
        return runCreate(verbosity, static_cast<std::size_t>(bufsize), names);
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    Report report(stdout);
    ExtractOptions options;
    options.verbosity = verbosity;
    options.overwrite = overwrite;
    options.anyFirstVolume = anyFirstVolume;
    options.names = names;
    options.answerFd = 0;
    if (hasTranslate) {
        std::string why;
        if (!readTranslateFile(translateFile, options.translations, why)) {
            report.error(kErrTranslate, why);
            report.flush();
            return kExitErrors;
        }
    }
    installExtractSignalHandlers();
    if (archive == "-") {
        // Standard input carries the archive: there is nobody to answer.
        PipeSource source(0);
        return runExtract(options, source, report);
    }
    TapeSource tape(archive, static_cast<std::size_t>(bufsize));
    std::string why;
    if (!tape.open(why)) {
        report.error(kErrDevice, "cannot open " + escapeName(archive) + ": " + why);
        report.flush();
        return kExitErrors;
    }
    return runExtract(options, tape, report);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args == std::vector<std::string>{"-gf", "-"})
        return listHeader();
    if (args == std::vector<std::string>{"-gBf", "-"})
        return probeHeader();
    if (args.empty())
        return usage("no arguments");
    return archiveRun(args);
}
