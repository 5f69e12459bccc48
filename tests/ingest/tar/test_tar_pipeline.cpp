// The TAR runners' command line and output lines: what they make of the
// launch's TAR command, run through the real bash and bsdtar.
#include "core/Platform.h"
#include "ingest/TarPipeline.h"

#include "ExtractAs.h"
#include "TgtLibrary.h"
#include "TreeFixture.h"
#undef slots

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

namespace t = dravio::test;

namespace {

struct Composed {
    QString tarCommand;
    bool keep;
    QString shownAfterCd;  // empty: refused
};

// {AS} in a command stands for the change of user that extracts as an
// ordinary user when the tests run as root, {SAFE} for the options that
// restore no owners and no special bits.
QString Expand(QString command)
{
    return command.replace("{AS}", t::ExtractorPrefix()).replace("{SAFE}", Ingest::kTarSafeOptions);
}

// Runs a composed line in bash; answers the statuses it reported.
QList<int> RunInBash(const Ingest::TarRunLine &line, std::string *output = nullptr)
{
    std::string out;
    t::runProgram({"/bin/bash", "-c", line.run.toStdString()}, &out);
    if (output)
        *output = out;
    QList<int> statuses;
    for (QString l : QString::fromStdString(out).split('\n')) {
        if (Ingest::TakeTarStatus(l, line.marker, &statuses))
            return statuses;
    }
    ADD_FAILURE() << "no status report in: " << out;
    return {};
}

bool FileHolds(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
}

}  // namespace

