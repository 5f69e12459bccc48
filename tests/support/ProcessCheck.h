// Which processes of a run are still alive, from /proc, for the Abort tests
// ("no process of the run survives").
//
// A process counts as alive unless it is a zombie (ended, not yet reaped).
//
// The commands of a run are in a session and process group of their own
// (app/core/Shell).  sudo with use_pty (Debian's default) started from a
// terminal, as in the interactive shell, moves the command it runs into yet
// another session, so a session or group check alone misses what runs under
// sudo.  Two ways that catch it:
//   - by folder: the runs `cd` into the destination first, so
//     ProcessesWithCwdUnder(dest) finds reelcat, bsdtar and sudo;
//   - by descent: take DescendantsOf(getpid()) while the run goes (from a
//     dialog responder or a hook), and after the abort check that none of
//     that snapshot is alive (Survivors).
//
//     EXPECT_TRUE(t::NoProcessSurvives(t::ProcessesInSession(sid)));
//     EXPECT_TRUE(t::WaitUntilNoneAlive([&] { return t::ProcessesWithCwdUnder(dest); }, 5000));
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace dravio::test {

struct ProcessInfo {
    int pid = 0;
    int ppid = 0;
    int pgid = 0;
    int sid = 0;
    char state = '?';                // as in /proc/<pid>/stat
    unsigned long long start = 0;    // start time in clock ticks after boot (tells a reused pid)
    std::string command;             // argv joined by blanks (for messages and searches)
    std::vector<std::string> argv;   // the arguments themselves, as in /proc/<pid>/cmdline
    std::string cwd;                 // empty when it cannot be read
};

// Every living process (zombies left out).
std::vector<ProcessInfo> LivingProcesses();

std::vector<ProcessInfo> ProcessesInGroup(int pgid);
std::vector<ProcessInfo> ProcessesInSession(int sid);
// Processes whose current folder is `folder` or lies below it.
std::vector<ProcessInfo> ProcessesWithCwdUnder(const std::string& folder);
// Children, grandchildren, ... of pid, as the parent links stand now.
std::vector<ProcessInfo> DescendantsOf(int pid);
// Those of `snapshot` that are still alive (same pid and start time).
std::vector<ProcessInfo> Survivors(const std::vector<ProcessInfo>& snapshot);

// True while the process exists and is not a zombie waiting for its reaper.
inline bool ProcessAlive(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto rp = stat.rfind(')');
    return rp != std::string::npos && rp > 0 && rp + 2 < stat.size() && stat[rp + 2] != 'Z' && stat[rp + 2] != 'X';
}

bool AnyInGroup(int pgid);
bool AnyInSession(int sid);

// Succeeds for an empty list; otherwise fails, listing each process
// (pid, group, session, state, folder, command).
::testing::AssertionResult NoProcessSurvives(const std::vector<ProcessInfo>& processes);

// Asks `find` again until it gives no process, up to limitMs (the processes
// of an aborted run take a moment to end); then NoProcessSurvives of the
// last answer.
::testing::AssertionResult WaitUntilNoneAlive(const std::function<std::vector<ProcessInfo>()>& find,
                                              int limitMs = 60000);

}  // namespace dravio::test
