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

// Whether text holds at least `lines` line ends.
bool holdsLines(const QString &text, int lines)
{
    qsizetype at = 0;
    for (int seen = 0; seen < lines; ++seen) {
        at = text.indexOf(u'\n', at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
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
    // once, a stream of them a pause's worth at a time, and a stream that
    // shows only its latest lines a longer pause's worth.
    const int pause = above_.isEmpty() ? kPauseMs : kStreamPauseMs;
    const qint64 since = written_.isValid() ? written_.elapsed() : pause;
    QTimer::singleShot(since >= pause ? 0 : int(pause - since), Qt::PreciseTimer, this, [this] {
        queued_ = false;
        flush(false);
        if (following_)
            showEnd();
        following_ = following_ && (!pending_.isEmpty() || !above_.isEmpty());
    });
}

bool StatusArea::followsEnd() const
{
    const QTextCursor at = textCursor();
    return !selecting_ && !at.hasSelection() && at.position() == document()->characterCount() - 1;
}

void StatusArea::flush(bool whole)
{
    if (pending_.isEmpty() && above_.isEmpty())
        return;
    // Only the lines that could still be kept.
    pending_ = lastLines(pending_, tail_);
    if (!whole && followsEnd()
        && holdsLines(pending_, above_.isEmpty() ? kStreamLines : kStreamLines / 4)) {
        showLatest();
        return;
    }
    int written = 0;
    if (!pending_.isEmpty()) {
        // One edit a write: the view lays out its lines and sets its scroll
        // bar once, when the edit ends.  (Within it the cursor is put at the
        // end without laying out the line it starts on, the first.)
        QTextCursor c(document());
        c.beginEditBlock();
        c.setPosition(document()->characterCount() - 1);
        qsizetype from = 0;
        if (whole) {
            c.insertText(pending_);
            from = pending_.size();
        } else {
            // A write takes kLinesAtATime lines at a time, up to kLinesAPass
            // or for kSliceMs, whichever comes first, and leaves the rest to
            // the next.
            QElapsedTimer spent;
            spent.start();
            do {
                qsizetype to = from;
                for (int n = 0; n < kLinesAtATime && to < pending_.size(); ++n, ++written) {
                    const qsizetype end = pending_.indexOf(u'\n', to);
                    to = end < 0 ? pending_.size() : end + 1;
                }
                c.insertText(pending_.mid(from, to - from));
                from = to;
            } while (from < pending_.size() && written < kLinesAPass && spent.elapsed() < kSliceMs);
        }
        // The lines beyond those kept leave from the top in the same edit.
        // (The document's own limit would do it too, but steps over each
        // line it drops, which lays that line out first.)  Nothing waiting
        // above is kept then.
        const int extra = document()->blockCount() - (tail_ + 1);
        if (extra > 0) {
            QTextCursor top(document());
            top.setPosition(document()->findBlockByNumber(extra).position(), QTextCursor::KeepAnchor);
            top.removeSelectedText();
            clearAbove();
        }
        c.endEditBlock();
        pending_.remove(0, from);
    }
    if (!above_.isEmpty())
        putBackAbove(whole ? tail_ : kLinesAPass - written);
    written_.start();
    if (!pending_.isEmpty() || !above_.isEmpty())
        queueFlush();
}

void StatusArea::showLatest()
{
    // What the widget holds, then what waits: the latest lines that fit the
    // view go into the widget, the lines before them join those above.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text += pending_;
    pending_.clear();
    const int fit = qMax(1, viewport()->height() / qMax(1, fontMetrics().lineSpacing()) + 1);
    const QString shown = lastLines(text, fit);
    text.chop(shown.size());   // whole lines
    above_ += text;
    aboveLines_ += int(text.count(u'\n'));
    if (aboveLines_ > 2 * tail_) {
        above_ = lastLines(above_, tail_);
        aboveLines_ = tail_;
    }
    QTextCursor c(document());
    c.beginEditBlock();
    c.setPosition(0);
    c.setPosition(document()->characterCount() - 1, QTextCursor::KeepAnchor);
    c.insertText(shown);
    c.endEditBlock();
    // The insertion point, at the end, moved along with the text; the view
    // shows it.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    written_.start();
    // A later write puts back what waits above, once the stream slows.
    queueFlush();
}

void StatusArea::putBackAbove(int lines)
{
    const int room = tail_ + 1 - document()->blockCount();
    if (room <= 0) {
        clearAbove();
        return;
    }
    lines = qMin(lines, room);
    if (lines <= 0)
        return;
    const QString back = lastLines(above_, lines);
    above_.chop(back.size());
    aboveLines_ = qMax(0, aboveLines_ - lines);
    if (lines == room)
        clearAbove();
    // What the view shows stays in view: the end, or the lines it showed.
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const int value = bar->value();
    QTextCursor top(document());
    top.insertText(back);
    bar->setValue(atEnd ? bar->maximum() : value + lines);
}

void StatusArea::clearAbove()
{
    above_.clear();
    aboveLines_ = 0;
}

void StatusArea::ScrollToEnd()
{
    flush(false);
    showEnd();
    // The writes of what still waits show the end too.
    following_ = !pending_.isEmpty() || !above_.isEmpty();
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
