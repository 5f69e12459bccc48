#include "core/Globals.h"

#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/EasyPrefs.h"
#include "core/Platform.h"
#include "core/Shell.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSet>
#include <QScreen>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace Globals {

void SetDefaults()
{
    EasyPrefs::InitPrefFile(Platform::BundleIdentifier());

    // The installed tools are taken only while no one but root can change
    // them: the system folders' root is honoured, and this start's
    // installation check found the tool folder sound or made it so.  A tool
    // not taken from there is the one beside the executable, where it is
    // there; otherwise there is none (an empty path).
    QString refused;
    if (Platform::RootSettingTrusted(&refused) && !ToolFolderRefused.isEmpty())
        refused = "the installation check did not find " + Platform::ToolFolder() + " sound: " + ToolFolderRefused;
    if (!refused.isEmpty())
        Debug::Print("Globals.SetDefaults: the installed tools are not used: " + refused);
    const QString tools = Platform::ToolFolder();
    const QString bundle = Platform::BundleFolder();
    const struct {
        QString *property;
        const char *folder;
        const char *name;
        bool beside;   // the executable's folder may carry it
    } rows[] = {
        {&qvabin, "/bin/", "qva", true},
        {&qvatab, "/etc/", "qvatab", false},
        {&reelcmdbin, "/bin/", "reelcmd", true},
        {&reelcatbin, "/bin/", "reelcat", true},
        {&reelarmbin, "/bin/", "reelarm", true},
    };
    QStringList besides, none;
    for (const auto &row : rows) {
        const QString installed = tools + row.folder + row.name;
        const QString beside = bundle + '/' + row.name;
        if (refused.isEmpty() && QFileInfo::exists(installed)) {
            *row.property = installed;
        } else if (row.beside && QFileInfo::exists(beside)) {
            *row.property = beside;
            besides << row.name;
        } else {
            row.property->clear();
            none << row.name;
        }
    }
    if (!besides.isEmpty())
        Debug::Print("Globals.SetDefaults: from beside the executable (" + bundle + "): " + besides.join(", "));
    if (!none.isEmpty())
        Debug::Print("Globals.SetDefaults: none of: " + none.join(", "));

    // The LTFS tool by the same rule, at its own place.
    QString ltfsRefused;
    mountltfsbin = Platform::LtfsToolSound(&ltfsRefused) ? Platform::LtfsToolPath() : QString();
    if (!ltfsRefused.isEmpty())
        Debug::Print("Globals.SetDefaults: the LTFS tool is not used: " + ltfsRefused);

    Debug::Print("Globals.SetDefaultsbinary paths: \n"
                 "qvabin = " + qvabin + "\n"
                 "reelcmdbin = " + reelcmdbin + "\n"
                 "reelcat = " + reelcatbin + "\n"
                 "reelarmbin = " + reelarmbin + "\n"
                 "mountltfsbin = " + mountltfsbin + "\n");
}

void LoadPrefs()
{
    DeviceChecksum = EasyPrefs::GetPrefString("DeviceChecksum", "");
    if (MyLibraries.isEmpty())
        return;
    for (qsizetype i = 0; i < MyLibraries[0].Drives.size(); ++i)
        MyLibraries[0].Drives[i].Device = EasyPrefs::GetPrefString("LibDrive" + QString::number(i), "ntape0");
}

void DoEvents(int milliseconds)
{
    if (InEventLoop) {
        // A handler running inside an outer yield: process nothing, but let
        // the time pass so that the caller's polling loop does not spin.
        if (milliseconds > 0)
            QThread::msleep(static_cast<unsigned long>(milliseconds));
        return;
    }
    InEventLoop = true;
    App::DoEvents(milliseconds);
    InEventLoop = false;
}

namespace {
// The whole part of the leading number of a text, as an unsigned count;
// text that is no number (or negative) reads as 0.
double leadingValue(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    while (end < t.size() && (t[end].isDigit() || (t[end] == '.' && !t.left(end).contains('.'))))
        ++end;
    bool ok = false;
    const double v = t.left(end).toDouble(&ok);
    return (ok && std::isfinite(v) && v > 0) ? v : 0.0;
}

quint64 toCount(double v)
{
    if (v >= 18446744073709551615.0)
        return std::numeric_limits<quint64>::max();
    return static_cast<quint64>(std::trunc(v));
}
}  // namespace

