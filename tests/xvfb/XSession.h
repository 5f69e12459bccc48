// A real X session for the tests of this folder: an Xvfb server, the
// openbox window manager on it, and a person's hands through XTEST
// (xdotool): mouse clicks at screen coordinates and keys to the focused
// window.  Screens are captured with xwd and saved as PNG files.
//
// Every process started here ends with the test's process, however that
// ends (SIGKILL included): see EndWithTest and StartContained.
#pragma once

#include "ProcessCheck.h"
#include "QtWait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>

#include <sys/prctl.h>
#include <unistd.h>

namespace xsession {

// Set on a QProcess before it starts: the program gets SIGKILL when the
// thread that started it (the test's) ends, however the test's process
// ends.  A program whose test ended before the signal was set does not run.
inline void EndWithTest(QProcess &p)
{
    const pid_t test = ::getpid();
    p.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test)
            ::_exit(127);
    });
}

// Starts `program` in a PID namespace and a mount namespace of its own,
// through unshare, ended with the test: when the test's process ends,
// unshare gets SIGKILL, then the namespace's first process, and with it the
// kernel ends every process of the namespace, whatever started it (a
// script's children, their children, daemons among them), and its mounts go.
// The first process is a shell that waits for the program and ends with its
// status: the program is not the namespace's init, which would ignore the
// signals it has no handler for.  The program sees a /proc of its own.
inline void StartContained(QProcess &p, const QString &program, const QStringList &args)
{
    EndWithTest(p);
    p.start(QStringLiteral("unshare"), QStringList{"--pid", "--mount-proc", "--fork", "--kill-child", "--", "/bin/sh",
                                                   "-c", "\"$@\"; exit $?", "sh", program}
                                           + args);
}

// A process of a namespace started by StartContained: its pid here (in this
// test's /proc) and its own (getpid() there, the _NET_WM_PID of its windows,
// which Desktop::windows takes).
struct ContainedProcess {
    qint64 pid = 0;
    qint64 own = 0;
};

// The process of p's namespace whose program (its argv[0]) has the file
// name `name`; zeros when there is none.
inline ContainedProcess FindContained(const QProcess &p, const QString &name)
{
    for (const dravio::test::ProcessInfo &info : dravio::test::DescendantsOf(int(p.processId()))) {
        if (info.argv.empty())
            continue;
        const QString argv0 = QString::fromStdString(info.argv.front());
        if (argv0 != name && !argv0.endsWith(QLatin1Char('/') + name))
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(info.pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("NSpid:")) {
                const QList<QByteArray> ids = line.mid(6).simplified().split(' ');
                return {info.pid, ids.last().toLongLong()};
            }
    }
    return {};
}

// The X programs of these tests, from the packages xvfb, xdotool, x11-apps,
// x11-utils, netpbm and openbox (scripts/deps.sh installs them); empty when
// all are there.
inline QString MissingXPrograms()
{
    QStringList missing;
    for (const char *program : {"Xvfb", "xdotool", "xwd", "xwdtopnm", "xwininfo", "xprop", "openbox"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing << QString::fromLatin1(program);
    return missing.join(", ");
}

// Runs a program to its end; gives its exit status (-1 when it did not
// start, crashed or ran past ten seconds) and its standard output.
inline int Run(const QProcessEnvironment &env, const QString &program, const QStringList &args,
               QByteArray *out = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    EndWithTest(p);
    p.start(program, args);
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// What xwd takes of `target` ({"-root"} or {"-id", <window>}), converted
// by xwdtopnm; a null image when the capture fails.
inline QImage Capture(const QProcessEnvironment &env, const QStringList &target)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath("capture.xwd");
    QByteArray ppm;
    if (Run(env, "xwd", QStringList{"-silent"} + target + QStringList{"-out", file}) != 0
        || Run(env, "xwdtopnm", {file}, &ppm) != 0)
        return {};
    return QImage::fromData(ppm, "PPM");
}

// A setting from the environment a process started with; empty when
// unset or unreadable.
inline QString EnvironmentOf(qint64 pid, const QByteArray &name)
{
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &entry : f.readAll().split('\0'))
        if (entry.startsWith(name + '='))
            return QString::fromLocal8Bit(entry.mid(name.size() + 1));
    return {};
}

// The lines of text in `area` of an image: bands of rows that hold pixels
// dark enough to be text.
inline int TextLines(const QImage &image, const QRect &area)
{
    const QRect r = area.intersected(image.rect());
    int lines = 0;
    bool inLine = false;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        bool dark = false;
        for (int x = r.left(); x <= r.right() && !dark; ++x)
            dark = qGray(image.pixel(x, y)) < 96;
        lines += dark && !inLine ? 1 : 0;
        inLine = dark;
    }
    return lines;
}

