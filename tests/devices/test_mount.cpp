// Mounting an LTFS volume through the ltfs stand-in (a FUSE mount named "ltfs",
// which needs root) and unmounting it through the application's unmount.
#include "Fixture.h"
#include "LtfsImage.h"
#include "Required.h"
#include "StandinSettings.h"
#include "core/EasyPrefs.h"
#include "core/Platform.h"
#include "tape/TapeControl.h"
#include "ui/dialogs/wNameLTFSVol.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QProcess>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/mount.h>

using namespace DevTest;

namespace {

// The mount point shown for path in /proc/self/mounts with its file system type.
QString MountedType(const QString &path)
{
    QFile f("/proc/self/mounts");
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QString want = QFileInfo(path).canonicalFilePath();
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        const QStringList w = line.split(' ');
        if (w.size() > 2) {
            QString mp = w[1];
            mp.replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\");
            if (mp == want)
                return w[0] + ":" + w[2];
        }
    }
    return QString();
}

class Mount : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "mounting needs root";
        ResetGlobals();
        ClearLog();
        AnswerDialogs(Dialogs::Answer::Action);
        Globals::AskVolumeName = [](QWidget *parent) { wNameLTFSVol::Get()->ShowModalWithin(parent); };
        wNameLTFSVol::OnShown = nullptr;
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        qputenv("TMPDIR", tmp.path().toUtf8());
        QDir().mkpath(home.filePath("Desktop"));
        QFile f(volume.filePath("readme.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("on tape\n");
        f.close();
        Globals::mountltfsbin = ltfs.Link(standins.path(), "ltfs", LTFS_STANDIN);
        ltfs.Set("DRAVIO_LTFS_VOLUME", volume.path().toUtf8());
        ltfs.Set("DRAVIO_LTFS_LOG", home.filePath("ltfs.log").toUtf8());
    }
    void TearDown() override
    {
        for (const QString &mp : mounted)
            QProcess::execute("umount", {"-l", mp});
        for (const char *v : {"TMPDIR", "DRAVIO_TIME_LTFS_MOUNT_LIMIT"})
            qunsetenv(v);
        qputenv("DRAVIO_TIME_LTFS_CONFIRM_PAUSE", confirmPause);
        wNameLTFSVol::OnShown = nullptr;
        Dialogs::ClearResponders();
        ResetGlobals();
    }
    void LtfsTape(const QString &nameElement)
    {
        Scripted::Tape t = tools.Load("ntape0");
        t.Record(LtfsImage::Vol1("MNT001")).Filemark().Record(LtfsImage::Label("u-1", "t")).Filemark().Filemark();
        t.Record(LtfsImage::Index("u-1", nameElement)).Filemark();
    }
    bool MountAndRemember()
    {
        const bool ok = Globals::MountVolume(0);
        if (!Globals::LTFSMountPath.isEmpty())
            mounted << Globals::LTFSMountPath;
        return ok;
    }
    QStringList ToolLog() const
    {
        QFile f(home.filePath("ltfs.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    }

    QTemporaryDir home, tmp, volume, standins;
    Scripted tools;
    dravio::test::StandinSettings ltfs;   // of the LTFS stand-in, linked into `standins`
    QStringList mounted;
    // The program's shortened pause, put back after each test.
    const QByteArray confirmPause = qgetenv("DRAVIO_TIME_LTFS_CONFIRM_PAUSE");
};

// A named volume mounts on the Desktop under its name and shows as "ltfs";
// the application's unmount takes it away again.
TEST_F(Mount, NamedMountAndUnmount)
{
    LtfsTape("<name>Project Alpha</name>");
    const QString expected = home.filePath("Desktop/Project Alpha");
    ASSERT_FALSE(QFileInfo::exists(expected));
    ASSERT_TRUE(MountAndRemember());   // the application makes the folder it mounts on
    EXPECT_EQ(Globals::LTFSMountPath, expected);
    EXPECT_EQ(MountedType(expected), "ltfs:fuse.ltfs");
    EXPECT_TRUE(QFile::exists(expected + "/readme.txt"));
    EXPECT_EQ(Globals::myStandbySheetMessage, "Mounting LTFS Volume");
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);
    EXPECT_EQ(ToolLog(), QStringList{expected + "\tProject Alpha\t0"});
    EXPECT_TRUE(Log().contains("Globals.MountVolume: Exit"));

    TapeControl::UnmountLTFSVolume(nullptr, Globals::LTFSMountPath, "ntape0");
    EXPECT_TRUE(MountedType(expected).isEmpty());
}

// Names from the tape or the sheet never run as commands and never lead out
// of the Desktop.
TEST_F(Mount, HostileNamesStayNames)
{
    const QString marker = home.filePath("pwned");
    struct Case {
        QString typed, folder;   // folder empty: the typed name with "/" replaced by "_"
    } cases[] = {
        {"x'; touch " + marker + "; echo '", ""},
        {"$(touch " + marker + ")`touch " + marker + "`\"", ""},
        {"../../outside", "___.._outside"},
        {"..", "__"},
        {".hidden", "_hidden"},
    };
    for (Case &c : cases)
        if (c.folder.isEmpty())
            c.folder = QString(c.typed).replace('/', '_');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Scripted t;
        Scripted::Tape tape = t.Load("ntape0");
        tape.Record(LtfsImage::Vol1("HOST01")).Filemark().Record("l").Filemark().Filemark();
        tape.Record(LtfsImage::Index("u", "")).Filemark();
        wNameLTFSVol::OnShown = [&](wNameLTFSVol &s) {
            s.tfLTFSTempName()->setText(c.typed);
            s.pbApply()->setEnabled(true);
            s.pbApply()->click();
        };
        QFile::remove(home.filePath("ltfs.log"));
        ASSERT_TRUE(MountAndRemember());
        EXPECT_EQ(Globals::LTFSMountPath, home.filePath("Desktop/") + c.folder);
        EXPECT_EQ(MountedType(Globals::LTFSMountPath), "ltfs:fuse.ltfs");
        EXPECT_EQ(ToolLog(), QStringList{Globals::LTFSMountPath + "\t" + c.typed + "\t0"});
        EXPECT_FALSE(QFile::exists(marker));
        QProcess::execute("umount", {Globals::LTFSMountPath});
    }
}

// A volume name with control characters (a tab, a CR, a DEL from the index):
// the mount folder gets "_" for each, and the mount is found at once, at the
// confirmation's first look.  No second look is allowed: the limit, which
// counts from the first look, is spent at the first miss, and the pause
// before another look is longer than the test.
TEST_F(Mount, ControlCharactersInTheName)
{
    qputenv("DRAVIO_TIME_LTFS_MOUNT_LIMIT", "0");
    qputenv("DRAVIO_TIME_LTFS_CONFIRM_PAUSE", "600000");
    const struct {
        QString name, folder;
    } cases[] = {{"tab\there", "tab_here"}, {"cr\rhere", "cr_here"}, {"\x7f del", "_ del"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        Scripted t;
        Scripted::Tape tape = t.Load("ntape0");
        tape.Record(LtfsImage::Vol1("CTL001")).Filemark().Record(LtfsImage::Label("u-1", "t")).Filemark().Filemark();
        tape.Record(LtfsImage::Index("u-1", "<name>" + c.name + "</name>")).Filemark();
        const qsizetype shown = Dialogs::Shown().size();
        ASSERT_TRUE(MountAndRemember()) << Dialogs::Shown().join("\n").toStdString();
        EXPECT_EQ(Globals::LTFSMountPath, home.filePath("Desktop/" + c.folder));
        EXPECT_EQ(MountedType(Globals::LTFSMountPath), "ltfs:fuse.ltfs");
        EXPECT_EQ(Dialogs::Shown().size(), shown);
        QProcess::execute("umount", {Globals::LTFSMountPath});
    }
}

// The system's mount list names each mount point as it is: its octal
// escapes are undone, and the type and source follow the "-" field.
TEST(MountList, EscapesAreUndone)
{
    const QByteArray text =
        "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "90 30 0:50 / /home/u/Desktop/a\\040b\\011c\\134d rw,relatime shared:40 master:2 - tmpfs ltfs rw,size=65536k\n"
        "91 30 0:51 / /tmp/LTFSVol rw - fuse.ltfs ltfs:/dev/sg1 rw\n"
        "broken line\n";
    const QList<Platform::Mount> m = Platform::ParseMountInfo(text);
    ASSERT_EQ(m.size(), 3);
    EXPECT_EQ(m[0].mountPoint, "/proc");
    EXPECT_EQ(m[1].mountPoint, "/home/u/Desktop/a b\tc\\d");
    EXPECT_EQ(m[1].type, "tmpfs");
    EXPECT_EQ(m[1].source, "ltfs");
    EXPECT_EQ(m[2].type, "fuse.ltfs");
    EXPECT_EQ(m[2].source, "ltfs:/dev/sg1");
    EXPECT_FALSE(Platform::MountedFileSystems().isEmpty());
}

// An unnamed volume asks for a name; Mount Hidden mounts at the hidden
// mount point, and every later mount of the run is hidden too.  Each hidden
// mount gets a folder of its own in the temporary folder (0700, this
// user's), and the unmount takes it away.
TEST_F(Mount, NameSheetAndHiddenMount)
{
    LtfsTape("");
    int asked = 0;
    wNameLTFSVol::OnShown = [&](wNameLTFSVol &s) {
        ++asked;
        s.pbMountHidden()->click();
    };
    ASSERT_TRUE(MountAndRemember());
    EXPECT_EQ(asked, 1);
    const QString hidden = Globals::LTFSMountPath;
    const QString own = QFileInfo(hidden).path();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(tmp.path()) + "/dravio-ltfs\\.[A-Za-z0-9]{6}/LTFSVol$")
                    .match(hidden)
                    .hasMatch())
        << hidden.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(MountedType(hidden), "ltfs:fuse.ltfs");
    EXPECT_EQ(Globals::myStandbySheetMessage, "Mounting LTFS Volume Hidden");
    EXPECT_EQ(ToolLog(), QStringList{hidden + "\tLTFSVol\t0"});
    Globals::UnmountVolume(nullptr);
    EXPECT_TRUE(MountedType(hidden).isEmpty());
    EXPECT_TRUE(QDir(tmp.path()).isEmpty()) << QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(", ").toStdString();

    Scripted named;
    Scripted::Tape t = named.Load("ntape0");
    t.Record(LtfsImage::Vol1("NAMED1")).Filemark().Record("l").Filemark().Filemark();
    t.Record(LtfsImage::Index("u", "<name>HasName</name>")).Filemark();
    ASSERT_TRUE(MountAndRemember());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Globals::LTFSMountPath.startsWith(tmp.path() + "/dravio-ltfs."));
    EXPECT_TRUE(Globals::LTFSMountPath.endsWith("/LTFSVol"));
}

