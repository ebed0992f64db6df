// The uninstaller: waits until the client is closed, then removes its own
// installation folder, the user's data, the installation's registry key and
// its shortcuts, and nothing else.
#pragma once

#include <cstdio>

namespace unsetter {

struct Options {
    int pauseMs = 2000;  // after the client was found closed
    bool ask = true;     // false: no question before deleting (no terminal, or unattended use)
    FILE* in = stdin;    // answers to the questions
    FILE* out = stdout;  // the messages
};

// The whole run; the exit code (always 0).
int Run(const Options& options);

}  // namespace unsetter
