// Wall time of the disk-to-disk copy through the progress window's runner,
// against the bare create | extract pipeline that the runner runs.
//
//   bench_disk_copy [--files N] [--rounds R] [--folder DIR]
//
// Makes a tree of N plain files (default 100,000) in a new folder under DIR
// (default /tmp), then R times (default 3), interleaved:
//   - bare: the runner's own command line, run by /bin/sh with its output
//     thrown away, in a session of its own, as the other two kinds' archivers
//     run (sudo starts them in a pseudo-terminal of their own): the
//     kernel's scheduling groups, one a session, then treat all three alike
//     whatever else runs in the session that started the benchmark;
//   - terminal: the same line in the runner's kind of shell (a pseudo-
//     terminal), its output read as fast as it comes and thrown away: what
//     the terminal alone costs;
//   - runner: the disk ingest as a user starts it: the real main window on
//     its Disk/Camera Card page, the source and the destination folder
//     dropped on its two wells (once, before the rounds), and Begin Ingest
//     clicked; the launch checks and holds both folders and opens the
//     progress window, whose opening runs the copy and reads its output.
//     Timed from the click to the end of the copy.
// Every copy goes into an empty destination and is compared with the
// source byte for byte, in one pass over both trees (BenchTrees.h); neither
// the comparison nor the removal of a copy is timed.  Prints every time, the
// medians, their ratios, the machine's load averages before and after the
// rounds, the peak resident size of this process during the runner's copies
// alone (the window and its runner: the peak is reset before each of them,
// so that neither the making of the tree nor the comparisons count) with
// its resident size just before the first of them, and for each kind the
// largest peak of a process that the copy started, each process's own
// (ChildPeaks.h); the summary is out before the trees are removed.  When a
// copy fails or is not the same as its source, the rounds stop, no median
// or ratio is printed and the exit status is 1 (see Failures.h).
// Needs root: the copy runs its archiver through sudo.
#include "BenchTrees.h"
#include "ChildPeaks.h"
#include "Failures.h"
#include "core/App.h"
#include "core/Dialogs.h"
#include "core/FileTypes.h"
#include "core/Globals.h"
#include "core/Shell.h"
#include "ingest/CopyOutput.h"
#include "ingest/IngestDialogs.h"
#include "ingest/wRestoreProgress.h"
#include "startup/Startup.h"
#include "ui/main/MainControls.h"
#include "ui/main/wMain.h"
#undef slots

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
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
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs a command line with /bin/sh in a session of its own, output to
// /dev/null; its exit status.
int runBare(const std::string &command)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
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

