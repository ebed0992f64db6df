// The main program's half of every page window: the list of hosted window
// managers, the open warning boxes, the host window procedure (which frees
// the texts the bridge hands back, kMsgReleaseJsText), the subclassing of
// each browser's input window, and the common creator sequence.
#pragma once

#include <string>
#include <vector>

#include "CommonWnd.h"
#include "WarnMessage.h"
#include "WebAdapter.h"
#include "WndAdapter.h"

class CGlobalization;

// One lock guards both lists and the window fields that page calls on the
// renderer thread read (frame, browser windows, hosts).
SELF_TOOLKIT::CLockObj& RoutingLock();

class CHostedWndList {
public:
    void Append(CCommonWnd* wnd);
    // Unlinks the first entry with that frame window; false when none.
    bool RemoveByFrame(HWND frame);
    SELF_TOOLKIT::CAutoPtr<CCommonWnd> FindByFrame(HWND frame);
    SELF_TOOLKIT::CAutoPtr<CCommonWnd> FindByInputChild(HWND child);
    std::vector<SELF_TOOLKIT::CAutoPtr<CCommonWnd>> Snapshot();
    void Clear();

private:
    std::vector<SELF_TOOLKIT::CAutoPtr<CCommonWnd>> m_list;
};

// The warning boxes whose window exists; the last one made is the current
// one. A box leaves when its frame is destroyed.
class CWarnBoxList {
public:
    void Add(CWarnMessage* box);
    void Remove(CWarnMessage* box);
    // Any box with that frame, closed or not (its window still runs).
    SELF_TOOLKIT::CAutoPtr<CWarnMessage> FindByFrame(HWND frame);
    SELF_TOOLKIT::CAutoPtr<CWarnMessage> Current();
    size_t Count();
    void Clear();

private:
    std::vector<SELF_TOOLKIT::CAutoPtr<CWarnMessage>> m_boxes;
};

extern CHostedWndList HostedWndList;
// Teardown, UI thread, after the browser framework has shut down: every
// hosted window's frame, browser host and shadow go, then the list.
void ReleasePageWindows();
extern CWarnBoxList CurrentWarnMessage;

// Program-wide state the routing reads.
void SetProgramInstance(HINSTANCE instance);
HINSTANCE GetProgramInstance();
void SetHiddenMainWnd(HWND hwnd);
HWND GetHiddenMainWnd();
void SetProgramGlobalization(CGlobalization* globalization);
CGlobalization* GetProgramGlobalization();
// Filled once from the configuration's "default_language" when needed.
std::string GetProgramLanguageCode();
void ResetProgramLanguageCode();
// The current language's texts, or the configured language's while none
// has been made.
const CGlobalization& ProgramTexts();
// The title of a page window's frame (by window name) in the current
// language: what its creator gives it and what a language change sets.
std::wstring FrameTitle(const char* wndName);

void InitCommonWndFuncTable(CCommonWnd* wnd, CWebAttr* record, CWndAttr* attr, bool shadow);
LRESULT CALLBACK HostedWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK BrowserChildWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK WarnWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Any thread; the work is done on the UI thread.
void SubclassBrowserWnd(HWND parent, HWND browserWnd);

// What a creator fixes about its window.
struct PageWndSpec {
    const wchar_t* className = nullptr;
    const wchar_t* title = nullptr;
    const wchar_t* page = nullptr;  // file name in "html"
    const wchar_t* entryName = L"JSCallAsFunction";
    const char* wndName = "";
    DWORD exStyle = 0x80;
    int x = 0, y = 0, width = 1, height = 1;
    bool shadow = true;
    HWND parent = nullptr;
    WNDPROC proc = HostedWndProc;
    bool appendToList = true;
    // The frame gets its title as text and is shown before the browser is made.
    bool showBeforeBrowser = false;
    // The page's view is made when the frame is first shown (on an engine
    // that draws pages); until then client-to-page calls wait for the page.
    // Only for windows whose manager neither shows the frame in answer to
    // the page's load nor leaves out calls until the page has loaded.
    bool viewWhenShown = false;
};

// The common creator sequence: list, frame, browser, function table. The
// frame, or null when the manager or its frame could not be made.
HWND CreatePageWnd(CCommonWnd* wnd, const PageWndSpec& spec);

// The warning box's window creator (given to SetCreateWarnMessageCallback).
void CreateWarnMessageWnd(CWarnMessage* box, HWND parent, int x, int y, int width, int height);
