#pragma once
// The status text area of the progress window: read-only, appended to at
// its end, keeping only the latest lines (a run may print millions).
//
// Append takes the text at once but writes it into the widget when the
// event loop next runs, which is also the first moment it could be seen,
// and then at most once every kPauseMs while more keeps coming: a stream of
// lines costs one write, one layout of what shows and one update a pause,
// however many lines it brings, and only the lines that could still be
// kept reach the widget.  A write takes at most kLinesAPass lines, and
// stops after a slice of time (5 ms), leaving the rest to the writes after:
// a burst of thousands of lines never holds the window up.  ScrollToEnd
// writes at once, and Text writes all that waits at once.
//
// The lines beyond those kept leave from the top in the same write, without
// being laid out.
//
// While lines stream in faster than anyone can read them (a write finds
// kStreamLines or more waiting) and the view follows the end (no selection,
// none being made, the insertion point at the end), a write gives the widget
// only the lines that fit its view, at most once every kStreamPauseMs; the
// lines kept above them wait here, and once the stream slows or stops the
// writes after put them back above, kLinesAPass at a time, so that the area
// again holds every line it keeps.  Each line of a fast stream so costs a
// copy here, not a block of the widget's document.
//
// Long lines wrap at the area's width (it has a vertical scroll bar only),
// and a selection the user is making or has made stays where it is.
#include <QElapsedTimer>
#include <QPlainTextEdit>

class StatusArea : public QPlainTextEdit {
    Q_OBJECT
public:
    // Lines kept by default.
    static constexpr int kTailLines = 2000;
    // Lines one write into the widget takes at most.
    static constexpr int kLinesAPass = 1024;
    // The least time from one write into the widget to the next, unless
    // ScrollToEnd or Text asks for one.
    static constexpr int kPauseMs = 25;
    // Lines waiting at a write that make it a stream's: the write shows only
    // the latest of them.  Once streaming, a quarter of this keeps it so.
    static constexpr int kStreamLines = 128;
    // The least time from one write of such a stream to the next.
    static constexpr int kStreamPauseMs = 100;

    explicit StatusArea(QWidget *parent, int tailLines = kTailLines);

    // Appends text, which carries its own line ends, at the end.
    void Append(const QString &text);
    // Shows the end of the text (the insertion point at the end), unless
    // the user holds a selection or is making one with the mouse; so do the
    // writes after it of what still waits.
    void ScrollToEnd();
    // The text kept, appends included.
    QString Text();
    int TailLines() const { return tail_; }

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void queueFlush();
    // Writes what waits into the widget: all of it, or a slice's worth.
    void flush(bool whole);
    // ScrollToEnd's showing of the end.
    void showEnd();
    // Whether the view follows the end: no selection, none being made, the
    // insertion point at the end.
    bool followsEnd() const;
    // A stream's write: the widget holds the latest lines that fit its view,
    // above_ the kept lines before them.
    void showLatest();
    // Puts up to `lines` of the lines waiting above back into the widget.
    void putBackAbove(int lines);
    void clearAbove();
    bool selecting_ = false;   // a mouse button is down in the text
    bool following_ = false;   // the writes after a ScrollToEnd show the end
    QString pending_;
    QString above_;       // kept lines that belong above the widget's text, whole lines
    int aboveLines_ = 0;  // the lines in above_
    bool queued_ = false;
    QElapsedTimer written_;   // since the last write into the widget
    int tail_;
};
