#include "core/EasyPrefs.h"

#include "core/Platform.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace EasyPrefs {

namespace {

// The preferences folder, held from InitPrefFile on: the file is read,
// written and renamed in this very folder, whatever its path leads to
// later.
int prefFolder = -1;
QByteArray prefName;

// Run as root, the file itself is never reached through a link.
int noFollow() { return ::geteuid() == 0 ? O_NOFOLLOW : 0; }

}  // namespace

void InitPrefFile(const QString &fileName)
{
    prefNames.clear();
    prefItems.clear();
    const QString folder = Platform::PreferencesFolder();
    prefFile = folder + '/' + fileName;
    prefName = QFile::encodeName(fileName);
    if (prefFolder >= 0)
        ::close(prefFolder);
    prefFolder = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow());
    if (prefFolder < 0)
        return;

    const int in = ::openat(prefFolder, prefName.constData(), O_RDONLY | O_CLOEXEC | noFollow());
    if (in >= 0) {
        QFile f;
        if (!f.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(in);
            return;
        }
        QTextStream stream(&f);
        stream.setEncoding(QStringConverter::Utf8);
        while (!stream.atEnd()) {
            QString line = stream.readLine();
            if (line.endsWith('\r'))
                line.chop(1);
            const QStringList parts = line.split('=');
            prefNames.append(parts.value(0));
            prefItems.append(parts.value(1));
        }
        return;
    }
    if (errno != ENOENT)
        return;
    // Asked for as 0666; the user's umask takes away what the user does not
    // give to new files.
    const int fd = ::openat(prefFolder, prefName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
    if (fd >= 0)
        ::close(fd);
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
    QByteArray data;
    for (qsizetype i = 0; i < prefNames.size(); ++i)
        data += (prefNames[i] + '=' + prefItems.value(i) + '\n').toUtf8();

    // Written to a new file beside the old one and renamed over it, so that
    // a failed write never leaves the settings half gone.  Being a new file
    // it gets a new file's mode (0666 less the umask), whatever the old
    // file's mode was.
    if (prefFolder < 0)
        return;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        temp = prefName + ".new" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::openat(prefFolder, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return;
    }
    if (fd < 0)
        return;
    bool ok = true;
    qsizetype done = 0;
    while (ok && done < data.size()) {
        const ssize_t w = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        done += ok ? w : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(prefFolder, temp.constData(), prefFolder, prefName.constData()) != 0)
        ::unlinkat(prefFolder, temp.constData(), 0);
}

}  // namespace EasyPrefs
