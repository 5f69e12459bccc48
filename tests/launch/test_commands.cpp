// The command lines the QVA and TAR launches compose, for a table of
// choices, and what a shell makes of them: every value reaches its program
// as one argument, whatever it holds.  Also the translate file, the fixed
// block size call and the TAR launch's log line.
#include "LaunchFixture.h"

#include <QProcess>
#include <QRegularExpression>

using namespace LaunchTest;

namespace {

const QString kQva = "/opt/marlox-dravio/bin/qva";
const QString kReelcat = "/opt/marlox-dravio/bin/reelcat";
const QString kHostileContent = "it's $(touch pwned) `touch pwned2`, \"quoted\"; rm -rf x \\ end";

class Commands : public LaunchFixture {
protected:
    // Options as the user sets them in the window.
    void options(bool overwrite, bool selected, const QString &content)
    {
        w->ckOverwrite()->setChecked(overwrite);
        w->ckSpecificContent()->setChecked(selected);
        w->tfContentSearch()->setText(content);
    }
    // Presses Begin Ingest and gives the command the launch left.
    QString launch(int type)
    {
        chooseType(type);
        launched.clear();
        w->pbStartRestore()->click();
        EXPECT_EQ(launched.size(), 1u);
        if (launched.empty())
            return QString();
        return type == 0 ? launched[0].qvaCommand : launched[0].tarCommand;
    }
    // The argument vectors written by the argv printers, one per program.
    static QStringList argvOf(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {"<not run>"};
        QStringList args = QString::fromUtf8(f.readAll()).split(QChar(0));
        if (!args.isEmpty() && args.last().isEmpty())
            args.removeLast();
        return args;
    }
    // An argv printer at path: writes its own name and arguments,
    // NUL-separated, into out.
    static QString argvPrinter(const QString &path, const QString &out)
    {
        return WriteScript(path, "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out.toUtf8() + "'\n");
    }
    static int runInBash(const QString &commandLine, const QString &folder)
    {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("bash", {"-c", commandLine});
        p.waitForFinished(20000);
        return p.exitCode();
    }
};

TEST_F(Commands, QvaCommandForEachChoice)
{
    struct Case {
        const char *name;
        bool overwrite, selected;
        QString content = {};
        QString qvabin, tapedev;   // empty: the defaults
        QString tail;              // what follows " -T '<translate file>'"
        QString head;              // empty: the default head
    };
    const QString head = "/usr/bin/sudo '" + kQva + "' -xvvvvvvvvvjf 'ntape0' -QV -b ##BUFSIZE## -PA";
    const Case cases[] = {
        {"plain", false, false, "", "", "", "", ""},
        {"overwrite", true, false, "", "", "", "", head + " -ua"},
        {"two names", false, true, "Reel 1, Reel 2", "", "", " 'Reel 1' 'Reel 2'", ""},
        {"comma without blank is one name", false, true, "a,b", "", "", " 'a,b'", ""},
        {"trailing separator gives an empty name", false, true, "x, ", "", "", " 'x' ''", ""},
        {"ticked with nothing typed", false, true, "", "", "", "", ""},
        {"typed but not ticked", false, false, "Reel 1", "", "", "", ""},
        {"hostile names", true, true, kHostileContent, "", "",
         " 'it'\\''s $(touch pwned) `touch pwned2`' '\"quoted\"; rm -rf x \\ end'", head + " -ua"},
        {"tool path with blank and quote", false, false, "", "/opt/my tools/q'va", "", "",
         "/usr/bin/sudo '/opt/my tools/q'\\''va' -xvvvvvvvvvjf 'ntape0' -QV -b ##BUFSIZE## -PA"},
        {"device that is no plain word", false, false, "", "", "ntape0; touch pwned", "",
         "/usr/bin/sudo '" + kQva + "' -xvvvvvvvvvjf 'ntape0; touch pwned' -QV -b ##BUFSIZE## -PA"},
    };
    openWindow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Globals::qvabin = c.qvabin.isEmpty() ? kQva : c.qvabin;
        Globals::tapedev = c.tapedev.isEmpty() ? "ntape0" : c.tapedev;
        options(c.overwrite, c.selected, c.content);
        const QStringList before = translateFiles();
        const QString cmd = launch(0);
        const QStringList after = translateFiles();
        ASSERT_EQ(after.size(), before.size() + 1);
        QString translate;
        for (const QString &f : after)
            if (!before.contains(f))
                translate = QDir(tempFolder).filePath(f);
        EXPECT_EQ(cmd, (c.head.isEmpty() ? head : c.head) + " -T '" + translate + "'" + c.tail);
    }
}

// A content name that begins with "-" would reach the archiver as an
// option: the QVA launch refuses it, says which, and starts nothing.  The
// text is not looked at while "Ingest specific content" is off.
TEST_F(Commands, QvaContentNameThatLooksLikeAnOptionIsRefused)
{
    openWindow();
    const struct {
        QString content, named;
    } cases[] = {{"-C/tmp/x", "-C/tmp/x"}, {"Reel 1, -ua", "-ua"}, {"--", "--"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        options(false, true, c.content);
        chooseType(0);
        launched.clear();
        dialogs.clear();
        Globals::qvaCommand = "unset";
        w->pbStartRestore()->click();
        EXPECT_TRUE(launched.empty());
        EXPECT_EQ(Globals::qvaCommand, "unset");
        ASSERT_EQ(messages(), QStringList{"Specific Content Not Usable"});
        EXPECT_TRUE(dialogs[0].Explanation.startsWith("The content name \"" + c.named + "\" begins with \"-\""))
            << dialogs[0].Explanation.toStdString();
        EXPECT_EQ(w->focusWidget(), w->tfContentSearch());
        EXPECT_EQ(w->tfContentSearch()->selectedText(), c.content);
        // The destination its check held is let go with the refused launch.
        EXPECT_FALSE(Ingest::Checked(Ingest::FolderRole::Destination));
    }
    options(false, false, "-C/tmp/x");
    EXPECT_FALSE(launch(0).contains("-C/tmp/x"));
    // A "-" inside a name is no option.
    options(false, true, "Reel-1, a -b");
    EXPECT_TRUE(launch(0).endsWith(" 'Reel-1' 'a -b'"));
}

TEST_F(Commands, TarCommandForEachChoice)
{
    struct Case {
        const char *name;
        QString blockSize;     // tarBlockSize as the TAR settings left it
        QString read, factor;  // the reader's size, the TAR program's factor
        bool selected = false;
        QString content = {};
        QString tail = {};     // after the factor and its blank
    };
    const Case cases[] = {
        {"4096", "4096", "2048K", "4096"},
        {"20", "20", "10K", "20"},
        {"300", "300", "150K", "300"},
        // Half of 75 records is no whole number of kilobytes: bytes then.
        {"odd factor", "75", "38400", "75"},
        {"one record", "1", "512", "1"},
        {"largest the program takes", "8192", "4096K", "8192"},
        {"leading zeros", "0020", "10K", "20"},
        // No usable factor: the TAR program's default.
        {"never confirmed", "", "10K", "20"},
        {"zero", "0", "10K", "20"},
        {"not a number", "abc", "10K", "20"},
        {"number and more", "12abc", "10K", "20"},
        {"negative", "-20", "10K", "20"},
        {"blank before", " 20", "10K", "20"},
        {"fraction", "1.5", "10K", "20"},
        {"beyond the program's range", "9000", "10K", "20"},
        {"option smuggled in", "20 --to-command=sh", "10K", "20"},
        {"pattern with comma is one", "4096", "2048K", "4096", true, "Reel 1, Reel 2", " 'Reel 1, Reel 2'"},
        {"ticked with nothing typed", "4096", "2048K", "4096", true, "", ""},
        {"typed but not ticked", "4096", "2048K", "4096", false, "Reel 1", ""},
        {"hostile pattern", "20", "10K", "20", true, kHostileContent,
         " 'it'\\''s $(touch pwned) `touch pwned2`, \"quoted\"; rm -rf x \\ end'"},
    };
    openWindow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        chooseSource(0);
        Globals::tarBlockSize = c.blockSize;
        options(false, c.selected, c.content);
        EXPECT_EQ(launch(1), "'" + kReelcat + "' -b " + c.read + " -f 'ntape0' | " + dravio::test::ExtractorPrefix()
                                 + "'/usr/bin/bsdtar' -xvf - -b " + c.factor + " --no-same-owner --no-same-permissions "
                                 + c.tail);
        EXPECT_EQ(Globals::tarBlockSize, c.blockSize);   // the settings' own value stays
    }
    // Tool paths and a device that are no plain words.
    Globals::reelcatbin = "/opt/my tools/reel'cat";
    Globals::tarbin = "/opt/my tools/bsd tar";
    chooseSource(1);
    Globals::tapedev = "ntape1 $(touch pwned)";
    Globals::tarBlockSize = "20";
    options(false, false, "");
    EXPECT_EQ(launch(1), "'/opt/my tools/reel'\\''cat' -b 10K -f 'ntape1 $(touch pwned)' | "
                             + dravio::test::ExtractorPrefix()
                             + "'/opt/my tools/bsd tar' -xvf - -b 20 --no-same-owner --no-same-permissions ");
    EXPECT_FALSE(QFileInfo::exists(dest + "/pwned"));
}

// The composed lines run through a real shell: each value arrives as one
// argument, exactly as it was chosen, and nothing in it is executed.
TEST_F(Commands, ShellHandsEveryValueOverAsOneArgument)
{
    const QString tools = tmp.filePath("my tools 'x' $(touch pwned)");
    const QString reelcatOut = tmp.filePath("reelcat.argv");
    // The TAR program runs as the destination's owner, who writes there.
    const QString tarOut = dest + "/tar.argv";
    ASSERT_TRUE(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
    const QString qvaOut = tmp.filePath("qva.argv");
    Globals::reelcatbin = argvPrinter(tools + "/reel cat", reelcatOut);
    Globals::tarbin = argvPrinter(tools + "/bsd'tar", tarOut);
    Globals::qvabin = argvPrinter(tools + "/q\"va", qvaOut);
    const QString device = "ntape0 `touch pwned`";
    const QString content = "Reel 1, $(touch pwned)'s \"files\"";

    openWindow();
    chooseSource(0);
    Globals::tapedev = device;
    Globals::tarBlockSize = "4096";
    options(true, true, content);

    const QString tar = launch(1);
    ASSERT_EQ(runInBash(tar, dest), 0) << tar.toStdString();
    EXPECT_EQ(argvOf(reelcatOut), (QStringList{Globals::reelcatbin, "-b", "2048K", "-f", device}));
    EXPECT_EQ(argvOf(tarOut), (QStringList{Globals::tarbin, "-xvf", "-", "-b", "4096", "--no-same-owner",
                                           "--no-same-permissions", content}));

    Globals::tapedev = device;
    const QString qva = launch(0);
    ASSERT_EQ(runInBash(QString(qva).replace("##BUFSIZE##", "65536"), dest), 0) << qva.toStdString();
    const QStringList args = argvOf(qvaOut);
    ASSERT_EQ(args.size(), 12) << args.join('|').toStdString();
    EXPECT_EQ(args.mid(0, 9),
              (QStringList{Globals::qvabin, "-xvvvvvvvvvjf", device, "-QV", "-b", "65536", "-PA", "-ua", "-T"}));
    EXPECT_TRUE(args[9].startsWith(tempFolder + "/translate.")) << args[9].toStdString();
    EXPECT_EQ(args.mid(10), (QStringList{"Reel 1", "$(touch pwned)'s \"files\""}));

    const QStringList stray = QDir(tmp.path()).entryList({"pwned*"}) + QDir(dest).entryList({"pwned*"});
    EXPECT_TRUE(stray.isEmpty()) << stray.join(' ').toStdString();
}

TEST_F(Commands, EachQvaLaunchWritesItsOwnTranslateFile)
{
    openWindow();
    static const QRegularExpression named(" -T '([^']*)'$");
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch m = named.match(launch(0));
        ASSERT_TRUE(m.hasMatch());
        paths << m.captured(1);
    }
    EXPECT_NE(paths[0], paths[1]);
    const QStringList files = translateFiles();
    ASSERT_EQ(files.size(), 2);
    static const QRegularExpression name("^translate\\.[0-9]{6}$");
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(QFileInfo(path).absolutePath(), tempFolder);
        EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch());
        EXPECT_TRUE(files.contains(QFileInfo(path).fileName()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "/Volumes/    ./\n");
    }
}

