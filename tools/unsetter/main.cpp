#include <cstdlib>

#include "Unsetter.h"

int main() {
    unsetter::Options options;
    // Tests may shorten the pause after the client closed, never lengthen it.
    if (const char* pause = getenv("VANTRO_UNSETTER_PAUSE_MS")) {
        int ms = atoi(pause);
        if (ms >= 0 && ms < options.pauseMs) options.pauseMs = ms;
    }
    return unsetter::Run(options);
}
