// The screen capture. What other code uses of it: a copy of part of the
// screen into a new bitmap, and the GDI+ encoder for a picture type. The
// capture window itself builds on this class.
#pragma once

#include "gdi.h"
#include "gdiplus.h"
#include "windows_shim.h"

class CCapture {
public:
    CCapture();
    virtual ~CCapture();
    CCapture(const CCapture&) = delete;
    CCapture& operator=(const CCapture&) = delete;

    // A new bitmap with the screen contents of the rectangle (left and top
    // below 0 count as 0); null for an empty rectangle. The caller deletes
    // it with DeleteObject.
    virtual HBITMAP CopyScreenToBitmap(LPRECT rect);
    // The GDI+ encoder of a MIME type ("image/png"): fills clsid and answers
    // its index; -1 when there is none or the list is empty.
    static int GetEncoderClsid(const WCHAR* mime, CLSID* clsid);

protected:
    ULONG_PTR m_gdiplusToken = 0;
};
