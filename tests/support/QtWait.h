#pragma once
// Waits for a condition while the event loop runs; never sleeps blindly.
// The bound only ends a wait whose condition never comes: it is far above
// what any loaded machine needs, and a wait that is still going after a few
// seconds says where it waits (on standard error, which ctest shows when the
// test fails or times out).
#include "core/App.h"

#include <QElapsedTimer>

#include <cstdio>
#include <source_location>

constexpr int kWaitForLimitMs = 120000;

template <typename Cond>
bool waitFor(Cond cond, int limitMs = kWaitForLimitMs,
             const std::source_location where = std::source_location::current())
{
    QElapsedTimer t;
    t.start();
    bool told = false;
    while (!cond()) {
        if (t.elapsed() > limitMs)
            return false;
        if (!told && t.elapsed() > 5000) {
            told = true;
            std::fprintf(stderr, "still waiting at %s:%u\n", where.file_name(), unsigned(where.line()));
        }
        App::DoEvents(5);
    }
    return true;
}
