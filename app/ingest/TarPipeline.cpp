#include "ingest/TarPipeline.h"

#include "core/Platform.h"
#include "ingest/HeldFolder.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ingest {

namespace {

// One word of a command line: where it stands and what the shell makes of it.
struct Word {
    qsizetype begin = 0;
    qsizetype end = 0;   // one past its last character
    QString text;        // quotes removed
    bool pipe = false;   // an unquoted "|"
    bool quoted = false; // written with quotes or backslashes
};

// Splits a command line into words as the shell would, quotes and
// backslashes included.  Answers the reason when the line is not a plain
// pipeline: an unfinished quote, or an unquoted character that would make
// it more than one (; & < > ( ) ` $, a line end).  A backslash before a
// line end, in double quotes or not, is refused too: the shell joins the
// two lines there, and the launch never writes one.
QString splitWords(const QString &line, QList<Word> *words)
{
    static const QString special = QStringLiteral(";&<>()`$\n\r");
    static const QString kContinued = QStringLiteral("it holds a line continuation (a backslash before a line end)");
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        const QChar c = line[i];
        if (c == u' ' || c == u'\t') {
            ++i;
            continue;
        }
        Word w;
        w.begin = i;
        if (c == u'|') {
            w.pipe = true;
            w.text = c;
            w.end = ++i;
            words->append(w);
            continue;
        }
        while (i < n) {
            const QChar d = line[i];
            if (d == u' ' || d == u'\t' || d == u'|')
                break;
            if (special.contains(d)) {
                const QString what = d == u'\n' || d == u'\r' ? QStringLiteral("line end") : QString(d);
                return QStringLiteral("it holds an unquoted \"%1\"").arg(what);
            }
            if (d == u'\'' || d == u'"' || d == u'\\')
                w.quoted = true;
            if (d == u'\'') {
                const qsizetype close = line.indexOf(u'\'', i + 1);
                if (close < 0)
                    return QStringLiteral("a quote is not closed");
                w.text += line.mid(i + 1, close - i - 1);
                i = close + 1;
            } else if (d == u'"') {
                ++i;
                for (;;) {
                    if (i >= n)
                        return QStringLiteral("a quote is not closed");
                    const QChar e = line[i];
                    if (e == u'"')
                        break;
                    if (e == u'$' || e == u'`')
                        return QStringLiteral("it holds a \"%1\" inside double quotes").arg(e);
                    if (e == u'\\' && i + 1 < n && line[i + 1] == u'\n')
                        return kContinued;
                    if (e == u'\\' && i + 1 < n && QStringLiteral("\\\"$`").contains(line[i + 1])) {
                        w.text += line[i + 1];
                        i += 2;
                        continue;
                    }
                    w.text += e;
                    ++i;
                }
                ++i;
            } else if (d == u'\\') {
                if (i + 1 >= n)
                    return QStringLiteral("it ends with a backslash");
                if (line[i + 1] == u'\n')
                    return kContinued;
                w.text += line[i + 1];
                i += 2;
            } else {
                w.text += d;
                ++i;
            }
        }
        w.end = i;
        words->append(w);
    }
    return QString();
}

// The word after the first "-b" of one stage, checked against pattern.
// Answers the reason when that "-b" has no usable value.
QString checkBlockWord(const QList<Word> &stage, const QRegularExpression &pattern, qint64 maxNumber,
                       const QString &what)
{
    for (qsizetype i = 0; i < stage.size(); ++i) {
        if (stage[i].text != QLatin1String("-b"))
            continue;
        if (i + 1 >= stage.size())
            return QStringLiteral("the %1 has no value after -b").arg(what);
        const QString value = stage[i + 1].text;
        const QRegularExpressionMatch m = pattern.match(value);
        // The patterns allow at most twelve digits: no overflow.
        const qint64 number = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        if (number < 1 || (maxNumber > 0 && number > maxNumber))
            return QStringLiteral("the %1 \"%2\" is not a whole number in range").arg(what, value);
        break;
    }
    return QString();
}

const QString kSetpriv = QStringLiteral("/usr/bin/setpriv");
const QString kEnv = QStringLiteral("/usr/bin/env");

// The last part of a path.
QString baseName(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The variables of the application's environment that the extraction
// keeps: the locale's, with which the TAR program reads and writes names.
bool isLocaleName(const QString &name)
{
    return name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("LC_"));
}

