#include "TrayIcon.h"

#include <algorithm>
#include <cwchar>
#include <future>

#include "WindowMessages.h"

using SELF_TOOLKIT::CMyAutoLock;

namespace {

void CopyText(WCHAR* out, size_t capacity, const std::wstring& text) {
    size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.c_str(), n, out);
    out[n] = 0;
}

// The helper thread's message-only window: its timers are the countdown's
// one-second tick, armed by a send (kMsgArmTick) while a balloon counts down,
// and the blink (kMsgArmBlink).
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT_PTR kBlinkTimer = 2001;
constexpr wchar_t kTickClass[] = L"VantroTrayTick";

LRESULT CALLBACK TickWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kMsgArmTick) {
        SetTimer(hwnd, kTickTimer, 1000, nullptr);
        return 0;
    }
    if (msg == kMsgArmBlink) {
        if (wParam)
            SetTimer(hwnd, kBlinkTimer, UINT(wParam), nullptr);
        else
            KillTimer(hwnd, kBlinkTimer);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

CTrayIcon::CTrayIcon() {
    m_data.cbSize = sizeof(m_data);
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    m_thread = std::thread([this, &started] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = TickWndProc;
        wc.lpszClassName = kTickClass;
        RegisterClassExW(&wc);  // a second icon finds it registered
        m_tickWnd = CreateWindowExW(0, kTickClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue the stop is posted to
        m_threadId = ::GetCurrentThreadId();
        started.set_value();
        ThreadMain();
    });
    ready.wait();
}

CTrayIcon::~CTrayIcon() {
    if (m_thread.joinable()) {
        PostThreadMessageW(m_threadId.load(), WM_QUIT, 0, 0);
        m_thread.join();
    }
    DeleteIcon();
}

// No balloon counting down and nothing blinking: the thread sleeps until
// one does.
void CTrayIcon::ThreadMain() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd != m_tickWnd) continue;
        if (msg.message == WM_TIMER && msg.wParam == kTickTimer) {
            if (Tick()) {
                // Unless a balloon armed it again meanwhile.
                CMyAutoLock lock(&m_lock);
                if (!m_ticking) KillTimer(m_tickWnd, kTickTimer);
            }
            m_ticks.fetch_add(1);
        } else if (msg.message == WM_TIMER && msg.wParam == kBlinkTimer) {
            std::function<bool()> step;
            {
                CMyAutoLock lock(&m_lock);
                step = m_blinkStep;
            }
            // Not under the lock: the step sets the icon. A start sent
            // meanwhile is taken after this and arms the timer again.
            if (!step || !step()) KillTimer(m_tickWnd, kBlinkTimer);
            m_blinks.fetch_add(1);
        }
    }
    DestroyWindow(m_tickWnd);
}

void CTrayIcon::StartBlink(std::function<bool()> step, UINT periodMs) {
    {
        CMyAutoLock lock(&m_lock);
        m_blinkStep = std::move(step);
    }
    // Sent, as the stop: the thread takes it between two steps, and the
    // period counts from here.
    SendMessageW(m_tickWnd, kMsgArmBlink, WPARAM(std::max<UINT>(periodMs, 1)), 0);
}

void CTrayIcon::StopBlink() { SendMessageW(m_tickWnd, kMsgArmBlink, 0, 0); }

bool CTrayIcon::Tick() {
    CMyAutoLock lock(&m_lock);
    if (m_countdown == 2) {
        // Taking the icon down and up again is how the balloon goes.
        if (m_added) {
            NOTIFYICONDATAW d = m_data;
            Shell_NotifyIconW(NIM_DELETE, &d);
            d.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
            Shell_NotifyIconW(NIM_ADD, &d);
        }
        m_countdown = 3;
    } else {
        m_countdown = m_countdown + 1 > 2 ? 4 : m_countdown + 1;
    }
    if (m_countdown == 4) m_ticking = false;
    return !m_ticking;
}

void CTrayIcon::AddIcon(HWND owner, HICON icon, const wchar_t* tip, UINT callbackMessage) {
    CMyAutoLock lock(&m_lock);
    m_owner = owner;
    m_data.hWnd = owner;
    m_data.uID = kIconId;
    m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_data.uCallbackMessage = callbackMessage;
    m_data.hIcon = icon;
    CopyText(m_data.szTip, 128, tip ? tip : L"");
    m_added = true;
    Shell_NotifyIconW(NIM_ADD, &m_data);
}

void CTrayIcon::DeleteIcon() {
    CMyAutoLock lock(&m_lock);
    if (!m_added) return;
    m_added = false;
    Shell_NotifyIconW(NIM_DELETE, &m_data);
}

bool CTrayIcon::IsAdded() {
    CMyAutoLock lock(&m_lock);
    return m_added;
}

void CTrayIcon::SetIcon(HICON icon) {
    CMyAutoLock lock(&m_lock);
    if (m_data.hIcon == icon) return;
    m_data.hIcon = icon;
    ModifyLocked(NIF_ICON, nullptr, 0, false);
}

bool CTrayIcon::SetTip(const std::wstring& text) {
    CMyAutoLock lock(&m_lock);
    if (!m_added) return false;
    std::wstring tip = text.substr(0, 127);
    if (tip == m_data.szTip) return true;
    CopyText(m_data.szTip, 128, tip);
    return ModifyLocked(NIF_TIP, nullptr, 0, true);
}

void CTrayIcon::ShowBalloon(const std::wstring& text) { Balloon(text, 0, 0); }
void CTrayIcon::ShowBalloonLong(const std::wstring& text) { Balloon(text, 30000, -30); }

void CTrayIcon::HideBalloon() {
    CMyAutoLock lock(&m_lock);
    if (!m_added || !m_ticking) return;
    WCHAR none[1] = {0};
    ModifyLocked(NIF_INFO, none, 0, false);
    m_countdown = 4;  // the next tick ends the countdown
}

void CTrayIcon::Balloon(const std::wstring& text, UINT timeout, int countdown) {
    bool arm = false;
    {
        CMyAutoLock lock(&m_lock);
        if (!m_added) return;
        WCHAR info[256];
        CopyText(info, 256, text);
        ModifyLocked(NIF_INFO | NIF_ICON | NIF_MESSAGE, info, timeout, true);
        m_countdown = countdown;
        arm = !m_ticking;
        m_ticking = true;
    }
    // Sent, so that the tick runs from here on (the thread takes the lock
    // in its tick: never sent while holding it).
    if (arm) SendMessageW(m_tickWnd, kMsgArmTick, 0, 0);
}

bool CTrayIcon::ModifyLocked(UINT flags, const wchar_t* info, UINT timeout, bool readd) {
    NOTIFYICONDATAW d = m_data;
    d.uFlags = flags;
    if (info) {
        CopyText(d.szInfo, 256, info);
        d.uTimeout = timeout;
    }
    if (Shell_NotifyIconW(NIM_MODIFY, &d)) return true;
    if (!readd || !m_added) return false;
    NOTIFYICONDATAW add = m_data;
    add.hWnd = m_owner;
    add.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    Shell_NotifyIconW(NIM_ADD, &add);
    return Shell_NotifyIconW(NIM_MODIFY, &d) != 0;
}
