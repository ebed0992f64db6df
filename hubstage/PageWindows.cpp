/*
 * Creates the program's page windows, each a frame with a browser in it, and routes their messages
 * to the object behind each frame. CreatePageWnd lists the object, makes the frame, then the
 * browser, and fills the object's function table; the window procedures later look the object up
 * by its handle. Ordinary windows live in HostedWndList and warning boxes in CurrentWarnMessage,
 * both holding counted references under the one routing lock. References are dropped outside that
 * lock. Program-wide handles, the language code and the frame titles are kept here as well.
 */
#include "PageWindows.h"

#include <atomic>
#include <mutex>

#include "ConfigFile.h"
#include "PageFrames.h"
#include "Viewgate2.h"
#include "WndShadow.h"
#include "cef.h"
#include "cef_engine.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

CHostedWndList HostedWndList;
CWarnBoxList CurrentWarnMessage;

namespace {

std::atomic<HINSTANCE> g_instance{nullptr};
std::atomic<HWND> g_hiddenMainWnd{nullptr};
std::atomic<CGlobalization*> g_programGlobalization{nullptr};

std::mutex& LanguageLock() {
    static std::mutex m;
    return m;
}
std::string& LanguageCode() {
    static std::string code;
    return code;
}

}  // namespace

// Guards both window lists and the window fields that the procedures and creators share. Code here
// nests it (FindPageWnd calls Snapshot while holding it), so it must stay re-entrant. Being a
// local static, it is built at first use.
SELF_TOOLKIT::CLockObj& RoutingLock() {
    static SELF_TOOLKIT::CLockObj lock;
    return lock;
}

// ------------------------------------------------------------ hosted windows
void CHostedWndList::Append(CCommonWnd* wnd) {
    if (!wnd) return;
    CMyAutoLock lock(&RoutingLock());
    // The entry is a counted reference made from the raw pointer. Duplicates are not looked for: a
    // window appended twice has two entries.
    m_list.emplace_back(wnd);
}

// Takes out the first match only and tells whether there was one. Pass a real frame: a window
// whose frame could not be made has a null m_hWnd and would match null.
bool CHostedWndList::RemoveByFrame(HWND frame) {
    CAutoPtr<CCommonWnd> gone;  // released outside the lock
    {
        CMyAutoLock lock(&RoutingLock());
        for (auto it = m_list.begin(); it != m_list.end(); ++it) {
            if (*it && (*it)->m_hWnd == frame) {
                // The copy keeps the object alive past the erase, so if this was the last count
                // its destructor runs after the unlock.
                gone = *it;
                m_list.erase(it);
                break;
            }
        }
    }
    return bool(gone);
}

CAutoPtr<CCommonWnd> CHostedWndList::FindByFrame(HWND frame) {
    if (!frame) return CAutoPtr<CCommonWnd>();
    CMyAutoLock lock(&RoutingLock());
    for (auto& w : m_list)
        if (w && w->m_hWnd == frame) return w;
    return CAutoPtr<CCommonWnd>();
}

// Matches once SubclassBrowserWnd has recorded the input child.
CAutoPtr<CCommonWnd> CHostedWndList::FindByInputChild(HWND child) {
    if (!child) return CAutoPtr<CCommonWnd>();
    CMyAutoLock lock(&RoutingLock());
    for (auto& w : m_list)
        if (w && w->m_hBrowserChildWnd == child) return w;
    return CAutoPtr<CCommonWnd>();
}

// The copy holds its own counts, so a caller can walk it without the lock while windows leave the
// list.
std::vector<CAutoPtr<CCommonWnd>> CHostedWndList::Snapshot() {
    CMyAutoLock lock(&RoutingLock());
    return m_list;
}

