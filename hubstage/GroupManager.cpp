#include "GroupManager.h"

#include <mutex>

#include "MainCallback.h"

namespace {
std::mutex g_mutex;
SELF_TOOLKIT::CAutoPtr<CGroupManage> g_client;
}  // namespace

void CreateGroupManager() {
    SELF_TOOLKIT::CAutoPtr<CGroupManage> client = LoadGroupManage();
    // Its removed and changed groups, left groups and prompts go through the bus.
    if (client) client->SetMainCallbackFunc(&MainCallbackFunc);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_client = client;
}

SELF_TOOLKIT::CAutoPtr<CGroupManage> GroupManager() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_client;
}

void ReleaseGroupManager() {
    SELF_TOOLKIT::CAutoPtr<CGroupManage> last;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        last = g_client;
        g_client = nullptr;
    }
    // Destroyed outside the lock: the destructor waits for an answer in progress.
}
