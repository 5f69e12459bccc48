// Runs a command as the child of a process whose main thread has ended
// while another of its threads goes on: the process stays the command's
// parent, but what it runs can no longer be told (its /proc/<pid>/exe is
// gone).  Exits with the command's status; 127 when it could not be run.
#include <cerrno>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pthread_t mainThread;
char **command = nullptr;

void *runCommand(void *)
{
    // The command starts once the main thread has ended and the process's
    // executable is gone with it.
    pthread_join(mainThread, nullptr);
    struct stat st {};
    while (::stat("/proc/self/exe", &st) == 0)
        ::sched_yield();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(command[0], command);
        ::_exit(127);
    }
    int status = 0;
    pid_t ended = -1;
    while (child > 0 && (ended = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    ::_exit(ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 127;
    command = argv + 1;
    mainThread = pthread_self();
    pthread_t runner;
    if (pthread_create(&runner, nullptr, runCommand, nullptr) != 0)
        return 127;
    // Ends this thread alone, not the process (as returning would).
    ::syscall(SYS_exit, 0);
    return 127;
}