// A folder dragged from a file manager and dropped on a well of the main
// window; whether the well took it.
bool dropFolder(QWidget *well, const std::string &folder)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder))});
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(QPoint(4, 4), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(well, &enter);
    QDropEvent drop(QPointF(4, 4), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(well, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

// Lets events run until ready() or 10 s have passed; ready() at the end.
bool waitUntil(const std::function<bool()> &ready)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(1000);
    }
    return ready();
}

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverages()
{
    double l[3] = {-1, -1, -1};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &l[0], &l[1], &l[2]) != 3)
            l[0] = l[1] = l[2] = -1;
        std::fclose(f);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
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
    if (files < 1 || rounds < 1) {
        std::fprintf(stderr, "bench_disk_copy: --files and --rounds take a number of at least 1\n");
        return 2;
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
    // The trees go last, after what the run printed.
    auto end = [&](int status) { return bench::EndRemoving("bench_disk_copy", base, status); };
    const std::string source = base + "/source";
    const std::string destBare = base + "/dest-bare";
    const std::string destRunner = base + "/dest-runner";
    const std::string destTerminal = base + "/dest-terminal";
    std::printf("making %d files in %s ...\n", files, source.c_str());
    std::fflush(stdout);
    const auto m0 = Clock::now();
    if (const std::string e = bench::MakeBulk(source, files); !e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        return end(2);
    }
    std::printf("made in %.1f s\n", since(m0));

    // The main window as the start-up opens it, on its Disk/Camera Card
    // page, the two folders dropped on its wells.  Every dialog is answered
    // with its default button and kept, to be told when a round fails; the
    // summary sheet is not opened.
    FileTypes::Init();
    Startup::ConnectHooks();
    QStringList shown;
    Dialogs::SetResponder([&shown](const Dialogs::MessageDialog &d) {
        shown << d.Message + ": " + d.Explanation;
        return Dialogs::Answer::Action;
    });
    Ingest::SetSummaryHook([](QWidget *) {});
    Globals::qvabin = DRAVIO_QVA;
    Globals::MyDrives.clear();
    Globals::TapeCount = 0;
    Globals::LibCount = 0;
    Globals::MyLibraries.clear();
    fs::create_directories(destRunner);
    auto window = std::make_unique<wMain>();
    window->show();
    window->rbIngestSource(1)->click();
    const bool chosen = Globals::g_IngestSource == 1 && dropFolder(window->iwSource(), source) &&
                        dropFolder(window->iwDest(), destRunner) &&
                        waitUntil([&] { return window->pbStartRestore()->isEnabled(); }) &&
                        Globals::DiskSource == QString::fromStdString(source) &&
                        Globals::DiskDestination == QString::fromStdString(destRunner);
    bench::Failures failed;
    if (!failed.Check(chosen, "the main window did not take the disk copy's source and destination"))
        return end(failed.End());

    Ingest::CopyCommand c;
    c.qvabin = Globals::qvabin;
    c.sourceFolder = Globals::DiskSource;
    c.destFolder = QString::fromStdString(destBare);
    // The line as the runner runs it here (as root, into a folder of
    // root's): the extract run too through sudo, replacing what is there.
    c.sudo = true;
    c.extractSudo = true;
    c.overwrite = true;
    const std::string bare = Ingest::CopyCommandLine(c).toStdString();
    c.destFolder = QString::fromStdString(destTerminal);
    const QString onTerminal = Ingest::CopyCommandLine(c);

    const std::string loadBefore = loadAverages();
    long runnerBefore = 0, runnerPeak = 0;
    bench::ChildPeaks childPeaks;
    bench::ChildPeaks::Peak kindPeak[3];
    std::vector<double> bareTimes, terminalTimes, runnerTimes;
    for (int r = 0; r < rounds && !failed.Any(); ++r) {
        for (const int kind : {0, 1, 2}) {
            const char *name[] = {"bare", "terminal", "runner"};
            const std::string what = "round " + std::to_string(r + 1) + ", " + name[kind];
            const std::string &dest = kind == 0 ? destBare : kind == 1 ? destTerminal : destRunner;
            std::vector<double> &times = kind == 0 ? bareTimes : kind == 1 ? terminalTimes : runnerTimes;
            if (const std::string e = bench::RemoveTree(dest); !failed.Check(e.empty(), what + ": " + e))
                break;
            fs::create_directories(dest);
            ::sync();
            childPeaks.Take();
            if (kind == 2) {
                // From here the peak is the window's and its runner's.
                failed.Check(bench::ResetPeak(), "cannot reset the peak resident size");
                if (r == 0)
                    runnerBefore = bench::PeakKb();
            }
            const auto t0 = Clock::now();
            if (kind == 2) {
                shown.clear();
                window->pbStartRestore()->click();
                times.push_back(since(t0));
                runnerPeak = std::max(runnerPeak, bench::PeakKb());
                auto *w = qobject_cast<wRestoreProgress *>(window->wRestore.data());
                const QString ended = w ? w->stlCurrentPathText : QStringLiteral("(no progress window)");
                const bool ok = ended == QLatin1String("Ingest Completed") && !Globals::MyTapes.isEmpty() &&
                                Globals::MyTapes[0].tErrors == 0;
                if (!failed.Check(ok, what + ": the ingest did not complete: " + ended.toStdString()))
                    for (const QString &d : shown)
                        std::fprintf(stderr, "dialog: %s\n", d.toLocal8Bit().constData());
                failed.Check(window->pbStartRestore()->isEnabled(), what + ": Begin Ingest is not enabled after the run");
                delete w;
            } else {
                const int status = kind == 0 ? runBare(bare) : runOnTerminal(onTerminal);
                times.push_back(since(t0));
                failed.Check(status == 0, what + ": exit status " + std::to_string(status));
            }
            const bench::ChildPeaks::Peak child = childPeaks.Take();
            if (child.kb > kindPeak[kind].kb)
                kindPeak[kind] = child;
            const bench::TreeCheck same = bench::CompareTrees(source, dest);
            failed.Check(same.Same(), what + ": the copy is not the same as its source: " + same.Summary());
            std::printf("round %d %-8s %.3f s%s\n", r + 1, name[kind], times.back(),
                        same.Same() ? "" : "  (not the same)");
            std::fflush(stdout);
        }
    }
    if (failed.Any())
        return end(failed.End());
    const double b = median(bareTimes), tm = median(terminalTimes), rn = median(runnerTimes);
    std::printf("\nfiles %d, rounds %d, every copy the same as its source\n", files, rounds);
    std::printf("%ld cores, load average (1, 5, 15 min) before the rounds: %s, after: %s\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), loadBefore.c_str(), loadAverages().c_str());
    std::printf("median wall time: bare %.3f s, terminal %.3f s, runner %.3f s\n", b, tm, rn);
    std::printf("ratio runner/bare %.3f, terminal/bare %.3f, runner/terminal %.3f\n", b > 0 ? rn / b : 0,
                b > 0 ? tm / b : 0, tm > 0 ? rn / tm : 0);
    std::printf("peak RSS of this process during the runner's copies (the window and its runner): %ld KiB (resident "
                "just before the first runner copy: %ld KiB)\n",
                runnerPeak, runnerBefore);
    std::printf("peak RSS of the largest process a copy started, its own (sampled every 50 ms): bare %ld KiB (%s), "
                "terminal %ld KiB (%s), runner %ld KiB (%s)\n",
                kindPeak[0].kb, kindPeak[0].name.c_str(), kindPeak[1].kb, kindPeak[1].name.c_str(), kindPeak[2].kb,
                kindPeak[2].name.c_str());
    return end(0);
}
