// Presence and online counts: member presence asked in batches on demand,
// node counts asked in passes on a thread of the manager's own.
#include <gloox/tag.h>

#include <atomic>

#include "OrgManage.h"
#include "OrgNumbers.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace orgsync {
gloox::Tag* MakeOrganization(const char* ns);
}
using orgsync::MakeOrganization;

namespace {

std::atomic<COrgManage::CountWait> g_countWait{nullptr};

int DefaultCountWait(SELF_TOOLKIT::CEventObj* stop, int32_t ms) { return SELF_TOOLKIT::CEventObj::Wait(stop, ms); }

}  // namespace

void COrgManage::SetCountWait(CountWait wait) { g_countWait = wait; }

// ---- presence ----------------------------------------------------------------

// A JID still waiting in the queue is not queued twice: the views ask for
// everyone they show, again and again while a search is typed.
void COrgManage::QueuePresence(const std::string& jid) {
    if (presenceQueued.insert(jid).second) presenceQueue.push_back(jid);
}

void COrgManage::updateUserOnline(std::list<std::string>* jids) {
    // The batch is taken under presenceLock and sent after it: sending takes
    // callbackLock, which is always taken before presenceLock.
    gloox::Tag* org = nullptr;
    {
        CMyAutoLock lock(&presenceLock);
        if (jids)
            for (const std::string& jid : *jids) QueuePresence(jid);
        if (presenceQueue.empty()) return;
        std::string own = GetOwnJid();
        org = MakeOrganization("organization:staff:regisonline:query");
        gloox::Tag* staff = new gloox::Tag(org, "staff");
        size_t taken = 0;
        while (!presenceQueue.empty() && taken < orgsync::kPresenceBatch) {
            std::string jid = presenceQueue.front();
            presenceQueue.pop_front();
            presenceQueued.erase(jid);
            if (jid == own) continue;  // never asked, never counted
            new gloox::Tag(staff, "jid", jid);
            ++taken;
        }
    }
    // Also with an empty staff element (the queue held only the own JID).
    SendOrgRequest(org);
}

void COrgManage::updateUserOnline(std::map<std::string, COADatabase::UserOnlineStatus>* known) {
    {
        CMyAutoLock lock(&presenceLock);
        if (known)
            for (const auto& entry : *known) QueuePresence(entry.first);
    }
    updateUserOnline(static_cast<std::list<std::string>*>(nullptr));
}

void COrgManage::handleOnline(const gloox::Tag* organization, bool reply) {
    CMyAutoLock lock(&callbackLock);
    const gloox::Tag* staff = organization ? organization->findChild("staff") : nullptr;
    if (!staff) return;  // and no further batch
    CAutoPtr<COADatabase> store = GetDatabase();
    OnlineSizeList changed;
    for (const gloox::Tag* item : staff->findChildren("jid")) {
        std::string jid = item->cdata();
        std::string status = item->findAttribute("isonline");
        std::string resource = item->findAttribute("resource_list");
        if (resource.empty()) resource = item->findAttribute("resource");
        if (!store || jid.empty()) continue;
        if (store->SetMemberOnlineStatus(jid, status, resource, changed))
            mainBus.Call("user_online_update", const_cast<char*>(jid.c_str()), 0);
    }
    RaiseOnlineSizes(changed);
    // A push is no reply: the batch in flight still has its own to come.
    if (!reply) return;
    std::list<std::string> none;
    updateUserOnline(&none);
}

// ---- online counts ---------------------------------------------------------------

void COrgManage::updateUnitOnlineSzie(UnitAndDepartmentList* nodes) {
    if (!nodes || nodes->empty()) return;
    gloox::Tag* org = MakeOrganization("organization:staff:num:query");
    gloox::Tag* list = new gloox::Tag(org, "staffnums");
    for (size_t n = 0; n < orgsync::kCountBatch && !nodes->empty(); ++n) {
        if (nodes->front()) new gloox::Tag(list, "id", nodes->front()->itemID);
        nodes->pop_front();
    }
    SendOrgRequest(org);
}

