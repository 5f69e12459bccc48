// The Debian package, made from this build as `cpack -G DEB` makes it, in
// the test's own folder: its control fields and dependencies, every file
// with its mode, owner and time, its dates, the desktop entry and the
// icons, the manual pages against the tools' code, lintian's verdict,
// the hardening of its programs, the packaged tools' --help and --version,
// the packaged application started through /usr/bin/marlox-dravio to its
// main window, and its postinst over an older tool folder.  Nothing is
// installed into the machine: the package is only unpacked (dpkg-deb -R)
// into the test's folder, and the postinst runs in a mount view of its own
// in which /opt and /etc/sudoers.d are folders of the test's.  Apart
// (Reproducible, a test of its own): two builds of one commit give the
// same package.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TapeOps.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "InstalledRoot.h"
#include "Required.h"
#include "TemporaryBase.h"
#include "TrustedRoot.h"
#include "install/Exemption.h"

// Failure messages show texts as text, and other bytes (a program) by their
// length and digest.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    if (QString::fromUtf8(b).toUtf8() == b && !b.contains('\0'))
        *os << '"' << b.toStdString() << '"';
    else
        *os << b.size() << " bytes, SHA-256 "
            << QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex().toStdString();
}

namespace {

struct Outcome {
    int status = -1;   // -1: did not end normally within the limit
    QString out;
    QString err;
};

Outcome run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {},
            int limitMs = 150000)
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome o;
    if (p.waitForFinished(limitMs) && p.exitStatus() == QProcess::NormalExit)
        o.status = p.exitCode();
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

QString text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QByteArray bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions mode)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size()
           && f.setPermissions(mode);
}

const QStringList kIconSizes = {"16", "22", "24", "32", "48", "64", "128", "256"};
// The programs of the package, in the application's folder.
const QStringList kPrograms = {"marlox-dravio", "reelcmd", "reelcat", "install-tools"};

const auto kFolderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
const auto kToolMode = kFolderMode;
const auto kTableMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// The package, made once for all the tests below, and unpacked.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const char *program : {"dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate", "man", "gunzip"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                missing_ += QString(missing_.isEmpty() ? "" : ", ") + program;
        if (!missing_.isEmpty())
            return;
        dir_ = new QTemporaryDir(QString::fromStdString(dravio::test::TemporaryBase()) + "/dravio-package.XXXXXX");
        ASSERT_TRUE(dir_->isValid());
        arch_ = run("dpkg", {"--print-architecture"}).out.trimmed();
        ASSERT_FALSE(arch_.isEmpty());
        made_ = run(CPACK_COMMAND, {"-G", "DEB", "--config", CPACK_CONFIG, "-B", dir_->filePath("out")});
        ASSERT_EQ(made_.status, 0) << made_.out.toStdString() << made_.err.toStdString();
        deb_ = dir_->filePath("out/marlox-dravio_" PACKAGE_VERSION "_" + arch_ + ".deb");
        ASSERT_TRUE(QFileInfo(deb_).isFile()) << made_.out.toStdString();
        const Outcome unpacked = run("dpkg-deb", {"-R", deb_, dir_->filePath("root")});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!missing_.isEmpty())
            DRAVIO_SKIP_UNLESS_CI << "needs " << missing_.toStdString() << " (scripts/deps.sh installs them)";
        if (!dir_ || !QFileInfo(deb_).isFile())
            GTEST_FAIL() << "the package was not made";
    }

    static QString root(const QString &path = {}) { return dir_->filePath("root") + path; }
    // A manual page as packaged, uncompressed.
    static QString manualPage(const QString &name)
    {
        const QString plain = dir_->filePath(name + ".1");
        if (!QFileInfo::exists(plain)) {
            QProcess gunzip;
            gunzip.setStandardOutputFile(plain);
            gunzip.start("gunzip", {"-c", root("/usr/share/man/man1/" + name + ".1.gz")});
            gunzip.waitForFinished();
        }
        return plain;
    }

    static inline QTemporaryDir *dir_ = nullptr;
    static inline QString arch_, deb_, missing_;
    static inline Outcome made_;
};

TEST_F(Package, ControlFieldsAndDependencies)
{
    auto field = [](const QString &name) {
        return run("dpkg-deb", {"-f", deb_, name}).out.trimmed();
    };
    EXPECT_EQ(field("Package"), "marlox-dravio");
    EXPECT_EQ(field("Version"), PACKAGE_VERSION);
    EXPECT_EQ(field("Architecture"), arch_);
    // The shared libraries from dpkg-shlibdeps (versioned), and the programs
    // the application runs.
    const QString depends = field("Depends");
    for (const char *lib : {"libc6 (>=", "libstdc++6 (>=", "libqt6core6 (>=", "libqt6gui6 (>=", "libqt6widgets6 (>=",
                            "libiscsi7 (>="})
        EXPECT_TRUE(depends.contains(lib)) << lib << " in " << depends.toStdString();
    const QStringList named = depends.split(QRegularExpression(",\\s*"));
    for (const char *program : {"sudo", "libarchive-tools", "mount"})
        EXPECT_TRUE(named.contains(program)) << program << " in " << depends.toStdString();
    // The maintainer scripts: the one that brings the installed tools up to
    // date, the one that takes away what the application installed.
    for (const char *script : {"/DEBIAN/postinst", "/DEBIAN/postrm"}) {
        EXPECT_TRUE(QFileInfo(root(script)).isExecutable()) << script;
        EXPECT_EQ(run("sh", {"-n", root(script)}).status, 0) << script;
    }
}

