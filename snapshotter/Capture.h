// The screen capture. Other code uses a copy of part of the screen into a
// new bitmap and the GDI+ encoder of a picture type; the chat opens the
// capture window: the frozen screen, a selection the user drags, adjusts
// and marks, then finishes (PNG file, clipboard, callback) or cancels.
// Everything runs on the thread that opened the window.
#pragma once

#include <array>
#include <string>

#include "SelfToolkit.h"
#include "gdi.h"
#include "gdiplus.h"
#include "windows_shim.h"

class CPngImage2;

// (folder, file name), both UTF-8; the result is not used.
typedef int (*CaptureCallBackFun)(std::string folder, std::string file);

class CCapture : public SELF_TOOLKIT::CBaseRef {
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

    // ---- the capture window
    void SetIsCompatibleMode(bool on) { m_bCompatibleMode = on; }
    void SetCallBackFun(CaptureCallBackFun callback) { m_pfnCallback = callback; }
    // Opens the window (nothing while one is open); 0. The window handle is
    // not used: the capture window has no owner.
    int CreateWndAndWebView(HINSTANCE instance, HWND owner);
    // Puts the bitmap on the clipboard, which owns it from then on; false
    // (the bitmap still the caller's) when the clipboard cannot take it.
    bool Clipboard(HBITMAP bitmap);
    // Saves the selection less 5 pixels on each side as PNG; an empty path
    // means the picture folder and a new name. False when nothing was written.
    bool SaveToFile(std::wstring path);
    bool SaveAnotherFile(HWND owner);
    void ReturnResult();
    void Exit();
    void StartBrush() { m_nTool = 1; }
    void StartRect() { m_nTool = 2; }
    void StartEllipse() { m_nTool = 3; }
    static void CalRect(RECT* rect);
    RECT CalRect(RECT& out);
    static char* WcharToChar(const wchar_t* text);

    void OnLButtonDown(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonDBClk(int x, int y);
    void OnEnterKey();
    void MoveMouse();
    void DrawFrame();
    void DrawTool(HDC dc);
    void DrawPoint(HDC dc);
    void DrawLine(int x, int y);
    void Lable(int x, int y);
    void LableBrush(int x, int y);
    void LableRect(int x, int y);
    void LableElli(int x, int y);
    static ATOM MyRegisterClass(HINSTANCE instance);
    LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // ---- read by tests and the benchmark
    HWND GetCaptureWnd() const { return m_hWnd; }
    bool IsOpen() const { return m_bOpen; }
    RECT GetSelection() const { return m_rcSelect; }
    RECT GetToolbarRect() const { return m_rcTool[5]; }
    int GetToolbarRight() const { return m_nToolRight; }
    int GetToolbarTop() const { return m_nToolTop; }
    bool ToolbarInside() const { return m_bToolInside; }
    bool SizeTextShown() const { return m_bSizeText; }
    RECT GetSizeTextRect() const { return m_rcSizeText; }
    std::wstring GetFolder() const { return m_strFolder; }
    std::wstring GetFileName() const { return m_strFileName; }
    void SetFolder(const std::wstring& folder) { m_strFolder = folder; }
    // The save-as dialog's title and the name of its file type, in the
    // user's language (empty: the built-in ones).
    void SetSaveAsTexts(const std::wstring& title, const std::wstring& fileType) {
        m_strSaveTitle = title;
        m_strSaveType = fileType;
    }
    // The toolbar buttons' tips in the user's language, in the order brush,
    // ellipse, rectangle, save as, cancel, finish (empty: no tip).
    void SetToolTips(const std::array<std::wstring, 6>& tips) { m_strToolTips = tips; }
    // The button whose tip the pointer shows now; -1 none.
    int GetToolTipButton() const { return m_nTipButton; }
    // Copies the base bitmap into the window at full size (the least any
    // redraw costs).
    void PaintBase();

    static constexpr int kInset = 5;
    static constexpr int kToolHeight = 36;

protected:
    ULONG_PTR m_gdiplusToken = 0;

private:
    void LoadImages();
    void Layout(int x, int y, int w, int h);
    void RetakeBase();
    void Finish();
    bool HasSelectionArea() const;
    // The redraw's back buffer and the base with the mask stretched over the
    // whole screen (made once per base), so a redraw is a few copies.
    HBITMAP Dimmed(HDC like);
    void ReleaseBuffers();
    // The tip of the button under the pointer (none while no toolbar shows).
    void UpdateToolTip(int x, int y);

    HWND m_hWnd = nullptr;
    HWND m_hPosWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    CaptureCallBackFun m_pfnCallback = nullptr;
    std::wstring m_strFolder;
    std::wstring m_strSaveTitle, m_strSaveType;
    std::array<std::wstring, 6> m_strToolTips;
    int m_nTipButton = -1;
    std::wstring m_strFileName = L"test.jpg";
    POINT m_ptLast{0, 0};
    HBITMAP m_hBase = nullptr;
    HDC m_hBufferDC = nullptr;
    HBITMAP m_hBuffer = nullptr;
    HGDIOBJ m_hBufferOld = nullptr;
    HBITMAP m_hDimmed = nullptr;
    RECT m_rcSelect{0, 0, 0, 0};
    RECT m_rcHandles[8]{};
    RECT m_rcTool[6]{};
    RECT m_rcSizeText{0, 0, 0, 0};
    CPngImage2* m_pMask = nullptr;
    CPngImage2* m_pDot = nullptr;
    CPngImage2* m_pAction = nullptr;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    int m_nDragMode = 0;
    int m_nToolRight = 0;
    int m_nToolTop = 0;
    bool m_bHasSelection = false;
    bool m_bAdjustable = false;
    bool m_bSelecting = true;
    bool m_bMarkStarted = false;
    bool m_bMaskNotInBase = true;
    bool m_bHideDecorations = false;
    bool m_bToolInside = false;
    bool m_bToolHidden = false;
    bool m_bSizeText = false;
    bool m_bDrawMask = true;
    bool m_bImagesNotLoaded = true;
    bool m_bCompatibleMode = false;
    POINT m_ptMarkFirst{0, 0};
    POINT m_ptMarkCurrent{0, 0};
    int m_nTool = 0;
    bool m_bOpen = false;
};

extern "C" {
__attribute__((visibility("default"))) int LoadCaptureWndObj(CCapture** out);
__attribute__((visibility("default"))) int UnLoadCaptureWndObj();
}
