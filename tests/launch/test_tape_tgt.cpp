// Export Tape Header, Identify Tape and the detection of an unknown tape
// type against tgt's virtual tape drives, through the real reelcmd (and the
// qva stand-in for the type probe).
#if defined(LAUNCH_WITH_TGT) && defined(REELCMD_BIN)
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#undef slots

#include "LaunchFixture.h"
#include "Required.h"
#include "ViewHeaderSheet.h"
#include "core/Platform.h"
#include "startup/Startup.h"

#include <QProcess>

#include <cstdlib>

using namespace LaunchTest;

namespace {

// The message names the file with "~" where that is the home of the
// person who started the test (run as root with the test's HOME, the whole
// path).
QString completed(const QString &desktop)
{
    return "Header Dump Completed\n\nThe header from the tape has been read and saved in \""
           + Platform::PersonsPath(desktop + "/Dravio_Header.bin") + "\"";
}
// The header of a QVA archive, as the qva stand-in writes it.
const QByteArray kQvaHeader = "QVAHDR1\narchive_id=ARC-31\nvolume=2\nlabel=Reel: One\ncreated=2026-11-02 "
                              "08:09:10\nbufsize=65536\nEND\n" + QByteArray(300, '\0');
// An empty drive, said as Identify Tape says it.
const QString kNoTape = "Header Dump Failed\n\nNo Tape In Drive";

// What the please-wait sheet showed, and within which window.
struct SheetSeen {
    QString message;
    QWidget *parent;
    bool operator==(const SheetSeen &o) const { return message == o.message && parent == o.parent; }
};

class TapeTgt : public LaunchFixture {
protected:
    void SetUp() override
    {
        LaunchFixture::SetUp();
        oldHome_ = qgetenv("HOME");
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        home = tmp.filePath("home");
        desktop = home + "/Desktop";
        QDir().mkpath(desktop);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
        ASSERT_EQ(Platform::DesktopFolder(), desktop);
        Globals::reelcmdbin = REELCMD_BIN;
        Globals::qvabin = QVA_BIN;
        Globals::qvatab = tmp.filePath("qvatab");
    }
    void TearDown() override
    {
        unsetenv("REEL_DEVICES");
        wViewHeader::OnShown = nullptr;
        qputenv("HOME", oldHome_);
        if (oldConfig_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig_);
        LaunchFixture::TearDown();
        lib.reset();
    }
    // Two standalone drives; a drive listed false starts without a tape.
    void startLibrary(std::vector<bool> loaded)
    {
        dravio::test::TgtConfig cfg;
        cfg.drives = 2;
        cfg.loaded = std::move(loaded);
        std::string error;
        lib = dravio::test::TgtLibrary::start(cfg, &error);
        if (!lib)
            DRAVIO_SKIP_UNLESS_CI << "tgtd cannot be started here: " << error;
        setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
    }
    // Writes records of the given size and a filemark to the drive's tape.
    void writeTape(int drive, const QByteArray &data, int block)
    {
        const QString file = tmp.filePath(QString("tape%1.data").arg(drive));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        std::vector<std::string> args = {"--rewind"};
        if (!data.isEmpty()) {
            args.insert(args.end(), {"--block", std::to_string(block), file.toStdString()});
        }
        args.insert(args.end(), {"--filemark", "--rewind"});
        std::string out;
        ASSERT_EQ(dravio::test::runTapewrite(lib->driveUrl(drive), args, &out), 0) << out;
    }
    static QByteArray bytes(int size, char seed)
    {
        QByteArray b(size, '\0');
        for (int i = 0; i < size; ++i)
            b[i] = char(seed + i * 7 % 251);
        return b;
    }
    QString headerFile() const { return desktop + "/Dravio_Header.bin"; }
    QByteArray headerBytes() const
    {
        QFile f(headerFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Presses Export Tape Header, noting the sheets shown and whether the
    // button was disabled meanwhile.
    void exportHeader()
    {
        sheets.clear();
        buttonDisabled = false;
        QTimer watch;
        watch.setInterval(2);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!w->pbExportHeader()->isEnabled())
                buttonDisabled = true;
            if (Globals::g_WstandbySheetShowing && wStandbySheet::Exists()) {
                const SheetSeen s{Globals::myStandbySheetMessage, wStandbySheet::Get()->parentWidget()};
                if (sheets.empty() || !(sheets.back() == s))
                    sheets.push_back(s);
            }
        });
        watch.start();
        dialogs.clear();
        w->pbExportHeader()->click();
        watch.stop();
    }

    std::unique_ptr<dravio::test::TgtLibrary> lib;
    QString home, desktop;
    std::vector<SheetSeen> sheets;
    bool buttonDisabled = false;

private:
    QByteArray oldHome_, oldConfig_;
};

