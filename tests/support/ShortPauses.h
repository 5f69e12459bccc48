// The fixed pauses and polling cycles of the tape, device and ingest
// routines (the five-second polls, the settle times, the one-second search
// passes), each shortened by name to a hundredth.  The limits (how long a
// tool, a load, a search, a mount or sudo may take) are not among them:
// they keep their own values, so a test on a busy machine is never cut
// short on its success path; a test about a limit sets that one by name.
#pragma once

namespace dravio::test {

struct ShortPause {
    const char *name;   // the environment variable
    const char *ms;
};

inline constexpr ShortPause kShortPauses[] = {
    {"DRAVIO_TIME_READY_POLL", "50"},          {"DRAVIO_TIME_SEARCH_PASS", "10"},
    {"DRAVIO_TIME_READY_CONFIRM", "5"},        {"DRAVIO_TIME_LOADTAPE_CYCLE", "50"},
    {"DRAVIO_TIME_UNMOUNT_PAUSE", "40"},       {"DRAVIO_TIME_UNMOUNT_STATUS_PAUSE", "10"},
    {"DRAVIO_TIME_LTFS_WAIT_CYCLE", "25"},     {"DRAVIO_TIME_LTFS_CONFIRM_PAUSE", "20"},
    {"DRAVIO_TIME_CHANGE_TAPE_CYCLE", "50"},   {"DRAVIO_TIME_CHECK_SPACE", "15"},
    {"DRAVIO_TIME_UPDATE_FIELDS", "1"},        {"DRAVIO_TIME_INGEST_TIMER", "4"},
    {"DRAVIO_TIME_ABORT_PAUSE", "1"},          {"DRAVIO_TIME_SPLASH_PASS", "1"},
};

// Sets each of them with set(name, ms).
template <typename Set>
void shortenPauses(Set &&set)
{
    for (const ShortPause &p : kShortPauses)
        set(p.name, p.ms);
}

}  // namespace dravio::test