TEST_F(Package, HoldsExactlyItsFilesWithTheirModes)
{
    // path -> mode and link target, as dpkg-deb -c lists them.
    std::map<QString, QString> want = {
        {"./usr/", "drwxr-xr-x"},
        {"./usr/bin/", "drwxr-xr-x"},
        {"./usr/lib/", "drwxr-xr-x"},
        {"./usr/lib/marlox-dravio/", "drwxr-xr-x"},
        {"./usr/share/", "drwxr-xr-x"},
        {"./usr/share/applications/", "drwxr-xr-x"},
        {"./usr/share/applications/marlox-dravio.desktop", "-rw-r--r--"},
        {"./usr/share/doc/", "drwxr-xr-x"},
        {"./usr/share/doc/marlox-dravio/", "drwxr-xr-x"},
        {"./usr/share/doc/marlox-dravio/changelog.gz", "-rw-r--r--"},
        {"./usr/share/doc/marlox-dravio/copyright", "-rw-r--r--"},
        {"./usr/share/doc/marlox-dravio/README.Debian", "-rw-r--r--"},
        {"./usr/share/icons/", "drwxr-xr-x"},
        {"./usr/share/icons/hicolor/", "drwxr-xr-x"},
        {"./usr/share/man/", "drwxr-xr-x"},
        {"./usr/share/man/man1/", "drwxr-xr-x"},
    };
    for (const char *program : {"marlox-dravio", "reelcmd", "reelcat"}) {
        want[QString("./usr/lib/marlox-dravio/") + program] = "-rwxr-xr-x";
        want[QString("./usr/bin/") + program] = QString("lrwxrwxrwx -> ../lib/marlox-dravio/") + program;
        want[QString("./usr/share/man/man1/") + program + ".1.gz"] = "-rw-r--r--";
    }
    // The installation check that the postinst runs, in the application's
    // folder only.
    want["./usr/lib/marlox-dravio/install-tools"] = "-rwxr-xr-x";
    for (const QString &size : kIconSizes) {
        const QString dir = "./usr/share/icons/hicolor/" + size + "x" + size + "/";
        want[dir] = "drwxr-xr-x";
        want[dir + "apps/"] = "drwxr-xr-x";
        want[dir + "apps/marlox-dravio.png"] = "-rw-r--r--";
    }

    const Outcome listing = run("dpkg-deb", {"-c", deb_});
    ASSERT_EQ(listing.status, 0) << listing.err.toStdString();
    std::map<QString, QString> got;
    // drwxr-xr-x root/root         0 2026-01-01 00:00 ./usr/  [-> target]
    static const QRegularExpression line("^(\\S+) (\\S+) +\\d+ \\S+ \\S+ (.+?)(?: -> (.+))?$");
    for (const QString &l : listing.out.split('\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        EXPECT_EQ(m.captured(2), "root/root") << l.toStdString();
        got[m.captured(3)] = m.captured(1) + (m.captured(4).isEmpty() ? QString() : " -> " + m.captured(4));
    }
    for (const auto &[path, mode] : want)
        EXPECT_EQ(got.count(path) ? got[path] : QString("(missing)"), mode) << path.toStdString();
    for (const auto &[path, mode] : got)
        EXPECT_TRUE(want.count(path)) << "not the package's: " << path.toStdString() << " " << mode.toStdString();
}

// The package's one date (SOURCE_DATE_EPOCH, else the last commit's time):
// the changelog's, the manual pages' and that of every file and control
// file in the archive.
TEST_F(Package, ItsDatesAreTheLastCommitsTime)
{
    const QString changelog = run("gunzip", {"-c", root("/usr/share/doc/marlox-dravio/changelog.gz")}).out;
    const auto trailer =
        QRegularExpression("^ -- .+>  (.+)$", QRegularExpression::MultilineOption).match(changelog);
    ASSERT_TRUE(trailer.hasMatch()) << changelog.toStdString();
    const QDateTime date = QDateTime::fromString(trailer.captured(1), Qt::RFC2822Date).toUTC();
    ASSERT_TRUE(date.isValid()) << trailer.captured(1).toStdString();
    if (qEnvironmentVariableIsSet("SOURCE_DATE_EPOCH")) {
        EXPECT_EQ(date.toSecsSinceEpoch(), qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong());
    } else {
        const Outcome commit = run("git", {"-C", DRAVIO_SOURCE_DIR, "log", "-1", "--format=%ct"});
        if (commit.status == 0) {
            EXPECT_EQ(date.toSecsSinceEpoch(), commit.out.trimmed().toLongLong()) << "the last commit's time";
        }
    }

    for (const QString name : {"marlox-dravio", "reelcmd", "reelcat"}) {
        const QString head = text(manualPage(name)).section('\n', 0, 0);
        EXPECT_TRUE(head.startsWith(".TH " + name.toUpper() + " 1 \"" + date.toString("yyyy-MM-dd") + "\" "))
            << head.toStdString();
    }

    QProcessEnvironment utc = QProcessEnvironment::systemEnvironment();
    utc.insert("TZ", "UTC0");
    const Outcome listing = run("sh",
                                {"-c",
                                 "dpkg-deb --fsys-tarfile \"$1\" | tar -tv --full-time && "
                                 "dpkg-deb --ctrl-tarfile \"$1\" | tar -tv --full-time",
                                 "sh", deb_},
                                utc);
    ASSERT_EQ(listing.status, 0) << listing.err.toStdString();
    const QString when = date.toString("yyyy-MM-dd HH:mm:ss");
    int entries = 0;
    for (const QString &l : listing.out.split('\n', Qt::SkipEmptyParts)) {
        ++entries;
        EXPECT_TRUE(l.contains(" " + when + " ./")) << l.toStdString() << " (not " << when.toStdString() << ")";
    }
    EXPECT_GT(entries, 0);
}

TEST_F(Package, DesktopEntryAndIcons)
{
    const QString entry = root("/usr/share/applications/marlox-dravio.desktop");
    const Outcome valid = run("desktop-file-validate", {entry});
    EXPECT_EQ(valid.status, 0);
    EXPECT_EQ(valid.out + valid.err, "");
    const QString desktop = text(entry);
    EXPECT_TRUE(desktop.contains(QRegularExpression("^Exec=marlox-dravio$", QRegularExpression::MultilineOption)));
    EXPECT_TRUE(desktop.contains(QRegularExpression("^Icon=marlox-dravio$", QRegularExpression::MultilineOption)));
    // What it starts is the packaged application, on the search path.
    EXPECT_EQ(QFileInfo(root("/usr/bin/marlox-dravio")).canonicalFilePath(),
              QFileInfo(root("/usr/lib/marlox-dravio/marlox-dravio")).canonicalFilePath());
    for (const QString &size : kIconSizes) {
        const QImage icon(root("/usr/share/icons/hicolor/" + size + "x" + size + "/apps/marlox-dravio.png"));
        EXPECT_EQ(icon.width(), size.toInt()) << size.toStdString();
        EXPECT_EQ(icon.height(), size.toInt()) << size.toStdString();
        // Drawn, not blank: the badge's disc fills the middle.
        if (!icon.isNull()) {
            EXPECT_EQ(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255) << size.toStdString();
        }
    }
}

TEST_F(Package, ManualPagesRenderAndFollowTheCode)
{
    for (const QString name : {"marlox-dravio", "reelcmd", "reelcat"}) {
        const QString page = manualPage(name);
        // As lintian checks them: man's and groff's warnings.
        const Outcome check = run("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page});
        EXPECT_EQ(check.status, 0) << name.toStdString();
        EXPECT_EQ(check.err, "") << name.toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MANWIDTH", "80");
        const Outcome shown = run("man", {"-l", page}, env);
        EXPECT_TRUE(shown.out.contains(QRegularExpression("^NAME\\n\\s+" + QRegularExpression::escape(name) + " - \\S",
                                                          QRegularExpression::MultilineOption)))
            << shown.out.toStdString();
        EXPECT_TRUE(shown.out.contains("Marlox Dravio " DRAVIO_VERSION)) << name.toStdString();
        if (name != "marlox-dravio") {
            EXPECT_TRUE(shown.out.contains("\nEXIT STATUS\n")) << name.toStdString();
        }
    }

    // The manual pages are where the tools' exit codes and value ranges are
    // written down: every one that the tools' code defines is in them, each
    // in its place.
    const QString reelcmdPage = text(manualPage("reelcmd"));
    const QString reelcatPage = text(manualPage("reelcat"));
    for (const QString &page : {reelcmdPage, reelcatPage}) {
        const QString tool = page.section(' ', 1, 1);
        const QString codes = page.section("\n.SH EXIT STATUS\n", 1).section("\n.SH ", 0, 0);
        for (const int code : {reel::platform_exit::NoDevice, reel::platform_exit::OpenFailed, reel::platform_exit::Busy,
                               reel::platform_exit::DiscoveryFailed, reel::platform_exit::TransportFailed,
                               reel::kExitNoData})
            EXPECT_TRUE(codes.contains(".TP\n.B " + QString::number(code) + "\n"))
                << tool.toStdString() << ": exit code " << code;
        EXPECT_TRUE(codes.contains(QString::number(reel::kExitMissingValue) + " when")) << tool.toStdString();
        EXPECT_TRUE(codes.contains(QString::number(reel::kExitRefused) + " for a usage error")) << tool.toStdString();
    }
    // The entry of a command (".BR fsf ...") or an option (".BI \-b ...")
    // runs up to the next one.
    const auto entry = [](const QString &page, const QString &start) {
        return page.section("\n" + start, 1).section("\n.TP\n", 0, 0).replace('\n', ' ');
    };
    const auto range = [](auto low, auto high) { return QString::number(low) + " to " + QString::number(high); };
    const std::pair<const char *, QString> commands[] = {
        {".BR fsf ", range(0, reel::kMaxSpaceCount)},
        {".BR bsf ", range(0, reel::kMaxSpaceCount)},
        {".BR wfm ", range(0, reel::kMaxFilemarkCount)},
        {".BR seek ", range(0, std::numeric_limits<decltype(reel::Tool::block)>::max())},
        {".BR setblk ", range(0, reel::kMaxBlockLength)},
        {".BR setpartition ", range(0, reel::kMaxPartition)},
    };
    for (const auto &[start, values] : commands)
        EXPECT_TRUE(entry(reelcmdPage, start).contains(values)) << start << " " << values.toStdString();
    EXPECT_TRUE(entry(reelcatPage, ".BI \\-b ").contains(range(1, reel::kMaxReadSize)))
        << entry(reelcatPage, ".BI \\-b ").toStdString();

    // Every command that reelcmd's usage lists has its entry.
    const Outcome usage = run(root("/usr/bin/reelcmd"), {"--help"});
    const QString reelcmd = text(manualPage("reelcmd"));
    for (const auto &m : QRegularExpression("^  ([a-z]+) +(?:\\[?x\\]? +)?- ", QRegularExpression::MultilineOption)
                             .globalMatch(usage.out))
        EXPECT_TRUE(reelcmd.contains(QRegularExpression("^\\.BR " + m.captured(1) + " ",
                                                        QRegularExpression::MultilineOption)))
            << "command " << m.captured(1).toStdString();

    // The package's reader has no source tree: no page sends there.
    for (const QString name : {"marlox-dravio", "reelcmd", "reelcat"}) {
        const QString page = text(manualPage(name));
        for (const char *there : {"source tree", "docs/", ".md"})
            EXPECT_FALSE(page.contains(there)) << name.toStdString() << " sends to " << there;
    }
    // So marlox-dravio(1) names every DRAVIO_ variable that the
    // application's code reads, and every wait that Timing::Ms lets a
    // DRAVIO_TIME_ variable set.
    const QString application = text(manualPage("marlox-dravio"));
    std::set<QString> variables, waits;
    for (QDirIterator it(DRAVIO_SOURCE_DIR "/app", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString code = text(it.next());
        for (const auto &m : QRegularExpression("\"(DRAVIO_[A-Z0-9_]*[A-Z0-9])\"").globalMatch(code))
            variables.insert(m.captured(1));
        for (const auto &m : QRegularExpression("\\bMs\\(\"([A-Z0-9_]+)\"").globalMatch(code))
            waits.insert(m.captured(1));
    }
    EXPECT_GE(variables.size(), 5u);
    EXPECT_GE(waits.size(), 20u);
    const QString environment = application.section("\n.SH ENVIRONMENT\n", 1).section("\n.SH ", 0, 0);
    for (const QString &variable : variables)
        EXPECT_TRUE(environment.contains(QRegularExpression("^\\.TP\n\\.B " + variable + "\n",
                                                            QRegularExpression::MultilineOption)))
            << variable.toStdString();
    const QString timeEntry = environment.section("\n.BI DRAVIO_TIME_ NAME\n", 1).section("\n.TP\n", 0, 0);
    for (const QString &wait : waits)
        EXPECT_TRUE(timeEntry.contains(QRegularExpression("^\\.BR \\\\%" + wait + " ", QRegularExpression::MultilineOption)))
            << "DRAVIO_TIME_" << wait.toStdString();
    // What a purge leaves: a mount in the tool folder, and the
    // administrator's link.
    const QString notes = application.section("\n.SH NOTES\n", 1).section("\n.SH ", 0, 0);
    EXPECT_TRUE(notes.contains("A file system mounted in those folders")) << notes.toStdString();
    EXPECT_TRUE(notes.contains("A link at\n.I /opt\nor at\n.I /opt/marlox\\-dravio\nis the administrator's: nothing is "
                               "removed through it, nor the link\nitself"))
        << notes.toStdString();
}

// The package's version is the changelog's newest entry's: the program's,
// or the program's with a fourth number; the older entries below it keep
// their lower versions and earlier dates.  A change to packaging/ raises
// it (scripts/check-package-version.sh): first in a repository of the
// test's own, with two commits each (or a commit and a work tree), then in
// this tree, against its commit before, where it can be judged (a git
// checkout with that commit: not a shallow clone).
TEST_F(Package, ItsVersionIsRaisedWhereverItsPackagingChanged)
{
    const QString changelog = dir_->filePath("changelog");
    ASSERT_TRUE(writeFile(changelog, run("gunzip", {"-c", root("/usr/share/doc/marlox-dravio/changelog.gz")}).out.toUtf8(),
                          kTableMode));
    const Outcome entries = run("dpkg-parsechangelog", {"-l", changelog, "--all", "--format", "rfc822"});
    ASSERT_EQ(entries.status, 0) << entries.err.toStdString();
    EXPECT_EQ(entries.err, "");
    const auto field = [](const QString &entry, const QString &name) {
        return QRegularExpression("^" + name + ": (.*)$", QRegularExpression::MultilineOption).match(entry).captured(1);
    };
    const QStringList paragraphs = entries.out.split("\n\n", Qt::SkipEmptyParts);
    ASSERT_GE(paragraphs.size(), 2) << entries.out.toStdString();
    const QString newest = field(paragraphs.first(), "Version");
    EXPECT_EQ(newest, PACKAGE_VERSION);
    EXPECT_EQ(run("dpkg-deb", {"-f", deb_, "Version"}).out.trimmed(), newest);
    EXPECT_TRUE(newest == DRAVIO_VERSION || newest.startsWith(DRAVIO_VERSION ".")) << newest.toStdString();
    for (qsizetype i = 1; i < paragraphs.size(); ++i) {
        const QString newer = field(paragraphs[i - 1], "Version"), older = field(paragraphs[i], "Version");
        EXPECT_EQ(run("dpkg", {"--compare-versions", newer, "ge", older}).status, 0)
            << newer.toStdString() << " above " << older.toStdString();
        EXPECT_GT(field(paragraphs[i - 1], "Timestamp").toLongLong(), field(paragraphs[i], "Timestamp").toLongLong())
            << paragraphs[i].toStdString();
    }

    if (QStandardPaths::findExecutable("git").isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "needs git";
    const QString check = DRAVIO_SOURCE_DIR "/scripts/check-package-version.sh";
    QTemporaryDir repository(dir_->filePath("versions.XXXXXX"));
    ASSERT_TRUE(repository.isValid());
    // A tree of 4.1.6 as the package's changelog had it, and a commit of
    // it, tagged "before"; `entry <version>` adds a changelog entry.
    const QString shell = R"sh(set -e
cd "$1"
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.invalid GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.invalid
git() { command git -c safe.directory='*' -c init.defaultBranch=main "$@"; }
entry() {
    { printf 'marlox-dravio (%s) stable; urgency=medium

  * A change.

 -- T <t@example.invalid>  %s

' "$1"           "Thu, 17 Dec 2026 08:00:00 +0000"
      cat packaging/debian/changelog.in; } > changelog && mv changelog packaging/debian/changelog.in
}
commit() { git add -A && git commit -q -m change; }
if [ ! -d .git ]; then
    mkdir -p packaging/debian app
    echo 'project(MarloxDravio VERSION 4.1.6 LANGUAGES C CXX)' > CMakeLists.txt
    printf 'marlox-dravio (@PROJECT_VERSION@) stable; urgency=medium

  * Release.

 -- @M@  @D@
'         > packaging/debian/changelog.in
    echo 'exit 0' > packaging/debian/postrm
    echo '// code' > app/code.cpp
    git init -q . && commit && git tag before
else
    git reset -q --hard before && git clean -q -f -d -x
fi
)sh";
    ASSERT_EQ(run("sh", {"-c", shell, "sh", repository.path()}).status, 0);
    const Outcome first = run(check, {repository.path()});
    EXPECT_EQ(first.status, 2) << "the first commit: " << first.out.toStdString() << first.err.toStdString();
    const struct {
        const char *what;
        const char *change;
        int status;
    } cases[] = {
        {"the postrm changed, the version kept", "echo 'exit 1' > packaging/debian/postrm && commit", 1},
        {"the postrm changed with an entry of a fourth number",
         "echo 'exit 1' > packaging/debian/postrm && entry 4.1.6.1 && commit", 0},
        {"the postrm changed with an entry of a lower version",
         "echo 'exit 1' > packaging/debian/postrm && entry 4.1.5.9 && commit", 1},
        {"code changed, not the packaging", "echo '// more code' >> app/code.cpp && commit", 0},
        {"a new entry committed, then the postrm changed in the work tree",
         "entry 4.1.6.1 && commit && echo 'exit 1' > packaging/debian/postrm", 1},
        {"a new file in packaging/ with a new entry, neither committed",
         "echo text > packaging/debian/README.Debian && entry 4.1.6.1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome changed = run("sh", {"-c", shell + c.change, "sh", repository.path()});
        ASSERT_EQ(changed.status, 0) << changed.err.toStdString();
        const Outcome judged = run(check, {repository.path()});
        EXPECT_EQ(judged.status, c.status) << judged.out.toStdString() << judged.err.toStdString();
        if (c.status == 1) {
            EXPECT_TRUE(judged.err.contains("is not higher than the version there")) << judged.err.toStdString();
        }
    }

    // This tree.
    const Outcome here = run(check, {DRAVIO_SOURCE_DIR});
    if (here.status == 2)
        GTEST_SKIP() << here.out.toStdString();
    EXPECT_EQ(here.status, 0) << here.out.toStdString() << here.err.toStdString();
}

// What an administrator reads before the first start: README.Debian says
// which grant that start makes, in the exemption file's own lines, and how
// to keep the grant from anyone.
TEST_F(Package, ItsReadmeSaysTheGrantTheFirstStartMakes)
{
    const QString readme = text(root("/usr/share/doc/marlox-dravio/README.Debian"));
    ASSERT_FALSE(readme.isEmpty());
    for (const QString &line : ::Install::ExemptionText("/opt/marlox-dravio").split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith('#')) {
            EXPECT_TRUE(readme.contains("\n     " + line + "\n")) << line.toStdString();
        }
    for (const char *said : {"/etc/sudoers.d/DVExemptions", "every member of group sudo", "as root",
                             "without a\npassword", "keeps\ngroup sudo free of every account that runs other software",
                             "runs\nMarlox Dravio as root"})
        EXPECT_TRUE(readme.contains(said)) << said;
    EXPECT_FALSE(readme.contains("docs/")) << "the package's reader has no source tree";
}

TEST_F(Package, LintianFindsNoErrorOrWarning)
{
    // Its informational notes too: none of them about hardening.
    const Outcome lint = run("lintian", {"--display-info", "--tag-display-limit", "0", deb_});
    const QStringList findings = lint.out.split('\n', Qt::SkipEmptyParts);
    for (const QString &f : findings) {
        EXPECT_FALSE(f.startsWith("E: ") || f.startsWith("W: ")) << f.toStdString();
        EXPECT_FALSE(f.contains(": hardening-")) << f.toStdString();
    }
    EXPECT_EQ(lint.status, 0) << lint.out.toStdString() << lint.err.toStdString();
}

// The programs are built with Debian's hardening flags (dpkg-buildflags,
// hardening=+all) and, on x86, control-flow protection: hardening-check,
// with every check it makes, finds each feature in each of them, as
// packaged (stripped).  (Its control-flow check looks for the x86 feature
// bits, so elsewhere it is left out.)
TEST_F(Package, ProgramsAreBuiltHardened)
{
    if (QStandardPaths::findExecutable("hardening-check").isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "needs hardening-check (devscripts; scripts/deps.sh installs it)";
    const bool x86 = arch_ == "amd64" || arch_ == "i386";
    QStringList args;
    if (!x86)
        args << "--nocfprotection";
    for (const QString &program : kPrograms)
        args << root("/usr/lib/marlox-dravio/" + program);
    const Outcome check = run("hardening-check", args);
    EXPECT_EQ(check.status, 0) << check.out.toStdString() << check.err.toStdString();
    for (const QString &program : kPrograms) {
        const QString report =
            check.out.section(root("/usr/lib/marlox-dravio/" + program) + ":\n", 1).section(QRegularExpression("\n\\S"), 0, 0);
        QStringList features = {"Position Independent Executable", "Stack protected", "Fortify Source functions",
                                "Read-only relocations", "Immediate binding"};
        if (x86)
            features << "Control flow integrity";
        for (const QString &feature : features)
            EXPECT_TRUE(report.contains(QString(" ") + feature + ": yes")) << program.toStdString() << ":\n"
                                                                          << report.toStdString();
        // The mark that hardening-check reads is the linker's; the code
        // itself is protected too: a branch target instruction at the entry
        // of its functions, hundreds in the smallest program, where one
        // built without the protection has only the few of the C
        // library's start files.
        if (x86) {
            const Outcome code = run("objdump", {"-d", "-j", ".text", root("/usr/lib/marlox-dravio/" + program)});
            EXPECT_GE(code.out.count(QRegularExpression("\\tendbr(64|32)")), 100) << program.toStdString();
        }
    }
}

TEST_F(Package, ToolsAnswerHelpAndVersion)
{
    for (const QString tool : {"reelcmd", "reelcat"}) {
        const QString path = root("/usr/bin/" + tool);
        const Outcome version = run(path, {"--version"});
        EXPECT_EQ(version.status, 0) << tool.toStdString();
        EXPECT_EQ(version.out, tool + " (Marlox Dravio) " DRAVIO_VERSION "\n");
        const Outcome help = run(path, {"--help"});
        EXPECT_EQ(help.status, 0) << tool.toStdString();
        EXPECT_TRUE(help.out.startsWith(tool + " [-V] [-v] [-f dev]")) << help.out.toStdString();
        EXPECT_EQ(help.err, "");
        const Outcome unknown = run(path, {"--helpful"});
        EXPECT_EQ(unknown.status, 1) << tool.toStdString();
        EXPECT_TRUE(unknown.err.contains("unknown word \"--helpful\"")) << unknown.err.toStdString();
    }
}

// Started through the link on the search path, the application takes its
// tools from beside its real executable: in a root where the tool folder
// holds exactly the packaged tools, the installation check passes (no
// dialog) and the start reaches the main window.
TEST_F(Package, ApplicationStartsFromItsLinkToTheMainWindow)
{
    if (::geteuid() != 0)
        DRAVIO_SKIP_UNLESS_CI << "needs root for a system root of its own";
    dravio::test::InstalledRoot installed;
    ASSERT_TRUE(installed.Install());
    const QString bundle = root("/usr/lib/marlox-dravio");
    for (const char *tool : {"reelcmd", "reelcat"})
        ASSERT_TRUE(installed.LinkTool(tool, bundle + "/" + tool));

    QProcessEnvironment env = installed.Environment(QProcessEnvironment::systemEnvironment());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DRAVIO_STARTUP_PROBE", "1");
    const Outcome start = run(root("/usr/bin/marlox-dravio"), {}, env, 90000);
    const std::string said = start.err.toStdString();
    EXPECT_EQ(start.status, 0) << said;
    const QString tools = installed.ToolFolder();
    EXPECT_TRUE(start.err.contains("startup: tools qva  | qvatab " + installed.Path()
                                   + "/opt/marlox-dravio/etc/qvatab | reelcmd " + tools + "/reelcmd | reelcat " + tools
                                   + "/reelcat | "))
        << said;
    EXPECT_FALSE(start.err.contains("startup: dialog")) << said;
    EXPECT_TRUE(start.err.contains("startup: main window shown\n")) << said;
}

// What the postinst says after the installation's reason, when the tool
// folder could not be brought up to date.
const QString kLeftToTheNextStart =
    "marlox-dravio: the tool folder /opt/marlox-dravio and the exemption file /etc/sudoers.d/DVExemptions are not "
    "both brought up to this version, for the reason above; the package is configured all the same, and the next "
    "start of the application installs them once that is mended (every start checks both)\n";

// The machine's folders as the postinst meets them, in a mount view of its
// own (Postinst::inView): the test's folders `opt` as /opt and `sudoers` as
// /etc/sudoers.d, and `beside/marlox-dravio` merged into the package's
// /usr/lib/marlox-dravio (what an administrator puts beside the
// application).  The older installation that an upgrade meets: the tools of
// an earlier version, a device table, and an exemption file.
class Postinst : public Package {
protected:
    void SetUp() override
    {
        Package::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "needs root for a mount view of its own";
        if (QStandardPaths::findExecutable("unshare").isEmpty())
            DRAVIO_SKIP_UNLESS_CI << "needs unshare (util-linux)";
        view_ = std::make_unique<QTemporaryDir>(dir_->filePath("view.XXXXXX"));
        ASSERT_TRUE(view_->isValid());
        for (const QString &folder : {opt(), sudoers(), beside(), beside() + "/marlox-dravio"})
            ASSERT_TRUE(QDir().mkpath(folder) && QFile::setPermissions(folder, kFolderMode)) << folder.toStdString();
    }

    QString opt() const { return view_->filePath("opt"); }
    QString sudoers() const { return view_->filePath("sudoers"); }
    QString beside() const { return view_->filePath("beside"); }
    QString tools() const { return opt() + "/marlox-dravio"; }
    QString exemption() const { return sudoers() + "/DVExemptions"; }

    // Lays out the tool folder of an earlier version (its own reelcmd,
    // reelcat, qva and reelarm, and a device table) and, with `exempt`, the
    // exemption file of an earlier version, which also named bsdtar.
    // With `at`, the tool folder is laid out there instead.
    void installOlder(bool exempt = true, QString at = {}) const
    {
        if (at.isEmpty())
            at = tools();
        for (const QString &folder : {at, at + "/bin", at + "/etc"})
            ASSERT_TRUE(QDir().mkpath(folder) && QFile::setPermissions(folder, kFolderMode));
        for (const char *tool : {"reelcmd", "reelcat", "qva", "reelarm"})
            ASSERT_TRUE(writeFile(at + "/bin/" + tool, older(tool), kToolMode));
        ASSERT_TRUE(writeFile(at + "/etc/qvatab", "tape0 /dev/nst0\n", kTableMode));
        if (exempt) {
            ASSERT_TRUE(writeFile(exemption(),
                                  ::Install::ExemptionText("/opt/marlox-dravio").toUtf8()
                                      + "%sudo ALL = (root) NOPASSWD: /usr/bin/bsdtar\n",
                                  QFile::ReadOwner | QFile::ReadGroup));
        }
    }
    static QByteArray older(const char *tool) { return QByteArray("#!/bin/sh\necho 'older ") + tool + "'\n"; }

    // Runs the shell command line `script` (with the arguments `args`) as
    // root in the mount view.
    Outcome inView(const QString &script, const QStringList &args = {}, int limitMs = 150000) const
    {
        const QString setup = "set -e\n"
                              "mount --bind \"$1\" /opt\n"
                              "mount --bind \"$2\" /etc/sudoers.d\n"
                              "mount -t overlay overlay -o \"lowerdir=$3:$4/usr/lib:/usr/lib\" /usr/lib\n"
                              "shift 4\n"
                              + script;
        return run("unshare", QStringList{"--mount", "--propagation", "private", "sh", "-c", setup, "sh", opt(),
                                          sudoers(), beside(), root()}
                                  + args,
                   {}, limitMs);
    }
    // The package's postinst, as dpkg runs it after an upgrade from 4.1.5.
    Outcome postinst() const { return inView("exec \"$1\" configure 4.1.5", {root("/DEBIAN/postinst")}); }

    // What a maintainer script does with a file system mounted in the view
    // at `point` (/opt/marlox-dravio or a name in it), made as `how` says:
    // "tmpfs", a new one on a new folder there, with a file on it; "bind",
    // the test's folder `bound()` bound there; "file", its device table
    // bound over the file there; "copy", a new one over the folder, holding
    // a copy of what the folder held.  The command `command` (its first
    // word is the program) runs with the mount in place and, once it is
    // unmounted, again.  What /opt holds is listed before and after
    // the first run: every item with its mode and owner, every file's
    // digest, and every mount at or below /opt with its id.
    struct MountedRun {
        QString before, first, after, second;
        int firstStatus = -1, secondStatus = -1;
    };
    MountedRun withMount(const QString &point, const QString &how, const QStringList &command) const
    {
        const QString script = R"sh(
state() {
    find /opt -printf '%p %m %U:%G\n' | LC_ALL=C sort
    find /opt -type f -exec sha256sum {} + | LC_ALL=C sort -k 2
    awk '$5 == "/opt" || index($5, "/opt/") == 1 { print "mount", $1, $5 }' /proc/self/mountinfo
}
point="$1" how="$2" bound="$3" copy="$4"
shift 4
case "$how" in
tmpfs) mkdir -p -m 755 "$point" && mount -t tmpfs -o mode=755 volume "$point" && echo on the volume > "$point/file" ;;
bind) mount --bind "$bound" "$point" ;;
file) mount --bind "$bound/qvatab" "$point" ;;
copy) mkdir "$copy" && cp -a "$point/." "$copy" && mount -t tmpfs -o mode=755 volume "$point" && cp -a "$copy/." "$point" ;;
esac
echo '--- before'; state
echo '--- first'; s=0; "$@" 2>&1 || s=$?; echo "--- status $s"
echo '--- after'; state
umount "$point"
echo '--- second'; s=0; "$@" 2>&1 || s=$?; echo "--- status $s"
)sh";
        const Outcome o = inView(script, QStringList{point, how, bound(), view_->filePath("copy")} + command);
        const auto part = [&o](const QString &from, const QString &to) {
            return o.out.section("--- " + from + "\n", 1).section("--- " + to, 0, 0);
        };
        MountedRun r;
        r.before = part("before", "first");
        r.first = part("first", "status");
        r.after = part("after", "second");
        r.second = part("second", "status");
        auto statuses =
            QRegularExpression("^--- status (\\d+)$", QRegularExpression::MultilineOption).globalMatch(o.out);
        for (int *status : {&r.firstStatus, &r.secondStatus})
            if (statuses.hasNext())
                *status = statuses.next().captured(1).toInt();
        if (r.secondStatus < 0)
            ADD_FAILURE() << o.out.toStdString() << o.err.toStdString();
        return r;
    }
    // The folder that withMount binds: a device table of its own.
    QString bound() const { return view_->filePath("bound"); }
    void makeBound() const
    {
        ASSERT_TRUE(QDir().mkpath(bound()) && QFile::setPermissions(bound(), kFolderMode));
        ASSERT_TRUE(writeFile(bound() + "/qvatab", "tape1 /dev/nst1\n", kTableMode));
    }

    // What lies in a folder of the view, with each file's mode, owner and
    // (for a link) target: "name mode uid:gid target", one a line, sorted.
    static QString tree(const QString &folder)
    {
        QStringList lines = run("find", {folder, "-mindepth", "1", "-printf", "%P %m %U:%G %l\n"})
                                .out.split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines.isEmpty() ? QString() : lines.join('\n') + '\n';
    }

    // Runs the maintainer script `script` with `args` in the view, as root
    // of the test's own folder `chroot` (entered with chroot): the view's
    // system folders bound into it, and its /opt as the test laid it out.
    Outcome inRoot(const QString &chroot, const QString &script, const QStringList &args) const
    {
        return inView(R"sh(r="$1"
mount --bind "$r" "$r"
for d in usr etc dev proc; do mkdir -p "$r/$d" && mount --rbind "/$d" "$r/$d"; done
for l in bin sbin lib lib64; do
    if [ -L "/$l" ]; then ln -s "$(readlink "/$l")" "$r/$l"; elif [ -d "/$l" ]; then mkdir "$r/$l" && mount --rbind "/$l" "$r/$l"; fi
done
mkdir -p -m 1777 "$r/tmp"
cp "$2" "$r/script"
shift 2
exec chroot "$r" /script "$@")sh",
                      QStringList{chroot, script} + args);
    }

    std::unique_ptr<QTemporaryDir> view_;
};

