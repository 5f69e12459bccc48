// reelcmd: the tape command tool, as a function so tests can run it
// in-process against a scripted transport.
#pragma once

#include "TapeOps.h"

namespace reel {

// Runs reelcmd with the given words (argv[0] is the program path) and
// gives the exit status.
int reelcmdRun(Tool& t, int argc, char** argv);
void reelcmdUsage(Tool& t, FILE* o);

}  // namespace reel
