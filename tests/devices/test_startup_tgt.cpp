// The real executable starting against tgt's virtual library: the installed
// tools in the tool folder find one drive and the changer, and the library
// takes that drive as its only one.
#if defined(DEVICES_WITH_TGT) && defined(REELCMD_BIN)
#include "TgtLibrary.h"  // before Qt: it has a member named like Qt's "slots" keyword

#include "InstalledRoot.h"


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

    dravio::test::InstalledRoot root;
    ASSERT_TRUE(root.Install());
    ASSERT_TRUE(root.LinkTool("reelcmd", REELCMD_BIN));
    ASSERT_TRUE(root.LinkTool("reelarm", REELARM_BIN));

    QString err;
    EXPECT_EQ(dravio::test::InstalledRoot::ProbeStart(
                  root.Environment(QProcessEnvironment::systemEnvironment(), lib->reelDevices(), lib->changerUrl()),
                  &err, 120000),
              0)
        << err.toStdString();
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
