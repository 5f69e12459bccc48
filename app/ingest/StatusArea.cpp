#include "ingest/StatusArea.h"

#include <QScrollBar>
#include <QTextCursor>

namespace {
// The last `lines` lines of text (a last line without its line end counts).
QString lastLines(const QString &text, int lines)
{
    qsizetype i = text.size();
    if (i > 0 && text[i - 1] == u'\n')
        --i;
    int seen = 0;
    while (i > 0) {
        if (text[i - 1] == u'\n' && ++seen >= lines)
            return text.mid(i);
        --i;
    }
    return text;
}
}  // namespace

StatusArea::StatusArea(QWidget *parent, int tailLines) : QPlainTextEdit(parent), tail_(qMax(1, tailLines))
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(false);
    // The text after the last line end is a block of its own.
    setMaximumBlockCount(tail_ + 1);
}

void StatusArea::Append(const QString &text)
{
    if (text.isEmpty())
        return;
    pending_ += text;
    // Keep what waits small when a burst holds far more than is kept.
    if (pending_.size() > 256 * 1024)
        pending_ = lastLines(pending_, tail_);
    if (!queued_) {
        queued_ = true;
        QMetaObject::invokeMethod(this, &StatusArea::flush, Qt::QueuedConnection);
    }
}

void StatusArea::flush()
{
    queued_ = false;
    if (pending_.isEmpty())
        return;
    const QString text = lastLines(pending_, tail_);
    pending_.clear();
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(text);
}

void StatusArea::ScrollToEnd()
{
    flush();
    if (selecting_ || textCursor().hasSelection())
        return;
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

void StatusArea::mousePressEvent(QMouseEvent *e)
{
    selecting_ = true;
    QPlainTextEdit::mousePressEvent(e);
}

void StatusArea::mouseReleaseEvent(QMouseEvent *e)
{
    QPlainTextEdit::mouseReleaseEvent(e);
    selecting_ = false;
}

QString StatusArea::Text()
{
    flush();
    return toPlainText();
}
