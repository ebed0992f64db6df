#include "ProgramManagers.h"

#include <mutex>

using SELF_TOOLKIT::CAutoPtr;

namespace {

std::mutex& ManagersLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

// Made with the program's static data. The holder itself is never destroyed
// at exit: the manager is released by the teardown, while the hook registry
// it unregisters from still exists.
CAutoPtr<COaMsgManage>* const g_oaMsgManage = new CAutoPtr<COaMsgManage>(new COaMsgManage());
CAutoPtr<CMsgManage>* const g_msgManage = new CAutoPtr<CMsgManage>(new CMsgManage());

}  // namespace

CAutoPtr<COaMsgManage> ProgramOaMsgManage() {
    std::lock_guard<std::mutex> g(ManagersLock());
    return *g_oaMsgManage;
}

void ReleaseProgramOaMsgManage() {
    CAutoPtr<COaMsgManage> old;  // released after the lock is left
    std::lock_guard<std::mutex> g(ManagersLock());
    std::swap(old, *g_oaMsgManage);
}

CAutoPtr<CMsgManage> ProgramMsgManage() {
    std::lock_guard<std::mutex> g(ManagersLock());
    return *g_msgManage;
}

void ReleaseProgramMsgManage() {
    CAutoPtr<CMsgManage> old;  // released after the lock is left
    std::lock_guard<std::mutex> g(ManagersLock());
    std::swap(old, *g_msgManage);
}
