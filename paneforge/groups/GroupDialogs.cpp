// What the three group dialogs share: factories, the band drag, hiding,
// placing, the frame actions and the page calls they post.
#include <cjson/cJSON.h>

#include <cctype>

#include "GroupWnds.h"
#include "PageJson.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace groupwnd;

namespace groupwnd {

std::vector<std::string> SplitMemberText(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t b = 0, e = piece.size();
        while (b < e && std::isspace(static_cast<unsigned char>(piece[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(piece[e - 1]))) --e;
        // An empty piece would send a member without a JID.
        if (e > b) out.push_back(piece.substr(b, e - b));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

POINT OpeningPosition() {
    return POINT{GetSystemMetrics(SM_CXSCREEN) / 2 - 325, GetSystemMetrics(SM_CYSCREEN) / 2 - 250};
}

}  // namespace groupwnd

// ------------------------------------------------------------ factories
namespace {

template <class T>
struct Slot {
    std::mutex lock;
    CAutoPtr<T> object;
};

Slot<CCreateGroupWnd>& CreateSlot() {
    static auto* s = new Slot<CCreateGroupWnd>();
    return *s;
}
Slot<CUpdateGroupMemberWnd>& MemberSlot() {
    static auto* s = new Slot<CUpdateGroupMemberWnd>();
    return *s;
}
Slot<CUpdateGroupMemberWnd>& TempMemberSlot() {
    static auto* s = new Slot<CUpdateGroupMemberWnd>();
    return *s;
}
Slot<CUpdateGroupWnd>& InfoSlot() {
    static auto* s = new Slot<CUpdateGroupWnd>();
    return *s;
}

template <class T>
int Load(Slot<T>& slot, T** out) {
    std::lock_guard<std::mutex> g(slot.lock);
    if (!slot.object) slot.object = new T();
    if (out) *out = slot.object.get();
    return 0;
}

template <class T>
int UnLoad(Slot<T>& slot) {
    CAutoPtr<T> old;
    {
        std::lock_guard<std::mutex> g(slot.lock);
        std::swap(old, slot.object);
    }
    // No hook may reach the object once its last holder lets go.
    if (old) old->UnregisterHooks();
    return 0;
}

}  // namespace

extern "C" int LoadCreateGroupWndObj(CCreateGroupWnd** out) { return Load(CreateSlot(), out); }
extern "C" int UnLoadCreateGroupWndObj() { return UnLoad(CreateSlot()); }
extern "C" int LoadUpdateGroupMemberObj(CUpdateGroupMemberWnd** out) { return Load(MemberSlot(), out); }
extern "C" int UnLoadUpdateGroupMemberWndObj() { return UnLoad(MemberSlot()); }
extern "C" int LoadUpdateGroupTempMemberObj(CUpdateGroupMemberWnd** out) { return Load(TempMemberSlot(), out); }
extern "C" int UnLoadUpdateGroupTempMemberWndObj() { return UnLoad(TempMemberSlot()); }
extern "C" int LoadUpdateGroupWndObj(CUpdateGroupWnd** out) { return Load(InfoSlot(), out); }
extern "C" int UnLoadUpdateGroupWndObj() { return UnLoad(InfoSlot()); }

// ------------------------------------------------------------ base
CGroupDialogBase::CGroupDialogBase() { m_strJsEntry = "JYCCALL"; }

CGroupDialogBase::~CGroupDialogBase() { UnregisterHooks(); }

void CGroupDialogBase::RegisterHook(const char* name, int (*handler)(void*, std::string, std::string, void*)) {
    int slot = hook_RegMsgCall(name, handler, this);
    if (slot <= 0) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_hookSlots.emplace_back(name, slot);
}

void CGroupDialogBase::UnregisterHooks() {
    std::vector<std::pair<std::string, int>> slots;
    {
        std::lock_guard<std::mutex> g(m_lock);
        slots.swap(m_hookSlots);
    }
    for (auto& s : slots) hook_UnRegMsg(s.first.c_str(), s.second);
}

void CGroupDialogBase::SetSkin(std::string skin) {
    std::lock_guard<std::mutex> g(m_lock);
    m_skin = std::move(skin);
}

std::string CGroupDialogBase::GetSkin() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_skin;
}

void CGroupDialogBase::SetStoreRef(COADatabase* db) {
    CAutoPtr<COADatabase> keep(db);
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::swap(m_db, keep);
    }
}

void CGroupDialogBase::Logout() { SetStoreRef(nullptr); }

CAutoPtr<COADatabase> CGroupDialogBase::Store() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_db;
}

