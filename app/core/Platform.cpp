/*
 * Decides once per process where the system folders live: under the folder named by DRAVIO_ROOT,
 * or the real ones when it is unset. That folder is used only when it and every folder above it
 * belong to root, no one else can write to them, and they lie on a file system that root mounted.
 * Files and folders are checked with lstat against the same rules, and with /proc/self/mountinfo
 * and /run/mount/utab to tell how their file system was mounted. When the process runs as root,
 * DecideFolders replaces any home, XDG, temporary, runtime or Desktop folder that fails these
 * checks, and notes each replacement. Child processes get a fixed search path and a filtered
 * environment. Timing reads time limits that environment variables can override.
 */
#include "core/Platform.h"

#include "core/RootEnvironment.h"
#include "core/TreeRemoval.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The process environment, walked in ChildEnvironment to copy every entry in order.
extern char **environ;

namespace Platform {

namespace {

// Trailing slashes are dropped so the prefix joins cleanly with absolute paths: "/srv/r//" gives
// "/srv/r", and "/" gives an empty string, which means the real system folders.
QString rootSetting()
{
    QString root = qEnvironmentVariable("DRAVIO_ROOT");
    while (root.endsWith('/'))
        root.chop(1);
    return root;
}

// Why the folder may not hold the system folders; empty when it may.
QString untrustedBecause(const QString &root)
{
    // cleanPath refuses any path it would change, such as one holding "..", "." or a doubled
    // slash, so the checked path is the one that will be used.
    if (!root.startsWith('/') || QDir::cleanPath(root) != root)
        return QStringLiteral("it is not a plain absolute path");
    QString path;
    const QStringList parts = root.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Builds each prefix in turn: for "/srv/r" the parts are "", "srv" and "r", giving "/",
        // then "/srv", then "/srv/r", so every folder down to the root itself is checked.
        path += (i == 0 ? QStringLiteral("/") : (i == 1 ? QString() : QStringLiteral("/"))) + parts[i];
        struct stat st {};
        // lstat does not follow links, so a link anywhere on the path fails the folder test below.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return path + QStringLiteral(" does not exist");
        if (!S_ISDIR(st.st_mode))
            return path + QStringLiteral(" is not a folder");
        if (st.st_uid != 0)
            return path + QStringLiteral(" is not owned by root");
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            return path + QStringLiteral(" is writable by others than root");
        if (QString foreign = ForeignFileSystem(path); !foreign.isEmpty())
            return foreign;
    }
    return QString();
}

}  // namespace

namespace {

// The root decided on, once for the process.
struct RootDecision {
    bool made = false;
    QString root;   // empty: the real system folders
};
// The decision lives in a function-local static, so it is built on first use.
RootDecision &decision()
{
    static RootDecision d;
    return d;
}

// Any query made before DecideRoot decides the root on the spot, with no reason asked for.
const QString &decidedRoot()
{
    if (!decision().made)
        DecideRoot(nullptr);
    return decision().root;
}

}  // namespace

// Records the root from the environment and reports whether it may be used, filling why with the
// reason when it may not.
bool DecideRoot(QString *why)
{
    RootDecision &d = decision();
    const QString root = rootSetting();
    // Once a process has had its system folders under a root, it never
    // turns to the real ones: with the setting gone, the last root stays.
    if (!root.isEmpty() || !d.made)
        d.root = root;
    d.made = true;
    return RootSettingTrusted(why);
}

// Checks the already decided root, so calling DecideRoot again is the only way to pick up a
// changed DRAVIO_ROOT. An empty root, meaning the real system folders, always passes.
bool RootSettingTrusted(QString *why)
{
    const QString &root = decidedRoot();
    if (root.isEmpty())
        return true;
    const QString because = untrustedBecause(root);
    if (because.isEmpty())
        return true;
    if (why)
        *why = QStringLiteral("DRAVIO_ROOT=") + root + QStringLiteral(" is refused: ") + because
               + QStringLiteral(".  It may name only a folder that every folder above it, and the folder itself, "
                                "belong to root, that no one else can write to, on a file system that root mounted "
                                "from the system itself.");
    return false;
}

QString RootPrefix() { return decidedRoot(); }

// Plain concatenation: with the root "/srv/r", "/etc/x" becomes "/srv/r/etc/x"; with no root the
// path is returned unchanged.
QString Rooted(const QString &absolutePath) { return RootPrefix() + absolutePath; }

