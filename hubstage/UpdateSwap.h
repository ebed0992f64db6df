// Swapping in update files the updater left beside the program. The swap
// itself is the foundation's (the launcher uses the same one).
#pragma once

#include <string>

#include "Processes.h"

namespace hubstage {

using ::SwapResult;
using ::SwapUpdateFile;

// The updater ("ZERirezi"), then the launcher ("swapstart").
void SwapPendingUpdates(const std::string& folder);

}  // namespace hubstage
