// The disk-to-disk copy end to end: the real sudo and the qva stand-in's
// create | extract over real folder trees, checked byte for byte, with the
// result record the summary lists.
#include "CopyHelpers.h"
#include "IngestFixture.h"
#include "LoopVolume.h"
#include "ProcessCheck.h"
#include "PrivateMounts.h"
#include "Required.h"
#include "SudoUsers.h"
#include "TreeFixture.h"
#include "core/Platform.h"
#include "core/Records.h"
#include "ingest/Figures.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/mount.h>

namespace t = dravio::test;

using CopyTest::FilesOnDisk;
using CopyTest::Injected;
using CopyTest::Native;

class DiskCopy : public IngestFixture {
protected:
    // A tree of 10,000 plain files, made once for the suite.
    static inline std::unique_ptr<QTemporaryDir> bulk;
    static QString BulkTree() { return bulk->filePath("bulk tree"); }

    static void SetUpTestSuite()
    {
        if (::geteuid() != 0)
            return;
        bulk = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(t::MakeTree(Native(BulkTree()), {.hostile = false, .files = 10000}));
    }
    static void TearDownTestSuite() { bulk.reset(); }

    void SetUp() override
    {
        IngestFixture::SetUp();
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "the disk copy runs its archiver through sudo: needs root";
        Globals::qvabin = QVA_BIN;
        Globals::g_IngestSource = 1;
        Globals::g_Overwrite = false;
        // The shell starts where the tests run: nothing may happen there.
        startFolder = QDir::currentPath();
        QDir::setCurrent(tmp.path());
    }
    void TearDown() override
    {
        if (!startFolder.isEmpty())
            QDir::setCurrent(startFolder);
        IngestFixture::TearDown();
        // Names that are not UTF-8 are beyond QTemporaryDir's removal.
        std::error_code ec;
        std::filesystem::remove_all(Native(tmp.path()), ec);
    }
    QString startFolder;

    // Presses Abort in the progress window the first time `when` holds
    // while it lives.
    class AbortWhen {
    public:
        explicit AbortWhen(std::function<bool()> when)
        {
            QObject::connect(&watch_, &QTimer::timeout, [this, when] {
                if (pressed || !when())
                    return;
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *w = qobject_cast<wRestoreProgress *>(top); w && !pressed) {
                        pressed = true;
                        w->pbClose->click();
                    }
            });
            watch_.start(2);
        }
        bool pressed = false;

    private:
        QTimer watch_;
    };

    QPointer<wRestoreProgress> Run(const QString &source, const QString &destination)
    {
        Globals::DiskSource = source;
        Globals::DiskDestination = destination;
        Globals::gRestorePath = destination;
        KeepLaunchChecks();
        QPointer<wRestoreProgress> w = wRestoreProgress::Begin(mainWindow.get());
        EXPECT_EQ(summaries, 1);
        EXPECT_TRUE(w);
        if (w) {
            EXPECT_EQ(w->pbClose->text(), "Close");
            EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
            EXPECT_EQ(w->lCurrentFile->text(), "");
            EXPECT_EQ(w->lFileSize->text(), "");
        }
        return w;
    }
};

// A hostile tree copied between folders whose names hold quotes, "$(...)"
// and backticks: the contents land in the destination byte for byte, and
// no name reaches a shell.
TEST_F(DiskCopy, HostileTreeBetweenHostileFolders)
{
    const QString source = tmp.filePath("src $(touch INJECTED-s) `touch INJECTED-t` 'q' \"d\"");
    const QString destination = tmp.filePath("dst $(touch INJECTED-u) `touch INJECTED-v` 'q'");
    ASSERT_TRUE(t::MakeTree(Native(source)));
    ASSERT_TRUE(QDir().mkpath(destination));

    QPointer<wRestoreProgress> w = Run(source, destination);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_EQ(w->prFileProgress->value(), 99);
    EXPECT_TRUE(t::SameTree(Native(source), Native(destination), {.hardLinks = false}));
    EXPECT_TRUE(Injected(tmp.path()).isEmpty()) << Injected(tmp.path()).join(", ").toStdString();
    EXPECT_FALSE(w->taStatusOutput->Text().contains("Abort was confirmed"));

    ASSERT_EQ(Globals::MyTapes.size(), 1);
    const Tapes &rec = Globals::MyTapes[0];
    EXPECT_EQ(rec.tVolName, QFileInfo(source).fileName());
    EXPECT_EQ(rec.tErrors, 0);
    EXPECT_FALSE(rec.tFileCount.isEmpty());
    EXPECT_TRUE(rec.tDataRestored.endsWith("MB")) << rec.tDataRestored.toStdString();
    EXPECT_EQ(rec.tTime, "");
    EXPECT_EQ(rec.tPerf, "");
    const QString log = Log();
    EXPECT_TRUE(log.contains("wRestoreProgress.runDisktoDisk: Files written: " + rec.tFileCount));
    EXPECT_TRUE(log.contains("&& /usr/bin/sudo '" + Globals::qvabin + "' -cvvvvvvvvvvjf - -b 2048k './' | ( cd -P -- '"));
}

