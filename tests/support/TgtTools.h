#pragma once
// The application's tape tools pointed at a tgt library, for the tgt tests
// of the application's folders: a second base of their fixture.  The
// fixture starts the library (DRAVIO_TGT_OR_SKIP in its SetUp) and hands it
// to Use.  From then on, until the fixture goes, the tools see the
// library's drives and changer (REEL_DEVICES, REEL_CHANGER) and run as
// built: the real reelcmd and the reelarm and qva stand-ins, from the test
// target's REELCMD_BIN, REELARM_BIN and QVA_BIN.  The application runs the
// reelarm stand-in linked into the fixture's folder, whose settings are
// `armSettings` (StandinSettings.h; REEL_CHANGER there too, as the
// application, run as root, passes it no such setting).  Write, Load and
// Unload write and move the tapes of its slots; File makes the files to
// write, in the fixture's folder.
#include "StandinSettings.h"
#include "TgtLibrary.h"

#include "core/Globals.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace dravio::test {

class TgtTools {
protected:
    std::unique_ptr<TgtLibrary> lib;
    int loaded = -1;   // the slot whose tape Load moved into drive 0
    StandinSettings armSettings;   // of the reelarm that the application runs

    ~TgtTools()
    {
        unsetenv("REEL_CHANGER");
        unsetenv("REEL_DEVICES");
    }

    // Takes the started library; File writes into `folder`, Write goes
    // through drive `writeDrive`.
    void Use(std::unique_ptr<TgtLibrary> started, const QString &folder, int writeDrive = 0)
    {
        lib = std::move(started);
        folder_ = folder;
        writeDrive_ = writeDrive;
        setenv("REEL_DEVICES", lib->reelDevices().c_str(), 1);
        setenv("REEL_CHANGER", lib->changerUrl().c_str(), 1);
        Globals::reelcmdbin = REELCMD_BIN;
        Globals::reelarmbin = armSettings.Link(folder, "reelarm", REELARM_BIN);
        armSettings.Set("REEL_CHANGER", QByteArray::fromStdString(lib->changerUrl()));
        Globals::qvabin = QVA_BIN;
    }

    // A file of the folder with that content; answers its path.
    QString File(const QString &name, const QByteArray &content) const
    {
        const QString path = QDir(folder_).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Writes the tape writer's items (tapewrite.cpp) to the tape of `slot`.
    void Write(int slot, const QStringList &items)
    {
        std::vector<std::string> v;
        for (const QString &i : items)
            v.push_back(i.toStdString());
        std::string error;
        ASSERT_TRUE(lib->writeSlotTape(slot, writeDrive_, v, &error)) << error;
    }
    // Moves the tape of `slot` into drive 0, and back.
    void Load(int slot)
    {
        std::string error;
        ASSERT_TRUE(lib->loadSlot(slot, 0, &error)) << error;
        loaded = slot;
    }
    void Unload()
    {
        std::string error;
        ASSERT_TRUE(lib->unloadToSlot(0, loaded, &error)) << error;
    }

private:
    QString folder_;
    int writeDrive_ = 0;
};

}  // namespace dravio::test
