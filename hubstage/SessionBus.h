// A session bus of the program's own where the desktop runs none.
#pragma once

namespace hubstage {

// Without a session bus (DBUS_SESSION_BUS_ADDRESS unset, or naming the bus
// of a run before this one, which ended with it), starts one for this
// program and sets the variable, before GTK or the page engine look for it.
// Otherwise GLib would start one through dbus-launch, and it and what it
// starts (the accessibility bus) would outlive the program. Start-up thread.
void StartOwnSessionBusIfNone();

// Ends that bus with everything it started (its process group). Any thread;
// nothing when there is none. Also run at exit.
void EndOwnSessionBus();

}  // namespace hubstage
