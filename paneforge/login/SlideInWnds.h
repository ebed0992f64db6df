// Two small popups that slide up from the bottom right corner, just above
// the task bar: the update description (CUpdateInfoWnd) and the message the
// cloud service pushed (CKvPushMsgWnd).
#pragma once

#include <string>

#include "PageWnd.h"

// The slide-in both windows share; the timer is the frame's, so ShowWnd and
// every tick run on the UI thread.
class CSlideInWnd : public CPageWnd {
public:
    static constexpr int kFullHeight = 168;
    static constexpr int kWidth = 289;
    static constexpr UINT kTickMs = 30;

    // The page file (UI thread, before the frame is made).
    void SetHtmlPath(const wchar_t* path);
    std::wstring GetHtmlPath() const { return m_htmlPath; }
    virtual void DeleteHtml() {}
    // UI thread: placed 289 x 1 just above the task bar, shown without
    // activation, grown by the timer to 168 pixels.
    void ShowWnd();
    // Hidden at 1 x 1; a running slide-in goes on until it ends.
    void CloseWnd();
    HWND GetmyWnd() const { return m_hWnd; }
    HWND GetmyWebViewWnd() const { return m_hBrowserWnd; }

    // The slide-in state (UI thread).
    int SlideHeight() const { return m_height; }
    int SlideStep() const { return m_step; }

protected:
    CSlideInWnd(const CPageOps& ops, UINT timerId);
    // The operations both pages have: "loadComplete", "exit", "openUrl".
    static std::vector<TPageOps<CSlideInWnd>::Row> PageRows();
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // "loadComplete" of the page.
    virtual void OnLoadComplete() {}
    // The slide-in has reached its full height.
    virtual void OnSlideEnd() {}

private:
    void Tick();

    const UINT m_timerId;
    std::wstring m_htmlPath;
    int m_height = 0;
    int m_step = 8;
};

class CUpdateInfoWnd : public CSlideInWnd {
public:
    CUpdateInfoWnd();
    static const CPageOps& PageTable();
    // Deletes the file at the page path the creator set, and nothing else.
    void DeleteHtml() override;

protected:
    void OnLoadComplete() override;
    void OnSlideEnd() override;
};

class CKvPushMsgWnd : public CSlideInWnd {
public:
    // Hears kHookKvPushMsg for the object's life.
    CKvPushMsgWnd();
    static const CPageOps& PageTable();

    // kHookKvPushMsg "Add" with a CKvPushMsg (the cloud link's worker):
    // posts "Set_Push_Msg" with {"MSG":{"title","body","subscript"}} and
    // then the slide-in to the frame. Posted, never sent: the worker must not
    // wait for the UI thread, which may be waiting for it in stop.
    void myHook(const std::string& name, const std::string& text, void* data);

private:
    CHookSlots m_hooks;  // last: unregistered before anything else goes
};
