// LTFS test tapes on tgt, and the files each volume holds.
//
// A tape carries the records of an LTFS index partition, as the mount
// routine reads them: VOL1 label, filemark, LTFS label, two filemarks,
// index (with the volume's name, or none), filemark.  The files a mount
// shows come from the ltfs stand-in, which serves a copy of a folder on the
// FUSE volume it mounts; the files of volume v are kept in
// LtfsVolumeFiles(volumesFolder, v) = <volumesFolder>/<serial>.
//
// Standalone (today's stand-in copies $DRAVIO_LTFS_VOLUME):
//
//     namespace t = dravio::test;
//     const t::LtfsVolume v{"LTF001", "Shoot Day 1", 1};
//     ASSERT_TRUE(t::WriteLtfsTape(lib->driveUrl(0), v, work));
//     ASSERT_TRUE(t::MakeLtfsVolumeFiles(volumes, v));
//     setenv("DRAVIO_LTFS_VOLUME", t::LtfsVolumeFiles(volumes, v).c_str(), 1);
//
// Library:
//
//     const auto vols = t::LtfsLibraryVolumes();
//     DRAVIO_TGT_OR_SKIP(lib, t::LtfsLibraryConfig(vols));
//     ASSERT_TRUE(t::SetUpLtfsLibrary(*lib, vols, volumes, work));
//     ... ingest slots 1..vols.size(); the copy of slot i+1 is compared with
//     t::SameTree(t::LtfsVolumeFiles(volumes, vols[i]), <its folder>) ...
//
// A volume without a name makes the mount ask for one; the hidden case
// answers "Mount Hidden" (wNameLTFSVol::OnShown clicking pbMountHidden()).
#pragma once

#include "TgtLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#pragma push_macro("slots")
#undef slots

namespace dravio::test {

struct LtfsVolume {
    // Six letters or digits: the VOL1 serial, and the barcode of the tape
    // in a library.
    std::string serial;
    // The volume's name in the index (no '&', '<' or '>'); empty: the index
    // names none.
    std::string name;
    // Seed of the files the volume holds.
    unsigned seed = 1;
};

// The records.  The uuid defaults to one made from the serial.
std::string LtfsVol1(const std::string& serial);
std::string LtfsLabel(const std::string& uuid);
std::string LtfsIndex(const std::string& uuid, const std::string& name);
std::string LtfsUuid(const std::string& serial);

// <volumesFolder>/<serial>
std::string LtfsVolumeFiles(const std::string& volumesFolder, const LtfsVolume& volume);
// Makes that folder: a hostile tree of about 1.2 MB, without hard links
// (LTFS has none), from the volume's seed.
::testing::AssertionResult MakeLtfsVolumeFiles(const std::string& volumesFolder, const LtfsVolume& volume);

// Writes the record files into workFolder and gives the tapewrite items.
::testing::AssertionResult LtfsTapeItems(const LtfsVolume& volume, const std::string& workFolder,
                                         std::vector<std::string>* items);
// Writes the volume onto the tape in a drive (iscsi:// URL), rewound after.
::testing::AssertionResult WriteLtfsTape(const std::string& driveUrl, const LtfsVolume& volume,
                                         const std::string& workFolder);
// The same on the tape of a library slot (index from 0), through a drive.
::testing::AssertionResult WriteLtfsSlotTape(const TgtLibrary& lib, int slotIndex, int driveIndex,
                                             const LtfsVolume& volume, const std::string& workFolder);

// The library case, slot by slot (slot numbers 1..5):
//   LTF001 "Shoot Day 1", LTF002 "Shoot Day 1" (the same name),
//   LTF003 no name (hidden), LTF004 "Reel $(touch INJECTED-6) `touch INJECTED-7`",
//   LTF005 no name (a second hidden volume).
// Every volume holds different bytes.
std::vector<LtfsVolume> LtfsLibraryVolumes();

// A library with `drives` drives and one storage slot per volume, holding
// the volumes' tapes in order (barcodes = serials).  Add slots or set
// fields on the result for other layouts.
TgtConfig LtfsLibraryConfig(const std::vector<LtfsVolume>& volumes, int drives = 1);

// Writes each volume onto its slot's tape (through drive 0, put back
// after) and makes each volume's files under volumesFolder.
::testing::AssertionResult SetUpLtfsLibrary(const TgtLibrary& lib, const std::vector<LtfsVolume>& volumes,
                                            const std::string& volumesFolder, const std::string& workFolder);

}  // namespace dravio::test

#pragma pop_macro("slots")
