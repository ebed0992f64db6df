// One HTTP transfer on a thread of its own: a download by GET into a local
// file, or an upload of a local file as a multipart POST, with up to three
// attempts and progress reports through the transfer callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "SelfToolkit.h"
#include "TransInfo.h"
#include "wininet.h"

#define FILECOURIER_API __attribute__((visibility("default")))

// (kind "PROGRESS", "RESULT" or "FAILED", the CTransInfo, code). The callee
// borrows the record for the call; the return value is ignored.
typedef int (*TransferCallBackFun)(const char* kind, void* info, int code);

class FILECOURIER_API CFileTrans : public SELF_TOOLKIT::CBaseRef {
public:
    explicit CFileTrans(TransferCallBackFun callback);
    ~CFileTrans();
    CFileTrans(const CFileTrans&) = delete;
    CFileTrans& operator=(const CFileTrans&) = delete;

    void SetParam(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    // Sets the running flag and starts the thread; our transfer id stands
    // for the thread handle (null when no thread was created).
    void* StartTrans();
    // Clears the running flag, cancels a call blocked on the connection and
    // waits for the thread.
    void StopTrans();
    static unsigned long TransFileThread(void* self);

    // Waits of the attempt (milliseconds): the pause before an upload's
    // closing part and the pause before a member-photo retry. Both end early
    // on a stop.
    void SetWaits(int closingPauseMs, int photoRetryPauseMs);

    // For the scheduler.
    uint64_t Id() const { return m_id; }
    const SELF_TOOLKIT::CAutoPtr<CTransInfo>& Info() const { return m_pTransInfo; }
    bool Ended() const { return m_bEnded.load(); }
    int Result() const { return m_nResult.load(); }
    void SetOnEnded(std::function<void()> onEnded) { m_onEnded = std::move(onEnded); }
    // Stops without waiting: byHand marks a stop asked by a user (the
    // transfer then ends with -5 and leaves no partial file behind).
    void Abort(bool byHand);
    void Join();

private:
    int StartLoad();
    int HttpDownloadFile();
    int HttpUploadFile();
    int HttpSendReqEx();
    void UpCalcRateOfPercent(uint64_t moved, uint32_t chunk, int unused);
    void DownCalcRateOfPercent(uint32_t chunk, int unused);
    void Progress();

    bool Stopping() const { return m_bStoppedByHand.load() || !m_bRunning.load(); }
    // Opens a handle under the handle lock unless a stop came first.
    bool OpenSession();
    void CloseHandles();
    void KeepHandle(HINTERNET* slot, HINTERNET handle);
    // Waits up to ms or until a stop; true when stopped.
    bool Pause(int ms);

    SELF_TOOLKIT::CAutoPtr<CTransInfo> m_pTransInfo;
    HINTERNET m_hSession = nullptr;
    HINTERNET m_hConnect = nullptr;
    HINTERNET m_hRequest = nullptr;
    uint64_t m_nTotalSize = 0;
    uint32_t m_nStep = 0;
    uint64_t m_nSinceReport = 0;
    TransferCallBackFun m_callback;
    uint64_t m_nMoved = 0;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStoppedByHand{false};
    std::atomic<bool> m_bEnded{false};
    std::atomic<int> m_nResult{0};
    SELF_TOOLKIT::CThreadObj m_thread;
    uint64_t m_id = 0;
    std::mutex m_handleLock;  // the handles, against a stop from another thread
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    int m_closingPauseMs = 500;
    int m_photoRetryPauseMs = 10000;
    std::function<void()> m_onEnded;
};
