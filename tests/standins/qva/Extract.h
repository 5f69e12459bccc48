// The extract run of the qva stand-in.
#pragma once

#include "Report.h"
#include "Volumes.h"

#include <string>
#include <utility>
#include <vector>

namespace qva {

struct ExtractOptions {
    int verbosity = 0;          // v letters: file and progress lines and the summary when > 0
    bool overwrite = false;     // -ua
    bool anyFirstVolume = false;  // -QV: the first volume read need not be volume 1
    // -T: path prefixes and what replaces them; the first that matches applies.
    std::vector<std::pair<std::string, std::string>> translations;
    // Named content: only entries at or below these paths are extracted.
    std::vector<std::string> names;
    // Where the operator's answers to the tape change prompts come from.
    int answerFd = 0;
};

// Reads a translate file: one mapping a line, the prefix, blanks or tabs,
// and its replacement ("/Volumes/    ./").  Empty lines are skipped.
bool readTranslateFile(const std::string &path, std::vector<std::pair<std::string, std::string>> &out,
                       std::string &why);

// Extracts the archive at the source's position into the current folder.
// Gives the exit code (see Report.h).
int runExtract(const ExtractOptions &options, VolumeSource &source, Report &report);

// Takes down the file being written when a signal ends the run.
void installExtractSignalHandlers();

}  // namespace qva
