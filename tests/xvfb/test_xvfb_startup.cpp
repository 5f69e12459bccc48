// The real executable on a real X server.  Started under Xvfb against tgt's
// virtual library with one drive, it maps its main window, whose source
// popup offers the library with that drive as the drive in use.  The
// window as the X server shows it is saved as a PNG in the build folder for
// people to look at; Quit from the keyboard then ends the application with
// status 0, and nothing started for the run outlives it.  Started as a
// person starts it, with nothing of the tests' reports asked for, it keeps
// running: its menus open, and Quit ends it.
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword

#include "AppSession.h"
#include "InstalledRoot.h"
#include "PrivateMounts.h"
#include "ProcessCheck.h"
#include "QtWait.h"
#include "Required.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#undef slots

namespace t = dravio::test;

namespace {

using xsession::XServer;

bool uniform(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// Pixels dark enough to be text within `area`.
int darkPixels(const QImage &image, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
    return n;
}

TEST(XvfbStartup, MainWindowOffersTheTgtLibraryAndQuitsFromTheKeyboard)
{
    const QString missing = xsession::MissingXPrograms();
    if (!missing.isEmpty())
        DRAVIO_SKIP_UNLESS_CI << "no X test server here: missing " << missing.toStdString()
                              << " (scripts/deps.sh installs them)";

    // One drive: a second one would bring the hardware scan question.
    t::TgtConfig cfg;
    cfg.drives = 1;
    cfg.changer = true;
    cfg.slots = 3;
    cfg.importExport = 1;
    cfg.slotTapes = {"AAA001", "AAA002"};
    cfg.vendor = "IBM";
    cfg.product = "ULTRIUM-TD5";
    cfg.revision = "B170";
    DRAVIO_TGT_OR_SKIP(lib, cfg);

    XServer x;
    QString error;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    xenv.insert("DISPLAY", x.display());
    xenv.remove("XAUTHORITY");
    xenv.remove("WAYLAND_DISPLAY");

    // Installed as far as the start-up checks, with the real reelcmd and the
    // reelarm stand-in in the tool folder.
    t::InstalledRoot root;
    ASSERT_TRUE(root.Install());
    ASSERT_TRUE(root.LinkTool("reelcmd", REELCMD_BIN));
    ASSERT_TRUE(root.LinkTool("reelarm", REELARM_BIN));

    QProcessEnvironment env = root.Environment(xenv, lib->reelDevices(), lib->changerUrl());
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Reports what the start-up found and keeps running.
    env.insert("DRAVIO_STARTUP_PROBE", "stay");

    // It, and what it starts, end with the test however the test ends.
    QProcess app;
    app.setProcessEnvironment(env);
    xsession::StartContained(app, MARLOX_DRAVIO_EXE, {});
    ASSERT_TRUE(app.waitForStarted(-1)) << app.errorString().toStdString();
    QByteArray errBytes;
    auto err = [&] {
        errBytes += app.readAllStandardError();
        return QString::fromUtf8(errBytes);
    };
    ASSERT_TRUE(waitFor([&] { return err().contains("startup: main window shown\n") || app.state() == QProcess::NotRunning; },
                        60000));
    ASSERT_EQ(app.state(), QProcess::Running) << err().toStdString();

    // The drive and the library found, and the popup's one row: the library,
    // whose drive is now the drive in use.
    EXPECT_TRUE(err().contains("startup: drive ntape0 | IBM | ULTRIUM-TD5 | B170\n")) << err().toStdString();
    EXPECT_TRUE(err().contains("startup: counts tapes 1 libraries 1\n")) << err().toStdString();
    EXPECT_TRUE(err().contains(QString("| slots 3 ie 1 drives 1 offset %1 | ntape0\n").arg(lib->slotAddress(0) - 1)))
        << err().toStdString();
    EXPECT_TRUE(err().contains(QRegularExpression("startup: source row 0 changer0: \\S.* Library\n")))
        << err().toStdString();
    EXPECT_FALSE(err().contains("startup: source row 1 ")) << err().toStdString();
    EXPECT_TRUE(err().contains("startup: source selected 0 | tapedev ntape0 | library 1\n")) << err().toStdString();

    // The main window mapped on the X server: the content area under the
    // menu bar (no window manager runs, so there is no frame).
    QString window;
    ASSERT_TRUE(waitFor(
        [&] {
            QByteArray ids;
            xsession::Run(xenv, "xdotool", {"search", "--onlyvisible", "--name", "^Marlox Dravio$"}, &ids);
            const QList<QByteArray> found = ids.trimmed().split('\n');
            window = found.size() == 1 ? QString::fromLatin1(found[0]) : QString();
            return !window.isEmpty();
        },
        10000))
        << err().toStdString();
    QByteArray geometry;
    ASSERT_EQ(xsession::Run(xenv, "xdotool", {"getwindowgeometry", "--shell", window}, &geometry), 0);
    QSize size;
    for (const QByteArray &line : geometry.split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    EXPECT_EQ(size.width(), 640);
    const int menuBar = size.height() - 440;
    EXPECT_TRUE(menuBar >= 10 && menuBar <= 60) << "window height " << size.height();

    // What nothing of the run may outlive: the application, whatever it
    // started, and the X server.
    std::vector<t::ProcessInfo> runProcesses = t::DescendantsOf(int(app.processId()));
    for (const t::ProcessInfo &p : t::LivingProcesses())
        if (p.pid == app.processId() || p.pid == x.pid())
            runProcesses.push_back(p);

    // The screenshot, once the window is drawn: two captures in a row the
    // same, and not one colour.
    QImage shot, previous;
    ASSERT_TRUE(waitFor(
        [&] {
            previous = shot;
            shot = xsession::Capture(xenv, {"-id", window});
            return !shot.isNull() && shot == previous && !uniform(shot);
        },
        10000));
    ASSERT_TRUE(QDir().mkpath(XVFB_SHOT_DIR));
    const QString png = QStringLiteral(XVFB_SHOT_DIR "/main-window.png");
    QSaveFile file(png);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(shot.save(&file, "PNG"));
    ASSERT_TRUE(file.commit());
    const QImage saved(png);
    ASSERT_EQ(saved.size(), size);
    // The source popup (244, 135, 357 x 20 in the content area) shows its row.
    const QRect popupText(244 + 6, menuBar + 135 + 4, 357 - 30, 20 - 8);
    EXPECT_GT(darkPixels(saved, popupText), 40);
    // ... and the space to its right holds nothing.
    EXPECT_EQ(darkPixels(saved, QRect(610, menuBar + 135, 25, 20)), 0);

    // Quit from the keyboard, as a user would, closes the window and ends
    // the application.
    EXPECT_EQ(xsession::Run(xenv, "xdotool", {"windowfocus", "--sync", window, "key", "ctrl+q"}), 0);
    EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; })) << err().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << err().toStdString();
    EXPECT_TRUE(x.stop());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(x.number())));
    EXPECT_TRUE(t::NoProcessSurvives(t::Survivors(runProcesses)));
}

