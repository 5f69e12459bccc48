#include "ingest/TarPipeline.h"

#include "core/Platform.h"

#include <QFile>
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
// it more than one (; & < > ( ) ` $, a line end).
QString splitWords(const QString &line, QList<Word> *words)
{
    static const QString special = QStringLiteral(";&<>()`$\n\r");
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
                    if (e == u'\\' && i + 1 < n && QStringLiteral("\\\"$`\n").contains(line[i + 1])) {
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
        bool ok = false;
        const qint64 number = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
        if (!ok || number < 1 || (maxNumber > 0 && number > maxNumber))
            return QStringLiteral("the %1 \"%2\" is not a whole number in range").arg(what, value);
        break;
    }
    return QString();
}

const QString kSetpriv = QStringLiteral("/usr/bin/setpriv");

// The TAR program's stage without the change of user in front of it; the
// reason in *problem when that stage may extract as root or restore owners
// or special bits.
QString checkExtractor(QList<Word> &tar)
{
    if (tar.isEmpty())
        return QStringLiteral("The TAR command has no TAR program.");
    const QString first = tar.first().text;
    if (first == QLatin1String("sudo") || first.endsWith(QLatin1String("/sudo")))
        return QStringLiteral("The TAR program in the TAR command runs under sudo.");
    qint64 uid = -1;
    if (first == kSetpriv) {
        static const QRegularExpression reuid(QStringLiteral("^--reuid=([0-9]{1,10})$"));
        static const QRegularExpression regid(QStringLiteral("^--regid=([0-9]{1,10})$"));
        const QRegularExpressionMatch u = tar.size() > 5 ? reuid.match(tar[1].text) : QRegularExpressionMatch();
        if (!u.hasMatch() || !regid.match(tar[2].text).hasMatch() || tar[3].text != QLatin1String("--clear-groups")
            || tar[4].text != QLatin1String("--"))
            return QStringLiteral("The change of user in the TAR command is not of the form the launch gives it.");
        uid = u.captured(1).toLongLong();
        tar = tar.mid(5);
    }
    if (::geteuid() == 0 && uid <= 0)
        return QStringLiteral("The TAR command would extract the tape's contents as root.");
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

QString TarRunAs(unsigned uid, unsigned gid)
{
    return kSetpriv + QStringLiteral(" --reuid=%1 --regid=%2 --clear-groups -- ").arg(uid).arg(gid);
}

TarExtractor TarExtractorFor(const QString &folder)
{
    TarExtractor e;
    struct stat st {};
    const QByteArray path = QFile::encodeName(folder);
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        e.problem = QStringLiteral("It is not a folder.");
        return e;
    }
    if (::geteuid() != 0) {
        if (::access(path.constData(), W_OK | X_OK) != 0)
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
    const passwd *pw = ::getpwuid(st.st_uid);
    e.asOwner = TarRunAs(st.st_uid, pw ? pw->pw_gid : st.st_gid);
    return e;
}

TarRunLine ComposeTarRun(const QString &folder, const QString &tarCommand, bool keepExisting, QString *problem)
{
    auto refuse = [&](const QString &why) {
        if (problem)
            *problem = why;
        return TarRunLine();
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
    if (const QString why = checkExtractor(tar); !why.isEmpty())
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

    TarRunLine line;
    line.shown = QStringLiteral("cd -- ") + Platform::ShellQuote(folder) + QStringLiteral(" && ") + pipeline;
    line.marker = QStringLiteral("dravio-tar-status-%1:").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                                               QLatin1Char('0'));
    line.run = line.shown + QStringLiteral(" ; printf '%s %s\\n' ") + Platform::ShellQuote(line.marker)
               + QStringLiteral(" \"${PIPESTATUS[*]}\"");
    return line;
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

timespec KeptSince()
{
    // The coarse clock is the one the file system stamps new files with:
    // a file made after this reading is never stamped before it.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

EntryAge AgeOfEntry(const QString &folder, const QString &printedPath, const timespec &since)
{
    if (printedPath.endsWith(u'/'))
        return EntryAge::Written;   // a folder: extracting into one that is there is no loss
    QByteArray path = QFile::encodeName(folder);
    const QByteArray entry = TarPrintedPath(printedPath);
    if (!entry.startsWith('/'))
        path += '/';
    path += entry;
    struct statx st{};
    if (statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &st) != 0)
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
