// The text the qva stand-in prints while it runs: file lines, progress
// lines, warnings, errors and the summary.
#pragma once

#include "QvaArchive.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace qva {

class Report {
public:
    explicit Report(FILE *out) : out_(out) {}

    FILE *stream() const { return out_; }

    void warning(int code, const std::string &text)
    {
        std::fprintf(out_, "qva: [W%03d] warning - %s\n", code, text.c_str());
        ++warnings_;
    }
    void error(int code, const std::string &text)
    {
        std::fprintf(out_, "qva: [E%03d] error - %s\n", code, text.c_str());
        ++errors_;
    }
    void line(const std::string &text) { std::fprintf(out_, "%s\n", text.c_str()); }
    void flush() { std::fflush(out_); }

    int warnings() const { return warnings_; }
    int errors() const { return errors_; }

private:
    FILE *out_;
    int warnings_ = 0;
    int errors_ = 0;
};

// "P:" lines for the file in hand: only for files of at least kMinimum
// bytes, at most one per percent and per kStep bytes, and always at 100.
class ProgressLines {
public:
    static constexpr std::uint64_t kMinimum = 1024 * 1024;
    static constexpr std::uint64_t kStep = 1024 * 1024;

    void start(std::uint64_t size)
    {
        size_ = size;
        lastDone_ = 0;
        lastPercent_ = 0;
    }
    void update(Report &r, std::uint64_t done)
    {
        if (size_ < kMinimum)
            return;
        const int percent = static_cast<int>(done * 100 / size_);
        if (percent == lastPercent_ || (done - lastDone_ < kStep && done != size_))
            return;
        std::fprintf(r.stream(), "P:%d:%llu/%llu\n", percent, static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(size_));
        lastDone_ = done;
        lastPercent_ = percent;
    }

private:
    std::uint64_t size_ = 0;
    std::uint64_t lastDone_ = 0;
    int lastPercent_ = 0;
};

// Message codes of the stand-in (the writer's own are in QvaArchive.h).
constexpr int kWarnReadError = 4;       // end of the recorded data: no archive here
constexpr int kWarnHeaderDamaged = 39;
constexpr int kWarnNotQva = 130;
constexpr int kWarnFileKept = 201;      // exists, not overwritten (no -ua)
constexpr int kWarnUnsafePath = 202;    // absolute or ".." path after translation
constexpr int kWarnNameNotFound = 203;  // a named content item matched nothing
constexpr int kWarnNoEntryHere = 207;   // -QV: no entry begins on this volume
constexpr int kErrDevice = 301;         // the tape device cannot be opened
constexpr int kErrTapeRead = 302;
constexpr int kErrDamaged = 303;        // archive damaged or cut short
constexpr int kErrWrite = 304;          // a file or folder cannot be written
constexpr int kErrStopped = 306;        // "Q" at a tape change
constexpr int kErrRecordLength = 307;   // a record longer than the buffer size
constexpr int kErrNotFirstVolume = 308; // without -QV
constexpr int kErrArchiveWrite = 309;   // create: the archive cannot be written
constexpr int kErrTranslate = 310;      // the translate file cannot be read

// Exit codes of the archive runs.
constexpr int kExitOk = 0;              // read or written to the end; warnings may have been printed
constexpr int kExitErrors = 1;          // errors (see the [E] lines)
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;         // "Q" (or end of input) at a tape change
constexpr int kExitEndOfData = 4;       // nothing recorded at the tape's position
constexpr int kExitNotArchive = 5;      // the data there is no qva archive

}  // namespace qva