// Between the launch and the run, an ordinary user puts something else in
// place of the source or the destination (their own folders, directly below
// a sticky folder of root's as in /tmp): a link of theirs to a folder only
// root may read or write, or a new folder.  Both archiver runs are root's:
// the run refuses, nothing is copied from or into what was put there, and
// the window says why.
TEST_F(DiskCopy, AFolderSwappedAfterTheLaunchIsRefused)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the folders of other users need root to make";
    const QString sticky = tmp.filePath("sticky");
    const QString rootsOnly = tmp.filePath("root's only");
    ASSERT_TRUE(QDir().mkpath(sticky));
    ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
    ASSERT_TRUE(t::WriteFile(Native(rootsOnly + "/secret.txt"), "root's\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(rootsOnly).constData(), 0700), 0);
    struct Case {
        const char *name;
        bool source;   // which folder is swapped
        bool link;     // for a link of the user's (else a new folder of theirs)
        QString why;
    } cases[] = {
        {"source, link", true, true, "The source folder %1 cannot be used: It passes through the link %1"},
        {"source, folder", true, false, "The source folder %1 cannot be used: It is no longer the folder that was checked"},
        {"destination, link", false, true, "The ingest folder %1 cannot be used: It passes through the link %1"},
        {"destination, folder", false, false,
         "The ingest folder %1 cannot be used: It is no longer the folder that was checked"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = sticky + QString("/source %1").arg(++n);
        const QString destination = sticky + QString("/dest %1").arg(n);
        ASSERT_TRUE(t::WriteFile(Native(source + "/f.txt"), "data\n"));
        ASSERT_TRUE(QDir().mkpath(destination));
        ASSERT_TRUE(t::GiveToExtractor(source) && t::GiveToExtractor(destination));
        Globals::DiskSource = source;
        Globals::DiskDestination = destination;
        Globals::gRestorePath = destination;
        Globals::MyTapes.clear();
        KeepLaunchChecks();

        const QString swapped = c.source ? source : destination;
        ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(swapped + ".old").constData()), 0);
        if (c.link) {
            ASSERT_TRUE(QFile::link(rootsOnly, swapped));
        } else {
            ASSERT_TRUE(t::WriteFile(Native(swapped + "/other.txt"), "other\n"));
            ASSERT_TRUE(t::GiveToExtractor(swapped));
        }
        ASSERT_EQ(::lchown(QFile::encodeName(swapped).constData(), t::kExtractUid, t::kExtractGid), 0);
        summaries = 0;
        QPointer<wRestoreProgress> w = wRestoreProgress::Begin(mainWindow.get());
        ASSERT_TRUE(w);
        EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
        const QString text = w->lCurrentPath->text();
        EXPECT_TRUE(text.startsWith("Ingest failed: " + QString(c.why).arg(swapped))) << text.toStdString();
        // The summary lists the refusal, with its reason; nothing was read.
        ASSERT_EQ(Globals::MyTapes.size(), 1);
        EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(), text.toStdString());
        EXPECT_EQ(Globals::MyTapes[0].tErrors, 1);
        EXPECT_TRUE(Globals::MyTapes[0].tNotRead);
        // Nothing was copied, from anywhere, into anything.
        EXPECT_EQ(QDir(rootsOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"secret.txt"});
        if (c.source) {
            EXPECT_TRUE(QDir(destination).isEmpty());
        } else {
            EXPECT_TRUE(QDir(destination + ".old").isEmpty());
            if (!c.link) {
                EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                          QStringList{"other.txt"});
            }
        }
        delete w.data();
    }
}

// 10,000 files; a second disk ingest leaves one record, not two.
TEST_F(DiskCopy, TenThousandFiles)
{
    const QString destination = tmp.filePath("dest");
    Globals::MyTapes = {Tapes{}, Tapes{}};
    QPointer<wRestoreProgress> w = Run(BulkTree(), destination);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(Native(BulkTree()), Native(destination)));
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tVolName, "bulk tree");
    EXPECT_EQ(Globals::MyTapes[0].tFileCount, "10000");
    EXPECT_EQ(Globals::MyTapes[0].tWarnings, 0);
    EXPECT_FALSE(Globals::MyTapes[0].tDataRestored.isEmpty());
}

// A camera card: the source ends in "/DCIM/"; what DCIM holds lands
// directly in the destination, and the record is named "DCIM".
TEST_F(DiskCopy, CameraCard)
{
    const QString dcim = tmp.filePath("CARD $(touch INJECTED-c)/DCIM");
    ASSERT_TRUE(t::MakeTree(Native(dcim + "/100MEDIA"), {.hostile = false, .files = 30}));
    ASSERT_TRUE(t::WriteFile(Native(dcim + "/101MEDIA/IMG_0001.JPG"), t::RandomBytes(70000, 7)));
    QPointer<wRestoreProgress> w = Run(tmp.filePath("CARD $(touch INJECTED-c)") + "/DCIM/", dest);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(Native(dcim), Native(dest)));
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tVolName, "DCIM");
    EXPECT_TRUE(Injected(tmp.path()).isEmpty());
}

// A disk copy replaces a file already in the destination, whatever the
// tape page's "Overwrite existing files" says.
TEST_F(DiskCopy, AlwaysOverwrites)
{
    const QString source = tmp.filePath("source");
    ASSERT_TRUE(t::WriteFile(Native(source + "/clip.mov"), "new bytes"));
    ASSERT_TRUE(t::WriteFile(Native(source + "/sub/other.txt"), "other"));
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        const QString destination = tmp.filePath(overwrite ? "dest-on" : "dest-off");
        ASSERT_TRUE(t::WriteFile(Native(destination + "/clip.mov"), "old"));
        Globals::g_Overwrite = overwrite;
        summaries = 0;
        QPointer<wRestoreProgress> w = Run(source, destination);
        ASSERT_TRUE(w);
        EXPECT_EQ(t::ReadFile(Native(destination + "/clip.mov")), "new bytes");
        EXPECT_EQ(t::ReadFile(Native(destination + "/sub/other.txt")), "other");
        ASSERT_EQ(Globals::MyTapes.size(), 1);
        EXPECT_EQ(Globals::MyTapes[0].tWarnings, 0);
        EXPECT_EQ(Log().count("-xf - -b 2048k -ua )"), overwrite ? 2 : 1);
        delete w.data();
    }
}