// Without its translate file the archiver cannot run as asked: the launch
// stops after the temporary-file routine has told the user.
TEST_F(Commands, QvaLaunchStopsWhenTheTranslateFileCannotBeMade)
{
    openWindow();
    qputenv("TMPDIR", tmp.filePath("no such folder").toUtf8());
    w->tfDestinationFolder()->setText("/");   // asks about the root drive first, as it would before a slot range
    chooseType(0);
    w->pbStartRestore()->click();
    EXPECT_EQ(messages(), QStringList({"Ingest Destination Not Specified", "Can't create safe temporary list file."}));
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(Globals::qvaCommand, "unset");
    EXPECT_EQ(Globals::gRestorePath, "unset");
    EXPECT_TRUE(w->wRestore.isNull());
}

TEST_F(Commands, FixedBlockModeSetsTheDriveAfterTheChecks)
{
    const QString log = tmp.filePath("reelcmd.log");
    Globals::reelcmdbin = WriteScript(tmp.filePath("bin/reelcmd"), "echo \"$*\" >> '" + log.toUtf8() + "'\n");
    auto calls = [&] {
        QFile f(log);
        const QStringList lines = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n') : QStringList();
        QFile::remove(log);
        return QStringList(lines.begin(), lines.end() - (lines.isEmpty() ? 0 : 1));
    };
    struct Case {
        bool fixed;
        qint64 choice;
        QStringList expected;
    };
    const Case cases[] = {
        {true, 0, {"-f ntape1 setblk 512"}},
        {true, 1, {"-f ntape1 setblk 1024"}},
        {true, 2, {"-f ntape1 setblk 2048"}},
        // No size chosen (an empty list's index), or one the list lacks.
        {true, -1, {}},
        {true, 3, {}},
        {false, 1, {}},
    };
    openWindow();
    chooseSource(1);
    chooseType(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.choice);
        Globals::g_FixedBlockSize = c.fixed;
        Globals::FixedBlockSize = c.choice;
        launched.clear();
        w->pbStartRestore()->click();
        EXPECT_EQ(launched.size(), 1u);
        EXPECT_EQ(calls(), c.expected);
    }
    // A launch that ends at a check leaves the drive alone.
    Globals::g_FixedBlockSize = true;
    Globals::FixedBlockSize = 1;
    respond = [](const Dialogs::MessageDialog &) { return Dialogs::Answer::Cancel; };
    for (const QString &destination : {QString("/"), tmp.filePath("missing")}) {
        w->tfDestinationFolder()->setText(destination);
        launched.clear();
        w->pbStartRestore()->click();
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(calls().isEmpty());
    }
}

