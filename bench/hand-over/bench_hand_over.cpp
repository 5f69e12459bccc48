// The hand-over after root has written a tree into a folder of an account,
// against the copy that wrote it.
//
//   bench_hand_over [--files N] [--rounds R] [--folder DIR]
//
// Makes a tree of N plain files (default 100,000) in a new folder under DIR
// (default /tmp), then R times (default 3) copies it into a new folder that
// belongs to the account nobody, as a QVA ingest writes there: in a process
// of its own (the application's part), the folder is held (HoldFolder, as
// root walks it), what is root's there is noted (RootMade), the archiver
// pipeline runs as root through sudo, in a session of its own, into the
// folder through the held descriptor's path, and then RootMade::Hand gives
// what root made to the folder's owner.  Each copy is compared with its
// source byte for byte, and every name in it must belong to nobody; the
// comparison and the removal of the copy run outside the timed parts.
// Prints, for each round, the copy's wall time, the hand-over's, its share
// of the copy's, the items given and the peak resident size of the process
// before and after the hand-over; then the medians and their share (target
// at most 5%), the load averages before and after the rounds and the
// largest peak.  When a copy or a hand-over fails, or the tree is not the
// same, no median or share is printed and the exit status is 1 (see
// Failures.h).
// Needs root: root makes the copy, and only root can give it away.
#include "BenchTrees.h"
#include "Failures.h"
#include "core/Globals.h"
#include "ingest/CopyOutput.h"
#include "ingest/HeldFolder.h"
#undef slots

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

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

// Runs argv with its standard input and error on /dev/null and its standard
// output into *text; the exit status (-1: not started), in a session of its
// own when ownSession.
int run(const std::vector<std::string> &args, std::string *text, bool ownSession)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (ownSession)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (ownSession)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text->append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (rc != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- In the child process: the application's part ------------------------

// Holds dest, notes what is root's there, copies source into it as root and
// hands what root made over; reports on one line: the copy's seconds, the
// hand-over's, the items given, the peak resident size (KiB) before the
// hand-over and after it, the copy's exit status; then what could not be
// given (a line, maybe empty).
int handOnce(int argc, char **argv, const std::string &source, const std::string &dest)
{
    QCoreApplication app(argc, argv);
    const Ingest::HeldFolder folder = Ingest::HoldFolder(QString::fromStdString(dest), true);
    if (!folder.IsHeld()) {
        std::fprintf(stderr, "the folder is not held: %s\n", folder.Problem().toLocal8Bit().constData());
        return 1;
    }
    Ingest::RootMade made(folder, 0, [] { QCoreApplication::processEvents(); });
    Ingest::CopyCommand c;
    c.qvabin = DRAVIO_QVA;
    c.sourceFolder = QString::fromStdString(source);
    c.destFolder = folder.ShellPath();
    c.sudo = true;
    c.extractSudo = true;
    c.overwrite = true;
    const std::string line = Ingest::CopyCommandLine(c).toStdString();
    std::string ignored;
    const auto t0 = Clock::now();
    const int status = run({"/bin/sh", "-c", line}, &ignored, true);
    const double copy = since(t0);
    const long before = bench::PeakKb();
    const auto t1 = Clock::now();
    const Ingest::Given given = made.Hand([] { QCoreApplication::processEvents(); });
    const double hand = since(t1);
    std::printf("%.3f %.3f %lld %ld %ld %d\n%s\n", copy, hand, static_cast<long long>(given.entries), before,
                bench::PeakKb(), status, given.problem.toLocal8Bit().constData());
    return 0;
}

struct Round {
    double copy = 0, hand = 0;
    long long entries = 0;
    long before = 0, after = 0;
    int status = -1;
    std::string problem;
};

}  // namespace

