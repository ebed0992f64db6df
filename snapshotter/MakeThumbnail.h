// Reduced and grey copies of pictures (chat pictures, member photos, large
// inline mail images).
#pragma once

#include <string>

#include "SelfToolkit.h"
#include "gdiplus.h"

class CMakeThumbnail : public SELF_TOOLKIT::CBaseRef {
public:
    // The first one made starts the imaging layer (once per process).
    CMakeThumbnail();
    ~CMakeThumbnail();

    // mode 1: fit within 100 x 100, written as BMP; mode 2: fit within
    // 2000 x 2000, written as JPEG when dst ends in .jpg/.jpeg, else PNG; any
    // other mode: same size, BMP. Smaller pictures keep their size; a source
    // path containing ".gif" is copied unchanged. False when the source cannot
    // be read or the target cannot be written.
    bool MakeThumbnail(std::wstring src, std::wstring dst, int mode);
    // Grey copy as PNG; fully transparent pixels stay as they are.
    bool CreateGrayPngFromColorImage(std::wstring src, std::wstring dst);
    // 1 and the encoder's class id when there is an encoder of that MIME type, else 0.
    int GetImageCLSID(const wchar_t* mime, GUID* clsid);
    // The encoder's index and class id, or -1.
    int GetEncoderClsid(std::wstring mime, GUID* clsid);
    // (r*299 + g*587 + b*114 + 500) / 1000
    int CaculateAshValue(int& r, int& g, int& b);

    // Size of the reduced copy for a w x h picture in that mode (never below 1).
    static void ThumbnailSize(unsigned w, unsigned h, int mode, unsigned& outW, unsigned& outH);
};
