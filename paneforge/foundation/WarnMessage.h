// The client's modal message box: a small borderless window hosting the tip
// page, centred on a parent, showing one text as an alert or a confirmation
// and returning the user's answer. Its window is made by the creator the
// main program hands over with SetCreateWarnMessageCallback. Raising the hook
// event kHookWarnMessageOut closes every open box.
#pragma once

#include <atomic>
#include <string>

#include "PageWnd.h"

class CWarnMessage;

typedef void (*CreateWarnMessageCallbackFunc)(CWarnMessage* box, HWND parent, int x, int y, int width, int height);

// Stores the window creator (the main program, once at start).
void SetCreateWarnMessageCallback(CreateWarnMessageCallbackFunc creator);

// Closes every open box (each answers 0).
inline constexpr const char* kHookWarnMessageOut = "warnMessageOut";

class CWarnMessage : public CPageWnd {
public:
    enum { kWidth = 289, kShortHeight = 147, kLongHeight = 173, kShortTextLimit = 71 };
    // The answer when no box could be shown because it was asked for on the
    // page renderer thread; never an answer of the user.
    enum { kRefusedOnRenderer = -1 };

    CWarnMessage();
    ~CWarnMessage() override;
    static const CPageOps& PageTable();

    // Shows one box over the parent and returns its result once it has
    // closed: 0 ok (or closed by the hook event), 1 close or cancel (also
    // when its window is closed or destroyed from outside), 2 to 5 the
    // choices of tip types 5 and 6. Off the UI thread the box is shown by
    // the UI thread while the caller waits in its own message queue
    // (handling what is sent to it); on the page renderer thread it is
    // refused with kRefusedOnRenderer.
    static int CreateWarnMessge(HINSTANCE instance, HWND parent, std::string text, int kind, int tipType);

    void SetType(const std::string& text, int kind, int tipType);
    // Creates the window through the creator and runs the box's loop until
    // it closes; the result.
    int CreateWnd(HINSTANCE instance, bool shortLayout, HWND parent);
    void ShowWnd();
    // Any thread: ends the box (its loop wakes at once).
    void CloseWnd();
    // Sends the text to the page ("JyToTipObj_setNewTip").
    void CallJs();
    void MyHookMsg(const std::string& name, const std::string& text, void* data);

    void SetMyHeight(int height) { m_height = height; }
    int GetMyTop() const { return m_top; }
    int GetMyLeft() const { return m_left; }
    int GetMyWidth() const { return m_width; }
    int GetMyHeight() const { return m_height; }
    int GetResult() const { return m_result; }
    bool IsClosed() const { return m_closed; }
    // The JSON text the page receives.
    std::string BuildTipJson() const;

    // The box's screen rectangle centred over the parent (over the screen
    // while the parent is hidden or minimised) for the layout, kept on the
    // screen.
    static void CalcRect(HWND parent, bool shortLayout, int& left, int& top, int& width, int& height);

    // The page's input goes to the page alone.
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    static int ShowOnThisThread(HINSTANCE instance, HWND parent, const std::string& text, int kind, int tipType);
    // The box's thread: hide, close the browsers, destroy the frame. Once.
    void DestroyBox();
    void Resize();
    void SetResult(const std::string& value, const std::string& choice, const std::string& again);
    void TakeHeight(int height);
    // Where a box over the parent is centred: the parent's rectangle, or the
    // screen's; the top of a box of that height centred in it, on the screen.
    static RECT AreaOf(HWND parent);
    static int TopIn(const RECT& area, int height);

    std::string m_text;  // set before the window exists, read on the renderer later
    int m_kind = 0;
    int m_tipType = 0;
    std::atomic<int> m_result{0};
    std::atomic<int> m_top{0};
    std::atomic<int> m_left{0};
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    // Where the box stays centred as its height changes.
    std::atomic<int> m_areaTop{0}, m_areaBottom{0};
    std::atomic<bool> m_closed{false};
    bool m_destroyed = false;  // box thread
    std::atomic<DWORD> m_threadId{0};
    CHookSlots m_hooks;  // last: unregistered before anything else goes
};
