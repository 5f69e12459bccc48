// TAR ingest from a tgt virtual tape: the application's TAR runner against
// the bare pipeline that it runs.
//
//   bench_tar_ingest [--files N] [--factor F] [--rounds R]
//
// Starts a private tgtd, makes a tree of N plain files (default 100,000),
// writes it to a virtual tape as one TAR archive with blocking factor F
// (default 20) and then, R times (default 3), ingests it both ways, the
// order alternating from round to round, each into a fresh folder that
// belongs to an ordinary account (nobody), after one bare ingest that is
// not counted (round 0: the first ingest after the making of the tape has
// been the slowest in every run so far):
//   - runner: the real main window, with the TAR settings' factor F, "All"
//     archives and the folder in its destination field; Begin Ingest is
//     clicked and the launch composes the TAR command and opens the progress
//     window as the application does.  Timed from the click to the end of
//     the ingest.
//   - bare: a rewind, then the same TAR command, composed by the same launch
//     (once, before the rounds), run by bash in the folder the way the
//     runner runs it (in a session of its own), with its listing thrown
//     away.
// Run as root, the launch has the destination's owner extract the stream,
// so both kinds run the TAR program as that user with the same options.
// Each ingest runs in a child process of its own, so that its peak resident
// size is its own.  Every ingest is compared with the source tree byte for
// byte, in one pass over both trees (BenchTrees.h), and everything it
// extracted must belong to the destination's owner; neither the comparison
// nor the removal of an ingest's tree is timed.
// Prints each ingest, the whole ingest's and the archive's wall times (the
// archive's: its pipeline alone, from its start until the runner reports it
// completed), their median ratios, and the peak RSS of the runner's process.
// When any ingest fails, or its tree is not the same, no ratio is printed
// and the exit status is 1 (see Failures.h).
// Needs root (tgtd).
#include "core/App.h"
#include "core/Dialogs.h"
#include "core/FileTypes.h"
#include "core/Globals.h"
#include "ingest/TarPipeline.h"
#include "ingest/wRestoreProgress.h"
#include "startup/Startup.h"
#include "ui/main/MainControls.h"
#include "ui/main/MainSheets.h"
#include "ui/main/wMain.h"

#include "BenchTrees.h"
#include "Failures.h"

#include "TarTape.h"
#include "TgtLibrary.h"
#undef slots

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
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
    std::string command;        // the TAR command it ran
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

// What one ingest reports to the parent: its figures on one line, the TAR
// command it ran on the next.
void report(double seconds, bool ok, double archiveSeconds, const QString &command)
{
    std::printf("%.3f %ld %d %.3f\n%s\n", seconds, peakRssKb(), ok ? 1 : 0, archiveSeconds,
                command.toLocal8Bit().constData());
}

// ---- In the child process --------------------------------------------------

// The main window as the start-up opens it on one standalone drive, with
// the choices of this ingest made on it: TAR (the settings sheet confirms
// the blocking factor), "All" archives, existing files replaced, no eject,
// the destination in its field.  The dialogs are answered with their
// default button and kept in *shown.
std::unique_ptr<wMain> openMainWindow(const std::string &dest, int factor, QStringList *shown)
{
    FileTypes::Init();
    Startup::ConnectHooks();
    MainSheets::TARSettings = [factor](QWidget *) { Globals::tarBlockSize = QString::number(factor); };
    Dialogs::SetResponder([shown](const Dialogs::MessageDialog &d) {
        *shown << d.Message + ": " + d.Explanation;
        return Dialogs::Answer::Action;
    });
    Drives drive;
    drive.Device = "ntape0";
    drive.Vendor = "HP";
    drive.Model = "Ultrium 5-SCSI";
    Globals::MyDrives = {drive};
    Globals::TapeCount = 1;
    Globals::LibCount = 0;
    Globals::MyLibraries.clear();
    Globals::reelcmdbin = kReelcmd;
    Globals::reelcatbin = kReelcat;
    Globals::tarbin = "/usr/bin/bsdtar";
    auto w = std::make_unique<wMain>();
    w->show();
    w->rbIngestSource(0)->click();
    w->rbArchiveType(1)->click();
    w->rbRestoreWhich(0)->click();
    if (!w->ckOverwrite()->isChecked()) w->ckOverwrite()->click();
    if (w->ckEjectTape()->isChecked()) w->ckEjectTape()->click();
    w->tfDestinationFolder()->setText(QString::fromStdString(dest));
    const bool chosen = Globals::g_IngestSource == 0 && Globals::g_ArchiveType == 1 && !Globals::useLibrary &&
                        Globals::tapedev == "ntape0" && Globals::g_RestoreAllArchives == 0 && Globals::g_Overwrite &&
                        !Globals::g_EjectStandalone && !Globals::g_RestoreSelected &&
                        Globals::tarBlockSize == QString::number(factor) && w->pbStartRestore()->isEnabled();
    if (!chosen) {
        std::fprintf(stderr, "the main window did not take the choices of the ingest\n");
        return nullptr;
    }
    return w;
}

