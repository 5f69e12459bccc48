#pragma once
// The one way the test support starts a program: the child is killed
// (SIGKILL) when the test process ends, however it ends.  The death signal
// is set in the child between fork and exec; should the parent have died
// in between, the child ends at once.
//
// The signal follows the *thread* that started the child: start children
// from a thread that lives as long as they should (the test's main thread).
// Grandchildren are not covered: under ctest every test process runs in a
// PID namespace of its own (test-namespace.cpp), whose end takes every
// process in it.
#include <string>
#include <sys/types.h>
#include <vector>

namespace dravio::test {

struct SpawnFiles {
    int in = -1;                 // descriptor for standard input; -1: /dev/null
    int out = -1;                // for standard output; -1: the test's own
    int err = -1;                // for standard error; -1: the test's own
    std::string outFile;         // when not empty: standard output appended to it
    bool errToOut = false;       // standard error goes where standard output goes
    bool newSession = false;     // the child leads a session of its own
    std::string folder;          // the working folder; empty: the test's
    std::vector<std::string> environment;  // NAME=value entries set over the test's own
};

// Starts argv (looked up on PATH when the program holds no slash); its pid,
// or -1 with errno set.  The caller reaps it.
pid_t SpawnDying(const std::vector<std::string>& argv, const SpawnFiles& files = {});

}  // namespace dravio::test
