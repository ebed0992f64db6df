// Swapping in an update file the updater left beside the program: the file
// "<name>.tmp" replaces "<name>" when no process of that name runs.
#pragma once

#include <string>

namespace hubstage {

enum class SwapResult {
    Swapped,
    NothingPending,  // no "<name>.tmp"
    Running,         // a process of that name runs: both files stay
    Refused,         // "<name>.tmp" is not a regular file we may trust: both stay
    Failed,          // the copy failed: both files stay
};

// In folder (ending with "/"). The new file is written beside the target,
// flushed, given the old file's mode (0755 when there was none) and renamed
// over it; only then is "<name>.tmp" deleted. A ".tmp" that is a link, not a
// regular file, not owned by this user or root, or writable by others is
// left alone.
SwapResult SwapUpdateFile(const std::string& folder, const std::string& name);

// The updater ("ZERirezi"), then the launcher ("swapstart").
void SwapPendingUpdates(const std::string& folder);

}  // namespace hubstage
