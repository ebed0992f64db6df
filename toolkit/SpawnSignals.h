// A program the client starts begins with no signal blocked and the default
// handling of the termination and child signals, whatever the starting
// thread blocks or ignores for itself.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace SELF_TOOLKIT {

// Sets attr up so; moreFlags are set with the signal flags.
inline void SpawnWithDefaultSignals(posix_spawnattr_t* attr, short moreFlags) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &defaults);
    posix_spawnattr_setflags(attr, static_cast<short>(moreFlags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

}  // namespace SELF_TOOLKIT