// Abort while the copy runs: no process of the run survives (sudo moves
// its command into a session of its own: checked by descent and by
// folder), the window says so and the record is kept.  The archiver's
// create run stops after the first 64 KiB of its archive and waits there,
// on a pipe that no one opens, until the abort ends it: however fast the
// machine, the abort comes in the middle of the copy.  What was written by
// then is what the legend and the summary's row count, file for file and
// byte for byte, whoever the files are given to: root, or the account
// whose source it is.  The part of a file that the extract run leaves behind
// (here one the archiver left at its start) is no file of the copy: it is
// not counted, and the status area names it.
TEST_F(DiskCopy, AbortMidCopy)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.filePath("hold")).constData(), 0600), 0);
    const QString real = Globals::qvabin;
    Qva("case \"$1\" in -c*)\n"
        "  " + Platform::ShellQuote(real) + " \"$@\" | { head -c 65536 && touch \"$D/held\" && read -r < \"$D/hold\"; }\n"
        "  exit 1;;\n"
        "-x*) printf 'half a file' > .qva-1-0.part;;\n"
        "esac\nexec " + Platform::ShellQuote(real) + " \"$@\"");
    const QString accounts = tmp.filePath("an account's tree");
    ASSERT_TRUE(t::MakeTree(Native(accounts), {.hostile = false, .files = 2000}));
    ASSERT_TRUE(t::GiveToExtractor(accounts));
    for (const bool account : {false, true}) {
        SCOPED_TRACE(account ? "an account's source" : "root's source");
        const QString source = account ? accounts : BulkTree();
        const QString destination = tmp.filePath(account ? "dest of an account's" : "dest");
        ASSERT_TRUE(QDir().mkpath(destination));
        QFile::remove(tmp.filePath("held"));
        summaries = 0;
        std::vector<t::ProcessInfo> running;
        bool pressed = false;
        QTimer abortOnFirstFile;
        QObject::connect(&abortOnFirstFile, &QTimer::timeout, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *w = qobject_cast<wRestoreProgress *>(top);
                if (!w || pressed || w->stlCurrentFileText.isEmpty() || !QFileInfo::exists(tmp.filePath("held")))
                    continue;
                pressed = true;
                running = t::DescendantsOf(::getpid());
                w->pbClose->click();
            }
        });
        abortOnFirstFile.start(1);
        QPointer<wRestoreProgress> w = Run(source, destination);
        abortOnFirstFile.stop();
        ASSERT_TRUE(w);
        ASSERT_TRUE(pressed) << w->lCurrentPath->text().toStdString() << "\n"
                             << w->taStatusOutput->Text().toStdString();
        EXPECT_GE(running.size(), 3u);   // the shell, sudo, qva ...
        EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::Survivors(running); }));
        EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(Native(destination)); }));
        EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(Native(source)); }));
        EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Ingest aborted by user");
        EXPECT_FALSE(w->taStatusOutput->Text().contains("Abort was confirmed"));
        EXPECT_FALSE(t::SameTree(Native(source), Native(destination)));
        ASSERT_EQ(Globals::MyTapes.size(), 1);
        EXPECT_EQ(Globals::MyTapes[0].tVolName, QFileInfo(source).fileName());
        // The bar stays where the abort found it; the legend and the row
        // keep what was written: what is on disk, the part left aside.
        const QString part = destination + "/.qva-1-0.part";
        ASSERT_TRUE(QFileInfo::exists(part));
        const CopyTest::OnDisk written = FilesOnDisk(destination);
        const qint64 files = written.files - 1, bytes = written.bytes - QFileInfo(part).size();
        EXPECT_GT(files, 0);
        EXPECT_LT(w->prFileProgress->value(), w->prFileProgress->maximum());
        EXPECT_EQ(w->totalAmountRestored, bytes);
        EXPECT_EQ(w->TotalDataWrittenText().toStdString(),
                  ("Total Data Written - " + Ingest::DataWrittenText(bytes)).toStdString());
        EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(), QString("%1 (Ingest aborted)").arg(files).toStdString());
        EXPECT_EQ(Globals::MyTapes[0].tDataRestored.toStdString(), Ingest::DataWrittenText(bytes).toStdString());
        EXPECT_TRUE(w->taStatusOutput->Text().contains("Partly written file left by the archiver: " + part + "\n"))
            << w->taStatusOutput->Text().toStdString();
        delete w.data();
    }
}