// An upgrade over an earlier version's tool folder: the postinst brings the
// folder to the package's tools (and the administrator's archiver beside the
// application), keeps the device table and the changer tool that the package
// does not carry, and writes this version's exemption file, by the checked
// copy of the application's installation (nothing left of its staging
// folder).  An ordinary account then starts the application with no
// password window: its start-up check finds everything in place and uses
// the installed tools.
TEST_F(Postinst, BringsAnOlderToolFolderToThePackagesTools)
{
    ASSERT_NO_FATAL_FAILURE(installOlder());
    const QByteArray qva = "#!/bin/sh\necho \"the administrator's archiver\"\n";
    ASSERT_TRUE(writeFile(beside() + "/marlox-dravio/qva", qva, kToolMode));

    const Outcome upgrade = postinst();
    EXPECT_EQ(upgrade.status, 0) << upgrade.out.toStdString() << upgrade.err.toStdString();
    EXPECT_EQ(upgrade.out + upgrade.err, "");
    const QString bundle = root("/usr/lib/marlox-dravio/");
    EXPECT_EQ(bytes(tools() + "/bin/reelcmd"), bytes(bundle + "reelcmd"));
    EXPECT_EQ(bytes(tools() + "/bin/reelcat"), bytes(bundle + "reelcat"));
    EXPECT_EQ(bytes(tools() + "/bin/qva"), qva);
    EXPECT_EQ(bytes(tools() + "/bin/reelarm"), older("reelarm"));
    EXPECT_EQ(bytes(tools() + "/etc/qvatab"), "tape0 /dev/nst0\n");
    EXPECT_EQ(tree(opt()), "marlox-dravio 755 0:0 \n"
                           "marlox-dravio/bin 755 0:0 \n"
                           "marlox-dravio/bin/qva 755 0:0 \n"
                           "marlox-dravio/bin/reelarm 755 0:0 \n"
                           "marlox-dravio/bin/reelcat 755 0:0 \n"
                           "marlox-dravio/bin/reelcmd 755 0:0 \n"
                           "marlox-dravio/etc 755 0:0 \n"
                           "marlox-dravio/etc/qvatab 644 0:0 \n");
    EXPECT_EQ(bytes(exemption()), ::Install::ExemptionText("/opt/marlox-dravio").toUtf8());
    EXPECT_EQ(tree(sudoers()), "DVExemptions 440 0:0 \n");

    // An ordinary account's start, in the same view: its own /tmp, and its
    // home there.  A password window would wait (and fail at the limit).
    const Outcome start = inView("mount -t tmpfs -o mode=1777 tmpfs /tmp\n"
                                 "mkdir -m 0700 /tmp/home && chown 65534:65534 /tmp/home\n"
                                 "exec setpriv --reuid=65534 --regid=65534 --clear-groups env -i "
                                 "PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home QT_QPA_PLATFORM=offscreen "
                                 "DRAVIO_STARTUP_PROBE=1 DRAVIO_TIME_SPLASH_PASS=1 "
                                 "/usr/lib/marlox-dravio/marlox-dravio 2>&1",
                                 {}, 90000);
    const std::string said = start.out.toStdString();
    EXPECT_EQ(start.status, 0) << said;
    EXPECT_TRUE(start.out.contains("startup: tools qva /opt/marlox-dravio/bin/qva | qvatab /opt/marlox-dravio/etc/qvatab "
                                   "| reelcmd /opt/marlox-dravio/bin/reelcmd | reelcat /opt/marlox-dravio/bin/reelcat "
                                   "| reelarm /opt/marlox-dravio/bin/reelarm | "))
        << said;
    EXPECT_FALSE(start.out.contains("startup: dialog")) << said;
    EXPECT_TRUE(start.out.contains("startup: main window shown\n")) << said;
}

