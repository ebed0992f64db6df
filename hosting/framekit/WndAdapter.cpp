/*
 * Creates native windows from a filled-in CWndAttr, shows and hides them, and gives them elliptic
 * shapes and shadows. SetWndStyle and SetWndProc only store values; CreateWnd reads them, so both
 * must run before it, and it writes the new handle back into the same object.
 */
#include "WndAdapter.h"

void CWndAttr::SetWndStyle(DWORD exStyle, DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                           void* param) {
    m_dwExStyle = exStyle;
    m_dwStyle = style;
    m_x = x;
    m_y = y;
    m_nWidth = width;
    m_nHeight = height;
    m_hWndParent = parent;
    m_hMenu = menu;
    m_lpParam = param;
}

void CWndAttr::SetWndProc(const wchar_t* className, HINSTANCE instance, WNDPROC proc) {
    // Only the pointer is stored, so the string must stay alive until CreateWnd has used it.
    m_lpClassName = className;
    m_hInstance = instance;
    m_lpfnWndProc = proc;
}

HWND CWndAdapter::CreateWnd(HWND, CWndAttr& attr) {
    // The common controls and OLE need no set-up here.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = attr.m_lpfnWndProc;
    wc.hInstance = attr.m_hInstance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour given as a class brush is its index plus one, which keeps index 0 apart from
    // a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = attr.m_lpClassName;
    if (attr.m_lpClassName) RegisterClassExW(&wc);  // fails harmlessly when already registered
    attr.m_hWnd = CreateWindowExW(attr.m_dwExStyle, attr.m_lpClassName, attr.m_lpWindowName, attr.m_dwStyle, attr.m_x,
                                  attr.m_y, attr.m_nWidth, attr.m_nHeight, attr.m_hWndParent, attr.m_hMenu,
                                  attr.m_hInstance, attr.m_lpParam);
    return attr.m_hWnd;
}

int CWndAdapter::ShowWnd(HWND hwnd) { return ShowWindow(hwnd, SW_SHOW); }

int CWndAdapter::HideWnd(HWND hwnd) { return ShowWindow(hwnd, SW_HIDE); }

void CWndAdapter::CreateRgnWnd(HWND hwnd, int left, int top, int right, int bottom) {
    HRGN rgn = CreateEllipticRgn(left, top, right, bottom);
    if (rgn && !SetWindowRgn(hwnd, rgn, TRUE)) DeleteObject(rgn);  // kept by the window only on success
}

CWndShadow* CWndAdapter::CreateShadowWnd(HINSTANCE instance, HWND parent) {
    CWndShadow* shadow = new CWndShadow();
    if (!CWndShadow::Initialize(instance)) {
        // Create is skipped, so the parent keeps its own procedure; callers must test for -1, as
        // the returned pointer is never null.
        shadow->m_hWnd = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
        return shadow;
    }
    shadow->Create(instance, parent);
    return shadow;
}
