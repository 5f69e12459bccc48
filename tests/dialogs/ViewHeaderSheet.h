#pragma once
// Driving the tape information sheet through its test seam: open it, let
// the test read the finished identification, press Close.
#include "ui/dialogs/wViewHeader.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace DialogTest {

// Opens the sheet within parent and lets look read the finished
// identification; then presses Close.
inline void IdentifyTape(const std::function<void(wViewHeader &)> &look, QWidget *parent)
{
    bool shown = false;
    wViewHeader::OnShown = [&](wViewHeader &s) {
        shown = true;
        look(s);
        s.PushButton1()->click();
    };
    wViewHeader::Get()->ShowModalWithin(parent);
    EXPECT_TRUE(shown);
}

// The six value fields, from the status line down.
inline QStringList Values(wViewHeader &s)
{
    QStringList v;
    for (int i = 0; i <= 5; ++i)
        v << s.lInfo(i)->text();
    return v;
}

}  // namespace DialogTest