// Abort pressed while the copy runs, and confirmed only once the copy has
// ended by itself with every file on disk: nothing is interrupted, the run
// ends as it went, and the status area says that the abort came after the
// work had ended.  The archiver's create run holds after its output until
// the question shows; then it says a last line on its error output (which
// reaches the window; its standard output goes to the extracting run) and
// ends, and the question is answered once nothing of the run is left.  So
// when the abort is set, the run has ended with output still unread: the
// abort must leave that to be read, not interrupt.
TEST_F(DiskCopy, AnAbortConfirmedAfterTheCopyEndedInterruptsNothing)
{
    const QString source = tmp.filePath("source");
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(t::WriteFile(Native(source + QString("/dir/f%1.txt").arg(i)), std::string(3000 + i, 'a' + i)));
    const QString destination = tmp.filePath("dest");
    const QString real = Globals::qvabin;
    Qva("case \"$1\" in -c*)\n"
        "  " + Platform::ShellQuote(real) + " \"$@\"; status=$?\n"
        "  touch \"$D/held\"; until [ -e \"$D/release\" ]; do sleep 0.01; done\n"
        "  echo 'create run: stream closed' >&2; exit $status;;\n"
        "esac\nexec " + Platform::ShellQuote(real) + " \"$@\"");

    std::vector<t::ProcessInfo> running;
    bool endedFirst = false;
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Abort Current Ingest Operaiton?") {
            QFile(tmp.filePath("release")).open(QIODevice::WriteOnly);
            endedFirst = t::WaitUntilNoneAlive([&] { return t::Survivors(running); })
                         && t::SameTree(Native(source), Native(destination));
        }
        return Dialogs::Answer::Action;
    };
    QPointer<wRestoreProgress> w;
    {
        AbortWhen abort([&] {
            if (!QFileInfo::exists(tmp.filePath("held")))
                return false;
            running = t::DescendantsOf(::getpid());
            return true;
        });
        w = Run(source, destination);
        ASSERT_TRUE(abort.pressed);
    }
    ASSERT_TRUE(w);
    ASSERT_TRUE(endedFirst);
    EXPECT_TRUE(w->abortJob);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(Native(source), Native(destination)));
    const QString status = w->taStatusOutput->Text();
    EXPECT_TRUE(status.contains("create run: stream closed\n")) << status.toStdString();
    EXPECT_TRUE(status.contains("Abort was confirmed after the work had already ended: nothing was interrupted, and "
                                "the ingest ends as it went.\n"))
        << status.toStdString();
    EXPECT_EQ(w->prFileProgress->value(), w->prFileProgress->maximum());
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tFileCount, "12");
    EXPECT_EQ(Globals::MyTapes[0].tErrors, 0);
    // The legend keeps what the copy wrote, to the byte (not the
    // archiver's kilobytes), as the summary lists it.
    qint64 bytes = 0;
    for (int i = 0; i < 12; ++i)
        bytes += 3000 + i;
    EXPECT_EQ(w->totalAmountRestored, bytes);
    EXPECT_EQ(w->TotalDataWrittenText(), "Total Data Written - " + Globals::SizeFromBytes(QString::number(bytes)));
    EXPECT_EQ(w->TotalDataWrittenText(), "Total Data Written - " + Globals::MyTapes[0].tDataRestored);
}

// Abort pressed at the start of a copy of 1,200 files whose listing is far
// more than a terminal holds, and confirmed only once the copy has ended by
// itself, the question open all along (the window's events running, as
// for a person who leaves it open).  The copy is not held up by the
// question: it ends, every file whole, and the abort confirmed afterwards
// interrupts nothing: "Ingest Completed", no abort in the summary's row.
TEST_F(DiskCopy, ALateAbortAfterTheCopyHasEndedIsNoAbort)
{
    const QString source = tmp.filePath("source");
    for (int i = 0; i < 1200; ++i)
        ASSERT_TRUE(t::WriteFile(Native(source + QString("/d%1/file %2.txt").arg(i / 100).arg(i)),
                                 std::string(100 + i % 50, char('a' + i % 26))));
    const QString destination = tmp.filePath("dest");
    // The create run starts only once the question shows: all of its
    // listing comes while the question is open.
    const QString real = Globals::qvabin;
    Qva("case \"$1\" in -c*)\n"
        "  touch \"$D/held\"; until [ -e \"$D/release\" ]; do sleep 0.01; done;;\n"
        "esac\nexec " + Platform::ShellQuote(real) + " \"$@\"");
    std::vector<t::ProcessInfo> running;
    bool endedFirst = false;
    answer = [&](const Dialogs::MessageDialog &d) {
        if (d.Message == "Abort Current Ingest Operaiton?") {
            running = t::DescendantsOf(::getpid());
            QFile(tmp.filePath("release")).open(QIODevice::WriteOnly);
            endedFirst = waitFor(
                [&] { return t::Survivors(running).empty() && t::SameTree(Native(source), Native(destination)); },
                60000);
        }
        return Dialogs::Answer::Action;
    };
    CopyTest::SummarySheet sheet;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        sheet = CopyTest::ReadSummarySheet(window);
    });
    QPointer<wRestoreProgress> w;
    {
        AbortWhen abort([&] { return QFileInfo::exists(tmp.filePath("held")); });
        w = Run(source, destination);
        ASSERT_TRUE(abort.pressed);
    }
    ASSERT_TRUE(w);
    ASSERT_TRUE(endedFirst) << "the copy did not end while the abort question was open";
    EXPECT_EQ(Calls("qva").size(), 2);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(Native(source), Native(destination)));
    EXPECT_TRUE(w->taStatusOutput->Text().contains("Abort was confirmed after the work had already ended"));
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tFileCount, "1200");
    ASSERT_EQ(sheet.rows.size(), 1);
    EXPECT_FALSE(sheet.rows[0].contains("abort", Qt::CaseInsensitive)) << sheet.rows[0].toStdString();
    EXPECT_EQ(w->prFileProgress->value(), w->prFileProgress->maximum());
}