// An Xvfb server on a free display number, which the server picks and
// reports itself (-displayfd); stopped when the object goes.  It never
// resets: by default the server starts afresh whenever its last client
// leaves, and a client that connects meanwhile (openbox, while a test asks
// the server whether a window manager runs yet) fails to open the display.
class XServer {
public:
    ~XServer() { stop(); }

    // Starts the server, with `more` arguments; `wrapper`, when given, is
    // the command (a program and its first arguments) that runs Xvfb, its
    // arguments appended.
    bool start(QString *error, const QStringList &more = {}, const QStringList &wrapper = {})
    {
        EndWithTest(server_);
        const QStringList command =
            wrapper + QStringList{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}
            + more;
        server_.start(command.first(), command.mid(1));
        if (!server_.waitForStarted(-1)) {
            *error = server_.errorString();
            return false;
        }
        // The server says its number once it takes clients, or ends: on a
        // loaded machine its start (the keyboard map compiled, the fonts
        // read) takes as long as it takes.
        QByteArray out;
        waitFor([&] {
            out += server_.readAllStandardOutput();
            return out.contains('\n') || server_.state() == QProcess::NotRunning;
        });
        bool ok = false;
        number_ = out.trimmed().toInt(&ok);
        if (!ok)
            *error = QStringLiteral("Xvfb gave no display number: ") + QString::fromLocal8Bit(server_.readAllStandardError());
        return ok;
    }

    QString display() const { return QStringLiteral(":%1").arg(number_); }
    int number() const { return number_; }
    qint64 pid() const { return server_.processId(); }
    // What the server has written to standard error since the last call.
    QByteArray errorOutput() { return server_.readAllStandardError(); }

    // Ends the server as a user would (SIGTERM); false when it had to be killed.
    bool stop()
    {
        if (server_.state() == QProcess::NotRunning)
            return true;
        server_.terminate();
        if (server_.waitForFinished(5000))
            return true;
        server_.kill();
        server_.waitForFinished();
        return false;
    }

private:
    QProcess server_;
    int number_ = -1;
};

// A top-level window as the X server shows it: its id, its title and its
// client area (without the frame) on the screen.
struct Window {
    QString id;
    QString name;
    QRect client;
};

// The session: the server, the window manager, the hands and the camera.
class Desktop {
public:
    ~Desktop()
    {
        if (wm_.state() != QProcess::NotRunning) {
            wm_.terminate();
            if (!wm_.waitForFinished(5000)) {
                wm_.kill();
                wm_.waitForFinished();
            }
        }
    }