QString ToolFolder() { return Rooted("/opt/marlox-dravio"); }

QString ExemptionFile() { return Rooted("/etc/sudoers.d/DVExemptions"); }

QString RootOwner() { return QStringLiteral("root:root"); }

QString LtfsToolPath() { return Rooted("/usr/local/bin/ltfs"); }

// Takes the stat result of an lstat, so a link is reported as a link before any other test. The
// set-user-id test applies only to files. Empty means sound.
QString UnsoundItem(const QString &path, const struct stat &st, bool folder)
{
    if (S_ISLNK(st.st_mode))
        return path + QStringLiteral(" is a link");
    if (folder && !S_ISDIR(st.st_mode))
        return path + QStringLiteral(" is not a folder");
    if (!folder && !S_ISREG(st.st_mode))
        return path + QStringLiteral(" is not a regular file");
    if (st.st_uid != 0)
        return path + QStringLiteral(" belongs to user %1, not root").arg(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path + QStringLiteral(" is writable by others than root");
    if (!folder && (st.st_mode & (S_ISUID | S_ISGID)))
        return path + QStringLiteral(" is set-user-id or set-group-id");
    return ForeignFileSystem(path);
}

// Checks only the folders above path, never path itself. missing tells the caller whether the
// reason is a folder that is absent rather than one that is unsound.
QString UnsoundFoldersAbove(const QString &path, bool *missing)
{
    if (missing)
        *missing = false;
    if (!path.startsWith('/') || QDir::cleanPath(path) != path)
        return path + QStringLiteral(" is not a plain absolute path");
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    QString folder;
    // For "/a/b/c" the parts are a, b and c, and the loop checks "/", "/a" and "/a/b" before
    // stopping short of the last part.
    for (qsizetype i = -1; i < parts.size() - 1; ++i) {
        folder = i < 0 ? QStringLiteral("/") : (i == 0 ? QString() : folder) + '/' + parts[i];
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
            if (missing)
                *missing = true;
            return folder + QStringLiteral(" is missing");
        }
        if (QString why = UnsoundItem(folder, st, true); !why.isEmpty())
            return why;
    }
    return {};
}

// Sound means the folders above are sound and the file itself is a regular file owned by root,
// writable only by root, without set-id bits, on a file system that root mounted.
QString UnsoundFile(const QString &path)
{
    if (QString why = UnsoundFoldersAbove(path); !why.isEmpty())
        return why;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return path + QStringLiteral(" is missing");
    return UnsoundItem(path, st, false);
}

// why is always written, so it must point to a string.
bool LtfsToolSound(QString *why)
{
    QString because;
    if (!RootSettingTrusted(&because)) {
        *why = because;
        return false;
    }
    const QString tool = LtfsToolPath();
    because = UnsoundFile(tool);
    struct stat st {};
    *why = because.isEmpty() || ::lstat(QFile::encodeName(tool).constData(), &st) == 0 ? because : QString();
    return because.isEmpty();
}

namespace {

// What DecideFolders decided, for the process.
struct FolderDecision {
    QStringList notes;
    QString desktop;   // root's Desktop; empty: as the environment says
    QString privateTemp;
    // The process that created the private temporary folder; a child made by fork has another pid
    // and never removes it.
    pid_t madeBy = 0;
};
FolderDecision &folders()
{
    static FolderDecision d;
    return d;
}

// Removes the private temporary folder when the process that made it ends
// (not in a child that leaves by exit()), unless the application's own end
// has done so.
void removePrivateTempAtExit() { RemovePrivateTemp(); }

// What is wrong with using the folder at path as root's: it, or a folder
// above it, is not sound; empty when it is sound, or missing below sound
// folders.
QString unsoundFolder(QString path)
{
    // Trailing slashes are trimmed, but "/" itself is kept.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    bool missing = false;
    if (QString why = UnsoundFoldersAbove(path, &missing); !why.isEmpty())
        return missing ? QString() : why;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? QString() : path + QStringLiteral(" cannot be examined");
    return UnsoundItem(path, st, true);
}

// Root's home from the account database, under the root of the system
// folders; made (0700) when missing.
QString rootHome()
{
    // Falls back to /root when the account database gives no home, and then puts the home under
    // the decided root.
    const passwd *pw = ::getpwuid(0);
    QString home = pw && pw->pw_dir && *pw->pw_dir ? QFile::decodeName(pw->pw_dir) : QStringLiteral("/root");
    home = Rooted(QDir::cleanPath(home));
    // mkdir is tried only when the home is sound or missing. If it already exists, mkdir fails and
    // the failure is ignored.
    if (unsoundFolder(home).isEmpty())
        ::mkdir(QFile::encodeName(home).constData(), 0700);
    return home;
}

void setVariable(const char *name, const QString &value) { qputenv(name, QFile::encodeName(value)); }

}  // namespace

