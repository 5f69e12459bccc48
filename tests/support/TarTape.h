// TAR test tapes on tgt: archives made by the real bsdtar, written as
// records of exactly the blocking factor's size (factor × 512 bytes), each
// archive followed by a filemark.  Read each back with `reelcat -b <bytes>`
// where <bytes> is RecordBytes(factor): tgt delivers no data for a block
// longer than the read size.
//
// A standalone drive with one tape of three hostile archives:
//
//     namespace t = dravio::test;
//     DRAVIO_TGT_OR_SKIP(lib, t::TgtConfig{});
//     const auto archives = t::HostileArchives(src);        // factors 20, 128, 256
//     ASSERT_TRUE(t::WriteTarTape(lib->driveUrl(0), archives, work));
//     ... run the ingest into dst ...
//     for (const auto& a : archives)                          // dst/archive-1 ...
//         EXPECT_TRUE(t::SameTree(a.folder + "/" + a.members[0], dst + "/" + a.members[0]));
//
// A library: TgtConfig with changer = true, slots and slotTapes, then
// WriteTarSlotTape(*lib, slot, drive, archives, work) per slot.
#pragma once

#include "TgtLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#pragma push_macro("slots")
#undef slots

namespace dravio::test {

struct TarArchive {
    // bsdtar runs as `bsdtar -b <factor> -cf <file> -C <folder> -- <members>`.
    std::string folder;
    std::vector<std::string> members{"."};
    int blockingFactor = 20;
    // Instead of an archive: this many records of random bytes, which bsdtar
    // rejects ("Unrecognized archive format").
    bool unreadable = false;
    int garbageRecords = 3;
    unsigned seed = 1;  // of the garbage
    // The header of the second member spoilt (its checksum): bsdtar
    // extracts the first, reports "Damaged tar archive" and searches on.
    bool damaged = false;
};

// The record size of a blocking factor: factor × 512 bytes.
int RecordBytes(int blockingFactor);

// Makes the archive file with the real bsdtar (argv, no shell), padded with
// zero bytes to whole records.
::testing::AssertionResult MakeTarArchive(const TarArchive& archive, const std::string& file);

// Makes each archive as <workFolder>/tape-<n>.tar (n from 1, after the
// files already there) and gives the tapewrite items that put them on a
// tape: for each, "--block <record bytes>", the file, "--filemark".
::testing::AssertionResult TarTapeItems(const std::vector<TarArchive>& archives, const std::string& workFolder,
                                        std::vector<std::string>* items);

// Runs tapewrite with the items (see tests/support/tapewrite.cpp) on the
// tape in a drive (iscsi:// URL), rewinding before and after; tried again
// when a freshly loaded drive answers with a unit attention first.
::testing::AssertionResult WriteTapeItems(const std::string& driveUrl, const std::vector<std::string>& items);
// The same on the tape of a library slot (index from 0), loaded into the
// drive (index from 0) and put back into its slot.
::testing::AssertionResult WriteSlotTapeItems(const TgtLibrary& lib, int slotIndex, int driveIndex,
                                              const std::vector<std::string>& items);

// Writes the archives onto the tape in a drive (iscsi:// URL): rewind,
// each archive and its filemark, rewind.
::testing::AssertionResult WriteTarTape(const std::string& driveUrl, const std::vector<TarArchive>& archives,
                                        const std::string& workFolder);

// The same on the tape in a library slot (index from 0): loaded into the
// drive (index from 0), written and put back into its slot.
::testing::AssertionResult WriteTarSlotTape(const TgtLibrary& lib, int slotIndex, int driveIndex,
                                            const std::vector<TarArchive>& archives, const std::string& workFolder);

// One hostile tree per factor, <folder>/<prefix><n> (n from 1, seeds
// seed + n - 1, big files of bigBytes), and the archives that hold them:
// archive n has members {"<prefix><n>"} and factor factors[n-1].
// Extracting archive n gives <dest>/<prefix><n>.  Trees are made here;
// archive files when the tape is written.
std::vector<TarArchive> HostileArchives(const std::string& folder, const std::vector<int>& factors = {20, 128, 256},
                                        unsigned seed = 1, std::size_t bigBytes = 1u << 20,
                                        const std::string& prefix = "archive-");

// Runs programs (argv, no shell) joined by pipes, the first reading
// /dev/null.  `output` holds the standard error of every stage and the
// standard output of the last.  `statuses` holds each stage's exit status
// (128 + signal when killed, -1 when it could not start).
struct PipelineResult {
    std::vector<int> statuses;
    std::string output;
};
PipelineResult RunPipeline(const std::vector<std::vector<std::string>>& stages);

// Reads the archive at the tape's position as the TAR ingest does, without
// sudo: `<reelcat> -b <recordBytes> -f <device> | bsdtar -xf - -C <folder>`
// (the folder is created).  reelcat ends with 99 at a filemark, 8 at the end
// of the recorded data.
PipelineResult ReadTarArchive(const std::string& reelcat, const std::string& device, int recordBytes,
                              const std::string& folder);

}  // namespace dravio::test

#pragma pop_macro("slots")
