// The program's icon in the notification area: image, tip and balloons,
// with a helper thread that takes a balloon down after a while. The thread
// and the UI thread share the icon's record under one lock.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "SelfToolkit.h"
#include "windows_shim.h"

class CTrayIcon : public SELF_TOOLKIT::CBaseRef {
public:
    static constexpr UINT kIconId = 100086;

    // Starts the helper thread (its one-second tick runs on the window
    // system's clock, only while a balloon counts down).
    CTrayIcon();
    // Stops and joins the thread, then removes the icon.
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    virtual bool IsMyId(UINT id) const { return id == kIconId; }

    void AddIcon(HWND owner, HICON icon, const wchar_t* tip, UINT callbackMessage);
    void DeleteIcon();
    void SetIcon(HICON icon);
    // False when the icon is not added. At most 127 characters are kept.
    bool SetTip(const std::wstring& text);
    // Goes after about 2 seconds.
    void ShowBalloon(const std::wstring& text);
    // Goes after about 32 seconds.
    void ShowBalloonLong(const std::wstring& text);
    // The balloon showing now goes at once (nothing when none shows).
    void HideBalloon();

    bool IsAdded();
    // Ticks the helper thread has handled (tests wait on it).
    int Ticks() const { return m_ticks.load(); }

    // The blink (timer 2001) runs on the helper thread: step every periodMs
    // until it answers false; a start while it runs keeps it running with
    // the new step. On the UI thread each step would wake the whole user
    // interface (every page's sources) twice a second while anything is
    // unread. Both are sent to the thread: StopBlink returns once no step
    // runs or will run. Never called holding the icon's lock.
    void StartBlink(std::function<bool()> step, UINT periodMs);
    void StopBlink();
    // Blink steps the helper thread has run (tests wait on it).
    int Blinks() const { return m_blinks.load(); }

private:
    void ThreadMain();
    // True when the countdown is at rest: the tick stops.
    bool Tick();
    void Balloon(const std::wstring& text, UINT timeout, int countdown);
    // NIM_MODIFY with the record's fields for flags; when the shell lost the
    // icon it is added again and the change repeated.
    bool ModifyLocked(UINT flags, const wchar_t* info, UINT timeout, bool readd);

    NOTIFYICONDATAW m_data{};
    bool m_added = false;
    HWND m_owner = nullptr;
    int m_countdown = 4;  // balloon countdown: 2 takes the balloon down, 4 is at rest
    bool m_ticking = false;  // the tick is armed (under the lock)
    HWND m_tickWnd = nullptr;  // the helper thread's window, for its timer
    SELF_TOOLKIT::CLockObj m_lock;
    std::thread m_thread;
    std::atomic<DWORD> m_threadId{0};
    std::atomic<int> m_ticks{0};
    std::function<bool()> m_blinkStep;  // under the lock
    std::atomic<int> m_blinks{0};
};