QString SizeFromBytes(const QString &bytes) { return SizeFromBytes(toCount(leadingValue(bytes))); }

QString SizeFromBytes(quint64 n)
{
    constexpr quint64 KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    quint64 unitBytes;
    const char *unit;
    if (n > TB) {
        unitBytes = TB;
        unit = "TB";
    } else if (n > GB) {
        unitBytes = GB;
        unit = "GB";
    } else if (n > MB) {
        unitBytes = MB;
        unit = "MB";
    } else if (n > 4096) {
        unitBytes = KB;
        unit = "KB";
    } else {
        return QStringLiteral("4.0 KB");
    }
    // Two decimals, half up, thousands grouped by commas: as American
    // English writes it.  Made by hand, since a copy shows one for every
    // file and the locale's formatting costs more than the rest of the line.
    const auto hundredths = quint64((static_cast<unsigned __int128>(n) * 200 + unitBytes) / (2 * unitBytes));
    const std::string whole = std::to_string(hundredths / 100);
    char text[48];
    qsizetype at = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            text[at++] = ',';
        text[at++] = whole[i];
    }
    text[at++] = '.';
    text[at++] = char('0' + hundredths % 100 / 10);
    text[at++] = char('0' + hundredths % 10);
    for (const char *u = unit; *u; ++u)
        text[at++] = *u;
    return QString::fromLatin1(text, at);
}

QString SizeFromKBytes(const QString &kbytes)
{
    return SizeFromBytes(QString::number(toCount(leadingValue(kbytes) * 1024.0)));
}

QString MakeSafeTempFile(const QString &prefix, const QString &content)
{
    Debug::Print("Globals.MakeSafeTempFile: Enter");
    // Created exclusively under an unpredictable name in the temporary
    // folder (for root, one that no one else can write into): a file or
    // link that someone placed there is never opened or followed.  Names
    // are drawn until one is free; a name drawn again gives way to the next
    // one not yet tried, so that the search ends only when every name has
    // been tried.
    QString path;
    int fd = -1;
    if (!prefix.contains('/')) {
        constexpr quint32 first = 100000, count = 900000;
        QSet<quint32> tried;
        while (fd < 0 && quint32(tried.size()) < count) {
            quint32 n = TempFileNumber ? TempFileNumber() : QRandomGenerator::system()->bounded(first, first + count);
            if (n < first || n >= first + count)
                n = first + n % count;
            while (tried.contains(n))
                n = n + 1 < first + count ? n + 1 : first;
            tried.insert(n);
            path = Platform::TempFolder() + '/' + prefix + '.' + QString::number(n);
            fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
    }
    bool written = fd >= 0;
    if (written && !content.isEmpty()) {
        const QByteArray data = (content + '\n').toUtf8();
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t w = ::write(fd, data.constData() + done, size_t(data.size() - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                written = false;
                break;
            }
            done += w;
        }
        if (written && ::fsync(fd) != 0)
            written = false;
    }
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        if (fd >= 0)
            QFile::remove(path);
        Dialogs::MsgBox("Can't create safe temporary list file.");
        return QString();
    }
    Debug::Print("Globals.MakeSafeTempFile: ListFile = " + path);
    Debug::Print("Globals.MakeSafeTempFile: Exit");
    return path;
}

void Center(QWidget *window)
{
    Debug::Print("Globals.Center: Enter");
    if (window) {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const int left = static_cast<int>((double(avail.width()) - window->width()) / 2.0);
        const int top = static_cast<int>((double(avail.height()) - window->height()) / 3.0 + 60.0);
        window->move(left, top);
        window->update();
    }
    Debug::Print("Globals.Center: Exit");
}

QString Platform()
{
    ZNShell sh;
    sh.Execute("uname -a");
    const QString out = sh.ReadAll();
    const qsizetype lf = out.indexOf('\n');
    return lf < 0 ? out : out.left(lf);
}

}  // namespace Globals
