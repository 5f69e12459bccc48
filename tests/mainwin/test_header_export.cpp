// Export Tape Header: the tape's first record lands in Dravio_Header.bin on
// the Desktop; a dump that fails (an empty drive) leaves no file there, not
// an empty one, and replaces an earlier dump by nothing.  Nothing else is
// left on the Desktop either way.
#include "MainFixture.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace MainTest;

namespace {

class HeaderExport : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(desktop()));
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        // The tape tool: "header" prints the tape's first record, or fails
        // as for an empty drive when there is no tape; anything else passes.
        const QString tool = tools.filePath("reelcmd");
        QFile f(tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\nfor a; do last=$a; done\n"
                 "if [ \"$last\" = header ]; then\n"
                 "    if [ -f " + Platform::ShellQuote(tape()) + " ]; then cat " + Platform::ShellQuote(tape())
                 + "; exit 0; fi\n"
                   "    echo 'ntape0: No medium found' >&2; exit 1\n"
                   "fi\nexit 0\n")
                    .toUtf8());
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        Globals::reelcmdbin = tool;
        Globals::MyDrives = {drive(0)};
        Globals::TapeCount = 1;
    }
    void TearDown() override
    {
        qunsetenv("HOME");
        qunsetenv("XDG_CONFIG_HOME");
        MainWindowTest::TearDown();
    }
    QString desktop() const { return home.filePath("Desktop"); }
    QString tape() const { return tools.filePath("tape"); }
    QString dump() const { return desktop() + "/Dravio_Header.bin"; }

    QTemporaryDir home, tools;
};

TEST_F(HeaderExport, AFailedDumpLeavesNoFile)
{
    const QByteArray record = "VOL1HDR001" + QByteArray(70, ' ') + QByteArray("\0\x01\xff", 3);
    const struct {
        const char *what;
        bool tapeIn, earlierDump;
    } cases[] = {
        {"an empty drive", false, false},
        {"an empty drive after an earlier dump", false, true},
        {"a tape", true, true},
    };
    open();
    ASSERT_TRUE(w->pbExportHeader()->isVisible());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(tape());
        QFile::remove(dump());
        if (c.tapeIn) {
            QFile t(tape());
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            t.write(record);
        }
        if (c.earlierDump) {
            QFile d(dump());
            ASSERT_TRUE(d.open(QIODevice::WriteOnly));
            d.write("earlier dump");
        }
        const qsizetype before = Dialogs::Shown().size();
        QTest::mouseClick(w->pbExportHeader(), Qt::LeftButton, Qt::NoModifier, w->pbExportHeader()->rect().center());
        ASSERT_EQ(Dialogs::Shown().size(), before + 1);
        const QString shown = Dialogs::Shown().last();
        if (c.tapeIn) {
            EXPECT_TRUE(shown.startsWith("Header Dump Completed")) << shown.toStdString();
            QFile d(dump());
            ASSERT_TRUE(d.open(QIODevice::ReadOnly));
            EXPECT_EQ(d.readAll(), record);
        } else {
            EXPECT_TRUE(shown.startsWith("Header Dump Failed")) << shown.toStdString();
            EXPECT_FALSE(QFileInfo::exists(dump())) << QFileInfo(dump()).size();
        }
        // Nothing else: the staging folder went with the dump.
        const QStringList left = QDir(desktop()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, c.tapeIn ? QStringList{"Dravio_Header.bin"} : QStringList{}) << left.join(", ").toStdString();
        EXPECT_TRUE(w->pbExportHeader()->isEnabled());
    }
}

}  // namespace
