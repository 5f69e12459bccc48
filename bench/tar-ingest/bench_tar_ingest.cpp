// TAR ingest from a tgt virtual tape: the application's TAR runner against
// the bare `reelcat | bsdtar` pipeline.
//
//   bench_tar_ingest [--files N] [--factor F] [--rounds R]
//
// Starts a private tgtd, makes a tree of N plain files (default 100,000),
// writes it to a virtual tape as one TAR archive with blocking factor F
// (default 20) and then, R times (default 3), ingests it both ways, the
// order alternating from round to round, each into a fresh folder:
//   - runner: the progress window opened as the launch opens it, with the
//     launch's TAR command (reelcat piped into bsdtar -xv under sudo), "All"
//     archives, from the wait for the tape to the completion message;
//   - bare: a rewind, then `reelcat -b <record> | bsdtar -xf -`.
// Each ingest runs in a child process of its own, so that its peak resident
// size is its own.  The first two ingests of each kind are compared with the
// source tree byte for byte.  Prints each ingest, the whole ingest's and
// the archive's wall times (the archive's: its pipeline alone, from its
// start until the runner reports it completed), their median ratios, and
// the peak RSS of the runner's process.
// Needs root (tgtd, sudo).
#include "core/App.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "ingest/wRestoreProgress.h"

#include "TarTape.h"
#include "TgtLibrary.h"
#include "TreeFixture.h"
#undef slots

#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace t = dravio::test;
using Clock = std::chrono::steady_clock;

namespace {

const char *const kReelcat = DRAVIO_REELCAT;
const char *const kReelcmd = DRAVIO_REELCMD;

struct Once {
    double seconds = 0;         // the whole ingest
    double archiveSeconds = 0;  // the archive's pipeline alone
    long selfKb = 0;            // peak RSS of the process that ran the ingest
    bool ok = false;
};

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The peak resident size of this process's own image (VmHWM), in KB.
long peakRssKb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    if (f) std::fclose(f);
    return kb;
}

// ---- One ingest, in the child process ------------------------------------

int runnerOnce(int argc, char **argv, const std::string &dest, int factor)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    Dialogs::SetResponder([](const Dialogs::MessageDialog &) { return Dialogs::Answer::Action; });
    QWidget mainWindow;
    mainWindow.show();
    Globals::g_IngestSource = 0;
    Globals::g_ArchiveType = 1;
    Globals::useLibrary = false;
    Globals::g_RestoreAllArchives = 0;
    Globals::g_Overwrite = true;
    Globals::g_EjectStandalone = false;
    Globals::tapedev = "ntape0";
    Globals::reelcmdbin = kReelcmd;
    Globals::reelcatbin = kReelcat;
    Globals::tarbin = "/usr/bin/bsdtar";
    Globals::gRestorePath = QString::fromStdString(dest);
    const QString half = QString::number(factor / 2);   // the record size in kilobytes
    Globals::tarCommand = "\"" + Globals::reelcatbin + "\" -b " + half + "K -f ntape0 | sudo \"" +
                          Globals::tarbin + "\" -xvf - -b " + QString::number(factor) + " ";
    // The archive's own run: from its start (the window's ingestStartSeconds)
    // until the window reports it completed.
    double archiveSeconds = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *p = qobject_cast<wRestoreProgress *>(top);
            if (p && archiveSeconds == 0 && p->stlCurrentPathText == QLatin1String("Ingest Completed"))
                archiveSeconds = QDateTime::currentMSecsSinceEpoch() / 1000.0 - p->ingestStartSeconds;
        }
    });
    watch.start(1);
    const auto t0 = Clock::now();
    wRestoreProgress *w = wRestoreProgress::Begin(&mainWindow);
    const double seconds = since(t0);
    const bool ok = w && w->stlCurrentPathText == QLatin1String("Ingest Completed");
    delete w;
    std::printf("%.3f %ld %d %.3f\n", seconds, peakRssKb(), ok ? 1 : 0, archiveSeconds);
    return 0;
}

int bareOnce(const std::string &dest, int factor)
{
    const auto t0 = Clock::now();
    const int rewound = t::runProgram({kReelcmd, "-f", "ntape0", "rewind"});
    const auto t1 = Clock::now();
    const t::PipelineResult r = t::ReadTarArchive(kReelcat, "ntape0", t::RecordBytes(factor), dest);
    const double seconds = since(t0), pipeline = since(t1);
    const bool ok = rewound == 0 && r.statuses.size() == 2 && r.statuses[1] == 0 &&
                    (r.statuses[0] == 99 || r.statuses[0] == 8);
    if (!ok) std::fprintf(stderr, "bare pipeline: rewind %d, %s\n", rewound, r.output.c_str());
    std::printf("%.3f %ld %d %.3f\n", seconds, peakRssKb(), ok ? 1 : 0, pipeline);
    return 0;
}

