#pragma once
// A text that its place may cut (a summary reason, a mount point) is given
// whole in its tooltip.  A plain tooltip is one line, as wide as its text,
// and the screen's edge cuts a long one; this one wraps within the screen,
// between words and, in a long path, after each "/".
#include <QString>

namespace WholeText {

// The tooltip that shows text whole; empty for an empty text.
QString Tip(const QString &text);
// The text a tooltip made by Tip shows.
QString Shown(const QString &tip);

}  // namespace WholeText
