// Wall time of the disk-to-disk copy through the progress window's runner,
// against the bare create | extract pipeline that the runner runs.
//
//   bench_disk_copy [--files N] [--rounds R] [--folder DIR]
//
// Makes a tree of N plain files (default 100,000) in a new folder under DIR
// (default /tmp), then R times (default 3), interleaved:
//   - bare: the runner's own command line, run by /bin/sh with its output
//     thrown away;
//   - terminal: the same line in the runner's kind of shell (a pseudo-
//     terminal), its output read as fast as it comes and thrown away: what
//     the terminal alone costs;
//   - runner: the disk ingest as the launch starts it (Globals, then the
//     progress window, whose opening runs the copy and reads its output).
// Every copy goes into an empty destination; after the rounds the last copy
// of each kind is compared with the source byte for byte.  Prints every time, the medians,
// their ratio (runner / bare) and the peak resident set size of this
// process (the window and its runner) and of its largest child.
// Needs root: the copy runs its archiver through sudo.
#include "TreeFixture.h"
#include "core/App.h"
#include "core/Globals.h"
#include "core/Shell.h"
#include "ingest/CopyOutput.h"
#include "ingest/IngestDialogs.h"
#include "ingest/wRestoreProgress.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a command line with /bin/sh, output to /dev/null; its exit status.
int runBare(const std::string &command)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a command line in an interactive shell and reads its output until
// it ends; its exit status.
int runOnTerminal(const QString &command)
{
    Shell sh;
    sh.Mode = 2;
    sh.Canonical = true;
    sh.Execute(command);
    while (sh.IsRunning()) {
        if (sh.ReadAllBytes().isEmpty())
            ::usleep(200);
    }
    sh.ReadAllBytes();
    return sh.ErrorCode();
}

long peakKb(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv)
{
    int files = 100000, rounds = 3;
    std::string parent = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--files")
            files = std::atoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--folder")
            parent = argv[i + 1];
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_disk_copy: needs root (the copy runs its archiver through sudo)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);

    std::string tmpl = parent + "/dravio-disk-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string base = tmpl;
    const std::string source = base + "/source";
    const std::string destBare = base + "/dest-bare";
    const std::string destRunner = base + "/dest-runner";
    const std::string destTerminal = base + "/dest-terminal";
    std::printf("making %d files in %s ...\n", files, source.c_str());
    const auto made = dravio::test::MakeTree(source, {.hostile = false, .files = files});
    if (!made) {
        std::fprintf(stderr, "%s\n", made.message());
        return 2;
    }

    Globals::qvabin = DRAVIO_QVA;
    Globals::g_IngestSource = 1;
    Globals::g_Overwrite = false;
    Globals::DiskSource = QString::fromStdString(source);
    Globals::DiskDestination = QString::fromStdString(destRunner);
    Globals::gRestorePath = Globals::DiskDestination;
    Ingest::SetSummaryHook([](QWidget *) {});
    QWidget mainWindow;
    mainWindow.show();

    Ingest::CopyCommand c;
    c.qvabin = Globals::qvabin;
    c.sourceFolder = Globals::DiskSource;
    c.destFolder = QString::fromStdString(destBare);
    c.sudo = true;
    const std::string bare = Ingest::CopyCommandLine(c).toStdString();
    c.destFolder = QString::fromStdString(destTerminal);
    const QString onTerminal = Ingest::CopyCommandLine(c);

    const long selfBefore = peakKb(RUSAGE_SELF);
    std::vector<double> bareTimes, terminalTimes, runnerTimes;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        for (const int kind : {0, 1, 2}) {
            const char *name[] = {"bare", "terminal", "runner"};
            const std::string &dest = kind == 0 ? destBare : kind == 1 ? destTerminal : destRunner;
            std::vector<double> &times = kind == 0 ? bareTimes : kind == 1 ? terminalTimes : runnerTimes;
            fs::remove_all(dest);
            fs::create_directories(dest);
            ::sync();
            const auto t0 = Clock::now();
            if (kind == 2) {
                wRestoreProgress *w = wRestoreProgress::Begin(&mainWindow);
                times.push_back(since(t0));
                ok = ok && !Globals::MyTapes.isEmpty() && Globals::MyTapes[0].tErrors == 0;
                delete w;
            } else {
                ok = (kind == 0 ? runBare(bare) : runOnTerminal(onTerminal)) == 0 && ok;
                times.push_back(since(t0));
            }
            std::printf("round %d %-8s %.3f s\n", r + 1, name[kind], times.back());
            std::fflush(stdout);
        }
    }
    const long selfPeak = peakKb(RUSAGE_SELF), childPeak = peakKb(RUSAGE_CHILDREN);
    for (const std::string &dest : {destBare, destTerminal, destRunner}) {
        const auto same = dravio::test::SameTree(source, dest);
        if (!same) {
            std::fprintf(stderr, "%s differs: %s\n", dest.c_str(), same.message());
            ok = false;
        }
    }
    const double b = median(bareTimes), tm = median(terminalTimes), rn = median(runnerTimes);
    std::printf("\nfiles %d, rounds %d\n", files, rounds);
    std::printf("median wall time: bare %.3f s, terminal %.3f s, runner %.3f s\n", b, tm, rn);
    std::printf("ratio runner/bare %.3f, terminal/bare %.3f, runner/terminal %.3f\n", b > 0 ? rn / b : 0,
                b > 0 ? tm / b : 0, tm > 0 ? rn / tm : 0);
    std::printf("peak RSS: this process %ld KiB (%ld KiB before the first runner copy), largest child %ld KiB\n",
                selfPeak, selfBefore, childPeak);
    if (!ok)
        std::printf("a copy FAILED\n");
    fs::remove_all(base);
    return ok ? 0 : 1;
}
