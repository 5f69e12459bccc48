// dravio-try-library <folder>: a tape library to try the application with,
// without a tape drive (scripts/try-library.sh runs it).  Starts tgtd on
// loopback with one LTO-5 drive and a changer whose slots hold
//
//   slot 1  QVA001  a QVA archive "Example QVA" (for the qva stand-in)
//   slot 2  TAR001  a TAR archive of the folder "Example TAR", blocking factor 20
//   slot 3  LTF001  an LTFS volume "Example LTFS" (for the ltfs stand-in)
//   slot 4          empty
//
// made from small folders of example files in <folder>/examples.  The LTFS
// volume's files are kept in <folder>/volumes/LTF001, where the ltfs
// stand-in finds them.  Once the tapes are written it prints, as shell
// assignments, the variables that point the tools at the library
// (REEL_DEVICES, REEL_CHANGER, DRAVIO_LTFS_VOLUMES), then "# ready"; it
// stops tgtd and ends on SIGTERM, SIGINT or SIGHUP.  Needs root (tgtd).
// The two device variables carry the library's login, its secret
// included: the caller keeps the output where only it can read it.
#include "LtfsTape.h"
#include "QvaTape.h"
#include "TarTape.h"
#include "TgtLibrary.h"
#include "TreeFixture.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

namespace t = dravio::test;

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// A value as one word for /bin/sh.
std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool made(const ::testing::AssertionResult &r, const char *what)
{
    if (!r)
        std::cerr << "dravio-try-library: " << what << ": " << r.message() << "\n";
    return bool(r);
}

// A folder of a few plain files in subfolders.
bool exampleFiles(const std::string &folder, unsigned seed)
{
    t::TreeSpec spec;
    spec.hostile = false;
    spec.hardLinks = false;
    spec.files = 25;
    spec.bulkBytes = 4096;
    spec.seed = seed;
    return made(t::MakeTree(folder, spec), folder.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: dravio-try-library <folder>\n";
        return 2;
    }
    // Handlers, not the default ending: tgtd must be stopped on the way out.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);

    const std::string folder = argv[1];
    const std::string examples = folder + "/examples", volumes = folder + "/volumes", work = folder + "/work";

    t::TgtConfig cfg;
    cfg.vendor = "HP";
    cfg.product = "Ultrium 5-SCSI";
    cfg.revision = "Z55W";
    cfg.changer = true;
#undef slots
    cfg.slots = 4;
    cfg.slotTapes = {"QVA001", "TAR001", "LTF001", ""};
    std::string why;
    auto lib = t::TgtLibrary::start(cfg, &why);
    if (!lib) {
        std::cerr << "dravio-try-library: tgtd could not be started: " << why << "\n";
        return 1;
    }

    // Slot 1: QVA.
    if (!exampleFiles(examples + "/Example QVA", 1))
        return 1;
    t::QvaArchiveSpec qva;
    qva.source = examples + "/Example QVA";
    qva.stored = "/Volumes/Example QVA";
    qva.archiveId = "Example QVA";
    qva.label = "Example archive";
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    const auto qvaVolumes = t::makeQvaVolumes(qva, work, &why);
    if (qvaVolumes.empty() || !lib->writeSlotTape(0, 0, t::qvaTapeItems(qvaVolumes), &why)) {
        std::cerr << "dravio-try-library: QVA tape: " << why << "\n";
        return 1;
    }

    // Slot 2: TAR.
    if (!exampleFiles(examples + "/Example TAR", 2))
        return 1;
    t::TarArchive tar;
    tar.folder = examples;
    tar.members = {"Example TAR"};
    tar.blockingFactor = 20;
    if (!made(t::WriteTarSlotTape(*lib, 1, 0, {tar}, work), "TAR tape"))
        return 1;

    // Slot 3: LTFS.
    const t::LtfsVolume ltfs{"LTF001", "Example LTFS", 3};
    if (!made(t::WriteLtfsSlotTape(*lib, 2, 0, ltfs, work), "LTFS tape")
        || !exampleFiles(t::LtfsVolumeFiles(volumes, ltfs), 3))
        return 1;

    std::cout << "REEL_DEVICES=" << quoted(lib->reelDevices()) << "\n"
              << "REEL_CHANGER=" << quoted(lib->changerUrl()) << "\n"
              << "DRAVIO_LTFS_VOLUMES=" << quoted(volumes) << "\n"
              << "# ready" << std::endl;

    // Waits for the signal with it blocked between the test and the wait,
    // so that none goes unnoticed.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &before);
    while (!g_stop)
        sigsuspend(&before);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return 0;  // the library's destructor stops tgtd
}