// A user or group id that setpriv may be given: a plain decimal number of
// an ordinary account.  0 is root's, and 4294967295 is (uid_t)-1, which
// leaves the id unchanged; anything larger wraps around.
bool ordinaryId(const QString &digits)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,10}$"));
    if (!number.match(digits).hasMatch())
        return false;
    const qint64 id = digits.toLongLong();
    return id >= 1 && id <= 4294967294LL;
}

// The TAR program's stage without the clean environment and the change of
// user in front of it; the reason when that stage may run under sudo,
// extract as root or with the application's environment, or restore
// owners or special bits.  The user and group of the change of user go
// into *uid and *gid (-1 when there is none).  The stage holds at least one
// word: runPipeline refuses an empty one.
QString checkExtractor(QList<Word> &tar, qint64 *uid, qint64 *gid)
{
    *uid = *gid = -1;
    const QString odd = QStringLiteral("The change of user in the TAR command is not of the form the launch gives it.");
    for (const Word &w : tar)
        if (!w.quoted && baseName(w.text) == QLatin1String("sudo"))
            return QStringLiteral("The TAR program in the TAR command runs under sudo.");

    qsizetype at = 0;
    bool clean = false;
    if (tar[0].text == kEnv) {
        // env -i NAME=value ...: nothing of the application's environment
        // but what is named, and that only PATH (the fixed one), HOME and
        // the locale.
        if (tar.size() < 2 || tar[1].text != QLatin1String("-i"))
            return odd;
        bool path = false, home = false;
        for (at = 2; at < tar.size() && tar[at].text.contains(u'='); ++at) {
            const QString name = tar[at].text.section(u'=', 0, 0);
            const QString value = tar[at].text.section(u'=', 1);
            if (name == QLatin1String("PATH") && value == Platform::SystemSearchPath())
                path = true;
            else if (name == QLatin1String("HOME"))
                home = true;
            else if (!isLocaleName(name))
                return QStringLiteral("The TAR command passes the variable \"%1\" to the TAR program.").arg(name);
        }
        if (!path || !home)
            return odd;
        clean = true;
    }
    bool changed = false;
    if (at < tar.size() && tar[at].text == kSetpriv) {
        static const QRegularExpression reuid(QStringLiteral("^--reuid=(.*)$"));
        static const QRegularExpression regid(QStringLiteral("^--regid=(.*)$"));
        if (tar.size() <= at + 5)
            return odd;
        const QRegularExpressionMatch u = reuid.match(tar[at + 1].text);
        const QRegularExpressionMatch g = regid.match(tar[at + 2].text);
        if (!u.hasMatch() || !g.hasMatch() || tar[at + 3].text != QLatin1String("--clear-groups")
            || tar[at + 4].text != QLatin1String("--"))
            return odd;
        if (!ordinaryId(u.captured(1)) || !ordinaryId(g.captured(1)))
            return QStringLiteral("The TAR command would extract the tape's contents as root, or as a user or group "
                                  "that is no ordinary account.");
        changed = true;
        *uid = u.captured(1).toLongLong();
        *gid = g.captured(1).toLongLong();
        at += 5;
    }
    if (at >= tar.size())
        return QStringLiteral("The TAR command has no TAR program.");
    const QString program = baseName(tar[at].text);
    if (program == QLatin1String("sudo"))
        return QStringLiteral("The TAR program in the TAR command runs under sudo.");
    if (program == QLatin1String("env") || program == QLatin1String("setpriv"))
        return odd;
    if (::geteuid() == 0 && !changed)
        return QStringLiteral("The TAR command would extract the tape's contents as root.");
    if (::geteuid() == 0 && !clean)
        return QStringLiteral("The TAR command would hand the application's environment to the TAR program.");
    tar = tar.mid(at);
    bool owner = false, permissions = false;
    for (qsizetype i = 1; i < tar.size() && tar[i].text != QLatin1String("--") && !tar[i].quoted; ++i) {
        owner = owner || tar[i].text == QLatin1String("--no-same-owner");
        permissions = permissions || tar[i].text == QLatin1String("--no-same-permissions");
    }
    if (!owner || !permissions)
        return QStringLiteral("The TAR program in the TAR command may restore owners or special permission bits.");
    return QString();
}

}  // namespace

const QString kTarSafeOptions = QStringLiteral("--no-same-owner --no-same-permissions");