int main(int argc, char **argv)
{
    int files = 100000, rounds = 3;
    std::string parent = "/tmp", once, source, dest;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--files")
            files = std::atoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--folder")
            parent = argv[i + 1];
        else if (a == "--once")
            once = argv[i + 1];
        else if (a == "--source")
            source = argv[i + 1];
        else if (a == "--dest")
            dest = argv[i + 1];
    }
    if (once == "hand")
        return handOnce(argc, argv, source, dest);
    if (files < 1 || rounds < 1) {
        std::fprintf(stderr, "bench_hand_over: --files and --rounds take a number of at least 1\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_hand_over: needs root (root makes the copy and gives it away)\n");
        return 2;
    }
    const passwd *pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == 0) {
        std::fprintf(stderr, "bench_hand_over: needs the ordinary account nobody to own the destinations\n");
        return 2;
    }
    const uid_t owner = pw->pw_uid;
    const gid_t ownerGroup = pw->pw_gid;

    std::string tmpl = parent + "/dravio-hand-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string base = tmpl;
    // The trees go last, after what the run printed.
    auto end = [&](int status) { return bench::EndRemoving("bench_hand_over", base, status); };
    const std::string src = base + "/source";
    std::printf("making %d files in %s ...\n", files, src.c_str());
    std::fflush(stdout);
    const auto m0 = Clock::now();
    if (const std::string e = bench::MakeBulk(src, files); !e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        return end(2);
    }
    std::printf("made in %.1f s\n", since(m0));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    bench::Failures failed;
    std::vector<Round> done;
    const std::string loadBefore = loadAverages();
    std::printf("%-6s %9s %11s %7s %10s %15s %14s %s\n", "round", "copy s", "hand-over s", "share", "given",
                "peak KiB before", "peak KiB after", "copy");
    for (int r = 1; r <= rounds && !failed.Any(); ++r) {
        const std::string what = "round " + std::to_string(r);
        const std::string d = base + "/dest-" + std::to_string(r);
        if (!failed.Check(::mkdir(d.c_str(), 0755) == 0 && ::chown(d.c_str(), owner, ownerGroup) == 0,
                          what + ": cannot make " + d))
            break;
        // The source and the previous round's removal written out first.
        ::sync();
        std::string text;
        const int status = run({self, "--once", "hand", "--source", src, "--dest", d}, &text, false);
        Round o;
        const auto eol = text.find('\n');
        const bool read = std::sscanf(text.c_str(), "%lf %lf %lld %ld %ld %d", &o.copy, &o.hand, &o.entries,
                                      &o.before, &o.after, &o.status) == 6 &&
                          eol != std::string::npos;
        if (read) {
            o.problem = text.substr(eol + 1);
            while (!o.problem.empty() && o.problem.back() == '\n')
                o.problem.pop_back();
        }
        failed.Check(status == 0 && read, what + ": the copy and hand-over did not run (exit status " +
                                              std::to_string(status) + ")");
        failed.Check(!read || o.status == 0, what + ": the copy ended with exit status " + std::to_string(o.status));
        failed.Check(o.problem.empty(), what + ": not all was given: " + o.problem);
        const bench::TreeCheck same = bench::CompareTrees(src, d, {.owner = static_cast<long long>(owner)});
        failed.Check(same.Same(), what + ": the copy is not the same as its source, or not all nobody's: " +
                                      same.Summary());
        std::printf("%-6d %9.3f %11.3f %6.2f%% %10lld %15ld %14ld %s\n", r, o.copy, o.hand,
                    o.copy > 0 ? 100 * o.hand / o.copy : 0, o.entries, o.before, o.after,
                    same.Same() ? "the same, all nobody's" : "NOT the same");
        std::fflush(stdout);
        done.push_back(o);
        if (const std::string e = bench::RemoveTree(d); !e.empty())
            failed.Add(what + ": " + e);
    }
    if (failed.Any())
        return end(failed.End("no median or share is printed"));
    std::vector<double> copies, hands;
    long peak = 0;
    for (const Round &o : done) {
        copies.push_back(o.copy);
        hands.push_back(o.hand);
        peak = std::max(peak, o.after);
    }
    const double c = median(copies), h = median(hands);
    std::printf("\nfiles %d, rounds %d, every copy the same as its source and all of it given to %s\n", files, rounds,
                pw->pw_name);
    std::printf("%ld cores, load average (1, 5, 15 min) before the rounds: %s, after: %s\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), loadBefore.c_str(), loadAverages().c_str());
    std::printf("median wall time: copy %.3f s, hand-over %.3f s: share %.2f%% of the copy (target at most 5%%)\n", c,
                h, c > 0 ? 100 * h / c : 0);
    std::printf("peak RSS of the process that held the folder and handed over: %ld KiB\n", peak);
    return end(0);
}
