// The base of every window manager that hosts a page: its window and browser
// handles, the script-bridge function table the main program fills, and the
// page call on the UI thread (the bridge frees the text it was handed on
// kMsgReleaseJsText, 1523; other threads reach the page through the
// page-window base's posted work). Also the stacking questions and the
// member-photo lookup that many windows share.
#pragma once

#include <atomic>
#include <string>

#include "HeapText.h"
#include "SelfToolkit.h"
#include "WindowMessages.h"
#include "cef_v8.h"
#include "windows_shim.h"

class CGlobalization;
class Viewgate2;
class CWndShadow;
class CMemberInfo;
class COADatabase;

// The script bridge's functions, as the main program stores them.
typedef void* (*PFN_CreateJsFuncObject)(void*, const char*);
typedef std::string (*PFN_GetJsArgString)(void*, CefRefPtr<CefV8Value>);
typedef int (*PFN_GetJsArgNumber)(void*, CefRefPtr<CefV8Value>, void*);
typedef void (*PFN_CallJs)(void*, void*, const char*, const char*, const char*);
// Takes the text over on every path (see CWebAdapter::GetJsValueString).
typedef CefRefPtr<CefV8Value> (*PFN_GetJsValueString)(void*, SELF_TOOLKIT::CHeapText);
typedef CefRefPtr<CefV8Value> (*PFN_GetJsValueNumber)(void*, int);
typedef void* (*PFN_Unused)();
typedef CefRefPtr<CefV8Value> (*PFN_GetV8JsRetValueString)(const char*);
typedef std::string (*PFN_GetV8JsArgString)(CefRefPtr<CefV8Value>);
typedef int (*PFN_GetV8JsArgInt)(CefRefPtr<CefV8Value>);
typedef CefRefPtr<CefV8Value> (*PFN_GetV8JsRetValueNumber)(double);
typedef void (*PFN_CallV8Js)(Viewgate2*, const char*, const char*, const char*);

class CCommonWnd : public SELF_TOOLKIT::CBaseRef {
public:
    CCommonWnd();
    virtual ~CCommonWnd();
    // Window objects are never copied; each one is tied to its windows.
    CCommonWnd(const CCommonWnd&) = delete;
    CCommonWnd& operator=(const CCommonWnd&) = delete;
    // The last reference went (CAutoPtr calls this in place of delete): the
    // object ends, here by default.
    virtual void OnLastRelease() { delete this; }

    // Frame-window messages; non-zero asks for the default procedure.
    virtual LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // Messages of the browser's input child; by default they go to the
    // procedure it had before it was replaced.
    virtual LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // One page call (renderer thread); args[0] names the operation.
    virtual CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2,
                                                     unsigned argc, const CefRefPtr<CefV8Value>* args,
                                                     CefRefPtr<CefV8Value>* exception) = 0;

    // UI thread only. Returns 0.
    int MyCallJsProc(const char* function, const char* argument);
    // True when MyCallJsProc hands the text to a browser host, which posts
    // kMsgReleaseJsText back; otherwise the caller still owns the copy.
    bool HasCallHost() const;
    // Any thread: a malloc copy of the text (null stays null).
    static char* GetNewString(const char* text);
    // Frees a GetNewString copy; null is ignored.
    static void ReleaseCallJsMemory(char* text);
    // Frees the copies of kMsgReleaseJsText still queued for a window that
    // is going away (its thread, WM_NCDESTROY): the window system drops them.
    static void ReleaseQueuedCallJsMemory(HWND hwnd);

    void SetGlobalization(CGlobalization* globalization);
    // The language code of the localisation object, or null without one.
    const char* GetGlobalization() const;
    CGlobalization* GetGlobalizationObj() const { return m_pGlobalization.load(); }

    // Stacking questions about the frame window (see CommonWnd.cpp).
    int IsCoveredByOtherWindow();
    HWND GetPrevWndHWND(HWND& covering);
    HWND GetPrevWndHWND();
    HWND GetBackWndHWND();
    int HasWndInMyWindowRect(int direction);
    // The windows the stacking questions skip besides invisible ones.
    bool IsOwnWindow(HWND hwnd) const;

    // The "file:///" location to show for a member's photo, or "".
    static std::string GetPhotoPath(CMemberInfo* member, COADatabase* db);
    // The same from a member's jid, photo address (extend2) and thumbnail
    // flag (extend6).
    static std::string GetPhotoPath(const std::string& jid, const std::string& photo, const std::string& flag,
                                    COADatabase* db);

    // Fields the main program fills (UI thread) and reads.
    HWND m_hWnd = nullptr;            // frame window
    HWND m_hBrowserWnd = nullptr;     // the browser's own window
    HWND m_hBrowserChildWnd = nullptr;  // innermost child, subclassed
    WNDPROC m_OldBrowserChildProc = nullptr;
    HWND m_hCallJsWnd = nullptr;      // unused second argument of CallJs
    int m_nBrowserValue1 = 0;
    void* m_pCallJsHost = nullptr;    // browser host for CallJs and the call context
    int m_nBrowserValue2 = 0;
    Viewgate2* m_pViewgate2 = nullptr;  // browser host for client-to-page calls
    CWndShadow* m_pShadow = nullptr;

    PFN_CreateJsFuncObject m_pfnCreateJsFuncObject = nullptr;
    PFN_GetJsArgString m_pfnGetJsArgString = nullptr;
    PFN_GetJsArgNumber m_pfnGetJsArgNumber = nullptr;
    PFN_CallJs m_pfnCallJs = nullptr;
    PFN_GetJsValueString m_pfnGetJsValueString = nullptr;
    PFN_GetJsValueNumber m_pfnGetJsValueNumber = nullptr;
    PFN_Unused m_pfnUnused = nullptr;  // never set, never called
    PFN_GetV8JsRetValueString m_pfnGetV8JsRetValueString = nullptr;
    PFN_GetV8JsArgString m_pfnGetV8JsArgString = nullptr;
    PFN_GetV8JsArgInt m_pfnGetV8JsArgInt = nullptr;
    PFN_GetV8JsRetValueNumber m_pfnGetV8JsRetValueNumber = nullptr;
    PFN_CallV8Js m_pfnCallV8Js = nullptr;

    std::string m_strJsEntry;  // page-side dispatcher name
    std::string m_strWndName;

protected:
    // The text of a page-call argument: through the table when it is filled.
    std::string ArgString(CefRefPtr<CefV8Value> value) const;
    int ArgNumber(CefRefPtr<CefV8Value> value) const;
    // A script string for the page (no copy is posted anywhere).
    CefRefPtr<CefV8Value> RetString(const char* text) const;
private:
    static std::string GetThumbnailPhotoPath(COADatabase* db, const std::string& jid, const std::string& photo);

    // Read on the renderer thread, set on either thread.
    std::atomic<CGlobalization*> m_pGlobalization{nullptr};
};

// Exported helpers of the photo rule, shared with the thumbnail maker's callers.
// "a/b.c.png" -> "a/b_TN.c.png"; without "." "_TN" is appended.
std::string MakeThumbnailName(const std::string& photoPath);
