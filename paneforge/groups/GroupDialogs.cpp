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

// Cuts the text at commas and trims white space around each piece: "u1, ,u2 " gives "u1" and "u2".
// Order and duplicates are kept.
std::vector<std::string> SplitMemberText(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The equal case covers empty text and a trailing comma: for "u1," the last pass starts at 3,
    // the size, gets an empty piece and drops it.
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

// On a 1920 by 1080 screen this gives 635, 290. A screen narrower than 650 gives a negative x, for
// example -5 at 640.
POINT OpeningPosition() {
    return POINT{GetSystemMetrics(SM_CXSCREEN) / 2 - 325, GetSystemMetrics(SM_CYSCREEN) / 2 - 250};
}

}  // namespace groupwnd

// ------------------------------------------------------------ factories
namespace {

// The lock guards the pointer only, not the dialog behind it.
template <class T>
struct Slot {
    std::mutex lock;
    CAutoPtr<T> object;
};

// Like the three slots below, made on first use and never deleted, so it can still be used while
// static objects are being destroyed at exit.
Slot<CCreateGroupWnd>& CreateSlot() {
    static auto* s = new Slot<CCreateGroupWnd>();
    return *s;
}
Slot<CUpdateGroupMemberWnd>& MemberSlot() {
    static auto* s = new Slot<CUpdateGroupMemberWnd>();
    return *s;
}
// The same dialog class as MemberSlot but a slot of its own, so both dialogs can exist side by
// side.
Slot<CUpdateGroupMemberWnd>& TempMemberSlot() {
    static auto* s = new Slot<CUpdateGroupMemberWnd>();
    return *s;
}
Slot<CUpdateGroupWnd>& InfoSlot() {
    static auto* s = new Slot<CUpdateGroupWnd>();
    return *s;
}

// Makes the dialog on the first call and hands out the same one until UnLoad. The raw pointer
// holds no reference: it is good only while the slot or another holder keeps the object.
template <class T>
int Load(Slot<T>& slot, T** out) {
    std::lock_guard<std::mutex> g(slot.lock);
    if (!slot.object) slot.object = new T();
    if (out) *out = slot.object.get();
    return 0;
}

template <class T>
int UnLoad(Slot<T>& slot) {
    // The object is swapped out under the lock but released after it. The mutex is not recursive,
    // so a destructor or hook that came back to this slot would otherwise block. An empty slot
    // also returns 0.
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
CGroupDialogBase::CGroupDialogBase(const CPageOps& ops) : CPageWnd(ops) {}

// Covers dialogs destroyed without UnLoad. By this point the derived part is already gone, which
// is why UnLoad unregisters earlier, on the whole object.
CGroupDialogBase::~CGroupDialogBase() { UnregisterHooks(); }

void CGroupDialogBase::SetSkin(std::string skin) {
    std::lock_guard<std::mutex> g(m_lock);
    m_skin = std::move(skin);
}

std::string CGroupDialogBase::GetSkin() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_skin;
}

void CGroupDialogBase::SetStoreRef(COADatabase* db) {
    // After the swap this holds the previous store, which is let go at the end of the method,
    // outside the lock. Null simply clears the reference.
    CAutoPtr<COADatabase> keep(db);
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::swap(m_db, keep);
    }
}

void CGroupDialogBase::Logout() { SetStoreRef(nullptr); }

// The caller gets a reference of its own, so a Logout during its work does not take the store
// away.
CAutoPtr<COADatabase> CGroupDialogBase::Store() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_db;
}

void CGroupDialogBase::CreateNativeWnd() {
    if (m_pfnCreator && !m_hWnd) m_pfnCreator(m_hModule);
}

// Hides the frame instead of destroying it, so PostShow can bring it back. The notification runs
// even when there was no frame.
void CGroupDialogBase::CloseWnd() {
    HWND frame = m_hWnd;
    if (frame) {
        MoveWindow(frame, 1, 1, 1, 1, TRUE);
        if (HWND browser = m_hBrowserWnd) MoveWindow(browser, 0, 0, 1, 1, TRUE);
        ShowWindow(frame, SW_HIDE);
    }
    if (GroupWndCloseNotify notify = m_pfnClose.load()) notify();
}

// Also undoes the 1 by 1 size left by CloseWnd; PostShow itself does not resize.
void CGroupDialogBase::PlaceAtOpening(int width, int height) {
    HWND frame = m_hWnd;
    if (!frame) return;
    POINT at = OpeningPosition();
    MoveWindow(frame, at.x, at.y, width, height, TRUE);
    if (HWND browser = m_hBrowserWnd) MoveWindow(browser, 0, 0, width, height, TRUE);
}

void CGroupDialogBase::PostOpen() {
    PostToWindow([this] { OpenFrame(); });
}

void CGroupDialogBase::PostShow() {
    PostToWindow([this] {
        // The handle is read when the posted work runs, not when it is posted, so a frame created
        // in between is found.
        if (HWND frame = m_hWnd) {
            ShowWindow(frame, SW_SHOW);
            SetForegroundWindow(frame);
        }
    });
}

void CGroupDialogBase::PostMinimise() {
    PostToWindow([this] {
        if (HWND frame = m_hWnd) ShowWindow(frame, SW_MINIMIZE);
    });
}

void CGroupDialogBase::PostHide() {
    PostToWindow([this] { CloseWnd(); });
}

void CGroupDialogBase::PostGroupStatus() {
    cJSON* status = cJSON_CreateObject();
    JsonAddText(status, "msgType", wirelink_getServerInfo("mod_group"));
    PostToPage("JyObject_setGroupStatus", PrintAndDelete(MakeMsgObject(status)));
}

LRESULT CGroupDialogBase::OnWindowMessage(HWND, UINT msg, WPARAM, LPARAM) {
    // Default handling of WM_CLOSE would destroy the window; here it is only hidden, the same way
    // as by PostHide.
    if (msg == WM_CLOSE) {
        CloseWnd();
        return 0;
    }
    return 1;
}

// The lower edges belong to the band, the upper ones do not. The strip of kBandRightMargin at the
// right is left out, and a window no wider than that has no band at all.
bool CGroupDialogBase::InDragBand(int x, int y, int width, int) const {
    return x >= 0 && x < width - kBandRightMargin && y >= 0 && y < kBandHeight;
}
