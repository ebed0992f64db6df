// The about window: a fixed-size page showing the client and server
// versions. One object per process, made by its factory exports.
#pragma once

#include <mutex>
#include <string>

#include "CommonWnd.h"
#include "OADatabase.h"
#include "SelfToolkit.h"

class CAboutWndManage : public CCommonWnd {
public:
    CAboutWndManage();
    ~CAboutWndManage() override;

    LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Exactly one argument, the operation: "exit", "loadComplete"; any other
    // call answers "0".
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2, unsigned argc,
                                             const CefRefPtr<CefV8Value>* args,
                                             CefRefPtr<CefV8Value>* exception) override;

    // UI thread: centred, 417 x 326, shown in front.
    void ShowWnd();
    void SetVersion(std::string version);
    std::string GetVersion() const;
    // Holds a reference to the store (the window does not read it).
    void SetDBObj(COADatabase* db);
    void Logout();
    // {"VER":[{"vantro_ver", "oa_server_ver", "oa_build_id",
    // "oa_product_edition", "jy_build_id"}]}, formatted; a malloc text
    // the caller frees.
    char* GetShowValue();
    void callJsFunction(std::string) {}
    HWND myWnd() const { return m_hWnd; }

private:
    CefRefPtr<CefV8Value> Answer(void* context, const char* text);

    mutable std::mutex m_lock;  // guards the two fields below
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    std::string m_version;
};

// Factory exports: the first load creates the object, every load hands it
// out; the unload lets go of it, so a later load makes a new one. Both 0.
extern "C" int LoadAboutWndManageObj(CAboutWndManage** out);
extern "C" int UnLoadAboutWndManageObj();
