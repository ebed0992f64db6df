// The administrator console: a 740 x 541 page window shown instead of the
// main panel when the administrator logs in. Directory reads are answered
// at once; administration requests go through CKvAdminManage and come back
// as words of "hook_kvadmin", each turned into a page call "...Result" (a
// word of no call in the table is traced and dropped).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "KvAdminManage.h"
#include "OrgManage.h"
#include "OrgManageGetDB.h"
#include "PageWnd.h"

class CKvAdminWnd : public CPageWnd {
public:
    CKvAdminWnd();
    ~CKvAdminWnd() override;

    // The page's operations and the "...Result" calls the hook words become.
    static const CPageOps& PageTable();

    // The console's own localisation object (its unit name, its language).
    void SetGlobalization(CGlobalization* globalization);
    void init(HWND mainWindow, CKvAdminManage* manage, COrgManage* orgManage, COrgManageGetDB* orgReader);
    // Hides the console and stops listening to the hook (the session ended).
    void logOut();
    void loginOk() {}
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

    // A word of "hook_kvadmin" (any thread): the page call it stands for.
    void OnHookWord(const std::string& name, const std::string& text, void* data);
    std::string UnitIdText();
    std::string MemberInfoWithLikeText(const std::string& keyword);
    static std::string MakeResJson(const std::string& result);
    static bool HasSpecificFunction();

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The top 32 px, short of the last 30 px of the console.
    bool InDragBand(int x, int y, int width, int height) const override;

private:
    SELF_TOOLKIT::CAutoPtr<CKvAdminManage> Manage();
    SELF_TOOLKIT::CAutoPtr<COrgManage> OrgManage();
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> OrgReader();
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    void AllNoticeAccounts();
    void SaveAll(const std::string& text);
    // The member id of a JID (looked up in the store), else the text as it
    // is: one rule for every operation that names members.
    std::string MemberIdOf(const std::string& account);
    // The same for each of a comma-separated list.
    std::string MemberIdsOf(const std::string& accounts);

    std::mutex m_refLock;  // the references
    const int m_width = 740;
    const int m_height = 541;
    HWND m_mainWnd = nullptr;
    SELF_TOOLKIT::CAutoPtr<CKvAdminManage> m_manage;
    SELF_TOOLKIT::CAutoPtr<COrgManage> m_orgManage;
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> m_orgReader;
    std::atomic<CGlobalization*> m_globalization{nullptr};
    CHookSlots m_hooks;  // after what its handler uses
};