// Started as a person starts it, without DRAVIO_STARTUP_PROBE, under a
// window manager and with no drive: the main window shows on the X server
// and stays; a click on the File menu's name opens the menu, Escape closes
// it, and Quit from the keyboard ends the application with status 0.
class XvfbStartupSession : public xsession::AppSession {};

TEST_F(XvfbStartupSession, StartedAsAPersonStartsItItStaysAndOpensItsMenu)
{
    using xsession::Window;
    startDesktop();
    if (HasFatalFailure() || IsSkipped())
        return;
    // LTFS volumes other tests mount meanwhile would stop the start-up.
    QString why;
    ASSERT_TRUE(t::EnterPrivateMounts(&why)) << why.toStdString();
    t::InstalledRoot root;
    ASSERT_TRUE(root.Install());
    QProcessEnvironment env = root.Environment(desk.env());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DRAVIO_STARTUP_PROBE");
    app.setProcessEnvironment(env);
    xsession::StartContained(app, MARLOX_DRAVIO_EXE, {});
    ASSERT_TRUE(app.waitForStarted(-1)) << app.errorString().toStdString();
    ASSERT_TRUE(waitFor(
        [&] {
            pid = xsession::FindContained(app, QStringLiteral("marlox-dravio")).own;
            return pid != 0 || app.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_NE(pid, 0) << err().toStdString();
    // The main window on the X server, and the application still there
    // once it shows.
    Window main;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Window &w : desk.windows(pid))
                if (xsession::isMain(w)) {
                    main = w;
                    return true;
                }
            return app.state() == QProcess::NotRunning;
        },
        40000));
    ASSERT_EQ(app.state(), QProcess::Running) << "the application ended at the start\n" << err().toStdString();
    findMainWindow(pid);
    desk.shot("main-window");

    // "File", the first name in the menu bar above the content area.
    ASSERT_TRUE(desk.click(QPoint(main.client.left() + 18, (main.client.top() + origin.y()) / 2)));
    Window menu;
    ASSERT_TRUE(desk.waitWindow(pid, [&](const Window &w) { return w.id != main.id && w.client.height() > 20; }, &menu,
                                10000))
        << "no File menu after the click\n" << err().toStdString();
    desk.shot("file-menu", desk.waitSettled(menu.client));
    ASSERT_TRUE(desk.key({"Escape"}));
    ASSERT_TRUE(desk.waitGone(pid, menu.id, 10000));

    ASSERT_TRUE(desk.key({"ctrl+q"}));
    EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; })) << err().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << err().toStdString();
}

}  // namespace
