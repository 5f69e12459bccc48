#pragma once
// Shared set-up of the dialog tests: globals reset, modal questions answered
// through the seam and recorded, the debug log enabled and readable,
// scripted tools in a private folder, the light or dark appearance, and
// screenshots saved under the build folder.
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Standby.h"
#include "tape/TapeControl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace DialogTest {

inline void ResetGlobals()
{
    using namespace Globals;
    MyDrives.clear();
    MyLibraries.clear();
    MyTapes.clear();
    TapeCount = LibCount = 0;
    tapedev = "ntape0";
    g_ArchiveType = 0;
    g_IngestSource = 0;
    g_FixedBlockSize = false;
    FixedBlockSize = 0;
    tarBlockSize.clear();
    CancelOperation = false;
    CurrentLoadOrder.clear();
    DestLowSlot = DestHighSlot = 0;
    scanTapeOrder = false;
    LTFSVolID.clear();
    LTFSUUID.clear();
    LTFSCreationDate.clear();
    LTFSVolumeName.clear();
    TopWindow = nullptr;
    qvatab.clear();
    if (g_WstandbySheetShowing)
        wStandbySheet::Get()->Close();
}

// The light appearance is the style's own palette; the dark one a palette
// of dark backgrounds and light text, as the system gives in dark mode.
inline void SetAppearance(bool dark)
{
    QPalette p = QApplication::style()->standardPalette();
    if (dark) {
        p.setColor(QPalette::Window, QColor(0x32, 0x32, 0x32));
        p.setColor(QPalette::WindowText, QColor(0xEC, 0xEC, 0xEC));
        p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        p.setColor(QPalette::AlternateBase, QColor(0x2A, 0x2A, 0x2A));
        p.setColor(QPalette::Text, QColor(0xEC, 0xEC, 0xEC));
        p.setColor(QPalette::Button, QColor(0x46, 0x46, 0x46));
        p.setColor(QPalette::ButtonText, QColor(0xEC, 0xEC, 0xEC));
        p.setColor(QPalette::ToolTipBase, QColor(0x46, 0x46, 0x46));
        p.setColor(QPalette::ToolTipText, QColor(0xEC, 0xEC, 0xEC));
        p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
        p.setColor(QPalette::Light, QColor(0x5A, 0x5A, 0x5A));
        p.setColor(QPalette::Midlight, QColor(0x50, 0x50, 0x50));
        p.setColor(QPalette::Mid, QColor(0x3C, 0x3C, 0x3C));
        p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
        p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
        p.setColor(QPalette::Highlight, QColor(0x2F, 0x65, 0xCA));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    }
    QApplication::setPalette(p);
}

// Renders the window as it shows and saves it as <name>.png in the build's
// screenshot folder.  Answers the image.
inline QImage Screenshot(QWidget *w, const QString &name)
{
    QApplication::processEvents();
    const QImage image = w->grab().toImage();
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(SCREENSHOT_DIR "/") + name + ".png")) << name.toStdString();
    return image;
}

using dravio::test::ClearLog;
using dravio::test::Log;

class Fixture : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QStringList messages;   // every message dialog and box: message, line feed, explanation
    Dialogs::Answer answer = Dialogs::Answer::Action;

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ResetGlobals();
        ClearLog();
        SetAppearance(false);
        Dialogs::ClearResponders();
        Dialogs::SetResponder([this](const Dialogs::MessageDialog &d) {
            messages << d.Message + "\n" + d.Explanation;
            return answer;
        });
    }
    void TearDown() override
    {
        Dialogs::ClearResponders();
        SetAppearance(false);
        ResetGlobals();
        Debug::SetDebugEnabled(false);
    }

    // Writes an executable bash script `name` into the private folder; every
    // run first appends its arguments as one line to <name>.calls.  $D is the
    // folder.  Answers its path.
    QString Tool(const QString &name, const QString &body)
    {
        const QString path = tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QString("#!/bin/bash\nD='%1'\necho \"$*\" >> \"$D/%2.calls\"\n%3\n").arg(tmp.path(), name, body).toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    void Put(const QString &name, const QByteArray &content)
    {
        QFile f(tmp.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QStringList Calls(const QString &name) const
    {
        QFile f(tmp.filePath(name + ".calls"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

// The tooltip a person meets when resting the pointer at `at` in widget:
// the text it shows, and where it shows on the screen (an empty rectangle
// when none shows).
struct ShownTip {
    QString text;
    QRect geometry;
};
inline ShownTip RestPointer(QWidget *widget, const QPoint &at)
{
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    ShownTip tip;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
            if (auto *label = qobject_cast<QLabel *>(top)) {
                tip.text = label->text();
                tip.geometry = label->geometry();
            }
    return tip;
}

}  // namespace DialogTest
