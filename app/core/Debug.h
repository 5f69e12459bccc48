#pragma once
// The one diagnostic log of the application, kept by the Debug window.
#include <QString>

class QWidget;

namespace Debug {
// Appends one time-stamped line when logging is enabled; does nothing otherwise.
void Print(const QString &message);
// Whether Print records entries (the window's DebugEnabled property).
bool DebugEnabled();
void SetDebugEnabled(bool on);
// Shows the log window (creating it, hidden, on first use).
void Show();
// The window itself, for the Enable Debug menu handlers and tests.
QWidget *Window();
}  // namespace Debug