TEST_F(Mount, NameSheetApply)
{
    LtfsTape("");
    wNameLTFSVol::OnShown = [](wNameLTFSVol &s) {
        s.tfLTFSTempName()->setText("Typed Name");
        s.pbApply()->setEnabled(true);
        s.pbApply()->click();
    };
    ASSERT_TRUE(MountAndRemember());
    EXPECT_EQ(Globals::LTFSMountPath, home.filePath("Desktop/Typed Name"));
    EXPECT_EQ(MountedType(Globals::LTFSMountPath), "ltfs:fuse.ltfs");
}

// What stands in the temporary folder or at the mount point's name is never
// mounted on or changed: a hidden mount makes a folder of its own beside a
// planted "LTFSVol" (a link, a folder of someone else's), and a named mount
// refuses a name that is taken, by a link or by a folder it did not make,
// before the tool runs.
TEST_F(Mount, WhatStandsThereIsNeverMountedOn)
{
    QTemporaryDir target;
    ASSERT_EQ(::chmod(QFile::encodeName(target.path()).constData(), 0700), 0);
    const QString planted = tmp.filePath("LTFSVol");
    const QString named = home.filePath("Desktop/Taken");
    // A link, another user's folder, or a folder of root's own that was
    // there before (as a mount point of an earlier run that stayed).
    const struct {
        bool hidden, link;
        uid_t owner;
    } cases[] = {{true, true, 0}, {true, false, 65534}, {false, true, 0}, {false, false, 65534}, {false, false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("hidden %1 link %2 owner %3").arg(c.hidden).arg(c.link).arg(c.owner).toStdString());
        const QString at = c.hidden ? planted : named;
        QFile::remove(at);
        QDir(at).removeRecursively();
        if (c.link) {
            ASSERT_TRUE(QFile::link(target.path(), at));
        } else {
            ASSERT_TRUE(QDir().mkdir(at));
            ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 0700), 0);
            ASSERT_EQ(::chown(QFile::encodeName(at).constData(), c.owner, c.owner), 0);
        }
        QFile::remove(home.filePath("ltfs.log"));
        Globals::MountHidden = c.hidden;
        LtfsTape("<name>Taken</name>");
        const QFileDevice::Permissions before = QFileInfo(target.path()).permissions();
        EXPECT_EQ(MountAndRemember(), c.hidden);
        EXPECT_EQ(QFileInfo(target.path()).permissions(), before);
        EXPECT_TRUE(MountedType(target.path()).isEmpty());
        EXPECT_TRUE(MountedType(at).isEmpty());
        EXPECT_TRUE(QDir(target.path()).isEmpty());
        EXPECT_EQ(QFileInfo(at).isSymLink(), c.link);
        if (c.hidden) {
            EXPECT_NE(Globals::LTFSMountPath, planted);
            EXPECT_EQ(MountedType(Globals::LTFSMountPath), "ltfs:fuse.ltfs");
            Globals::UnmountVolume(nullptr);
        } else {
            EXPECT_TRUE(ToolLog().isEmpty());
            EXPECT_TRUE(Dialogs::Shown().last().startsWith("LTFS mount failed\n\nThe folder " + named))
                << Dialogs::Shown().last().toStdString();
        }
    }
}

