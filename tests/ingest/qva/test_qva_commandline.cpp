// What reaches the shell when a QVA runner starts the archiver, with
// scripted tools: the destination folder and the device table quoted, the
// archiver never started when the folder cannot be entered, the tape
// header's buffer size accepted only as a plain number; and a library
// without a known drive.
#include "QvaRunFixture.h"
#include "ingest/QvaCommand.h"

#include <QDirIterator>
#include <QLabel>

namespace {

class QvaCommandLine : public QvaRunFixture {
protected:
    void SetUp() override
    {
        QvaRunFixture::SetUp();
        // A drive that is ready, stands at block 0 and has no second archive.
        ReelCmd("case \"$*\" in\n"
                "  *fsf) exit 8 ;;\n"
                "  *tell) echo 'At block 0' ;;\n"
                "esac\nexit 0");
        // The header listing comes from the file "listing"; a run notes its
        // folder and its QVATAB and lists one file.
        Qva("if [ \"$1\" = -gf ]; then cat \"$D/listing\"; exit 0; fi\n"
            "pwd > \"$D/cwd\"; printf '%s' \"${QVATAB-unset}\" > \"$D/qvatab\"\n"
            "echo 'VL:|1|F|5|0644|./a.txt'\nexit 0");
        Globals::qvaCommand = "\"" + Globals::qvabin + "\" -xvf ntape0 -b ##BUFSIZE## -PA";
        Listing("65536");
        Answer();
    }