    // Starts Xvfb and openbox, and waits until openbox manages the screen
    // (it has set the root window's _NET_SUPPORTING_WM_CHECK).  openbox
    // gets a home of its own (its configuration, its log), away from those
    // of other sessions that run meanwhile, and no session manager.
    bool start(const QString &shotFolder, QString *error)
    {
        if (!x_.start(error))
            return false;
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("DISPLAY", x_.display());
        env_.remove("XAUTHORITY");
        env_.remove("WAYLAND_DISPLAY");
        QProcessEnvironment wmEnv = env_;
        wmEnv.insert("HOME", wmHome_.path());
        wmEnv.insert("XDG_CONFIG_HOME", wmHome_.filePath("config"));
        wmEnv.insert("XDG_CACHE_HOME", wmHome_.filePath("cache"));
        wmEnv.insert("XDG_DATA_HOME", wmHome_.filePath("data"));
        wmEnv.remove("SESSION_MANAGER");
        wm_.setProcessEnvironment(wmEnv);
        EndWithTest(wm_);
        wm_.start(QStringLiteral("openbox"), {"--sm-disable"});
        if (!wm_.waitForStarted(-1)) {
            *error = QStringLiteral("openbox: ") + wm_.errorString();
            return false;
        }
        const bool managed = waitFor(
            [&] {
                QByteArray out;
                Run(env_, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
                return out.contains("window id") || wm_.state() == QProcess::NotRunning;
            });
        if (!managed || wm_.state() == QProcess::NotRunning) {
            // openbox says why it ended on its standard output.
            QString how = QStringLiteral("still running after %1 s").arg(kWaitForLimitMs / 1000);
            if (wm_.state() == QProcess::NotRunning)
                how = wm_.exitStatus() == QProcess::NormalExit ? QStringLiteral("ended with status %1").arg(wm_.exitCode())
                                                                : QStringLiteral("ended by a signal (%1)").arg(wm_.errorString());
            *error = QStringLiteral("openbox did not take the screen %1 (%2); it said: [%3] [%4]")
                         .arg(x_.display(), how, QString::fromLocal8Bit(wm_.readAllStandardOutput()).trimmed(),
                              QString::fromLocal8Bit(wm_.readAllStandardError()).trimmed());
            return false;
        }
        shots_ = shotFolder;
        QDir(shots_).removeRecursively();
        return QDir().mkpath(shots_);
    }

    const QProcessEnvironment &env() const { return env_; }
    XServer &server() { return x_; }
    qint64 wmPid() const { return wm_.processId(); }

    // The visible top-level windows of the process pid.
    QList<Window> windows(qint64 pid) const
    {
        QList<Window> found;
        QByteArray ids;
        Run(env_, "xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}, &ids);
        for (const QByteArray &id : ids.trimmed().split('\n')) {
            if (id.isEmpty())
                continue;
            Window w;
            w.id = QString::fromLatin1(id);
            QByteArray info;
            if (Run(env_, "xwininfo", {"-id", w.id}, &info) != 0)
                continue;
            int x = 0, y = 0, width = 0, height = 0;
            for (const QByteArray &raw : info.split('\n')) {
                const QByteArray line = raw.trimmed();
                const auto value = [&](const char *key) { return line.mid(int(qstrlen(key))).trimmed().toInt(); };
                if (line.startsWith("Absolute upper-left X:"))
                    x = value("Absolute upper-left X:");
                else if (line.startsWith("Absolute upper-left Y:"))
                    y = value("Absolute upper-left Y:");
                else if (line.startsWith("Width:"))
                    width = value("Width:");
                else if (line.startsWith("Height:"))
                    height = value("Height:");
                else if (line.startsWith("Map State:") && !line.contains("IsViewable"))
                    width = 0;
            }
            if (width <= 1 || height <= 1)
                continue;
            QByteArray name;
            Run(env_, "xdotool", {"getwindowname", w.id}, &name);
            w.name = QString::fromUtf8(name.trimmed());
            w.client = QRect(x, y, width, height);
            found << w;
        }
        return found;
    }

    // Waits until a window of pid answers `match`; false after `ms`.
    bool waitWindow(qint64 pid, const std::function<bool(const Window &)> &match, Window *out, int ms = 30000) const
    {
        return waitFor(
            [&] {
                for (const Window &w : windows(pid))
                    if (match(w)) {
                        *out = w;
                        return true;
                    }
                return false;
            },
            ms);
    }
    bool waitGone(qint64 pid, const QString &id, int ms = 30000) const
    {
        return waitFor(
            [&] {
                for (const Window &w : windows(pid))
                    if (w.id == id)
                        return false;
                return true;
            },
            ms);
    }

    // A left click at a point of the screen, as a person's mouse makes it;
    // the pointer then rests in the screen's corner, away from every control.
    bool click(const QPoint &at) const
    {
        return Run(env_, "xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click",
                                     "1", "mousemove", "--sync", "1023", "767"})
               == 0;
    }
    // The steps of a drag, as a person's hand makes them: the left button
    // pressed or let go where the pointer is, and the pointer moved to a
    // point of the screen with the button held.
    bool press() const { return Run(env_, "xdotool", {"mousedown", "1"}) == 0; }
    bool release() const { return Run(env_, "xdotool", {"mouseup", "1"}) == 0; }
    bool moveTo(const QPoint &at) const
    {
        return Run(env_, "xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) == 0;
    }
    // Keys (xdotool names, "ctrl+a", "Return") and typed text go to the
    // window that has the keyboard focus, as from a keyboard.
    bool key(const QStringList &keys) const
    {
        return Run(env_, "xdotool", QStringList{"key", "--delay", "40"} + keys) == 0;
    }
    bool type(const QString &text) const
    {
        return Run(env_, "xdotool", {"type", "--delay", "30", "--", text}) == 0;
    }

    // Whether `area` of the image is black throughout (sampled).
    static bool black(const QImage &image, const QRect &area)
    {
        const QRect r = area.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); y += 3)
            for (int x = r.left(); x <= r.right(); x += 3)
                if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                    return false;
        return !r.isEmpty();
    }