void ReleasePageWindows() {
    for (CAutoPtr<CCommonWnd>& wnd : HostedWndList.Snapshot()) {
        Viewgate2* host = nullptr;
        CWndShadow* shadow = nullptr;
        HWND frame = nullptr;
        {
            CMyAutoLock lock(&RoutingLock());
            // The pointers are taken out under the lock, so code that looks at the window from
            // here on finds null instead of an object about to be deleted.
            std::swap(host, wnd->m_pViewgate2);
            std::swap(shadow, wnd->m_pShadow);
            frame = wnd->m_hWnd;
            wnd->m_pCallJsHost = nullptr;
        }
        // DestroyWindow sends messages through the window procedure, so it runs without the lock
        // and while the window is still listed; the host and shadow are deleted only afterwards.
        // Windows lets only the thread that made a window destroy it, so this belongs on that
        // thread.
        if (frame && IsWindow(frame)) DestroyWindow(frame);
        delete host;
        delete shadow;
    }
    HostedWndList.Clear();
}

void CHostedWndList::Clear() {
    // Declared outside the locked block: the swap empties the list at once, and the counts are
    // dropped after the unlock.
    std::vector<CAutoPtr<CCommonWnd>> gone;
    {
        CMyAutoLock lock(&RoutingLock());
        gone.swap(m_list);
    }
}

// ------------------------------------------------------------ warning boxes
void CWarnBoxList::Add(CWarnMessage* box) {
    if (!box) return;
    CMyAutoLock lock(&RoutingLock());
    m_boxes.emplace_back(box);
}

// Compares pointers only and does nothing for a box not listed, so a second removal does no harm.
// Every entry for the box goes, and the counts are dropped after the unlock.
void CWarnBoxList::Remove(CWarnMessage* box) {
    std::vector<CAutoPtr<CWarnMessage>> gone;
    {
        CMyAutoLock lock(&RoutingLock());
        for (auto it = m_boxes.begin(); it != m_boxes.end();) {
            if (it->get() == box) {
                gone.push_back(*it);
                it = m_boxes.erase(it);
            } else {
                ++it;
            }
        }
    }
}

CAutoPtr<CWarnMessage> CWarnBoxList::FindByFrame(HWND frame) {
    if (!frame) return CAutoPtr<CWarnMessage>();
    CMyAutoLock lock(&RoutingLock());
    for (auto& b : m_boxes)
        if (b && b->m_hWnd == frame) return b;
    return CAutoPtr<CWarnMessage>();
}

// The box added last that is still listed. With A and then B added, B is current; once B is
// removed it is A again, and with none left the result is empty.
CAutoPtr<CWarnMessage> CWarnBoxList::Current() {
    CMyAutoLock lock(&RoutingLock());
    return m_boxes.empty() ? CAutoPtr<CWarnMessage>() : m_boxes.back();
}

size_t CWarnBoxList::Count() {
    CMyAutoLock lock(&RoutingLock());
    return m_boxes.size();
}

void CWarnBoxList::Clear() {
    std::vector<CAutoPtr<CWarnMessage>> gone;
    {
        CMyAutoLock lock(&RoutingLock());
        gone.swap(m_boxes);
    }
}

// ------------------------------------------------------------ program state
void SetProgramInstance(HINSTANCE instance) { g_instance = instance; }
HINSTANCE GetProgramInstance() { return g_instance; }
void SetHiddenMainWnd(HWND hwnd) { g_hiddenMainWnd = hwnd; }
HWND GetHiddenMainWnd() { return g_hiddenMainWnd; }
void SetProgramGlobalization(CGlobalization* globalization) { g_programGlobalization = globalization; }
// Null until SetProgramGlobalization has run; ProgramTexts covers that case. Only the pointer is
// kept, and nothing here deletes the object.
CGlobalization* GetProgramGlobalization() { return g_programGlobalization; }

std::string GetProgramLanguageCode() {
    std::lock_guard<std::mutex> g(LanguageLock());
    // Read from the configuration on first use and then kept. An empty answer is not remembered:
    // the next call asks again.
    if (LanguageCode().empty()) LanguageCode() = GetSysConfig("default_language");
    return LanguageCode();
}

void ResetProgramLanguageCode() {
    std::lock_guard<std::mutex> g(LanguageLock());
    // Empty means not read yet, so the next GetProgramLanguageCode goes back to the configuration.
    LanguageCode().clear();
}

