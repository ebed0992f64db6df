#include "TransferManage.h"

#include <vector>

namespace {

constexpr size_t kMaxRunning = 6;
constexpr size_t kMaxRunningFiles = 3;

uint32_t SchedulerEntry(void* self) {
    return static_cast<uint32_t>(CTransferManage::TransManageThread(self));
}

}  // namespace

CTransferManage::CTransferManage() {
    if (SELF_TOOLKIT::CThreadObj::Start(&m_thread, nullptr, SchedulerEntry, this) != 0)
        SELF_TRACE(1, "CTransferManage: the scheduler thread was not created");
}

CTransferManage::~CTransferManage() {
    m_bDestroying.store(true);  // no report starts from here on
    SetExitEvent();
    if (m_thread.m_handle) {
        SELF_TOOLKIT::CThreadObj::Join(&m_thread, -1);
        SELF_TOOLKIT::CThreadObj::Close(&m_thread);
    }
    std::vector<SELF_TOOLKIT::CAutoPtr<CFileTrans>> running;
    for (auto [lock, map] : {std::pair{&m_upRunLock, &m_upRunning}, std::pair{&m_downRunLock, &m_downRunning}}) {
        SELF_TOOLKIT::CMyAutoLock l(lock);
        for (auto& entry : *map) running.push_back(entry.second);
        map->clear();
    }
    // Stop them all first, then wait: each stop cancels a blocked call.
    for (auto& trans : running) trans->Abort(false);
    for (auto& trans : running) trans->Join();
}

void CTransferManage::SetCallBackFun(TransferCallBackFun callback) {
    m_callback.store(callback);
}

void CTransferManage::SetSelfJid(const std::string& jid) {
    std::lock_guard<std::mutex> g(m_jidLock);
    m_strSelfJid = jid;
}

void CTransferManage::SetTransferWaits(int closingPauseMs, int photoRetryPauseMs) {
    m_closingPauseMs.store(closingPauseMs);
    m_photoRetryPauseMs.store(photoRetryPauseMs);
}

// A record queued behind others that wait cannot start before they do, and
// they start only when a running transfer ends, which wakes the scheduler:
// queuing it wakes nobody (a first sync queues tens of thousands of photos).
bool CTransferManage::StartUpLoad(SELF_TOOLKIT::CAutoPtr<CTransInfo> info) {
    if (!info) return false;
    bool wake = true;
    {
        SELF_TOOLKIT::CMyAutoLock l(&m_upQueueLock);
        const std::string& kind = info->m_strTransType;
        if (kind == "filetrans") {
            wake = m_upQueue.empty();
            m_upQueue.push_back(info);
        } else if (kind == "image" || kind == "group_photo") {
            m_upQueue.push_front(info);
        } else {
            return true;  // no upload of this kind: dropped without a word
        }
    }
    if (wake) Wake();
    return true;
}

bool CTransferManage::StartDownLoad(SELF_TOOLKIT::CAutoPtr<CTransInfo> info) {
    if (!info) return false;
    bool wake = true;
    {
        SELF_TOOLKIT::CMyAutoLock l(&m_downQueueLock);
        const std::string& kind = info->m_strTransType;
        if (kind == "filetrans" || kind == "image" || kind == "microtalk") {
            m_downQueue.push_front(info);
        } else if (kind == "group_photo" || kind == "person_photo") {
            wake = m_downQueue.empty();
            m_downQueue.push_back(info);
        } else {
            return true;
        }
    }
    if (wake) Wake();
    return true;
}

// The queue lock is taken first, as the scheduler does while it moves a
// transfer from the queue to the running map: the transfer is always in one
// of the two when it is looked for.
template <class Match>
void CTransferManage::TakeTransfer(SELF_TOOLKIT::CLockObj* queueLock, Queue* queue,
                                   SELF_TOOLKIT::CLockObj* runningLock, Running* running, Match match,
                                   SELF_TOOLKIT::CAutoPtr<CFileTrans>* started,
                                   SELF_TOOLKIT::CAutoPtr<CTransInfo>* waiting) {
    SELF_TOOLKIT::CMyAutoLock q(queueLock);
    {
        SELF_TOOLKIT::CMyAutoLock r(runningLock);
        for (auto it = running->begin(); it != running->end(); ++it) {
            if (match(*it->second->Info())) {
                *started = it->second;
                running->erase(it);
                return;
            }
        }
    }
    for (auto it = queue->begin(); it != queue->end(); ++it) {
        if (match(**it)) {
            *waiting = *it;
            queue->erase(it);
            return;
        }
    }
}

void CTransferManage::StopUpLoad(const std::string& webId) {
    SELF_TOOLKIT::CAutoPtr<CFileTrans> running;
    SELF_TOOLKIT::CAutoPtr<CTransInfo> waiting;
    TakeTransfer(&m_upQueueLock, &m_upQueue, &m_upRunLock, &m_upRunning,
                 [&](const CTransInfo& info) { return info.m_strWebId == webId; }, &running, &waiting);
    if (running) {
        // A running upload stopped by hand is not reported.
        running->Abort(true);
        running->Join();
        Wake();
        return;
    }
    if (!waiting) return;
    Report("FAILED", waiting.get(), 8);
    Wake();  // the record may have held up those behind it
}

