// The fixtures of the tests that work the real executable on an X session
// (XSession.h) as a person does: AppSession, the desktop with the
// application on it and the steps every such test takes; TryLibrarySession,
// the application as scripts/try-library.sh starts it, as the README has a
// person run it.  The application, and whatever starts it, runs in
// namespaces of its own (StartContained): all of it ends with the test,
// however the test ends.
#pragma once

#include "PrivateMounts.h"
#include "QtWait.h"
#include "Required.h"
#include "XSession.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <unistd.h>

namespace xsession {

// The main window's content area, below the window's menu bar.
constexpr int kContentWidth = 640, kContentHeight = 440;

inline bool isMain(const Window &w) { return w.name == "Marlox Dravio" && w.client.width() == kContentWidth; }
// A message dialog or box: titled like the application, smaller than the
// main window.
inline bool isMessageBox(const Window &w) { return w.name == "Marlox Dravio" && w.client.width() != kContentWidth; }
inline bool isProgress(const Window &w) { return w.name == "Marlox Dravio - Operation Status"; }
inline bool isSlotSheet(const Window &w) { return w.name == "Library Tessim Slot Assignment"; }

// The application's pauses between two looks at a drive, a library or a
// volume (seconds each), shortened; its limits (how long a load, a search
// or a mount may take) keep their lengths.
inline void ShortenPauses(QProcessEnvironment &env)
{
    for (const char *name : {"LOADTAPE_CYCLE", "CHANGE_TAPE_CYCLE", "READY_POLL", "READY_CONFIRM", "SEARCH_PASS",
                             "LTFS_WAIT_CYCLE", "LTFS_CONFIRM_PAUSE", "UNMOUNT_PAUSE", "UNMOUNT_STATUS_PAUSE"})
        env.insert(QStringLiteral("DRAVIO_TIME_") + QLatin1String(name), QStringLiteral("100"));
}

class AppSession : public ::testing::Test {
protected:
    Desktop desk;
    QProcess app;    // unshare, in whose namespaces the application runs (StartContained)
    qint64 pid = 0;  // the application's own pid, which its windows carry
    QByteArray appErr;
    QPoint origin;   // the main window's content area on the screen
    QList<QImage> messages;  // the message boxes seeIngestThrough answered, as shown

    QString shotFolder() const
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        return QStringLiteral(XVFB_SHOT_DIR "/") + QString::fromLatin1(info->name());
    }

