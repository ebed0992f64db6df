// Native top-level windows that host the pages, and their drop shadows.
#pragma once

#include "SelfToolkit.h"
#include "WndShadow.h"
#include "windows_shim.h"

// The parameters of one window; the creator fills them before CreateWnd.
class CWndAttr : public SELF_TOOLKIT::CAtomObj {
public:
    CWndAttr() = default;
    explicit CWndAttr(const wchar_t* title) : m_lpWindowName(title) {}

    void SetWndStyle(DWORD exStyle, DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                     void* param);
    void SetWndProc(const wchar_t* className, HINSTANCE instance, WNDPROC proc);

    DWORD m_dwExStyle = 0;
    const wchar_t* m_lpClassName = nullptr;  // not owned
    const wchar_t* m_lpWindowName = nullptr;  // not owned
    DWORD m_dwStyle = 0;
    int m_x = 0;
    int m_y = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    HWND m_hWndParent = nullptr;
    HMENU m_hMenu = nullptr;
    HINSTANCE m_hInstance = nullptr;
    void* m_lpParam = nullptr;
    HWND m_hWnd = nullptr;
    WNDPROC m_lpfnWndProc = nullptr;
};

class CWndAdapter : public SELF_TOOLKIT::CAtomObj {
public:
    // Registers the class (a class registered before keeps its first
    // procedure) and creates the window; null on failure.
    static HWND CreateWnd(HWND ignored, CWndAttr& attr);
    static int ShowWnd(HWND hwnd);
    static int HideWnd(HWND hwnd);
    // Gives the window an elliptic region over the rectangle.
    static void CreateRgnWnd(HWND hwnd, int left, int top, int right, int bottom);
    // Always a new object; its window is (HWND)-1 where layered windows are missing.
    static CWndShadow* CreateShadowWnd(HINSTANCE instance, HWND parent);
};
