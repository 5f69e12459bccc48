/*
 * Splits device and LTFS text into fields matched regardless of case, pulls an LTFS index's volume
 * name by three such splits, and makes a name fit to stand as one folder.
 */
#include "devices/DeviceShell.h"

namespace Devices {

QString Field(const QString &text, const QString &sep, int n)
{
    if (n < 1 || sep.isEmpty())
        return QString();
    qsizetype start = 0;
    // Each pass skips one separator: for "a;b;c", ";" and n 3, start goes 0, 2, 4, giving "c".
    for (int i = 1; i < n; ++i) {
        const qsizetype at = text.indexOf(sep, start, Qt::CaseInsensitive);
        if (at < 0)
            return QString();
        start = at + sep.size();
    }
    const qsizetype end = text.indexOf(sep, start, Qt::CaseInsensitive);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

int FieldCount(const QString &text, const QString &sep)
{
    return sep.isEmpty() ? 1 : int(text.count(sep, Qt::CaseInsensitive)) + 1;
}

QString LtfsIndexVolumeName(const QString &index)
{
    // Three splits narrow the index down to the text of the first directory's first name.
    QString name = Field(index, "<directory>", 2);
    name = Field(name, "<name>", 2);
    name = Field(name, "</name>", 1);
    name.remove(',');
    name.remove('\'');
    return name;
}

QString SafeFolderName(const QString &name)
{
    QString out = name;
    out.replace('/', '_');
    // Control characters (tab, line ends, ...) make a folder that no
    // listing shows as it is.
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = '_';
    // Only the leading run of dots changes: "..x.y" becomes "__x.y".
    for (qsizetype i = 0; i < out.size() && out[i] == '.'; ++i)
        out[i] = '_';
    return out;
}

}  // namespace Devices
