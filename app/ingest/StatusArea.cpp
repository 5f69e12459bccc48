#include "ingest/StatusArea.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace {
// Lines a write hands the document at a time (between its looks at the
// time spent).
constexpr int kLinesAtATime = 64;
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
    if (queued_)
        return;
    queued_ = true;
    // At most one write a pause: the first lines after a quiet while at
    // once, a stream of them a pause's worth at a time.
    const qint64 since = written_.isValid() ? written_.elapsed() : kPauseMs;
    QTimer::singleShot(since >= kPauseMs ? 0 : int(kPauseMs - since), Qt::PreciseTimer, this, [this] {
        queued_ = false;
        flush(false);
        if (following_)
            showEnd();
        following_ = following_ && !pending_.isEmpty();
    });
}

void StatusArea::flush(bool whole)
{
    if (pending_.isEmpty())
        return;
    // Only the lines that could still be kept.
    pending_ = lastLines(pending_, tail_);
    // One edit a write: the view lays out its lines and sets its scroll bar
    // once, when the edit ends.  (Within it the cursor is put at the end
    // without laying out the line it starts on, the first.)
    QTextCursor c(document());
    c.beginEditBlock();
    c.setPosition(document()->characterCount() - 1);
    qsizetype from = 0;
    if (whole) {
        c.insertText(pending_);
        from = pending_.size();
    } else {
        // A write takes kLinesAtATime lines at a time, up to kLinesAPass or
        // for kSliceMs, whichever comes first, and leaves the rest to the
        // next.
        QElapsedTimer spent;
        spent.start();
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
    }
    // The lines beyond those kept leave from the top in the same edit.  (The
    // document's own limit would do it too, but steps over each line it
    // drops, which lays that line out first.)
    const int extra = document()->blockCount() - (tail_ + 1);
    if (extra > 0) {
        QTextCursor top(document());
        top.setPosition(document()->findBlockByNumber(extra).position(), QTextCursor::KeepAnchor);
        top.removeSelectedText();
    }
    c.endEditBlock();
    written_.start();
    pending_.remove(0, from);
    if (!pending_.isEmpty())
        queueFlush();
}

void StatusArea::ScrollToEnd()
{
    flush(false);
    showEnd();
    // The writes of what still waits show the end too.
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