TEST_F(Commands, OnlyTheTarLaunchLogsALineOfItsOwn)
{
    openWindow();
    const QString card = tmp.filePath("card");
    QDir().mkpath(card);
    for (int type : {1, 2, 1}) {
        SCOPED_TRACE(type);
        MainTest::ClearLog();
        const QString cmd = launch(type);
        const QStringList own = MainTest::Log().split('\n').filter("wMain.");
        if (type == 1) {
            ASSERT_EQ(own.size(), 1) << own.join('\n').toStdString();
            EXPECT_TRUE(own[0].endsWith(": wMain.beginTARRestore: " + cmd)) << own[0].toStdString();
        } else {
            EXPECT_TRUE(own.isEmpty()) << own.join('\n').toStdString();
        }
    }
    // The disk copy.
    w->rbIngestSource(1)->setChecked(true);
    ASSERT_TRUE(MainTest::dragAndDrop(w->iwSource(), {card}));
    ASSERT_TRUE(MainTest::dragAndDrop(w->iwDest(), {dest}));
    ASSERT_TRUE(waitFor([&] { return w->pbStartRestore()->isEnabled(); }));
    MainTest::ClearLog();
    launched.clear();
    w->pbStartRestore()->click();
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_TRUE(MainTest::Log().split('\n').filter("wMain.").isEmpty());
}

}  // namespace
