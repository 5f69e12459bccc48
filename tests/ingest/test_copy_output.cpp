// The copy pipeline's output lines, as the disk and LTFS copies read them,
// and what one line does to the window and to the result record.
#include "IngestFixture.h"
#include "core/Records.h"
#include "ingest/CopyOutput.h"

using Ingest::CopyLine;

namespace {

// A create run's file line: 17 fields, kilobytes so far and size in hex.
QString fileLine(const QString &totalKB, const QString &size, const QString &path)
{
    return "VL:|" + totalKB + "|2|" + size + "|F|0644|0|0|6b1fa74f|1|0|25|1|5|3||" + path;
}

}  // namespace

TEST(CopyOutput, LinesByKind)
{
    const struct {
        QString line;
        bool disk;
        CopyLine::Kind kind;
        QString value;
    } cases[] = {
        {"P:37:1048576/2834432", false, CopyLine::Kind::Progress, ""},
        // Warnings and errors: what they say, without code and kind.
        {"qva: [W201] warning - kept ./a", false, CopyLine::Kind::Warning, "kept ./a"},
        {"QVA: [w201] warning - kept ./a", false, CopyLine::Kind::Warning, "kept ./a"},
        {"qva: [E304] error - cannot write ./a: No space left on device", true, CopyLine::Kind::Error,
         "cannot write ./a: No space left on device"},
        {"qva: [E306] stopped", true, CopyLine::Kind::Error, "stopped"},
        // The count of one archiver run, which the copy replaces by its own.
        {"Warnings: 0, errors: 0", true, CopyLine::Kind::Tally, ""},
        {"Warnings: 2, errors: 385", false, CopyLine::Kind::Tally, ""},
        {"Warnings about nothing", false, CopyLine::Kind::Other, ""},
        {"Files written: 10000", false, CopyLine::Kind::FilesWritten, "10000"},
        {"Data: 3 bytes (1KB) written", true, CopyLine::Kind::DataWritten, "1"},
        // The LTFS copies make no "KB) written" test: status text.
        {"Data: 3 bytes (1KB) written", false, CopyLine::Kind::Other, ""},
        {"**** qva: execution summary ****", true, CopyLine::Kind::Other, ""},
        {"", true, CopyLine::Kind::Empty, ""},
        // File lines that no create run prints are skipped, not read past their end.
        {"VL:|1a|2|400|F|0644|0|0|0|1|0|0|1|b|400|", false, CopyLine::Kind::Malformed, ""},
        {"VL:", false, CopyLine::Kind::Malformed, ""},
        {fileLine("1a", "zz", "./a"), false, CopyLine::Kind::Malformed, ""},
        {fileLine("", "400", "./a"), false, CopyLine::Kind::Malformed, ""},
        {fileLine("1a", "400", ""), false, CopyLine::Kind::Malformed, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const CopyLine x = Ingest::ParseCopyLine(c.line, c.disk);
        EXPECT_EQ(x.kind, c.kind);
        EXPECT_EQ(x.value, c.value);
    }
    EXPECT_EQ(Ingest::ParseCopyLine("P:37:1048576/2834432", false).percent, 37);
    EXPECT_EQ(Ingest::ParseCopyLine("P:x:1", false).percent, 0);

    const CopyLine f = Ingest::ParseCopyLine(fileLine("1a", "400", "./a/b/c.txt"), false);
    ASSERT_EQ(f.kind, CopyLine::Kind::File);
    EXPECT_EQ(f.totalKB, 26);
    EXPECT_EQ(f.size, 1024);
    EXPECT_EQ(f.folder, "./a/b");
    EXPECT_EQ(f.name, "c.txt");
    const CopyLine bare = Ingest::ParseCopyLine(fileLine("0", "0", "c.txt"), false);
    EXPECT_EQ(bare.folder, "");
    EXPECT_EQ(bare.name, "c.txt");
    // The path is field 16 alone, whatever follows it.
    const CopyLine more = Ingest::ParseCopyLine(fileLine("1a", "400", "./a/b/c.txt") + "|./d/e", false);
    ASSERT_EQ(more.kind, CopyLine::Kind::File);
    EXPECT_EQ(more.folder, "./a/b");
    EXPECT_EQ(more.name, "c.txt");
}

// Every path is one word for the shell, and a folder that cannot be
// entered runs nothing.
TEST(CopyOutput, CommandLine)
{
    Ingest::CopyCommand c;
    c.qvabin = "/opt/q va/qva";
    c.sourceFolder = "/src/$(x) `y` 'z'";
    c.destFolder = "/dst/\"d\"";
    EXPECT_EQ(Ingest::CopyCommandLine(c),
              "cd -P -- '/src/$(x) `y` '\\''z'\\''' && '/opt/q va/qva' -cvvvvvvvvvvjf - -b 2048k './' | "
              "( cd -P -- '/dst/\"d\"' && '/opt/q va/qva' -xf - -b 2048k )");
    c.sudo = true;
    c.extractSudo = true;
    c.overwrite = true;
    c.what = "./ARCH01";
    EXPECT_EQ(Ingest::CopyCommandLine(c),
              "cd -P -- '/src/$(x) `y` '\\''z'\\''' && /usr/bin/sudo '/opt/q va/qva' -cvvvvvvvvvvjf - -b 2048k './ARCH01' | "
              "( cd -P -- '/dst/\"d\"' && /usr/bin/sudo '/opt/q va/qva' -xf - -b 2048k -ua )");
    // The extract run as the destination's owner: the folder is entered
    // first, as root.
    c.extractSudo = false;
    c.extractAs = "/usr/bin/env -i PATH='/usr/sbin:/usr/bin:/sbin:/bin' HOME='/home/o' /usr/bin/setpriv "
                  "--reuid=1001 --regid=1001 --clear-groups -- ";
    EXPECT_EQ(Ingest::CopyCommandLine(c),
              "cd -P -- '/src/$(x) `y` '\\''z'\\''' && /usr/bin/sudo '/opt/q va/qva' -cvvvvvvvvvvjf - -b 2048k './ARCH01' | "
              "( cd -P -- '/dst/\"d\"' && " + c.extractAs + "'/opt/q va/qva' -xf - -b 2048k -ua )");
    EXPECT_EQ(Ingest::AbsolutePath("/Volumes/CARD/DCIM/"), "/Volumes/CARD/DCIM");
    EXPECT_EQ(Ingest::AbsolutePath("-rel"), QDir::currentPath() + "/-rel");
    EXPECT_EQ(Ingest::AbsolutePath(""), "");
}

class CopyOutputWindow : public IngestFixture {};

// What the lines of a copy do to the window and the record, by variant.
TEST_F(CopyOutputWindow, ParsedIntoDisplayAndRecord)
{
    QPointer<wRestoreProgress> w = NewWindow();
    const struct {
        wRestoreProgress::CopyVariant variant;
        QString logPrefix;   // of this variant's own log lines
    } variants[] = {
        {wRestoreProgress::CopyVariant::Disk, "wRestoreProgress.runDisktoDisk: "},
        {wRestoreProgress::CopyVariant::LtfsStandalone, "wRestoreProgress.runLTFSRestore: "},
        {wRestoreProgress::CopyVariant::LtfsLibrary, "wRestoreProgress.runLTFSLibRestore: "},
    };
    for (const auto &[variant, logPrefix] : variants) {
        const bool disk = variant == wRestoreProgress::CopyVariant::Disk;
        SCOPED_TRACE(int(variant));
        Tapes rec;
        w->sttaStatusOutputText.clear();
        w->intprFileProgressvalue = 55;
        w->StartCopyCount();   // as each copy starts
        // Both copies add up the files' sizes to the byte (not the
        // archiver's running kilobytes): a file counts whole once the next
        // one begins, and meanwhile by the share its progress shows.
        w->parseCopyOutputLine(fileLine("1a", "2000", "./a/b/c.txt"), rec, variant);
        EXPECT_EQ(w->totalAmountRestored, 0);
        EXPECT_EQ(w->stlFileSizeText, Globals::SizeFromBytes("8192"));
        EXPECT_EQ(w->stlCurrentPathText, "./a/b");
        EXPECT_EQ(w->stlCurrentFileText, "c.txt");
        EXPECT_EQ(w->intprFileProgressvalue, 0);
        w->parseCopyOutputLine("P:42:1/2", rec, variant);
        EXPECT_EQ(w->intprFileProgressvalue, 42);
        EXPECT_EQ(w->totalAmountRestored, 8192 * 42 / 100);
        w->parseCopyOutputLine("VL:|ff|short", rec, variant);
        EXPECT_EQ(w->totalAmountRestored, 8192 * 42 / 100);
        EXPECT_EQ(w->stlCurrentFileText, "c.txt");
        w->parseCopyOutputLine(fileLine("1c", "16d", "./a/d.txt"), rec, variant);
        EXPECT_EQ(w->totalAmountRestored, 8192);

        const qint64 logBefore = Log().size();
        w->parseCopyOutputLine("qva: [W201] warning - kept", rec, variant);
        w->parseCopyOutputLine("qva: [W201] warning - kept", rec, variant);
        w->parseCopyOutputLine("qva: [E304] error - cannot write", rec, variant);
        EXPECT_EQ(rec.tWarnings, 2);
        EXPECT_EQ(rec.tErrors, 1);
        EXPECT_EQ(Log().mid(logBefore).contains("qva: [E304] error - cannot write"), disk);

        const qint64 beforeCount = Log().size();
        w->parseCopyOutputLine("Files written: 12", rec, variant);
        EXPECT_EQ(rec.tFileCount, "12");
        EXPECT_TRUE(Log().mid(beforeCount).contains(logPrefix + "Files written: 12")) << Log().mid(beforeCount).toStdString();
        w->parseCopyOutputLine("first status", rec, variant);
        w->parseCopyOutputLine("", rec, variant);
        w->parseCopyOutputLine("Data: 9000 bytes (9KB) written", rec, variant);
        if (disk) {
            // The archiver has ended: its last file counts whole, and the
            // record gives the same exact sum.
            EXPECT_EQ(w->totalAmountRestored, 8192 + 365);
            EXPECT_EQ(rec.tDataRestored, Globals::SizeFromBytes("8557"));
            EXPECT_EQ(w->sttaStatusOutputText, "first status\n");
        } else {
            EXPECT_EQ(rec.tDataRestored, "");
            EXPECT_EQ(w->sttaStatusOutputText, "Data: 9000 bytes (9KB) written\n");
        }
    }
}
