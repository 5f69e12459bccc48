#include "core/EasyPrefs.h"

#include "core/Platform.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>

namespace EasyPrefs {

void InitPrefFile(const QString &fileName)
{
    prefNames.clear();
    prefItems.clear();
    prefFile = Platform::PreferencesFolder() + '/' + fileName;

    QFile f(prefFile);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            return;
        QTextStream in(&f);
        in.setEncoding(QStringConverter::Utf8);
        while (!in.atEnd()) {
            QString line = in.readLine();
            if (line.endsWith('\r'))
                line.chop(1);
            const QStringList parts = line.split('=');
            prefNames.append(parts.value(0));
            prefItems.append(parts.value(1));
        }
        return;
    }
    if (f.open(QIODevice::WriteOnly)) {
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                         QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther);
    }
}

QString GetPrefString(const QString &name, const QString &defaultValue)
{
    const qsizetype i = prefNames.indexOf(name);
    return i < 0 ? defaultValue : prefItems.value(i);
}

qint64 LeadingNumber(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == '-' || t[end] == '+'))
        ++end;
    const qsizetype digitsStart = end;
    while (end < t.size() && t[end].isDigit())
        ++end;
    if (end < t.size() && t[end] == '.') {
        ++end;
        while (end < t.size() && t[end].isDigit())
            ++end;
    }
    if (end == digitsStart || (end == digitsStart + 1 && t[digitsStart] == '.'))
        return 0;
    bool ok = false;
    const double v = t.left(end).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 0;
    if (v >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::trunc(v));
}

qint64 GetPrefNumber(const QString &name, qint64 defaultValue)
{
    return LeadingNumber(GetPrefString(name, QString::number(defaultValue)));
}

void SetPrefString(const QString &name, const QString &value)
{
    const qsizetype i = prefNames.indexOf(name);
    if (i >= 0) {
        prefItems[i] = value;
        return;
    }
    prefNames.append(name);
    prefItems.append(value);
}

void WritePrefsFile()
{
    if (prefFile.isEmpty())
        return;
    // Written beside the old file and renamed over it, so that a failed
    // write never leaves the settings half gone.
    QSaveFile f(prefFile);
    if (!f.open(QIODevice::WriteOnly))
        return;
    for (qsizetype i = 0; i < prefNames.size(); ++i)
        f.write((prefNames[i] + '=' + prefItems.value(i) + '\n').toUtf8());
    f.commit();
}

}  // namespace EasyPrefs
