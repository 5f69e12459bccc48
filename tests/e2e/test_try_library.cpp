// scripts/try-library.sh, started as a person would (without its build
// step, the tree being built): the application comes up against the
// script's library, whose tapes fill the source popup, and quits (the
// start-up probe); then the script has stopped its tgtd and removed its
// temporary folder, and nothing of its tgtd is left in /run/tgtd.  What
// the script wrote that holds the library's login was root's alone when
// the application started.
//
// And from a fresh clone: the script's build targets make every program its
// library runs, and its check for missing programs names each of them.
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword
#undef slots

#include "InstalledRoot.h"
#include "ProcessCheck.h"
#include "Required.h"

#include "core/Platform.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace t = dravio::test;

QByteArray ReadWhole(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool PathChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
           || c == '/' || c == '-' || c == '+';
}

// The programs the script's library runs from the build folder, as paths
// below it, found in what runs rather than taken from the script's lists:
// what the script runs or installs ("$build/..."), and, in turn, every
// program of the build folder that one of these names by its full path (the
// ltfs stand-in its FUSE server), or by its folder's full path and its own
// name (the tape library its tape writer).
QStringList LibraryPrograms()
{
    const QString build = QStringLiteral(DRAVIO_BUILD_DIR);
    // The folder as a program holds it, and as a shell script quotes it.
    QList<QByteArray> prefixes{build.toUtf8() + '/'};
    prefixes << QByteArray(prefixes[0]).replace("'", "'\\''");
    QStringList queue;
    const QString script = QString::fromUtf8(ReadWhole(TRY_LIBRARY_SCRIPT));
    for (const QRegularExpressionMatch &m : QRegularExpression("\\$build/([A-Za-z0-9_./+-]+)").globalMatch(script))
        queue << m.captured(1);
    QStringList programs;
    while (!queue.isEmpty()) {
        const QString program = queue.takeFirst();
        if (programs.contains(program))
            continue;
        programs << program;
        const QByteArray bytes = ReadWhole(build + "/" + program);
        for (const QByteArray &prefix : prefixes) {
            for (qsizetype at = bytes.indexOf(prefix); at >= 0; at = bytes.indexOf(prefix, at + 1)) {
                qsizetype end = at + prefix.size();
                while (end < bytes.size() && PathChar(bytes[end]))
                    ++end;
                const QString named = QString::fromUtf8(bytes.mid(at + prefix.size(), end - at - prefix.size()));
                const QFileInfo info(build + "/" + named);
                if (info.isFile() && info.isExecutable()) {
                    queue << named;
                } else if (info.isDir()) {
                    for (const QFileInfo &in : QDir(info.filePath()).entryInfoList(QDir::Files | QDir::Executable)) {
                        const QByteArray name = "/" + in.fileName().toUtf8();
                        for (qsizetype n = bytes.indexOf(name); n >= 0; n = bytes.indexOf(name, n + 1)) {
                            if (n + name.size() == bytes.size() || !PathChar(bytes[n + name.size()])) {
                                queue << named + name;
                                break;
                            }
                        }
                    }
                }
            }
        }
    }
    return programs;
}

// The words of the script's build step: its targets.
QStringList ScriptTargets()
{
    const QString script = QString::fromUtf8(ReadWhole(TRY_LIBRARY_SCRIPT));
    const QRegularExpressionMatch m
        = QRegularExpression("scripts/build\\.sh\" --target((?:\\\\\n|[^\\n])*)").match(script);
    if (!m.hasMatch())
        return {};
    QString words = m.captured(1);
    return words.replace("\\\n", " ").split(' ', Qt::SkipEmptyParts);
}

