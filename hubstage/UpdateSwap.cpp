/*
 * Swaps in the pending updater file first, then the launcher's.
 */
#include "UpdateSwap.h"

namespace hubstage {

void SwapPendingUpdates(const std::string& folder) {
    SwapUpdateFile(folder, "ZERirezi");
    SwapUpdateFile(folder, "swapstart");
}

}  // namespace hubstage
