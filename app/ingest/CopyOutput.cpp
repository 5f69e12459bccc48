/*
 * Classifies each line of the archiver's create-run output and builds the copy pipeline's shell
 * command. ParseCopyLine tries fixed prefixes and phrases in order and returns a CopyLine whose
 * kind decides which other members are set. For a "VL:" line it finds the field boundaries in
 * place, without building a list, and reads the hex sizes with hexField. Warning and error lines
 * are reduced by MessageText, and file paths are split by SplitFilePath.
 */
#include "ingest/CopyOutput.h"

#include "core/EasyPrefs.h"
#include "core/Platform.h"
#include "devices/DeviceShell.h"
#include "ingest/ExtractOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstring>

namespace Ingest {

namespace {

// The whole view must be base-16 digits, so "1f" gives 31 while an empty or non-hex field fails;
// the value >= 0 test also turns a signed result like "-1" into a failure.
bool hexField(QStringView text, qint64 &value)
{
    bool ok = false;
    value = text.toLongLong(&ok, 16);
    return ok && value >= 0;
}

}  // namespace

CopyLine ParseCopyLine(const QString &line, bool dataWritten)
{
    CopyLine out;
    if (line.startsWith(QLatin1String("VL:"), Qt::CaseInsensitive)) {
        // Fields from 0: "VL:", kilobytes so far (hex), entry, size (hex),
        // ..., path (16).  The path is the last field; "|" inside it comes
        // escaped.
        // A copy reads one for every file: the fields are found in place.
        qsizetype start[18];
        qsizetype fields = 0;
        // Records where each field starts, up to 18 of them. For "VL:|a|b" the starts are 0, 4 and
        // 6, and fields ends as 3.
        for (qsizetype at = 0; fields < 18; ++fields) {
            start[fields] = at;
            const qsizetype bar = line.indexOf(QLatin1Char('|'), at);
            if (bar < 0) {
                // The last field has no "|" after it but still counts.
                ++fields;
                break;
            }
            at = bar + 1;
        }
        // Field i runs from start[i] up to the "|" before start[i + 1], or
        // to the end of the line.
        const auto field = [&](qsizetype i) {
            // Subtracting 1 drops the "|" that closes the field.
            const qsizetype end = i + 1 < fields ? start[i + 1] - 1 : line.size();
            return QStringView(line).mid(start[i], end - start[i]);
        };
        // Fields 0 to 16 must all exist, so at least 17 are needed; fields beyond those are
        // ignored.
        if (fields < 17 || field(16).isEmpty() || !hexField(field(1), out.totalKB) || !hexField(field(3), out.size)) {
            out.kind = CopyLine::Kind::Malformed;
            return out;
        }
        out.kind = CopyLine::Kind::File;
        SplitFilePath(field(16), out.folder, out.name);
        return out;
    }
    if (line.startsWith(QLatin1String("P:"), Qt::CaseInsensitive)) {
        out.kind = CopyLine::Kind::Progress;
        out.percent = EasyPrefs::LeadingNumber(Devices::Field(line, QStringLiteral(":"), 2));
        return out;
    }
    if (line.startsWith(QLatin1String("qva: [W"), Qt::CaseInsensitive)) {
        out.kind = CopyLine::Kind::Warning;
        out.value = MessageText(line);
        return out;
    }
    if (line.startsWith(QLatin1String("qva: [E"), Qt::CaseInsensitive)) {
        out.kind = CopyLine::Kind::Error;
        out.value = MessageText(line);
        return out;
    }
    if (line.contains(QLatin1String("Files written:"), Qt::CaseInsensitive)) {
        out.kind = CopyLine::Kind::FilesWritten;
        const QString count = Devices::Field(line, QStringLiteral(":"), 2);
        qsizetype i = 0;
        // Leading blanks are skipped so that value holds only the count.
        while (i < count.size() && count[i].isSpace())
            ++i;
        out.value = count.mid(i);
        return out;
    }
    if (dataWritten && line.contains(QLatin1String("KB) written"), Qt::CaseInsensitive)) {
        out.kind = CopyLine::Kind::DataWritten;
        // The kilobytes are taken from inside the parentheses in the part after the colon, and
        // then "KB" is stripped.
        QString kb = Devices::Field(line, QStringLiteral(":"), 2);
        kb = Devices::Field(kb, QStringLiteral(")"), 1);
        kb = Devices::Field(kb, QStringLiteral("("), 2);
        kb.remove(QLatin1String("KB"));
        out.value = kb;
        return out;
    }
    if (line.startsWith(QLatin1String("Warnings: "), Qt::CaseInsensitive)
        && line.indexOf(QLatin1String(", errors: "), 0, Qt::CaseInsensitive) > 0) {
        out.kind = CopyLine::Kind::Tally;
        return out;
    }
    if (!line.isEmpty())
        out.kind = CopyLine::Kind::Other;
    return out;
}

QString MessageText(const QString &line)
{
    QString text = line;
    // "qva: [E304] error - cannot write ./a" becomes "error - cannot write ./a" and then "cannot
    // write ./a"; at most one prefix is removed.
    const qsizetype code = text.indexOf(QLatin1Char(']'));
    if (code >= 0)
        text = text.mid(code + 1).trimmed();
    for (const char *kind : {"error - ", "warning - "})
        if (text.startsWith(QLatin1String(kind), Qt::CaseInsensitive))
            return text.mid(qsizetype(std::strlen(kind))).trimmed();
    return text;
}

QString CopyCommandLine(const CopyCommand &c)
{
    const QString sudo = QStringLiteral("/usr/bin/sudo ");
    const QString qva = Platform::ShellQuote(c.qvabin);
    // extractAs is joined straight onto the archiver's path with no separator, so it must be empty
    // or end in a blank.
    return QStringLiteral("cd -P -- ") + Platform::ShellQuote(c.sourceFolder) + QStringLiteral(" && ")
           + (c.sudo ? sudo : QString()) + qva + QStringLiteral(" -cvvvvvvvvvvjf - -b 2048k ")
           + Platform::ShellQuote(c.what) + QStringLiteral(" | ( cd -P -- ") + Platform::ShellQuote(c.destFolder)
           + QStringLiteral(" && ") + (c.extractSudo ? sudo : QString()) + c.extractAs + qva
           + QStringLiteral(" -xf - -b 2048k") + (c.overwrite ? QStringLiteral(" -ua") : QString())
           + QStringLiteral(" )");
}

QString AbsolutePath(const QString &path)
{
    // A relative path is resolved against the current working directory. cleanPath then drops
    // trailing "/", "." and ".." parts.
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace Ingest
