// Run-time binding of the layered-window function and window transparency
// (the main program's panels, the picture viewer's backdrop).
#pragma once

#include "gdi.h"

typedef int (*LayeredWindowAttributesFunc)(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);

class CTransParent {
public:
    // 1 when bound now, 0 when already bound or when the module or the
    // function is missing. Safe from any thread.
    static int LoadUser32DLL();
    // Binds first when needed (0 when that fails), then applies the values; 1.
    static int ChangeTransparency(HWND hwnd, COLORREF key, unsigned alpha, DWORD flags);
    // Adds the layered style, then ChangeTransparency with LWA_ALPHA when
    // useAlpha is non-zero, else LWA_COLORKEY; 1.
    static int SetTransparentWnd(HWND hwnd, COLORREF key, unsigned alpha, int useAlpha);
    // Lets go of the module when one is held; 1.
    static int FreeUser32DLL();

    // Read them under no assumption of stability while other threads bind
    // or free; the class itself only touches them under its lock.
    static LayeredWindowAttributesFunc m_pFunc;
    static HMODULE m_hInstance;
    static bool initialized;
};
