// The soft drop shadow of a page window: a layered, click-through popup
// owned by the window, a little larger than it, holding a blurred outline
// with a transparent hole where the window lies. It follows the window by
// subclassing it.
#pragma once

#include <cstdint>
#include <vector>

#include "gdi.h"
#include "windows_shim.h"

struct ShadowParams {
    uint8_t darkness = 30;  // alpha of the core
    uint8_t sharpness = 7;  // width of the blurred edge
    int8_t size = 5;        // reach beyond each side of the window
    int8_t xOffset = 0;
    int8_t yOffset = 0;
    COLORREF color = 0;
};

// One row of a window's shape: columns [start, end); empty when start >= end.
struct ShadowSpan {
    int start;
    int end;
};

// The rows of a W x H window's shape: the whole rectangle for a null region,
// else the first and last column of each row inside the region (an empty
// row is (W, 0)).
std::vector<ShadowSpan> ShadowSpansOfRegion(HRGN region, int width, int height);

// The shadow picture of a W x H window with that shape: (W + 2 size) x
// (H + 2 size) premultiplied 32-bit pixels, rows top to bottom. Empty for a
// window without area.
std::vector<uint32_t> BuildShadowImage(int width, int height, const std::vector<ShadowSpan>& spans,
                                       const ShadowParams& params);

class CWndShadow {
public:
    CWndShadow();
    virtual ~CWndShadow();

    HWND m_hWnd;                // the layered popup; (HWND)-1 when none could be made
    WNDPROC m_OriParentProc;    // the window's procedure before subclassing
    uint8_t m_Status;           // 1 enabled, 2 shadow shown, 4 window visible, 8 composition on
    uint8_t m_nDarkness;
    uint8_t m_nSharpness;
    int8_t m_nSize;
    int8_t m_nxOffset;
    int8_t m_nyOffset;
    COLORREF m_Color;

    enum : uint8_t { SS_ENABLED = 1, SS_VISIABLE = 2, SS_PARENTVISIBLE = 4, SS_DISABLEDBYAERO = 8 };

    // Makes the shadow window for the parent and subclasses the parent.
    void Create(HINSTANCE instance, HWND parent);
    // Rebuilds the picture and puts it on the shadow window.
    void Update(HWND parent);
    // Shows or hides the shadow as the parent's state and composition say.
    void ShowShadow(HWND parent);

    ShadowParams Params() const;

    static LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // Binds the layered-window call and composition query, registers the
    // window class. False when layered windows are missing.
    static bool Initialize(HINSTANCE instance);
};

// What the shadow needs of the desktop, replaceable in tests: the
// layered-window call (null: the system has none) and the composition query
// (null: unknown, counts as off).
struct ShadowPlatform {
    BOOL (*updateLayeredWindow)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);
    BOOL (*isCompositionEnabled)();
};
// Replaces the bindings; the next CreateShadowWnd binds them again.
void SetShadowPlatformForTest(const ShadowPlatform& platform);
void RestoreShadowPlatform();
