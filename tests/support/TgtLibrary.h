// A private tgt tape library for tests: starts its own tgtd on a free
// loopback port with a private control port, creates one iSCSI target with
// tape drive LUNs (tgt's ssc emulation) and, on request, a media changer LUN
// (tgt's smc emulation) whose storage slots hold tape images made with
// tgtimg, and stops tgtd again when the object goes away.  Every instance
// uses its own temporary folder, port and control port, so tests may run
// in parallel.
//
// The target takes only its own CHAP login: a user and a secret drawn at
// random for each library, which the URLs below carry
// (iscsi://user%secret@127.0.0.1:port/iqn/lun).  Hand them to a program
// in its environment (REEL_DEVICES, REEL_CHANGER), never on its command
// line, where every account can read them.
//
// Typical use in a GoogleTest test:
//
//     dravio::test::TgtConfig cfg;            // one drive with a blank tape
//     DRAVIO_TGT_OR_SKIP(lib, cfg);           // skips or fails when tgtd can't run
//     setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
//
// Library layout (element addresses) when `changer` is set, by default:
// picker 1, drives 2.., storage slots after the drives, import/export
// slots after the storage slots; see the address accessors.
#pragma once

#include "Required.h"

#include <memory>
#include <string>
#include <vector>

// Qt defines "slots" as a keyword macro; keep it off the member below so the
// header can be included before or after Qt's.  Code that sets `slots`
// where Qt's keywords are on writes "#undef slots" first.
#pragma push_macro("slots")
#undef slots

namespace dravio::test {

struct TgtConfig {
    // Tape drive LUNs, numbered 1..drives.
    int drives = 1;
    // For a standalone set-up (no changer): whether each drive holds a tape
    // when started (missing entries: true).  The tape of drive i is named
    // by driveTapes[i] (missing entries: "DRV<i>").
    std::vector<bool> loaded;
    std::vector<std::string> driveTapes;

    // A media changer LUN (numbered drives+1) whose data-transfer elements
    // are the drive LUNs.  Library drives start empty.
    bool changer = false;
    int slots = 0;                       // storage slots
    int importExport = 0;                // import/export slots
    // Barcodes of the tapes placed in storage slots, slot by slot from the
    // first; "" leaves that slot empty.  Each gets a tape image made with
    // tgtimg, named after the barcode (at most 10 characters).
    std::vector<std::string> slotTapes;

    // Disk LUNs (tgt's disk emulation), numbered after the drives and the
    // changer.  tgt reserves a disk (RESERVE(6) and RELEASE(6)), which its
    // tape and changer emulations do not: a disk stands in for a drive
    // whose target keeps it for one session.
    int disks = 0;

    int tapeSizeMb = 64;
    // Fixed element addresses; 0 picks the default layout above.
    int pickerAddress = 0;
    int firstDriveAddress = 0;
    int firstSlotAddress = 0;
    int firstImportExportAddress = 0;

    // Identification of the drives (tgt defaults when empty).
    std::string vendor, product, revision;
};

class TgtLibrary {
public:
    // Starts tgtd and builds the target.  Gives nothing and a reason when
    // that fails (no tgt installed, not root, ...).
    static std::unique_ptr<TgtLibrary> start(const TgtConfig& config, std::string* error);
    ~TgtLibrary();

    TgtLibrary(const TgtLibrary&) = delete;
    TgtLibrary& operator=(const TgtLibrary&) = delete;

    // iscsi:// URLs, login included, of the drives (in LUN order) and of
    // the changer.
    std::vector<std::string> driveUrls() const;
    std::string driveUrl(int index) const;
    std::string changerUrl() const;
    std::string diskUrl(int index) const;
    // The drive URLs blank-separated, as REEL_DEVICES takes them.
    std::string reelDevices() const;

    std::string targetName() const { return iqn_; }
    // The target's CHAP login.
    std::string user() const { return user_; }
    std::string secret() const { return secret_; }
    int port() const { return port_; }
    int controlPort() const { return controlPort_; }
    // The process id of tgtd.
    int daemonPid() const { return pid_; }
    std::string folder() const { return dir_; }
    // Path of the tape image with that barcode.
    std::string tapePath(const std::string& barcode) const;

    int pickerAddress() const { return picker_; }
    int driveAddress(int index) const { return firstDrive_ + index; }
    int slotAddress(int index) const { return firstSlot_ + index; }
    int importExportAddress(int index) const { return firstIe_ + index; }

    // Runs tgtadm against this instance's control port; the words follow
    // "tgtadm -C <port> --lld iscsi".  Gives the exit status; output in *out.
    int tgtadm(const std::vector<std::string>& words, std::string* out = nullptr) const;
    // Makes a blank tape image with that barcode in the media folder.
    bool makeTape(const std::string& barcode, int sizeMb, std::string* error = nullptr) const;

    // Moves a tape between two element addresses with MOVE MEDIUM through the
    // changer LUN (test set-up; the tools under test use their own paths).
    bool moveMedium(int fromAddress, int toAddress, std::string* error = nullptr) const;
    bool loadSlot(int slotIndex, int driveIndex, std::string* error = nullptr) const
    {
        return moveMedium(slotAddress(slotIndex), driveAddress(driveIndex), error);
    }
    bool unloadToSlot(int driveIndex, int slotIndex, std::string* error = nullptr) const
    {
        return moveMedium(driveAddress(driveIndex), slotAddress(slotIndex), error);
    }
    // Writes to the tape in a slot: loads it into the drive, runs tapewrite
    // with the items (see tapewrite.cpp) and puts it back.
    bool writeSlotTape(int slotIndex, int driveIndex, const std::vector<std::string>& tapewriteItems,
                       std::string* error = nullptr) const;

private:
    TgtLibrary() = default;
    bool build(const TgtConfig& config, std::string* error);
    bool newAccount(std::string* error) const;
    std::string url(int lun) const;
    void stop();

    std::string dir_;
    std::string iqn_;
    std::string user_, secret_;
    int port_ = 0;
    int controlPort_ = 0;
    int pid_ = -1;
    int drives_ = 0;
    bool changer_ = false;
    int firstDisk_ = 0;   // LUN
    int picker_ = 0, firstDrive_ = 0, firstSlot_ = 0, firstIe_ = 0;
};

// Runs a command line (argv, no shell) and gives its exit status, -1 when
// it cannot be started; standard output and error go to *out when given.
// The environment is the test's own with the NAME=value entries set over it.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::vector<std::string>& environment = {});
// Runs tapewrite (tapewrite.cpp) on the drive at that URL with the items:
// the URL, login and all, goes in its environment as REEL_DEVICES and the
// command line names the drive ntape0.
int runTapewrite(const std::string& driveUrl, const std::vector<std::string>& items, std::string* out = nullptr);

// The folder holding the test support programs, as built, and the path of
// the tape writer in it.
std::string supportBinDir();
std::string tapewritePath();

}  // namespace dravio::test

#pragma pop_macro("slots")

// Declares `var` as a running TgtLibrary for the current test.  When tgtd
// cannot be started the test is skipped, or failed when the CI variable is
// set.  Usable in TEST bodies and in a fixture's SetUp().
#define DRAVIO_TGT_OR_SKIP(var, config)                                                   \
    std::string var##_error;                                                              \
    std::unique_ptr<::dravio::test::TgtLibrary> var =                                     \
        ::dravio::test::TgtLibrary::start((config), &var##_error);                        \
    if (!var) {                                                                           \
        DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << var##_error;          \
    }
