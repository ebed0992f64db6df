// The list of users logged in on this computer, shared by every running copy
// of the client of this desktop user: one list for the computer and one per
// server address, as JSON files under $XDG_RUNTIME_DIR/vantro/ (fallback
// /tmp/vantro-<uid>/), guarded by flock on a lock file. An entry names its
// process by pid and start time; every locked access drops entries whose
// process is gone.
#pragma once

#include <string>

// Adds (user, this process) to the server list of blockName (the server
// address) and to the computer list; 1 when added, 0 otherwise (bad
// arguments, lock not obtained in time, list not writable).
int AddMemoryUser(const std::string& blockName, const std::string& user);
// True when the server list of blockName holds user with a live process.
bool IsUserExist(const std::string& blockName, const std::string& user);
// Removes this process's entry of user (empty: the user this process added
// last) from every server list this process added to and from the computer
// list; entries of other live processes stay.
void DeleteMemoryUser(const std::string& user);
// Live entries of the computer list (0 when it cannot be read).
int GetMemoryUserCount();

// The folder of the lists, ending with "/"; empty when it cannot be made
// safely (not a folder of this user, or open to others and not ours to fix).
std::string GetUsersListDir();
