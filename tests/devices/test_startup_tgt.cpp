// The real executable starting against tgt's virtual library: the installed
// tools in the tool folder find one drive and the changer, and the library
// takes that drive as its only one.
#if defined(DEVICES_WITH_TGT) && defined(REELCMD_BIN)
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#undef slots

namespace {

TEST(StartupTgt, RealExecutableFindsTheDriveAndTheLibrary)
{
    dravio::test::TgtConfig cfg;
    cfg.drives = 1;
    cfg.changer = true;
    cfg.slots = 3;
    cfg.importExport = 1;
    cfg.slotTapes = {"AAA001", "AAA002"};
    cfg.vendor = "IBM";
    cfg.product = "ULTRIUM-TD5";
    cfg.revision = "B170";
    DRAVIO_TGT_OR_SKIP(lib, cfg);

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bin = root.path() + "/opt/marlox-dravio/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(REELCMD_BIN, bin + "/reelcmd"));
    ASSERT_TRUE(QFile::link(REELARM_BIN, bin + "/reelarm"));
    // The privilege exemption file in place too: the installation check asks for nothing.
    ASSERT_TRUE(QDir().mkpath(root.path() + "/etc/sudoers.d"));
    QFile exemptions(root.path() + "/etc/sudoers.d/DVExemptions");
    ASSERT_TRUE(exemptions.open(QIODevice::WriteOnly));
    exemptions.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DRAVIO_STARTUP_PROBE", "1");
    env.insert("DRAVIO_ROOT", root.path());
    env.insert("DRAVIO_TIME_SPLASH_PASS", "1");
    env.insert("HOME", root.path());
    env.insert("XDG_CONFIG_HOME", root.path() + "/config");
    env.insert("REEL_DEVICES", QString::fromStdString(lib->reelDevices()));
    env.insert("REEL_CHANGER", QString::fromStdString(lib->changerUrl()));
    // The machine's mount table is not ours: the mount tests mount LTFS
    // volumes meanwhile, which would stop this start-up.
    const QString pathDir = root.path() + "/path";
    ASSERT_TRUE(QDir().mkpath(pathDir));
    QFile mount(pathDir + "/mount");
    ASSERT_TRUE(mount.open(QIODevice::WriteOnly));
    mount.write("#!/bin/sh\nexit 0\n");
    mount.close();
    mount.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("PATH", pathDir + ":" + env.value("PATH"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(MARLOX_DRAVIO_EXE, {});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("startup: drive ntape0 | IBM | ULTRIUM-TD5 | B170\n")) << err.toStdString();
    const QString libLine = QString("startup: library changer0 | ");
    ASSERT_TRUE(err.contains(libLine)) << err.toStdString();
    EXPECT_TRUE(err.contains(QString("| slots 3 ie 1 drives 1 offset %1 | ntape0\n").arg(lib->slotAddress(0) - 1)))
        << err.toStdString();
    EXPECT_TRUE(err.contains("startup: counts tapes 1 libraries 1\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("startup: main window shown")) << err.toStdString();
}

}  // namespace
#endif