    // The X programs, the server and its window manager; under CI a missing
    // program fails the test.
    void startDesktop()
    {
        const QString missing = MissingXPrograms();
        if (!missing.isEmpty())
            DRAVIO_SKIP_UNLESS_CI << "no X test session here: missing " << missing.toStdString()
                                  << " (scripts/deps.sh installs them)";
        if (::geteuid() != 0)
            DRAVIO_SKIP_UNLESS_CI << "tgtd and the ingests need root";
        QString error;
        ASSERT_TRUE(desk.start(shotFolder(), &error)) << error.toStdString();
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(10000);
        }
    }

    QString err()
    {
        appErr += app.readAllStandardError();
        return QString::fromUtf8(appErr);
    }

    // The main window once shown; sets origin.
    void findMainWindow(qint64 pid)
    {
        desk.watch(pid);
        Window main;
        ASSERT_TRUE(desk.waitWindow(pid, isMain, &main, 60000)) << err().toStdString();
        origin = main.client.topLeft() + QPoint(0, main.client.height() - kContentHeight);
    }

    // The screen point at the centre of a place given in window coordinates.
    QPoint at(int left, int top, int width, int height) const
    {
        return origin + QPoint(left + width / 2, top + height / 2);
    }
    QRect area(int left, int top, int width, int height) const { return QRect(origin + QPoint(left, top), QSize(width, height)); }

    // Clicks at a point of a window's client area.
    bool clickIn(const Window &w, int x, int y) { return desk.click(w.client.topLeft() + QPoint(x, y)); }

    // Types `dest` into the destination field, saves the screen as
    // `shotName`, and presses Begin Ingest.
    void beginIngestInto(const QString &dest, const char *shotName)
    {
        ASSERT_TRUE(desk.click(at(244, 203, 329, 22)));
        ASSERT_TRUE(desk.type(dest));
        desk.shot(QString::fromLatin1(shotName));
        ASSERT_TRUE(desk.click(at(465, 400, 155, 20)));
    }

    // Clicks a control at its place and waits until `watch` (its own place
    // unless given) shows the click's effect; fails the test when it never does.
    void clickAndSee(const char *what, const QRect &place, const QRect &watch = {})
    {
        const QImage before = desk.grab();
        ASSERT_FALSE(before.isNull());
        ASSERT_TRUE(desk.click(place.center()));
        const QImage after = desk.waitChanged(before, watch.isNull() ? place : watch);
        desk.shot(QString::fromLatin1(what), after);
        EXPECT_FALSE(after.isNull()) << what << ": nothing changed on the screen after the click";
    }

    // Works an ingest through to its end as a person does: answers each
    // message with its default button (Return), closes the summary, and once
    // `done` holds, presses Close in the progress window; ends when the
    // main window is back.  A Close pressed while the run still goes on
    // meets the abort question, whose default button, Cancel, Return
    // presses: the run goes on.
    void seeIngestThrough(qint64 pid, const QString &step, const std::function<bool()> &done)
    {
        int boxes = 0;
        bool closePressed = false;
        const bool back = waitFor(
            [&] {
                const QList<Window> shown = desk.windows(pid);
                const Window *progress = nullptr;
                for (const Window &w : shown) {
                    if (isMain(w) && closePressed)
                        return true;
                    if (isProgress(w))
                        progress = &w;
                }
                for (const Window &w : shown) {
                    if (isMessageBox(w) || w.name == "Marlox Dravio Summary") {
                        const QImage shown = desk.waitSettled(w.client);
                        desk.shot(QStringLiteral("%1-message-%2").arg(step).arg(++boxes), shown);
                        messages << shown.copy(w.client);
                        // A box that comes up while another is closing may
                        // not have the focus: a click on its margin gives
                        // it the focus, as a person would, before Return.
                        clickIn(w, 6, 6);
                        desk.key({"Return"});
                        desk.waitGone(pid, w.id, 10000);
                        return false;
                    }
                }
                if (progress && done()) {
                    if (!closePressed)
                        desk.shot(step + "-done");
                    clickIn(*progress, 869 + 55, progress->client.height() - 424 + 384 + 10);
                    closePressed = true;
                    Window next;
                    desk.waitWindow(pid, [&](const Window &w) { return isMain(w) || isMessageBox(w); }, &next, 10000);
                }
                return false;
            },
            100000);
        EXPECT_TRUE(back) << step.toStdString() << ": the ingest did not come back to the main window\n"
                          << err().toStdString();
        findMainWindow(pid);
        desk.shot(step + "-main-window-back");
    }
};

// scripts/try-library.sh, as the README has a person run it, with the
// application on the session's screen.
class TryLibrarySession : public AppSession {
protected:
    QString work;   // the script's temporary folder
    QString root;   // and its DRAVIO_ROOT
    Window sheet;   // the slot sheet, once shown

    // A test that ends early kills the script with the rest of its
    // namespaces (its mounts go with them); its folders stay, and go here.
    void TearDown() override
    {
        AppSession::TearDown();
        for (const QString &folder : {work, root})
            if (QRegularExpression("^/(tmp/dravio-try|run/dravio-test-roots/dravio-try-root)\\.\\w+$").match(folder).hasMatch())
                QDir(folder).removeRecursively();
    }

