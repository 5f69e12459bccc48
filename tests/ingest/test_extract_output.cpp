// The archiver's extract output: what each line is, and what the window
// makes of it in the standalone and the library runner's way, read from a
// real child shell.
#include "IngestFixture.h"
#include "core/Shell.h"
#include "ingest/ExtractOutput.h"

#include <QTimer>

using Ingest::ExtractLine;
using Kind = Ingest::ExtractLine::Kind;

TEST(ExtractOutput, LineKindsAndFields)
{
    const struct {
        QString line;
        Kind kind;
        qint64 size;
        QString folder, name;
        qint64 percent;
    } cases[] = {
        {"VL:|a|b|2048|c|./dir/sub/file.txt", Kind::File, 2048, "./dir/sub", "file.txt", 0},
        {"VL:|a|b|1536.9|c|file.txt", Kind::File, 1536, "", "file.txt", 0},
        {"vl:|a|b|x12|c|./dir/", Kind::File, 0, "./dir", "", 0},
        {"VL:|a|b|77", Kind::File, 77, "", "", 0},
        {"P:45", Kind::Progress, 0, "", "", 45},
        {"p:45%", Kind::Progress, 0, "", "", 45},
        {"P:12.7:rest", Kind::Progress, 0, "", "", 12},
        {"P:done", Kind::Progress, 0, "", "", 0},
        {"qva: [Q120] insert volume 2", Kind::Prompt, 0, "", "", 0},
        {"QVA: [a121] insert volume 2 of archive A", Kind::Prompt, 0, "", "", 0},
        // The codes anywhere but where the archiver puts its own: in names
        // it quotes from the tape, they ask for nothing.
        {"please [a121]", Kind::Other, 0, "", "", 0},
        {"qva: [W201] warning - file exists, not overwritten: ./x[Q120]y", Kind::Other, 0, "", "", 0},
        {"qva: [W201] warning - file exists, not overwritten: qva: [A121] y", Kind::Other, 0, "", "", 0},
        {"Archive: [Q120], volumes read: 1", Kind::Other, 0, "", "", 0},
        {" qva: [Q120] insert volume 2", Kind::Other, 0, "", "", 0},
        {"qva: [W004] warning - archive read error", Kind::Other, 0, "", "", 0},
        {" VL:|a|b|1|c|d", Kind::Other, 0, "", "", 0},
        {"", Kind::Other, 0, "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const ExtractLine x = Ingest::ParseExtractLine(c.line);
        EXPECT_EQ(x.kind, c.kind);
        EXPECT_EQ(x.size, c.size);
        EXPECT_EQ(x.folder, c.folder);
        EXPECT_EQ(x.name, c.name);
        EXPECT_EQ(x.percent, c.percent);
    }
}

class ExtractRun : public IngestFixture {
protected:
    QPointer<wRestoreProgress> w;
    int changes = 0;
    bool changeAnswer = true;

    void SetUp() override
    {
        IngestFixture::SetUp();
        // The free-space check is no part of these runs: it only adds
        // waits of its own.
        qputenv("DRAVIO_TIME_CHECK_SPACE", "600000");
        w = NewWindow();
    }

    Ingest::RunResult Read(const QString &command, wRestoreProgress::ExtractStyle style)
    {
        Shell sh;
        sh.Mode = 2;
        sh.Canonical = true;
        return w->ReadExtractRun(sh, command, style, [this] {
            ++changes;
            return changeAnswer;
        }, 5);
    }
};

// The standalone way: buffered fields, every line parsed, the last other
// line left for the display, a prompt answered by the tape change.
TEST_F(ExtractRun, StandaloneBuffersWhatTheLinesSay)
{
    const QString script = Script("qva", R"(
printf 'VL:|a|b|2048|c|./dir/sub/file.txt\nP:45\nfirst other\n\nsecond other\n'
sleep 0.05
printf 'VL:|a|b|1536.9|c|plain.bin\np:60%%\n'
printf 'qva: [Q120] insert the next volume: '
read answer
echo "answer=[$answer]"
exit 0)");
    w->totalAmountRestored = 100;
    const Ingest::RunResult r = Read(Platform::ShellQuote(script), wRestoreProgress::ExtractStyle::Standalone);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(w->totalAmountRestored, 100 + 2048 + 1536);
    EXPECT_EQ(w->stlCurrentPathText, "");
    EXPECT_EQ(w->stlCurrentFileText, "plain.bin");
    EXPECT_EQ(w->stlFileSizeText, Globals::SizeFromBytes("1536"));
    EXPECT_EQ(w->intprFileProgressvalue, 60);
    EXPECT_EQ(w->sttaStatusOutputText, "answer=[]\n");
    // Nothing was written into the controls: the display timer does that.
    EXPECT_EQ(w->lCurrentFile->text(), "");
}

// The library way: the controls directly, every other line (an empty one
// too) appended to the status area, "Q" when the tape change fails, the
// summary marker noted.
TEST_F(ExtractRun, LibraryWritesTheControls)
{
    const QString script = Script("qva", R"(
printf 'VL:|a|b|2048|c|./dir/sub/file.txt\nP:100\nwarning one\n\n'
printf 'qva: [A121] next volume please: '
read answer
echo "answer=[$answer]"
echo '**** qva: execution summary ****'
echo 'Files written: 1'
exit 0)");
    changeAnswer = false;
    Globals::b_RestoreCompleted = false;
    const Ingest::RunResult r = Read(Platform::ShellQuote(script), wRestoreProgress::ExtractStyle::Library);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(Globals::b_RestoreCompleted);
    EXPECT_EQ(w->lCurrentPath->text(), "./dir/sub");
    EXPECT_EQ(w->lCurrentFile->text(), "file.txt");
    EXPECT_EQ(w->lFileSize->text(), "4.0 KB");
    // 100 is above the bar's maximum of 99: the bar is full.
    EXPECT_EQ(w->prFileProgress->value(), 99);
    EXPECT_EQ(w->totalAmountRestored, 2048);
    EXPECT_EQ(w->taStatusOutput->Text(), "warning one\n\nanswer=[Q]\n**** qva: execution summary ****\n"
                                         "Files written: 1\n");
    EXPECT_EQ(w->stlCurrentFileText, "");
}

// A long listing through the real shell: every line is parsed (the byte
// count is exact), the window repaints meanwhile, and the status area keeps
// only its tail.
TEST_F(ExtractRun, EveryLineOfALongListingCounts)
{
    // The listing is written in large blocks, as an archiver's buffered
    // output comes (awk alone would flush each line to the terminal).
    const int n = 2500;
    const QString script = Script("qva", QString(R"(
listing="$(dirname "$0")/listing"
awk 'BEGIN { for (i = 1; i <= %1; i++) { printf "VL:|x|y|%d|z|./dir%d/file%d\n", i, i % 7, i; print "note " i } }' > "$listing"
cat "$listing"
)").arg(n));
    const qint64 total = qint64(n) * (n + 1) / 2;
    // Passes of the event loop that came while the listing was being
    // parsed: part of it counted, not yet all.  With no parse slice the
    // parser yields after each line, and a zero timer fires at every pass,
    // however fast the machine parses.
    qputenv("DRAVIO_TIME_PARSE_SLICE", "0");
    int during = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (w->totalAmountRestored > 0 && w->totalAmountRestored < total)
            ++during;
    });
    tick.start(0);
    const Ingest::RunResult r = Read(Platform::ShellQuote(script), wRestoreProgress::ExtractStyle::Library);
    tick.stop();
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(w->totalAmountRestored, total);
    EXPECT_EQ(w->lCurrentFile->text(), QString("file%1").arg(n));
    const QString status = w->taStatusOutput->Text();
    EXPECT_TRUE(status.endsWith(QString("note %1\n").arg(n)));
    EXPECT_LE(status.count('\n'), StatusArea::kTailLines);
    EXPECT_LE(w->taStatusOutput->document()->blockCount(), StatusArea::kTailLines + 1);
    // Timers kept firing while the lines were parsed.
    EXPECT_GT(during, 0);
}