// Made at most once per process: later calls return the same path. The result is empty when
// mkdtemp fails.
QString PrivateTempFolder()
{
    FolderDecision &d = folders();
    if (!d.privateTemp.isEmpty())
        return d.privateTemp;
    // Made where no one else can move it: in /tmp, whose sticky bit keeps
    // others from renaming or removing what is not theirs, when the
    // folders above it are sound; else in the temporary folder, as it is
    // for an ordinary user (for root it has passed the rule).
    QString base = QStringLiteral("/tmp");
    struct stat st {};
    // /tmp counts as sound when it is a root-owned folder below sound folders that is either
    // closed to others or sticky. Processes that do not run as root always use TempFolder.
    const bool tmpSound = UnsoundFoldersAbove(base).isEmpty() && ::lstat("/tmp", &st) == 0 && S_ISDIR(st.st_mode)
                          && st.st_uid == 0 && (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
    if (!tmpSound || ::geteuid() != 0)
        base = TempFolder();
    QByteArray name = QFile::encodeName(base) + "/marlox-dravio.XXXXXX";
    if (!::mkdtemp(name.data()))
        return QString();
    d.privateTemp = QFile::decodeName(name);
    d.madeBy = ::getpid();
    // The static initialiser makes sure the exit handler is registered only once, however many
    // times the folder is made.
    static const bool registered = std::atexit(removePrivateTempAtExit) == 0;
    Q_UNUSED(registered);
    return d.privateTemp;
}

// Returns what could not be removed, with a closing note; an empty list means success or nothing
// to do. Clearing madeBy on success turns the exit handler into a no-op.
QStringList RemovePrivateTemp()
{
    FolderDecision &d = folders();
    if (d.privateTemp.isEmpty() || d.madeBy != ::getpid())
        return {};
    // Never across a mount: a volume still mounted in it keeps every file.
    const TreeRemoval::Result r = TreeRemoval::Remove(d.privateTemp);
    if (!r.removed)
        return r.left + QStringList{d.privateTemp + QStringLiteral(" stays: something in it could not be removed")};
    d.madeBy = 0;
    return {};
}

// When TMPDIR points at the private folder or below it, returns the folder holding the private
// one, so files placed there survive its removal when the process exits.
QString LastingTempFolder()
{
    const QString temp = TempFolder();
    const QString own = folders().privateTemp;
    if (own.isEmpty() || (temp != own && !temp.startsWith(own + QLatin1Char('/'))))
        return temp;
    return QFileInfo(own).path();
}

// Does nothing unless the effective user is root. The order matters: HOME comes first because the
// XDG defaults are built from it, and the configuration folder comes before the Desktop, which is
// read from it.
void DecideFolders()
{
    FolderDecision &d = folders();
    if (::geteuid() != 0)
        return;
    d.notes.clear();
    const QString ownHome = rootHome();
    auto replaced = [&d](const char *name, const QString &was, const QString &why, const QString &now) {
        d.notes.append(QStringLiteral("%1 %2 is not used as root's (%3): %4 instead")
                           .arg(QLatin1String(name), was.isEmpty() ? QStringLiteral("(unset)") : was, why, now));
    };

    // Home: the account database's home for root when HOME is not sound.
    const QString home = qEnvironmentVariable("HOME");
    // An unset HOME counts as unsound, so root always ends up with a home.
    if (const QString why = home.isEmpty() ? QStringLiteral("it is unset") : unsoundFolder(home); !why.isEmpty()) {
        replaced("HOME", home, why, ownHome);
        setVariable("HOME", ownHome);
    }
    // Read back from the environment, so the XDG defaults below use HOME as it is after any
    // replacement.
    const QString decidedHome = qEnvironmentVariable("HOME");

    // The configuration, cache, data and state folders: as set, else below
    // the home; when not sound, the same folder below root's home.
    static const struct {
        const char *name;
        const char *below;
    } xdg[] = {{"XDG_CONFIG_HOME", "/.config"},
               {"XDG_CACHE_HOME", "/.cache"},
               {"XDG_DATA_HOME", "/.local/share"},
               {"XDG_STATE_HOME", "/.local/state"}};
    for (const auto &v : xdg) {
        const QString set = qEnvironmentVariable(v.name);
        // An unset variable is checked at its usual place below the home, for example HOME +
        // "/.config".
        const QString folder = set.isEmpty() ? decidedHome + QLatin1String(v.below) : set;
        if (const QString why = unsoundFolder(folder); !why.isEmpty()) {
            replaced(v.name, folder, why, ownHome + QLatin1String(v.below));
            setVariable(v.name, ownHome + QLatin1String(v.below));
        }
    }

    // The temporary folder, and Qt's runtime folder (which must be the
    // user's alone, 0700): when not sound, the private folder of this run.
    const QString tmp = TempFolder();
    // TempFolder reads TMPDIR, so setting it here moves every later temporary file into the
    // private folder.
    if (const QString why = unsoundFolder(tmp); !why.isEmpty()) {
        const QString own = PrivateTempFolder();
        replaced("TMPDIR", qEnvironmentVariable("TMPDIR").isEmpty() ? tmp : qEnvironmentVariable("TMPDIR"), why,
                 own);
        setVariable("TMPDIR", own);
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString runtimeWhy = runtime.isEmpty() ? QStringLiteral("it is unset") : unsoundFolder(runtime);
    struct stat st {};
    // A runtime folder that passed the checks is still refused if it is missing or has any group
    // or other permission bit set (mode & 077).
    if (runtimeWhy.isEmpty() && (::lstat(QFile::encodeName(runtime).constData(), &st) != 0 || (st.st_mode & 077)))
        runtimeWhy = runtime + QStringLiteral(" is missing or open to others than root");
    if (!runtimeWhy.isEmpty()) {
        const QString own = PrivateTempFolder();
        // When the private folder could not be made, XDG_RUNTIME_DIR is set to an empty value.
        const QString folder = own.isEmpty() ? QString() : own + QStringLiteral("/runtime");
        if (!folder.isEmpty())
            ::mkdir(QFile::encodeName(folder).constData(), 0700);
        replaced("XDG_RUNTIME_DIR", runtime, runtimeWhy, folder);
        setVariable("XDG_RUNTIME_DIR", folder);
    }

    // The Desktop (which the desktop settings in the configuration folder
    // decided on above may name).
    d.desktop.clear();
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        desktop = decidedHome + QStringLiteral("/Desktop");
    if (const QString why = unsoundFolder(desktop); !why.isEmpty()) {
        replaced("The Desktop", desktop, why, ownHome + QStringLiteral("/Desktop"));
        desktop = ownHome + QStringLiteral("/Desktop");
    }
    d.desktop = desktop;
}

QStringList FolderDecisions() { return folders().notes; }

QString PreferencesFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + "/.config";
    QDir().mkpath(dir);
    return dir;
}

QString DesktopFolder()
{
    if (!folders().desktop.isEmpty())
        return folders().desktop;
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return dir.isEmpty() ? QDir::homePath() + "/Desktop" : dir;
}

// Abbreviates the home to "~" for display. For root, the home used is that of the account that
// started the process, when it is known. With home "/home/u", the path "/home/u/x" gives "~/x",
// while "/home/u2" stays as it is, because of the slash test.
QString PersonsPath(const QString &path)
{
    QString home;
    if (::geteuid() != 0) {
        home = QDir::homePath();
    } else if (const qint64 starter = RootEnvironment::Starter(); starter >= 0) {
        if (const passwd *pw = ::getpwuid(uid_t(starter)); pw && pw->pw_dir && *pw->pw_dir)
            home = QFile::decodeName(pw->pw_dir);
    }
    home = QDir::cleanPath(home);
    const QString clean = QDir::cleanPath(path);
    // A home of "/" is ignored; otherwise every path would be abbreviated.
    if (home.isEmpty() || home == QLatin1String("/") || !QDir::isAbsolutePath(home))
        return clean;
    if (clean == home)
        return QStringLiteral("~");
    if (clean.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + clean.mid(home.size());
    return clean;
}

QString BundleFolder() { return QCoreApplication::applicationDirPath(); }

// cleanPath removes trailing and doubled slashes, so results can be compared as strings, as
// LastingTempFolder does.
QString TempFolder()
{
    // TMPDIR as given (a folder that does not exist makes file creation
    // fail rather than fall back to some other place), else /tmp.
    QString dir = qEnvironmentVariable("TMPDIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    return QDir::cleanPath(dir);
}

QString BundleIdentifier() { return QStringLiteral("com.marlox.dravio"); }

QString SystemSearchPath() { return QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"); }

// Wraps the text in single quotes and writes each quote as '\'' so the shell rejoins it: it's
// becomes 'it'\''s'.
QString ShellQuote(const QString &text)
{
    QString out = text;
    out.replace('\'', "'\\''");
    return '\'' + out + '\'';
}

// Without root, the environment is passed on unchanged. As root, PATH is always the fixed search
// path, placed first, and each other variable passes only when RootEnvironment::Keeps accepts it.
QList<QByteArray> ChildEnvironment()
{
    QList<QByteArray> env;
    if (::geteuid() != 0) {
        for (char **e = environ; e && *e; ++e)
            env.append(QByteArray(*e));
        return env;
    }
    env.append("PATH=" + QFile::encodeName(SystemSearchPath()));
    QList<QByteArray> seen;
    for (char **e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        // Entries with no "=", or with an empty name, are dropped.
        if (eq <= 0)
            continue;
        const QByteArray name = entry.left(eq);
        // The first of a name is the one getenv finds.
        if (seen.contains(name))
            continue;
        seen.append(name);
        if (RootEnvironment::Keeps(name, QByteArrayView(entry).sliced(eq + 1), true))
            env.append(entry);
    }
    return env;
}

// Keeps the first entry of each name, so the fixed PATH, listed first for root, wins over any
// later PATH.
QProcessEnvironment ChildProcessEnvironment()
{
    QProcessEnvironment env;
    for (const QByteArray &entry : ChildEnvironment()) {
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0 && !env.contains(QFile::decodeName(entry.left(eq))))
            env.insert(QFile::decodeName(entry.left(eq)), QFile::decodeName(entry.mid(eq + 1)));
    }
    return env;
}

// As root, the bare name is resolved only in the fixed search path, to a regular executable file,
// with links followed; an empty result means it was not found. Without root, the name is returned
// as it is, for the usual PATH lookup.
QString ChildProgram(const QString &name)
{
    if (::geteuid() != 0)
        return name;
    for (const QString &folder : SystemSearchPath().split(QLatin1Char(':'))) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat st {};
        if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.constData(), X_OK) == 0)
            return QFile::decodeName(path);
    }
    return QString();
}

