#include "ingest/ExtractOutput.h"

#include "core/EasyPrefs.h"
#include "devices/DeviceShell.h"

namespace Ingest {

bool IsNextVolumePrompt(const QString &text)
{
    return text.contains(QLatin1String("[Q120]"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("[A121]"), Qt::CaseInsensitive);
}

ExtractLine ParseExtractLine(const QString &line)
{
    ExtractLine out;
    if (line.startsWith(QLatin1String("VL:"), Qt::CaseInsensitive)) {
        out.kind = ExtractLine::Kind::File;
        out.size = EasyPrefs::LeadingNumber(Devices::Field(line, "|", 4));
        const QString path = Devices::Field(line, "|", 6);
        const qsizetype slash = path.lastIndexOf('/');
        if (slash < 0) {
            out.name = path;
        } else {
            out.folder = path.left(slash);
            out.name = path.mid(slash + 1);
        }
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