const CGlobalization& ProgramTexts() {
    if (CGlobalization* g = GetProgramGlobalization()) return *g;
    // Built once, with the language code of that moment; a later ResetProgramLanguageCode does not
    // change it.
    static std::unique_ptr<CGlobalization> fallback(CreateGlobalization(GetProgramLanguageCode().c_str()));
    return *fallback;
}

std::wstring FrameTitle(const char* wndName) {
    using namespace wndname;
    const CGlobalization& t = ProgramTexts();
    // A std::string makes the comparisons below go by content, not by address. Null becomes an
    // empty name, which matches nothing and ends at the last return, as "WarnMessageWnd" does.
    const std::string name = wndName ? wndName : "";
    if (name == kLogin) return t.Hubstage_SetFrameTitles_1();
    if (name == kMainPanel) return t.Hubstage_SetFrameTitles_2();
    if (name == kItemInfo) return t.Hubstage_SetFrameTitles_3();
    if (name == kMessageIterm) return t.Hubstage_SetFrameTitles_4();
    if (name == kTrayMsgList) return t.Hubstage_SetFrameTitles_5();
    if (name == kTrayPanel) return t.Hubstage_SetFrameTitles_6();
    if (name == kAbout) return t.Hubstage_SetFrameTitles_7();
    if (name == kUpdateInfo) return t.Hubstage_SetFrameTitles_9();
    if (name == kGroupCreate) return t.Hubstage_SetPendingLocalizationText_1();
    if (name == kGroupUpdate) return t.Hubstage_SetPendingLocalizationText_2();
    if (name == kGroupMember) return t.Hubstage_SetPendingLocalizationText_3();
    if (name == kGroupTempMember) return t.Hubstage_SetPendingLocalizationText_4();
    if (name == kChat) return t.Hubstage_SetPendingLocalizationText_5();
    if (name == kSetting) return t.Hubstage_SetPendingLocalizationText_6();
    if (name == kChatHistory) return t.Hubstage_SetPendingLocalizationText_7();
    if (name == kPushMsg) return t.Hubstage_SetPendingLocalizationText_11();
    if (name == kKvAdmin) return t.Hubstage_OpenMain_1();
    return t.Hubstage_SetFrameTitles_8();  // the warning box
}

// ------------------------------------------------------------ function table
void InitCommonWndFuncTable(CCommonWnd* wnd, CWebAttr* record, CWndAttr* attr, bool shadow) {
    if (!wnd) return;
    {
        CMyAutoLock lock(&RoutingLock());
        // Without a record the browser fields keep their values, but the functions below are still
        // set.
        if (record) {
            wnd->m_hBrowserWnd = record->m_hBrowserWnd;
            wnd->m_nBrowserValue1 = record->m_nValue1;
            wnd->m_nBrowserValue2 = record->m_nValue2;
            wnd->m_pCallJsHost = record->m_pViewgate2;
            // The same host is stored twice: m_pCallJsHost is for calls, while m_pViewgate2 is the
            // pointer ReleasePageWindows deletes.
            wnd->m_pViewgate2 = record->m_pViewgate2;
        }
        wnd->m_pfnCreateJsFuncObject = &CWebAdapter::CreateJsFuncObject;
        wnd->m_pfnGetJsArgString = &CWebAdapter::GetJsArgString;
        wnd->m_pfnGetJsArgNumber = &CWebAdapter::GetJsArgNumber;
        wnd->m_pfnCallJs = &CWebAdapter::CallJs;
        wnd->m_pfnGetJsValueString = &CWebAdapter::GetJsValueString;
        wnd->m_pfnGetJsValueNumber = &CWebAdapter::GetJsValueNumber;
        wnd->m_pfnGetV8JsRetValueString = &CWebAdapter::GetV8JsRetValueString;
        wnd->m_pfnGetV8JsArgString = &CWebAdapter::GetV8JsArgString;
        wnd->m_pfnGetV8JsArgInt = &CWebAdapter::GetV8JsArgInt;
        wnd->m_pfnGetV8JsRetValueNumber = &CWebAdapter::GetV8JsRetValueNumber;
        wnd->m_pfnCallV8Js = &CWebAdapter::CallV8Js;
    }
    if (shadow && attr && attr->m_hWnd) {
        // The shadow window is made before the lock is taken, so only the store is guarded.
        // ReleasePageWindows deletes it.
        CWndShadow* s = CWndAdapter::CreateShadowWnd(attr->m_hInstance, attr->m_hWnd);
        CMyAutoLock lock(&RoutingLock());
        wnd->m_pShadow = s;
    }
}