void printShown(const QStringList &shown)
{
    for (const QString &s : shown) std::fprintf(stderr, "dialog: %s\n", s.toLocal8Bit().constData());
}

// The TAR command that the launch composes for dest, without an ingest:
// Begin Ingest is clicked and the progress window is never made.
int composeOnce(int argc, char **argv, const std::string &dest, int factor)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    QStringList shown;
    const std::unique_ptr<wMain> w = openMainWindow(dest, factor, &shown);
    if (!w) return 1;
    Globals::tarCommand.clear();
    MainSheets::CreateProgressWindow = [](QWidget *) -> QWidget * { return nullptr; };
    w->pbStartRestore()->click();
    if (Globals::tarCommand.isEmpty()) {
        std::fprintf(stderr, "the launch composed no TAR command\n");
        printShown(shown);
        return 1;
    }
    std::printf("%s\n", Globals::tarCommand.toLocal8Bit().constData());
    return 0;
}

// The whole ingest, as a user starts it: Begin Ingest clicked in the main
// window, the launch and the progress window as the application has them.
int runnerOnce(int argc, char **argv, const std::string &dest, int factor)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    QStringList shown;
    const std::unique_ptr<wMain> w = openMainWindow(dest, factor, &shown);
    if (!w) return 1;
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
    // Coarse enough not to keep the window's thread busy itself (10 ms in
    // a run of seconds).
    watch.start(10);
    const auto t0 = Clock::now();
    w->pbStartRestore()->click();
    const double seconds = since(t0);
    auto *p = qobject_cast<wRestoreProgress *>(w->wRestore.data());
    const bool ok = p && p->stlCurrentPathText == QLatin1String("Ingest Completed");
    if (!ok) {
        std::fprintf(stderr, "runner: the window reads \"%s\"\n",
                     p ? p->stlCurrentPathText.toLocal8Bit().constData() : "(no window)");
        printShown(shown);
    }
    report(seconds, ok, archiveSeconds, Globals::tarCommand);
    delete p;
    return 0;
}

// The same TAR command without the window: a rewind, then the command run
// by bash in dest as the runner runs it, its listing thrown away.
int bareOnce(const std::string &dest, const std::string &command)
{
    QString problem;
    const Ingest::TarRunLine line =
        Ingest::ComposeTarRun(QString::fromStdString(dest), QString::fromStdString(command), false, &problem);
    if (line.run.isEmpty()) {
        std::fprintf(stderr, "bare pipeline: %s\n", problem.toLocal8Bit().constData());
        report(0, false, 0, QString::fromStdString(command));
        return 0;
    }
    const std::string run = line.run.toLocal8Bit().toStdString();
    const auto t0 = Clock::now();
    const int rewound = t::runProgram({kReelcmd, "-f", "ntape0", "rewind"});
    const auto t1 = Clock::now();
    int out[2];
    if (::pipe(out) != 0) return 1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    // In a session of its own, as the runner's shell starts it: the
    // scheduler then groups both pipelines alike against other work.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const char *args[] = {"/bin/bash", "-c", run.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &fa, &attr, const_cast<char **>(args), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = -1;
    if (rc == 0) ::waitpid(pid, &status, 0);
    const double seconds = since(t0), pipeline = since(t1);
    QList<int> statuses;
    for (QString l : QString::fromLocal8Bit(text).split('\n'))
        if (Ingest::TakeTarStatus(l, line.marker, &statuses)) break;
    const bool ok = rewound == 0 && rc == 0 && statuses.size() == 2 && Ingest::ReelcatReadEnded(statuses[0]) &&
                    statuses[1] == 0;
    if (!ok) {
        QStringList s;
        for (int v : statuses) s << QString::number(v);
        std::fprintf(stderr, "bare pipeline: rewind %d, stage statuses [%s]\n", rewound,
                     s.join(' ').toLocal8Bit().constData());
    }
    report(seconds, ok, pipeline, QString::fromStdString(command));
    return 0;
}

