// The about window: a fixed-size page showing the client and server
// versions. One object per process, made by its factory exports.
#pragma once

#include <mutex>
#include <string>

#include "OADatabase.h"
#include "PageWnd.h"
#include "SelfToolkit.h"

class CAboutWndManage : public CPageWnd {
public:
    CAboutWndManage();
    ~CAboutWndManage() override;

    // The page's operations ("exit", "loadComplete"); any other call
    // answers "0".
    static const CPageOps& PageTable();

    // UI thread: centred, 417 x 326, shown in front.
    void ShowWnd();
    void SetVersion(std::string version);
    std::string GetVersion() const;
    // Holds a reference to the store (the window does not read it).
    void SetDBObj(COADatabase* db);
    void Logout();
    // {"VER":[{"vantro_ver", "oa_server_ver", "oa_build_id",
    // "oa_product_edition", "jy_build_id"}]}, formatted.
    std::string GetShowValue();
    HWND myWnd() const { return m_hWnd; }

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    mutable std::mutex m_lock;  // guards the two fields below
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    std::string m_version;
};

// Factory exports: the first load creates the object, every load hands it
// out; the unload lets go of it, so a later load makes a new one. Both 0.
extern "C" int LoadAboutWndManageObj(CAboutWndManage** out);
extern "C" int UnLoadAboutWndManageObj();
