// The installation check of every start: the tool folder and the privilege
// exemption file, checked each time and installed through a root shell
// whenever they are not exactly what this version puts in place.
//
// Everything is put in place by root, owned by root and writable by nobody
// else: the tool folder, etc and bin 0755, qvatab 0644, the tools 0755 (never
// set-user-id).  The tool folder counts as installed only when every folder
// from / down to it, the folder itself, etc, bin, qvatab and each tool are
// root's and writable by root alone, each tool a regular file and, where the
// bundle carries it, the bundle's own copy (so an upgrade brings the new
// tools).  The exemption file counts only when it is exactly the program's
// text, root's, at 0440 (and, where the application can read it, accepted by
// visudo).  Anything else is installed anew, after the password.
//
// Root never opens a file the user can change: the application reads each
// file once, checks it and hands root a sealed copy of those very bytes;
// root writes them into a staging folder only root can enter, checks their
// digest and moves the finished, checked folder into place in one step, so
// a failure leaves the previous folder or nothing.  An earlier tool folder
// with a file system mounted on it or anywhere inside it is never moved,
// entered or removed: the installation stops before it asks for anything,
// naming each mount point, and goes on once they are unmounted.  Where the
// tool folder cannot be made sound (a folder above it that others can
// change), the user is told why and nothing is granted: no exemption file
// names its archiver.
// The installed tools are used in this run only when this check found the
// tool folder sound and complete, or made it so (Globals::ToolFolderRefused,
// which SetDefaults reads).
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/ExitSignals.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/TreeRemoval.h"
#include "install/AuthShell.h"
#include "install/Exemption.h"
#include "install/Install.h"
#include "install/WPerm.h"
#include "tape/TapeControl.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QString kLog = QStringLiteral("Globals.CopyTools: ");

// The tools of bin, in the order they are installed.  The archiver and the
// changer tool come from outside the system: installed when the bundle holds
// them, passed over quietly when it does not.
struct Tool {
    const char *name;
    bool ours;
};
constexpr Tool kTools[] = {{"qva", false}, {"reelcat", true}, {"reelcmd", true}, {"reelarm", false}};

// The longest device table carried over into a new installation.
constexpr qint64 kTableLimit = 1 << 20;

QString q(const QString &path) { return Platform::ShellQuote(path); }

bool lstatPath(const QString &path, struct stat *st) { return ::lstat(QFile::encodeName(path).constData(), st) == 0; }

// The command that removes the item at path with everything in it, as
// rm -rf does, but never what is mounted there: when the mount table
// (/proc/self/mountinfo) names a mount point at the item or anywhere below
// it (on a folder or on a file; another file system, or a bind mount of the
// same one), nothing is removed and the command fails, naming each; so it
// does when the table cannot be read.  An item that is not there is
// removed already.
QString removeTree(const QString &path)
{
    // One line: the root shell reads its commands a line at a time.
    return QString(R"sh({ m="$(P=%1 awk 'BEGIN { d = ENVIRON["P"] } { p = $5; gsub(/\\040/, " ", p); )sh"
                   R"sh(gsub(/\\011/, "\t", p); gsub(/\\012/, "\n", p); gsub(/\\134/, "\\\\", p); )sh"
                   R"sh(if (p == d || index(p, d "/") == 1) print "a file system is mounted on " p ": " d )sh"
                   R"sh(" is left in place" } END { if (NR == 0) exit 3 }' /proc/self/mountinfo)" )sh"
                   R"sh(|| m="the mount table cannot be read: "%1" is left in place"; )sh"
                   R"sh(if [ -n "$m" ]; then printf '%s\n' "$m" >&2; false; else rm -rf --one-file-system -- %1; fi; })sh")
        .arg(q(path));
}

// The bytes of the regular file at path, read once without following a
// link; false, with the reason in *why, when path is missing, a link, no
// regular file, not readable by this user or longer than limit (when
// limit >= 0).
bool readRegularFile(const QString &path, QByteArray *bytes, QString *why, qint64 limit = -1)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        *why = QStringLiteral("is missing");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = S_ISLNK(st.st_mode) ? QStringLiteral("is a link, not a regular file")
                                   : QStringLiteral("is not a regular file");
        return false;
    }
    // O_NONBLOCK: a FIFO put there meanwhile does not hold the open.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) {
        *why = QStringLiteral("cannot be read");
        return false;
    }
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino
        || opened.st_dev != st.st_dev) {
        if (fd >= 0)
            ::close(fd);
        *why = QStringLiteral("changed while it was read");
        return false;
    }
    if (limit >= 0 && opened.st_size > limit) {
        ::close(fd);
        *why = QStringLiteral("is too long");
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = QStringLiteral("cannot be read");
        return false;
    }
    *bytes = limit >= 0 ? file.read(limit + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError || (limit >= 0 && bytes->size() > limit)) {
        *why = QStringLiteral("cannot be read");
        return false;
    }
    return true;
}

