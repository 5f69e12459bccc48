#pragma once
// Reads a command's output descriptor on a thread of its own, as fast as
// the command writes it, into a buffer of at most Limit bytes.  The command
// so never waits on whoever takes the output, unless that one has fallen
// Limit bytes behind: then the thread stops reading until some is taken.
// Output that comes in small pieces (a line at a time) is let gather for a
// millisecond between reads, so that the command is not slowed by a reader
// woken for every piece.
//
// Threads: the reading thread touches only the descriptor (it reads it),
// the buffer and the two counters below, the buffer under the mutex.  Every
// other call belongs to the one thread that owns the reader (the shell's).
// After Stop the descriptor is the owner's again, and what was read stays
// to be taken.
//
// NewsFd is readable while "news" waits: NewsAt bytes or more, or the end
// of the output (end of file, or EIO on a terminal's master side) that has
// not been taken yet.  Smaller amounts are taken when the owner comes by on
// its own, so that a command that writes line by line does not wake its
// owner for every line.
#include <QByteArray>

#include <deque>
#include <mutex>
#include <thread>

class OutputReader {
public:
    static constexpr qsizetype Limit = 4 * 1024 * 1024;
    static constexpr qsizetype NewsAt = 256 * 1024;

    // Starts reading fd (which must be non-blocking).  Started() tells
    // whether the thread could be started.
    explicit OutputReader(int fd);
    ~OutputReader();
    OutputReader(const OutputReader &) = delete;
    OutputReader &operator=(const OutputReader &) = delete;

    bool Started() const { return thread_.joinable() || stopped_; }
    // Takes up to max bytes of what was read, oldest first.
    QByteArray Take(qsizetype max);
    // Ends the reading thread (what it has read stays to be taken).
    void Stop();
    int NewsFd() const { return news_; }

private:
    void run();
    void raiseNews();   // with the mutex held
    void clearNews();   // with the mutex held

    const int fd_;
    int wake_ = -1;   // eventfd: the owner asks the thread to stop, or made room
    int news_ = -1;   // eventfd: readable while news waits
    std::mutex m_;
    std::deque<QByteArray> chunks_;
    qsizetype held_ = 0;
    bool ended_ = false;      // the output has ended
    bool stop_ = false;
    bool newsRaised_ = false;
    bool stopped_ = false;
    std::thread thread_;
};