QString Md5Command() { return QStringLiteral("md5sum | cut -d' ' -f1"); }

namespace {

// A mountinfo field with its "\ooo" escapes undone.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // The test on i + 3 makes sure all three digits exist before they are read.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool octal = digits.size() == 3;
            for (const char d : digits)
                octal = octal && d >= '0' && d <= '7';
            if (octal) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

}  // namespace

// Lines with fewer fields, or with no "-" separator after the mount point and options, are
// skipped, which also drops the empty line after the final newline.
QList<Mount> ParseMountInfo(const QByteArray &text)
{
    QList<Mount> mounts;
    for (const QByteArray &line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> f = line.split(' ');
        // The search starts at field 6, past the fixed fields, so a "-" in an earlier field is not
        // taken as the separator.
        const qsizetype dash = f.indexOf("-", 6);
        if (f.size() < 7 || dash < 0 || dash + 2 >= f.size())
            continue;
        // Fills the source, mount point, type, id, root and super options, in that order; the
        // super options are empty when the line ends at the source.
        mounts.append({unescapeMountField(f[dash + 2]), unescapeMountField(f[4]), unescapeMountField(f[dash + 1]),
                       f[0].toInt(), unescapeMountField(f[3]),
                       dash + 3 < f.size() ? unescapeMountField(f[dash + 3]) : QString()});
    }
    return mounts;
}

