#include "ingest/ExtractOutput.h"

#include "core/EasyPrefs.h"
#include "devices/DeviceShell.h"

namespace Ingest {

bool IsNextVolumePrompt(const QString &text)
{
    // The archiver's own messages open with their code; a code further on
    // is part of something it quotes, such as an entry name from the tape.
    return text.startsWith(QLatin1String("qva: [Q120]"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("qva: [A121]"), Qt::CaseInsensitive);
}

void SplitFilePath(QStringView path, QString &folder, QString &name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    folder = slash < 0 ? QString() : path.left(slash).toString();
    name = path.mid(slash + 1).toString();
}

ExtractLine ParseExtractLine(const QString &line)
{
    ExtractLine out;
    if (line.startsWith(QLatin1String("VL:"), Qt::CaseInsensitive)) {
        out.kind = ExtractLine::Kind::File;
        out.size = EasyPrefs::LeadingNumber(Devices::Field(line, "|", 4));
        SplitFilePath(Devices::Field(line, "|", 6), out.folder, out.name);
        return out;
    }
    if (line.startsWith(QLatin1String("P:"), Qt::CaseInsensitive)) {
        out.kind = ExtractLine::Kind::Progress;
        out.percent = EasyPrefs::LeadingNumber(Devices::Field(line, ":", 2));
        return out;
    }
    if (IsNextVolumePrompt(line))
        out.kind = ExtractLine::Kind::Prompt;
    return out;
}

}  // namespace Ingest