// Without a tool folder the postinst makes nothing, and says nothing: the
// first start installs the folder (after the password).
TEST_F(Postinst, MakesNothingWithoutAToolFolder)
{
    const Outcome install = postinst();
    EXPECT_EQ(install.status, 0) << install.err.toStdString();
    EXPECT_EQ(install.out + install.err, "");
    EXPECT_EQ(tree(opt()), QString());
    EXPECT_EQ(tree(sudoers()), QString());
}

// A link at a tool's name is never followed.  In the tool folder it is
// replaced by the package's tool, and what it points at stays as it was.
// Beside the application it is refused: the postinst says why and that
// the next start installs the folder, leaves the earlier tool folder (and
// the exemption file, this version's) as they were, and the package is
// configured all the same.
TEST_F(Postinst, TakesNoLinkAtAToolsName)
{
    const QString target = view_->filePath("target");
    const QByteArray targetText = "#!/bin/sh\necho 'not a tool of the application'\n";
    const QString exemptionText = ::Install::ExemptionText("/opt/marlox-dravio");
    struct Case {
        const char *where;
        QString link;
        bool refused;
    } cases[] = {
        {"in the tool folder", "opt/marlox-dravio/bin/reelcmd", false},
        {"beside the application", "beside/marlox-dravio/qva", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        QDir(tools()).removeRecursively();
        QFile::remove(beside() + "/marlox-dravio/qva");
        ASSERT_NO_FATAL_FAILURE(installOlder(false));
        ASSERT_TRUE(writeFile(exemption(), exemptionText.toUtf8(), QFile::ReadOwner | QFile::ReadGroup));
        ASSERT_TRUE(writeFile(target, targetText, kToolMode));
        const QString link = view_->filePath(c.link);
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(target, link));
        const QString before = tree(opt());

        const Outcome upgrade = postinst();
        EXPECT_EQ(bytes(target), targetText);
        EXPECT_EQ(tree(view_->path()).section('\n', -2, -2), "target 755 0:0 ");
        EXPECT_EQ(bytes(exemption()), exemptionText.toUtf8());
        EXPECT_EQ(tree(sudoers()), "DVExemptions 440 0:0 \n");
        if (c.refused) {
            EXPECT_EQ(upgrade.status, 0);
            EXPECT_TRUE(upgrade.err.startsWith("install-tools: Marlox Dravio could not install its helper tools: "
                                               "/usr/lib/marlox-dravio/qva is a link, not a regular file"))
                << upgrade.err.toStdString();
            EXPECT_TRUE(upgrade.err.endsWith("\n" + kLeftToTheNextStart)) << upgrade.err.toStdString();
            EXPECT_EQ(tree(opt()), before);
            for (const char *tool : {"reelcmd", "reelcat", "qva", "reelarm"})
                EXPECT_EQ(bytes(tools() + "/bin/" + tool), older(tool)) << tool;
        } else {
            EXPECT_EQ(upgrade.status, 0) << upgrade.err.toStdString();
            EXPECT_EQ(upgrade.out + upgrade.err, "");
            EXPECT_FALSE(QFileInfo(tools() + "/bin/reelcmd").isSymLink());
            EXPECT_EQ(bytes(tools() + "/bin/reelcmd"), bytes(root("/usr/lib/marlox-dravio/reelcmd")));
            EXPECT_EQ(bytes(tools() + "/bin/reelcat"), bytes(root("/usr/lib/marlox-dravio/reelcat")));
        }
    }
}

// An upgrade never moves, enters or removes a file system mounted in the
// tool folder: with one on a new mnt/ inside it, a folder bound over its
// etc/ (with a device table of its own), a file bound over its device
// table, or one on the folder itself, the postinst changes nothing in /opt
// (every item, every file's bytes, every mount where it was), names the
// mount point, says that the next start installs the folder, and succeeds
// (a failed configuration would stop every later apt run).  Once it is
// unmounted, the same postinst brings the folder to the package's tools.
TEST_F(Postinst, LeavesAToolFolderWithAMountInItAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(makeBound());
    const struct {
        const char *point;
        const char *how;
    } cases[] = {
        {"/opt/marlox-dravio/mnt", "tmpfs"},
        {"/opt/marlox-dravio/etc", "bind"},
        {"/opt/marlox-dravio/etc/qvatab", "file"},
        {"/opt/marlox-dravio", "copy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.point);
        QDir(tools()).removeRecursively();
        QDir(view_->filePath("copy")).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(installOlder());

        const MountedRun r = withMount(c.point, c.how, {root("/DEBIAN/postinst"), "configure", "4.1.5"});
        EXPECT_EQ(r.firstStatus, 0) << r.first.toStdString();
        EXPECT_TRUE(r.first.startsWith("install-tools: Marlox Dravio could not install its helper tools: "))
            << r.first.toStdString();
        EXPECT_TRUE(r.first.contains(QString("a file system is mounted on ") + c.point
                                     + ": /opt/marlox-dravio is left in place"))
            << r.first.toStdString();
        EXPECT_TRUE(r.first.endsWith("\n" + kLeftToTheNextStart)) << r.first.toStdString();
        EXPECT_EQ(r.after, r.before);
        EXPECT_TRUE(r.before.contains(QString(" ") + c.point + "\n")) << r.before.toStdString();

        EXPECT_EQ(r.secondStatus, 0) << r.second.toStdString();
        EXPECT_EQ(r.second, "");
        const QString bundle = root("/usr/lib/marlox-dravio/");
        EXPECT_EQ(bytes(tools() + "/bin/reelcmd"), bytes(bundle + "reelcmd"));
        EXPECT_EQ(bytes(tools() + "/bin/reelcat"), bytes(bundle + "reelcat"));
        EXPECT_EQ(bytes(tools() + "/etc/qvatab"), "tape0 /dev/nst0\n");
        EXPECT_EQ(QDir(opt()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"marlox-dravio"});
        EXPECT_EQ(bytes(exemption()), ::Install::ExemptionText("/opt/marlox-dravio").toUtf8());
        EXPECT_EQ(bytes(bound() + "/qvatab"), "tape1 /dev/nst1\n");
    }
}

// A link at /opt, or at /opt/marlox-dravio, is the administrator's: an
// upgrade over a tool folder behind it neither follows nor replaces it.
// It installs nothing, says so and what it leaves, removes the exemption
// file (whose grant would name a tool it cannot keep safe) and says that
// too; the package is configured all the same (nothing the administrator
// can run again would change it).  /opt is a link in a root of the test's
// own, as for the removal.
TEST_F(Postinst, NeverFollowsNorReplacesAnAdministratorsLink)
{
    const struct {
        const char *link;     // in the root
        const char *target;   // what it points at
    } cases[] = {
        {"opt", "elsewhere"},
        {"opt/marlox-dravio", "../elsewhere/marlox-dravio"},
    };
    int roots = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const QString chroot = view_->filePath(QString("root%1").arg(++roots));
        ASSERT_TRUE(QDir().mkpath(chroot + "/opt") && QFile::setPermissions(chroot + "/opt", kFolderMode));
        QDir(chroot).rmdir(c.link);
        ASSERT_NO_FATAL_FAILURE(installOlder(true, chroot + "/elsewhere/marlox-dravio"));
        ASSERT_TRUE(QFile::link(c.target, chroot + "/" + c.link));
        const QString before = tree(chroot + "/elsewhere");

        const Outcome upgrade = inRoot(chroot, root("/DEBIAN/postinst"), {"configure", "4.1.5"});
        EXPECT_EQ(upgrade.status, 0) << upgrade.err.toStdString();
        const QString link = QString("/") + c.link;
        EXPECT_EQ(upgrade.out + upgrade.err,
                  "install-tools: Marlox Dravio could not install its helper tools: " + link
                      + " is a link, which the installation never follows nor replaces: no tools are installed, and "
                      + link + " is left as it is, with what it leads to; /etc/sudoers.d/DVExemptions is removed: it "
                      + "lets the administrators run /opt/marlox-dravio/bin/qva as root without a password, and that "
                      + "tool folder is not safe: " + link + " is a link\n");
        EXPECT_EQ(tree(chroot + "/elsewhere"), before);
        EXPECT_TRUE(QFileInfo(chroot + "/" + c.link).isSymLink());
        EXPECT_EQ(QFile::symLinkTarget(chroot + "/" + c.link),
                  QDir::cleanPath(QFileInfo(chroot + "/" + c.link).absolutePath() + "/" + c.target));
        EXPECT_EQ(tree(sudoers()), QString());
    }
}