QByteArray sha256(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// The tool folder's state.
struct ToolsCheck {
    QString why;           // what is wrong; empty when it is sound and complete
    bool safe = true;      // false: an item others could change (or not root's, a link, set-user-id)
    bool fixable = true;   // false: a folder above it that the installation does not own, or a link at it
    QString link;          // the link at the tool folder or above it that made it so, if that was it
};

// The first folder from / down to path's folder that is a link; empty when
// none is.
QString linkAbove(const QString &path)
{
    QString folder;
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += '/' + parts[i];
        struct stat st {};
        if (lstatPath(folder, &st) && S_ISLNK(st.st_mode))
            return folder;
    }
    return {};
}

ToolsCheck checkTools()
{
    ToolsCheck c;
    const QString folder = Platform::ToolFolder();
    // Every folder above the tool folder, from / down.  A missing one is
    // made by the installation; one that others could change is not ours to
    // mend.
    bool missing = false;
    if (QString why = Platform::UnsoundFoldersAbove(folder, &missing); !why.isEmpty()) {
        c.why = why;
        if (!missing) {
            c.safe = false;
            c.fixable = false;
            c.link = linkAbove(folder);
        }
        return c;
    }
    struct stat st {};
    // A link at the tool folder's name is the administrator's: never
    // followed, nor replaced by a folder.
    if (lstatPath(folder, &st) && S_ISLNK(st.st_mode)) {
        c.why = folder + QStringLiteral(" is a link");
        c.safe = false;
        c.fixable = false;
        c.link = folder;
        return c;
    }
    for (const QString &dir : {folder, folder + QStringLiteral("/etc"), folder + QStringLiteral("/bin")}) {
        if (!lstatPath(dir, &st)) {
            c.why = dir + QStringLiteral(" is missing");
            return c;
        }
        if (QString why = Platform::UnsoundItem(dir, st, true); !why.isEmpty()) {
            c.why = why;
            c.safe = false;
            return c;
        }
    }
    const QString table = folder + QStringLiteral("/etc/qvatab");
    if (!lstatPath(table, &st)) {
        c.why = table + QStringLiteral(" is missing");
        return c;
    }
    if (QString why = Platform::UnsoundItem(table, st, false); !why.isEmpty()) {
        c.why = why;
        c.safe = false;
        return c;
    }
    const QString bundle = Platform::BundleFolder();
    for (const Tool &tool : kTools) {
        const QString name = QString::fromLatin1(tool.name);
        const QString installed = folder + QStringLiteral("/bin/") + name;
        const QString source = bundle + '/' + name;
        struct stat src {};
        const bool carried = lstatPath(source, &src);
        if (!lstatPath(installed, &st)) {
            if (carried) {
                c.why = installed + QStringLiteral(" is missing");
                return c;
            }
            continue;
        }
        if (QString why = Platform::UnsoundItem(installed, st, false); !why.isEmpty()) {
            c.why = why;
            c.safe = false;
            return c;
        }
        if (!carried)
            continue;
        QByteArray mine, theirs;
        QString why;
        if (!readRegularFile(installed, &mine, &why)) {
            c.why = installed + ' ' + why;
            return c;
        }
        if (!readRegularFile(source, &theirs, &why)) {
            c.why = source + ' ' + why;
            return c;
        }
        if (sha256(mine) != sha256(theirs)) {
            c.why = installed + QStringLiteral(" is not the one of this version (") + source + ')';
            return c;
        }
    }
    return c;
}