QString TarRunAs(unsigned uid, unsigned gid, const QString &home)
{
    // A fresh environment: the owner can read the process's environment
    // (/proc/<pid>/environ), and nothing of root's may reach it or steer
    // the programs it runs (LD_PRELOAD, a search path of someone else's).
    QString env = kEnv + QStringLiteral(" -i PATH=") + Platform::ShellQuote(Platform::SystemSearchPath())
                  + QStringLiteral(" HOME=") + Platform::ShellQuote(home);
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QStringList names = system.keys();
    names.sort();
    for (const QString &name : names)
        if (isLocaleName(name) && plainName.match(name).hasMatch())
            env += u' ' + name + u'=' + Platform::ShellQuote(system.value(name));
    return env + u' ' + kSetpriv + QStringLiteral(" --reuid=%1 --regid=%2 --clear-groups -- ").arg(uid).arg(gid);
}

QString ComposeTarCommand(const QString &reader, const QString &device, const QString &factor, const QString &asOwner,
                          const QString &tarProgram, const QString &pattern)
{
    const qint64 records = factor.toLongLong();
    const QString readSize =
        records % 2 == 0 ? QString::number(records / 2) + QLatin1Char('K') : QString::number(records * 512);
    QString cmd = Platform::ShellQuote(reader) + QStringLiteral(" -b ") + readSize + QStringLiteral(" -f ")
                  + Platform::ShellQuote(device) + QStringLiteral(" | ") + asOwner + Platform::ShellQuote(tarProgram)
                  + QStringLiteral(" -xvf - -b ") + factor + QLatin1Char(' ') + kTarSafeOptions + QLatin1Char(' ');
    if (!pattern.isEmpty())
        cmd += QLatin1Char(' ') + Platform::ShellQuote(pattern);
    return cmd;
}

TarExtractor TarExtractorFor(const HeldFolder &folder)
{
    TarExtractor e;
    struct stat st {};
    // A folder not held has no descriptor; a held one is always a folder.
    if (::fstat(folder.Fd(), &st) != 0) {
        e.problem = QStringLiteral("It is not a folder.");
        return e;
    }
    if (::geteuid() != 0) {
        if (::access(QFile::encodeName(folder.ShellPath()).constData(), W_OK | X_OK) != 0)
            e.problem = QStringLiteral("You cannot write into it.");
        return e;
    }
    // Running as root: the folder's owner extracts.
    if (st.st_uid == 0) {
        e.problem = QStringLiteral("It belongs to root, and Marlox Dravio never extracts a tape's contents as root.  "
                                   "Choose a folder that belongs to an ordinary user.");
        return e;
    }
    if ((st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR)) {
        e.problem = QStringLiteral("Its owner, who extracts the tape's contents, cannot write into it.");
        return e;
    }
    // The owner extracts with the group of its account, never with the
    // folder's group, which may be root's.
    const passwd *pw = ::getpwuid(st.st_uid);
    if (!pw) {
        e.problem = QStringLiteral("Its owner (user id %1) has no account on this system, and Marlox Dravio extracts "
                                   "a tape's contents only as a user that has one.  Choose a folder that belongs to "
                                   "an ordinary user.")
                        .arg(st.st_uid);
        return e;
    }
    if (pw->pw_gid == 0) {
        e.problem = QStringLiteral("Its owner's group is root's, and Marlox Dravio never extracts a tape's contents "
                                   "with root's group.  Choose a folder that belongs to an ordinary user.");
        return e;
    }
    e.uid = st.st_uid;
    e.gid = pw->pw_gid;
    e.asOwner = TarRunAs(st.st_uid, pw->pw_gid, QFile::decodeName(pw->pw_dir));
    return e;
}