// The folder made for a mount goes with the unmount; so does one made for
// a mount that failed, but not a folder put in its place meanwhile.
TEST_F(Mount, TheMountPointGoesWithTheUnmount)
{
    LtfsTape("<name>Gone Again</name>");
    ASSERT_TRUE(MountAndRemember());
    const QString point = home.filePath("Desktop/Gone Again");
    EXPECT_EQ(Globals::LTFSMountPath, point);
    EXPECT_EQ(MountedType(point), "ltfs:fuse.ltfs");
    Globals::UnmountVolume(nullptr);
    EXPECT_TRUE(MountedType(point).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(point));

    ltfs.Set("DRAVIO_LTFS_FAIL", "3");
    LtfsTape("<name>Gone Again</name>");
    EXPECT_FALSE(MountAndRemember());
    EXPECT_FALSE(QFileInfo::exists(point));

    // A folder put in the place of the one made while the tool ran is not
    // the one made: it stays.
    QTemporaryDir bin;
    const QString swapper = bin.filePath("ltfs");
    QFile f(swapper);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nmv -T -- " + QFile::encodeName(Platform::ShellQuote(point)) + " "
            + QFile::encodeName(Platform::ShellQuote(point + ".made")) + " && mkdir -- "
            + QFile::encodeName(Platform::ShellQuote(point)) + "\nexit 3\n");
    f.close();
    ASSERT_TRUE(QFile::setPermissions(swapper, QFile::permissions(swapper) | QFile::ExeOwner));
    Globals::mountltfsbin = swapper;
    LtfsTape("<name>Gone Again</name>");
    EXPECT_FALSE(MountAndRemember());
    EXPECT_TRUE(QFileInfo(point).isDir());
}