// Where -k goes, what stays as the launch wrote it, and the commands that
// are refused before anything runs.
TEST(TarPipeline, ComposesTheRunOfTheLaunchCommand)
{
    const bool root = ::geteuid() == 0;
    const Composed cases[] = {
        // The launch's layouts: double or single quotes, with and without a pattern.
        {R"("/opt/reelcat" -b 2048K -f ntape0 | {AS}"/usr/bin/bsdtar" -xvf - -b 4096 {SAFE} )", true,
         R"("/opt/reelcat" -b 2048K -f ntape0 | {AS}"/usr/bin/bsdtar" -xvf - -k -b 4096 {SAFE} )"},
        {R"("/opt/reelcat" -b 2048K -f ntape0 | {AS}"/usr/bin/bsdtar" -xvf - -b 4096 {SAFE} )", false,
         R"("/opt/reelcat" -b 2048K -f ntape0 | {AS}"/usr/bin/bsdtar" -xvf - -b 4096 {SAFE} )"},
        {R"('/opt/reelcat' -b 10K -f ntape0 | {AS}'/usr/bin/bsdtar' -xvf - -b 20 {SAFE}  'a, b*')", true,
         R"('/opt/reelcat' -b 10K -f ntape0 | {AS}'/usr/bin/bsdtar' -xvf - -k -b 20 {SAFE}  'a, b*')"},
        // An odd factor's read size in bytes.
        {R"('/opt/reelcat' -b 38400 -f ntape1 | {AS}'/usr/bin/bsdtar' -xvf - -b 75 {SAFE} )", true,
         R"('/opt/reelcat' -b 38400 -f ntape1 | {AS}'/usr/bin/bsdtar' -xvf - -k -b 75 {SAFE} )"},
        // Quoted text that looks like the options is left alone.
        {R"('/odd -xvf - |/reelcat' -b 10K -f ntape0 | {AS}"/usr/bin/bs\"dtar" -xvf - -b 20 {SAFE} '-xvf -')", true,
         R"('/odd -xvf - |/reelcat' -b 10K -f ntape0 | {AS}"/usr/bin/bs\"dtar" -xvf - -k -b 20 {SAFE} '-xvf -')"},
        // Without a change of user: accepted unless the tests run as root.
        {R"('/r' -b 10K -f ntape0 | '/b' -xvf - -b 20 {SAFE} )", false,
         root ? "" : R"('/r' -b 10K -f ntape0 | '/b' -xvf - -b 20 {SAFE} )"},
        // Refused: block sizes that are no whole number, or none.
        {R"('/r' -b 37.5K -f ntape0 | {AS}'/b' -xvf - -b 75 {SAFE} )", true, ""},
        {R"('/r' -b 0K -f ntape0 | {AS}'/b' -xvf - -b  {SAFE} )", true, ""},
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - {SAFE} -b )", false, ""},
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 0 {SAFE} )", true, ""},
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 8193 {SAFE} )", true, ""},
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20x {SAFE} )", true, ""},
        {R"('/r' -b -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} )", true, ""},
        // Refused: not one plain pipeline of a reader into an extract from standard input.
        {"", true, ""},
        {R"('/r' -b 10K -f ntape0)", true, ""},
        {R"('/r' -b 10K | cat | {AS}'/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K ; {AS}'/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' $(id) | {AS}'/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' "`id`" | {AS}'/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 {SAFE} 'open)", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -tvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf /dev/nst0 -b 20 {SAFE})", true, ""},
        // Refused: an extraction that could be root's or restore owners or special bits.
        {R"('/r' -b 10K | sudo '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | '/usr/bin/sudo' '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 )", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 --no-same-owner)", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 --no-same-permissions)", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 -- --no-same-owner --no-same-permissions)", true, ""},
        {R"('/r' -b 10K | /usr/bin/setpriv --reuid=0 --regid=0 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true,
         root ? "" : R"('/r' -b 10K | /usr/bin/setpriv --reuid=0 --regid=0 --clear-groups -- '/b' -xvf - -k -b 20 {SAFE})"},
        {R"('/r' -b 10K | /usr/bin/setpriv --reuid=65534 -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | /usr/bin/setpriv --reuid=65534 --regid=65534 --init-groups -- '/b' -xvf - -b 20 {SAFE})",
         true, ""},
    };
    const QString folder = "/in gest/$(touch x) `id` 'q\"";
    for (const Composed &c : cases) {
        const QString command = Expand(c.tarCommand);
        SCOPED_TRACE(command.toStdString());
        QString problem;
        const Ingest::TarRunLine line = Ingest::ComposeTarRun(folder, command, c.keep, &problem);
        if (c.shownAfterCd.isEmpty()) {
            EXPECT_TRUE(line.run.isEmpty());
            EXPECT_TRUE(line.shown.isEmpty());
            EXPECT_FALSE(problem.isEmpty());
            continue;
        }
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_EQ(line.shown, "cd " + Platform::ShellQuote(folder) + " && " + Expand(c.shownAfterCd));
        EXPECT_TRUE(line.run.startsWith(line.shown + " ; "));
        EXPECT_FALSE(line.marker.isEmpty());
    }
    // Each composition reports under a marker of its own.
    const QString cmd = Expand("'/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} ");
    EXPECT_NE(Ingest::ComposeTarRun("/d", cmd, true, nullptr).marker,
              Ingest::ComposeTarRun("/d", cmd, true, nullptr).marker);
}

TEST(TarPipeline, OutputLines)
{
    using K = Ingest::TarLine::Kind;
    struct Case {
        const char *line;
        K kind;
        const char *folder;
        const char *name;
    } cases[] = {
        {"", K::Empty, "", ""},
        {"bsdtar: Error opening archive: Unrecognized archive format", K::Unreadable, "", ""},
        {"bsdtar: Unrecognized archive format", K::Unreadable, "", ""},
        {"bsdtar: Damaged tar archive", K::Unreadable, "", ""},
        {"TAR: DAMAGED TAR ARCHIVE", K::Unreadable, "", ""},
        {"x a/b/c d.txt", K::Entry, "a/b", "c d.txt"},
        {"X plain", K::Entry, "", "plain"},
        {"x folder/", K::Entry, "folder", ""},
        {"x /abs/name", K::Entry, "/abs", "name"},
        {"xfile", K::Other, "", ""},
        {"bsdtar: x: Cannot open: No such file", K::Other, "", ""},
        {"unrecognized archive format", K::Other, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const Ingest::TarLine l = Ingest::ParseTarLine(c.line);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.folder, c.folder);
        EXPECT_EQ(l.name, c.name);
    }
}