// What is wrong with the exemption file; empty when it is exactly the
// program's text, root's, at 0440.  Its text is compared, and visudo asked,
// where the application can read it (as root); otherwise, where it cannot,
// its length stands for its text.
QString checkExemptions()
{
    const QString path = Platform::ExemptionFile();
    const QByteArray text = Install::ExemptionText(Platform::ToolFolder()).toUtf8();
    struct stat st {};
    if (!lstatPath(path, &st))
        return path + QStringLiteral(" is missing");
    if (QString why = Platform::UnsoundItem(path, st, false); !why.isEmpty())
        return why;
    if ((st.st_mode & 07777) != 0440)
        return path + QStringLiteral(" has mode %1, not 0440").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (text.isEmpty() || st.st_size != text.size())
        return path + QStringLiteral(" is not the text of this version");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == EACCES ? QString() : path + QStringLiteral(" cannot be read");
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return path + QStringLiteral(" cannot be read");
    }
    if (file.read(text.size() + 1) != text)
        return path + QStringLiteral(" is not the text of this version");
    file.close();
    const QString visudo = QStandardPaths::findExecutable(QStringLiteral("visudo"),
                                                          Platform::SystemSearchPath().split(':'));
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.setProcessEnvironment(Platform::ChildProcessEnvironment());
    check.start(visudo.isEmpty() ? QStringLiteral("/usr/sbin/visudo") : visudo, {QStringLiteral("-cf"), path});
    if (!check.waitForFinished(60000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
        check.kill();
        check.waitForFinished(5000);
        return path + QStringLiteral(" is refused by visudo");
    }
    return {};
}