QList<Mount> MountedFileSystems()
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ParseMountInfo(f.readAll());
}

// Returns why the mount belongs to an account rather than to root, or an empty string when nothing
// shows that it does.
QString ForeignMount(const Mount &m, const QByteArray &utab)
{
    for (const char *automounted : {"/media/", "/run/media/"})
        if (m.mountPoint.startsWith(QLatin1String(automounted)))
            return QStringLiteral("is mounted on %1, below %2, where a desktop mounts the disks of an account")
                .arg(m.mountPoint, QLatin1String(automounted).chopped(1));
    // A FUSE mount counts as foreign when its super options name a user_id other than 0.
    if (m.type == QLatin1String("fuse") || m.type == QLatin1String("fuseblk") || m.type.startsWith(QLatin1String("fuse."))) {
        for (const QString &option : m.superOptions.split(QLatin1Char(',')))
            if (option.startsWith(QLatin1String("user_id=")) && option != QLatin1String("user_id=0"))
                return QStringLiteral("is mounted on %1 through FUSE for user %2").arg(m.mountPoint, option.mid(8));
    }
    // The helpers' table: one line a mount, of KEY=value fields (escaped as
    // in mountinfo), the mount found by its id where the line has one, else
    // by its mount point and root.
    for (const QByteArray &line : utab.split('\n')) {
        QMap<QByteArray, QString> field;
        for (const QByteArray &f : line.split(' ')) {
            const qsizetype eq = f.indexOf('=');
            if (eq > 0)
                field.insert(f.left(eq), unescapeMountField(f.mid(eq + 1)));
        }
        // A line with an ID matches only on the mount id. Otherwise it matches on the mount point,
        // together with the root when the line gives one.
        const bool same = field.contains("ID") ? field.value("ID") == QString::number(m.id)
                                               : field.value("TARGET") == m.mountPoint
                                                     && (!field.contains("ROOT") || field.value("ROOT") == m.root);
        if (!same)
            continue;
        for (const QString &option : field.value("OPTS").split(QLatin1Char(','))) {
            if (option == QLatin1String("user") || option.startsWith(QLatin1String("user=")))
                return QStringLiteral("is mounted on %1 by an account (%2)").arg(m.mountPoint, option);
            if (option.startsWith(QLatin1String("uhelper=")))
                return QStringLiteral("is mounted on %1 by a helper for an account (%2)").arg(m.mountPoint, option);
        }
    }
    return {};
}

