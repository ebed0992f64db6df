/*
 * Keeps one about window for the process and fills its page with version texts. The load export
 * creates the object on first use, and the unload export gives up the shared reference. When the
 * page reports loadComplete, it gets the client version set through SetVersion and the server
 * values as one JSON text. Closing shrinks and hides the window, so ShowWnd can bring it back. One
 * lock guards the shared pointer, another the object's fields.
 */
#include "AboutWndManage.h"

#include <cjson/cJSON.h>

#include "PageJson.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Lock and pointer are allocated and not freed, so they still exist while other static objects are
// destroyed at exit.
std::mutex& AboutPointerLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
CAutoPtr<CAboutWndManage>& AboutPointer() {
    static auto* pointer = new CAutoPtr<CAboutWndManage>();
    return *pointer;
}

}  // namespace

extern "C" int LoadAboutWndManageObj(CAboutWndManage** out) {
    std::lock_guard<std::mutex> g(AboutPointerLock());
    if (!AboutPointer()) AboutPointer() = new CAboutWndManage();
    // The caller gets a plain pointer without a reference of its own; it is valid as long as the
    // shared pointer or another holder keeps the object.
    if (out) *out = AboutPointer().get();
    return 0;
}

extern "C" int UnLoadAboutWndManageObj() {
    CAutoPtr<CAboutWndManage> old;
    {
        std::lock_guard<std::mutex> g(AboutPointerLock());
        std::swap(old, AboutPointer());
    }
    return 0;  // destroyed here unless a holder (the window list) still has it
}

const CPageOps& CAboutWndManage::PageTable() {
    using W = CAboutWndManage;
    static const TPageOps<W> ops(
        {"CAboutWndManage", "jy_about.html", "setPersonInfo", PageAnswer::Text("0")},
        {
            {"exit", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Posted, so the page's call returns before the window closes.
                 if (w.m_hWnd) PostMessageW(w.m_hWnd, WM_CLOSE, 0, 0);
                 return PageAnswer();
             }},
            {"loadComplete", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetShowValue()); }},
        },
        {});
    return ops;
}

CAboutWndManage::CAboutWndManage() : CPageWnd(PageTable()) {}

CAboutWndManage::~CAboutWndManage() = default;

void CAboutWndManage::ShowWnd() {
    if (!m_hWnd) return;
    // Near the centre: a 1920 x 1080 screen gives 760, 380.
    int x = GetSystemMetrics(SM_CXSCREEN) / 2 - 200;
    int y = GetSystemMetrics(SM_CYSCREEN) / 2 - 160;
    MoveWindow(m_hWnd, x, y, 417, 326, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, 417, 326, TRUE);
    ShowWindow(m_hWnd, SW_SHOW);
    SetForegroundWindow(m_hWnd);
}

void CAboutWndManage::SetVersion(std::string version) {
    std::lock_guard<std::mutex> g(m_lock);
    m_version = std::move(version);
}

std::string CAboutWndManage::GetVersion() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_version;
}

void CAboutWndManage::SetDBObj(COADatabase* db) {
    CAutoPtr<COADatabase> old;  // let go of outside the lock
    std::lock_guard<std::mutex> g(m_lock);
    old = m_pDb;
    m_pDb = db;
}

void CAboutWndManage::Logout() {
    CAutoPtr<COADatabase> old;
    // The guard goes before `old`, so the store is released outside the lock.
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(old, m_pDb);
}

std::string CAboutWndManage::GetShowValue() {
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "VER");
    cJSON* item = cJSON_CreateObject();
    cJSON_AddItemToArray(list, item);
    cJSON_AddStringToObject(item, "vantro_ver", GetVersion().c_str());
    for (const char* key : {"oa_server_ver", "oa_build_id", "oa_product_edition", "jy_build_id"})
        cJSON_AddStringToObject(item, key, wirelink_getServerInfo(key).c_str());
    return PrintAndDelete(root);
}

// Messages other than WM_CLOSE get 1 and are not passed to the base class.
LRESULT CAboutWndManage::OnWindowMessage(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg != WM_CLOSE) return 1;
    if (m_hWnd) MoveWindow(m_hWnd, 0, 0, 1, 1, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, 1, 1, TRUE);
    if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
    return 0;
}