// What an installation that was cut short left beside the tool folder,
// with a file system mounted in each (a folder in the staging folder, a
// file over the device table of the one set aside, which a search for
// mounted folders alone would miss): the upgrade names both, each under
// its own folder, in one message, changes nothing in /opt (the set-aside
// tools included) and leaves the folder to the next start.  Once they are
// unmounted, it goes through and nothing of them is left.
TEST_F(Postinst, NamesTheMountsInBothLeftoverFoldersTogetherAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(makeBound());
    ASSERT_NO_FATAL_FAILURE(installOlder());
    ASSERT_NO_FATAL_FAILURE(installOlder(false, opt() + "/.marlox-dravio.new"));
    ASSERT_NO_FATAL_FAILURE(installOlder(false, opt() + "/.marlox-dravio.old"));
    const Outcome upgrade = inView(R"sh(
state() { find /opt -printf '%p %m %U:%G\n' | LC_ALL=C sort; find /opt -type f -exec sha256sum {} + | LC_ALL=C sort -k 2; }
mkdir /opt/.marlox-dravio.new/bin/volume
mount -t tmpfs -o mode=755 volume /opt/.marlox-dravio.new/bin/volume
echo on the volume > /opt/.marlox-dravio.new/bin/volume/file
mount --bind "$2/qvatab" /opt/.marlox-dravio.old/etc/qvatab
before="$(state)"
s=0; "$1" configure 4.1.5 || s=$?
[ "$(state)" = "$before" ] || { echo "/opt changed:"; state; }
umount /opt/.marlox-dravio.new/bin/volume /opt/.marlox-dravio.old/etc/qvatab
"$1" configure 4.1.5 || echo "the upgrade failed once they were unmounted"
ls -A /opt
exit $s)sh",
                                   {root("/DEBIAN/postinst"), bound()});
    EXPECT_EQ(upgrade.status, 0) << upgrade.out.toStdString();
    EXPECT_EQ(upgrade.err, "install-tools: Marlox Dravio could not install its helper tools: a file system is mounted "
                           "on /opt/.marlox-dravio.new/bin/volume: /opt/.marlox-dravio.new is left in place; a file "
                           "system is mounted on /opt/.marlox-dravio.old/etc/qvatab: /opt/.marlox-dravio.old is left "
                           "in place; /etc/sudoers.d/DVExemptions is removed: it is not the text of this version, and "
                           "while the tools cannot be installed it may grant what this version does not\n"
                               + kLeftToTheNextStart);
    EXPECT_EQ(upgrade.out, "marlox-dravio\n");
    EXPECT_EQ(bytes(tools() + "/bin/reelcmd"), bytes(root("/usr/lib/marlox-dravio/reelcmd")));
    EXPECT_EQ(bytes(bound() + "/qvatab"), "tape1 /dev/nst1\n");
}

// The postinst runs the installation in an empty environment: what the
// environment dpkg was started in holds does not reach it.  A DRAVIO_ROOT
// there, naming a folder that the application would honour, with an earlier
// tool folder of its own, changes nothing there: the machine's tool folder
// is the one brought up to date.
TEST_F(Postinst, TakesNothingFromItsCallersEnvironment)
{
    ASSERT_NO_FATAL_FAILURE(installOlder());
    dravio::test::TrustedRoot elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_NO_FATAL_FAILURE(installOlder(false, elsewhere.filePath("opt/marlox-dravio")));
    const QString before = tree(elsewhere.path());

    const Outcome upgrade = inView("DRAVIO_ROOT=\"$2\" exec \"$1\" configure 4.1.5",
                                   {root("/DEBIAN/postinst"), elsewhere.path()});
    EXPECT_EQ(upgrade.status, 0) << upgrade.err.toStdString();
    EXPECT_EQ(upgrade.out + upgrade.err, "");
    EXPECT_EQ(bytes(tools() + "/bin/reelcmd"), bytes(root("/usr/lib/marlox-dravio/reelcmd")));
    EXPECT_EQ(bytes(exemption()), ::Install::ExemptionText("/opt/marlox-dravio").toUtf8());
    EXPECT_EQ(tree(elsewhere.path()), before);
}

// What the postrm says when it removes the exemption file, and after it
// has named the mounts it leaves.
const QString kExemptionRemoved =
    "marlox-dravio: removed /etc/sudoers.d/DVExemptions: its grant (the members of group sudo may run "
    "/opt/marlox-dravio/bin/qva as root without a password) must not outlive the application\n";
const QString kMountsLeft = "marlox-dravio: nothing is removed from a mounted file system, nor a folder on the way to "
                            "one; once they are unmounted, purging the package (apt purge marlox-dravio) removes the "
                            "rest\n";
// What it says instead after a purge, when the folders `stays` are left:
// no package is left to purge, so the command that removes them by hand.
QString mountsLeftAfterPurge(const QStringList &stays)
{
    return "marlox-dravio: nothing is removed from a mounted file system, nor a folder on the way to one; no package "
           "is left to remove the rest: once they are unmounted, remove what stays of "
           + stays.join(", ") + " by hand: rm -rf --one-file-system " + stays.join(' ') + "\n";
}
// What it says of a tool folder that is itself a mount point.
const QString kLeftWhole =
    "marlox-dravio: /opt/marlox-dravio is itself a mount point: it is left whole, with everything on it\n";

// The items that a listing of /opt (MountedRun::before, after) names, and
// its mounts ("mount <id> <point>").
QStringList itemsListed(const QString &state)
{
    QStringList items;
    for (const QString &line : state.split('\n', Qt::SkipEmptyParts))
        if (line.startsWith("/opt"))
            items << line.section(' ', 0, 0);
    return items;
}
QStringList mountsListed(const QString &state)
{
    return state.split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^mount "));
}

// The package's removal, in the same view over an installed tool folder:
// "remove" takes the exemption file, whose grant must not outlive the
// application, and the tools; "purge" also the tool folder.  While a file
// system is mounted on the tool folder or anywhere in it (a file system of
// its own, or a bind mount of a folder or a file of the same one), the
// removal leaves the mount, what is on it and the folders that lead to it,
// takes everything else, names the mount point under its folder and the
// folders it leaves, and succeeds, so that the package is removed all the
// same.  A tool folder that is itself a mount point stays whole, bin/ too,
// and that is said.  After a removal, the words send the administrator to
// the purge; after a purge, to the command that removes what stays by hand.
// Once it is unmounted, the same removal takes the rest.
using Postrm = Postinst;
TEST_F(Postrm, LeavesEachMountWithTheFoldersToItAndSucceeds)
{
    ASSERT_NO_FATAL_FAILURE(makeBound());
    const QString f = "/opt/marlox-dravio";
    const QString kept = "/opt /opt/marlox-dravio ";
    const struct {
        const char *action;
        const char *point;
        const char *how;
        QString kept;      // what stays in /opt while it is mounted
        QString leading;   // the folders said to be left as they lead to it
        QString left;      // what stays in /opt once it is unmounted
    } cases[] = {
        {"remove", "/opt/marlox-dravio/bin/volume", "tmpfs",
         kept + f + "/bin " + f + "/bin/volume " + f + "/bin/volume/file " + f + "/etc " + f + "/etc/qvatab",
         f + "/bin", "marlox-dravio 755 0:0 \nmarlox-dravio/etc 755 0:0 \nmarlox-dravio/etc/qvatab 644 0:0 \n"},
        {"remove", "/opt/marlox-dravio/etc", "bind", kept + f + "/etc " + f + "/etc/qvatab", "",
         "marlox-dravio 755 0:0 \nmarlox-dravio/etc 755 0:0 \nmarlox-dravio/etc/qvatab 644 0:0 \n"},
        {"purge", "/opt/marlox-dravio/etc", "tmpfs", kept + f + "/etc " + f + "/etc/file", f, ""},
        {"purge", "/opt/marlox-dravio/etc/qvatab", "file", kept + f + "/etc " + f + "/etc/qvatab",
         f + ", " + f + "/etc", ""},
        {"purge", "/opt/marlox-dravio", "copy",
         kept + f + "/bin " + f + "/bin/qva " + f + "/bin/reelarm " + f + "/bin/reelcat " + f + "/bin/reelcmd " + f
             + "/etc " + f + "/etc/qvatab",
         "", ""},
        {"remove", "/opt/marlox-dravio", "copy",
         kept + f + "/bin " + f + "/bin/qva " + f + "/bin/reelarm " + f + "/bin/reelcat " + f + "/bin/reelcmd " + f
             + "/etc " + f + "/etc/qvatab",
         "", "marlox-dravio 755 0:0 \nmarlox-dravio/etc 755 0:0 \nmarlox-dravio/etc/qvatab 644 0:0 \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.point);
        QDir(tools()).removeRecursively();
        QDir(view_->filePath("copy")).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(installOlder());
        ASSERT_TRUE(writeFile(sudoers() + "/.DVExemptions.new", "staged\n", QFile::ReadOwner));

        const MountedRun r = withMount(c.point, c.how, {root("/DEBIAN/postrm"), c.action});
        EXPECT_EQ(r.firstStatus, 0) << r.first.toStdString();
        EXPECT_EQ(r.first, kExemptionRemoved + "marlox-dravio: mounted in /opt/marlox-dravio, and left in place: "
                               + c.point + "\n" + (QString(c.point) == f ? kLeftWhole : QString())
                               + (c.leading.isEmpty()
                                      ? QString()
                                      : "marlox-dravio: left in place too, as they lead to a mount point: " + c.leading
                                            + "\n")
                               + (QString(c.action) == "purge" ? mountsLeftAfterPurge({f}) : kMountsLeft));
        EXPECT_EQ(itemsListed(r.after).join(' '), c.kept);
        // The mount where it was, and what is on it as it was.
        EXPECT_EQ(mountsListed(r.after), mountsListed(r.before));
        EXPECT_TRUE(r.before.contains(QString(" ") + c.point + "\n")) << r.before.toStdString();
        for (const QString &line : r.before.split('\n')) {
            if (line.contains(QString(" ") + c.point + "/") && line.contains("  /opt")) {
                EXPECT_TRUE(r.after.contains(line)) << line.toStdString();
            }
        }
        EXPECT_EQ(r.secondStatus, 0) << r.second.toStdString();
        EXPECT_EQ(r.second, "");
        EXPECT_EQ(tree(sudoers()), QString());
        EXPECT_EQ(tree(opt()), c.left);
        EXPECT_EQ(bytes(bound() + "/qvatab"), "tape1 /dev/nst1\n");
    }
}

// What an installation that was cut short left beside the tool folder,
// with file systems mounted in both (a folder in the staging folder, a file
// over the device table of the one set aside, which a search for mounted
// folders alone would miss): one message names each mount point under the
// folder it is in, and the folders left as they lead to one; everything
// else goes, the set-aside tools too.
TEST_F(Postrm, NamesTheMountsOfBothLeftoverFoldersUnderEachAndTakesTheRest)
{
    ASSERT_NO_FATAL_FAILURE(makeBound());
    ASSERT_NO_FATAL_FAILURE(installOlder());
    ASSERT_NO_FATAL_FAILURE(installOlder(false, opt() + "/.marlox-dravio.new"));
    ASSERT_NO_FATAL_FAILURE(installOlder(false, opt() + "/.marlox-dravio.old"));
    const Outcome removal = inView(R"sh(
mkdir /opt/.marlox-dravio.new/bin/volume
mount -t tmpfs -o mode=755 volume /opt/.marlox-dravio.new/bin/volume
echo on the volume > /opt/.marlox-dravio.new/bin/volume/file
mount --bind "$2/qvatab" /opt/.marlox-dravio.old/etc/qvatab
s=0; "$1" purge || s=$?
find /opt | LC_ALL=C sort
cat /opt/.marlox-dravio.new/bin/volume/file /opt/.marlox-dravio.old/etc/qvatab
exit $s)sh",
                                   {root("/DEBIAN/postrm"), bound()});
    EXPECT_EQ(removal.status, 0) << removal.err.toStdString();
    EXPECT_EQ(removal.err, kExemptionRemoved
                               + "marlox-dravio: mounted in /opt/.marlox-dravio.new, and left in place: "
                                 "/opt/.marlox-dravio.new/bin/volume\n"
                                 "marlox-dravio: mounted in /opt/.marlox-dravio.old, and left in place: "
                                 "/opt/.marlox-dravio.old/etc/qvatab\n"
                                 "marlox-dravio: left in place too, as they lead to a mount point: "
                                 "/opt/.marlox-dravio.new, /opt/.marlox-dravio.new/bin, /opt/.marlox-dravio.old, "
                                 "/opt/.marlox-dravio.old/etc\n"
                               + mountsLeftAfterPurge({"/opt/.marlox-dravio.new", "/opt/.marlox-dravio.old"}));
    EXPECT_EQ(removal.out, "/opt\n/opt/.marlox-dravio.new\n/opt/.marlox-dravio.new/bin\n"
                           "/opt/.marlox-dravio.new/bin/volume\n/opt/.marlox-dravio.new/bin/volume/file\n"
                           "/opt/.marlox-dravio.old\n/opt/.marlox-dravio.old/etc\n/opt/.marlox-dravio.old/etc/qvatab\n"
                           "on the volume\ntape1 /dev/nst1\n");
}

