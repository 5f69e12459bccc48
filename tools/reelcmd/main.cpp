/*
 * Sets up the standard descriptors, then returns reelcmd's exit status from a default Tool.
 */
#include "ReelCmd.h"

int main(int argc, char** argv)
{
    reel::openStandardDescriptors();
    reel::Tool tool;
    return reel::reelcmdRun(tool, argc, argv);
}