    void Listing(const QString &bufsize)
    {
        QFile f(tmp.filePath("listing"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("archive_id: ARC-9\nvolume: 1\nlabel: L\ncreated: 2026-01-02 03:04:05\n");
        if (!bufsize.isNull())
            f.write(("bufsize: " + bufsize + "\n").toUtf8());
    }

    QString Noted(const QString &name)
    {
        QFile f(tmp.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The extract runs the archiver was started for.
    QStringList Runs()
    {
        QStringList runs;
        for (const QString &c : Calls("qva"))
            if (!c.startsWith("-gf"))
                runs << c;
        return runs;
    }

    // Files that a command substitution in a value would have made.
    static QStringList Injected(const QString &under)
    {
        QStringList found;
        QDirIterator it(under, {"INJECTED*"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        if (QFileInfo::exists(QDir::current().filePath("INJECTED")))
            found << QDir::current().filePath("INJECTED");
        return found;
    }
};

}  // namespace

// The destination folder and the device table reach the shell as one word
// each, whatever they hold; a folder that is not there stops the run before
// the tape is touched, and the user is told why.
TEST_F(QvaCommandLine, DestinationAndDeviceTableAreQuoted)
{
    struct Case {
        const char *name;
        QString folder;
        bool exists;
    };
    const Case cases[] = {
        {"hostile folder", "it's \"$(touch INJECTED)\" `touch INJECTED` ; & x", true},
        {"missing folder", "missing $(touch INJECTED)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(tmp.filePath("cwd"));
        QFile::remove(tmp.filePath("qva.calls"));
        messages.clear();
        dest = tmp.filePath("dest/" + c.folder);
        if (c.exists) {
            ASSERT_TRUE(QDir().mkpath(dest));
        }
        Globals::gRestorePath = dest;
        Globals::qvatab = tmp.filePath("tab 'q' $(touch INJECTED)");

        QPointer<wRestoreProgress> w = Launch();
        EXPECT_TRUE(Injected(tmp.path()).isEmpty()) << Injected(tmp.path()).join(", ").toStdString();
        if (c.exists) {
            ASSERT_TRUE(w);
            EXPECT_EQ(Noted("cwd").trimmed(), dest);
            EXPECT_EQ(Noted("qvatab"), Globals::qvatab);
            EXPECT_EQ(Runs(), QStringList({"-xvf ntape0 -b 65536 -PA"}));
            EXPECT_EQ(Shown("Ingest Process Complete").size(), 1);
            EXPECT_EQ(w->lCurrentPath->text(), "Volume Ingest Completed.");
        } else {
            EXPECT_TRUE(Runs().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(tmp.filePath("cwd")));
            EXPECT_TRUE(Shown("Ingest Process Complete").isEmpty());
            const QStringList failed = Shown("Unable to use the ingest folder");
            ASSERT_EQ(failed.size(), 1);
            EXPECT_TRUE(failed.first().contains(dest + " does not exist.")) << failed.first().toStdString();
            EXPECT_TRUE(WaitGone(w));
        }
        CloseWindow(w);
    }
}

// The buffer size comes from the tape: anything but a plain number is
// refused with a message, and the archiver is not started for that archive.
TEST_F(QvaCommandLine, BufferSizeMustBeAPlainNumber)
{
    const QString refused[] = {"64k", "65536 ; touch INJECTED", "$(touch INJECTED)", "`touch INJECTED`", "-1",
                               "65536 -ua", QString()};
    for (const QString &bufsize : refused) {
        SCOPED_TRACE(bufsize.toStdString());
        QFile::remove(tmp.filePath("qva.calls"));
        messages.clear();
        Listing(bufsize);
        QPointer<wRestoreProgress> w = Launch();
        ASSERT_TRUE(w);
        EXPECT_TRUE(Runs().isEmpty());
        EXPECT_TRUE(Injected(tmp.path()).isEmpty());
        const QStringList failed = Shown("Ingest Process Failed");
        ASSERT_EQ(failed.size(), 1);
        const QString why = "The header of archive ARC-9 gives the buffer size \"" + bufsize +
                            "\", which is not a number: the archive was not ingested.";
        EXPECT_TRUE(failed.first().contains(why)) << failed.first().toStdString();
        EXPECT_TRUE(w->taStatusOutput->Text().contains(why));
        EXPECT_TRUE(Shown("Ingest Process Complete").isEmpty());
        CloseWindow(w);
    }
    // The unit on its own.
    EXPECT_TRUE(Ingest::IsPlainNumber("0"));
    EXPECT_TRUE(Ingest::IsPlainNumber("1048576"));
    for (const char *bad : {"", " 1", "1 ", "+1", "1e3", "0x10", "١٢"})
        EXPECT_FALSE(Ingest::IsPlainNumber(QString::fromUtf8(bad))) << bad;
    EXPECT_EQ(Ingest::ArchiverCommand("q -b ##BUFSIZE## -T ##BUFSIZE##", "65536", true), "q -b 65536 -QV -T ##BUFSIZE##");
}

// The library runner's drive is the first drive of the first library: when
// there is none, the user is told and the ingest gives up without touching
// the changer.
TEST_F(QvaCommandLine, LibraryWithoutADrive)
{
    ReelArm("exit 0");
    Globals::useLibrary = true;
    Libraries withoutDrives = Library();
    Libraries withEmptyDevice = Library();
    withEmptyDevice.Drives = {Drive("")};
    const QList<QList<Libraries>> cases = {{}, {withoutDrives}, {withEmptyDevice}};
    for (const QList<Libraries> &libraries : cases) {
        SCOPED_TRACE(libraries.size());
        messages.clear();
        Globals::MyLibraries = libraries;
        QPointer<wRestoreProgress> w = Launch();
        EXPECT_EQ(Shown("Unable to ingest from Library").size(), 1);
        EXPECT_TRUE(WaitGone(w));
        EXPECT_TRUE(mainWindow->isVisible());
    }
    EXPECT_TRUE(Calls("reelarm").isEmpty());
}

// A drive that reports block 0 everywhere always seems to have a further
// archive; when the archiver then finds no recorded data (its exit code 4,
// warning W004), the tape is at its end: no further run, and no failure.
TEST_F(QvaCommandLine, TheArchiverFindingTheEndOfDataEndsTheTape)
{
    ReelCmd("case \"$*\" in\n"
            "  *tell) echo 'At block 0' ;;\n"
            "esac\nexit 0");
    // The second run meets the end of the data.  (After ten runs the header
    // read fails too, so that a runner that does not stop still ends.)
    Qva("if [ \"$1\" = -gf ]; then\n"
        "  [ \"$(cat \"$D/runs.count\" 2>/dev/null || echo 0)\" -ge 10 ] && "
        "{ echo 'qva: [W004] warning - archive read error'; exit 1; }\n"
        "  cat \"$D/listing\"; exit 0\nfi\n"
        "i=$(n runs)\n"
        "[ \"$i\" -ge 2 ] && { echo 'qva: [W004] warning - archive read error - end of data'; exit 4; }\n"
        "echo 'VL:|1|F|5|0644|./a.txt'\nexit 0");
    Globals::qvaCommand = "\"" + Globals::qvabin + "\" -xvf ntape0 -b ##BUFSIZE## -PA";

    QPointer<wRestoreProgress> w = Launch();
    ASSERT_TRUE(w);
    EXPECT_EQ(Runs().size(), 2);
    EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
    EXPECT_EQ(Shown("Ingest Process Complete").size(), 1);
    EXPECT_EQ(w->lCurrentPath->text(), "Volume Ingest Completed.");
    CloseWindow(w);
}

// Abort is confirmed while the run reads an archive header (the archiver
// holds there).  The archive of that header is then not started, and the
// run ends aborted; but when no archive comes after all (the user skips
// the tape's last one, or the header read meets the end of the data), the
// abort left nothing undone: the run ends as it went, the late abort noted.
TEST_F(QvaCommandLine, AnAbortWhileAHeaderIsReadStopsOnlyAnArchiveToCome)
{
    struct Case {
        const char *name;
        int choice;                    // g_RestoreAllArchives
        QList<Dialogs::Answer> asks;   // answers to "Ingest Next Archive?"
        bool blockZero;                // a drive at block 0 everywhere: a second archive seems to follow
        int heldRead;                  // the header read that holds, counted from 1
        int runs;
        QString endText;
        bool complete;                 // "Ingest Process Complete" is shown
    };
    const Case cases[] = {
        {"its archive not started", 0, {}, false, 1, 0, "Ingest aborted by user", false},
        {"its archive skipped, the last", 2, {Dialogs::Answer::Alternate}, false, 1, 0, "Volume Ingest Completed.",
         false},
        {"the end of the data follows", 0, {}, true, 2, 1, "Volume Ingest Completed.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *name : {"qva.calls", "headers.count", "held", "release"})
            QFile::remove(tmp.filePath(name));
        ReelCmd(QString("case \"$*\" in\n"
                        "  *fsf) exit %1 ;;\n"
                        "  *tell) echo 'At block 0' ;;\n"
                        "esac\nexit 0")
                    .arg(c.blockZero ? 0 : 8));
        // The header read heldRead makes the file "held" and waits for the
        // file "release"; the second header read finds the end of the data.
        Qva(QString("if [ \"$1\" = -gf ]; then\n"
                    "  i=$(n headers)\n"
                    "  if [ \"$i\" -eq %1 ]; then touch \"$D/held\"; until [ -e \"$D/release\" ]; do sleep 0.01; done; fi\n"
                    "  [ \"$i\" -ge 2 ] && { echo 'qva: [W004] warning - archive read error'; exit 1; }\n"
                    "  cat \"$D/listing\"; exit 0\n"
                    "fi\n"
                    "echo 'VL:|1|F|5|0644|./a.txt'\nexit 0")
                .arg(c.heldRead));
        Globals::qvaCommand = "\"" + Globals::qvabin + "\" -xvf ntape0 -b ##BUFSIZE## -PA";
        Globals::g_RestoreAllArchives = c.choice;
        messages.clear();
        questions.clear();
        Answer(c.asks);

        QPointer<wRestoreProgress> w;
        {
            AbortWhileChangerHolds abort(tmp);   // the same files: "held", then "release"
            w = Launch();
            ASSERT_TRUE(abort.pressed);
        }
        ASSERT_TRUE(w);
        EXPECT_EQ(Runs().size(), c.runs);
        EXPECT_EQ(questions.size(), c.asks.size());
        EXPECT_EQ(w->lCurrentPath->text(), c.endText);
        EXPECT_EQ(Shown("Ingest Process Complete").size(), c.complete ? 1 : 0) << messages.join("\n---\n").toStdString();
        EXPECT_TRUE(Shown("Ingest Process Failed").isEmpty()) << messages.join("\n---\n").toStdString();
        EXPECT_EQ(w->taStatusOutput->Text().contains("Abort was confirmed after the work had already ended"),
                  c.endText != "Ingest aborted by user");
        CloseWindow(w);
    }
}