// Only an LTFS file system at this mount point confirms the mount: not
// another LTFS mount elsewhere while nothing is mounted here, nor another
// file system mounted here by a tool that says it succeeded.
TEST_F(Mount, ConfirmationNeedsThisMountPoint)
{
    const QString other = home.filePath("other");
    QDir().mkpath(other);
    ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "ltfs", other}), 0);
    mounted << other;
    QTemporaryDir bin;
    const QString fake = bin.filePath("ltfs");
    qputenv("DRAVIO_TIME_LTFS_MOUNT_LIMIT", "300");
    for (const QByteArray &tool : {QByteArray("exit 0"), QByteArray("exec mount -t tmpfs plain \"$1\"")}) {
        SCOPED_TRACE(tool.toStdString());
        QFile f(fake);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\n" + tool + "\n");
        f.close();
        QFile::setPermissions(fake, QFile::permissions(fake) | QFile::ExeOwner);
        Globals::mountltfsbin = fake;
        LtfsTape("<name>Never</name>");
        EXPECT_FALSE(MountAndRemember());
        EXPECT_TRUE(Dialogs::Shown().last().startsWith("LTFS Mount Failed"));
        EXPECT_FALSE(Globals::g_WstandbySheetShowing);
    }
}

// An ingest never writes to its source: the volume is mounted read-only,
// and nothing on it can be written, changed or removed.
TEST_F(Mount, TheVolumeIsMountedReadOnly)
{
    LtfsTape("<name>Read Only</name>");
    ASSERT_TRUE(MountAndRemember());
    const QString volume = Globals::LTFSMountPath;
    QFile added(volume + "/added.txt"), changed(volume + "/readme.txt");
    EXPECT_FALSE(added.open(QIODevice::WriteOnly));
    EXPECT_FALSE(changed.open(QIODevice::ReadWrite));
    EXPECT_FALSE(QFile::remove(volume + "/readme.txt"));
    QFile kept(volume + "/readme.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "on tape\n");
    kept.close();
    Globals::UnmountVolume(nullptr);
    EXPECT_TRUE(MountedType(volume).isEmpty());
}

// The end of the run: a volume of the run still mounted (its run was ended
// before its unmount) is unmounted and its folder goes; the volume the
// person asked to keep stays mounted, and lies outside the private
// temporary folder of a run as root, which goes with everything in it.
TEST_F(Mount, TheEndOfTheRunUnmountsAllButTheVolumeToKeep)
{
    // The temporary folder as the start of a run as root leaves it.
    const QString own = Platform::PrivateTempFolder();
    ASSERT_FALSE(own.isEmpty());
    qputenv("TMPDIR", QFile::encodeName(own));
    LtfsTape("<name>Left Behind</name>");
    ASSERT_TRUE(MountAndRemember());
    const QString left = Globals::LTFSMountPath;
    Globals::MountHidden = true;
    LtfsTape("<name>Kept</name>");
    ASSERT_TRUE(MountAndRemember());
    const QString kept = Globals::LTFSMountPath;
    EXPECT_FALSE(kept.startsWith(own + "/")) << kept.toStdString();
    EXPECT_TRUE(kept.startsWith(QFileInfo(own).path() + "/dravio-ltfs.")) << kept.toStdString();
    Globals::KeepVolumeMounted();

    const QStringList notes = Globals::UnmountAtEnd();
    EXPECT_EQ(notes.join('\n').toStdString(),
              ("Unmounted the LTFS volume on " + left + "\nThe LTFS volume stays mounted on " + kept + ", as asked")
                  .toStdString());
    EXPECT_TRUE(MountedType(left).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(MountedType(kept), "ltfs:fuse.ltfs");

    EXPECT_TRUE(Platform::RemovePrivateTemp().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_TRUE(QFile::exists(kept + "/readme.txt"));
}

// A volume kept mounted on the Desktop, the end of the run, an unmount by
// an administrator: the folder that the application made for the mount
// stays, empty, and the next mount of the same volume takes it back (and
// its unmount removes it).
TEST_F(Mount, TheFolderOfAKeptVolumeIsTakenBackForItsNextMount)
{
    LtfsTape("<name>Kept Volume</name>");
    ASSERT_TRUE(MountAndRemember());
    const QString point = Globals::LTFSMountPath;
    EXPECT_EQ(point, home.filePath("Desktop/Kept Volume"));
    Globals::KeepVolumeMounted();
    EXPECT_EQ(Globals::UnmountAtEnd(), QStringList{"The LTFS volume stays mounted on " + point + ", as asked"});
    EXPECT_EQ(Globals::RootLtfsMountPoints(), QStringList{point});
    ASSERT_EQ(::umount2(QFile::encodeName(point).constData(), 0), 0);   // the administrator's unmount
    ASSERT_TRUE(QFileInfo(point).isDir());

    ASSERT_TRUE(MountAndRemember()) << Dialogs::Shown().join("\n").toStdString();
    EXPECT_EQ(Globals::LTFSMountPath, point);
    EXPECT_TRUE(Log().contains("Globals.MountVolume: the folder " + point + ", made for an earlier mount, is used again"));
    EXPECT_EQ(MountedType(point), "ltfs:fuse.ltfs");
    EXPECT_TRUE(QFile::exists(point + "/readme.txt"));
    Globals::UnmountVolume(nullptr);
    EXPECT_TRUE(MountedType(point).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(point));
    // The folder gone, the application's note of it goes too.
    EXPECT_EQ(EasyPrefs::GetPrefString("LTFSMountFolders", "").toStdString(), "");
}

// A folder at a volume's name in the Desktop that is not one the
// application made and left empty is never taken for the mount: the mount
// fails and says why, and the folder stays as it is.  Each case starts
// from the application's own folder of a kept volume, unmounted, and
// changes one thing.
TEST_F(Mount, NoFolderButTheApplicationsOwnEmptyOneIsTakenBack)
{
    struct Case {
        const char *what;
        std::function<void(const QByteArray &point)> change;
    };
    const Case cases[] = {
        {"made by someone else", [](const QByteArray &p) {
             ASSERT_EQ(::rmdir(p.constData()), 0);
             ASSERT_EQ(::mkdir(p.constData(), 0700), 0);
         }},
        {"holding a file", [](const QByteArray &p) {
             QFile f(QFile::decodeName(p) + "/left.txt");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
        {"still a mount point", [](const QByteArray &p) {
             ASSERT_EQ(::mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
         }},
        {"another owner's", [](const QByteArray &p) { ASSERT_EQ(::chown(p.constData(), 1000, 1000), 0); }},
        {"open to others", [](const QByteArray &p) { ASSERT_EQ(::chmod(p.constData(), 0755), 0); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("Volume %1").arg(++n);
        LtfsTape("<name>" + name + "</name>");
        ASSERT_TRUE(MountAndRemember());
        const QString point = Globals::LTFSMountPath;
        Globals::KeepVolumeMounted();
        Globals::UnmountAtEnd();
        const QByteArray path = QFile::encodeName(point);
        ASSERT_EQ(::umount2(path.constData(), 0), 0);
        ASSERT_NO_FATAL_FAILURE(c.change(path));
        struct stat before {};
        ASSERT_EQ(::stat(path.constData(), &before), 0);

        EXPECT_FALSE(MountAndRemember());
        EXPECT_EQ(Globals::LTFSMountProblem.toStdString(),
                  ("The folder " + point + " could not be made for the mount.  " + point
                   + " exists already, and was not made for this run.")
                      .toStdString());
        EXPECT_TRUE(MountedType(point).isEmpty() || std::string(c.what) == "still a mount point");
        struct stat after {};
        ASSERT_EQ(::stat(path.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        ::umount2(path.constData(), MNT_DETACH);
    }
}

TEST_F(Mount, FailingToolIsReported)
{
    ltfs.Set("DRAVIO_LTFS_FAIL", "5");
    LtfsTape("<name>Broken</name>");
    EXPECT_FALSE(MountAndRemember());
    ltfs.Unset("DRAVIO_LTFS_FAIL");
    const QString shown = Dialogs::Shown().last();
    EXPECT_TRUE(shown.startsWith("LTFS mount failed\n\nGlobals.MountVolume: '" + ltfs.Path() + "' '"));
    EXPECT_TRUE(shown.contains("LTFS11006E"));
    EXPECT_TRUE(Globals::g_WstandbySheetShowing);   // left for the runner to close
}

}  // namespace
