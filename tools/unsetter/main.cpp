#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "Unsetter.h"

int main(int argc, char** argv) {
    unsetter::Options options;
    // The question needs someone to answer it: asked in a terminal (the menu
    // entry opens one), never of a script's input.
    options.ask = isatty(fileno(options.in)) == 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--yes") == 0 || std::strcmp(argv[i], "-y") == 0) {
            options.ask = false;  // unattended: the caller has decided
        } else {
            std::fprintf(stderr, "usage: unsetter [--yes]\n  --yes, -y  remove without asking first\n");
            return 2;
        }
    }
    // Tests may shorten the pause after the client closed, never lengthen it.
    if (const char* pause = getenv("VANTRO_UNSETTER_PAUSE_MS")) {
        int ms = atoi(pause);
        if (ms >= 0 && ms < options.pauseMs) options.pauseMs = ms;
    }
    return unsetter::Run(options);
}