void COrgManage::handleStaffNum(const gloox::Tag* organization) {
    CMyAutoLock lock(&callbackLock);
    const gloox::Tag* nums = organization ? organization->findChild("staffnums") : nullptr;
    if (!nums) return;  // and no further batch
    CAutoPtr<COADatabase> store = GetDatabase();
    OnlineSizeList changed;
    for (const gloox::Tag* uf : nums->findChildren("uf")) {
        if (!store) break;
        std::string online = uf->findAttribute("CO");
        CAutoPtr<CUnitAndDepartmentOnlineSize> size = store->SetUnitAndDeptCountAndOnlineSizeStatus(
            uf->findAttribute("I"), orgsync::CheckedInt(uf->findAttribute("O")),
            online.empty() ? -1 : orgsync::CheckedInt(online), orgsync::CheckedInt(uf->findAttribute("T")));
        if (size) changed.push_back(size);
    }
    RaiseOnlineSizes(changed);
    CMyAutoLock count(&countLock);
    updateUnitOnlineSzie(&countQueue);
}

// One pass: the queue is filled with every stored node when empty, and its
// next batch goes out. The batch is taken under countLock and sent after it
// (sending takes callbackLock, which comes first in the lock order). The
// nodes are read again only when the store changed since the last read:
// a client left alone asks every 30 s for the same nodes.
void COrgManage::CountPass() {
    CAutoPtr<COADatabase> store = GetDatabase();
    if (!store) return;
    UnitAndDepartmentList batch;
    {
        CMyAutoLock count(&countLock);
        if (countQueue.empty()) {
            const std::pair<int64_t, int64_t> stamp = store->ContentStamp();
            if (stamp.first < 0 || stamp != countNodesStamp) {
                countNodes.clear();
                store->selectAllUnit(countNodes, "All");
                countNodesStamp = stamp;  // a change made meanwhile differs next time
            }
            countQueue = countNodes;
        }
        for (size_t n = 0; n < orgsync::kCountBatch && !countQueue.empty(); ++n) {
            batch.push_back(countQueue.front());
            countQueue.pop_front();
        }
    }
    updateUnitOnlineSzie(&batch);
}

void COrgManage::StartUnitOnlineSzie() {
    CountWait wait = g_countWait.load();
    if (!wait) wait = DefaultCountWait;
    if (!getIsFirstUptOrg()) CountPass();
    for (;;) {
        if (wait(&countStopEvent, orgsync::kCountIntervalMs) == 0) break;
        if (orgsync::CheckedInt(wirelink_getServerInfo("func_version")) > 2 &&
            wirelink_getServerInfo("linkQ7Status") == "10")
            sendGetToken();
        CountPass();
    }
}

uint32_t COrgManage::UnitOnlineSizeThread(void* context) {
    if (context) static_cast<COrgManage*>(context)->StartUnitOnlineSzie();
    return 0;
}

void COrgManage::StartCountThread() {
    std::lock_guard<std::mutex> guard(threadLock);
    if (countThreadRunning) return;  // a second login keeps the running one
    SELF_TOOLKIT::CEventObj::Reset(&countStopEvent);
    if (SELF_TOOLKIT::CThreadObj::Start(&countThread, nullptr, &COrgManage::UnitOnlineSizeThread, this) == 0)
        countThreadRunning = true;
    else
        SELF_TRACE(2, "org: the online-count thread could not start");
}

// Never called inside callbackLock: a pass may be waiting for it.
void COrgManage::StopCountThread() {
    std::lock_guard<std::mutex> guard(threadLock);
    if (!countThreadRunning) return;
    SELF_TOOLKIT::CEventObj::Set(&countStopEvent);
    SELF_TOOLKIT::CThreadObj::Join(&countThread, -1);
    SELF_TOOLKIT::CThreadObj::Close(&countThread);
    countThreadRunning = false;
}
