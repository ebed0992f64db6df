// One picture for drawing with alpha on a device context (the capture
// window's mask, handle dots and toolbar).
#pragma once

#include <memory>

#include "SelfToolkit.h"
#include "gdiplus.h"

class CPngImage2 : public SELF_TOOLKIT::CBaseRef {
public:
    // The first one made starts the imaging layer (once per process).
    CPngImage2();
    // Copies share the picture; it is released with the last of them.
    CPngImage2(const CPngImage2& other);
    CPngImage2& operator=(const CPngImage2& other);
    virtual ~CPngImage2();

    // False when a picture is already held. Otherwise loads the file and
    // answers true; whether the picture is usable is IsNull's answer. The
    // instance handle is not used.
    bool LoadImageW(HINSTANCE instance, const wchar_t* path);
    // Loads nothing; always false.
    bool LoadImageW(const wchar_t* path);

    // True when no picture is held or its last status is an error (cleared).
    bool IsNull();
    UINT GetWidth();
    UINT GetHeight();

    // Pixel units, alpha blended; false when no picture is held.
    bool DrawImage(HDC hdc, int x, int y);
    bool DrawImage(HDC hdc, int x, int y, int w, int h, int sx, int sy);
    bool DrawImage(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh);

    bool DestroyImage();
    Gdiplus::Image* GetImage() const { return m_pImage.get(); }
    Gdiplus::Image* operator->() const { return m_pImage.get(); }

private:
    std::shared_ptr<Gdiplus::Image> m_pImage;
};