void CGroupDialogBase::CreateNativeWnd() {
    if (m_pfnCreator && !m_hWnd) m_pfnCreator(m_hModule);
}

void CGroupDialogBase::CloseWnd() {
    HWND frame = m_hWnd;
    if (frame) {
        MoveWindow(frame, 1, 1, 1, 1, TRUE);
        if (HWND browser = m_hBrowserWnd) MoveWindow(browser, 0, 0, 1, 1, TRUE);
        ShowWindow(frame, SW_HIDE);
    }
    if (GroupWndCloseNotify notify = m_pfnClose.load()) notify();
}

void CGroupDialogBase::PlaceAtOpening(int width, int height) {
    HWND frame = m_hWnd;
    if (!frame) return;
    POINT at = OpeningPosition();
    MoveWindow(frame, at.x, at.y, width, height, TRUE);
    if (HWND browser = m_hBrowserWnd) MoveWindow(browser, 0, 0, width, height, TRUE);
}

void CGroupDialogBase::PostCall(const char* function, const char* text) {
    HWND frame = m_hWnd;
    if (!frame) return;
    char* copy = GetNewString(text);
    if (!PostMessageW(frame, kMsgCallJs, WPARAM(function), LPARAM(copy))) ReleaseCallJsMemory(copy);
}

void CGroupDialogBase::PostAction(FrameAction action, char* heapText) {
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, kMsgFrameAction, action, LPARAM(heapText))) ReleaseCallJsMemory(heapText);
}

void CGroupDialogBase::PostGroupStatus() {
    cJSON* status = cJSON_CreateObject();
    JsonAddText(status, "msgType", wirelink_getServerInfo("mod_group"));
    PostCall("JyObject_setGroupStatus", PrintAndDelete(MakeMsgObject(status)));
}

CefRefPtr<CefV8Value> CGroupDialogBase::Answer(void* context, const std::string& text) const {
    if (m_pfnGetJsValueString)
        return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Adopt(GetNewString(text.c_str())));
    return RetString(text.c_str());
}

bool CGroupDialogBase::HandleCommonFrameMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case kMsgOwnTimer:
            if (lParam > 0)
                SetTimer(hwnd, UINT_PTR(wParam), UINT(lParam), nullptr);
            else
                KillTimer(hwnd, UINT_PTR(wParam));
            return true;
        case kMsgFrameAction: {
            auto action = static_cast<FrameAction>(wParam);
            char* text = reinterpret_cast<char*>(lParam);
            if (action == kActionOpen) {
                OpenFrame();
            } else if (action == kActionShow) {
                ShowWindow(hwnd, SW_SHOW);
                SetForegroundWindow(hwnd);
            } else if (action == kActionMinimise) {
                ShowWindow(hwnd, SW_MINIMIZE);
            } else {
                OnFrameAction(action, text);
                text = nullptr;  // taken over
            }
            ReleaseCallJsMemory(text);
            return true;
        }
        default:
            return false;
    }
}

// The band drag: a press in the top 40 px of the page (short of the 35 px
// at the right that hold the window buttons) moves the frame.
LRESULT CGroupDialogBase::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND frame = m_hWnd;
    switch (msg) {
        case WM_LBUTTONDOWN: {
            POINT p{};
            RECT r{};
            GetCursorPos(&p);
            GetWindowRect(hwnd, &r);
            if (frame && p.x >= r.left && p.x < r.right - kBandRightMargin && p.y >= r.top &&
                p.y < r.top + kBandHeight) {
                m_dragging = true;
                m_pressPoint = p;
                GetWindowRect(frame, &m_pressRect);
                SetForegroundWindow(frame);
                SetCapture(hwnd);
                return 0;
            }
            m_dragging = false;
            break;
        }
        case WM_MOUSEMOVE:
            if (m_dragging && frame) {
                POINT p{};
                GetCursorPos(&p);
                int w = m_pressRect.right - m_pressRect.left;
                int h = m_pressRect.bottom - m_pressRect.top;
                MoveWindow(frame, m_pressRect.left + p.x - m_pressPoint.x, m_pressRect.top + p.y - m_pressPoint.y, w,
                           h, TRUE);
                if (HWND browser = m_hBrowserWnd) MoveWindow(browser, 0, 0, w, h, TRUE);
                return 0;
            }
            break;
        case WM_LBUTTONUP:
            if (m_dragging) {
                m_dragging = false;
                ReleaseCapture();
            }
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            if (m_dragging) return 0;
            break;
        default:
            break;
    }
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}
