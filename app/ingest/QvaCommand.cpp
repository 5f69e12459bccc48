/*
 * Builds the shell line for one archiver run. IsPlainNumber vets the buffer size that the tape
 * gives, ArchiverCommand puts that size into the command, and ArchiveRunLine puts the quoted
 * change of folder and the optional QVATAB export in front of it.
 */
#include "ingest/QvaCommand.h"

#include "core/Platform.h"

namespace Ingest {

bool IsPlainNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QString ArchiverCommand(const QString &qvaCommand, const QString &bufSize, bool laterVolume)
{
    static const QString placeholder = QStringLiteral("##BUFSIZE##");
    QString command = qvaCommand;
    const qsizetype at = command.indexOf(placeholder);
    // For "-b ##BUFSIZE## -x", size 512 and a later volume give "-b 512 -QV -x"; with no
    // placeholder the command comes back unchanged.
    if (at >= 0)
        command.replace(at, placeholder.size(), laterVolume ? bufSize + QStringLiteral(" -QV") : bufSize);
    return command;
}

QString ArchiveRunLine(const QString &destination, const QString &archiverCommand, bool withDeviceTable,
                       const QString &deviceTable)
{
    const QString folder = destination.isEmpty() ? QStringLiteral("/") : destination;
    QString line = QStringLiteral("cd -P -- ") + Platform::ShellQuote(folder);
    if (withDeviceTable)
        line += QStringLiteral(" && export QVATAB=") + Platform::ShellQuote(deviceTable);
    return line + QStringLiteral(" && ") + archiverCommand;
}

}  // namespace Ingest
