// The picture viewer: one picture centred on the screen over a dark,
// half-transparent backdrop with a small close button. Dragging either
// window moves both; a click without a move closes. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "SelfToolkit.h"
#include "gdi.h"
#include "gdiplus.h"
#include "windows_shim.h"

class CPicture : public SELF_TOOLKIT::CBaseRef {
public:
    CPicture();
    virtual ~CPicture();
    CPicture(const CPicture&) = delete;
    CPicture& operator=(const CPicture&) = delete;

    // Closes what is shown and shows the picture at the UTF-8 path; 0. The
    // window handle is not used.
    int CreateWndAndWebView(HINSTANCE instance, HWND owner, std::string path);
    // Path emptied, windows destroyed, bitmaps released.
    void MyDestroy();
    HWND GetMyWnd() const { return m_hWnd; }
    HWND GetChildWnd() const { return m_hChildWnd; }
    HWND GetCloseButton() const { return m_hButton; }
    HBITMAP* GetMyHBITMAP() { return &m_hBitmap; }
    std::string GetPicturePath() const { return m_strPath; }
    void SetPictureEmpty() { m_strPath.clear(); }
    // The windows' title in the user's language (empty: the built-in names).
    void SetTitle(const std::wstring& title) { m_strTitle = title; }

    // The fitting rules: with the picture's (w, h) and the backdrop's
    // (ww, wh) on a screen of sw x sh; true when the picture must be
    // scaled to the new (w, h).
    static bool CalWndSize(int& w, int& h, int& ww, int& wh, int sw, int sh);
    bool CalWndSize(int& w, int& h, int& ww, int& wh);
    // A new bitmap of w x h drawn with high-quality bicubic interpolation.
    static Gdiplus::Bitmap* ScaleBitmap(Gdiplus::Bitmap* source, unsigned w, unsigned h);
    void OnPaint(HWND hwnd);
    static bool CheckWindowVersionIsXP() { return false; }
    static ATOM MyRegisterClass(HINSTANCE instance);

    // The window procedure's steps (one object per library).
    LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    static constexpr int kMargin = 45;
    static constexpr int kDefaultWidth = 600;
    static constexpr int kDefaultHeight = 400;
    static constexpr BYTE kBackdropAlpha = 150;
    static constexpr int kCloseId = 1234;
    static constexpr int kCloseSize = 24;
    // A press this soon after opening is the rest of the double-click that
    // opened the viewer (Windows' double-click time), not a click on it.
    static constexpr DWORD kOpeningClickMs = 500;

private:
    void ReleaseBitmaps();

    std::string m_strPath;
    HWND m_hWnd = nullptr;
    HWND m_hChildWnd = nullptr;
    HWND m_hButton = nullptr;
    HBITMAP m_hBitmap = nullptr;
    std::unique_ptr<Gdiplus::Bitmap> m_pBitmap;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    ULONG_PTR m_gdiplusToken = 0;
    std::wstring m_strTitle;

    // The drag shared by both windows.
    bool m_bPressed = false;
    DWORD m_openedAt = 0;  // GetTickCount when shown
    POINT m_pressPoint{0, 0};
    RECT m_pressWnd{0, 0, 0, 0};
    RECT m_pressChild{0, 0, 0, 0};
};

extern "C" {
__attribute__((visibility("default"))) int LoadPictureObj(CPicture** out);
__attribute__((visibility("default"))) int UnLoadPictureObj();
}
