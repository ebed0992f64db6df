// The transfer scheduler: one waiting queue and one set of running transfers
// per direction, a scheduler thread that starts queued transfers within the
// limits and reports ended ones, and stops by key.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FileTrans.h"

class FILECOURIER_API CTransferManage : public SELF_TOOLKIT::CBaseRef {
public:
    CTransferManage();
    ~CTransferManage();
    CTransferManage(const CTransferManage&) = delete;
    CTransferManage& operator=(const CTransferManage&) = delete;

    void SetCallBackFun(TransferCallBackFun callback);
    void SetSelfJid(const std::string& jid);
    bool StartUpLoad(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    bool StartDownLoad(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    void StopUpLoad(const std::string& webId);
    int StopDownLoad(const std::string& fileId, int code);
    void StopDownLoad(const std::string& fileId);
    void SetExitEvent();
    static unsigned long TransManageThread(void* self);
    void TransManage();

    // Waits handed to every transfer started from now on (milliseconds).
    void SetTransferWaits(int closingPauseMs, int photoRetryPauseMs);

private:
    using Queue = std::list<SELF_TOOLKIT::CAutoPtr<CTransInfo>>;
    using Running = std::map<uint64_t, SELF_TOOLKIT::CAutoPtr<CFileTrans>>;

    void Wake();
    void Report(const char* kind, CTransInfo* info, int code);
    std::vector<SELF_TOOLKIT::CAutoPtr<CFileTrans>> TakeEnded(SELF_TOOLKIT::CLockObj* runningLock, Running* running);
    void ReportEnded(const std::vector<SELF_TOOLKIT::CAutoPtr<CFileTrans>>& ended);
    void StartQueued(SELF_TOOLKIT::CLockObj* queueLock, Queue* queue, SELF_TOOLKIT::CLockObj* runningLock,
                     Running* running);
    // Takes the transfer out of the running map, else out of the queue.
    template <class Match>
    void TakeTransfer(SELF_TOOLKIT::CLockObj* queueLock, Queue* queue, SELF_TOOLKIT::CLockObj* runningLock,
                      Running* running, Match match, SELF_TOOLKIT::CAutoPtr<CFileTrans>* started,
                      SELF_TOOLKIT::CAutoPtr<CTransInfo>* waiting);

    std::atomic<TransferCallBackFun> m_callback{nullptr};
    SELF_TOOLKIT::CLockObj m_downQueueLock;
    Queue m_downQueue;
    SELF_TOOLKIT::CLockObj m_upQueueLock;
    Queue m_upQueue;
    SELF_TOOLKIT::CLockObj m_downRunLock;
    Running m_downRunning;
    SELF_TOOLKIT::CLockObj m_upRunLock;
    Running m_upRunning;
    SELF_TOOLKIT::CThreadObj m_thread;
    std::string m_strSelfJid;
    std::mutex m_jidLock;

    std::mutex m_wakeLock;
    std::condition_variable m_wakeCv;
    bool m_bWake = false;
    std::atomic<bool> m_bExit{false};
    std::atomic<bool> m_bDestroying{false};
    std::atomic<int> m_closingPauseMs{500};
    std::atomic<int> m_photoRetryPauseMs{10000};
};