// A sealed in-memory copy of bytes the application has checked, which root
// reads through /proc: whatever happens to the file they came from, root
// gets exactly these bytes.
class SealedCopy {
public:
    explicit SealedCopy(const QByteArray &bytes)
    {
        fd_ = ::memfd_create("dravio-tool", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd_ < 0)
            return;
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        if (done != bytes.size()
            || ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SealedCopy()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SealedCopy(const SealedCopy &) = delete;
    SealedCopy &operator=(const SealedCopy &) = delete;

    bool isValid() const { return fd_ >= 0; }
    QString path() const { return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd_); }

private:
    int fd_ = -1;
};

// One file of the new tool folder: its place in it, its mode and the bytes
// root writes there.
struct Payload {
    QString name;   // relative to the tool folder
    QString mode;
    QByteArray digest;
    std::unique_ptr<SealedCopy> copy;   // none: an empty file
};

// Overwrites the password in memory, then empties it.
void wipe(QString &secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

// Asks for the administrator password unless it was accepted in this run.
// False when it was refused: the application has been ended.  False too
// once the application has been asked to end: a signal closes the window
// without an answer, and whatever the opening check found (the close
// button keeps that), nothing is installed; the password is wiped, and the
// application ends by its own way out.
bool authorise()
{
    if (!Globals::Authenticated)
        WPerm::Get()->ShowModal();
    if (ExitSignals::Asked()) {
        wipe(Globals::Passwd);
        return false;
    }
    if (Globals::Authenticated)
        return true;
    TapeControl::QuitApplication(0);
    return false;
}

// What the installation could not do, for the log and the user.
struct Failures {
    QStringList all;
    QStringList unreported;   // not yet shown to the user
    void add(const QString &what, bool reported = false)
    {
        all << what;
        if (!reported)
            unreported << what;
    }
};

// Runs one command line in the root shell; false (and what failed noted)
// when it did not end with status 0.
bool step(AuthShell &root, const QString &line, const QString &what, Failures &failures)
{
    const int status = root.Run(line);
    if (status == 0)
        return true;
    QStringList said = root.Output().split('\n', Qt::SkipEmptyParts);
    for (QString &s : said)
        s = s.trimmed();
    said.removeAll(QString());
    QString why = said.join(QStringLiteral(" / "));
    if (why.isEmpty())
        why = status < 0 ? QStringLiteral("the root shell did not answer") : QStringLiteral("exit status %1").arg(status);
    failures.add(what + QStringLiteral(": ") + why);
    return false;
}

std::unique_ptr<AuthShell> openRootShell(Failures &failures)
{
    QString why;
    auto root = Globals::NewAuthShell(Globals::Passwd, &why);
    if (!root)
        failures.add(QStringLiteral("The root shell did not open: ") + why);
    return root;
}

// The files of the new tool folder, each read and checked once: the
// bundle's tools; an earlier tool the bundle does not carry, when it is
// sound; the device table's earlier text, when there is a sound one.
// False, with what failed noted, when a tool of the bundle cannot be taken.
bool gatherPayloads(std::vector<Payload> &payloads, Failures &failures)
{
    const QString folder = Platform::ToolFolder();
    const QString bundle = Platform::BundleFolder();
    // Taken from the earlier installation only when root's and safe.
    const auto keep = [](const QString &path, QByteArray *bytes, qint64 limit) {
        struct stat st {};
        QString why;
        return lstatPath(path, &st) && Platform::UnsoundItem(path, st, false).isEmpty()
               && readRegularFile(path, bytes, &why, limit);
    };
    const auto add = [&](const QString &name, const QString &mode, const QByteArray &bytes) {
        Payload p{name, mode, sha256(bytes), std::make_unique<SealedCopy>(bytes)};
        if (!p.copy->isValid()) {
            failures.add(QStringLiteral("A copy of ") + name + QStringLiteral(" for root cannot be made"));
            return false;
        }
        payloads.push_back(std::move(p));
        return true;
    };

    const QString table = folder + QStringLiteral("/etc/qvatab");
    QByteArray bytes;
    if (keep(table, &bytes, kTableLimit)) {
        if (!add(QStringLiteral("etc/qvatab"), QStringLiteral("0644"), bytes))
            return false;
    } else {
        payloads.push_back({QStringLiteral("etc/qvatab"), QStringLiteral("0644"), sha256({}), nullptr});
    }
    for (const Tool &tool : kTools) {
        const QString name = QString::fromLatin1(tool.name);
        const QString source = bundle + '/' + name;
        struct stat st {};
        if (!lstatPath(source, &st)) {
            if (tool.ours) {
                failures.add(source + QStringLiteral(" is missing"));
                return false;
            }
            if (keep(folder + QStringLiteral("/bin/") + name, &bytes, -1)
                && !add(QStringLiteral("bin/") + name, QStringLiteral("0755"), bytes))
                return false;
            continue;
        }
        QString why;
        if (!readRegularFile(source, &bytes, &why)) {
            failures.add(source + ' ' + why);
            return false;
        }
        if (!add(QStringLiteral("bin/") + name, QStringLiteral("0755"), bytes))
            return false;
        if (Install::OnToolChecked)
            Install::OnToolChecked(source);
    }
    return true;
}

// The tool folder, built in a staging folder beside it and moved into
// place once complete and checked.  False when the password was refused or
// the application was asked to end (authorise).
bool installTools(Failures &failures)
{
    Debug::Print(kLog + QStringLiteral("Installing Helper tools."));
    if (!authorise())
        return false;
    auto root = openRootShell(failures);
    if (!root)
        return true;
    std::vector<Payload> payloads;
    if (!gatherPayloads(payloads, failures)) {
        root->Exit();
        return true;
    }

    const QString folder = Platform::ToolFolder();
    const QFileInfo info(folder);
    const QString parent = info.path();
    // Hidden names beside the tool folder, in a folder only root can change.
    const QString stage = parent + QStringLiteral("/.") + info.fileName() + QStringLiteral(".new");
    const QString old = parent + QStringLiteral("/.") + info.fileName() + QStringLiteral(".old");
    const bool done = [&] {
        if (!step(*root, QStringLiteral("umask 022 && mkdir -p -- ") + q(parent), QStringLiteral("Creating ") + parent,
                  failures))
            return false;
        // Only root can enter the staging folder until it is complete.
        if (!step(*root,
                  removeTree(stage) + QStringLiteral(" && ") + removeTree(old)
                      + QStringLiteral(" && mkdir -m 0700 -- %1 && mkdir -m 0755 -- %1/etc %1/bin").arg(q(stage)),
                  QStringLiteral("Creating ") + stage, failures))
            return false;
        for (const Payload &p : payloads) {
            const QString target = stage + '/' + p.name;
            if (!p.copy)
                Debug::Print(kLog + QStringLiteral("Adding ") + folder + '/' + p.name);
            const QString fill = p.copy ? QStringLiteral("cat -- %1 > %2").arg(q(p.copy->path()), q(target))
                                        : QStringLiteral(": > ") + q(target);
            const QString line =
                QStringLiteral("%1 && { [ \"$(sha256sum < %2)\" = %3 ] || { echo 'its copy differs from the file "
                               "that was checked' >&2; false; }; } && chmod %4 -- %2")
                    .arg(fill, q(target), q(QString::fromLatin1(p.digest.toHex()) + QStringLiteral("  -")), p.mode);
            if (!step(*root, line, QStringLiteral("Copying ") + folder + '/' + p.name, failures))
                return false;
        }
        const QString chown = QStringLiteral("chown -R ") + Platform::RootOwner() + QStringLiteral(" -- ") + q(stage);
        Debug::Print(kLog + chown);
        if (!step(*root, chown + QStringLiteral(" && chmod 0755 -- ") + q(stage),
                  QStringLiteral("Setting the owner of ") + stage, failures))
            return false;
        // Into place: the earlier folder (if any) aside, the new one in, the
        // earlier one back when that fails, else removed.
        struct stat st {};
        const bool earlier = lstatPath(folder, &st);
        const QString swap =
            earlier ? QStringLiteral("mv -T -- %1 %3 && { mv -T -- %2 %1 || { mv -T -- %3 %1; false; }; }")
                          .arg(q(folder), q(stage), q(old))
                    : QStringLiteral("mv -T -- %2 %1").arg(q(folder), q(stage));
        if (!step(*root, swap, QStringLiteral("Installing ") + folder, failures))
            return false;
        // The earlier folder goes; one with a mount inside stays, which
        // the next installation reports.
        if (earlier && root->Run(removeTree(old)) != 0)
            Debug::Print(kLog + root->Output().trimmed());
        return true;
    }();
    if (!done)
        root->Run(removeTree(stage));
    root->Exit();
    return true;
}

// The folders an installation replaces or removes: the tool folder, and
// what an installation that was cut short left beside it (the staging
// folder it was making, the earlier folder it had set aside).
QStringList foldersOfTheInstallation()
{
    const QString folder = Platform::ToolFolder();
    const QFileInfo info(folder);
    const QString hidden = info.path() + QStringLiteral("/.") + info.fileName();
    return {folder, hidden + QStringLiteral(".new"), hidden + QStringLiteral(".old")};
}

// Why the installation cannot go on, one line for each file system mounted
// on the tool folder or on a leftover one, or anywhere inside them (on a
// folder or on a file), named with the folder it is in, as the mount table
// gives them; empty when there is none.  A name there that is no folder
// (a link included) holds no mount: it is replaced.
QStringList mountsInTheFolders()
{
    QStringList said;
    for (const QString &folder : foldersOfTheInstallation()) {
        struct stat st {};
        if (!lstatPath(folder, &st) || !S_ISDIR(st.st_mode))
            continue;
        QStringList points;
        QString why;
        if (!TreeRemoval::MountsWithin(folder, &points, &why)) {
            said << why + QStringLiteral(": ") + folder + QStringLiteral(" is left in place");
            continue;
        }
        for (const QString &point : points)
            said << QStringLiteral("a file system is mounted on ") + point + QStringLiteral(": ") + folder
                        + QStringLiteral(" is left in place");
    }
    return said;
}

// Writes the exemption file (or, with remove, takes it away, and says so
// and why: `because`).  False when the password was refused or the
// application was asked to end (authorise).
bool installExemptions(Failures &failures, bool remove = false, const QString &because = {})
{
    if (!authorise())
        return false;
    auto root = openRootShell(failures);
    if (!root)
        return true;

    const QString target = Platform::ExemptionFile();
    if (remove) {
        if (step(*root, QStringLiteral("rm -f -- ") + q(target), QStringLiteral("Removing ") + target, failures))
            failures.add(target + QStringLiteral(" is removed: ") + because);
        root->Exit();
        return true;
    }
    const QString text = Install::ExemptionText(Platform::ToolFolder());
    if (text.isEmpty()) {
        failures.add(QStringLiteral("Installing ") + target + QStringLiteral(": the tool folder ")
                     + Platform::ToolFolder() + QStringLiteral(" cannot be named in it"));
        root->Exit();
        return true;
    }

    // Written under a name that sudo passes over (it holds a dot), checked,
    // then moved into place in one step.
    const QFileInfo info(target);
    const QString folder = info.path();
    const QString fresh = folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".new");
    QString write = QStringLiteral("printf '%s\\n'");
    QStringList lines = text.split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString &line : lines)
        write += ' ' + q(line);
    const bool done =
        step(*root, QStringLiteral("mkdir -p -- ") + q(folder), QStringLiteral("Creating ") + folder, failures)
        && step(*root, QStringLiteral("rm -f -- %1 && (umask 0377 && %2 > %1)").arg(q(fresh), write),
                QStringLiteral("Writing ") + fresh, failures)
        && step(*root, QStringLiteral("chown %1 -- %2 && chmod 0440 -- %2").arg(Platform::RootOwner(), q(fresh)),
                QStringLiteral("Setting the owner and mode of ") + fresh, failures)
        && step(*root, QStringLiteral("visudo -cf ") + q(fresh), QStringLiteral("Checking ") + fresh, failures)
        && step(*root, QStringLiteral("mv -f -- %1 %2").arg(q(fresh), q(target)), QStringLiteral("Installing ") + target,
                failures);
    if (!done)
        root->Run(QStringLiteral("rm -f -- ") + q(fresh));
    root->Exit();
    return true;
}

}  // namespace

