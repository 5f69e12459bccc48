// The end of a run that cannot wait for its ingest (the display lost)
// gives away what root made in someone else's folder (RootMade::HandAll),
// also when it comes while that ingest's own hand-over is under way: from
// the pace of that hand-over, as the event loop lets it in there.
#include "Required.h"
#include "ingest/HeldFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whose the entries below folder are, and how many, as lstat finds them.
struct Owners {
    int entries = 0;
    int rootsLeft = 0;
};

Owners ownersIn(const QString &folder)
{
    Owners o;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) == 0) {
            ++o.entries;
            o.rootsLeft += st.st_uid == 0;
        }
    }
    return o;
}

TEST(HandOverAtTheEnd, GivesEverythingAlsoInTheMiddleOfTheIngestsOwnHandOver)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "only root gives files away";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A folder of a user id without an account.
    uid_t owner = 61000;
    while (::getpwuid(owner))
        ++owner;
    const QString dest = tmp.filePath("dest");
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), owner, owner), 0);
    const Ingest::HeldFolder held = Ingest::HoldFolder(dest, true);
    ASSERT_TRUE(held.IsHeld()) << held.Problem().toStdString();

    Ingest::RootMade made(held);
    // What the run wrote as root: more than one pace of the hand-over's walk.
    for (int i = 0; i < 600; ++i) {
        QFile f(dest + QStringLiteral("/part %1/clip %2").arg(i / 100).arg(i));
        ASSERT_TRUE(QDir().mkpath(dest + QStringLiteral("/part %1").arg(i / 100)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(ownersIn(dest).rootsLeft, 606);

    // The end comes at the hand-over's first pace; the process would end
    // right after it.
    int paces = 0;
    Owners atTheEnd;
    made.Hand([&] {
        if (++paces == 1) {
            Ingest::RootMade::HandAll();
            atTheEnd = ownersIn(dest);
        }
    });
    ASSERT_GE(paces, 1);
    EXPECT_EQ(atTheEnd.entries, 606);
    EXPECT_EQ(atTheEnd.rootsLeft, 0);
}

}  // namespace
