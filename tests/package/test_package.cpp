// The Debian package, made from this build as `cpack -G DEB` makes it, in
// the test's own folder: its control fields and dependencies, every file
// with its mode and owner, the desktop entry and the icons, the manual
// pages against the README's tables, lintian's verdict, the packaged tools'
// --help and --version, and the packaged application started through
// /usr/bin/marlox-dravio to its main window.  Nothing is installed into the
// machine: the package is only unpacked (dpkg-deb -x) into the test's folder.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>

#include <unistd.h>

#include "InstalledRoot.h"
#include "Required.h"
#include "TemporaryBase.h"

// Failure messages show texts as text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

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

const QStringList kIconSizes = {"16", "22", "24", "32", "48", "64", "128", "256"};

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
        deb_ = dir_->filePath("out/marlox-dravio_" DRAVIO_VERSION "_" + arch_ + ".deb");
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
    EXPECT_EQ(field("Version"), DRAVIO_VERSION);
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
    // The maintainer script that takes away what the application installed.
    EXPECT_TRUE(QFileInfo(root("/DEBIAN/postrm")).isExecutable());
    EXPECT_EQ(run("sh", {"-n", root("/DEBIAN/postrm")}).status, 0);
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

TEST_F(Package, ManualPagesRenderAndFollowTheReadme)
{
    QString tools;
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
            tools += text(page);
            EXPECT_TRUE(shown.out.contains("\nEXIT STATUS\n")) << name.toStdString();
        }
    }
    tools.replace('\n', ' ');

    // Every exit code and every value range of the README's tables.
    const QString readme = text(DRAVIO_SOURCE_DIR "/README.md");
    const QString codes = readme.section("## Tool exit codes", 1).section("\n## ", 0, 0);
    const QString ranges = readme.section("## Tool arguments", 1).section("\n## ", 0, 0);
    int rows = 0;
    for (const auto &m : QRegularExpression("^\\| (\\d+) \\|", QRegularExpression::MultilineOption).globalMatch(codes)) {
        ++rows;
        EXPECT_TRUE(tools.contains(".B " + m.captured(1) + " ")) << "exit code " << m.captured(1).toStdString();
    }
    for (const auto &m :
         QRegularExpression("^\\| [^|]+ \\| (\\d+ to \\d+)", QRegularExpression::MultilineOption).globalMatch(ranges)) {
        ++rows;
        EXPECT_TRUE(tools.contains(m.captured(1))) << "range " << m.captured(1).toStdString();
    }
    EXPECT_GE(rows, 12) << "the README's tables were not found";

    // Every command that reelcmd's usage lists has its entry.
    const Outcome usage = run(root("/usr/bin/reelcmd"), {"--help"});
    const QString reelcmd = text(manualPage("reelcmd"));
    for (const auto &m : QRegularExpression("^  ([a-z]+) +(?:\\[?x\\]? +)?- ", QRegularExpression::MultilineOption)
                             .globalMatch(usage.out))
        EXPECT_TRUE(reelcmd.contains(QRegularExpression("^\\.BR " + m.captured(1) + " ",
                                                        QRegularExpression::MultilineOption)))
            << "command " << m.captured(1).toStdString();
}

TEST_F(Package, LintianFindsNoErrorOrWarning)
{
    const Outcome lint = run("lintian", {"--tag-display-limit", "0", deb_});
    const QStringList findings = lint.out.split('\n', Qt::SkipEmptyParts);
    for (const QString &f : findings)
        EXPECT_FALSE(f.startsWith("E: ") || f.startsWith("W: ")) << f.toStdString();
    EXPECT_EQ(lint.status, 0) << lint.out.toStdString() << lint.err.toStdString();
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

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
