// The organisation tree of the main panel's page: units, a unit's first
// departments, a department's sub-departments and members, with member and
// online counts, all read from the user's store. It has no window of its
// own: the panel's "oatree ..." rows call its page operations, and its
// workers' results come back as work posted to the panel's own thread,
// which calls the page through the panel's CallPage and table.
//
// Threads: page operations on the renderer thread; the three list reads on
// a thread each, counted: the panel's going and a logout wait for them;
// CallJs on the panel's thread; SetPeopenUpdate on the thread that raised
// the online-count hook. One small lock guards the fields below; it is
// never held while calling out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "ManagerParts.h"
#include "OADatabase.h"
#include "OrgManage.h"
#include "SelfToolkit.h"

class CPageWnd;

class COATreeManage {
public:
    // The main program's request for fresh directory data (kind, a, b).
    typedef void (*OrgNewUpdateCallback)(std::string kind, std::string a, std::string b);

    COATreeManage();
    ~COATreeManage();
    COATreeManage(const COATreeManage&) = delete;
    COATreeManage& operator=(const COATreeManage&) = delete;

    // ---- wiring (main panel)
    // Keeps the panel whose page the tree calls (on its thread, through its
    // table); registers the online-count hook once.
    void Register(CPageWnd* panel);
    // The panel goes (its destructor): the tree lets go of it, and the
    // workers still at work end first (their results are dropped).
    void PanelGone(CPageWnd* panel);
    void SetMainCallbackFunc(MainBusFunc callback);
    void SetOrgNewUpdateCallbackFunc(OrgNewUpdateCallback callback);
    void SetDBObj(COADatabase* database);
    void LoginOk(SELF_TOOLKIT::CAutoPtr<COrgManage> org, std::string ownJid);
    // Lets go of the store once the workers still at work have ended.
    void Logout();

    // ---- page operations (renderer thread), each answering the page
    // The five reads (these four and GetUnitInfo) mark the page ready.
    // The server's type; "wait" before a login.
    std::string GetOasType();
    // Start a worker that posts its list to the panel (none before a
    // login); "".
    std::string GetAllAccount();
    std::string GetFirstDept(const std::string& path);
    std::string GetDept(const std::string& path, const std::string& departmentId);
    // A unit's entry as JSON (the user's own for ""); "wait" before a login
    // or the units' first sync.
    std::string GetUnitInfo(std::string unitId);
    // The main program opens the chat, or the chat with its history; "0".
    std::string OpenChat(std::string jid);
    std::string OpenChatHistory(std::string jid);
    // Asks for the department's people again; "0".
    std::string RefreshPeople(const std::string& departmentId);
    // A department's group (not for an id holding "@"); "0".
    std::string CreateDeptGroup(std::string departmentId);
    // "true" when the user may make the department's group, else "false".
    std::string GetShowCreateDeptGroupMenu(const std::string& departmentId);

    // ---- the page
    // The panel's thread: the call through the panel's table, when the page
    // is ready (or for "online" and "relogin"); dropped otherwise.
    void CallJs(CPageWnd& panel, const char* name, const std::string& json);
    // Any thread: CallJs with the text on the panel's own thread, after the
    // work posted there before; dropped (with a warning) without a panel.
    void PostToPanel(const char* name, std::string json);
    void MyHookFun(const std::string& name, const std::string& text, void* data);
    bool IsPageReady() const { return m_pageReady.load(); }
    // Workers at work (tests).
    int RunningWorkers() const;

    // ---- workers and answers
    void GetAllUnit();
    void GetUnitFirstDept(std::string path);
    void GetDeptAndMember(std::string path, std::string departmentId);
    // unknown: the members whose presence was never heard, to be asked for
    // once the answer is on its way to the page.
    std::string GetJson(const UnitAndDepartmentList& nodes, const MemberInfoList& members, const std::string& state,
                        const std::string& id, const std::string& path, std::list<std::string>* unknown = nullptr);
    std::string GetUnitJson(const SELF_TOOLKIT::CAutoPtr<CUnitAndDepartment>& unit, const std::string& state);
    static std::string GetWaitStr(const std::string& id, const std::string& path);
    void SetPeopenUpdate(const OnlineSizeList& records);

private:
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    SELF_TOOLKIT::CAutoPtr<COrgManage> Org();
    std::string OwnJid();
    std::string LastUnitId();
    void CallOrgUpdate(const std::string& kind, const std::string& a, const std::string& b);
    // One of the three list reads: marks the page ready, starts its work on
    // a worker when logged in; "".
    std::string StartRead(const char* what, std::function<void()> work);
    // A thread of its own, counted until it ends (dropped with a warning
    // when none starts).
    void StartWorker(const char* what, std::function<void()> work);
    // Waits until no worker runs and no post to the panel is under way.
    void WaitForWorkers(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_lock;
    std::condition_variable m_idle;  // a worker or a post ended
    CPageWnd* m_panel = nullptr;
    int m_workers = 0;  // running
    int m_posting = 0;  // posts to m_panel under way
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_database;
    SELF_TOOLKIT::CAutoPtr<COrgManage> m_org;
    std::string m_ownJid;
    std::string m_lastUnitId;
    bool m_hooked = false;  // the online-count hook is registered (or being)

    CMainBus m_main;
    std::atomic<OrgNewUpdateCallback> m_orgUpdate{nullptr};
    // Set by the first of the five reading operations; never cleared.
    std::atomic<bool> m_pageReady{false};
    CHookSlots m_hooks;
};

// The one tree object of the process.
COATreeManage* GetOATreeManage();
