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

bool hexField(const QString &text, qint64 &value)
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
        const QStringList f = line.split(QLatin1Char('|'));
        if (f.size() < 17 || f[16].isEmpty() || !hexField(f[1], out.totalKB) || !hexField(f[3], out.size)) {
            out.kind = CopyLine::Kind::Malformed;
            return out;
        }
        out.kind = CopyLine::Kind::File;
        SplitFilePath(f[16], out.folder, out.name);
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
        while (i < count.size() && count[i].isSpace())
            ++i;
        out.value = count.mid(i);
        return out;
    }
    if (dataWritten && line.contains(QLatin1String("KB) written"), Qt::CaseInsensitive)) {
        out.kind = CopyLine::Kind::DataWritten;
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
    return QStringLiteral("cd -P -- ") + Platform::ShellQuote(c.sourceFolder) + QStringLiteral(" && ")
           + (c.sudo ? sudo : QString()) + qva + QStringLiteral(" -cvvvvvvvvvvjf - -b 2048k ")
           + Platform::ShellQuote(c.what) + QStringLiteral(" | ( cd -P -- ") + Platform::ShellQuote(c.destFolder)
           + QStringLiteral(" && ") + (c.extractSudo ? sudo : QString()) + c.extractAs + qva
           + QStringLiteral(" -xf - -b 2048k") + (c.overwrite ? QStringLiteral(" -ua") : QString())
           + QStringLiteral(" )");
}

QString AbsolutePath(const QString &path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace Ingest