// A failing archiver is reported as a failure, not as "Ingest Completed".
TEST_F(DiskCopy, FailingArchiver)
{
    const QString source = tmp.filePath("source");
    ASSERT_TRUE(t::WriteFile(Native(source + "/a.txt"), "a"));
    const QString real = Globals::qvabin;
    // The extract run fails with an error line; the create run is the real one.
    Qva("case \"$1\" in -x*) cat >/dev/null; echo 'qva: [E304] error - cannot write ./a.txt'; exit 1;; esac\n"
        "exec " + Platform::ShellQuote(real) + " \"$@\"");
    QPointer<wRestoreProgress> w = Run(source, dest);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest failed: the archiver reported 1 error: cannot write ./a.txt");
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    EXPECT_EQ(Globals::MyTapes[0].tErrors, 1);
    // The count is what reached the disk (the create run listed one file,
    // which the failing extract run never wrote), with the failure and its
    // reason beside it.
    EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(), "0 (Ingest failed: cannot write ./a.txt)");
    EXPECT_EQ(Globals::MyTapes[0].tDataRestored.toStdString(), "0 KB");

    // An archiver that reports errors and still ends with exit code 0 has
    // not copied everything: the copy failed, with what it said.
    Qva("case \"$1\" in -x*) cat >/dev/null; echo 'qva: [E304] error - cannot write ./a.txt: Input/output error';"
        " echo 'qva: [E304] error - cannot write ./b.txt: Input/output error'; exit 0;; esac\n"
        "exec " + Platform::ShellQuote(real) + " \"$@\"");
    summaries = 0;
    w = Run(source, dest);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text().toStdString(),
              "Ingest failed: the archiver reported 2 errors, the first: cannot write ./a.txt: Input/output error");
    EXPECT_EQ(Globals::MyTapes[0].tErrors, 2);
    EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(),
              "0 (Ingest failed: cannot write ./a.txt: Input/output error)");

    // An archiver that fails without an error line: its exit code.
    Qva("case \"$1\" in -x*) cat >/dev/null; exit 3;; esac\nexec " + Platform::ShellQuote(real) + " \"$@\"");
    summaries = 0;
    w = Run(source, dest);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest failed (exit code 3)");
    EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(), "0 (Ingest failed)");

    // A pipeline that ends before any count.
    Qva("case \"$1\" in -x*) cat >/dev/null;; esac\nexit 3");
    summaries = 0;
    w = Run(source, dest);
    ASSERT_TRUE(w);
    EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(), "0 (Ingest failed)");
    EXPECT_EQ(w->TotalDataWrittenText().toStdString(), "Total Data Written - 0 KB");
}

// A copy onto a file system too small for it: the archiver's extract run
// says "No space left on device" for each file it cannot write.  The
// window, the summary's row and the status area say why, and the status
// area's count of warnings and errors is the window's, not the create
// run's own (which saw no error).
TEST_F(DiskCopy, ACopyOntoAFullDiskSaysWhy)
{
    QString why;
    ASSERT_TRUE(t::EnterPrivateMounts(&why)) << why.toStdString();
    const QString source = tmp.filePath("source");
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(t::WriteFile(Native(source + QString("/clip%1.mov").arg(i)), t::RandomBytes(400000, i + 1)));
    const QString small = tmp.filePath("small");
    ASSERT_TRUE(QDir().mkpath(small));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=512k"), 0)
        << std::strerror(errno);
    struct Unmount {
        QString at;
        ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
    } unmount{small};
    CopyTest::SummarySheet sheet;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        sheet = CopyTest::ReadSummarySheet(window);
    });

    QPointer<wRestoreProgress> w = Run(source, small);
    ASSERT_TRUE(w);
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    const Tapes &rec = Globals::MyTapes[0];
    ASSERT_GT(rec.tErrors, 0);
    const QString text = w->lCurrentPath->text();
    EXPECT_TRUE(text.startsWith(QString("Ingest failed: the archiver reported %1 error").arg(rec.tErrors)))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(": No space left on device")) << text.toStdString();
    // The row: what is on disk, and why the rest is not.
    ASSERT_EQ(sheet.rows.size(), 1);
    const QStringList cells = sheet.rows[0].split(" | ");
    ASSERT_EQ(cells.size(), 7) << sheet.rows[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d+ \\(Ingest failed: cannot write \\./clip\\d\\.mov: No space left on "
                                   "device\\)$")
                    .match(cells[1])
                    .hasMatch())
        << cells[1].toStdString();
    EXPECT_EQ(cells[6], QString::number(rec.tErrors));
    // The status area shows the errors and the same count.
    const QString status = w->taStatusOutput->Text();
    EXPECT_TRUE(status.contains(": No space left on device\n")) << status.toStdString();
    EXPECT_TRUE(status.contains(QString("Warnings: %1, errors: %2\n").arg(rec.tWarnings).arg(rec.tErrors)))
        << status.toStdString();
    EXPECT_FALSE(status.contains("errors: 0")) << status.toStdString();
    delete w.data();
}

// Abort while the extract run has had only the archive's first 2.2 MB: the
// create run has listed every file, each with its progress to the end,
// reported a file it could not read, and holds the rest of the archive
// back.  The window's legend and the summary's row give the files and
// bytes that are on disk, not what the listing named, and the row says
// that the copy was aborted: the abort ended it, not the archiver's error.
TEST_F(DiskCopy, AnAbortedCopyCountsWhatIsOnDisk)
{
    const QString source = tmp.filePath("source");
    qint64 listed = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(t::WriteFile(Native(source + QString("/clip%1.mov").arg(i)), t::RandomBytes(700000 + i, i + 1)));
        listed += 700000 + i;
    }
    const QString destination = tmp.filePath("dest");
    ASSERT_TRUE(QDir().mkpath(destination));
    const QString real = Globals::qvabin;
    Qva("case \"$1\" in -c*)\n"
        "  " + Platform::ShellQuote(real) + " \"$@\" > \"$D/archive\" || exit\n"
        "  head -c 2200000 \"$D/archive\"\n"
        "  echo 'qva: [E305] error - cannot read ./clip9.mov' >&2\n"
        "  touch \"$D/held\"; while :; do sleep 0.01; done;;\n"
        "esac\nexec " + Platform::ShellQuote(real) + " \"$@\"");
    CopyTest::SummarySheet sheet;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        sheet = CopyTest::ReadSummarySheet(window);
    });
    QPointer<wRestoreProgress> w;
    {
        // Once the extract run has written what it was given a whole record
        // of, and the window has shown the error.
        AbortWhen abort([&] {
            if (!QFileInfo::exists(tmp.filePath("held")) || !QFileInfo::exists(destination + "/clip1.mov"))
                return false;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *shown = qobject_cast<wRestoreProgress *>(top))
                    return shown->taStatusOutput->Text().contains("cannot read ./clip9.mov");
            return false;
        });
        w = Run(source, destination);
        ASSERT_TRUE(abort.pressed);
    }
    ASSERT_TRUE(w);
    EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(Native(destination)); }));
    EXPECT_EQ(w->lCurrentPath->text().toStdString(), "Ingest aborted by user");

    const CopyTest::OnDisk onDisk = FilesOnDisk(destination);
    EXPECT_GE(onDisk.files, 2);
    EXPECT_GE(onDisk.bytes, 2 * 700000);
    EXPECT_LT(onDisk.bytes, listed);
    EXPECT_EQ(w->totalAmountRestored, onDisk.bytes);
    const QString written = Globals::SizeFromBytes(QString::number(onDisk.bytes));
    EXPECT_EQ(w->TotalDataWrittenText().toStdString(), ("Total Data Written - " + written).toStdString());
    ASSERT_EQ(Globals::MyTapes.size(), 1);
    const QString files = QString("%1 (Ingest aborted)").arg(onDisk.files);
    EXPECT_EQ(Globals::MyTapes[0].tFileCount.toStdString(), files.toStdString());
    EXPECT_EQ(Globals::MyTapes[0].tDataRestored.toStdString(), written.toStdString());
    EXPECT_EQ(sheet.volumesRead.toStdString(), "Volumes Read 1");
    EXPECT_EQ(sheet.rows.join("\n").toStdString(),
              ("source | " + files + " | " + written + " |  |  | 0 | 1").toStdString());
}