namespace {

// The pipeline as the runner runs it: tarCommand checked, with "-k" and the
// end of the options put in; empty, with the reason in *problem, when
// tarCommand is not of the form the launch gives it.  The user and group
// of its change of user go into *uid and *gid (-1 when there is none).
QString runPipeline(const QString &tarCommand, bool keepExisting, QString *problem, qint64 *uid, qint64 *gid)
{
    auto refuse = [&](const QString &why) {
        if (problem)
            *problem = why;
        return QString();
    };
    QList<Word> words;
    if (const QString why = splitWords(tarCommand, &words); !why.isEmpty())
        return refuse(QStringLiteral("The TAR command is not a plain pipeline: ") + why + '.');
    qsizetype bar = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!words[i].pipe)
            continue;
        if (bar >= 0)
            return refuse(QStringLiteral("The TAR command has more than two stages."));
        bar = i;
    }
    if (bar <= 0 || bar + 1 >= words.size())
        return refuse(QStringLiteral("The TAR command is not a reader piped into the TAR program."));
    const QList<Word> reader = words.mid(0, bar);
    QList<Word> tar = words.mid(bar + 1);
    if (const QString why = checkExtractor(tar, uid, gid); !why.isEmpty())
        return refuse(why);

    static const QRegularExpression readSize(QStringLiteral("^([0-9]{1,12})[kKmMgG]?$"));
    static const QRegularExpression factor(QStringLiteral("^([0-9]{1,4})$"));
    if (QString why = checkBlockWord(reader, readSize, 0, QStringLiteral("read size")); !why.isEmpty())
        return refuse(QStringLiteral("In the TAR command, ") + why + '.');
    if (QString why = checkBlockWord(tar, factor, 8192, QStringLiteral("blocking factor")); !why.isEmpty())
        return refuse(QStringLiteral("In the TAR command, ") + why + '.');

    // Where "-k" goes: right after the mode bundle and its archive "-".
    static const QRegularExpression mode(QStringLiteral("^-x[A-Za-z]*f$"));
    qsizetype insertAt = -1;
    for (qsizetype i = 0; i + 1 < tar.size(); ++i) {
        if (mode.match(tar[i].text).hasMatch() && tar[i + 1].text == QLatin1String("-")) {
            insertAt = tar[i + 1].end;
            break;
        }
    }
    if (insertAt < 0)
        return refuse(
            QStringLiteral("The TAR program in the TAR command does not extract from standard input (-xvf -)."));

    // The options end before the first pattern: a word that is quoted (the
    // launch quotes the content text) or that does not begin with "-";
    // "-b" takes the word after it.  "--" in front of it keeps a pattern
    // that begins with "-" a pattern.
    qsizetype patternsAt = -1;
    for (qsizetype i = 0; i < tar.size(); ++i) {
        if (tar[i].end <= insertAt)
            continue;
        if (tar[i].text == QLatin1String("--"))
            break;   // already ended
        if (tar[i].text == QLatin1String("-b") && !tar[i].quoted) {
            ++i;
            continue;
        }
        if (tar[i].quoted || !tar[i].text.startsWith(u'-')) {
            patternsAt = tar[i].begin;
            break;
        }
    }

    QString pipeline = tarCommand;
    if (patternsAt >= 0)
        pipeline.insert(patternsAt, QStringLiteral("-- "));
    if (keepExisting)
        pipeline.insert(insertAt, QStringLiteral(" -k"));
    return pipeline;
}

// The line that enters `enter` and runs pipeline there, shown as entering
// `shown`.
TarRunLine runLine(const QString &enter, const QString &shown, const QString &pipeline)
{
    TarRunLine line;
    const QString cd = QStringLiteral("cd -P -- ");
    line.shown = cd + Platform::ShellQuote(shown) + QStringLiteral(" && ") + pipeline;
    line.marker = QStringLiteral("dravio-tar-status-%1:").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                                               QLatin1Char('0'));
    line.run = cd + Platform::ShellQuote(enter) + QStringLiteral(" && ") + pipeline
               + QStringLiteral(" ; printf '%s %s\\n' ") + Platform::ShellQuote(line.marker)
               + QStringLiteral(" \"${PIPESTATUS[*]}\"");
    return line;
}

}  // namespace

TarRunLine ComposeTarRun(const QString &folder, const QString &tarCommand, bool keepExisting, QString *problem)
{
    qint64 uid = -1, gid = -1;
    const QString pipeline = runPipeline(tarCommand, keepExisting, problem, &uid, &gid);
    return pipeline.isEmpty() ? TarRunLine() : runLine(folder, folder, pipeline);
}

TarRunLine ComposeTarRun(const HeldFolder &folder, const QString &tarCommand, bool keepExisting, QString *problem)
{
    auto refuse = [&](const QString &why) {
        if (problem)
            *problem = why;
        TarRunLine refused;
        refused.folderRefused = true;
        return refused;
    };
    if (!folder.IsHeld())
        return refuse(folder.Problem());
    qint64 uid = -1, gid = -1;
    const QString pipeline = runPipeline(tarCommand, keepExisting, problem, &uid, &gid);
    if (pipeline.isEmpty())
        return TarRunLine();
    // Who extracts is decided by the folder held, whatever the launch found.
    const TarExtractor who = TarExtractorFor(folder);
    if (!who.problem.isEmpty())
        return refuse(QStringLiteral("No TAR archive may be extracted into the ingest folder %1: ").arg(folder.RealPath())
                      + who.problem);
    if (::geteuid() == 0 && (uid != qint64(who.uid) || gid != qint64(who.gid)))
        return refuse(QStringLiteral("The TAR command would extract as another user than the owner of the ingest "
                                     "folder %1.")
                          .arg(folder.RealPath()));
    return runLine(folder.ShellPath(), folder.RealPath(), pipeline);
}