    // The application whose windows the captures show (see grab).
    void watch(qint64 pid) { pid_ = pid; }

    // The whole screen as a person sees it; a null image when the capture
    // fails.  The root window's image lacks the contents of some dialogs
    // under Xvfb, so each window of the watched application is taken on
    // its own where the root shows it black, and laid over it, the larger
    // under the smaller (dialogs over the windows they belong to).
    QImage grab() const
    {
        const auto take = [&](const QStringList &target) { return Capture(env_, target); };
        QImage screen = take({"-root"});
        if (screen.isNull() || pid_ <= 0)
            return screen;
        QList<Window> blank;
        for (const Window &w : windows(pid_))
            if (black(screen, w.client))
                blank << w;
        std::sort(blank.begin(), blank.end(), [](const Window &a, const Window &b) {
            return qint64(a.client.width()) * a.client.height() > qint64(b.client.width()) * b.client.height();
        });
        screen = screen.convertToFormat(QImage::Format_RGB32);
        QPainter paint(&screen);
        for (const Window &w : blank) {
            const QImage image = take({"-id", w.id});
            if (!image.isNull())
                paint.drawImage(w.client.topLeft(), image);
        }
        paint.end();
        return screen;
    }

    // Saves the screen (or `taken`, a capture just made) as
    // <folder>/<NN>-<name>.png, numbered in order.
    QString shot(const QString &name, const QImage &taken = {})
    {
        const QImage screen = taken.isNull() ? grab() : taken;
        const QString path = QStringLiteral("%1/%2-%3.png").arg(shots_).arg(++shotCount_, 2, 10, QLatin1Char('0')).arg(name);
        QSaveFile file(path);
        if (screen.isNull() || !file.open(QIODevice::WriteOnly) || !screen.save(&file, "PNG") || !file.commit())
            return QString();
        return path;
    }

    // How many pixels of `area` differ between two screens.
    static int differing(const QImage &a, const QImage &b, const QRect &area)
    {
        int n = 0;
        const QRect r = area.intersected(a.rect()).intersected(b.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        return n;
    }

    // Whether `area` differs between two screens by more than a text
    // caret: in at least 4 pixels, which lie in at least 3 columns.  The
    // caret of a focused field, blinking or moved from one place to another,
    // differs in one column or two.
    static bool changed(const QImage &a, const QImage &b, const QRect &area)
    {
        const QRect r = area.intersected(a.rect()).intersected(b.rect());
        int n = 0, columns = 0;
        for (int x = r.left(); x <= r.right(); ++x) {
            int inColumn = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                inColumn += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
            n += inColumn;
            columns += inColumn > 0 ? 1 : 0;
        }
        return n >= 4 && columns >= 3;
    }

    // Waits until `area` of the screen has changed from `before` (by more
    // than a caret, see changed); gives the screen then (null when it never
    // did).
    QImage waitChanged(const QImage &before, const QRect &area, int ms = 10000) const
    {
        QImage now;
        const bool seen = waitFor(
            [&] {
                now = grab();
                return !now.isNull() && changed(before, now, area);
            },
            ms);
        return seen ? now : QImage();
    }

    // Waits until `area` of the screen stays the same over two captures in
    // a row (a window has finished drawing); gives the screen then.
    QImage waitSettled(const QRect &area, int ms = 10000) const
    {
        QImage previous, now;
        waitFor(
            [&] {
                previous = now;
                now = grab();
                return !now.isNull() && !previous.isNull() && differing(previous, now, area) == 0;
            },
            ms);
        return now;
    }

private:
    XServer x_;
    QTemporaryDir wmHome_;
    QProcess wm_;
    QProcessEnvironment env_;
    QString shots_;
    int shotCount_ = 0;
    qint64 pid_ = 0;
};

}  // namespace xsession