// ------------------------------------------------------------ window procedures
LRESULT CALLBACK HostedWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Texts the bridge handed back, still queued, go with the window: ours to free.
    if (msg == WM_NCDESTROY) CCommonWnd::ReleaseQueuedCallJsMemory(hwnd);
    // A text handed back is freed here, whether or not its manager is still listed.
    if (msg == kMsgReleaseJsText) {
        CCommonWnd::ReleaseCallJsMemory(reinterpret_cast<char*>(lParam));
        return 0;
    }
    // This counted reference keeps the object alive through MyWndProc, even if the message takes
    // it off the list.
    CAutoPtr<CCommonWnd> wnd = HostedWndList.FindByFrame(hwnd);
    // CreatePageWnd stores m_hWnd only after the frame is made, so messages sent during creation
    // find no entry. WM_NCCREATE needs a nonzero answer for creation to go on, and 1 gives it.
    if (!wnd) return 1;
    LRESULT r = wnd->MyWndProc(hwnd, msg, wParam, lParam);
    // 0 means handled; any other value is discarded and the default procedure answers. If
    // MyWndProc returns 5, the caller gets DefWindowProcW's result, not 5.
    if (r == 0) return 0;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK BrowserChildWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CAutoPtr<CCommonWnd> wnd = HostedWndList.FindByInputChild(hwnd);
    if (!wnd) return 1;
    // The result goes back unchanged, with no default handling here. The procedure the child had
    // before is in m_OldBrowserChildProc.
    return wnd->MyWebProc(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK WarnWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCDESTROY) CCommonWnd::ReleaseQueuedCallJsMemory(hwnd);
    // Each box answers for its own frame, so nested boxes stay apart.
    CAutoPtr<CWarnMessage> box = CurrentWarnMessage.FindByFrame(hwnd);
    // Messages sent while the frame is being made arrive before m_hWnd is set, so they get the
    // default handling.
    if (!box) return DefWindowProcW(hwnd, msg, wParam, lParam);
    LRESULT r = box->MyWndProc(hwnd, msg, wParam, lParam);
    // Unlike HostedWndProc, only 1 asks for the default handling; 0 or 5 is returned as it is.
    if (r == 1) r = DefWindowProcW(hwnd, msg, wParam, lParam);
    // WM_NCDESTROY is the last message a window gets, so the list lets go here; the local
    // reference keeps the box alive until the return.
    if (msg == WM_NCDESTROY) CurrentWarnMessage.Remove(box.get());
    return r;
}

void SubclassBrowserWnd(HWND parent, HWND browserWnd) {
    if (!CefCurrentlyOn(TID_UI)) {
        // Window fields and procedures belong to the UI thread.
        if (CefPostTask(TID_UI, CefCreateClosureTask([parent, browserWnd] { SubclassBrowserWnd(parent, browserWnd); })))
            return;
        SELF_TRACE(1, "SubclassBrowserWnd: no UI thread to run on");
        return;
    }
    // Checked on the UI thread, as the browser window may have gone while the work was queued.
    if (!parent || !browserWnd || !IsWindow(browserWnd)) return;
    HWND child = nullptr;
    // Each call finds the next direct child after c, so the loop ends with the last one: for
    // children A, B, C it is C, and with no children it stays null.
    for (HWND c = FindWindowExW(browserWnd, nullptr, nullptr, nullptr); c; c = FindWindowExW(c, nullptr, nullptr, nullptr))
        child = c;

    if (CAutoPtr<CCommonWnd> wnd = HostedWndList.FindByFrame(parent)) {
        // Held across the procedure swap: a message reaching the new procedure on another thread
        // waits in FindByInputChild until the handles and the old procedure are stored.
        CMyAutoLock lock(&RoutingLock());
        wnd->m_hBrowserWnd = browserWnd;
        wnd->m_hBrowserChildWnd = child;
        if (child) {
            wnd->m_OldBrowserChildProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BrowserChildWndProc)));
        }
        return;
    }
    // A warning box's browser: recorded, its procedure left alone.
    if (CAutoPtr<CWarnMessage> box = CurrentWarnMessage.FindByFrame(parent)) {
        CMyAutoLock lock(&RoutingLock());
        box->m_hBrowserWnd = browserWnd;
        box->m_hBrowserChildWnd = child;
    }
}

