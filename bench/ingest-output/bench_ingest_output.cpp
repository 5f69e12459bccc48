// How fast the progress window takes in the archiver's extract output.
//
//   bench_ingest_output [--lines N]
//
// Writes a listing of N (default 1,000,000) archiver file lines
// ("VL:|1|F|<size>|0644|./dNNNN/sub/fNNNNNNN.dat") to a file, then has a
// progress window read it through the real child shell (a terminal, as the
// archiver runs) and the real extract-output parser, as fast as `cat`
// delivers it, three times:
//   - the standalone runner's way (buffered fields, display timer);
//   - the library runner's way (the labels written directly);
//   - the library runner's way with every line a status line (each one
//     appended to the status area, which keeps a bounded tail).
// For each it prints the lines per second, the longest gap between two
// repaints of the window while the lines came in (target: under 250 ms, also
// with every core kept busy by other processes), the peak resident size of
// the process so far (target: under 100 MB), and the machine's load over
// the pass (the 1-minute load average at its end, beside the number of
// cores), since the gaps depend on it.
// A pass counts only when the listing ended with exit status 0 and the
// window took in all of it: the file lines' sizes added up, the last file
// shown, the last status line at the end of the status area.  When a pass
// fails, no figures are printed and the exit status is 1 (see Failures.h).
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "Failures.h"
#include "core/App.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"
#include "ingest/StatusArea.h"
#include "ingest/wRestoreProgress.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Notes every paint of a widget of one window while armed.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *window) : window_(window) {}
    void Arm()
    {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        paints_ = 0;
        armed_ = true;
    }
    // The gap from the last paint to the end counts too.
    void Disarm()
    {
        longest_ = qMax(longest_, clock_.elapsed() - last_);
        armed_ = false;
    }
    qint64 Longest() const { return longest_; }
    int Paints() const { return paints_; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (armed_ && e->type() == QEvent::Paint) {
            auto *w = qobject_cast<QWidget *>(o);
            if (w && w->window() == window_) {
                const qint64 now = clock_.elapsed();
                longest_ = qMax(longest_, now - last_);
                last_ = now;
                ++paints_;
            }
        }
        return false;
    }

private:
    QWidget *window_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    int paints_ = 0;
    bool armed_ = false;
};

// The 1-minute load average; -1 when it cannot be read.
double loadAverage()
{
    double load = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

long peakRssKb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Line i of a listing, without its line end.
QString listingLine(long i, bool fileLines)
{
    return fileLines ? QString::asprintf("VL:|1|F|%ld|0644|./d%04ld/sub/f%07ld.dat", (i * 7919) % 5000000, i / 1000, i)
                     : QString::asprintf("qva: note %07ld - status line of the archiver for ./d%04ld/sub/f%07ld.dat",
                                         i, i / 1000, i);
}

// The sizes of a listing's file lines, added up.
qint64 listedBytes(long lines)
{
    qint64 sum = 0;
    for (long i = 0; i < lines; ++i)
        sum += (i * 7919) % 5000000;
    return sum;
}

bool writeListing(const QString &path, long lines, bool fileLines)
{
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!f)
        return false;
    for (long i = 0; i < lines; ++i)
        std::fprintf(f, "%s\n", listingLine(i, fileLines).toLatin1().constData());
    return std::fclose(f) == 0;
}

struct Figures {
    double linesPerSecond = 0;
    qint64 longestGapMs = 0;
    int paints = 0;
    long peakRssKb = 0;
    double load = -1;   // at the end of the pass
    std::string failure;   // empty when the pass did its work
};

