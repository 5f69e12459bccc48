// A hostile TAR stream extracted by an ordinary user, as the TAR ingest does
// when the application does not run as root: the TAR program of the
// launch's command (no sudo, no owners or special bits restored) run by a
// throwaway user into a folder of that user's.
#include "core/Platform.h"
#include "ingest/TarPipeline.h"

#include "HostileTar.h"
#include "SudoUsers.h"

#include <QTemporaryDir>

#include <pwd.h>

using namespace sudotest;

namespace {

using TarAsUser = SudoTest;

TEST_F(TarAsUser, NothingOnATapeBecomesSpecialOrAnotherUsers)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_TRUE(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadOther | QFile::ExeOther));
    const passwd *pw = ::getpwnam(plain.name.toUtf8().constData());
    ASSERT_TRUE(pw);
    const uid_t uid = pw->pw_uid;
    const QString dest = base.filePath("in gest");
    ASSERT_TRUE(QDir().mkpath(dest));
    ASSERT_EQ(run("chown", {plain.name + ':' + plain.name, dest}), 0);
    ASSERT_TRUE(QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup));
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(dest).constData(), &before), 0);

    const std::string archive = dravio::test::HostileTar(20);
    const QString line = "cd " + Platform::ShellQuote(dest) + " && '/usr/bin/bsdtar' -xvf - -b 20 "
                         + Ingest::kTarSafeOptions;
    const Outcome r = runAs(&plain, "/bin/bash", {"-c", line}, QByteArray::fromStdString(archive));
    EXPECT_NE(r.exitCode, -1);
    const auto wrong = dravio::test::HostileTarLeftovers(QFile::encodeName(dest).toStdString(), uid, before);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

}  // namespace