// ------------------------------------------------------------ creators
HWND CreatePageWnd(CCommonWnd* wnd, const PageWndSpec& spec) {
    if (!wnd) return nullptr;
    // Listed before the frame exists, so the list's count already holds the object while the
    // window is made. Warning boxes pass false, having their own list.
    if (spec.appendToList) HostedWndList.Append(wnd);
    CWndAttr attr(spec.title);
    attr.SetWndStyle(spec.exStyle, WS_POPUP, spec.x, spec.y, spec.width, spec.height, spec.parent, nullptr, nullptr);
    attr.SetWndProc(spec.className, GetProgramInstance(), spec.proc);
    HWND frame = CWndAdapter::CreateWnd(GetHiddenMainWnd(), attr);
    {
        CMyAutoLock lock(&RoutingLock());
        // From here on the procedures can find the object by its frame. A failed creation stores
        // null, which FindByFrame never matches.
        wnd->m_hWnd = frame;
        wnd->m_strWndName = spec.wndName ? spec.wndName : "";
    }
    if (!frame) {
        SELF_TRACE(1, "CreatePageWnd: the frame could not be made");
        return nullptr;
    }
    if (spec.viewWhenShown) CefSetViewWhenShown(frame);
    if (spec.showBeforeBrowser) {
        SetWindowTextW(frame, spec.title ? spec.title : L"");
        ShowWindow(frame, SW_SHOW);
    }
    // "msg_push.html" becomes "\html\msg_push.html"; a null page leaves just the folder.
    std::wstring page = std::wstring(L"\\html\\") + (spec.page ? spec.page : L"");
    CWebAttr* record = CWebAdapter::CreateWebBrower2(GetProgramInstance(), page, frame,
                                                     spec.entryName ? spec.entryName : L"");
    // Our own count keeps the record alive while its fields are copied. The matching Decrement
    // below deletes it only if nobody else holds it; the host pointer copied from it stays with
    // the window.
    if (record) record->Increment();
    InitCommonWndFuncTable(wnd, record, &attr, spec.shadow);
    if (record && record->Decrement() == 0) delete record;
    // Non-null says that the frame was made; the browser record may still have been null.
    return frame;
}

void CreateWarnMessageWnd(CWarnMessage* box, HWND parent, int x, int y, int width, int height) {
    if (!box) return;
    // Added before the frame is made: WarnWndProc and SubclassBrowserWnd find boxes through this
    // list, and the list's count holds the box meanwhile.
    CurrentWarnMessage.Add(box);
    box->SetGlobalization(GetProgramGlobalization());
    PageWndSpec spec;
    spec.className = L"CWarnMessage";
    // The window manager shows its title.
    const std::wstring title = FrameTitle("WarnMessageWnd");
    spec.title = title.c_str();
    spec.page = L"norvik_tooltip.html";
    spec.entryName = L"JSCallAsCreateWarnFunction";
    spec.wndName = "WarnMessageWnd";
    // A box of no window's has nothing to bring it forward: it stays above.
    spec.exStyle = parent ? 0x80 : 0x80 | WS_EX_TOPMOST;
    spec.x = x;
    spec.y = y;
    spec.width = width;
    spec.height = height;
    spec.shadow = true;
    spec.parent = parent;
    spec.proc = WarnWndProc;
    // Kept out of HostedWndList, so FindPageWnd, HideAllWindows and ReleasePageWindows do not see
    // boxes.
    spec.appendToList = false;
    // With no frame recorded, WarnWndProc cannot find the box to remove it, so it is done here.
    // This may drop the last count: a caller that uses the box afterwards needs its own reference.
    if (!CreatePageWnd(box, spec)) CurrentWarnMessage.Remove(box);
}
