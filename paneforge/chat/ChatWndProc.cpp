// The chat window's own frame messages, its input window's dropped files and
// drag band, its sizes, and the clipboard work of its page.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ChatWndManage.h"
#include "ConfigFile.h"
#include "Deployment.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "WarnMessage.h"
#include "WindowHelpers.h"
#include "Wirelink.h"
#include "gdi.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

constexpr WPARAM kVkNext = 0x22;  // Page Down

// Reads the screen size in pixels from a display device context, which has to be deleted again
// here.
void DisplaySize(int& width, int& height) {
    HDC dc = CreateDisplayDC();
    width = GetDeviceCaps(dc, HORZRES);
    height = GetDeviceCaps(dc, VERTRES);
    if (dc) DeleteDC(dc);
}

// Gives 0 when the bar's window is not found or its rectangle cannot be read; WndSize then uses
// the full screen height.
int TaskbarHeight() {
    RECT r{};
    HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!bar || !GetWindowRect(bar, &r)) return 0;
    return r.bottom - r.top;
}

}  // namespace

// ------------------------------------------------------------ window procedure
LRESULT CChatWndManage::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    // Returns 0 for a close and for dropped files, and 1 for the rest, including the timers acted
    // on here.
    switch (msg) {
        case WM_CLOSE: {
            CAutoPtr<COADatabase> db = GetDatabase();
            // The window is restored first while temporary group members exist, so that the user
            // can see it when the page is told of the close.
            if (db && db->hasTempGroupMember()) ShowWindow(hwnd, SW_RESTORE);
            PostToPage("JyDialogObj_wndClose");
            return 0;  // the window stays
        }
        case WM_QUIT:
            WndExit();
            break;
        case WM_SHOWWINDOW:
            // wParam is 1 when the window is being shown. FocusChat runs half a second later and
            // stops the timer itself; another show within that time starts the wait again.
            if (wParam == 1) SetTimer(hwnd, kTimerFocus, 500, nullptr);
            break;
        case WM_TIMER:
            if (wParam == kTimerOnTime) OnTime();
            else if (wParam == kTimerRepeatMsg) RepeatMsg();
            else if (wParam == kTimerFocus) FocusChat();
            else if (wParam == kTimerClipEnd) ClipEnded();
            else if (wParam == kTimerOffers) {
                // Runs every 600000 ms, which is ten minutes, for as long as GetDatabase returns a
                // store.
                ExpireWaitingOffers();
                // Logged in still (a tick after the logout stops here).
                SetFrameTimer(kTimerOffers, GetDatabase() ? 600000 : 0);
            }
            break;
        case kMsgNewMessage:
            CallJsFunction_SetNewMessage();
            break;
        case WM_DROPFILES:
            OnDropFiles(hwnd, reinterpret_cast<HDROP>(wParam));
            return 0;
        default:
            break;
    }
    return 1;
}
void CChatWndManage::FocusChat() {
    HWND frame = m_hWnd;
    // A Windows timer repeats until it is killed, so this makes the focus timer fire once for each
    // show.
    if (frame) KillTimer(frame, kTimerFocus);
    HWND child = m_hBrowserChildWnd;
    if (child) {
        // The click and the later Page Down are posted, not sent: they wait in the child's queue
        // and are handled in this order, without blocking here.
        PostMessageW(child, WM_LBUTTONDOWN, 0, 0);
        PostMessageW(child, WM_LBUTTONUP, 0, 0);
    }
    PostToPage("JyDialogObj_setFocusWnd", PrintAndDelete(MakeMsgObject(cJSON_CreateObject())));
    if (child) {
        PostMessageW(child, WM_KEYDOWN, kVkNext, 0);
        PostMessageW(child, WM_KEYUP, kVkNext, 0);
    }
}