// The search for mounts never counts as "none" when it did not see them
// all.  In a view whose mount table cannot be read (an empty /proc), the
// removal takes nothing of the tool folder and says why.  In one whose
// table misses a file system that is mounted (a table of the test's, without
// it), the removal of the folder does not cross into it (an item on
// another file system than the folder that holds it stays): what is on it
// stays.  Both succeed.
TEST_F(Postrm, NeverTakesAFailedSearchForMountsForNone)
{
    const struct {
        const char *name;
        const char *table;   // how the view's /proc/self/mountinfo is made
        QString said;
        QString left;
    } cases[] = {
        {"no mount table", ":",
         "marlox-dravio: the mount table (/proc/self/mountinfo) cannot be read: /opt/marlox-dravio is left in place, "
         "since nothing in it can be told apart from a mount point\n",
         "marlox-dravio/bin/qva\nmarlox-dravio/bin/reelarm\nmarlox-dravio/bin/reelcat\nmarlox-dravio/bin/reelcmd\n"
         "marlox-dravio/etc/file\n"},
        {"a table without the mount", "grep -v ' /opt/marlox-dravio/etc ' \"$t\" > /proc/self/mountinfo",
         "marlox-dravio: /opt/marlox-dravio could not be removed whole: what is left of it stays\n",
         "marlox-dravio/etc/file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tools()).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(installOlder(false));
        const Outcome removal = inView(QString(R"sh(
t="$2"
cat /proc/self/mountinfo > "$t"
mount -t tmpfs -o mode=755 volume /opt/marlox-dravio/etc
echo on the volume > /opt/marlox-dravio/etc/file
grep ' /opt/marlox-dravio/etc ' /proc/self/mountinfo >> "$t"
mount -t tmpfs -o mode=755 proc /proc
mkdir /proc/self
%1
s=0; "$1" purge || s=$?
umount /proc
find /opt -type f -printf '%P\n' | LC_ALL=C sort
exit $s)sh").arg(c.table),
                                       {root("/DEBIAN/postrm"), view_->filePath("table")});
        EXPECT_EQ(removal.status, 0) << removal.err.toStdString();
        EXPECT_TRUE(removal.err.endsWith(c.said)) << removal.err.toStdString();
        EXPECT_EQ(removal.out, c.left);
    }
}

// What an installation that was cut short left in /opt, the tool folder it
// was making and the one it had set aside, goes with the package too; so
// does a set-aside name that is only a link to nothing.
TEST_F(Postrm, TakesWhatAnInstallationLeftHalfDone)
{
    const struct {
        const char *action;
        bool setAsideIsLink;
        QString left;
    } cases[] = {
        {"remove", false, "marlox-dravio 755 0:0 \nmarlox-dravio/etc 755 0:0 \nmarlox-dravio/etc/qvatab 644 0:0 \n"},
        {"purge", false, ""},
        {"purge", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.setAsideIsLink ? " (a link set aside)" : ""));
        QDir(tools()).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(installOlder());
        for (const char *leftover : {"/.marlox-dravio.new/bin", "/.marlox-dravio.old/etc"}) {
            if (c.setAsideIsLink && QByteArray(leftover).startsWith("/.marlox-dravio.old")) {
                ASSERT_TRUE(QFile::link("gone", opt() + "/.marlox-dravio.old"));
                continue;
            }
            ASSERT_TRUE(QDir().mkpath(opt() + leftover));
            ASSERT_TRUE(writeFile(opt() + leftover + "/tool", "half\n", QFile::ReadOwner | QFile::WriteOwner));
        }

        const Outcome removal = inView("exec \"$1\" \"$2\"", {root("/DEBIAN/postrm"), c.action});
        EXPECT_EQ(removal.status, 0) << removal.err.toStdString();
        EXPECT_EQ(removal.out + removal.err, kExemptionRemoved);
        EXPECT_EQ(tree(opt()), c.left);
    }
}

// A folder on the way that is a link is the administrator's: with /opt,
// or /opt/marlox-dravio, a link to a folder elsewhere that holds a tool
// folder, neither "remove" nor "purge" takes anything there, nor the link;
// it says so, and what it leaves (the exemption file goes, and that is
// said too).  /opt is a link in a root of the test's own, which the view
// enters with chroot: the system's folders bound into it, /opt as the
// case lays it out.
TEST_F(Postrm, TakesNothingThroughALink)
{
    const struct {
        const char *where;
        const char *link;     // in the root
        const char *target;   // what it points at
        const char *said;
    } cases[] = {
        {"/opt", "opt", "elsewhere",
         "marlox-dravio: /opt is a link (to elsewhere), which the package never follows: nothing is removed behind "
         "it, and /opt/marlox-dravio stays as it is\n"},
        {"/opt/marlox-dravio", "opt/marlox-dravio", "../elsewhere/marlox-dravio",
         "marlox-dravio: /opt/marlox-dravio is a link (to ../elsewhere/marlox-dravio), which the package never "
         "follows: it is left in place, and so is what it leads to\n"},
    };
    int roots = 0;
    for (const auto &c : cases) {
        for (const char *action : {"remove", "purge"}) {
            SCOPED_TRACE(std::string(c.where) + " " + action);
            // A root of its own for each run: what was bound into the last
            // one went with its view.
            const QString chroot = view_->filePath(QString("root%1").arg(++roots));
            ASSERT_TRUE(QDir().mkpath(chroot + "/opt") && QFile::setPermissions(chroot + "/opt", kFolderMode));
            QDir(chroot).rmdir(c.link);
            ASSERT_NO_FATAL_FAILURE(installOlder(false, chroot + "/elsewhere/marlox-dravio"));
            ASSERT_TRUE(QFile::link(c.target, chroot + "/" + c.link));
            ASSERT_TRUE(writeFile(exemption(), "granted\n", QFile::ReadOwner | QFile::ReadGroup));
            const QString before = tree(chroot + "/elsewhere");

            const Outcome removal = inRoot(chroot, root("/DEBIAN/postrm"), {action});
            EXPECT_EQ(removal.status, 0) << removal.err.toStdString();
            EXPECT_EQ(removal.out + removal.err, kExemptionRemoved + c.said);
            EXPECT_EQ(tree(chroot + "/elsewhere"), before);
            EXPECT_TRUE(QFileInfo(chroot + "/" + c.link).isSymLink());
            EXPECT_EQ(tree(sudoers()), QString());
        }
    }
}

// Only what no one but root can change is removed, as only that is where
// the installation installs: where /, /opt, the tool folder or a folder that
// an installation left belongs to another account, or others may write in
// it (a world-writable /opt with its sticky bit, where an account may
// exchange a folder of hers for a link to /usr between a look and a
// removal), nothing in it is removed, and the removal says why; what is
// sound goes as usual.
TEST_F(Postrm, RemovesNothingWhereAnotherAccountCouldChangeTheWay)
{
    const auto mode = [](const QString &path, mode_t m) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0);
    };
    const auto owner = [](const QString &path, uid_t u) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), u, u), 0);
    };
    const QString refusedThere = ", so another account could change what lies in it: nothing is removed there, and it "
                                 "stays as it is\n";
    const struct {
        const char *name;
        const char *action;
        std::function<void()> weaken;
        QString said;
        QString stays;   // what stays of /opt: the items whose names begin so
    } cases[] = {
        {"/opt writable by everyone, with the sticky bit", "remove", [&] { mode(opt(), 01777); },
         "marlox-dravio: /opt is writable by others than root, so another account could change the way to what lies "
         "in it: nothing is removed in /opt, and /opt/marlox-dravio, /opt/.marlox-dravio.new stays as it is\n",
         ""},
        {"/opt another account's", "purge", [&] { owner(opt(), 65534); },
         "marlox-dravio: /opt belongs to user 65534, not root, so another account could change the way to what lies "
         "in it: nothing is removed in /opt, and /opt/marlox-dravio, /opt/.marlox-dravio.new stays as it is\n",
         ""},
        {"the tool folder writable by its group", "remove", [&] { mode(tools(), 0775); },
         "marlox-dravio: /opt/marlox-dravio is writable by others than root" + refusedThere, "marlox-dravio"},
        {"the tool folder another account's", "purge", [&] { owner(tools(), 65534); },
         "marlox-dravio: /opt/marlox-dravio belongs to user 65534, not root" + refusedThere, "marlox-dravio"},
        {"a folder left by an installation, writable by everyone", "purge",
         [&] { mode(opt() + "/.marlox-dravio.new", 0777); },
         "marlox-dravio: /opt/.marlox-dravio.new is writable by others than root" + refusedThere,
         ".marlox-dravio.new"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run("rm", {"-rf", "--", tools(), opt() + "/.marlox-dravio.new"});
        ASSERT_NO_FATAL_FAILURE(mode(opt(), 0755));
        ASSERT_NO_FATAL_FAILURE(owner(opt(), 0));
        ASSERT_NO_FATAL_FAILURE(installOlder(false));
        ASSERT_NO_FATAL_FAILURE(installOlder(false, opt() + "/.marlox-dravio.new"));
        ASSERT_NO_FATAL_FAILURE(c.weaken());
        QStringList stays = tree(opt()).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^\\Q" + c.stays));
        stays.append(QString());

        const Outcome removal = inView("exec \"$1\" \"$2\"", {root("/DEBIAN/postrm"), c.action});
        EXPECT_EQ(removal.status, 0) << removal.err.toStdString();
        EXPECT_EQ(removal.out + removal.err, c.said);
        EXPECT_EQ(tree(opt()), stays.join('\n'));
    }
    mode(opt(), 0755);
    owner(opt(), 0);

    // A / that others may write in, in a root of the test's own (entered
    // with chroot), with a tool folder in its /opt.
    SCOPED_TRACE("/ writable by everyone");
    const QString chroot = view_->filePath("root");
    ASSERT_TRUE(QDir().mkpath(chroot + "/opt"));
    ASSERT_NO_FATAL_FAILURE(mode(chroot + "/opt", 0755));
    ASSERT_NO_FATAL_FAILURE(installOlder(false, chroot + "/opt/marlox-dravio"));
    ASSERT_NO_FATAL_FAILURE(mode(chroot, 0777));
    const QString before = tree(chroot + "/opt");
    const Outcome removal = inRoot(chroot, root("/DEBIAN/postrm"), {"purge"});
    mode(chroot, 0755);
    EXPECT_EQ(removal.status, 0) << removal.err.toStdString();
    EXPECT_EQ(removal.out + removal.err,
              "marlox-dravio: / is writable by others than root, so another account could change the way to what lies "
              "in it: nothing is removed in /opt, and /opt/marlox-dravio stays as it is\n");
    EXPECT_EQ(tree(chroot + "/opt"), before);
}