TEST_F(TapeTgt, ExportWritesTheFirstBlockOfNtape0OverNoPlantedLink)
{
    startLibrary({true, true});
    const QByteArray tape0 = bytes(6000, 'A');
    const QByteArray tape1 = bytes(3000, 'b');
    writeTape(0, tape0, 2048);
    writeTape(1, tape1, 1024);

    // Someone has put a link where the dump goes.
    const QString victim = tmp.filePath("victim");
    {
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("not yours");
    }
    ASSERT_TRUE(QFile::link(victim, headerFile()));

    openWindow();
    chooseSource(1);   // the dump still reads ntape0
    exportHeader();

    EXPECT_EQ(messages(), QStringList{completed(desktop)});
    EXPECT_FALSE(QFileInfo(headerFile()).isSymLink());
    EXPECT_EQ(headerBytes(), tape0.left(2048));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "not yours");
    // Its own sheet, then the closing rewind's, both within the main window.
    EXPECT_EQ(sheets, (std::vector<SheetSeen>{{"Retrieving volume header", w.get()}, {"Rewinding Tape", w.get()}}));
    EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    EXPECT_TRUE(buttonDisabled);
    EXPECT_TRUE(w->pbExportHeader()->isEnabled());
    EXPECT_EQ(QDir(desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Dravio_Header.bin"});

    // A second dump replaces the first.
    const QByteArray again = bytes(512, 'Z');
    writeTape(0, again, 512);
    exportHeader();
    EXPECT_EQ(messages(), QStringList{completed(desktop)});
    EXPECT_EQ(headerBytes(), again);

    // Identify Tape opens the real tape information sheet, connected as at
    // start-up, within the main window; it examines the selected drive.
    writeTape(1, kQvaHeader, 65536);
    Startup::ConnectHooks();
    QStringList values;
    QWidget *within = nullptr;
    wViewHeader::OnShown = [&](wViewHeader &s) {
        values = DialogTest::Values(s);
        within = s.myParentWindow;
        s.PushButton1()->click();
    };
    w->pbIdentifyTape()->click();
    wViewHeader::OnShown = nullptr;
    EXPECT_EQ(within, w.get());
    EXPECT_EQ(values, QStringList({"QVA tape found", "Reel", "ARC-31", "2", "64K", "2026-11-02 08:09:10"}));
    EXPECT_TRUE(infoSheets.empty());
}

TEST_F(TapeTgt, ExportWithNoTapeInNtape0Fails)
{
    startLibrary({false, true});
    {
        QFile old(headerFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier tape's header");
    }
    openWindow();
    exportHeader();
    EXPECT_EQ(messages(), QStringList{kNoTape});
    // The earlier dump stays as it was.
    EXPECT_EQ(headerBytes(), "an earlier tape's header");
    EXPECT_EQ(sheets, (std::vector<SheetSeen>{{"Retrieving volume header", w.get()}, {"Rewinding Tape", w.get()}}));
    EXPECT_TRUE(w->pbExportHeader()->isEnabled());
}

TEST_F(TapeTgt, UnknownTypeIsFoundOnTheTapeOfTheSourceDrive)
{
    startLibrary({true, true});
    // A TAR archive on ntape0, a QVA archive's header on ntape1.
    const QString tree = tmp.filePath("tree");
    QDir().mkpath(tree);
    {
        QFile f(tree + "/a.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello\n");
    }
    const QString tar = tmp.filePath("a.tar");
    ASSERT_EQ(QProcess::execute("bsdtar", {"-b", "8", "-cf", tar, "-C", tree, "."}), 0);
    QFile t(tar);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    writeTape(0, t.readAll(), 4096);
    writeTape(1, "QVAHDR1\narchive_id=ARC9\nvolume=1\nbufsize=65536\nEND\n" + QByteArray(200, '\0'), 65536);

    openWindow();
    chooseType(3);
    struct Case {
        int row;
        int found;   // -1 nothing
    };
    for (const Case &c : {Case{0, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.row);
        launched.clear();
        chooseSource(c.row);
        w->pbStartRestore()->click();
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].archiveType, c.found);
        EXPECT_EQ(launched[0].tapedev, QString("ntape%1").arg(c.row));
        if (c.found == 1)
            EXPECT_TRUE(launched[0].tarCommand.contains(" -f 'ntape0' | " + dravio::test::ExtractorPrefix() + "'/usr/bin/bsdtar' ")) << launched[0].tarCommand.toStdString();
        else
            EXPECT_TRUE(launched[0].qvaCommand.contains(" -xvvvvvvvvvjf 'ntape1' ")) << launched[0].qvaCommand.toStdString();
    }
    // A tape with nothing on it, and one whose header record is longer than
    // the read (tgt's drive gives no data then): nothing starts, and the
    // message says that the type could not be determined.
    for (const int record : {0, 10240}) {
        SCOPED_TRACE(record);
        writeTape(1, record ? QByteArray(record, 'x') : QByteArray(), record);
        launched.clear();
        dialogs.clear();
        w->pbStartRestore()->click();
        EXPECT_TRUE(launched.empty());
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].Message, "Unable to Determine the Tape Type");
        EXPECT_TRUE(dialogs[0].Explanation.contains("Choose the type of the tape under Tape Type"));
        EXPECT_EQ(Globals::g_ArchiveType, 3);
    }
}

}  // namespace
#endif
