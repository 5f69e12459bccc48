// reelcat: streams a tape to standard output, as a function so tests can
// run it in-process against a scripted transport.
#pragma once

#include "TapeOps.h"

namespace reel {

// Status reelcatRun gives when the reader of standard output went away;
// the program then ends by the broken-pipe signal after releasing the drive.
constexpr int kReelcatBrokenPipe = -1;

int reelcatRun(Tool& t, int argc, char** argv);
void reelcatUsage(Tool& t, FILE* o);

}  // namespace reel
