// The shared loop in which the runners read their child shell, against real
// child shells: output cut at awkward places, a prompt without its line end,
// failing and hanging commands, an abort that must leave no process behind.
#include "IngestFixture.h"
#include "OutputBurst.h"
#include "core/Shell.h"
#include "ingest/RunLoop.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>


namespace {

struct Collected {
    QStringList lines;
    Ingest::RunResult result;
};

// Runs a command line interactively (as the runners do) and collects its lines.
Collected runLines(const QString &command, std::function<bool(Shell &, const QString &)> onLine = {},
             std::function<bool()> abort = {}, int limitMs = 20000)
{
    Collected run;
    Shell sh;
    sh.Mode = 2;
    sh.Canonical = true;
    Ingest::RunOptions o;
    o.yieldMs = 5;
    o.limitMs = limitMs;
    o.line = [&](const QString &line) {
        run.lines << line;
        return onLine ? onLine(sh, line) : true;
    };
    o.isPrompt = [](const QString &partial) { return partial.contains("[Q120]") || partial.contains("[A121]"); };
    o.abortRequested = abort;
    run.result = Ingest::RunShell(sh, command, o);
    return run;
}

}  // namespace

TEST(LineSplitter, JoinsLinesAcrossReadsAndKnowsEveryLineEnd)
{
    const struct {
        QStringList chunks;
        QStringList lines;
        QString rest;
    } cases[] = {
        {{"a\nb\n"}, {"a", "b"}, ""},
        {{"a\r\nb\rc\n"}, {"a", "b", "c"}, ""},
        {{"ab", "c\nd", "e\n"}, {"abc", "de"}, ""},
        {{"a\r", "\nb\n"}, {"a", "b"}, ""},          // CR LF cut between two reads
        {{"a\r", "b\n"}, {"a", "b"}, ""},
        {{"\n\n", "x"}, {"", ""}, "x"},
        {{"VL:|1|2|", "", "300|4|./p/f"}, {}, "VL:|1|2|300|4|./p/f"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunks.join("+").toStdString());
        Ingest::LineSplitter s;
        QStringList got;
        QString line;
        for (const QString &chunk : c.chunks) {
            s.Feed(chunk);
            while (s.Next(line))
                got << line;
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(s.Pending(), c.rest);
        EXPECT_EQ(s.Finish(line), !c.rest.isEmpty());
        EXPECT_EQ(line, c.rest);
    }
}

TEST(LineSplitter, PromptHandedOverBeforeItsLineEnds)
{
    Ingest::LineSplitter s;
    QString line;
    s.Feed("x\nqva: [Q120] next vol");
    ASSERT_TRUE(s.Next(line));
    EXPECT_EQ(line, "x");
    EXPECT_FALSE(s.Next(line));
    EXPECT_EQ(s.Pending(), "qva: [Q120] next vol");
    EXPECT_EQ(s.TakePending(), "qva: [Q120] next vol");
    // The line end of the answered prompt is no line of its own ...
    s.Feed("\r\nmore\n");
    ASSERT_TRUE(s.Next(line));
    EXPECT_EQ(line, "more");
    // ... but text that continues an answered prompt is.
    s.Feed("[A121] again?");
    EXPECT_FALSE(s.Next(line));
    s.TakePending();
    s.Feed(" yes\n");
    ASSERT_TRUE(s.Next(line));
    EXPECT_EQ(line, " yes");
}

// Output cut in the middle of lines and of a CR LF, written with pauses, is
// read line by line, in order, the unfinished last line included.
TEST(RunLoop, LinesCutBetweenReadsArriveWhole)
{
    const Collected run = runLines("printf 'VL:|a|'; sleep 0.05; printf 'b|100|x|./d/f1\\nline2\\r'; sleep 0.05; "
                             "printf '\\nline3'; sleep 0.05; printf '\\n\\nP:45'; sleep 0.05; printf '%%\\nlast'");
    EXPECT_EQ(run.lines, QStringList({"VL:|a|b|100|x|./d/f1", "line2", "line3", "", "P:45%", "last"}));
    EXPECT_TRUE(run.result.Succeeded());
}

// A prompt that waits for its answer before it ends its line is recognised
// by its text and answered; without that the command would wait for ever.
TEST(RunLoop, PromptWithoutLineEndIsAnswered)
{
    const Collected run = runLines(
        "echo before; printf 'qva: [Q120] insert the next volume: '; read a; echo \"got=[$a]\"; "
        "printf 'qva: [A121] again: '; read b; echo \"got=[$b]\"; exit 0",
        [](Shell &sh, const QString &line) {
            if (line.contains("[Q120]"))
                sh.WriteLine("");
            else if (line.contains("[A121]"))
                sh.WriteLine("Q");
            return true;
        });
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_TRUE(run.result.Succeeded());
    EXPECT_EQ(run.lines, QStringList({"before", "qva: [Q120] insert the next volume: ", "got=[]",
                                      "qva: [A121] again: ", "got=[Q]"}));
}

// How the command ended is reported as what it is.
TEST(RunLoop, EndOfTheCommandReportedAsItIs)
{
    const struct {
        QString command;
        int limitMs;
        bool succeeded;
        bool timedOut;
        int exitCode;
        QString endText;
    } cases[] = {
        {"echo done", -1, true, false, 0, "Ingest Completed"},
        {"echo x; exit 3", -1, false, false, 3, "Ingest failed (exit code 3)"},
        {"true | false", -1, false, false, 1, "Ingest failed (exit code 1)"},
        {"echo started; sleep 30", 300, false, true, -2, "Ingest failed: the command did not end in time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        const Collected run = runLines(c.command, {}, {}, c.limitMs);
        EXPECT_EQ(run.result.Succeeded(), c.succeeded);
        EXPECT_EQ(run.result.timedOut, c.timedOut);
        if (c.exitCode != -2) {
            EXPECT_EQ(run.result.exitCode, c.exitCode);
        }
        EXPECT_EQ(wRestoreProgress::RunEndText(run.result), c.endText);
    }
}

// A burst far larger than one collection of the shell, through both kinds
// of shell the runners use: each pass takes in one collection (the chunk it
// converts and splits), so no chunk is larger than the shell's bound, and
// the lines arrive whole and in order, also those whose characters two
// collections cut.  The command sleeps after its burst: everything is read
// while it runs, and the parser stops the run at the last line.
TEST(RunLoop, APassTakesInOneBoundedCollection)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString burst = dravio::test::BurstCommand(tmp.path());
    ASSERT_FALSE(burst.isEmpty());
    const QStringList expected = dravio::test::BurstLines();
    for (int mode : {1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Shell sh;
        sh.Mode = mode;
        sh.Canonical = mode == 2;
        Ingest::RunOptions o;
        o.yieldMs = 5;
        o.limitMs = 20000;
        qsizetype largest = 0;
        o.chunk = [&](const QString &chunk) { largest = qMax(largest, chunk.toUtf8().size()); };
        QStringList lines;
        o.line = [&](const QString &line) {
            lines << line;
            return lines.size() < expected.size();
        };
        const Ingest::RunResult r = Ingest::RunShell(sh, burst, o);
        sh.Close();
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(wRestoreProgress::RunEndText(r), "Ingest stopped");
        const auto differ = std::mismatch(lines.begin(), lines.end(), expected.begin(), expected.end());
        EXPECT_TRUE(lines == expected)
            << lines.size() << " lines; the first that differs: "
            << (differ.first == lines.end() ? std::string("(none)") : differ.first->toStdString());
        // A chunk may start with the bytes of a character the previous read cut.
        EXPECT_LE(largest, Shell::MaxCollection + 3);
    }
}

// The command never waits on the window: the first line holds the loop's
// thread busy until the command writing a burst far larger than its pipe or
// terminal holds has ended (its writer ends only after the whole burst was
// taken off), and afterwards every line arrives, whole and in order.
TEST(RunLoop, TheCommandEndsWhileTheWindowIsHeldBusy)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QStringList expected = dravio::test::BurstLines();
    for (int mode : {1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        dravio::test::EndingBurst burst(tmp.path(), QString::number(mode));
        ASSERT_FALSE(burst.command.isEmpty());
        dravio::test::WriterEnd &writer = burst.writer;
        Shell sh;
        sh.Mode = mode;
        Ingest::RunOptions o;
        o.yieldMs = 5;
        QStringList lines;
        bool endedWhileHeld = false;
        o.line = [&](const QString &line) {
            if (lines.isEmpty())
                endedWhileHeld = writer.Wait(std::chrono::seconds(60));
            lines << line;
            return endedWhileHeld;
        };
        const Ingest::RunResult r = Ingest::RunShell(sh, burst.command, o);
        EXPECT_TRUE(endedWhileHeld);
        EXPECT_TRUE(r.Succeeded());
        const auto differ = std::mismatch(lines.begin(), lines.end(), expected.begin(), expected.end());
        EXPECT_TRUE(lines == expected)
            << lines.size() << " lines; the first that differs: "
            << (differ.first == lines.end() ? std::string("(none)") : differ.first->toStdString());
    }
}

// An abort in the middle of a run interrupts and closes the command: no
// process of its group survives, a child in the background included, and
// the run reads as aborted.
TEST(RunLoop, AbortLeavesNoProcessBehind)
{
    pid_t session = 0;
    int seen = 0;
    const Collected run = runLines(
        "echo pid:$$; sleep 300 & sleep 301 & "
        "i=0; while :; do i=$((i+1)); echo line $i; sleep 0.002; done",
        [&](Shell &, const QString &line) {
            if (line.startsWith("pid:"))
                session = line.mid(4).toInt();
            ++seen;
            return true;
        },
        [&] { return seen > 50; });
    ASSERT_GT(session, 0);
    EXPECT_TRUE(run.result.aborted);
    EXPECT_FALSE(run.result.Succeeded());
    EXPECT_EQ(wRestoreProgress::RunEndText(run.result), "Ingest aborted by user");
    EXPECT_TRUE(waitFor([&] { return LivingInSession(session) == 0; })) << LivingInSession(session);
}

// The object the parser writes into goes away during a yield: the command
// is closed and nothing is parsed after that.
TEST(RunLoop, StopsWhenItsWindowIsGone)
{
    auto *owner = new QObject;
    Shell sh;
    sh.Mode = 2;
    Ingest::RunOptions o;
    o.owner = owner;
    int lines = 0;
    bool parsedAfterGone = false;
    QPointer<QObject> watch(owner);
    o.line = [&](const QString &) {
        if (++lines == 1)
            QTimer::singleShot(50, owner, &QObject::deleteLater);
        parsedAfterGone |= watch.isNull();
        return true;
    };
    const Ingest::RunResult r = Ingest::RunShell(sh, "while :; do echo x; sleep 0.01; done", o);
    EXPECT_TRUE(r.ownerGone);
    EXPECT_EQ(wRestoreProgress::RunEndText(r), "Ingest stopped");
    EXPECT_FALSE(parsedAfterGone);
    EXPECT_GT(lines, 0);
    EXPECT_FALSE(sh.IsRunning());
}

// A run that takes the output only as it comes, without a line parser,
// reads it to its end, an unfinished last line that looks like a prompt
// included.
TEST(RunLoop, WithoutALineParserTheOutputIsReadToItsEnd)
{
    Shell sh;
    sh.Mode = 1;
    Ingest::RunOptions o;
    o.yieldMs = 5;
    o.limitMs = 20000;
    QString all;
    o.chunk = [&](const QString &chunk) { all += chunk; };
    o.isPrompt = [](const QString &partial) { return partial.contains("[Q120]"); };
    const Ingest::RunResult r = Ingest::RunShell(sh, "printf 'one\\ntwo\\nqva: [Q120] next volume: '", o);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(all.toStdString(), "one\ntwo\nqva: [Q120] next volume: ");
}

// What a pass parses.  With no time to spare (PARSE_SLICE 0) each complete
// line is a pass of its own, the window's events run between any two, and
// an unfinished line is taken for a prompt only once every line before it
// is parsed (in the pass of the last); with time enough the lines that came
// together are parsed in one pass.  Once the parser has asked to stop,
// nothing more is handed to it.
TEST(RunLoop, APassParsesWhatItsSliceAllows)
{
    const QStringList all = {"a", "b", "c", "qva: [Q120] next volume: "};
    const struct {
        const char *slice;
        const char *output;   // printed at once; the command then waits
        int stopAt;           // the parser asks to stop at this line
        QStringList lines;
        bool passAfterEachLine;
    } cases[] = {
        {"0", "a\\nb\\nc\\nqva: [Q120] next volume: ", 4, all, true},
        {"600000", "a\\nb\\nc\\nqva: [Q120] next volume: ", 4, all, false},
        {"600000", "a\\nqva: [Q120] next volume: ", 1, {"a"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("slice ") + c.slice + ", " + c.output);
        qputenv("DRAVIO_TIME_PARSE_SLICE", c.slice);
        Shell sh;
        sh.Mode = 2;
        sh.Canonical = true;
        Ingest::RunOptions o;
        o.yieldMs = 5;
        o.limitMs = 20000;
        int chunks = 0, passes = 0;
        bool eventWaits = false;
        QStringList lines;
        QObject events;
        o.chunk = [&](const QString &) { ++chunks; };
        o.isPrompt = [](const QString &partial) { return partial.contains("[Q120]"); };
        o.line = [&](const QString &line) {
            // The event posted at the line before ran: a pass of the event loop came between.
            if (!lines.isEmpty() && !eventWaits)
                ++passes;
            lines << line;
            eventWaits = true;
            QMetaObject::invokeMethod(&events, [&] { eventWaits = false; }, Qt::QueuedConnection);
            return lines.size() < c.stopAt;
        };
        const Ingest::RunResult r =
            Ingest::RunShell(sh, QString("printf '%1'; sleep 30").arg(QString::fromLatin1(c.output)), o);
        sh.Close();
        qunsetenv("DRAVIO_TIME_PARSE_SLICE");
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(lines, c.lines);
        if (c.passAfterEachLine) {
            EXPECT_EQ(passes, lines.size() - 2);   // not between the last line and the prompt
        } else {
            EXPECT_LE(passes, chunks - 1);
        }
    }
}

// Whichever of an abort and the time limit comes first ends the run, and
// only it is reported: the other, coming in a later pass, no longer counts.
TEST(RunLoop, TheFirstOfAbortAndTimeLimitIsWhatEndedTheRun)
{
    // Waits until the run's limit of limitMs has passed (its clock starts
    // just after this one).
    QElapsedTimer since;
    int limitMs = 10;
    const auto limitPassed = [&] {
        while (since.elapsed() <= limitMs + 200)
            QThread::msleep(5);
    };

    // The abort comes first, in a pass in which the limit has passed too.
    since.start();
    Collected run = runLines("echo started; sleep 30", {}, [&] {
        limitPassed();
        return true;
    }, limitMs);
    EXPECT_TRUE(run.result.aborted);
    EXPECT_FALSE(run.result.timedOut);

    // The limit comes first; an abort is asked for in the pass after, while
    // the lines read before the command was closed are parsed (a pass each).
    // Time enough for the output to come before the limit.
    qputenv("DRAVIO_TIME_PARSE_SLICE", "0");
    limitMs = 1500;
    int seen = 0;
    since.start();
    run = runLines(
        "printf 'a\\nb\\nc\\n'; sleep 30",
        [&](Shell &, const QString &) {
            if (++seen == 1)
                limitPassed();
            return true;
        },
        [&] { return seen >= 2; }, limitMs);
    qunsetenv("DRAVIO_TIME_PARSE_SLICE");
    EXPECT_TRUE(run.result.timedOut);
    EXPECT_FALSE(run.result.aborted);
}

// While no line is queued, the loop waits for the command (up to the yield,
// cut short by its end) rather than polling it: a command that waits a
// while for its input costs a few passes, however long it waits.
TEST(RunLoop, AnIdleCommandIsWaitedForNotPolled)
{
    Shell sh;
    sh.Mode = 2;
    sh.Canonical = true;
    Ingest::RunOptions o;
    o.yieldMs = 100000;
    o.limitMs = 60000;
    int passes = 0;
    QStringList lines;
    o.line = [&](const QString &line) {
        lines << line;
        return true;
    };
    o.abortRequested = [&] {
        ++passes;
        return false;
    };
    QTimer::singleShot(300, [&] { sh.WriteLine("x"); });
    const Ingest::RunResult r = Ingest::RunShell(sh, "read a; echo \"got $a\"", o);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_TRUE(lines.contains("got x")) << lines.join('|').toStdString();
    EXPECT_LT(passes, 20);
}
