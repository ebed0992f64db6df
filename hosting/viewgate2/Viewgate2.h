// The browser host of one page window, the process-wide registries that tie
// a browser to its window and entry-function name, and the loader that the
// script bridge binds by name at run time.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "CefHandler.h"
#include "SelfToolkit.h"

class Viewgate2 {
public:
    Viewgate2(HINSTANCE instance, const std::wstring& url);
    ~Viewgate2();
    Viewgate2(const Viewgate2&) = delete;
    Viewgate2& operator=(const Viewgate2&) = delete;

    // Creation finishes later on the UI thread; refBrowser is not written.
    long CreateBrowser(HWND parent, RECT& rect, const std::wstring& entryName, HWND& refBrowser);
    // Any thread; the handler moves the work to the UI thread.
    void CloseAllBrowsers();
    CefRefPtr<CefFrame> GetCefFrameObj();
    HWND GetBrowserHwnd();
    HWND GetParentHwnd();
    CCefHandler* GetCefHandle();

    // Texts queued for the page, first in, first out per key.
    void SetRetValuesMap(const std::wstring& key, const std::wstring& value);
    std::wstring GetRetValue(const std::wstring& key);
    // How many texts wait for the page, over every key.
    size_t GetRetValuesCount();

    // Hot-key reporting on and off. Callable from any thread: the work is
    // done on the UI thread, where key events read the record.
    void SetHotKeys();
    void UnSetHotKeys();

    static void SetParentHwndMap(int browserId, HWND parent);
    static HWND GetParentHwndByBrowserId(int browserId);
    static void SetBrowserHwndMap(HWND parent, HWND browserWnd);
    // Keyed by the parent window, despite the name.
    static HWND GetBrowserHwndByBrowserId(HWND parent);
    static void SetJsCallCppFuncNameMap(HWND parent, const std::wstring& name);
    static std::wstring GetJsCallCppFuncNameByHwnd(HWND parent);

    // The program folder (no trailing "/"): the folder of the running
    // executable, unless a test has set another with SetProgramFolder.
    static std::wstring GetProgramFolder();
    // Empty restores the executable's folder.
    static void SetProgramFolder(const std::wstring& folder);
    // True for a file address inside the program's own "html" folder; the
    // entry function is bound only in frames showing such a page. The
    // address is read as a browser reports it: percent-encoded, decoded to a
    // path (an encoded "/", a NUL or text that is not UTF-8 is refused),
    // dot segments resolved, then held against the folder.
    static bool IsProgramPageUrl(const std::wstring& url);

private:
    std::map<std::wstring, std::deque<std::wstring>> m_retValues;
    CefRefPtr<CCefHandler> m_handler;
    [[maybe_unused]] HINSTANCE m_instance;  // the creator's module, kept as given
    SELF_TOOLKIT::CLockObj m_lock;
    HWND m_parent = nullptr;

    static std::map<int, HWND> mapParents;
    static std::map<HWND, HWND> mapBrowsers;
    static std::map<HWND, std::wstring> mapJsCallCppFuncNames;
};

// The loader, bound by this name at run time. 1 when the host was made.
extern "C" int LoadViewgate2Obj(HINSTANCE instance, HWND parent, Viewgate2** out, HWND ref,
                                const std::wstring& url, const std::wstring& entryName);
typedef int (*LoadViewgate2ObjFunc)(HINSTANCE, HWND, Viewgate2**, HWND, const std::wstring&, const std::wstring&);
