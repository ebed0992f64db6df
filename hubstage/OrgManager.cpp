/*
 * Holds the organisation manager and the directory reader as two counted references under one
 * lock. Each object is built before the lock is taken and handed out as a counted copy, so a
 * caller's object outlives a release made meanwhile.
 */
#include "OrgManager.h"

#include <mutex>

namespace {
std::mutex g_mutex;
SELF_TOOLKIT::CAutoPtr<COrgManage> g_manager;
SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> g_reader;
}  // namespace

void CreateOrgManager() {
    SELF_TOOLKIT::CAutoPtr<COrgManage> manager(new COrgManage());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_manager = manager;
}

SELF_TOOLKIT::CAutoPtr<COrgManage> OrgManager() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_manager;
}

void ReleaseOrgManager() {
    SELF_TOOLKIT::CAutoPtr<COrgManage> last;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        last = g_manager;
        g_manager = nullptr;
    }
    // Destroyed outside the lock: the destructor waits for a reply in progress.
}

void CreateOrgReader() {
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> reader(new COrgManageGetDB());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reader = reader;
}

SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> OrgReader() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_reader;
}

void ReleaseOrgReader() {
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> last;
    // last is declared before the guard, so the reader's count is dropped after the unlock.
    std::lock_guard<std::mutex> lock(g_mutex);
    std::swap(last, g_reader);
}