namespace Install {
std::function<void(const QString &)> OnToolChecked;
QString AdministratorsLink;
}

namespace Globals {

void CopyTools()
{
    Debug::Print(kLog + QStringLiteral("Making sure tools and permissions are set"));
    ToolFolderRefused = QStringLiteral("the installation check has not finished");
    // The system folders are never moved where others could change them,
    // nor put back in their places unasked.
    if (QString why; !Platform::RootSettingTrusted(&why)) {
        ToolFolderRefused = why;
        Debug::Print(kLog + why);
        Dialogs::MsgBox(why);
        return;
    }
    Failures failures;
    ToolsCheck tools = checkTools();
    if (!tools.why.isEmpty() && tools.fixable) {
        if (QFileInfo::exists(Platform::ToolFolder()))
            Debug::Print(kLog + tools.why);
        // Nothing is moved, removed or copied across a mount: an earlier
        // tool folder with a file system mounted on it, or anywhere inside
        // it, stays as it is until that is unmounted.
        if (const QStringList mounted = mountsInTheFolders(); !mounted.isEmpty())
            for (const QString &why : mounted)
                failures.add(why);
        else if (!installTools(failures))
            return;
        if (failures.all.isEmpty()) {
            tools = checkTools();
            if (!tools.why.isEmpty())
                failures.add(QStringLiteral("After the installation, ") + tools.why);
        }
    }
    // The installed tools are used in this run only when the folder is
    // sound and complete now.
    if (tools.why.isEmpty())
        ToolFolderRefused.clear();
    else if (!tools.fixable)
        ToolFolderRefused = QStringLiteral("it cannot be made safe: ") + tools.why;
    else if (!failures.all.isEmpty())
        ToolFolderRefused = QStringLiteral("it could not be installed: ") + failures.all.join(QStringLiteral("; "));
    else
        ToolFolderRefused = tools.why;
    // The exemption names the installed archiver: granted only when the
    // tool folder is sound and complete; taken away when others could
    // change the folder, or when it is not this version's own.  (A safe
    // folder that could not be brought up to date keeps a sound grant.)
    const bool exemptionThere = QFileInfo::exists(Platform::ExemptionFile());
    Install::AdministratorsLink = tools.link;
    if (!tools.why.isEmpty()) {
        if (!tools.link.isEmpty())
            failures.add(tools.link + QStringLiteral(" is a link, which the installation never follows nor replaces: "
                                                     "no tools are installed, and ")
                         + tools.link + QStringLiteral(" is left as it is, with what it leads to"));
        else if (!tools.fixable)
            failures.add(QStringLiteral("The tool folder cannot be made safe: ") + tools.why);
        else if (failures.all.isEmpty())
            failures.add(tools.why);
        // Whenever the exemption file goes, the user is told why.
        QString because;
        if (exemptionThere && !tools.safe)
            because = QStringLiteral("it lets the administrators run ") + Platform::ToolFolder()
                      + QStringLiteral("/bin/qva as root without a password, and that tool folder is not safe: ")
                      + tools.why;
        else if (QString notOurs; exemptionThere && !(notOurs = checkExemptions()).isEmpty())
            because = (notOurs.startsWith(Platform::ExemptionFile() + ' ')
                           ? QStringLiteral("it") + notOurs.mid(Platform::ExemptionFile().size())
                           : notOurs)
                      + QStringLiteral(", and while the tools cannot be installed it may grant what this version "
                                       "does not");
        if (!because.isEmpty() && !installExemptions(failures, true, because))
            return;
    } else if (const QString why = checkExemptions(); !why.isEmpty()) {
        if (exemptionThere)
            Debug::Print(kLog + why);
        if (!installExemptions(failures))
            return;
    }
    wipe(Passwd);

    if (failures.all.isEmpty()) {
        Debug::Print(kLog + QStringLiteral("Helpers check complete"));
        return;
    }
    Debug::Print(kLog + QStringLiteral("Installation failed: ") + failures.all.join(QStringLiteral("; ")));
    if (!failures.unreported.isEmpty())
        Dialogs::MsgBox(QStringLiteral("Marlox Dravio could not install its helper tools:\n\n")
                        + failures.unreported.join('\n'));
}

}  // namespace Globals
