// Shared fixture of the tape tests: scripted tools in a private folder,
// dialogs answered through the seam, the debug log written to a file, the
// fixed pauses shortened, and the application's quit caught.
#pragma once

#include "core/Debug.h"
#include "core/DebugWindow.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Standby.h"
#include "tape/TapeControl.h"

#include "ShortPauses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

class TapeFixture : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::vector<int> quits;
    QStringList messages;  // every dialog and box: message, LF, explanation
    std::function<Dialogs::Answer(const Dialogs::MessageDialog &)> answer;

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The pauses and polls shortened; every limit keeps its value, and
        // a test about one sets it by name.
        dravio::test::shortenPauses([](const char *name, const char *ms) { qputenv(name, ms); });
        ResetGlobals();
        Dialogs::ClearResponders();
        Dialogs::SetResponder([this](const Dialogs::MessageDialog &d) {
            messages << d.Message + "\n" + d.Explanation;
            return answer ? answer(d) : Dialogs::Answer::Action;
        });
        const QString logPath = tmp.filePath("debug.log");
        Dialogs::SetTextResponder([logPath](const QString &, const QString &) { return logPath; });
        DebugWindow::Get()->DebugEnabled = true;
        DebugWindow::Get()->pbSaveLog_Action();
        TapeControl::SetQuitHook([this](int code) {
            quits.push_back(code);
            CloseDialogs();
        });
    }

    void TearDown() override
    {
        // A limit that a failed test shortened reaches no later test.
        for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
            if (name.startsWith(QLatin1String("DRAVIO_TIME_")))
                qunsetenv(name.toUtf8().constData());
        CloseDialogs();
        TapeControl::SetQuitHook({});
        DebugWindow::Get()->DebugEnabled = false;
        Dialogs::ClearResponders();
    }

    static void CloseDialogs()
    {
        if (Globals::g_WstandbySheetShowing)
            wStandbySheet::Get()->Close();
        if (Globals::g_WstandbyShowing)
            wStandby::Get()->Close();
    }

    static void ResetGlobals()
    {
        Globals::MyDrives.clear();
        Globals::MyLibraries.clear();
        Globals::TapeCount = 0;
        Globals::LibCount = 0;
        Globals::NumLibDrives = Globals::NumLibSlots = Globals::NumIESlots = 0;
        Globals::g_ScanningLibrary = false;
        Globals::g_FixedBlockSize = false;
        Globals::VXA2 = false;
        Globals::CancelOperation = false;
        Globals::CurrentLoadOrder.clear();
        Globals::DestLowSlot = Globals::DestHighSlot = 0;
        Globals::curID.clear();
        Globals::curVol = 0;
        Globals::curLabel.clear();
        Globals::curBufSize.clear();
        Globals::curCreationDate.clear();
        Globals::TopWindow = nullptr;
    }

    // Writes an executable bash script `name` into the private folder.  Every
    // run appends its arguments to <name>.calls first.  Answers its path.
    QString Tool(const QString &name, const QString &body)
    {
        const QString path = tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QString dir = tmp.path();
        f.write(QString("#!/bin/bash\nD='%1'\necho \"$*\" >> \"$D/%2.calls\"\n"
                        "# count of runs of one kind of call: n <key>\n"
                        "n() { local c; c=$(cat \"$D/$1.count\" 2>/dev/null || echo 0); c=$((c+1)); "
                        "echo $c > \"$D/$1.count\"; echo $c; }\n%3\n")
                    .arg(dir, name, body)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString ReelCmd(const QString &body) { return Globals::reelcmdbin = Tool("reelcmd", body); }
    QString ReelArm(const QString &body) { return Globals::reelarmbin = Tool("reelarm", body); }
    QString Qva(const QString &body) { return Globals::qvabin = Tool("qva", body); }

    // The argument lines the tool was run with, in order.
    QStringList Calls(const QString &name)
    {
        QFile f(tmp.filePath(name + ".calls"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QString Log()
    {
        QFile f(tmp.filePath("debug.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static Libraries Library(qint64 slotOffset = 0, int driveCount = 2)
    {
        Libraries l;
        l.Device = "changer0";
        l.Vendor = "STK";
        l.Model = "L700";
        l.SlotOffset = slotOffset;
        l.SlotCount = 8;
        l.DriveCount = driveCount;
        return l;
    }
    static Drives Drive(const QString &dev)
    {
        Drives d;
        d.Device = dev;
        return d;
    }
};