// ---- The parent ------------------------------------------------------------

// Runs this program with args; its standard output, and whether it ended
// with exit status 0.
bool runSelf(const std::string &self, std::vector<std::string> args, std::string *text)
{
    args.insert(args.begin(), self);
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text->append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Once spawnOnce(const std::string &self, const char *kind, const std::string &dest, int factor,
               const std::string &command)
{
    Once o;
    std::string text;
    std::vector<std::string> args = {"--once", kind, "--dest", dest, "--factor", std::to_string(factor)};
    if (!std::strcmp(kind, "bare")) args.insert(args.end(), {"--command", command});
    const bool ended = runSelf(self, args, &text);
    int ok = 0;
    const auto eol = text.find('\n');
    if (std::sscanf(text.c_str(), "%lf %ld %d %lf", &o.seconds, &o.selfKb, &ok, &o.archiveSeconds) == 4 &&
        eol != std::string::npos) {
        o.ok = ended && ok == 1;
        o.command = text.substr(eol + 1);
        while (!o.command.empty() && o.command.back() == '\n') o.command.pop_back();
    }
    return o;
}

// Makes a destination folder for one ingest, owned by uid:gid.
bool makeDestination(const std::string &d, uid_t uid, gid_t gid)
{
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    return !ec && ::chown(d.c_str(), uid, gid) == 0 && ::chmod(d.c_str(), 0755) == 0;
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
    std::string once, dest, command;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--factor")) factor = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--once")) once = argv[i + 1];
        if (!std::strcmp(argv[i], "--dest")) dest = argv[i + 1];
        if (!std::strcmp(argv[i], "--command")) command = argv[i + 1];
    }
    if (once == "compose") return composeOnce(argc, argv, dest, factor);
    if (once == "runner") return runnerOnce(argc, argv, dest, factor);
    if (once == "bare") return bareOnce(dest, command);
    if (factor < 2 || factor > 8192 || factor % 2) {
        std::fprintf(stderr, "--factor takes an even blocking factor of 2 to 8192\n");
        return 2;
    }
    if (files < 1 || rounds < 1) {
        std::fprintf(stderr, "--files and --rounds take a number of at least 1\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_tar_ingest: needs root (tgtd; the TAR program runs as the destination's owner)\n");
        return 2;
    }
    // The destinations belong to an ordinary account, which extracts.
    const passwd *pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == 0 || pw->pw_gid == 0) {
        std::fprintf(stderr, "bench_tar_ingest: needs the ordinary account nobody to own the destinations\n");
        return 2;
    }
    const uid_t owner = pw->pw_uid;
    const gid_t ownerGroup = pw->pw_gid;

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
    std::error_code ec;
    bench::Failures failed;
    auto end = [&](int status) { return bench::EndRemoving("bench_tar_ingest", root, status); };
    std::printf("making %d files and writing them to tape as one archive of blocking factor %d ...\n", files, factor);
    std::fflush(stdout);
    const auto m0 = Clock::now();
    std::filesystem::create_directories(src, ec);
    if (const std::string e = bench::MakeBulk(src + "/tree", files); !e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        return end(1);
    }
    const double makeSeconds = since(m0);
    const auto w0 = Clock::now();
    t::TarArchive archive;
    archive.folder = src;
    archive.members = {"tree"};
    archive.blockingFactor = factor;
    if (auto written = t::WriteTarTape(lib->driveUrl(0), {archive}, root); !written) {
        std::fprintf(stderr, "%s\n", written.message());
        return end(1);
    }
    const auto size = std::filesystem::file_size(root + "/tape-1.tar", ec);
    std::printf("archive: %.1f MB (tree made in %.1f s, archive made and written in %.1f s)\n",
                static_cast<double>(size) / 1e6, makeSeconds, since(w0));
    std::filesystem::remove(root + "/tape-1.tar", ec);

    // The TAR command, as the launch composes it for a destination of the
    // same owner; the bare ingests run it.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string probe = root + "/dest-compose";
    std::string composed;
    if (!makeDestination(probe, owner, ownerGroup) ||
        !runSelf(self, {"--once", "compose", "--dest", probe, "--factor", std::to_string(factor)}, &composed)) {
        failed.Add("the launch composed no TAR command");
        return end(failed.End());
    }
    while (!composed.empty() && composed.back() == '\n') composed.pop_back();
    std::filesystem::remove_all(probe, ec);
    std::printf("TAR command (the launch's, for a folder of %s): %s\n", pw->pw_name, composed.c_str());

    const char *const kinds[2] = {"runner", "bare"};
    std::vector<double> wall[2], archiveWall[2];
    long ownKb[2] = {0, 0};
    std::printf("%-6s %-7s %9s %10s %11s %s\n", "round", "kind", "wall s", "archive s", "RSS own KB", "same tree");
    // Round 0: the one bare ingest that is not counted (see the top).
    for (int r = 0; r <= rounds; ++r) {
        for (int i = 0; i < (r == 0 ? 1 : 2); ++i) {
            const int k = r == 0 ? 1 : (r - 1 + i) % 2;
            const std::string what = "round " + std::to_string(r) + ", " + kinds[k];
            const std::string d = root + "/dest-" + kinds[k] + "-" + std::to_string(r);
            Once o;
            // The previous round's files and their removal written out
            // first, so that neither kind meets the other's write-back.
            ::sync();
            if (failed.Check(makeDestination(d, owner, ownerGroup), what + ": cannot make " + d))
                o = spawnOnce(self, kinds[k], d, factor, composed);
            failed.Check(o.ok, what + ": the ingest failed");
            failed.Check(!o.ok || o.command == composed, what + ": ran another TAR command: " + o.command);
            const bench::TreeCheck result =
                bench::CompareTrees(src + "/tree", d + "/tree", {.owner = static_cast<long long>(owner)});
            const std::string same = result.Same() ? "yes" : "NO: " + result.Summary();
            failed.Check(result.Same(), what + ": the tree is not the same, or not all the owner's");
            if (const std::string e = bench::RemoveTree(d); !e.empty())
                failed.Add(what + ": " + e);
            std::printf("%-6d %-7s %9.3f %10.3f %11ld %s%s%s\n", r, kinds[k], o.seconds, o.archiveSeconds, o.selfKb,
                        same.c_str(), o.ok ? "" : "  (failed)", r == 0 ? "  (not counted)" : "");
            std::fflush(stdout);
            if (r == 0)
                continue;
            wall[k].push_back(o.seconds);
            archiveWall[k].push_back(o.archiveSeconds);
            ownKb[k] = std::max(ownKb[k], o.selfKb);
        }
    }
    if (failed.Any()) return end(failed.End());
    std::printf("median wall, whole ingest: runner %.3f s, bare %.3f s: ratio %.3f (target <= 1.10)\n",
                median(wall[0]), median(wall[1]), median(wall[0]) / median(wall[1]));
    std::printf("median wall, the archive's pipeline alone: runner %.3f s, bare %.3f s: ratio %.3f\n",
                median(archiveWall[0]), median(archiveWall[1]), median(archiveWall[0]) / median(archiveWall[1]));
    std::printf("peak RSS of the runner's process: %ld KB (the bare harness: %ld KB)\n", ownKb[0], ownKb[1]);
    return end(0);
}
