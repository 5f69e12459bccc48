/*
 * Builds LTFS test tapes and the files each volume shows once mounted. CheckVolume guards both
 * paths. Three records come from the serial and name: a VOL1 label, an XML label and an XML index,
 * tied together by one uuid made from the serial. LtfsTapeItems writes them into the work folder
 * and lists the tapewrite items. The Write functions put those items on a drive's tape or a
 * library slot's tape. MakeLtfsVolumeFiles makes the volume's folder from its seed, and
 * SetUpLtfsLibrary does both steps for each slot.
 */
#include "LtfsTape.h"

#include "TarTape.h"
#include "TreeFixture.h"

#include <cctype>
#include <cstdio>

namespace dravio::test {
namespace {

::testing::AssertionResult CheckVolume(const LtfsVolume& v)
{
    // The serial must be exactly six characters, each a letter or digit; an empty serial fails on
    // the size alone.
    bool ok = v.serial.size() == 6;
    for (unsigned char c : v.serial) ok = ok && std::isalnum(c);
    if (!ok) return ::testing::AssertionFailure() << "an LTFS serial has six letters or digits: \"" << v.serial << "\"";
    // LtfsIndex pastes the name into XML as it stands, so only these three characters are refused.
    // Quotes, dollars and backquotes pass, as LTF004's name does.
    if (v.name.find_first_of("&<>") != std::string::npos)
        return ::testing::AssertionFailure() << "the volume name would need XML escapes: " << v.name;
    return ::testing::AssertionSuccess();
}

}  // namespace

// The 80-byte ANSI VOL1 label: serial in columns 5-10, "LTFS" as the
// implementation identifier from column 25, label standard "4" in column 80.
std::string LtfsVol1(const std::string& serial)
{
    // The record starts as 80 blanks, and fields are written at zero-based offsets: column 5 is
    // index 4, column 25 is index 24, and column 80 is index 79.
    std::string rec(80, ' ');
    rec.replace(0, 4, "VOL1");
    // The count replaced equals the length inserted, so the record stays 80 bytes. A serial "AB"
    // fills indices 4-5 and leaves 6-9 blank; a longer serial is cut to six characters.
    rec.replace(4, std::min<std::size_t>(serial.size(), 6), serial.substr(0, 6));
    rec.replace(24, 4, "LTFS");
    rec[79] = '4';
    return rec;
}

std::string LtfsUuid(const std::string& serial)
{
    std::string hex;
    // Each byte of the serial becomes two lowercase hex digits: "LTF001" gives 4c5446303031.
    for (unsigned char c : serial) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    // The result is padded with '0' or cut to the 12 digits of the last uuid group. The same
    // serial always gives the same uuid, so label and index agree.
    hex.resize(12, '0');
    return "5e7a1c00-0000-4000-8000-" + hex;
}

std::string LtfsLabel(const std::string& uuid)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ltfslabel version=\"2.4.0\"><creator>dravio tests</creator>"
           "<formattime>2026-12-14T05:12:34.123456789Z</formattime><volumeuuid>" +
           uuid +
           "</volumeuuid><location><partition>a</partition></location>"
           "<partitions><index>a</index><data>b</data></partitions>"
           "<blocksize>524288</blocksize><compression>false</compression></ltfslabel>\n";
}

std::string LtfsIndex(const std::string& uuid, const std::string& name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ltfsindex version=\"2.4.0\"><creator>dravio tests</creator><volumeuuid>" +
           uuid +
           "</volumeuuid><generationnumber>1</generationnumber>"
           "<updatetime>2026-12-14T05:00:00.000000000Z</updatetime>"
           "<location><partition>a</partition><startblock>5</startblock></location>"
           "<allowpolicyupdate>true</allowpolicyupdate><directory>" +
           (name.empty() ? std::string() : "<name>" + name + "</name>") +
           "<readonly>false</readonly><fileuid>1</fileuid><contents/></directory></ltfsindex>\n";
}

std::string LtfsVolumeFiles(const std::string& volumesFolder, const LtfsVolume& volume)
{
    return volumesFolder + "/" + volume.serial;
}