int CTransferManage::StopDownLoad(const std::string& fileId, int code) {
    SELF_TOOLKIT::CAutoPtr<CFileTrans> running;
    SELF_TOOLKIT::CAutoPtr<CTransInfo> waiting;
    TakeTransfer(&m_downQueueLock, &m_downQueue, &m_downRunLock, &m_downRunning,
                 [&](const CTransInfo& info) { return info.m_strFileId == fileId; }, &running, &waiting);
    if (running) {
        running->Abort(true);  // the download removes its partial file
        running->Join();
        Report("FAILED", running->Info().get(), code);
        Wake();
        return 1;
    }
    if (!waiting) return 0;
    Report("FAILED", waiting.get(), code);
    Wake();  // the record may have held up those behind it
    return 1;
}

void CTransferManage::StopDownLoad(const std::string& fileId) {
    StopDownLoad(fileId, 3);
}

void CTransferManage::SetExitEvent() {
    m_bExit.store(true);
    Wake();
}

unsigned long CTransferManage::TransManageThread(void* self) {
    static_cast<CTransferManage*>(self)->TransManage();
    return 0;
}

void CTransferManage::Wake() {
    {
        std::lock_guard<std::mutex> g(m_wakeLock);
        m_bWake = true;
    }
    m_wakeCv.notify_all();
}

void CTransferManage::Report(const char* kind, CTransInfo* info, int code) {
    if (m_bDestroying.load()) return;
    if (TransferCallBackFun callback = m_callback.load()) callback(kind, info, code);
}

void CTransferManage::TransManage() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_wakeLock);
            // Every change that lets a pass do something wakes it: a pass
            // with nothing to do never runs.
            m_wakeCv.wait(lock, [&] { return m_bWake || m_bExit.load(); });
            m_bWake = false;
        }
        if (m_bExit.load()) return;
        // The free places are filled before the ended transfers are
        // reported: an owner's report (a store commit, a page update) must
        // not hold up the next transfer.
        std::vector<SELF_TOOLKIT::CAutoPtr<CFileTrans>> upEnded = TakeEnded(&m_upRunLock, &m_upRunning);
        StartQueued(&m_upQueueLock, &m_upQueue, &m_upRunLock, &m_upRunning);
        std::vector<SELF_TOOLKIT::CAutoPtr<CFileTrans>> downEnded = TakeEnded(&m_downRunLock, &m_downRunning);
        StartQueued(&m_downQueueLock, &m_downQueue, &m_downRunLock, &m_downRunning);
        ReportEnded(upEnded);
        ReportEnded(downEnded);
    }
}

// Ended transfers leave the running set under its lock, in the set's
// order, and are reported after it.
std::vector<SELF_TOOLKIT::CAutoPtr<CFileTrans>> CTransferManage::TakeEnded(SELF_TOOLKIT::CLockObj* runningLock,
                                                                          Running* running) {
    std::vector<SELF_TOOLKIT::CAutoPtr<CFileTrans>> ended;
    SELF_TOOLKIT::CMyAutoLock l(runningLock);
    for (auto it = running->begin(); it != running->end();) {
        if (it->second->Ended()) {
            ended.push_back(it->second);
            it = running->erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void CTransferManage::ReportEnded(const std::vector<SELF_TOOLKIT::CAutoPtr<CFileTrans>>& ended) {
    for (const auto& trans : ended) {
        trans->Join();
        if (m_bExit.load()) continue;
        const int result = trans->Result();
        Report(result == 0 ? "RESULT" : "FAILED", trans->Info().get(), result);
    }
}

void CTransferManage::StartQueued(SELF_TOOLKIT::CLockObj* queueLock, Queue* queue,
                                  SELF_TOOLKIT::CLockObj* runningLock, Running* running) {
    for (;;) {
        if (m_bExit.load()) return;
        SELF_TOOLKIT::CMyAutoLock q(queueLock);
        if (queue->empty()) return;
        size_t count;
        {
            SELF_TOOLKIT::CMyAutoLock r(runningLock);
            count = running->size();
        }
        const SELF_TOOLKIT::CAutoPtr<CTransInfo> info = queue->front();
        if (count >= kMaxRunning || (count >= kMaxRunningFiles && info->m_strTransType == "filetrans")) return;
        queue->pop_front();
        SELF_TOOLKIT::CAutoPtr<CFileTrans> trans(new CFileTrans(m_callback.load()));
        trans->SetParam(info);
        trans->SetWaits(m_closingPauseMs.load(), m_photoRetryPauseMs.load());
        trans->SetOnEnded([this] { Wake(); });
        if (!trans->StartTrans()) {
            SELF_TRACE(1, "CTransferManage: a transfer thread was not created; the transfer is dropped");
            continue;
        }
        SELF_TOOLKIT::CMyAutoLock r(runningLock);
        (*running)[trans->Id()] = trans;
    }
}
