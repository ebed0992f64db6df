// Two small popups that slide up from the bottom right corner, just above
// the task bar: the update description (CUpdateInfoWnd) and the message the
// cloud service pushed (CKvPushMsgWnd).
#pragma once

#include <string>

#include "CommonWnd.h"

// Starts the slide-in on the window's own thread.
constexpr UINT kMsgSlideInShow = 1530;

// The slide-in both windows share; the timer is the frame's, so ShowWnd and
// every tick run on the UI thread.
class CSlideInWnd : public CCommonWnd {
public:
    static constexpr int kFullHeight = 168;
    static constexpr int kWidth = 289;
    static constexpr UINT kTickMs = 30;

    LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2, unsigned argc,
                                             const CefRefPtr<CefV8Value>* args,
                                             CefRefPtr<CefV8Value>* exception) override;

    // The page file (UI thread, before the frame is made).
    void SetHtmlPath(const wchar_t* path);
    std::wstring GetHtmlPath() const { return m_htmlPath; }
    virtual void DeleteHtml() {}
    // UI thread: placed 289 x 1 just above the task bar, shown without
    // activation, grown by the timer to 168 pixels.
    void ShowWnd();
    // Hidden at 1 x 1; a running slide-in goes on until it ends.
    void CloseWnd();
    void LoadComplete() {}
    HWND GetmyWnd() const { return m_hWnd; }
    HWND GetmyWebViewWnd() const { return m_hBrowserWnd; }

    // The slide-in state (UI thread).
    int SlideHeight() const { return m_height; }
    int SlideStep() const { return m_step; }

protected:
    explicit CSlideInWnd(UINT timerId);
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
    // Deletes the file at the page path the creator set, and nothing else.
    void DeleteHtml() override;

protected:
    void OnLoadComplete() override;
    void OnSlideEnd() override;
};

class CKvPushMsgWnd : public CSlideInWnd {
public:
    // Registers for "KV_PUSH_MSG" for the object's life.
    CKvPushMsgWnd();
    ~CKvPushMsgWnd() override;

    // "KV_PUSH_MSG" "Add" with a CKvPushMsg (the cloud link's worker): posts
    // "Set_Push_Msg" with {"MSG":{"title","body","subscript"}} and then the
    // slide-in to the frame. Posted, never sent: the worker must not wait
    // for the UI thread, which may be waiting for it in stop.
    void myHook(std::string name, std::string text, void* data);

private:
    int m_hookSlot = 0;
};

int KvPushMsgWndHookCallback(void* context, std::string name, std::string text, void* data);
