// The cloud link: counts a few kinds of user activity reported on the hook
// "hook_Operation_statistics", uploads the counts on hourly cycles outside
// 08:00 to 14:59, and fetches one pushed message per login, which is filed
// among the OA messages and announced on "KV_PUSH_MSG".
//
// The service address is the "SYS" value "cloud_service_url" of jy.cfg; where
// a deployment names none, nothing is counted and nothing leaves the PC.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ManagerParts.h"
#include "OADatabase.h"
#include "OaMsgManage.h"
#include "SelfToolkit.h"

// The event a pushed message is announced on ("Add", the CKvPushMsg).
inline constexpr const char* kHookKvPushMsg = "KV_PUSH_MSG";

class CLinkKvNorvik : public SELF_TOOLKIT::CBaseRef {
public:
    CLinkKvNorvik();
    // Stops a worker still recorded (as stop does).
    ~CLinkKvNorvik();
    CLinkKvNorvik(const CLinkKvNorvik&) = delete;
    CLinkKvNorvik& operator=(const CLinkKvNorvik&) = delete;

    // After the login set-up (UI thread). Reads the service address; with
    // one, registers the counting hook and starts a worker holding its own
    // store reference and the OA manager. Nothing when a worker is recorded.
    void start(COADatabase* db, COaMsgManage* oaMsgManage);
    // At logout (UI thread). Unregisters the hook, signals the worker and
    // waits for it at most StopBoundMs(); the worker uploads all five
    // counters as its last act. When the bound passes, stop returns and the
    // worker ends on its own.
    void stop();

    // Counts one report.
    void MyHook(const std::string& name, const std::string& text, void* data);

    // One GET of the URL (http or https; plain http only where the HTTP
    // layer's plain-text setting allows it). Reads at most size - 1 bytes
    // and zero-terminates them; the number of bytes read, or -1 when the
    // request could not be made.
    static int LinkURL(const char* url, char* buffer, int size);

    // Counters in the order sent, received, ... : messages sent, OA home
    // page opened, OA messages opened, notices sent, mails received.
    std::array<int32_t, 5> GetCounters() const;

    // Injectable for tests; each start copies them into its worker.
    void SetPeriodMs(uint32_t ms);
    // The local hour (0..23) a cycle looks at.
    void SetHourSource(std::function<int()> hour);
    // 0: the HTTP layer's connect and stall time-outs plus a margin.
    void SetStopBoundMs(uint32_t ms);
    uint32_t StopBoundMs() const;
    // Cycles the workers of this object have finished (tests wait on it).
    uint64_t CompletedCycles() const;
    // Workers of the process still running.
    static int LiveWorkers();

    struct Shared;
    struct Worker;

private:
    std::shared_ptr<Shared> m_shared;  // counters, shared with the workers

    mutable std::mutex m_lock;  // guards the fields below
    std::shared_ptr<Worker> m_worker;
    uint32_t m_periodMs = 3600000;
    std::function<int()> m_hour;
    uint32_t m_stopBoundMs = 0;
    CHookSlots m_hooks;  // the counting hook while a worker is recorded
};
