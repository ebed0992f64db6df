// The administrator console: a 740 x 541 page window shown instead of the
// main panel when the administrator logs in. Directory reads are answered
// at once; administration requests go through CKvAdminManage and come back
// as words of "hook_kvadmin", each turned into a page call "...Result".
#pragma once

#include <string>

#include "CommonWnd.h"
#include "KvAdminManage.h"
#include "OrgManage.h"
#include "OrgManageGetDB.h"

struct ThreadParam;

class CKvAdminWnd : public CCommonWnd {
public:
    CKvAdminWnd();
    ~CKvAdminWnd() override;

    LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2, unsigned argc,
                                             const CefRefPtr<CefV8Value>* args,
                                             CefRefPtr<CefV8Value>* exception) override;

    // The console's own localisation object (its unit name, its language).
    void SetGlobalization(CGlobalization* globalization);
    void init(HWND mainWindow, CKvAdminManage* manage, COrgManage* orgManage, COrgManageGetDB* orgReader);
    // Hides the console and stops listening to the hook (the session ended).
    void logOut();
    void loginOk() {}
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

    uint32_t AsyncCallView(ThreadParam* item);
    void myHook(const std::string& name, const std::string& text, void* data);
    CefRefPtr<CefV8Value> GetUnitId(void* context);
    CefRefPtr<CefV8Value> GetMemberInfoWithLike(void* context, const std::string& keyword);
    std::string UnitIdText();
    std::string MemberInfoWithLikeText(const std::string& keyword);
    static char* MakeResJson(const std::string& result);
    static bool HasSpecificFunction();
    static int KvAdminWndHookCallback(void* context, std::string name, std::string text, void* data);
    static uint32_t KvAdminAsyncCallThread(void* param);

    // How page workers start (tests make it fail); null puts the default back.
    typedef int (*WorkerStarter)(SELF_TOOLKIT::ThreadProc proc, void* item);
    static void SetWorkerStarter(WorkerStarter starter);

    // A page function name that lives as long as the process.
    static const char* PersistentName(const std::string& name);

private:
    SELF_TOOLKIT::CAutoPtr<CKvAdminManage> Manage();
    SELF_TOOLKIT::CAutoPtr<COrgManage> OrgManage();
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> OrgReader();
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    CefRefPtr<CefV8Value> Text(void* context, const std::string& text);
    // Posts 1524 with a malloc'ed text (freed here when there is no frame).
    void PostJs(const char* function, char* json);
    void StartWorker(const std::string& op, const std::string& arg);
    void SaveAll(const std::string& text);
    // The member id for a page's account text (a JID known to the store
    // gives its member's id).
    // The member id of a JID (looked up in the store), else the text as it
    // is: one rule for every operation that names members.
    std::string MemberIdOf(const std::string& account);
    // The same for each of a comma-separated list.
    std::string MemberIdsOf(const std::string& accounts);

    std::mutex m_refLock;  // the references and the hook slot
    int m_hookSlot = 0;
    const int m_width = 740;
    const int m_height = 541;
    HWND m_mainWnd = nullptr;
    SELF_TOOLKIT::CAutoPtr<CKvAdminManage> m_manage;
    SELF_TOOLKIT::CAutoPtr<COrgManage> m_orgManage;
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> m_orgReader;
    std::atomic<CGlobalization*> m_globalization{nullptr};
};