// Each file line fills the progress bar (the file before it is done) before
// the new file's 0 shows: files too small for progress lines fill it too.
TEST_F(DiskCopy, ProgressFillsForEachFile)
{
    const QString source = tmp.filePath("source");
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(t::WriteFile(Native(source + QString("/f%1.txt").arg(i)), "small"));
    const QString destination = tmp.filePath("dest");
    Globals::DiskSource = source;
    Globals::DiskDestination = destination;
    Globals::gRestorePath = destination;
    QDir().mkpath(destination);
    KeepLaunchChecks();
    QPointer<wRestoreProgress> w = NewWindow();
    int filledWhileCopying = 0;
    QObject::connect(w->prFileProgress, &QProgressBar::valueChanged, [&](int v) {
        if (v == w->prFileProgress->maximum() && w->lCurrentPath->text() != "Ingest Completed")
            ++filledWhileCopying;
    });
    w->Event_Open();
    ASSERT_TRUE(w);
    EXPECT_TRUE(waitFor([&] { return !w->tmUpdateFields->isActive(); }));
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_GE(filledWhileCopying, 1);
    EXPECT_EQ(t::ReadFile(Native(destination + "/f49.txt")), "small");
    delete w.data();
}

// Folders that are not there (nothing dropped, a card taken out, a plain
// file named DCIM): nothing runs, in no folder, and the window says why.
TEST_F(DiskCopy, MissingFolders)
{
    ASSERT_TRUE(t::WriteFile(Native(tmp.filePath("NOTACARD/DCIM")), "not a folder"));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("source")));
    const struct {
        QString source, destination, text;
    } cases[] = {
        {"", dest, "Ingest failed: no source folder was dropped"},
        {tmp.filePath("NOTACARD") + "/DCIM/", dest, "Ingest failed: the source folder is not there: " + tmp.filePath("NOTACARD/DCIM")},
        {tmp.filePath("gone"), dest, "Ingest failed: the source folder is not there: " + tmp.filePath("gone")},
        {tmp.filePath("source"), "", "Ingest failed: no destination folder was dropped"},
        {tmp.filePath("source"), tmp.filePath("no dest"), "Ingest failed: the destination folder is not there: " + tmp.filePath("no dest")},
    };
    Qva("touch \"$D/ran\"");
    CopyTest::SummarySheet sheet;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        sheet = CopyTest::ReadSummarySheet(window);
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " -> " + c.destination.toStdString());
        summaries = 0;
        QPointer<wRestoreProgress> w = Run(c.source, c.destination);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->lCurrentPath->text(), c.text);
        EXPECT_EQ(w->lIngestRunSeconds->text(), "00:00:00");
        EXPECT_EQ(w->TotalDataWrittenText().toStdString(), "Total Data Written - 0 KB");
        // The failure has its row in the summary, with its reason; no volume was read.
        ASSERT_EQ(Globals::MyTapes.size(), 1);
        EXPECT_EQ(Globals::MyTapes[0].tErrors, 1);
        const QString name = QFileInfo(Ingest::AbsolutePath(c.source)).fileName();
        EXPECT_EQ(sheet.volumesRead.toStdString(), "Volumes Read 0");
        EXPECT_EQ(sheet.rows.join("\n").toStdString(), (name + " | " + c.text + " | 0 KB |  |  | 0 | 1").toStdString());
        delete w.data();
    }
    EXPECT_FALSE(QFile::exists(tmp.filePath("ran")));
    EXPECT_TRUE(Calls("qva").isEmpty());
}

