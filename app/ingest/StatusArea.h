#pragma once
// The status text area of the progress window: read-only, appended to at
// its end, keeping only the latest lines (a run may print millions).
//
// Append takes the text at once but writes it into the widget when the
// event loop next runs, which is also the first moment it could be seen; a
// burst of appends between two passes of the event loop costs one update,
// and only its last lines reach the widget.  Writing lines into the widget
// is what costs, so a pass writes at most kLinesAPass of them, and stops
// after a slice of time (5 ms), leaving the rest to the passes after: a
// burst of thousands of lines never holds the window up.  Text writes all
// that waits at once.
//
// Long lines wrap at the area's width (it has a vertical scroll bar only),
// and a selection the user is making or has made stays where it is.
#include <QPlainTextEdit>

class StatusArea : public QPlainTextEdit {
    Q_OBJECT
public:
    // Lines kept by default.
    static constexpr int kTailLines = 2000;
    // Lines one pass of the event loop writes into the widget at most.
    static constexpr int kLinesAPass = 256;

    explicit StatusArea(QWidget *parent, int tailLines = kTailLines);

    // Appends text, which carries its own line ends, at the end.
    void Append(const QString &text);
    // Shows the end of the text (the insertion point at the end), unless
    // the user holds a selection or is making one with the mouse; so do the
    // passes that write what still waits.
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
    bool selecting_ = false;   // a mouse button is down in the text
    bool following_ = false;   // the passes after a ScrollToEnd show the end
    QString pending_;
    bool queued_ = false;
    int tail_;
};
