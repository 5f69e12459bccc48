#include "ReelCat.h"

#include <csignal>

int main(int argc, char** argv)
{
    reel::openStandardDescriptors();
    // A closed pipe is seen as EPIPE, so the drive is released first.
    std::signal(SIGPIPE, SIG_IGN);
    int status;
    {
        reel::Tool tool;
        status = reel::reelcatRun(tool, argc, argv);
    }
    if (status == reel::kReelcatBrokenPipe) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
        return 141;
    }
    return status;
}