// A copy that would write into what it reads is refused before anything
// is written: the destination inside the source (also reached through a
// link, which its name does not show), the same folder dropped on both
// wells, the source inside the destination; for a camera card, judged on
// DCIM, the folder copied: beside it on the card is allowed.  A message
// names both folders, and the refusal has its row in the summary.
TEST_F(DiskCopy, ACopyIntoItselfIsRefused)
{
    const QString data = tmp.filePath("data");
    ASSERT_TRUE(t::WriteFile(Native(data + "/a.txt"), "a"));
    ASSERT_TRUE(t::WriteFile(Native(data + "/into/b.txt"), "b"));
    ASSERT_TRUE(t::WriteFile(Native(tmp.filePath("outer/inner/c.txt")), "c"));
    ASSERT_TRUE(QFile::link(data + "/into", tmp.filePath("way in")));
    ASSERT_TRUE(t::WriteFile(Native(tmp.filePath("CARD/DCIM/100MEDIA/IMG_0001.JPG")), t::RandomBytes(5000, 3)));
    const QString inside = "The destination folder %2 lies inside the source folder %1: the copy would copy into "
                           "itself.";
    const QString same = "The source folder %1 and the destination folder %2 are the same folder: a folder cannot "
                         "be copied into itself.";
    const QString holds = "The source folder %1 lies inside the destination folder %2: the copy would write over "
                          "what it reads.";
    const struct {
        const char *what;
        QString source, destination;   // as dropped
        QString realSource, realDestination;
        QString why;   // empty: the copy runs
    } cases[] = {
        {"inside", data, data + "/into", data, data + "/into", inside},
        {"inside, through a link", data, tmp.filePath("way in"), data, data + "/into", inside},
        {"the same folder twice", data, data + "/", data, data, same},
        {"the source inside the destination", tmp.filePath("outer/inner"), tmp.filePath("outer"),
         tmp.filePath("outer/inner"), tmp.filePath("outer"), holds},
        {"a card into its DCIM", tmp.filePath("CARD") + "/DCIM/", tmp.filePath("CARD/DCIM/100MEDIA"),
         tmp.filePath("CARD/DCIM"), tmp.filePath("CARD/DCIM/100MEDIA"), inside},
        {"a card into the card", tmp.filePath("CARD") + "/DCIM/", tmp.filePath("CARD"), tmp.filePath("CARD/DCIM"),
         tmp.filePath("CARD"), holds},
        {"a card beside its DCIM", tmp.filePath("CARD") + "/DCIM/", tmp.filePath("CARD/copy"), {}, {}, {}},
    };
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("CARD/copy")));
    CopyTest::SummarySheet sheet;
    Ingest::SetSummaryHook([&](QWidget *window) {
        ++summaries;
        sheet = CopyTest::ReadSummarySheet(window);
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        summaries = 0;
        QPointer<wRestoreProgress> w = Run(c.source, c.destination);
        ASSERT_TRUE(w);
        if (c.why.isEmpty()) {
            EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
            EXPECT_TRUE(t::SameTree(Native(tmp.filePath("CARD/DCIM")), Native(tmp.filePath("CARD/copy"))));
            EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
            delete w.data();
            continue;
        }
        const QString why =
            c.why.arg(QFileInfo(c.realSource).canonicalFilePath(), QFileInfo(c.realDestination).canonicalFilePath());
        const QString text = "Ingest failed: " + why;
        EXPECT_EQ(w->lCurrentPath->text().toStdString(), text.toStdString());
        EXPECT_EQ(messages.join("\n").toStdString(),
                  ("Unable to copy the folder\n" + why + "\n\nNothing was copied.").toStdString());
        ASSERT_EQ(Globals::MyTapes.size(), 1);
        EXPECT_EQ(Globals::MyTapes[0].tErrors, 1);
        EXPECT_EQ(sheet.volumesRead.toStdString(), "Volumes Read 0");
        const QString name = QFileInfo(Ingest::AbsolutePath(c.source)).fileName();
        EXPECT_EQ(sheet.rows.join("\n").toStdString(), (name + " | " + text + " | 0 KB |  |  | 0 | 1").toStdString());
        delete w.data();
    }
    // Nothing was written into any of them.
    EXPECT_EQ(QDir(data + "/into").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"b.txt"});
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"a.txt", "into"}));
    EXPECT_EQ(QDir(tmp.filePath("outer")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"inner"});
    EXPECT_EQ(QDir(tmp.filePath("CARD")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"DCIM", "copy"}));
    EXPECT_EQ(QDir(tmp.filePath("CARD/DCIM/100MEDIA")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"IMG_0001.JPG"});
    EXPECT_EQ(Log().count("-cvvvvvvvvvvjf"), 1);
}

// A camera card and the drive it is copied to, each on a file system of its
// own: once the run has ended, finished, failed or aborted, the application
// holds nothing open on either, and both can be unmounted while the summary
// of the run shows.
TEST_F(DiskCopy, TheCardAndTheDriveCanBeUnmountedOnceTheRunHasEnded)
{
    const QString card = tmp.filePath("CARD");
    const QString drive = tmp.filePath("DRIVE");
    const QString real = Globals::qvabin;
    const struct {
        const char *how;
        QString qva;      // the archiver's stand-in: the real one, or a script around it
        bool abort;
        QString end;
    } cases[] = {
        {"finished", QString(), false, "Ingest Completed"},
        {"failed",
         "case \"$1\" in -x*) cat >/dev/null; exit 3;; esac\nexec " + Platform::ShellQuote(real) + " \"$@\"", false,
         "Ingest failed (exit code 3)"},
        {"aborted",
         "case \"$1\" in -c*)\n  " + Platform::ShellQuote(real) + " \"$@\" | head -c 100000\n"
         "  touch \"$D/held\"; while :; do sleep 0.01; done;;\nesac\nexec " + Platform::ShellQuote(real) + " \"$@\"",
         true, "Ingest aborted by user"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        for (const QString &fs : {card, drive}) {
            ASSERT_TRUE(QDir().mkpath(fs));
            ASSERT_EQ(::mount("tmpfs", QFile::encodeName(fs).constData(), "tmpfs", 0, "size=16m"), 0)
                << std::strerror(errno);
        }
        ASSERT_TRUE(t::MakeTree(Native(card + "/DCIM/100MEDIA"), {.hostile = false, .files = 40, .bulkBytes = 4000}));
        QFile::remove(tmp.filePath("held"));
        if (c.qva.isEmpty())
            Globals::qvabin = real;
        else
            Qva(c.qva);

        QStringList unmounted;
        Ingest::SetSummaryHook([&](QWidget *) {
            ++summaries;
            // The run has ended; what it started has gone.
            EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(Native(card)); }));
            EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(Native(drive)); }));
            for (const QString &fs : {card, drive}) {
                if (::umount2(QFile::encodeName(fs).constData(), 0) == 0)
                    unmounted << fs;
                else
                    ADD_FAILURE() << fs.toStdString() << " could not be unmounted: " << std::strerror(errno);
            }
        });
        summaries = 0;
        QPointer<wRestoreProgress> w;
        {
            AbortWhen abort([&] { return c.abort && QFileInfo::exists(tmp.filePath("held")); });
            w = Run(card + "/DCIM/", drive);
            EXPECT_EQ(abort.pressed, c.abort);
        }
        ASSERT_TRUE(w);
        EXPECT_EQ(w->lCurrentPath->text().toStdString(), c.end.toStdString());
        EXPECT_EQ(unmounted, (QStringList{card, drive}));
        for (const QString &fs : {card, drive})
            ::umount2(QFile::encodeName(fs).constData(), MNT_DETACH);
        delete w.data();
    }
}

