#include "ingest/StatusArea.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextCursor>

namespace {
// What one pass of the event loop writes into the widget at most.
constexpr int kLinesAtATime = 64;
constexpr int kLinesAPass = StatusArea::kLinesAPass;
constexpr int kSliceMs = 5;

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
    queueFlush();
}

void StatusArea::queueFlush()
{
    if (!queued_) {
        queued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                queued_ = false;
                flush(false);
                if (following_)
                    showEnd();
                following_ = following_ && !pending_.isEmpty();
            },
            Qt::QueuedConnection);
    }
}

void StatusArea::flush(bool whole)
{
    if (pending_.isEmpty())
        return;
    // Only the lines that could still be kept.
    pending_ = lastLines(pending_, tail_);
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    if (whole) {
        c.insertText(pending_);
        pending_.clear();
        return;
    }
    // Writing lines into the document is what costs: a pass writes them some
    // at a time, up to kLinesAPass or for kSliceMs, whichever comes first,
    // and leaves the rest to the next pass.
    QElapsedTimer spent;
    spent.start();
    qsizetype from = 0;
    int written = 0;
    do {
        qsizetype to = from;
        for (int n = 0; n < kLinesAtATime && to < pending_.size(); ++n) {
            const qsizetype end = pending_.indexOf(u'\n', to);
            to = end < 0 ? pending_.size() : end + 1;
        }
        c.insertText(pending_.mid(from, to - from));
        from = to;
        written += kLinesAtATime;
    } while (from < pending_.size() && written < kLinesAPass && spent.elapsed() < kSliceMs);
    pending_.remove(0, from);
    if (!pending_.isEmpty())
        queueFlush();
}

void StatusArea::ScrollToEnd()
{
    flush(false);
    showEnd();
    // The passes that write what still waits show the end too.
    following_ = !pending_.isEmpty();
}

void StatusArea::showEnd()
{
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
    flush(true);
    return toPlainText();
}