// Finds the mount of path itself (links are not followed and automounts are not triggered) by its
// id in mountinfo. When the kernel gives no mount id, or no mount has that id, the file system
// counts as not root's own.
QString ForeignFileSystem(const QString &path)
{
    struct statx sx {};
    const QString unknown = path + QStringLiteral(" lies on a file system that cannot be told to be root's own");
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID,
                &sx)
            != 0
        || !(sx.stx_mask & STATX_MNT_ID))
        return unknown;
    for (const Mount &m : MountedFileSystems()) {
        if (m.id != int(sx.stx_mnt_id))
            continue;
        QFile utab(QStringLiteral("/run/mount/utab"));
        // An unreadable utab is treated as empty, so only the mount point and FUSE tests then
        // apply.
        const QString why = ForeignMount(m, utab.open(QIODevice::ReadOnly) ? utab.readAll() : QByteArray());
        if (why.isEmpty())
            return {};
        return path + QStringLiteral(" lies on a file system that ") + why
               + QStringLiteral(", not on one that root mounted from the system itself");
    }
    return unknown;
}

// force adds -l, a lazy unmount: UnmountCommand("/mnt/t", true) gives umount -l '/mnt/t'.
QString UnmountCommand(const QString &path, bool force)
{
    return QStringLiteral("umount ") + (force ? "-l " : "") + ShellQuote(path);
}

// Returns an empty string.
QString AppSleepCommand() { return QString(); }

}  // namespace Platform

namespace Timing {
int Ms(const char *name, int defaultMs)
{
    bool ok = false;
    const int one = qEnvironmentVariableIntValue((QByteArray("DRAVIO_TIME_") + name).constData(), &ok);
    if (ok && one >= 0)
        return one;
    const double scale = qEnvironmentVariable("DRAVIO_TIME_SCALE").toDouble(&ok);
    if (ok && scale > 0)
        return qMax(1, int(defaultMs * scale));
    return defaultMs;
}

// The default limit is one hour, 3600000 ms, and can be changed through DRAVIO_TIME_COMMAND_LIMIT.
int CommandLimitMs() { return Ms("COMMAND_LIMIT", 3600 * 1000); }
}  // namespace Timing
