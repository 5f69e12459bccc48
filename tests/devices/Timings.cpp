// The fixed waits of the device routines (the five-second and 2.5-second
// cycles, the half-second confirmation, the unmount pauses), shortened for
// every test of this program before any test runs.
#include <QByteArray>
#include <QtGlobal>

namespace {
const bool shortened = [] {
    const struct {
        const char *name;
        const char *ms;
    } timings[] = {
        {"DRAVIO_TIME_LOADTAPE_CYCLE", "100"},   {"DRAVIO_TIME_LTFS_WAIT_CYCLE", "100"},
        {"DRAVIO_TIME_READY_CONFIRM", "25"},     {"DRAVIO_TIME_LTFS_CONFIRM_PAUSE", "100"},
        {"DRAVIO_TIME_UNMOUNT_PAUSE", "100"},    {"DRAVIO_TIME_UNMOUNT_STATUS_PAUSE", "50"},
    };
    for (const auto &t : timings)
        qputenv(t.name, QByteArray(t.ms));
    return true;
}();
}  // namespace
