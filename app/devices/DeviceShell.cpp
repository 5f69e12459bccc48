#include "devices/DeviceShell.h"

#include "core/App.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/Shell.h"

#include <QElapsedTimer>
#include <QThread>

namespace Devices {

bool Await(Shell &sh, int yieldMs, Yield how, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (how == Yield::Guarded)
            Globals::DoEvents(yieldMs);
        else
            App::DoEvents(yieldMs);
        sh.Poll();
        if (!sh.IsRunning())
            return true;
        if (limitMs >= 0 && clock.elapsed() > limitMs) {
            sh.Close();
            return false;
        }
    }
}

bool AwaitBlocking(Shell &sh, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (sh.IsRunning()) {
        if (limitMs >= 0 && clock.elapsed() > limitMs) {
            sh.Close();
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

QString NormaliseLineEnds(QString text)
{
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text;
}

QString Field(const QString &text, const QString &sep, int n)
{
    if (n < 1 || sep.isEmpty())
        return QString();
    qsizetype start = 0;
    for (int i = 1; i < n; ++i) {
        const qsizetype at = text.indexOf(sep, start);
        if (at < 0)
            return QString();
        start = at + sep.size();
    }
    const qsizetype end = text.indexOf(sep, start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

int FieldCount(const QString &text, const QString &sep)
{
    return sep.isEmpty() ? 1 : int(text.count(sep)) + 1;
}

qint64 LeadingNumber(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    qint64 value = 0;
    bool any = false;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
        any = true;
        if (value < (Q_INT64_C(1) << 58))
            value = value * 10 + (text[i].unicode() - '0');
        ++i;
    }
    return any ? value : 0;
}

QString SafeFolderName(const QString &name)
{
    QString out = name;
    out.replace('/', '_');
    out.replace(QChar(0), '_');
    for (qsizetype i = 0; i < out.size() && out[i] == '.'; ++i)
        out[i] = '_';
    return out;
}

int ListingLimitMs() { return Timing::Ms("DEVICE_LISTING_LIMIT", 120000); }
int TapeCommandLimitMs() { return Timing::Ms("TAPE_COMMAND_LIMIT", 900000); }

}  // namespace Devices