// The removal takes only what lies in the folders it judged, through those
// very folders: the tool folder exchanged for a link to another folder
// (which stands for /usr here) after the removal looked at it changes
// nothing there.  The exchange is made at a chosen point, by a stand-in
// for rm or stat on the removal's PATH: when rm is about to take bin/, when
// it is about to take etc/qvatab in a folder it walks as that leads to a
// mount, and right after the tool folder was looked at, before it is
// entered.  The folder that stands for /usr keeps everything; what goes is
// the judged folder's, which the exchange moved to /opt/.judged.
TEST_F(Postrm, RemovesThroughTheFolderItJudgedWhenTheWayChanges)
{
    const QString standins = view_->filePath("standins");
    const QString usr = view_->filePath("usr");
    ASSERT_TRUE(QDir().mkpath(standins));
    // rm or stat, as it is named, ahead of the real one on PATH.  Once,
    // when it is the one named in WHEN and its last argument names TRIGGER
    // (rm: before it runs; stat: after), it moves the tool folder to
    // /opt/.judged and puts a link to USR in its place.
    ASSERT_TRUE(writeFile(standins + "/rm", R"sh(#!/bin/sh
for last; do :; done
exchange() {
    if [ "${0##*/}" = "$WHEN" ] && [ "${last##*/}" = "$TRIGGER" ] && mkdir "$MARK" 2>/dev/null; then
        mv -T /opt/marlox-dravio /opt/.judged && ln -s "$USR" /opt/marlox-dravio
    fi
}
PATH="${PATH#*:}"
if [ "${0##*/}" = rm ]; then
    exchange
    exec rm "$@"
fi
s=0
stat "$@" || s=$?
exchange
exit $s
)sh",
                          kToolMode));
    ASSERT_TRUE(QFile::link("rm", standins + "/stat"));
    const QString mark = view_->filePath("exchanged");
    const QString older = "bin 755 0:0 \nbin/qva 755 0:0 \nbin/reelarm 755 0:0 \nbin/reelcat 755 0:0 \n"
                          "bin/reelcmd 755 0:0 \netc 755 0:0 \netc/qvatab 644 0:0 \n";
    const struct {
        const char *when;
        const char *action;
        const char *standin;
        const char *trigger;
        bool mount;      // a tmpfs on etc/volume, so that etc/ and the tool folder lead to a mount
        QString judged;  // what stays of the judged folder
    } cases[] = {
        {"rm about to take bin/", "remove", "rm", "bin", false, "etc 755 0:0 \netc/qvatab 644 0:0 \n"},
        {"rm about to take etc/qvatab in the walk to a mount", "purge", "rm", "qvatab", true,
         "etc 755 0:0 \netc/volume 755 0:0 \n"},
        {"stat just after the tool folder was looked at", "remove", "stat", "marlox-dravio", false, older},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.when);
        run("rm", {"-rf", "--", tools(), opt() + "/.judged", usr, mark});
        ASSERT_NO_FATAL_FAILURE(installOlder(false));
        ASSERT_NO_FATAL_FAILURE(installOlder(false, usr));
        ASSERT_EQ(tree(usr), older);

        const Outcome removal = inView(R"sh(
export WHEN="$4" TRIGGER="$5" MARK="$6" USR="$7"
if [ -n "$8" ]; then
    mkdir -m 755 /opt/marlox-dravio/etc/volume
    mount -t tmpfs -o mode=755 volume /opt/marlox-dravio/etc/volume
    echo on the volume > /opt/marlox-dravio/etc/volume/file
fi
PATH="$2:$PATH" exec "$1" "$3")sh",
                                       {root("/DEBIAN/postrm"), standins, c.action, c.standin, c.trigger, mark, usr,
                                        c.mount ? "mount" : ""});
        EXPECT_EQ(removal.status, 0) << removal.err.toStdString();
        ASSERT_TRUE(QFileInfo(tools()).isSymLink()) << "the exchange was not made: " << removal.err.toStdString();
        EXPECT_EQ(tree(usr), older) << removal.err.toStdString();
        EXPECT_EQ(tree(opt() + "/.judged"), c.judged) << removal.err.toStdString();
    }
    run("rm", {"-rf", "--", tools(), opt() + "/.judged"});
}

