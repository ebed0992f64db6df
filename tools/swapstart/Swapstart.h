// The launcher the user starts: one copy at a time, a downloaded updater put
// in place, a pending update handed to the updater and waited for, then the
// client started.
#pragma once

#include <cstdio>
#include <functional>

namespace swapstart {

struct Options {
    int firstWaitMs = 200;  // after starting the updater
    int pollMs = 100;       // between looks at the process list
    std::function<void(int ms)> sleep;  // empty: the real clock
    FILE* out = stdout;
};

// The whole run; the exit code (always 0).
int Run(const Options& options);

}  // namespace swapstart
