// A child process for the qva stand-in's tests: its input is a pipe or a
// pseudo-terminal, its standard output and error are collected together,
// and every wait is bounded.
#pragma once

#include "Spawn.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvatest {

class Child {
public:
    enum class Input { Pipe, Terminal };

    // Runs argv in `folder`.
    Child(const std::vector<std::string> &argv, const std::string &folder, Input input = Input::Pipe)
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (input == Input::Terminal) {
            // As dravio::test::SpawnDying does: the child dies with the test.
            const pid_t parent = ::getpid();
            pid_ = ::forkpty(&out_, nullptr, nullptr, nullptr);
            if (pid_ == 0) {
                if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                    ::_exit(127);
                if (::chdir(folder.c_str()) != 0)
                    ::_exit(126);
                ::execv(args[0], args.data());
                ::_exit(127);
            }
            in_ = out_;
            return;
        }
        int inPipe[2], outPipe[2];
        if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
            return;
        dravio::test::SpawnFiles files;
        files.in = inPipe[0];
        files.out = outPipe[1];
        files.errToOut = true;
        files.folder = folder;
        pid_ = dravio::test::SpawnDying(argv, files);
        ::close(inPipe[0]);
        ::close(outPipe[1]);
        in_ = inPipe[1];
        out_ = outPipe[0];
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0 && in_ != out_)
            ::close(in_);
        if (out_ >= 0)
            ::close(out_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }

    // Reads output until it holds `text` after position `from`; false when
    // the output ends or the time is up first.
    bool waitFor(const std::string &text, std::size_t from = 0, int timeoutMs = 120000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (output.find(text, from) == std::string::npos) {
            if (!readSome(end))
                return output.find(text, from) != std::string::npos;
        }
        return true;
    }

    void write(const std::string &text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    void closeInput()
    {
        if (in_ >= 0 && in_ != out_) {
            ::close(in_);
            in_ = -1;
        }
    }

    // Reads the rest of the output and reaps the child.  The exit code, or
    // 128 + the signal that ended it; -1 when the time is up.
    int finish(int timeoutMs = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        closeInput();
        while (readSome(end)) {
        }
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            ::poll(nullptr, 0, 10);
        }
    }

    std::string output;

private:
    // One read of output; false at its end or when the time is up.
    bool readSome(std::chrono::steady_clock::time_point end)
    {
        if (out_ < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;  // end of the output (a terminal reports EIO)
        output.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

// Runs a command line to its end; the exit code and the output.
struct Result {
    int code = -1;
    std::string out;
};

inline Result run(const std::vector<std::string> &argv, const std::string &folder)
{
    Child c(argv, folder);
    Result r;
    if (!c.started())
        return r;
    r.code = c.finish();
    r.out = c.output;
    return r;
}

inline Result shell(const std::string &line, const std::string &folder = "/")
{
    return run({"/bin/sh", "-c", line}, folder);
}

}  // namespace qvatest