Figures run(QWidget *mainWindow, const QString &listing, long lines, bool fileLines,
            wRestoreProgress::ExtractStyle style)
{
    auto *w = new wRestoreProgress(mainWindow);
    // Tall enough to show the status area, as a user who watches it would.
    w->resize(w->width(), w->height() + 200);
    w->show();
    PaintWatch watch(w);
    qApp->installEventFilter(&watch);
    // Settle the first paint before the clock starts.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    Shell sh;
    sh.Mode = 2;
    sh.TimeOut = -1;
    if (style == wRestoreProgress::ExtractStyle::Standalone)
        wRestoreProgress::SetTimerMode(w->tmUpdateFields, wRestoreProgress::TimerMode::Multiple);
    wRestoreProgress::SetTimerMode(w->tmIngestTimer, wRestoreProgress::TimerMode::Multiple);
    w->StartRun();

    QElapsedTimer clock;
    watch.Arm();
    clock.start();
    const Ingest::RunResult r = w->ReadExtractRun(sh, QStringLiteral("cat ") + Platform::ShellQuote(listing), style,
                                                  [] { return false; }, 10);
    const qint64 ms = clock.elapsed();
    watch.Disarm();
    qApp->removeEventFilter(&watch);

    Figures f;
    f.linesPerSecond = ms > 0 ? lines * 1000.0 / double(ms) : 0;
    f.longestGapMs = watch.Longest();
    f.paints = watch.Paints();
    f.peakRssKb = peakRssKb();
    f.load = loadAverage();
    // All of the listing taken in.
    const QString last = listingLine(lines - 1, fileLines);
    const QString lastName = last.mid(last.lastIndexOf(u'/') + 1);
    const bool library = style == wRestoreProgress::ExtractStyle::Library;
    if (!r.Succeeded())
        f.failure = "the listing did not end by itself with exit status 0 (status " + std::to_string(r.exitCode) + ")";
    else if (fileLines && w->totalAmountRestored != listedBytes(lines))
        f.failure = "the file sizes added up to " + std::to_string(w->totalAmountRestored) + ", not " +
                    std::to_string(listedBytes(lines));
    else if (fileLines && (library ? w->lCurrentFile->text() : w->stlCurrentFileText) != lastName)
        f.failure = "the last file shown is not " + lastName.toStdString();
    else if (!fileLines && !w->taStatusOutput->Text().endsWith(last + u'\n'))
        f.failure = "the status area does not end with the last status line";
    w->tmCheckSpace->stop();
    delete w;
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    long lines = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--lines") && i + 1 < argc) {
            lines = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_ingest_output [--lines N]\n");
            return 1;
        }
    }
    if (lines <= 0) {
        std::fprintf(stderr, "bench_ingest_output: --lines must be a positive number\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object the application has, with its allocator
    // settings.
    App app(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_ingest_output: no temporary folder\n");
        return 1;
    }
    Globals::gRestorePath = tmp.path();
    const QString fileLines = tmp.filePath("file-lines");
    const QString statusLines = tmp.filePath("status-lines");
    if (!writeListing(fileLines, lines, true) || !writeListing(statusLines, lines, false)) {
        std::fprintf(stderr, "bench_ingest_output: cannot write the listings\n");
        return 1;
    }
    QWidget mainWindow;
    std::printf("%ld lines through the shell and the extract-output parser; peak RSS before: %.1f MB\n", lines,
                peakRssKb() / 1024.0);
    std::printf("%ld cores, load average before: %.2f\n", sysconf(_SC_NPROCESSORS_ONLN), loadAverage());
    std::fflush(stdout);
    struct Pass {
        const char *name;
        const QString &listing;
        bool fileLines;
        wRestoreProgress::ExtractStyle style;
    };
    const Pass passes[] = {
        {"file lines, standalone display", fileLines, true, wRestoreProgress::ExtractStyle::Standalone},
        {"file lines, library display", fileLines, true, wRestoreProgress::ExtractStyle::Library},
        {"status lines, library display", statusLines, false, wRestoreProgress::ExtractStyle::Library},
    };
    bench::Failures failed;
    std::vector<Figures> figures;
    for (const Pass &p : passes) {
        figures.push_back(run(&mainWindow, p.listing, lines, p.fileLines, p.style));
        failed.Check(figures.back().failure.empty(), std::string(p.name) + ": " + figures.back().failure);
    }
    if (failed.Any())
        return failed.End("no figures are printed");
    std::printf("%-34s %14s %16s %8s %14s %8s\n", "", "lines/s", "longest gap ms", "paints", "peak RSS MB", "load");
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figures &f = figures[i];
        std::printf("%-34s %14.0f %16lld %8d %14.1f %8.2f\n", passes[i].name, f.linesPerSecond,
                    static_cast<long long>(f.longestGapMs), f.paints, f.peakRssKb / 1024.0, f.load);
    }
    return 0;
}
