// The TAR runners' command line and output lines: what they make of the
// launch's TAR command, run through the real bash and bsdtar.
#include "core/Platform.h"
#include "ingest/HeldFolder.h"
#include "ingest/TarPipeline.h"

#include "ExtractAs.h"
#include "LoopVolume.h"
#include "QtWait.h"
#include "Required.h"
#include "TgtLibrary.h"
#include "TreeFixture.h"
#undef slots

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace t = dravio::test;

namespace {

struct Composed {
    QString tarCommand;
    bool keep;
    QString shownAfterCd;  // empty: refused
    QString why = {};      // refused: what the reason must say, when it matters
};

// {AS} in a command stands for the change of user that extracts as an
// ordinary user when the tests run as root, {ENV} for a fresh environment
// as the launch gives one, {SAFE} for the options that restore no owners
// and no special bits.
QString Expand(QString command)
{
    return command.replace("{AS}", t::ExtractorPrefix())
        .replace("{ENV}", "/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/ ")
        .replace("{SAFE}", Ingest::kTarSafeOptions);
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
         R"('/opt/reelcat' -b 10K -f ntape0 | {AS}'/usr/bin/bsdtar' -xvf - -k -b 20 {SAFE}  -- 'a, b*')"},
        // An odd factor's read size in bytes.
        {R"('/opt/reelcat' -b 38400 -f ntape1 | {AS}'/usr/bin/bsdtar' -xvf - -b 75 {SAFE} )", true,
         R"('/opt/reelcat' -b 38400 -f ntape1 | {AS}'/usr/bin/bsdtar' -xvf - -k -b 75 {SAFE} )"},
        // Quoted text that looks like the options is left alone.
        {R"('/odd -xvf - |/reelcat' -b 10K -f ntape0 | {AS}"/usr/bin/bs\"dtar" -xvf - -b 20 {SAFE} '-xvf -')", true,
         R"('/odd -xvf - |/reelcat' -b 10K -f ntape0 | {AS}"/usr/bin/bs\"dtar" -xvf - -k -b 20 {SAFE} -- '-xvf -')"},
        // A pattern that begins with "-" comes after the end of the options,
        // whatever options stand before it; options already ended stay so.
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} '-C/tmp/x')", false,
         R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} -- '-C/tmp/x')"},
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} plain)", true,
         R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -k -b 20 {SAFE} -- plain)"},
        // Quoted or escaped, a word is a pattern whatever it looks like, "sudo" too.
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} "-x" 'sudo')", true,
         R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -k -b 20 {SAFE} -- "-x" 'sudo')"},
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} \-y)", true,
         R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -k -b 20 {SAFE} -- \-y)"},
        // A quoted "-b" is a pattern, not the option.
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} '-b' x)", true,
         R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -k -b 20 {SAFE} -- '-b' x)"},
        // Tabs part words as blanks do; a "|" needs no blank around it.
        {"'/r'\t-b\t10K -f ntape0|{AS}'/b' -xvf -\t-b 20 {SAFE}", true,
         "'/r'\t-b\t10K -f ntape0|{AS}'/b' -xvf - -k\t-b 20 {SAFE}"},
        {R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -b 20 {SAFE} -- '-k')", true,
         R"('/r' -b 10K -f ntape0 | {AS}'/b' -xvf - -k -b 20 {SAFE} -- '-k')"},
        // Without a change of user: accepted unless the tests run as root.
        {R"('/r' -b 10K -f ntape0 | '/b' -xvf - -b 20 {SAFE} )", false,
         root ? "" : R"('/r' -b 10K -f ntape0 | '/b' -xvf - -b 20 {SAFE} )"},
        {R"('/r' -b 10K -f ntape0 | {ENV}'/b' -xvf - -b 20 {SAFE} )", false,
         root ? "" : R"('/r' -b 10K -f ntape0 | {ENV}'/b' -xvf - -b 20 {SAFE} )"},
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
        {R"('/r' -b 10K -f ntape0)", true, "", "not a reader piped into"},
        {R"(| {AS}'/b' -xvf - -b 20 {SAFE})", true, "", "not a reader piped into"},
        {R"('/r' -b 10K | cat | {AS}'/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K ; {AS}'/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' $(id) | {AS}'/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 {SAFE} 'open)", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 {SAFE} \)", true, ""},
        // Double quotes as the shell reads them: "$" and "`" still expand
        // there, a backslash escapes only \ " $ ` (before anything else it
        // stays), and the quote must be closed, a backslash at the very end
        // escaping nothing.  A backslash before a line end joins the lines,
        // in double quotes or not: what the words would be then is not
        // checked, so it is refused.
        {R"('/r' "`id`" | {AS}'/b' -xvf - -b 20 {SAFE})", true, "", R"(it holds a "`" inside double quotes)"},
        {R"('/r' -b 10K -f "$HOME" | {AS}'/b' -xvf - -b 20 {SAFE})", true, "", R"(it holds a "$" inside double quotes)"},
        {R"('/r' -b 10K -f "nt\$0" | {AS}'/b' -xvf - -b 20 {SAFE})", true,
         R"('/r' -b 10K -f "nt\$0" | {AS}'/b' -xvf - -k -b 20 {SAFE})"},
        {R"('/r' -b 10K | {AS}'/b' -xvf - {SAFE} -b "2\0")", true, "", R"(the blocking factor "2\0" is not a whole number)"},
        {R"('/r' -b 10K | {AS}'/b' -xvf - {SAFE} -b "2\\0")", true, "", R"(the blocking factor "2\0" is not a whole number)"},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 {SAFE} "open)", true, "", "a quote is not closed"},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 {SAFE} "open\)", true, "", "a quote is not closed"},
        {"'/r' -b 10K -f \"nt\n0\" | {AS}'/b' -xvf - -b 20 {SAFE}", true,
         "'/r' -b 10K -f \"nt\n0\" | {AS}'/b' -xvf - -k -b 20 {SAFE}"},   // a line end in double quotes stays
        {"'/r' -b 10K | {AS}/usr/bin/su\\\ndo /b -xvf - -b 20 {SAFE}", true, "", "line continuation"},
        {"'/r' -b 10K | {AS}\"/usr/bin/su\\\ndo\" /b -xvf - -b 20 {SAFE}", true, "", "line continuation"},
        {R"('/r' -b 10K | {AS}'/b' -tvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf /dev/nst0 -b 20 {SAFE})", true, ""},
        // Refused: an extraction that could be root's or restore owners or special bits.
        {R"('/r' -b 10K | sudo '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | '/usr/bin/sudo' '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 )", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 --no-same-owner)", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 --no-same-permissions)", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 -- --no-same-owner --no-same-permissions)", true, ""},
        // Refused: a change of user to root, or to an id that is no
        // ordinary account's (setpriv takes 4294967295 as "unchanged" and
        // wraps larger ones round to root), or not written as the launch
        // writes it; sudo in any form.
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=0 --regid=0 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=4294967296 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=4294967295 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=65534 --regid=0 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=+65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=0x10 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}/usr/bin/sudo '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/usr/bin/sudo' '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}env sudo '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | env sudo '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {ENV}sudo '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/b' -xvf - -b 20 {SAFE} sudo)", true, ""},
        {R"('/r' -b 10K | {AS}/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | {AS}'/usr/bin/sudo' /b -xvf - -b 20 {SAFE})", true, "", "runs under sudo"},
        {R"('/r' -b 10K | {AS}/usr/bin/env /b -xvf - -b 20 {SAFE})", true, "", "not of the form"},
        {R"('/r' -b 10K | {AS}/usr/bin/setpriv /b -xvf - -b 20 {SAFE})", true, "", "not of the form"},
        // Refused as root: the application's environment handed on, in
        // whole or in part.
        {R"('/r' -b 10K | /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true,
         root ? "" : R"('/r' -b 10K | /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -k -b 20 {SAFE})"},
        {R"('/r' -b 10K | /usr/bin/env PATH=/usr/bin HOME=/x /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | /usr/bin/env -i PATH=/tmp:/usr/bin HOME=/x /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/x LD_PRELOAD=/tmp/x.so /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, ""},
        {R"('/r' -b 10K | /usr/bin/env X PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/x /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, "", "not of the form"},
        {R"('/r' -b 10K | /usr/bin/env -i LANG=/usr/sbin:/usr/bin:/sbin:/bin HOME=/x /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, "", "not of the form"},
        {R"('/r' -b 10K | /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/x)", true, "", "has no TAR program"},
        {R"('/r' -b 10K | /usr/bin/env)", true, ""},
        {R"('/r' -b 10K | )", true, "", "not a reader piped into"},
        // The change of user exactly as the launch writes it, the TAR program after it.
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --)", true, "", "not of the form"},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --ruid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, "", "not of the form"},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=65534 --rgid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true, "", "not of the form"},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=65534 --regid=65534 --init-groups -- '/b' -xvf - -b 20 {SAFE})", true, "", "not of the form"},
        {R"('/r' -b 10K | {ENV}/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+all '/b' -xvf - -b 20 {SAFE})", true, "", "not of the form"},
        // The launch's fresh environment, the locale kept.
        {R"('/r' -b 10K | /usr/bin/env -i PATH='/usr/sbin:/usr/bin:/sbin:/bin' HOME='/home/a b' LANG='C.UTF-8' LC_ALL=C /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -b 20 {SAFE})", true,
         R"('/r' -b 10K | /usr/bin/env -i PATH='/usr/sbin:/usr/bin:/sbin:/bin' HOME='/home/a b' LANG='C.UTF-8' LC_ALL=C /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '/b' -xvf - -k -b 20 {SAFE})"},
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
            EXPECT_TRUE(problem.contains(c.why)) << problem.toStdString();
            continue;
        }
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_EQ(line.shown, "cd -P -- " + Platform::ShellQuote(folder) + " && " + Expand(c.shownAfterCd));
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
        // Names that read like the messages are entries, or a message about a name.
        {"x Unrecognized archive format", K::Entry, "", "Unrecognized archive format"},
        {"x bsdtar: Damaged tar archive", K::Entry, "", "bsdtar: Damaged tar archive"},
        {"x dir/bsdtar: Error opening archive: Unrecognized archive format", K::Entry, "dir",
         "bsdtar: Error opening archive: Unrecognized archive format"},
        {"bsdtar: Unrecognized archive format: Not found in archive", K::Other, "", ""},
        {"bsdtar: Damaged tar archive: Not found in archive", K::Other, "", ""},
        {"file: bsdtar: Unrecognized archive format", K::Other, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const Ingest::TarLine l = Ingest::ParseTarLine(c.line);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.folder, c.folder);
        EXPECT_EQ(l.name, c.name);
    }
}

// The paths the TAR program prints, with backslashes and the bytes it
// cannot print escaped, back to the path's bytes.
TEST(TarPipeline, PrintedPaths)
{
    const struct {
        const char *printed;
        QByteArray bytes;
    } cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"back\\\\slash", "back\\slash"},
        {"new\\nline tab\\t", "new\nline tab\t"},
        {"bad\\377 caf\\303\\251", "bad\xff caf\xc3\xa9"},
        {"caf\u00e9", "caf\xc3\xa9"},
        {"ends with \\", "ends with \\"},
        {"not octal \\9 \\48", "not octal \\9 \\48"},
        // Three octal digits, the first of 0 to 3, or the backslash stays.
        {"\\/77 \\477 \\1/7 \\187 \\17/ \\178", "\\/77 \\477 \\1/7 \\187 \\17/ \\178"},
        {"short \\12", "short \\12"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Ingest::TarPrintedPath(QString::fromUtf8(c.printed)), c.bytes) << c.printed;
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
    // Without a marker no line is a report, not even one of numbers.
    line = " 0 0";
    EXPECT_FALSE(Ingest::TakeTarStatus(line, QString(), &s));
    EXPECT_EQ(line, " 0 0");
}

// The reader's statuses that end a read as it should: a clean end, a
// filemark, the end of the recorded data; not a closed pipe, a refusal, a
// failed transfer or a missing status.
TEST(TarPipeline, ReaderStatusesThatEndAReadWell)
{
    const struct {
        int status;
        bool ended;
    } cases[] = {
        {0, true},
        {Ingest::kReelcatFilemark, true},
        {Ingest::kReelcatEndOfData, true},
        {Ingest::kReelcatClosedPipe, false},
        {1, false},
        {2, false},
        {74, false},
        {-1, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Ingest::ReelcatReadEnded(c.status), c.ended) << c.status;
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

    // A folder named like an option of cd, relative to where the shell starts.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("-P")));
    ASSERT_TRUE(t::GiveToExtractor(tmp.filePath("-P")));
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    const QList<int> relative = RunInBash(Ingest::ComposeTarRun("-P", cat + tar, true, nullptr));
    QDir::setCurrent(saved);
    EXPECT_EQ(relative, (QList<int>{0, 0}));
    EXPECT_TRUE(FileHolds(tmp.filePath("-P/keep/a.txt"), "new\n"));
}

// With -k the TAR program lists a kept file like one it wrote; the time a
// file was made tells them apart, for every name it prints.  A hostile
// tree is extracted once, one file is taken away, and the archive is
// extracted again with -k: every file but that one was kept, and the
// symbolic links were made anew (the TAR program replaces a link that
// stands where it extracts, -k or not).
TEST(TarPipeline, KeptFilesAreToldFromWrittenOnes)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string src = tmp.filePath("src").toStdString();
    t::TreeSpec spec;
    spec.bigBytes = 10000;
    ASSERT_TRUE(t::MakeTree(src + "/set", spec));
    ASSERT_TRUE(t::WriteFile(src + "/set/fresh.txt", "new\n"));
    int files = 0;
    QStringList links{"x set/fresh.txt"};
    for (const auto &e : std::filesystem::recursive_directory_iterator(src + "/set")) {
        files += std::filesystem::is_regular_file(e.symlink_status()) ? 1 : 0;
        if (std::filesystem::is_symlink(e.symlink_status()))
            links << "x " + QString::fromStdString(e.path().lexically_relative(src).string());
    }
    const QString archive = tmp.filePath("a.tar");
    ASSERT_EQ(t::runProgram({"bsdtar", "-cf", archive.toStdString(), "-C", src, "set"}), 0);
    const QString dest = tmp.filePath("dest");
    const std::string destBytes = QFile::encodeName(dest).toStdString();
    std::filesystem::create_directories(destBytes);
    std::string noise;   // the names it cannot translate
    ASSERT_EQ(t::runProgram({"bsdtar", "-xf", archive.toStdString(), "-C", destBytes}, &noise), 0);
    std::filesystem::remove(destBytes + "/set/fresh.txt");
    ASSERT_TRUE(t::GiveToExtractor(dest));
    // The clock that stamps new files has moved on since they were made.
    struct statx st{};
    ASSERT_EQ(statx(AT_FDCWD, (destBytes + "/set/plain.txt").c_str(), 0, STATX_BTIME, &st), 0);
    if (!(st.stx_mask & STATX_BTIME))
        DRAVIO_SKIP_UNLESS_CI << "this file system keeps no creation time";
    const Ingest::HeldFolder held = Ingest::HoldFolder(dest, false);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();
    const timespec made = Ingest::KeptSince(held.Fd());
    ASSERT_TRUE(waitFor([&] {
        const timespec now = Ingest::KeptSince(held.Fd());
        return now.tv_sec > made.tv_sec || (now.tv_sec == made.tv_sec && now.tv_nsec > made.tv_nsec);
    }));

    const timespec since = Ingest::KeptSince(held.Fd());
    std::string out;
    const QString tar = Expand(" | {AS}'/usr/bin/bsdtar' -xvf - -b 20 {SAFE} ");
    const Ingest::TarRunLine line = Ingest::ComposeTarRun(dest, "cat " + Platform::ShellQuote(archive) + tar, true, nullptr);
    EXPECT_EQ(RunInBash(line, &out), (QList<int>{0, 0}));
    int kept = 0;
    QStringList written;
    for (const QString &l : QString::fromUtf8(out).split('\n')) {
        if (Ingest::ParseTarLine(l).kind != Ingest::TarLine::Kind::Entry)
            continue;
        switch (Ingest::AgeOfEntry(held.Fd(), l.mid(2), since)) {
        case Ingest::EntryAge::Kept:
            ++kept;
            break;
        case Ingest::EntryAge::Written:
            if (!l.endsWith('/'))
                written << l;
            break;
        case Ingest::EntryAge::Unknown:
            ADD_FAILURE() << "unknown age: " << l.toStdString();
        }
    }
    EXPECT_EQ(kept, files - 1) << out;
    // Against a start in a later second, the nanoseconds decide nothing.
    const timespec nextSecond{st.stx_btime.tv_sec + 1, 0};
    EXPECT_EQ(Ingest::AgeOfEntry(held.Fd(), "set/plain.txt", nextSecond), Ingest::EntryAge::Kept);
    const timespec secondBefore{st.stx_btime.tv_sec - 1, 999999999};
    EXPECT_EQ(Ingest::AgeOfEntry(held.Fd(), "set/plain.txt", secondBefore), Ingest::EntryAge::Written);
    // A folder named without its "/" (as some archives store it) was made
    // before as well: extracting into it loses nothing.
    EXPECT_EQ(Ingest::AgeOfEntry(held.Fd(), "set", since), Ingest::EntryAge::Written);
    ASSERT_GT(links.size(), 3);
    EXPECT_EQ(written.size(), links.size()) << written.join("\n").toStdString();
    EXPECT_TRUE(FileHolds(dest + "/set/fresh.txt", "new\n"));
    // Names that are not UTF-8 are beyond QTemporaryDir's own removal.
    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(tmp.path()).toStdString(), ec);
}

// Where the file system keeps no birth stamps, a file that is there may
// have been kept or written: its age is unknown.  A folder, and a name
// with nothing under it, lose nothing.
TEST(TarPipeline, AgesWithoutBirthStamps)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "a loop volume needs root";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.filePath("no birth stamps");
    ASSERT_TRUE(QDir().mkpath(folder));
    const t::LoopVolume volume(tmp.filePath("no birth stamps.img"), folder);
    ASSERT_TRUE(volume.Mounted()) << volume.Problem().toStdString();
    const std::string root = QFile::encodeName(folder).toStdString();
    ASSERT_TRUE(t::WriteFile(root + "/file.txt", "there\n"));
    ASSERT_TRUE(QDir().mkpath(folder + "/dir"));
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const timespec since = Ingest::KeptSince(fd);
    EXPECT_EQ(Ingest::AgeOfEntry(fd, "file.txt", since), Ingest::EntryAge::Unknown);
    EXPECT_EQ(Ingest::AgeOfEntry(fd, "dir", since), Ingest::EntryAge::Written);
    EXPECT_EQ(Ingest::AgeOfEntry(fd, "dir/", since), Ingest::EntryAge::Written);
    EXPECT_EQ(Ingest::AgeOfEntry(fd, "missing.txt", since), Ingest::EntryAge::Written);
    ::close(fd);
}
