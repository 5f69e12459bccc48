#pragma once
// Waits for a condition while the event loop runs, up to a limit; never
// sleeps blindly.
#include "core/App.h"

#include <QElapsedTimer>

template <typename Cond>
bool waitFor(Cond cond, int limitMs = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > limitMs)
            return false;
        App::DoEvents(5);
    }
    return true;
}