bool TakeTarStatus(QString &line, const QString &marker, QList<int> *statuses)
{
    const qsizetype at = line.indexOf(marker);
    if (marker.isEmpty() || at < 0)
        return false;
    if (statuses) {
        statuses->clear();
        for (const QString &word : line.mid(at + marker.size()).split(u' ', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int v = word.toInt(&ok);
            if (ok)
                statuses->append(v);
        }
    }
    line.truncate(at);
    return true;
}

TarLine ParseTarLine(const QString &line)
{
    TarLine t;
    if (line.isEmpty()) {
        t.kind = TarLine::Kind::Empty;
    } else if (line.startsWith(QLatin1String("x "), Qt::CaseInsensitive)) {
        // An entry first: its name may read like any message.
        t.kind = TarLine::Kind::Entry;
        const QString path = line.mid(2);
        const qsizetype slash = path.lastIndexOf(u'/');
        t.folder = slash < 0 ? QString() : path.left(slash);
        t.name = path.mid(slash + 1);
    } else {
        // The TAR program's own message, as the whole line: "<program>: "
        // and the message, the unrecognised format also after "Error
        // opening archive: ".  A name it reports is always followed by a
        // text of its own (": Not found in archive", ...), so no name
        // makes such a line.
        static const QRegularExpression unrecognized(
            QStringLiteral("^(bsd)?tar: (Error opening archive: )?Unrecognized archive format\\s*$"));
        static const QRegularExpression damaged(QStringLiteral("^(bsd)?tar: Damaged tar archive\\s*$"),
                                                QRegularExpression::CaseInsensitiveOption);
        if (unrecognized.match(line).hasMatch() || damaged.match(line).hasMatch())
            t.kind = TarLine::Kind::Unreadable;
    }
    return t;
}

QByteArray TarPrintedPath(const QString &printed)
{
    const QByteArray in = printed.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\\' || i + 1 >= in.size()) {
            out += c;
            continue;
        }
        const char e = in[i + 1];
        static const char from[] = "abfnrtv\\";
        static const char to[] = "\a\b\f\n\r\t\v\\";
        if (const char *at = std::strchr(from, e); at && e) {
            out += to[at - from];
            i += 1;
        } else if (i + 3 < in.size() && e >= '0' && e <= '3' && in[i + 2] >= '0' && in[i + 2] <= '7'
                   && in[i + 3] >= '0' && in[i + 3] <= '7') {
            out += char(((e - '0') << 6) | ((in[i + 2] - '0') << 3) | (in[i + 3] - '0'));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

timespec KeptSince(int folderFd)
{
    // The file system's own stamp orders files made before and after this
    // moment: the coarse clock can lag the stamps of files made just before
    // it, where the kernel hands out finer ones, and runs ahead of them
    // where the file system keeps whole seconds only.  A file made now bears
    // this moment as its birth and as its change, as finely as the file
    // system stamps anything; the change stamp is there also where birth
    // stamps are not.
    const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct statx st{};
        const bool stamped = statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &st) == 0 && (st.stx_mask & STATX_CTIME);
        ::close(fd);
        if (stamped)
            return timespec{st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec};
    }
    // A file made after this reading is never stamped before it.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

EntryAge AgeOfEntry(int folderFd, const QString &printedPath, const timespec &since)
{
    if (printedPath.endsWith(u'/'))
        return EntryAge::Written;   // a folder: extracting into one that is there is no loss
    // Below the folder, as the TAR program extracts it (it takes a leading
    // "/" off).
    QByteArray entry = TarPrintedPath(printedPath);
    while (entry.startsWith('/'))
        entry.remove(0, 1);
    if (entry.isEmpty())
        return EntryAge::Written;
    struct statx st{};
    if (statx(folderFd, entry.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &st) != 0)
        return EntryAge::Written;   // not there: nothing was kept under that name
    if (S_ISDIR(st.stx_mode))
        return EntryAge::Written;
    if (!(st.stx_mask & STATX_BTIME))
        return EntryAge::Unknown;
    const bool before = st.stx_btime.tv_sec < since.tv_sec
                        || (st.stx_btime.tv_sec == since.tv_sec && st.stx_btime.tv_nsec < since.tv_nsec);
    return before ? EntryAge::Kept : EntryAge::Written;
}

bool ReelcatReadEnded(int status)
{
    return status == 0 || status == kReelcatFilemark || status == kReelcatEndOfData;
}

}  // namespace Ingest