// Another local user, with a folder of its own: where root's disk copies
// write, and whose data root copies.
class DiskCopyOtherAccount : public DiskCopy {
protected:
    sudotest::OtherAccount other;
    QString rootsOnly;

    void SetUp() override
    {
        DiskCopy::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(other.Make());
        // The archiver, where the account may run it wherever the clone lies.
        Globals::qvabin = other.Given(QVA_BIN);
        ASSERT_FALSE(Globals::qvabin.isEmpty());
        // A folder only root may enter, with a file of root's in it.
        rootsOnly = tmp.filePath("root's only");
        ASSERT_TRUE(t::WriteFile(Native(rootsOnly + "/secret"), "root's secret\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(rootsOnly).constData(), 0700), 0);
    }
    // The account makes the folder `name` in its home; its path.
    QString OtherMakes(const QString &name) const
    {
        const QByteArray path = QFile::encodeName(other.user.home + "/" + name);
        EXPECT_TRUE(other.As([&] { return ::mkdir(path.constData(), 0755) == 0; })) << path.constData();
        return QFile::decodeName(path);
    }
};

// A copy into a folder of the account's is the account's: every file,
// folder and link, byte for byte, and the account lists and removes it
// all.  Its extract run was the account's own: root wrote nothing there.
TEST_F(DiskCopyOtherAccount, ACopyIntoAnAccountsFolderIsTheAccounts)
{
    const QString source = tmp.filePath("card");
    ASSERT_TRUE(t::MakeTree(Native(source), {.hardLinks = false, .bigBytes = 70000}));
    const QString destination = OtherMakes("ingest");
    QPointer<wRestoreProgress> w = Run(source, destination);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
    EXPECT_TRUE(t::SameTree(Native(source), Native(destination), {.hardLinks = false}));
    const QStringList notTheirs = CopyTest::NotOwnedBy(destination, other.uid);
    EXPECT_TRUE(notTheirs.isEmpty()) << notTheirs.join('\n').toStdString();
    EXPECT_TRUE(Log().contains(QString("/usr/bin/setpriv --reuid=%1 --regid=%2 --clear-groups -- '%3' -xf - -b 2048k -ua )")
                                   .arg(other.uid)
                                   .arg(other.gid)
                                   .arg(Globals::qvabin)))
        << Log().toStdString();
    QString said;
    EXPECT_EQ(other.ListsAndRemoves(destination, &said), 0) << said.toStdString();
}

// Root copies the account's card, which holds a link to a folder only root
// may write, into a folder of root's: on the test's own file system, and on
// one that keeps no birth stamp.  The copied link is the account's, not
// root's: a later ingest into it is refused, and nothing reaches the folder
// it leads to.
TEST_F(DiskCopyOtherAccount, ALinkOfTheAccountsDataIsNeverFollowedByRoot)
{
    const QString card = OtherMakes("card");
    const QByteArray link = QFile::encodeName(card + "/Photos"), to = QFile::encodeName(rootsOnly);
    const QByteArray file = QFile::encodeName(card + "/clip.mov");
    ASSERT_TRUE(other.As([&] {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::write(fd, "clip\n", 5) == 5 && ::close(fd) == 0 && ::symlink(to.constData(), link.constData()) == 0;
    }));
    const QString birthless = tmp.filePath("no birth stamps");
    ASSERT_TRUE(QDir().mkpath(birthless));
    const t::LoopVolume volume(tmp.filePath("no birth stamps.img"), birthless);
    ASSERT_TRUE(volume.Mounted()) << volume.Problem().toStdString();
    for (const QString &copy : {tmp.filePath("copy"), birthless + "/copy"}) {
        SCOPED_TRACE(copy.toStdString());
        ASSERT_TRUE(QDir().mkpath(copy));
        summaries = 0;
        QPointer<wRestoreProgress> w = Run(card, copy);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->lCurrentPath->text(), "Ingest Completed");
        EXPECT_TRUE(t::SameTree(Native(card), Native(copy), {.hardLinks = false}));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(copy + "/Photos").constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_uid, other.uid);
        ASSERT_EQ(::lstat(QFile::encodeName(copy + "/clip.mov").constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);   // root's folder, root's files
        delete w.data();

        // An ingest into the link.
        const QString more = tmp.filePath("more");
        ASSERT_TRUE(t::WriteFile(Native(more + "/planted"), "planted\n"));
        summaries = 0;
        w = Run(more, copy + "/Photos");
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->lCurrentPath->text().startsWith("Ingest failed: The ingest folder " + copy + "/Photos cannot be used: It "
                                                       "passes through the link " + copy + "/Photos, which belongs to " + other.user.name))
            << w->lCurrentPath->text().toStdString();
        EXPECT_EQ(QDir(rootsOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"secret"});
        delete w.data();
    }
}