// Takes 1 to fill the screen, 2 to minimize and 3 to call MoveMyWnd; other values do nothing.
void CChatWndManage::WndSize(int how) {
    HWND frame = m_hWnd;
    if (!frame) return;
    if (how == 1) {
        // The frame is sized by hand and not with SW_MAXIMIZE, so Windows does not count it as
        // maximized. This flag is the record of it, and InDragBand reads it to refuse dragging.
        m_bMaximized = true;
        int width = 0, height = 0;
        DisplaySize(width, height);
        // Leaves the taskbar visible: a 1920 by 1080 screen with a 40 pixel bar gives a window of
        // 1920 by 1040 at the top left corner.
        height -= TaskbarHeight();
        // Hidden while the frame and the browser window change size one after the other, so the
        // steps between are not seen.
        ShowWindow(frame, SW_HIDE);
        SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOZORDER);
        if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, width, height, SWP_NOZORDER);
        ShowWindow(frame, SW_SHOW);
        SetForegroundWindow(frame);
    } else if (how == 2) {
        ShowWindow(frame, SW_MINIMIZE);
    } else if (how == 3) {
        MoveMyWnd();
    }
}

// ------------------------------------------------------------ browser input
bool CChatWndManage::InDragBand(int x, int y, int width, int) const {
    // Where a press may start dragging the frameless window.
    if (m_bMaximized) return false;
    // The band is the top 80 pixels to the right of x 160; the tests below cut holes into it where
    // a press must reach the page. With a width of 800, a press at (400, 40) drags, while one at
    // (750, 20) falls into the last hole, which starts after x 716.
    if (!(y < 80 && x > 160)) return false;
    if (x > 170 && x < 200 && y > 12 && y < 52) return false;
    if (x > 170 && x < 315 && y > 52) return false;
    if (x > width - 84 && y < 30) return false;
    return true;
}

LRESULT CChatWndManage::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DROPFILES) {
        OnDropFiles(hwnd, reinterpret_cast<HDROP>(wParam));  // frees the drop
        return 0;
    }
    return CPageWnd::MyWebProc(hwnd, msg, wParam, lParam);
}

// ------------------------------------------------------------ clipboard (a worker)
void CChatWndManage::CopyToClipboard(const std::string& name, const std::string& kind, const std::string& text) {
    // For this name, kind is not a kind but the key that StoredFilePath looks the file up by, and
    // text is not used.
    if (name == "fileAddToClipboard") {
        std::string folder, file;
        StoredFilePath(kind, &folder, &file);
        // Folder and file are joined as they come, with no separator added. Nothing is copied when
        // both are empty.
        if (!(folder + file).empty()) CopyFileToClipboard(folder + file);
        return;
    }
    if (kind == "chat") {
        ClipboardText(text);
    } else if (kind == "img") {
        CAutoPtr<COADatabase> db = GetDatabase();
        std::string stored;
        // For a picture, text is an id. It is looked up as given first; only when that finds
        // nothing is it exchanged for a server id and looked up a second time.
        if (db) db->selectMsgImgExcelStr(text, stored);
        const std::string serverId = stored.empty() ? SentPictureServerId(text) : std::string();
        if (db && !serverId.empty()) db->selectMsgImgExcelStr(serverId, stored);
        if (!stored.empty()) ClipboardText(Utf8ToAnsi(stored));
    }
}

void CChatWndManage::ClipboardText(const std::string& text) {
    // Opening fails while another window holds the clipboard open; the copy is then dropped
    // without a retry. After a successful open, each way out must close it again.
    if (!OpenClipboard(nullptr)) return;
    if (!EmptyClipboard()) {
        CloseClipboard();
        return;
    }
    // CF_TEXT needs a closing zero, which the extra zeroed byte supplies: "abc" takes 4 bytes.
    // SetClipboardData requires movable memory.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
    if (memory) {
        if (void* bytes = GlobalLock(memory)) {
            std::memcpy(bytes, text.data(), text.size());
            GlobalUnlock(memory);
        }
        // The clipboard owns the memory once it took it.
        if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
    }
    CloseClipboard();
}
