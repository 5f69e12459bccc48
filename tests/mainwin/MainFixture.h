#pragma once
// Shared set-up of the main-window tests: the globals the window reads and
// writes, a window opened on a chosen set of drives and libraries, dialogs
// answered through the responder, and synthetic drags.
#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/FileTypes.h"
#include "core/Globals.h"
#include "ui/main/MainControls.h"
#include "ui/main/MainSheets.h"
#include "ui/main/wMain.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "LogCapture.h"
#include "RootSetting.h"
#include "StandinSettings.h"
#include "TrustedRoot.h"
#include "QtWait.h"

#include <gtest/gtest.h>
#include <memory>

namespace MainTest {

inline Drives drive(int n, const QString &vendor = "IBM     ", const QString &model = " ULT3580-TD5  ")
{
    Drives d;
    d.Device = "ntape" + QString::number(n);
    d.Vendor = vendor;
    d.Model = model;
    d.Version = "D8D5";
    return d;
}

// A library whose drive list holds the given tape devices.
inline Libraries library(const QStringList &driveDevices)
{
    Libraries l;
    l.Device = "changer0";
    l.Vendor = "QUANTUM ";
    l.Model = " Scalar i40  ";
    l.SlotCount = 24;
    for (const QString &dev : driveDevices) {
        Drives d;
        d.Device = dev;
        l.Drives.append(d);
    }
    l.DriveCount = driveDevices.size();
    return l;
}

inline void ResetGlobals()
{
    using namespace Globals;
    TapeCount = 0;
    LibCount = 0;
    MyDrives.clear();
    MyLibraries.clear();
    LTO5 = LTO6 = VXA2 = false;
    tapedev = "ntape0";
    TapeDevNum = 0;
    useLibrary = false;
    g_IngestSource = 0;
    g_ArchiveType = 0;
    g_RestoreAllArchives = 0;
    g_EjectStandalone = false;
    g_Overwrite = false;
    g_RestoreSelected = false;
    DiskSource.clear();
    DiskDestination.clear();
    tarBlockSize.clear();
    g_FixedBlockSize = false;
    FixedBlockSize = 0;
    CancelOperation = false;
}

// A system root (DRAVIO_ROOT) for the time of a test, where the LTFS tool's
// stand-in can be installed, with its settings.
class LtfsRoot {
public:
    bool Install(bool on)
    {
        const QString tool = root_.path() + "/usr/local/bin/ltfs";
        QFile::remove(tool);
        if (!on)
            return true;
        if (!QDir().mkpath(QFileInfo(tool).absolutePath()) || !QFile::copy(LTFS_STANDIN, tool))
            return false;
        settings.At(tool);
        return true;
    }
    dravio::test::StandinSettings settings;

private:
    dravio::test::TrustedRoot root_;
    dravio::test::RootSetting setting_{root_.path()};
};

// A window standing in for the progress window: counts its closes.
class CountedWindow : public QWidget {
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *e) override
    {
        ++closes;
        QWidget::closeEvent(e);
    }
};

inline std::unique_ptr<QMimeData> uriDrag(const QStringList &paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

// A drag entering the widget; answers whether it was accepted.
inline bool dragEnter(QWidget *target, const QMimeData *data)
{
    QDragEnterEvent e(QPoint(4, 4), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &e);
    return e.isAccepted();
}

inline void dragLeave(QWidget *target)
{
    QDragLeaveEvent e;
    QApplication::sendEvent(target, &e);
}

// A drop on the widget; answers whether it was taken.
inline bool drop(QWidget *target, const QMimeData *data)
{
    QDropEvent e(QPointF(4, 4), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton,
                 Qt::NoModifier);
    QApplication::sendEvent(target, &e);
    return e.isAccepted();
}

// A whole drag: enter, then drop.
inline bool dragAndDrop(QWidget *target, const QStringList &paths)
{
    auto data = uriDrag(paths);
    const bool entered = dragEnter(target, data.get());
    const bool dropped = drop(target, data.get());
    return entered && dropped;
}

inline Qt::CursorShape appCursor()
{
    const QCursor *c = QGuiApplication::overrideCursor();
    return c ? c->shape() : Qt::BitmapCursor;
}

using dravio::test::ClearLog;
using dravio::test::Log;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FileTypes::Init();
        ResetGlobals();
        Dialogs::ClearResponders();
        Dialogs::SetResponder([this](const Dialogs::MessageDialog &) { return answer; });
        tarSheets = 0;
        MainSheets::TARSettings = [this](QWidget *window) {
            ++tarSheets;
            tarSheetParent = window;
            if (onTarSheet)
                onTarSheet();
        };
        systemLog.clear();
        wMain::SystemLogLine = [this](const QString &line) { systemLog << line; };
    }

    void TearDown() override
    {
        w.reset();
        Dialogs::ClearResponders();
        MainSheets::TARSettings = [](QWidget *) {};
        MainSheets::About = MainSheets::ShowAboutModally;
        wMain::SystemLogLine = nullptr;
        App::RestoreMouseCursor();
        Debug::SetDebugEnabled(false);
    }

    // Creates the window and shows it, which runs its opening.
    wMain *open()
    {
        w = std::make_unique<wMain>();
        w->show();
        return w.get();
    }

    Dialogs::Answer answer = Dialogs::Answer::Action;
    int tarSheets = 0;
    QWidget *tarSheetParent = nullptr;
    std::function<void()> onTarSheet;
    QStringList systemLog;
    std::unique_ptr<wMain> w;
};

}  // namespace MainTest