    void startScript()
    {
        startDesktop();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (QStandardPaths::findExecutable("tgtd", {"/usr/sbin", "/usr/bin"}).isEmpty())
            DRAVIO_SKIP_UNLESS_CI << "the script's library needs tgt";
        // The machine's mount table is not ours: other tests mount LTFS
        // volumes meanwhile, which would stop the start-up.  As root the
        // application looks at the mounts of its namespace: the test takes
        // a mount namespace without them, of which the script's namespaces
        // (StartContained) are copies.  The script's own mounts (its LTFS
        // volume) stay in its namespace.
        QString why;
        ASSERT_TRUE(dravio::test::EnterPrivateMounts(&why)) << why.toStdString();
        QProcessEnvironment env = desk.env();
        env.insert("BUILD_DIR", DRAVIO_BUILD_DIR);
        env.insert("DRAVIO_TRY_BUILD", "0");
        // Its DRAVIO_ROOT among the test's system roots, which go with the
        // test's namespace however the test ends.
        env.insert("DRAVIO_TRY_ROOTS", "/run/dravio-test-roots");
        env.insert("DRAVIO_STARTUP_PROBE", "stay");
        ShortenPauses(env);
        env.insert("QT_QPA_PLATFORM", "xcb");
        app.setProcessEnvironment(env);
        // In namespaces of their own, the script, its library (tgtd) and the
        // application end with the test, however it ends; the script's
        // own end (it stops tgtd when the application quits) is not reached
        // when the test is killed.
        StartContained(app, "bash", {TRY_LIBRARY_SCRIPT});
        ASSERT_TRUE(app.waitForStarted(-1));
        QByteArray out;
        ASSERT_TRUE(waitFor(
            [&] {
                out += app.readAllStandardOutput();
                return err().contains("startup: main window shown\n") || app.state() == QProcess::NotRunning;
            },
            90000))
            << err().toStdString();
        ASSERT_EQ(app.state(), QProcess::Running) << out.toStdString() << err().toStdString();
        const QRegularExpressionMatch folder =
            QRegularExpression("Ingest into (/tmp/dravio-try\\.\\w+)/ingest").match(QString::fromUtf8(out));
        ASSERT_TRUE(folder.hasMatch()) << out.toStdString();
        work = folder.captured(1);
        // The application, started by the script.
        const ContainedProcess started = FindContained(app, QStringLiteral("marlox-dravio"));
        pid = started.own;
        ASSERT_NE(pid, 0);
        root = EnvironmentOf(started.pid, "DRAVIO_ROOT");
        findMainWindow(pid);
        desk.shot("main-window");
    }

    // The number a slot field of the sheet shows (the field at fieldTop),
    // without its arrows.
    QRect slotNumber(int fieldTop) const { return QRect(sheet.client.topLeft() + QPoint(178, fieldTop), QSize(26, 26)); }
    static constexpr int kStartField = 152, kEndField = 192;

    // Clicks into a slot field of the sheet and steps it with an arrow key;
    // each step changes the number the field shows.
    void stepField(int fieldTop, const char *arrow, int times)
    {
        ASSERT_TRUE(clickIn(sheet, 178 + 6, fieldTop + 13));
        for (int i = 0; i < times; ++i) {
            const QImage before = desk.grab();
            ASSERT_TRUE(desk.key({arrow}));
            ASSERT_FALSE(desk.waitChanged(before, slotNumber(fieldTop)).isNull()) << "the slot field did not step";
        }
    }

    // With the keyboard focus moved on (Tab), the two slot fields show the
    // same number: their pictures differ in a caret at most.  The steps each
    // changed their field: the start field, stepped up from 1, and the end
    // field, stepped down from the last slot, met at the slot the test means.
    void expectOneSlotPicked(const char *name)
    {
        ASSERT_TRUE(desk.key({"Tab"}));
        const QImage now = desk.waitSettled(sheet.client);
        desk.shot(QString::fromLatin1(name), now);
        const QImage start = now.copy(slotNumber(kStartField)), end = now.copy(slotNumber(kEndField));
        EXPECT_FALSE(Desktop::changed(start, end, start.rect())) << "the slot fields show different numbers (" << name << ")";
    }

    // Quit: the script stops its library and removes its folder.
    void quitScript()
    {
        ASSERT_TRUE(desk.key({"ctrl+q"}));
        EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 30000)) << err().toStdString();
        EXPECT_EQ(app.exitCode(), 0) << err().toStdString();
        EXPECT_FALSE(QFileInfo::exists(work));
    }
};

}  // namespace xsession