TEST(TarPipeline, StatusReport)
{
    const QString m = "dravio-tar-status-0123456789abcdef:";
    QList<int> s;
    QString line = m + " 99 0";
    EXPECT_TRUE(Ingest::TakeTarStatus(line, m, &s));
    EXPECT_EQ(line, "");
    EXPECT_EQ(s, (QList<int>{99, 0}));
    line = "x last/entry" + m + " 8 2";
    EXPECT_TRUE(Ingest::TakeTarStatus(line, m, &s));
    EXPECT_EQ(line, "x last/entry");
    EXPECT_EQ(s, (QList<int>{8, 2}));
    line = m + " 1";
    EXPECT_TRUE(Ingest::TakeTarStatus(line, m, &s));
    EXPECT_EQ(s, (QList<int>{1}));
    line = "dravio-tar-status-ffffffffffffffff: 0 0";
    EXPECT_FALSE(Ingest::TakeTarStatus(line, m, &s));
    EXPECT_EQ(line, "dravio-tar-status-ffffffffffffffff: 0 0");
}

// The composed line in the real bash: the pipeline runs only inside the
// folder, hostile folder names stay names, each stage's status comes back,
// and -k keeps existing files.
TEST(TarPipeline, RunsOnlyInTheFolderAndReportsEachStage)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString src = tmp.filePath("src");
    ASSERT_TRUE(QDir().mkpath(src + "/keep"));
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(src + "/keep/a.txt").toStdString(), "new\n"));
    const QString archive = tmp.filePath("a.tar");
    ASSERT_EQ(t::runProgram({"bsdtar", "-cf", archive.toStdString(), "-C", src.toStdString(), "keep"}), 0);
    const QString tar = Expand(" | {AS}'/usr/bin/bsdtar' -xvf - -b 20 {SAFE} ");

    // The folder is missing: nothing of the pipeline runs, the cd's status comes back.
    const QString ran = tmp.filePath("ran");
    const QString touch = "touch " + Platform::ShellQuote(ran);
    EXPECT_EQ(RunInBash(Ingest::ComposeTarRun(tmp.filePath("missing"), touch + tar, true, nullptr)), (QList<int>{1}));
    EXPECT_FALSE(QFile::exists(ran));

    // A hostile folder name: the archive lands in it and no command in the name runs.
    const QString hostile = tmp.filePath("in gest $(touch INJECTED-1) `touch INJECTED-2` 'q\" ;x");
    ASSERT_TRUE(QDir().mkpath(hostile));
    ASSERT_TRUE(t::GiveToExtractor(hostile));
    const QString cat = "cat " + Platform::ShellQuote(archive);
    std::string out;
    EXPECT_EQ(RunInBash(Ingest::ComposeTarRun(hostile, cat + tar, true, nullptr), &out), (QList<int>{0, 0}));
    EXPECT_NE(out.find("x keep/a.txt"), std::string::npos) << out;
    EXPECT_TRUE(FileHolds(hostile + "/keep/a.txt", "new\n"));
    for (const auto &e : std::filesystem::recursive_directory_iterator(tmp.path().toStdString()))
        EXPECT_EQ(e.path().filename().string().rfind("INJECTED", 0), std::string::npos) << e.path();
    EXPECT_FALSE(QFile::exists("INJECTED-1"));

    // A failing reader is told apart from a failing TAR program.
    EXPECT_EQ(RunInBash(Ingest::ComposeTarRun(hostile, "sh -c 'exit 3'" + tar, true, nullptr)), (QList<int>{3, 0}));
    EXPECT_EQ(RunInBash(Ingest::ComposeTarRun(hostile, "echo garbage" + tar, true, nullptr)), (QList<int>{0, 1}));

    // Existing files: kept with -k, replaced without.
    ASSERT_TRUE(t::WriteFile(QFile::encodeName(hostile + "/keep/a.txt").toStdString(), "old\n"));
    ASSERT_TRUE(t::GiveToExtractor(hostile));
    EXPECT_EQ(RunInBash(Ingest::ComposeTarRun(hostile, cat + tar, true, nullptr)), (QList<int>{0, 0}));
    EXPECT_TRUE(FileHolds(hostile + "/keep/a.txt", "old\n"));
    EXPECT_EQ(RunInBash(Ingest::ComposeTarRun(hostile, cat + tar, false, nullptr)), (QList<int>{0, 0}));
    EXPECT_TRUE(FileHolds(hostile + "/keep/a.txt", "new\n"));
}
