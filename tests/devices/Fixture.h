#pragma once
// Shared set-up of the device tests: the scripted tools in a temporary
// folder, resetting the globals these routines read and write, and reading
// the debug log.
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Standby.h"
#include "devices/Devices.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace DevTest {

inline void ResetGlobals()
{
    using namespace Globals;
    TapeCount = 0;
    LibCount = 0;
    MyDrives.clear();
    MyLibraries.clear();
    LibVendor.clear();
    LibModel.clear();
    LibVersion.clear();
    NumLibSlots = NumIESlots = NumLibDrives = 0;
    VXA2 = LTO5 = LTO6 = false;
    tapedev = "ntape0";
    TapeDevNum = 0;
    g_ArchiveType = 3;
    g_FixedBlockSize = false;
    CancelOperation = false;
    LTFSVolID.clear();
    LTFSVolumeName.clear();
    LTFSMountPath.clear();
    MountHidden = false;
    TopWindow = nullptr;
    mountltfsbin.clear();
    if (g_WstandbySheetShowing)
        wStandbySheet::Get()->Close();
}

using dravio::test::ClearLog;
using dravio::test::Log;

// The scripted reelcmd, reelarm and qva in a temporary folder, or in the
// given folder (which must exist).
class Scripted {
public:
    explicit Scripted(const QString &folder = QString()) : root(folder.isEmpty() ? dir.path() : folder)
    {
        for (const char *tool : {"reelcmd", "reelarm", "qva"}) {
            const QString to = filePath(tool);
            QFile::copy(QStringLiteral(DEVICES_SCRIPTED_DIR "/") + tool, to);
            QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeUser);
        }
        Globals::reelcmdbin = filePath("reelcmd");
        Globals::reelarmbin = filePath("reelarm");
        Globals::qvabin = filePath("qva");
    }

    QString Path(const QString &name) const { return filePath(name); }

    void Write(const QString &name, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(filePath(name)).path());
        QFile f(filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QByteArray Read(const QString &name) const
    {
        QFile f(filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool Exists(const QString &name) const { return QFileInfo::exists(filePath(name)); }

    // A tape in a drive (or queued: folder "<dev>/queue/<k>"), record by record.
    class Tape {
    public:
        Tape(Scripted &s, const QString &folder) : s_(s), folder_(folder) { QDir().mkpath(s.Path(folder)); }
        Tape &Record(const QByteArray &bytes)
        {
            s_.Write(folder_ + "/" + QString("%1").arg(n_++, 3, 10, QChar('0')), bytes);
            return *this;
        }
        Tape &Filemark()
        {
            s_.Write(folder_ + "/" + QString("%1.fm").arg(n_++, 3, 10, QChar('0')), QByteArray());
            return *this;
        }

    private:
        Scripted &s_;
        QString folder_;
        int n_ = 0;
    };
    Tape Load(const QString &dev) { return Tape(*this, dev + "/tape"); }
    Tape Queue(const QString &dev, int k) { return Tape(*this, dev + "/queue/" + QString::number(k)); }
    // An empty drive.
    void Empty(const QString &dev) { QDir().mkpath(filePath(dev)); }

    QStringList Calls() const { return QString::fromUtf8(Read("calls.log")).split('\n', Qt::SkipEmptyParts); }
    int CountCalls(const QString &words) const
    {
        int n = 0;
        for (const QString &c : Calls())
            n += c.contains(words) ? 1 : 0;
        return n;
    }

private:
    QString filePath(const QString &name) const { return root + '/' + name; }

    QTemporaryDir dir;
    QString root;
};

// The first block of a TAR archive: a header with the "ustar" magic.
inline QByteArray TarBlock()
{
    QByteArray b(512, '\0');
    b.replace(0, 8, "file.txt");
    b.replace(257, 6, QByteArray("ustar\0", 6));
    return b;
}

// Answers every modal dialog with the given answer and records it.
inline void AnswerDialogs(Dialogs::Answer a)
{
    Dialogs::ClearResponders();
    Dialogs::SetResponder([a](const Dialogs::MessageDialog &) { return a; });
}

}  // namespace DevTest
