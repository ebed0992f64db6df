// The seam between the window managers and the browser host: loads the host
// library at run time, runs client-to-page calls and converts script values.
#pragma once

#include <string>

#include "HeapText.h"
#include "SelfToolkit.h"
#include "Viewgate2.h"
#include "WindowMessages.h"

// Hands a newly made browser host to its creator.
class CWebAttr : public SELF_TOOLKIT::CAtomObj {
public:
    CWebAttr() = default;
    ~CWebAttr() override = default;

    HWND m_hBrowserWnd = nullptr;  // the browser comes up later, on the UI thread
    int m_nValue1 = 0;
    int m_nValue2 = 0;
    int m_nValue3 = 0;
    Viewgate2* m_pViewgate2 = nullptr;  // null when the host could not be made
};

class CWebAdapter : public SELF_TOOLKIT::CAtomObj {
public:
    static CWebAttr* CreateWebBrower2(HINSTANCE instance, const std::wstring& pagePath, HWND parent,
                                      const std::wstring& entryName);
    // Loads the host library from the program folder and calls its loader;
    // null after an error box when that fails.
    static Viewgate2* CreateViewgate2(HINSTANCE instance, const std::wstring& pagePath,
                                      const std::wstring& entryName, HWND parent, HWND ref);

    // UI thread. Queues the text under the page function's name, runs
    // dispatcher('function') in the main frame, and posts kMsgReleaseJsText
    // with the text to the host's window (frees it itself when that window
    // is gone).
    static void CallV8Js(Viewgate2* host, const char* function, const char* text, const char* dispatcher);
    static void CallJs(void* host, void* ignored, const char* function, const char* text, const char* dispatcher);

    // A script string of the text (renderer thread, inside a page call;
    // null for no text). The text is owned by this call from the start,
    // whatever happens: with a host whose window takes the post, the window
    // frees it on kMsgReleaseJsText; without a host, without a window or
    // when the post fails, it is freed here before the call returns. The
    // caller keeps no claim on it in any case.
    static CefRefPtr<CefV8Value> GetJsValueString(void* host, SELF_TOOLKIT::CHeapText text);
    static CefRefPtr<CefV8Value> GetJsValueNumber(void* host, int value);
    static std::string GetJsArgString(void* ignored, CefRefPtr<CefV8Value> value);
    static int GetJsArgNumber(void* ignored, CefRefPtr<CefV8Value> value, void* ignored2);
    static CefRefPtr<CefV8Value> GetV8JsRetValueString(const char* text);
    static CefRefPtr<CefV8Value> GetV8JsRetValueNumber(double value);
    static std::string GetV8JsArgString(CefRefPtr<CefV8Value> value);
    static int GetV8JsArgInt(CefRefPtr<CefV8Value> value);
    static void* CreateJsFuncObject(void* ignored, const char* name);

    // The text as the body of a JavaScript string literal (either quote).
    static std::string JsStringLiteral(const std::string& text);
};
