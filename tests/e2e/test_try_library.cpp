// scripts/try-library.sh, started as a person would (without its build
// step, the tree being built): the application comes up against the
// script's library, whose tapes fill the source popup, and quits (the
// start-up probe); then the script has stopped its tgtd and removed its
// temporary folder, and nothing of its tgtd is left in /run/tgtd.  What
// the script wrote that holds the library's login was root's alone when
// the application started.
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#undef slots

#include "InstalledRoot.h"
#include "ProcessCheck.h"
#include "Required.h"

#include "core/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace t = dravio::test;

TEST(TryLibrary, ScriptStartsTheApplicationOnItsLibraryAndCleansUp)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable("tgtd", {"/usr/sbin", "/usr/bin"}).isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "the script's tgtd needs root and tgt";
    // The machine's mount table is not ours: other tests mount LTFS volumes
    // meanwhile, which would stop the start-up.
    t::InstalledRoot quiet;
    ASSERT_TRUE(quiet.Install());

    // The build folder as the script finds it, but for an application that
    // first notes the modes and owners of what the script wrote for it.
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    for (const char *f : {"app/reelcmd", "app/reelcat", "tests/standins/qva/qva", "tests/standins/reelarm/reelarm",
                          "tests/standins/ltfs/ltfs", "tests/e2e/dravio-try-library", "tests/install/install_probe"}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(build.filePath(f)).path()));
        ASSERT_TRUE(QFile::link(QStringLiteral(DRAVIO_BUILD_DIR "/") + f, build.filePath(f))) << f;
    }
    const QString record = build.filePath("modes");
    QFile app(build.filePath("app/marlox-dravio"));
    ASSERT_TRUE(app.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    app.write(("#!/bin/sh\n"
               "bin=\"$DRAVIO_ROOT/opt/marlox-dravio/bin\" library=\"${TMPDIR%/tmp}/library\"\n"
               "for f in \"$bin/reelarm.settings\" \"$bin/qva\" \"$DRAVIO_ROOT/usr/local/lib/dravio-try/qva.env\" \\\n"
               "         \"$library\" \"$library/library.env\"; do\n"
               "    printf '%s %s\\n' \"${f##*/}\" \"$(stat -c '%a %U' \"$f\")\"\n"
               "done > " + Platform::ShellQuote(record) + "\n"
               "exec " + Platform::ShellQuote(MARLOX_DRAVIO_EXE) + " \"$@\"\n").toUtf8());
    app.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BUILD_DIR", build.path());
    env.insert("DRAVIO_TRY_BUILD", "0");
    // Its DRAVIO_ROOT among the test's system roots, which go with the
    // test's namespace however the test ends.
    env.insert("DRAVIO_TRY_ROOTS", "/run/dravio-test-roots");
    env.insert("DRAVIO_STARTUP_PROBE", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PATH", quiet.SearchFolder() + ":" + env.value("PATH"));
    // This test's own /run/tgtd (dravio-test-ns), as the machine's stands
    // for a person: the script's tgtd leaves nothing in it.
    const QStringList tgtdBefore = QDir("/run/tgtd").entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    QProcess script;
    script.setProcessEnvironment(env);
    script.start("bash", {TRY_LIBRARY_SCRIPT});
    ASSERT_TRUE(script.waitForFinished(120000));
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    const QString err = QString::fromUtf8(script.readAllStandardError());
    const std::string both = (out + "\n---\n" + err).toStdString();
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0) << both;

    // The one drive and the library with it; the source popup's one row.
    EXPECT_TRUE(err.contains("startup: drive ntape0 | HP | Ultrium 5-SCSI | Z55W\n")) << both;
    EXPECT_TRUE(err.contains("startup: counts tapes 1 libraries 1\n")) << both;
    const QRegularExpression library("startup: library changer0 \\| .* \\| slots 4 ie 0 drives 1 .* \\| ntape0\n");
    EXPECT_TRUE(err.contains(library)) << both;
    EXPECT_TRUE(err.contains("startup: source row 0 changer0: ")) << both;
    EXPECT_TRUE(err.contains("startup: main window shown\n")) << both;

    // The changer's login in the reelarm stand-in's settings, the drives'
    // in the file the archiver's entry reads, both in library.env: root's
    // alone.  The entry, which every account may run, holds none.
    QFile modes(record);
    ASSERT_TRUE(modes.open(QIODevice::ReadOnly)) << both;
    EXPECT_EQ(modes.readAll().toStdString(), "reelarm.settings 600 root\nqva 755 root\nqva.env 600 root\n"
                                             "library 700 root\nlibrary.env 600 root\n");

    // Gone: the library's tgtd and the temporary folder.
    // The changer's address with the user of its login and without the secret.
    const QRegularExpressionMatch port
        = QRegularExpression("changer iscsi://dravio-\\w+@127\\.0\\.0\\.1:(\\d+)/").match(out);
    ASSERT_TRUE(port.hasMatch()) << both;
    const std::string portal = "portal=127.0.0.1:" + port.captured(1).toStdString();
    for (const t::ProcessInfo &p : t::LivingProcesses())
        EXPECT_EQ(p.command.find(portal), std::string::npos) << p.command;
    const QRegularExpressionMatch folder = QRegularExpression("Ingest into (/tmp/dravio-try\\.\\w+)/ingest").match(out);
    ASSERT_TRUE(folder.hasMatch()) << both;
    EXPECT_FALSE(QFileInfo::exists(folder.captured(1)));
    EXPECT_EQ(QDir("/run/tgtd").entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString(),
              tgtdBefore.join(' ').toStdString());
}

}  // namespace
