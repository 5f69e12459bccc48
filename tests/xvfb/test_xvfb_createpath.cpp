// "Create Path" as a person meets it in scripts/try-library.sh, where the
// application runs as root: a TAR ingest of the library's TAR tape into a
// new folder below the folder the script suggests, asked about before the
// slot range.  The folders made take
// the owner of the suggested folder, who extracts the tape; the ingested
// files are compared byte for byte with their source.  Clicks and keys go
// to screen coordinates through XTEST; every wait is for a window, a
// picture on the screen or the files on disk.  The screens go to
// screenshots/xvfb/<test> in the build folder.
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#include "TreeFixture.h"
#undef slots

#include "AppSession.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace t = dravio::test;
using namespace xsession;

namespace {

bool isTarSettings(const Window &w) { return !isMain(w) && w.client.width() == 600 && w.client.height() == 194; }

class CreatePathSession : public TryLibrarySession {};

TEST_F(CreatePathSession, TarIngestIntoANewFolderOfTheSuggestedOne)
{
    startScript();
    if (HasFatalFailure() || IsSkipped())
        return;
    const QString suggested = work + "/ingest";
    struct stat owner {};
    ASSERT_EQ(::stat(QFile::encodeName(suggested).constData(), &owner), 0);
    ASSERT_NE(owner.st_uid, 0u);
    const QString top = suggested + "/new tar";
    const QString dest = top + "/slot 2";

    // TAR, with the tape's blocking factor of 20 (the last factor in the
    // list, above "Custom") chosen in its settings sheet.
    ASSERT_TRUE(desk.click(at(332, 170, 67, 20)));
    Window settings;
    ASSERT_TRUE(desk.waitWindow(pid, isTarSettings, &settings, 30000)) << "no TAR settings sheet";
    desk.shot("tar-settings", desk.waitSettled(settings.client));
    const QRect factor(settings.client.topLeft() + QPoint(360, 54), QSize(220, 26));
    {
        const QImage before = desk.waitSettled(factor);
        ASSERT_TRUE(clickIn(settings, 360 + 110, 54 + 13));
        ASSERT_TRUE(desk.key({"End"}));
        ASSERT_TRUE(desk.key({"Up"}));
        ASSERT_TRUE(desk.key({"Return"}));
        ASSERT_FALSE(desk.waitChanged(before, factor).isNull()) << "the blocking factor did not change";
        desk.shot("tar-settings-factor-20", desk.waitSettled(settings.client));
    }
    ASSERT_TRUE(clickIn(settings, 500 + 40, 156 + 14));
    ASSERT_TRUE(desk.waitGone(pid, settings.id));

    // The destination, typed; Begin Ingest.
    ASSERT_NO_FATAL_FAILURE(beginIngestInto(dest, "destination-typed"));

    // "Path does not exist or is not a folder", before the slot range is
    // asked for: Create Path, the default.
    Window box;
    ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return isMessageBox(w) || isSlotSheet(w); }, &box, 60000))
        << err().toStdString();
    desk.shot("create-path", desk.waitSettled(box.client));
    ASSERT_TRUE(isMessageBox(box)) << "the slot sheet came before the question about the missing folder";
    ASSERT_FALSE(QFileInfo::exists(top));
    clickIn(box, 6, 6);
    ASSERT_TRUE(desk.key({"Return"}));
    ASSERT_TRUE(desk.waitGone(pid, box.id, 30000));

    // Slot 2 alone: the first slot stepped up once, the last down twice.
    ASSERT_TRUE(desk.waitWindow(pid, isSlotSheet, &sheet, 60000)) << err().toStdString();
    EXPECT_TRUE(QFileInfo(dest).isDir());
    desk.shot("slot-sheet", desk.waitSettled(sheet.client));
    stepField(kStartField, "Up", 1);
    stepField(kEndField, "Down", 2);
    desk.shot("slots-2-to-2");
    ASSERT_TRUE(clickIn(sheet, 482 + 40, 233 + 12));
    ASSERT_TRUE(desk.waitGone(pid, sheet.id, 30000));

    // The ingest runs; its messages are answered with their default button.
    Window progress;
    ASSERT_TRUE(desk.waitWindow(pid, [](const Window &w) { return isProgress(w) || isMessageBox(w); }, &progress, 60000));
    desk.shot("after-create-path", desk.waitSettled(progress.client));
    ASSERT_TRUE(isProgress(progress)) << "no ingest after Create Path: a message came instead (see the screenshot)";

    const std::string source = QFile::encodeName(work + "/tapes/examples/Example TAR").toStdString();
    const std::string copy = QFile::encodeName(dest + "/Example TAR").toStdString();
    seeIngestThrough(pid, "tar", [&] { return bool(t::SameTree(source, copy)); });
    EXPECT_TRUE(t::SameTree(source, copy));
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Example TAR"});
    // Every folder made, and what the tape held, belongs to the owner of the
    // suggested folder.
    for (const QString &path : {top, dest, dest + "/Example TAR"}) {
        SCOPED_TRACE(path.toStdString());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, owner.st_uid);
        EXPECT_EQ(st.st_gid, owner.st_gid);
    }

    quitScript();
}

}  // namespace