::testing::AssertionResult MakeLtfsVolumeFiles(const std::string& volumesFolder, const LtfsVolume& volume)
{
    if (auto ok = CheckVolume(volume); !ok) return ok;
    TreeSpec spec;
    spec.hardLinks = false;
    // 64u << 10 is 65536 bytes. Each volume's own seed makes its tree differ from the others'.
    spec.bigBytes = 64u << 10;
    spec.seed = volume.seed;
    return MakeTree(LtfsVolumeFiles(volumesFolder, volume), spec);
}

::testing::AssertionResult LtfsTapeItems(const LtfsVolume& volume, const std::string& workFolder,
                                         std::vector<std::string>* items)
{
    if (auto ok = CheckVolume(volume); !ok) return ok;
    const std::string uuid = LtfsUuid(volume.serial);
    // The record files are named after the serial, so a second call for the same volume in the
    // same folder overwrites them.
    const std::string base = workFolder + "/ltfs-" + volume.serial;
    // Any failed write returns before items is touched. The items then list, each in 64k blocks:
    // vol1, filemark, label, two filemarks, index, filemark.
    for (const auto& [suffix, bytes] : {std::pair<std::string, std::string>{".vol1", LtfsVol1(volume.serial)},
                                        {".label", LtfsLabel(uuid)},
                                        {".index", LtfsIndex(uuid, volume.name)}})
        if (auto w = WriteFile(base + suffix, bytes); !w) return w;
    // Each record is one block: the files are smaller than the block size.
    items->insert(items->end(), {"--block", "64k", base + ".vol1", "--filemark", base + ".label", "--filemark",
                                 "--filemark", base + ".index", "--filemark"});
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WriteLtfsTape(const std::string& driveUrl, const LtfsVolume& volume,
                                         const std::string& workFolder)
{
    std::vector<std::string> items;
    if (auto made = LtfsTapeItems(volume, workFolder, &items); !made) return made;
    return WriteTapeItems(driveUrl, items);
}

::testing::AssertionResult WriteLtfsSlotTape(const TgtLibrary& lib, int slotIndex, int driveIndex,
                                             const LtfsVolume& volume, const std::string& workFolder)
{
    std::vector<std::string> items;
    if (auto made = LtfsTapeItems(volume, workFolder, &items); !made) return made;
    return WriteSlotTapeItems(lib, slotIndex, driveIndex, items);
}

std::vector<LtfsVolume> LtfsLibraryVolumes()
{
    // The seeds 11-15 differ, so each volume's files differ. Two volumes share a name, two have
    // none, and one carries shell metacharacters that CheckVolume lets through.
    return {{"LTF001", "Shoot Day 1", 11},
            {"LTF002", "Shoot Day 1", 12},
            {"LTF003", "", 13},
            {"LTF004", "Reel $(touch INJECTED-6) `touch INJECTED-7`", 14},
            {"LTF005", "", 15}};
}

TgtConfig LtfsLibraryConfig(const std::vector<LtfsVolume>& volumes, int drives)
{
    TgtConfig cfg;
    cfg.drives = drives;
    cfg.changer = true;
    // There is one storage slot per volume, and slotTapes is in the same order, so slot index i
    // holds volumes[i]'s barcode.
    cfg.slots = static_cast<int>(volumes.size());
    for (const auto& v : volumes) cfg.slotTapes.push_back(v.serial);
    return cfg;
}

::testing::AssertionResult SetUpLtfsLibrary(const TgtLibrary& lib, const std::vector<LtfsVolume>& volumes,
                                            const std::string& volumesFolder, const std::string& workFolder)
{
    // Each slot's tape is written through drive 0, then its files are made. The first failure
    // returns at once, leaving earlier slots already set up.
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (auto w = WriteLtfsSlotTape(lib, static_cast<int>(i), 0, volumes[i], workFolder); !w) return w;
        if (auto m = MakeLtfsVolumeFiles(volumesFolder, volumes[i]); !m) return m;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace dravio::test