// ---- The parent ------------------------------------------------------------

Once spawnOnce(const std::string &self, const char *kind, const std::string &dest, int factor)
{
    Once o;
    std::filesystem::create_directories(dest);
    int out[2];
    if (::pipe(out) != 0) return o;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string f = std::to_string(factor);
    std::vector<std::string> args = {self, "--once", kind, "--dest", dest, "--factor", f};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (rc != 0) return o;
    int status = 0;
    ::waitpid(pid, &status, 0);
    int ok = 0;
    if (std::sscanf(text.c_str(), "%lf %ld %d %lf", &o.seconds, &o.selfKb, &ok, &o.archiveSeconds) == 4)
        o.ok = ok == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return o;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    int files = 100000, factor = 20, rounds = 3;
    std::string once, dest;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--factor")) factor = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--once")) once = argv[i + 1];
        if (!std::strcmp(argv[i], "--dest")) dest = argv[i + 1];
    }
    if (once == "runner") return runnerOnce(argc, argv, dest, factor);
    if (once == "bare") return bareOnce(dest, factor);
    if (factor < 2 || factor > 8192 || factor % 2) {
        std::fprintf(stderr, "--factor takes an even blocking factor of 2 to 8192\n");
        return 2;
    }

    t::TgtConfig cfg;
    cfg.tapeSizeMb = std::max(256, files / 300 + 64);
    std::string error;
    auto lib = t::TgtLibrary::start(cfg, &error);
    if (!lib) {
        std::fprintf(stderr, "cannot start tgtd: %s\n", error.c_str());
        return 1;
    }
    ::setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
    const std::string root = lib->folder() + "/bench";
    const std::string src = root + "/src";
    std::printf("making %d files and writing them to tape as one archive of blocking factor %d ...\n", files, factor);
    std::fflush(stdout);
    t::TreeSpec spec;
    spec.hostile = false;
    spec.files = files;
    if (auto made = t::MakeTree(src + "/tree", spec); !made) {
        std::fprintf(stderr, "%s\n", made.message());
        return 1;
    }
    t::TarArchive archive;
    archive.folder = src;
    archive.members = {"tree"};
    archive.blockingFactor = factor;
    if (auto written = t::WriteTarTape(lib->driveUrl(0), {archive}, root); !written) {
        std::fprintf(stderr, "%s\n", written.message());
        return 1;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(root + "/tape-1.tar", ec);
    std::printf("archive: %.1f MB\n", static_cast<double>(size) / 1e6);

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const char *const kinds[2] = {"runner", "bare"};
    std::vector<double> wall[2], archiveWall[2];
    long ownKb[2] = {0, 0};
    bool allOk = true;
    std::printf("%-6s %-7s %9s %10s %11s %s\n", "round", "kind", "wall s", "archive s", "RSS own KB", "same tree");
    for (int r = 1; r <= rounds; ++r) {
        for (int i = 0; i < 2; ++i) {
            const int k = (r - 1 + i) % 2;
            const std::string d = root + "/dest-" + kinds[k] + "-" + std::to_string(r);
            const Once o = spawnOnce(self, kinds[k], d, factor);
            std::string same = "-";
            if (r <= 2) {
                const auto result = t::SameTree(src + "/tree", d + "/tree");
                same = result ? "yes" : std::string("NO: ") + result.message();
                allOk = allOk && result;
            }
            std::filesystem::remove_all(d, ec);
            allOk = allOk && o.ok;
            std::printf("%-6d %-7s %9.3f %10.3f %11ld %s%s\n", r, kinds[k], o.seconds, o.archiveSeconds, o.selfKb,
                        same.c_str(), o.ok ? "" : "  (failed)");
            std::fflush(stdout);
            wall[k].push_back(o.seconds);
            archiveWall[k].push_back(o.archiveSeconds);
            ownKb[k] = std::max(ownKb[k], o.selfKb);
        }
    }
    std::printf("median wall, whole ingest: runner %.3f s, bare %.3f s: ratio %.3f (target <= 1.10)\n",
                median(wall[0]), median(wall[1]), median(wall[0]) / median(wall[1]));
    std::printf("median wall, the archive's pipeline alone: runner %.3f s, bare %.3f s: ratio %.3f\n",
                median(archiveWall[0]), median(archiveWall[1]), median(archiveWall[0]) / median(archiveWall[1]));
    std::printf("peak RSS of the runner's process: %ld KB (the bare harness: %ld KB)\n", ownKb[0], ownKb[1]);
    std::filesystem::remove_all(root, ec);
    return allOk ? 0 : 1;
}
