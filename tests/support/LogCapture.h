#pragma once
// The debug log as the tests read it: switched on and emptied before the
// steps a test looks at, then read back as the window shows it plus the
// lines still waiting for its display.
#include "core/Debug.h"
#include "core/DebugWindow.h"

#include <QPlainTextEdit>
#include <QString>

#include "QtWait.h"

namespace dravio::test {

// The debug log, switched on and emptied.  Lines printed before still
// waiting for the display go first, so that none of them shows afterwards.
inline void ClearLog()
{
    Debug::SetDebugEnabled(true);
    if (DebugWindow *w = DebugWindow::Get()) {
        waitFor([w] { return w->PendingOutput().isEmpty(); });
        w->pbClearLogDisplay_Action();
    }
}

// Everything logged since the last ClearLog: the display's text and the
// lines not yet shown.
inline QString Log()
{
    DebugWindow *w = DebugWindow::Get();
    if (!w)
        return QString();
    QString shown;
    if (auto *edit = w->findChild<QPlainTextEdit *>())
        shown = edit->toPlainText();
    return shown + w->PendingOutput();
}

}  // namespace dravio::test
