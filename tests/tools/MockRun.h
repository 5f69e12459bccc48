// Runs reelcmd or reelcat in-process against a scripted transport and
// captures what they print and the data they write.
#pragma once

#include "MockTransport.h"
#include "ReelCat.h"
#include "ReelCmd.h"

#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace dravio::test {

struct ToolRun {
    int status = -1;
    std::string out, err, data;
    std::vector<reel::MockCommand> commands;
};

// Hands the mock to the tool run without giving up its ownership.
class MockHandle final : public reel::Transport {
public:
    explicit MockHandle(reel::MockTransport& m) : m_(m) {}
    reel::CommandResult execute(const std::uint8_t* cdb, std::size_t n, reel::Direction d, void* b,
                                std::size_t len, unsigned to) override
    {
        return m_.execute(cdb, n, d, b, len, to);
    }

private:
    reel::MockTransport& m_;
};

inline std::string readAllFd(int fd)
{
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

enum class Which { Reelcmd, Reelcat };

// The data goes to a memory file that `data` holds afterwards, or to
// `dataFd` when one is given; standard output to a memory file that `out`
// holds afterwards, or to `outFile` when one is given (left open).
inline ToolRun runTool(Which which, std::vector<std::string> words, reel::MockTransport& mock, int dataFd = -1,
                       FILE* givenOut = nullptr)
{
    ToolRun run;
    reel::Tool t;
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    std::size_t outLen = 0, errLen = 0;
    FILE* outFile = givenOut ? givenOut : open_memstream(&outBuf, &outLen);
    FILE* errFile = open_memstream(&errBuf, &errLen);
    t.out = outFile;
    t.err = errFile;
    const bool ownData = dataFd < 0;
    if (ownData) dataFd = memfd_create("tooldata", 0);
    t.dataFd = dataFd;
    t.retryDelayMs = 1;
    t.opener = [&mock](reel::Tool&) { return std::make_unique<MockHandle>(mock); };
    words.insert(words.begin(), which == Which::Reelcmd ? "/usr/local/bin/reelcmd" : "/usr/local/bin/reelcat");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::size_t before = mock.commands.size();
    run.status = which == Which::Reelcmd ? reel::reelcmdRun(t, static_cast<int>(words.size()), argv.data())
                                        : reel::reelcatRun(t, static_cast<int>(words.size()), argv.data());
    if (!givenOut) {
        std::fclose(outFile);
        run.out.assign(outBuf, outLen);
    }
    std::fclose(errFile);
    run.err.assign(errBuf, errLen);
    std::free(outBuf);
    std::free(errBuf);
    if (ownData) {
        run.data = readAllFd(dataFd);
        ::close(dataFd);
    }
    run.commands.assign(mock.commands.begin() + static_cast<long>(before), mock.commands.end());
    return run;
}

inline std::string hex(const std::vector<std::uint8_t>& v)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X", v[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

}  // namespace dravio::test
