#include "ingest/RunLoop.h"

#include "core/App.h"
#include "core/Platform.h"
#include "core/Shell.h"

#include <QElapsedTimer>

namespace Ingest {

// ---- LineSplitter ----------------------------------------------------------

void LineSplitter::Feed(const QString &chunk)
{
    if (chunk.isEmpty())
        return;
    if (pos_ > 0) {
        buf_.remove(0, pos_);
        scanned_ -= pos_;
        pos_ = 0;
    }
    buf_ += chunk;
}

qsizetype LineSplitter::lineEnd()
{
    const QChar *d = buf_.constData();
    const qsizetype n = buf_.size();
    qsizetype i = qMax(pos_, scanned_);
    for (; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c == u'\n' || c == u'\r')
            return i;
    }
    scanned_ = n;
    return -1;
}

void LineSplitter::passLineEnd(qsizetype end)
{
    pos_ = end + 1;
    if (buf_[end] != u'\r')
        return;
    // CR LF is one line end, also when the LF comes with the next read.
    if (pos_ == buf_.size())
        skipLF_ = true;
    else if (buf_[pos_] == u'\n')
        ++pos_;
}

bool LineSplitter::HasLine()
{
    for (;;) {
        if (skipLF_ && pos_ < buf_.size()) {
            skipLF_ = false;
            if (buf_[pos_] == u'\n')
                ++pos_;
        }
        const qsizetype end = lineEnd();
        if (end < 0)
            return false;
        // A continuation that ends without text of its own is no line.
        if (continuation_ && end == pos_) {
            continuation_ = false;
            passLineEnd(end);
            continue;
        }
        return true;
    }
}

bool LineSplitter::Next(QString &line)
{
    if (!HasLine())
        return false;
    const qsizetype end = lineEnd();
    line = buf_.mid(pos_, end - pos_);
    continuation_ = false;
    passLineEnd(end);
    return true;
}

QString LineSplitter::Pending() const
{
    const qsizetype from = (skipLF_ && pos_ < buf_.size() && buf_[pos_] == u'\n') ? pos_ + 1 : pos_;
    return buf_.mid(from);
}

QString LineSplitter::TakePending()
{
    const QString text = Pending();
    buf_.clear();
    pos_ = scanned_ = 0;
    skipLF_ = false;
    continuation_ = true;
    return text;
}

bool LineSplitter::Finish(QString &line)
{
    line = Pending();
    buf_.clear();
    pos_ = scanned_ = 0;
    skipLF_ = false;
    const bool any = !line.isEmpty();
    continuation_ = false;
    return any;
}

// ---- RunShell --------------------------------------------------------------

int ParseSliceMs() { return Timing::Ms("PARSE_SLICE", 40); }

RunResult RunShell(Shell &sh, const QString &commandLine, const RunOptions &o)
{
    RunResult r;
    const bool guarded = !o.owner.isNull();
    const QPointer<QObject> owner = o.owner;
    const int slice = ParseSliceMs();
    QElapsedTimer clock;
    clock.start();

    // The shell's own thread takes the output off the pipe or terminal as
    // fast as the command writes it; this loop takes it from there at its
    // own pace.
    sh.ReadAhead = true;
    sh.Execute(commandLine);

    LineSplitter split;
    bool closed = false;   // aborted, timed out or stopped: no more interrupts
    QString line;
    for (;;) {
        // Output is taken in only once every line read so far is parsed.
        bool ended = false;
        // One collection a pass (the shell bounds what it takes in), so
        // that a pass converts and splits no more than that.
        if (!split.HasLine()) {
            const QString chunk = sh.ReadAll();
            if (!chunk.isEmpty()) {
                if (o.chunk)
                    o.chunk(chunk);
                split.Feed(chunk);
            } else if (!sh.WasRunning()) {
                // The read noticed the end before it took in the rest, and
                // nothing was left: all of the output is in.
                ended = true;
            }
        }

        QElapsedTimer spent;
        spent.start();
        bool stop = false;
        while (split.Next(line)) {
            if (o.line && !o.line(line)) {
                stop = true;
                break;
            }
            if (spent.elapsed() >= slice)
                break;
        }
        if (!stop && !split.HasLine() && o.isPrompt) {
            const QString partial = split.Pending();
            if (!partial.isEmpty() && o.isPrompt(partial) && o.line && !o.line(split.TakePending()))
                stop = true;
        }
        if (stop) {
            r.stopped = true;
            break;
        }
        if (ended) {
            if (split.Finish(line) && o.line)
                o.line(line);
            break;
        }

        if (!closed && o.abortRequested && o.abortRequested()) {
            sh.Write(QString(QChar(3)));
            sh.Poll();
            sh.Close();
            r.aborted = closed = true;
        }
        if (!closed && o.limitMs >= 0 && clock.elapsed() > o.limitMs) {
            sh.Close();
            r.timedOut = closed = true;
        }

        // While lines are queued, one pass of the event loop is yield
        // enough; otherwise wait, cut short when a full collection waits or
        // the command ends.
        if (split.HasLine())
            App::DoEvents(-1);
        else
            sh.WaitForNews(o.yieldMs, true);
        if (guarded && owner.isNull()) {
            sh.Close();
            r.ownerGone = true;
            break;
        }
    }
    r.exitCode = sh.ErrorCode();
    return r;
}

}  // namespace Ingest
