// Test tapes for the qva stand-in: archives of its format (see
// tests/standins/qva/QvaArchive.h) made from folder trees, as volume files
// that tapewrite puts onto tgt tapes, each volume followed by a filemark.
//
//     dravio::test::QvaArchiveSpec a;
//     a.source = tree; a.stored = "/Volumes/Media"; a.archiveId = "ARC-1";
//     auto volumes = dravio::test::makeQvaVolumes(a, workDir, &why);
//     // one tape, one archive:
//     writeDriveTape(lib->driveUrl(0), qvaTapeItems(volumes), &why);
//     // an archive over two library tapes:
//     a.recordsPerVolume = 20;
//     volumes = makeQvaVolumes(a, workDir, &why);   // volumes[0], volumes[1]
//     lib->writeSlotTape(0, 0, volumes[0].tapewriteItems(), &why);
//     lib->writeSlotTape(1, 0, volumes[1].tapewriteItems(), &why);
//
// Data records are all exactly `bufsize` bytes long, the header record is
// 4096 bytes: read them with a read size of `bufsize` (at least 8192).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qva {
class ArchiveWriter;
}

namespace dravio::test {

struct QvaArchiveSpec {
    // The folder whose contents are archived.
    std::string source;
    // The name they are stored under: "." stores "./a.txt", "/Volumes/Media"
    // stores "/Volumes/Media/" and "/Volumes/Media/a.txt".
    std::string stored = ".";
    std::string archiveId = "ARC-1";
    std::string label = "Test archive";
    std::string created = "2026-01-02 03:04:05";
    std::size_t bufsize = 65536;
    // Data records per volume: 0 keeps the archive in one volume; otherwise
    // the archive is cut into volumes of at most this many records.
    std::size_t recordsPerVolume = 0;
};

// One volume of an archive, as files.
struct QvaVolume {
    int number = 1;
    std::string headerFile;  // the header record
    std::string dataFile;    // the data records
    std::size_t bufsize = 0;
    // tapewrite items: the header record, the data records, a filemark.
    std::vector<std::string> tapewriteItems() const;
    // The volume as a pipe carries it: the header record, then the data.
    std::string bytes() const;
};

// Makes the volumes of the archive of `spec.source` in `workDir` (files
// named after the archive identifier).  Nothing, with a reason, when the
// tree cannot be read or the files cannot be written.
std::vector<QvaVolume> makeQvaVolumes(const QvaArchiveSpec &spec, const std::string &workDir, std::string *error);

// The same with entries of the caller's choosing: `fill` adds them to the
// writer (the end entry follows); `spec.source` and `spec.stored` are not used.
std::vector<QvaVolume> makeQvaVolumesWith(const QvaArchiveSpec &spec, const std::function<bool(qva::ArchiveWriter &)> &fill,
                                          const std::string &workDir, std::string *error);

// The tapewrite items of several volumes in a row.
std::vector<std::string> qvaTapeItems(const std::vector<QvaVolume> &volumes);

// Writes with tapewrite to the tape in a drive: rewinds, writes the items,
// rewinds again.
bool writeDriveTape(const std::string &driveUrl, const std::vector<std::string> &items, std::string *error);

}  // namespace dravio::test