bool RunTool(const QString &program, const QStringList &args, QString *out)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ended = p.waitForFinished(-1);
    *out = QString::fromUtf8(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(TryLibrary, ItsBuildMakesEveryProgramItsLibraryRuns)
{
    const QStringList programs = LibraryPrograms();
    const QStringList targets = ScriptTargets();
    ASSERT_FALSE(targets.isEmpty()) << "no build step found in " TRY_LIBRARY_SCRIPT;
    // What is found must at least hold the stand-ins' programs and what
    // they run, or the search has gone blind.
    for (const char *must : {"app/marlox-dravio", "tests/standins/ltfs/ltfs", "tests/standins/ltfs/ltfs-serve",
                             "tests/e2e/dravio-try-library", "tests/support/tapewrite"})
        ASSERT_TRUE(programs.contains(must)) << must << " not among " << programs.join(' ').toStdString();

    // The script's build targets, from an empty build folder: configured as
    // scripts/build.sh configures, then what building those targets runs
    // (ninja's commands, nothing compiled).  A program is made when the
    // command that makes it is among them, or the configuration wrote it.
    const QString cmake = QStandardPaths::findExecutable("cmake"), ninja = QStandardPaths::findExecutable("ninja");
    if (cmake.isEmpty() || ninja.isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "needs cmake and ninja";
    QTemporaryDir fresh;
    ASSERT_TRUE(fresh.isValid());
    QString out;
    ASSERT_TRUE(RunTool(cmake, {"-S", DRAVIO_SOURCE_DIR, "-B", fresh.path(), "-G", "Ninja",
                                "-DCMAKE_BUILD_TYPE=RelWithDebInfo"}, &out)) << out.toStdString();
    ASSERT_TRUE(RunTool(ninja, QStringList{"-C", fresh.path(), "-t", "commands"} + targets, &out)) << out.toStdString();
    const QStringList lines = out.split('\n');
    const QSet<QString> commands(lines.begin(), lines.end());
    for (const QString &program : programs) {
        QString own;
        RunTool(ninja, {"-C", fresh.path(), "-t", "commands", "-s", program}, &own);
        own = own.trimmed();
        const bool made = own.startsWith("ninja: error:") ? QFileInfo(fresh.filePath(program)).isExecutable()
                                                          : commands.contains(own);
        EXPECT_TRUE(made) << "building " << targets.join(' ').toStdString() << " into an empty folder does not make "
                          << program.toStdString() << ", which the library runs";
    }

    // Its check for missing programs names each of them: a build folder
    // with all but one, and the script stops before anything else, naming it.
    // (Should the check let it pass, the application there only ends.)
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "the script runs itself through sudo when not root";
    for (const QString &missing : programs) {
        QTemporaryDir build;
        ASSERT_TRUE(build.isValid());
        for (const QString &program : programs) {
            if (program == missing)
                continue;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(build.filePath(program)).path()));
            if (program == "app/marlox-dravio") {
                QFile app(build.filePath(program));
                ASSERT_TRUE(app.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
                app.write("#!/bin/sh\nexit 0\n");
            } else {
                ASSERT_TRUE(QFile::link(QStringLiteral(DRAVIO_BUILD_DIR "/") + program, build.filePath(program)));
            }
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BUILD_DIR", build.path());
        env.insert("DRAVIO_TRY_BUILD", "0");
        env.insert("DRAVIO_TRY_ROOTS", "/run/dravio-test-roots");
        QProcess script;
        script.setProcessEnvironment(env);
        script.start("bash", {TRY_LIBRARY_SCRIPT});
        ASSERT_TRUE(script.waitForFinished(-1));
        const QString err = QString::fromUtf8(script.readAllStandardError());
        EXPECT_EQ(script.exitCode(), 1) << missing.toStdString() << ": " << err.toStdString();
        EXPECT_TRUE(err.contains(build.filePath(missing) + " is missing")) << missing.toStdString() << ": "
                                                                           << err.toStdString();
    }
}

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
    for (const QString &f : LibraryPrograms()) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(build.filePath(f)).path()));
        if (f != "app/marlox-dravio") {
            ASSERT_TRUE(QFile::link(QStringLiteral(DRAVIO_BUILD_DIR "/") + f, build.filePath(f))) << f.toStdString();
        }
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