// The package as apt installs and removes it, in a root of the test's own:
// the machine's root with a layer of the test's above it (an overlay on a
// file system of the view's, gone with it), entered with chroot, so that
// apt and dpkg work on that root's copy of the package database and
// nothing reaches the machine's.  Its /opt is empty, and no manual page
// index is made.
class Apt : public Package {
protected:
    void SetUp() override
    {
        Package::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "needs root for a root of its own";
        for (const char *program : {"unshare", "apt-get", "chroot"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                DRAVIO_SKIP_UNLESS_CI << "needs " << program;
        work_ = std::make_unique<QTemporaryDir>(dir_->filePath("apt.XXXXXX"));
        ASSERT_TRUE(work_->isValid());
        // Another package, which apt installs while this one is removed.
        const QString other = work_->filePath("other");
        ASSERT_TRUE(QDir().mkpath(other + "/DEBIAN") && QDir().mkpath(other + "/usr/share/doc/dravio-test-other"));
        ASSERT_TRUE(writeFile(other + "/DEBIAN/control",
                              "Package: dravio-test-other\nVersion: 1\nArchitecture: all\n"
                              "Maintainer: Marlox Dravio tests <tests@example.invalid>\n"
                              "Description: a package of the package tests\n",
                              kTableMode));
        ASSERT_TRUE(writeFile(other + "/usr/share/doc/dravio-test-other/copyright", "none\n", kTableMode));
        const Outcome built = run("dpkg-deb", {"--root-owner-group", "-b", other, work_->filePath("other.deb")});
        ASSERT_EQ(built.status, 0) << built.out.toStdString() << built.err.toStdString();
    }

    // Runs the shell command lines `script` in the root, after the package
    // and the other one were put in its /debs.  What `step <name>
    // <command>` runs is recorded: "--- <name>", its output, "--- status
    // <n>"; `apt <arguments>` is the step "apt-get <arguments>".
    Outcome inRoot(const QString &script) const
    {
        const QString setup = R"sh(set -e
w="$1"
mkdir "$w"
mount -t tmpfs -o mode=755 layer "$w"
mkdir "$w/upper" "$w/work" "$w/root"
r="$w/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$w/upper,workdir=$w/work" "$r"
mount --rbind /proc "$r/proc"
mount --rbind /dev "$r/dev"
mount -t tmpfs -o mode=1777 tmp "$r/tmp"
mount -t tmpfs -o mode=755 opt "$r/opt"
rm -f "$r/var/lib/man-db/auto-update"
mkdir "$r/debs"
cp "$2" "$r/debs/marlox-dravio.deb"
cp "$3" "$r/debs/other.deb"
exec chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C sh -c "$4")sh";
        const QString steps =
            "step() { echo \"--- $1\"; shift; s=0; \"$@\" 2>&1 || s=$?; echo \"--- status $s\"; }\n"
            "apt() { step \"apt-get $*\" apt-get -q -y -o Dpkg::Use-Pty=0 --no-install-recommends \"$@\"; }\n"
            + script;
        return run("unshare", {"--mount", "--propagation", "private", "sh", "-c", setup, "sh", work_->filePath("layer"),
                               deb_, work_->filePath("other.deb"), steps},
                   {}, 600000);
    }
    // What the step `command` said, and its status (-1: it did not run).
    static std::pair<QString, int> said(const Outcome &o, const QString &command)
    {
        const QString from = "--- " + command + "\n";
        if (!o.out.contains(from))
            return {o.out + o.err, -1};
        const QString rest = o.out.section(from, 1);
        const auto end = QRegularExpression("^--- status (\\d+)$", QRegularExpression::MultilineOption).match(rest);
        return {rest.left(end.capturedStart()), end.hasMatch() ? end.captured(1).toInt() : -1};
    }

    std::unique_ptr<QTemporaryDir> work_;
};

// What the issue of a stuck apt was: a file system mounted over the tool
// folder's etc/ (a tmpfs).  apt's removal of the package goes through,
// naming the mount point and leaving it; apt then installs another package
// straight away; once it is unmounted, apt's purge leaves nothing of the
// package: not in dpkg's database, not in /opt, not in /etc/sudoers.d.
TEST_F(Apt, ARemovalPastAMountLeavesAptWorkingAndThePurgeTakesTheRest)
{
    const Outcome o = inRoot(R"sh(
mkdir -m 755 /opt/marlox-dravio
apt install /debs/marlox-dravio.deb
step installed ls /opt/marlox-dravio/bin/reelcmd /etc/sudoers.d/DVExemptions
mount -t tmpfs -o mode=755 volume /opt/marlox-dravio/etc
echo on the volume > /opt/marlox-dravio/etc/file
apt remove marlox-dravio
step volume cat /opt/marlox-dravio/etc/file
apt install /debs/other.deb
umount /opt/marlox-dravio/etc
apt purge marlox-dravio
step left sh -c 'find /opt -mindepth 1; ls /etc/sudoers.d | grep DV; dpkg-query -W -f "\${Package} \${db:Status-Abbrev}\n" | grep dravio')sh");
    ASSERT_TRUE(o.out.contains("--- status")) << o.out.toStdString() << o.err.toStdString();
    const auto installed = said(o, "apt-get install /debs/marlox-dravio.deb");
    ASSERT_EQ(installed.second, 0) << installed.first.toStdString();
    const auto laidOut = said(o, "installed");
    EXPECT_EQ(laidOut.second, 0) << laidOut.first.toStdString();

    const auto removed = said(o, "apt-get remove marlox-dravio");
    EXPECT_EQ(removed.second, 0) << removed.first.toStdString();
    EXPECT_TRUE(removed.first.contains(kExemptionRemoved)) << removed.first.toStdString();
    EXPECT_TRUE(removed.first.contains("marlox-dravio: mounted in /opt/marlox-dravio, and left in place: "
                                       "/opt/marlox-dravio/etc\n" + kMountsLeft))
        << removed.first.toStdString();
    EXPECT_EQ(said(o, "volume"), std::make_pair(QString("on the volume\n"), 0));

    const auto other = said(o, "apt-get install /debs/other.deb");
    EXPECT_EQ(other.second, 0) << other.first.toStdString();

    const auto purged = said(o, "apt-get purge marlox-dravio");
    EXPECT_EQ(purged.second, 0) << purged.first.toStdString();
    EXPECT_EQ(said(o, "left").first, "dravio-test-other ii \n");
}

// A purge past a mount (a tmpfs over the tool folder's etc/): no package
// is left to purge, so its words name what stays and give the command that
// removes it by hand, which, run as given once it is unmounted, leaves
// nothing in /opt.  (apt's purge is dpkg's removal, then its purge: the
// removal's words come first, the purge's last.)
TEST_F(Apt, APurgePastAMountSaysHowToRemoveWhatStays)
{
    const Outcome o = inRoot(R"sh(
mkdir -m 755 /opt/marlox-dravio
apt install /debs/marlox-dravio.deb
mount -t tmpfs -o mode=755 volume /opt/marlox-dravio/etc
echo on the volume > /opt/marlox-dravio/etc/file
apt purge marlox-dravio | tee /tmp/purged
umount /opt/marlox-dravio/etc
step 'by hand' sh -c "$(sed -n 's/^marlox-dravio: .* by hand: //p' /tmp/purged)"
step left sh -c 'find /opt -mindepth 1; dpkg-query -W -f "\${db:Status-Abbrev}\n" marlox-dravio 2>&1')sh");
    ASSERT_TRUE(o.out.contains("--- status")) << o.out.toStdString() << o.err.toStdString();
    const auto installed = said(o, "apt-get install /debs/marlox-dravio.deb");
    ASSERT_EQ(installed.second, 0) << installed.first.toStdString();

    const auto purged = said(o, "apt-get purge marlox-dravio");
    EXPECT_EQ(purged.second, 0) << purged.first.toStdString();
    const QString purge = purged.first.section("Purging configuration files for marlox-dravio", 1);
    EXPECT_TRUE(purge.contains("\nmarlox-dravio: mounted in /opt/marlox-dravio, and left in place: "
                               "/opt/marlox-dravio/etc\nmarlox-dravio: left in place too, as they lead to a mount "
                               "point: /opt/marlox-dravio\n"
                               + mountsLeftAfterPurge({"/opt/marlox-dravio"})))
        << purged.first.toStdString();
    EXPECT_FALSE(purge.contains("apt purge")) << purged.first.toStdString();

    EXPECT_EQ(said(o, "by hand"), std::make_pair(QString(), 0));
    EXPECT_EQ(said(o, "left"), std::make_pair(QString("dpkg-query: no packages found matching marlox-dravio\n"), 1));
}

// A configuration that stops at a mount in the tool folder (a tmpfs on a
// new mnt/): while the folder holds this version's tools, a reinstall
// passes it by without a word; once a tool in it is older, the postinst
// names the mount, says that the next start installs the folder, and the
// package is configured all the same, the folder as it was.  apt then
// installs another package straight away.
TEST_F(Apt, AConfigurationPastAMountLeavesAptWorking)
{
    const Outcome o = inRoot(R"sh(
reinstall() { step "$1" apt-get -q -y -o Dpkg::Use-Pty=0 --no-install-recommends install --reinstall /debs/marlox-dravio.deb; }
mkdir -m 755 /opt/marlox-dravio
apt install /debs/marlox-dravio.deb
mkdir -m 755 /opt/marlox-dravio/mnt
mount -t tmpfs -o mode=755 volume /opt/marlox-dravio/mnt
echo on the volume > /opt/marlox-dravio/mnt/file
reinstall 'up to date'
echo 'an older reelcmd' > /opt/marlox-dravio/bin/reelcmd
reinstall 'an update needed'
step left sh -c 'dpkg-query -W -f "\${db:Status-Abbrev}\n" marlox-dravio; cat /opt/marlox-dravio/bin/reelcmd /opt/marlox-dravio/mnt/file; ls /etc/sudoers.d/DVExemptions'
apt install /debs/other.deb)sh");
    ASSERT_TRUE(o.out.contains("--- status")) << o.out.toStdString() << o.err.toStdString();
    const auto installed = said(o, "apt-get install /debs/marlox-dravio.deb");
    ASSERT_EQ(installed.second, 0) << installed.first.toStdString();

    const auto upToDate = said(o, "up to date");
    EXPECT_EQ(upToDate.second, 0) << upToDate.first.toStdString();
    EXPECT_FALSE(upToDate.first.contains("install-tools:")) << upToDate.first.toStdString();
    EXPECT_FALSE(upToDate.first.contains("marlox-dravio: ")) << upToDate.first.toStdString();

    const auto update = said(o, "an update needed");
    EXPECT_EQ(update.second, 0) << update.first.toStdString();
    EXPECT_TRUE(update.first.contains("install-tools: Marlox Dravio could not install its helper tools: a file system "
                                      "is mounted on /opt/marlox-dravio/mnt: /opt/marlox-dravio is left in place\n"
                                      + kLeftToTheNextStart))
        << update.first.toStdString();
    EXPECT_EQ(said(o, "left"),
              std::make_pair(QString("ii \nan older reelcmd\non the volume\n/etc/sudoers.d/DVExemptions\n"), 0));

    const auto other = said(o, "apt-get install /debs/other.deb");
    EXPECT_EQ(other.second, 0) << other.first.toStdString();
}

// What git says of the source tree: its last commit's time (0 when it is
// no git checkout), and what the tree holds that is not that commit (git
// status, short).  Someone else's clone is read all the same.
const QStringList kGit = {"-c", "safe.directory=*", "-C", DRAVIO_SOURCE_DIR};
qint64 lastCommitTime()
{
    const Outcome commit = run("git", kGit + QStringList{"log", "-1", "--format=%ct"});
    return commit.status == 0 ? commit.out.trimmed().toLongLong() : 0;
}

// The environment of a build by hand: nothing of this suite's build.
QProcessEnvironment byHand()
{
    QProcessEnvironment env;
    for (const char *name : {"PATH", "HOME", "TMPDIR", "LANG"})
        if (qEnvironmentVariableIsSet(name))
            env.insert(name, qEnvironmentVariable(name));
    return env;
}

// `cmake` configuring the tree `source` into the folder `build` (by
// default `source`/build-deb) as the README makes the package (no tests),
// with this build's build type and compilers; `then`, a shell command line,
// follows in that folder ("$1" is cmake, "$7" cpack).
Outcome configure(const QString &source, const QString &then, const QProcessEnvironment &env, const char *umask,
                  int limitMs, const QString &build = {})
{
    return run("sh",
               {"-c",
                "umask \"$2\" && \"$1\" -S \"$3\" -B \"$8\" -G Ninja -DDRAVIO_BUILD_TESTS=OFF "
                "-DCMAKE_BUILD_TYPE=\"$4\" -DCMAKE_C_COMPILER=\"$5\" -DCMAKE_CXX_COMPILER=\"$6\" && "
                "cd \"$8\" && "
                    + then,
                "sh", CMAKE_COMMAND, umask, source, BUILD_TYPE, C_COMPILER, CXX_COMPILER, CPACK_COMMAND,
                build.isEmpty() ? source + "/build-deb" : build},
               env, limitMs);
}

// The package's date in a tree without git: `git archive` of the last
// commit, only configured, takes the time of its CMakeLists.txt, which is
// the commit's, and the changelog's date is that time (not the time of the
// configuration).
TEST(PackageDate, WithoutGitItIsTheTimeOfCMakeLists)
{
    for (const char *program : {"git", "ninja", "tar"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            DRAVIO_SKIP_UNLESS_CI << "needs " << program;
    const qint64 commit = lastCommitTime();
    if (commit == 0)
        DRAVIO_SKIP_UNLESS_CI << DRAVIO_SOURCE_DIR << " is no git checkout: there is no commit to archive";
    QTemporaryDir base(QString::fromStdString(dravio::test::TemporaryBase()) + "/dravio-date.XXXXXX");
    ASSERT_TRUE(base.isValid());
    const QString archived = base.filePath("archived src");
    ASSERT_TRUE(QDir().mkpath(archived));
    const Outcome unpacked = run("sh", {"-c", "git -c safe.directory='*' -C \"$1\" archive HEAD | tar -x -C \"$2\"", "sh",
                                        DRAVIO_SOURCE_DIR, archived});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err.toStdString();
    const Outcome configured = configure(archived, "true", byHand(), "022", 300000);
    ASSERT_EQ(configured.status, 0) << configured.out.right(4000).toStdString() << configured.err.toStdString();
    EXPECT_TRUE(configured.out.contains(QString("The package's date: %1 (the time of CMakeLists.txt)").arg(commit)))
        << configured.out.toStdString();
    const QString changelog = text(archived + "/build-deb/packaging/doc/changelog");
    const auto trailer = QRegularExpression("^ -- .+>  (.+)$", QRegularExpression::MultilineOption).match(changelog);
    ASSERT_TRUE(trailer.hasMatch()) << changelog.toStdString();
    EXPECT_EQ(QDateTime::fromString(trailer.captured(1), Qt::RFC2822Date).toSecsSinceEpoch(), commit)
        << trailer.captured(1).toStdString();
}

// The package of this build and that of a fresh build elsewhere, on a path
// with a blank, with umask 077 (where this one is made with 022), without a
// compiler cache: the two are the same, byte for byte; where they are not,
// what differs is named.  Where this build is of the last commit (a clean
// checkout, its date the commit's), the fresh build is of a clone and takes
// its date from git itself.  Otherwise (files changed or added since, or a
// date of its own) it is of a copy of the same files, given this build's
// date (SOURCE_DATE_EPOCH), and says so; the date without git is
// PackageDate's to check.  Where this build went through a compiler
// launcher (ccache), its programs are not those of a build by hand (ccache
// may give the compiler relative paths, which end up in the debug
// information and so in the build id): then the test says so, and this
// build's side is a second fresh build, in a folder without a blank, with
// umask 022, whose build folder lies outside its tree, at another depth
// (the other's lies inside).
TEST(Reproducible, ABuildElsewhereGivesThisBuildsPackage)
{
    for (const char *program : {"git", "ninja", "dpkg-deb", "tar", "sha256sum"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            DRAVIO_SKIP_UNLESS_CI << "needs " << program;
    const qint64 commit = lastCommitTime();
    if (commit == 0)
        DRAVIO_SKIP_UNLESS_CI << DRAVIO_SOURCE_DIR << " is no git checkout: there is no commit to build";
    const qint64 epoch = PACKAGE_EPOCH;
    const Outcome status = run("git", kGit + QStringList{"status", "--porcelain"});
    ASSERT_EQ(status.status, 0) << status.err.toStdString();

    QTemporaryDir base(QString::fromStdString(dravio::test::TemporaryBase()) + "/dravio-reproducible.XXXXXX");
    ASSERT_TRUE(base.isValid());
    QProcessEnvironment env = byHand();
    QString from;
    // A tree of the files this build was made from, at `source`.
    std::function<void(const QString &)> lay;
    if (status.out.isEmpty() && epoch == commit) {
        lay = [](const QString &source) {
            const Outcome cloned = run("git", QStringList{"-c", "safe.directory=*", "clone", "-q", "--no-hardlinks",
                                                          DRAVIO_SOURCE_DIR, source});
            ASSERT_EQ(cloned.status, 0) << cloned.err.toStdString();
        };
        from = "(the last commit)";
    } else {
        std::cout << "This build is not of the last commit as it stands ("
                  << (status.out.isEmpty() ? QString("its date, %1, is not the commit's, %2").arg(epoch).arg(commit)
                                           : "changed: " + status.out.trimmed().replace('\n', ", "))
                         .toStdString()
                  << "): the fresh build is of a copy of its files, with its date.\n";
        lay = [](const QString &source) {
            ASSERT_TRUE(QDir().mkpath(source));
            // Tracked and new files, not the ignored ones (the build); a
            // deleted one is left out.
            const Outcome copied =
                run("sh", {"-c", "git -c safe.directory='*' -C \"$1\" ls-files -z -c -o --exclude-standard "
                                 "| tar -c -C \"$1\" --null -T - --ignore-failed-read | tar -x -C \"$2\"",
                           "sh", DRAVIO_SOURCE_DIR, source});
            ASSERT_EQ(copied.status, 0) << copied.err.toStdString();
        };
        env.insert("SOURCE_DATE_EPOCH", QString::number(epoch));
        from = "(SOURCE_DATE_EPOCH)";
    }
    // A fresh build and its package, two jobs as a machine with two cores
    // has; the folder the package is in.
    const auto build = [&](const QString &source, const QString &folder, const char *umask) {
        ASSERT_NO_FATAL_FAILURE(lay(source));
        const Outcome made =
            configure(source, "\"$1\" --build . -j 2 && \"$7\" -G DEB", env, umask, 1500 * 1000, folder);
        ASSERT_EQ(made.status, 0) << made.out.right(4000).toStdString() << made.err.right(4000).toStdString();
        EXPECT_TRUE(made.out.contains(QString("The package's date: %1 %2").arg(epoch).arg(from)))
            << made.out.left(4000).toStdString();
    };

    QStringList folders;
    if (QString(COMPILER_LAUNCHER).isEmpty()) {
        const Outcome ours = run("sh", {"-c", "umask 022 && exec \"$1\" -G DEB --config \"$2\" -B \"$3\"", "sh",
                                        CPACK_COMMAND, CPACK_CONFIG, base.filePath("ours")});
        ASSERT_EQ(ours.status, 0) << ours.out.toStdString() << ours.err.toStdString();
        folders << base.filePath("ours");
    } else {
        std::cout << "This build went through " << COMPILER_LAUNCHER
                  << ": its side is a fresh build as well, without it.\n";
        ASSERT_NO_FATAL_FAILURE(build(base.filePath("a/src"), base.filePath("a/builds/deb"), "022"));
        folders << base.filePath("a/builds/deb");
    }
    const QString source = base.filePath("another build folder/src");
    ASSERT_NO_FATAL_FAILURE(build(source, source + "/build-deb", "077"));
    folders << source + "/build-deb";
    QStringList debs;
    for (const QString &folder : folders) {
        const QStringList built = QDir(folder).entryList({"marlox-dravio_" PACKAGE_VERSION "_*.deb"});
        ASSERT_EQ(built.size(), 1) << folder.toStdString();
        debs << folder + "/" + built.first();
    }
    if (bytes(debs[0]) == bytes(debs[1]))
        return;

    // What differs: the archive's members, the entries (mode, owner, size,
    // time, order) and the files' digests.
    QString differences;
    const auto compare = [&](const QString &what, const QString &script) {
        const QStringList a = run("sh", {"-c", script, "sh", debs[0]}).out.split('\n');
        const QStringList b = run("sh", {"-c", script, "sh", debs[1]}).out.split('\n');
        for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
            const QString x = a.value(i), y = b.value(i);
            if (x != y)
                differences += what + ":\n  " + x + "\n  " + y + '\n';
        }
    };
    compare("members", "ar tv \"$1\" | sed 's/^/  /'; ar p \"$1\" control.tar.gz | sha256sum; "
                       "ar p \"$1\" control.tar.xz | sha256sum");
    compare("files", "dpkg-deb --fsys-tarfile \"$1\" | TZ=UTC0 tar -tv --full-time");
    compare("control files", "dpkg-deb --ctrl-tarfile \"$1\" | TZ=UTC0 tar -tv --full-time");
    compare("digests", "d=$(mktemp -d) && dpkg-deb -R \"$1\" \"$d\" && cd \"$d\" && find . -type f -exec sha256sum {} + "
                       "| sort -k 2; rm -rf \"$d\"");
    ADD_FAILURE() << debs[0].toStdString() << " and " << debs[1].toStdString() << " differ:\n"
                  << differences.toStdString();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
