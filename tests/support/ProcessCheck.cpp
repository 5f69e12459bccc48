/*
 * Reads /proc to describe processes and to pick out those of interest. LivingProcesses scans the
 * numeric entries and parses each with ReadProcess, leaving out zombies and dead ones. Select
 * filters a fresh scan on each call. DescendantsOf follows parent links, and Survivors re-reads a
 * snapshot, matching start times so that a reused pid is not taken for the old process.
 * NoProcessSurvives turns a list into a readable failure, and WaitUntilNoneAlive polls a finder
 * until it comes back empty or time runs out.
 */
#include "ProcessCheck.h"

#include "TreeFixture.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace dravio::test {
namespace {

// Reads /proc/<pid>; false when the process has gone meanwhile.
bool ReadProcess(int pid, ProcessInfo* p)
{
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = ReadFile(base + "/stat");
    // "pid (comm) state ppid pgrp session ..."; comm may hold blanks and
    // parentheses, so the fields are counted from the last ')'.
    const auto close = stat.rfind(')');
    // If the text has no ')', for instance because nothing could be read, there is nothing to
    // parse.
    if (close == std::string::npos) return false;
    std::istringstream in(stat.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    // After comm: state(0) ppid(1) pgrp(2) session(3) ... starttime(19).
    if (f.size() < 20) return false;
    p->pid = pid;
    p->state = f[0].empty() ? '?' : f[0][0];
    p->ppid = std::atoi(f[1].c_str());
    p->pgid = std::atoi(f[2].c_str());
    p->sid = std::atoi(f[3].c_str());
    // Index 19 after comm is starttime. It is compared in Survivors to tell a reused pid apart.
    p->start = std::strtoull(f[19].c_str(), nullptr, 10);
    std::string cmd = ReadFile(base + "/cmdline");
    while (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
    // NUL-separated: an argument may hold blanks (a path, say).
    p->argv.clear();
    if (!cmd.empty()) {
        std::size_t from = 0;
        for (std::size_t at; (at = cmd.find('\0', from)) != std::string::npos; from = at + 1)
            p->argv.push_back(cmd.substr(from, at - from));
        p->argv.push_back(cmd.substr(from));
    }
    for (char& c : cmd)
        if (c == '\0') c = ' ';
    // An empty cmdline, as for kernel threads, falls back to "[comm]", with comm taken between the
    // first '(' and the last ')'.
    p->command = cmd.empty() ? "[" + stat.substr(stat.find('(') + 1, close - stat.find('(') - 1) + "]" : cmd;
    char buf[4096];
    const ssize_t n = ::readlink((base + "/cwd").c_str(), buf, sizeof buf);
    // readlink does not NUL-terminate, so only n bytes are used. On failure, such as no permission
    // or a process that has gone, cwd stays empty.
    p->cwd = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    return true;
}

template <typename Pred>
std::vector<ProcessInfo> Select(Pred pred)
{
    std::vector<ProcessInfo> out;
    for (auto& p : LivingProcesses())
        if (pred(p)) out.push_back(std::move(p));
    return out;
}

}  // namespace

std::vector<ProcessInfo> LivingProcesses()
{
    std::vector<ProcessInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        // Only names made wholly of digits count; entries such as "self" fail the *end check.
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        ProcessInfo p;
        // A process is dropped if it vanished between readdir and the read, or if it is a zombie
        // ('Z') or dead ('X').
        if (ReadProcess(static_cast<int>(pid), &p) && p.state != 'Z' && p.state != 'X') out.push_back(std::move(p));
    }
    ::closedir(d);
    return out;
}

std::vector<ProcessInfo> ProcessesInGroup(int pgid)
{
    return Select([pgid](const ProcessInfo& p) { return p.pgid == pgid; });
}

std::vector<ProcessInfo> ProcessesInSession(int sid)
{
    return Select([sid](const ProcessInfo& p) { return p.sid == sid; });
}

std::vector<ProcessInfo> ProcessesWithCwdUnder(const std::string& folder)
{
    // The kernel shows the resolved folder.
    char* real = ::realpath(folder.c_str(), nullptr);
    // realpath resolves symlinks, since the kernel shows a resolved cwd. If it fails, for instance
    // on a missing folder, the path is used as given. Trailing slashes are then trimmed, but "/"
    // itself is kept.
    std::string root = real ? real : folder;
    std::free(real);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return Select([&root](const ProcessInfo& p) {
        // The prefix only matches at a path boundary: root /tmp/a matches /tmp/a/b but not
        // /tmp/ab. Root "/" matches any cwd.
        return p.cwd == root || (p.cwd.size() > root.size() && p.cwd.compare(0, root.size(), root) == 0 &&
                                 (root == "/" || p.cwd[root.size()] == '/'));
    });
}

std::vector<ProcessInfo> DescendantsOf(int pid)
{
    const auto all = LivingProcesses();
    // The pid itself seeds the family but is never added to out. Each pass may adopt children of
    // processes adopted in the same pass.
    std::set<int> family = {pid};
    std::vector<ProcessInfo> out;
    // Parents are not always listed before their children: repeat until
    // nothing is added.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : all)
            if (!family.count(p.pid) && family.count(p.ppid)) {
                family.insert(p.pid);
                out.push_back(p);
                grew = true;
            }
    }
    return out;
}

std::vector<ProcessInfo> Survivors(const std::vector<ProcessInfo>& snapshot)
{
    std::vector<ProcessInfo> out;
    for (const auto& s : snapshot) {
        ProcessInfo now;
        // The pid is re-read. A different start time means the pid now belongs to another process,
        // so it does not count. Entries are returned with their current fields.
        if (ReadProcess(s.pid, &now) && now.start == s.start && now.state != 'Z' && now.state != 'X')
            out.push_back(now);
    }
    return out;
}

bool AnyInGroup(int pgid) { return !ProcessesInGroup(pgid).empty(); }
bool AnyInSession(int sid) { return !ProcessesInSession(sid).empty(); }

::testing::AssertionResult NoProcessSurvives(const std::vector<ProcessInfo>& processes)
{
    if (processes.empty()) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    r << processes.size() << (processes.size() == 1 ? " process survives:" : " processes survive:");
    for (const auto& p : processes)
        r << "\n  pid " << p.pid << " (group " << p.pgid << ", session " << p.sid << ", parent " << p.ppid
          << ", state " << p.state << ", in " << Printable(p.cwd) << "): " << Printable(p.command);
    return r;
}

::testing::AssertionResult WaitUntilNoneAlive(const std::function<std::vector<ProcessInfo>()>& find, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto found = find();
        // find always runs at least once. At the deadline the last list, empty or not, is
        // reported.
        if (found.empty() || std::chrono::steady_clock::now() >= deadline) return NoProcessSurvives(found);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace dravio::test
