/*
 * Shows a round tray panel that looks see-through because its page is given a picture of the
 * screen behind it. ShowWnd arms a step timer; ShowProc takes the picture and pops the panel up,
 * GrowProc enlarges it, and then Watch runs as a steady tick that renews the picture when the
 * windows or the wallpaper change. Pictures go into a private folder that SetTmpDir has to set up
 * first, and m_made records the files that may be deleted. The folder, that record and the store
 * pointer are shared under m_lock, while most picture state belongs to the window's thread.
 */
#include "TrayPanelWnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "Capture.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "TrayMessageListWnd.h"
#include "ProcessObject.h"
#include "UserFolders.h"
#include "WindowHelpers.h"
#include "WndShadow.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace traypanel;

namespace {

// The payload for page calls that carry no fields of their own.
std::string EmptyMsg() { return PrintAndDelete(MakeMsgObject(nullptr)); }

}  // namespace

CAutoPtr<CTrayPanelWnd> GetTrayPanelObj() { return CProcessObject<CTrayPanelWnd>::Instance().Get(); }

extern "C" int LoadTrayPanelWndManageObj(CTrayPanelWnd** out) {
    CTrayPanelWnd* obj = CProcessObject<CTrayPanelWnd>::Instance().Load();
    if (out) *out = obj;
    return 0;
}

extern "C" int UnLoadTrayPanelWndManageObj() {
    CProcessObject<CTrayPanelWnd>::Instance().Unload();
    return 0;
}

const CPageOps& CTrayPanelWnd::PageTable() {
    using W = CTrayPanelWnd;
    static const TPageOps<W> ops(
        {"CTrayPanelWnd", "tray.html", "JYCCALL", PageAnswer()},
        {
            {"loadComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The page's call just queues the work, because moving and hiding the frame
                 // belongs on the window's thread.
                 w.PostToWindow([&w] { w.LoadComplete(); });
                 return PageAnswer();
             }},
            {"openPersonalspace", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.CallMain("openQ7FirstXML");
                 return PageAnswer();
             }},
            {"switchMainWnd", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Posted, so the panel hides on its own thread while the main program is already
                 // being called.
                 if (HWND frame = w.m_hWnd) PostMessageW(frame, WM_CLOSE, 0, 0);
                 w.CallMain("showMainPanelWnd");
                 return PageAnswer();
             }},
            {"hiddenMsgListWnd", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 if (CTrayMessageListWnd* list = w.m_pList.load()) list->HideLater();
                 return PageAnswer();
             }},
            {"setMsgTypeLocation", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 // The one operation of this table that runs as Worker; it writes to the store.
                 w.SetMsgTypeLocation(a.Text(0));
                 return PageAnswer();
             }},
            // The count the page adds is not read.
            {"showMsgListWnd", "ti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.ShowMsgListWnd(a.Text(0));
                 return PageAnswer();
             }},
        },
        traylist::CallsWith({
            {"JyObject_setUnReadCount", PagePayload::Msg, "type,unreadCount,location"},
            {"JyObject_setSelfPhoto", PagePayload::Msg, "photo"},
            {"JyObject_setOutLineMessage", PagePayload::Msg, "msgType"},
            {"JyObject_setBackGround", PagePayload::Msg, "imagePath"},
            {"JyObject_focusWnd", PagePayload::Msg},
            {"JyObject_blurWnd", PagePayload::Msg},
        }));
    return ops;
}

CTrayPanelWnd::CTrayPanelWnd() : CPageWnd(PageTable()) {
    HDC display = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    // When no display context can be had, the system metric gives the width instead.
    int width = display ? GetDeviceCaps(display, HORZRES) : GetSystemMetrics(SM_CXSCREEN);
    if (display) DeleteDC(display);
    RECT bar{};
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(tray, &bar);
    // The panel's fixed corner, used for placing, capturing and the mouse test alike. A screen
    // 1920 wide with a taskbar 40 high gives (1500, 20). Without a taskbar window bar stays zero
    // and y is 0.
    m_origin = POINT{width - 420, (bar.bottom - bar.top) / 2};
}

CTrayPanelWnd::~CTrayPanelWnd() = default;

// ------------------------------------------------------------ helpers
CAutoPtr<COADatabase> CTrayPanelWnd::Store() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pDb;
}

std::string CTrayPanelWnd::CaptureFolder() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_strFolder;
}

void CTrayPanelWnd::ArmStep(Step step, UINT period) {
    // The step is set before the timer, so a tick finds the step it was armed for. One timer
    // serves all steps, which means that arming a new step replaces the one still waiting.
    m_step = step;
    SetFrameTimer(kTimerStep, period);
}

void CTrayPanelWnd::SetDBObj(COADatabase* db) {
    // Outlives the guard below, so the earlier store is released after the lock has been left.
    CAutoPtr<COADatabase> keep(db);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_pDb, keep);
}

// ------------------------------------------------------------ life
void CTrayPanelWnd::SetTmpDir(bool severalUsers) {
    // With several users the folder is not set here; while it is empty, CaptureBackGround takes no
    // pictures.
    if (severalUsers) return;
    std::string tmp = GetTmpDir();
    if (tmp.empty()) return;
    if (tmp.back() != '/') tmp += '/';
    std::string folder = tmp + "tray/";
    // The pictures hold other programs' screen contents: none survive a login.
    DeleteDirectory("all", folder);
    // A folder that is still there after the deletion is accepted, but must pass the next test.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    struct stat st{};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused, as is a
    // folder that belongs to another user.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return;
    ::chmod(folder.c_str(), 0700);
    std::lock_guard<std::mutex> g(m_lock);
    // Set after all the tests have passed; an early return leaves the previous value. The record
    // of made files starts afresh with the folder.
    m_strFolder = folder;
    m_made.clear();
}

void CTrayPanelWnd::ShowWnd(bool force) {
    m_bShowForced = force;
    // The wait gives no picture yet: the windows are looked at when the tick reaches ShowProc,
    // which also uses up the forced flag.
    ArmStep(Step::Show, 300);
}

void CTrayPanelWnd::HideWnd() {
    // Stops the watching and a growth about to start, but not kTimerStep, so a show armed by
    // ShowWnd still happens after a hide.
    SetFrameTimer(kTimerWatch, 0);
    SetFrameTimer(kTimerGrowStart, 0);
    if (HWND frame = m_hWnd) {
        MoveWindow(frame, 0, 0, 1, 1, TRUE);
        if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, 1, 1, TRUE);
        ShowWindow(frame, SW_HIDE);
    }
    HideMsgListWnd();
}

void CTrayPanelWnd::Logout() {
    HideWnd();
    SetFrameTimer(kTimerGrowStart, 0);
    SetFrameTimer(kTimerStep, 0);
    SetFrameTimer(kTimerWatch, 0);
    SetFrameTimer(kTimerRefresh, 0);
    m_step = Step::None;
    std::set<std::string> made;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Taken out under the lock and deleted after it, so file access does not hold up other
        // threads.
        made.swap(m_made);
    }
    for (const std::string& path : made) ::unlink(path.c_str());
    // These two strings are used without a lock on the window's thread, so a logout from another
    // thread leaves them alone.
    if (OnWindowThread()) {
        m_strLastPicture.clear();
        m_strPrevCapture.clear();
    }
}

void CTrayPanelWnd::LoadComplete() {
    HWND frame = m_hWnd;
    if (!frame) return;
    ShowWindow(frame, SW_HIDE);
    MoveWindow(frame, m_origin.x, m_origin.y, kSize, kSize, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kSize, kSize, TRUE);
}

void CTrayPanelWnd::RefreshBackGround() {
    // Two marks make the next desktop capture a new one: the forced flag, and on the window's
    // thread also a new file name. A new name matters to the page too, since SendBackground skips
    // a path it has just sent.
    m_bRefreshForced = true;
    if (OnWindowThread()) m_strDesktopName = WideToUtf8(GetTimeStampName()) + ".png";
}

// ------------------------------------------------------------ pictures
void CTrayPanelWnd::SendBackground(const std::string& path) {
    // Watch may ask for the same picture at tick after tick; the page hears of it once.
    if (path == m_strLastPicture) return;
    m_strLastPicture = path;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "imagePath", path);
    PostToPage("JyObject_setBackGround", PrintAndDelete(MakeMsgObject(item)));
}

void CTrayPanelWnd::Capture(const std::string& path) {
    // The name is ours alone: made exclusively, only then filled.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Recorded before the picture is written, because Logout and CaptureBackGround delete
            // nothing that is not in m_made.
            m_made.insert(path);
        }
        // The same square that the panel covers at full size, so the picture lines up with what
        // lies behind it.
        RECT r{m_origin.x, m_origin.y, m_origin.x + kSize, m_origin.y + kSize};
        CCapture capture;
        bool saved = false;
        if (HBITMAP bitmap = capture.CopyScreenToBitmap(&r)) {
            GpBitmap* picture = nullptr;
            CLSID png{};
            if (GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &picture) == Gdiplus::Ok &&
                CCapture::GetEncoderClsid(L"image/png", &png) >= 0)
                saved = GdipSaveImageToFile(picture, Utf8ToWide(path).c_str(), &png, nullptr) == Gdiplus::Ok;
            // The picture can exist although the encoder lookup or the saving failed, so it is
            // released on its own test.
            if (picture) GdipDisposeImage(picture);
            DeleteObject(bitmap);
        }
        if (!saved) {
            // A failed capture leaves no empty file behind.
            ::unlink(path.c_str());
            std::lock_guard<std::mutex> g(m_lock);
            m_made.erase(path);
        }
    }
    SendBackground(path);
}

// Handles two kinds of picture. The one named m_strDesktopName is kept and sent again until a
// refresh is asked for. Any other name is a passing picture of the windows behind the panel, and
// the one before it is deleted as the new one is made.
void CTrayPanelWnd::CaptureBackGround(const std::string& name) {
    std::string folder = CaptureFolder();
    if (folder.empty()) return;
    std::string path = folder + name;
    if (name == m_strDesktopName) {
        bool exists = ::access(path.c_str(), F_OK) == 0;
        if (!m_bRefreshForced && exists) {
            SendBackground(path);
            return;
        }
        // Forgotten so that SendBackground passes the path on even when it is the same as before
        // with new contents.
        m_strLastPicture.clear();
        m_bRefreshForced = false;
        if (exists) {
            bool ours;
            {
                std::lock_guard<std::mutex> g(m_lock);
                ours = m_made.count(path) > 0;
            }
            if (ours) ::unlink(path.c_str());
        }
        Capture(path);
        return;
    }
    if (!m_strPrevCapture.empty()) {
        bool ours;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // erase tells whether the file was in the record and takes it out in the same step,
            // under the lock.
            ours = m_made.erase(m_strPrevCapture) > 0;
        }
        if (ours) ::unlink(m_strPrevCapture.c_str());
    }
    m_strPrevCapture = path;
    Capture(path);
}

// A time-stamped name differs from the desktop picture's, so this takes the branch for passing
// pictures.
void CTrayPanelWnd::CaptureNew() { CaptureBackGround(WideToUtf8(GetTimeStampName()) + ".png"); }

// ------------------------------------------------------------ showing
HWND CTrayPanelWnd::DesktopView() {
    HWND progman = FindWindowW(L"Progman", L"Program Manager");
    // The icon view normally sits under Progman. Windows can move it under a WorkerW window, and
    // then the search goes there.
    HWND view = progman ? FindWindowExW(progman, nullptr, L"SHELLDLL_DefView", nullptr) : nullptr;
    return view ? view : FindDesktopWorkerW();
}

// Makes the panel a single pixel well inside its later square, ready to grow. The caller must have
// checked that the frame exists.
void CTrayPanelWnd::ParkSmall() {
    HWND frame = m_hWnd;
    MoveWindow(frame, m_origin.x + 115, m_origin.y + 115, 1, 1, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, 1, 1, TRUE);
}

void CTrayPanelWnd::PopUp() {
    HWND frame = m_hWnd;
    if (!frame) return;
    ParkSmall();
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
    // Starts the chain that opens the panel: after 100 ms OnWindowMessage switches to Step::Grow,
    // and GrowProc then runs on kTimerStep.
    SetTimer(frame, kTimerGrowStart, 100, nullptr);
}

void CTrayPanelWnd::ShowProc() {
    HWND frame = m_hWnd;
    // The timer would repeat; the step is done once. PopUp sets the timer going again for the
    // growth.
    KillTimer(frame, kTimerStep);
    m_step = Step::None;
    HWND covering = nullptr;
    HWND above = GetPrevWndHWND(covering);
    HWND progman = FindWindowW(L"Progman", L"Program Manager");
    HWND view = DesktopView();
    HWND list = nullptr;
    HWND listShadow = nullptr;
    if (CTrayMessageListWnd* l = m_pList.load()) {
        list = l->m_hWnd;
        if (l->m_pShadow && l->m_pShadow->m_hWnd != reinterpret_cast<HWND>(-1)) listShadow = l->m_pShadow->m_hWnd;
    }
    // Another program's window is above. If it covers the panel, the panel is hidden before the
    // capture so that it is not in its own picture. If it is the message list or its shadow,
    // nothing changes, since that window belongs to the panel.
    if (above && above != progman && above != view) {
        if (covering) {
            KillTimer(frame, kTimerWatch);
            HideWnd();
            CaptureNew();
            PopUp();
            m_hBelow = above;
            m_hAbove = nullptr;
        } else if (above == list || (listShadow && above == listShadow)) {
        } else {
            KillTimer(frame, kTimerWatch);
            CaptureNew();
            ShowWindow(frame, SW_HIDE);
            PopUp();
            // Remembered as the window this picture was taken for; Watch compares against it to
            // see when the picture is out of date.
            m_hBelow = above;
            m_hAbove = nullptr;
        }
    } else if (m_bShowForced) {
        KillTimer(frame, kTimerWatch);
        // With just the desktop around, the panel pops up on a forced show alone, and the kept
        // desktop picture may be used again.
        CaptureBackGround(m_strDesktopName);
        m_hBelow = view;
        m_hAbove = nullptr;
        PopUp();
    }
    m_bShowForced = false;
}

// The second half of what Watch begins when it has no usable desktop picture. Watch hides the
// panel and waits 300 ms, so the screen has been redrawn without it when the picture is taken
// here.
void CTrayPanelWnd::DesktopShowProc() {
    HWND frame = m_hWnd;
    KillTimer(frame, kTimerStep);
    m_step = Step::None;
    CaptureBackGround(m_strDesktopName);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
    SetTimer(frame, kTimerGrowStart, 100, nullptr);
}

void CTrayPanelWnd::GrowProc() {
    HWND frame = m_hWnd;
    // Grows by 100 a tick from 30: 30, 130, 230 and so on, while the size is not over kSize. The
    // browser child is resized along with the frame.
    if (m_nGrowSize <= kSize) {
        if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, m_nGrowSize, m_nGrowSize, TRUE);
        MoveWindow(frame, m_origin.x, m_origin.y, m_nGrowSize, m_nGrowSize, TRUE);
        ShowWindow(frame, SW_SHOW);
        m_nGrowSize += 100;
        return;
    }
    KillTimer(frame, kTimerStep);
    m_step = Step::None;
    // Put back for the next opening. Watching starts here, so it does not run against a panel that
    // is still growing.
    m_nGrowSize = 30;
    SetTimer(frame, kTimerWatch, 100, nullptr);
}

void CTrayPanelWnd::Watch() {
    HWND frame = m_hWnd;
    if (!frame) return;
    // Owned by the desktop view, the panel stays on the desktop.
    HWND view = DesktopView();
    // The owner is set again when the desktop view has changed, as it does when Explorer restarts
    // and makes a new one.
    if (view && view != m_hDesktopOwner) {
        SetWindowLongPtrW(frame, GWLP_HWNDPARENT, LONG_PTR(view));
        m_hDesktopOwner = view;
    }
    WCHAR wallpaper[260] = {};
    SystemParametersInfoW(SPI_GETDESKWALLPAPER, 260, wallpaper, 0);
    std::wstring path = wallpaper;
    int kb = GetFileSizeKB(path);
    if (!m_bWallpaperKept) {
        // The first tick just notes the wallpaper, as there is nothing to compare with yet. Later
        // a new path or a new size counts as a change, which also catches a file replaced under
        // the same name.
        m_bWallpaperKept = true;
        m_strWallpaper = path;
        m_nWallpaperKB = kb;
    } else if (path != m_strWallpaper || kb != m_nWallpaperKB) {
        m_strWallpaper = path;
        m_nWallpaperKB = kb;
        // Setting the timer again restarts it, so several quick changes lead to one refresh, two
        // seconds after the last.
        SetTimer(frame, kTimerRefresh, 2000, nullptr);
    }
    HWND below = GetBackWndHWND();
    HWND progman = FindWindowW(L"Progman", L"Program Manager");
    bool onDesktop = m_hDesktopOwner && (below == view || below == m_hDesktopOwner || below == progman);
    std::string folder = CaptureFolder();
    bool desktopPicture = !folder.empty() && ::access((folder + m_strDesktopName).c_str(), F_OK) == 0;
    if (onDesktop) {
        HWND covering = nullptr;
        HWND above = GetPrevWndHWND(covering);
        if (!above) {
            // With a current picture the call sends it if the page does not have it yet. Otherwise
            // the watch stops, the panel is hidden and parked, and DesktopShowProc takes a new
            // picture; GrowProc starts the watch again at the end.
            if (desktopPicture && !m_bRefreshForced) {
                CaptureBackGround(m_strDesktopName);
            } else {
                KillTimer(frame, kTimerWatch);
                ShowWindow(frame, SW_HIDE);
                ParkSmall();
                m_step = Step::DesktopShow;
                SetTimer(frame, kTimerStep, 300, nullptr);
            }
        } else if (desktopPicture) {
            CaptureBackGround(m_strDesktopName);
        } else {
            RECT r{};
            GetWindowRect(above, &r);
            if (above == m_hAbove || covering || above == progman) {
                // For a window already known, a new picture is due just when it was moved or
                // resized: a left edge going from 100 to 120 captures, an unchanged rectangle does
                // not.
                if ((r.left != m_rcAbove.left || r.top != m_rcAbove.top || r.right != m_rcAbove.right || r.bottom != m_rcAbove.bottom)) {
                    m_rcAbove = r;
                    // Hidden around the capture, or the panel would be photographed instead of
                    // what is behind it.
                    ShowWindow(frame, SW_HIDE);
                    CaptureNew();
                    ShowWindow(frame, SW_SHOW);
                }
            } else {
                // A new window above: its rectangle is kept too, so the next
                // tick does not capture the same screen again.
                m_rcAbove = r;
                ShowWindow(frame, SW_HIDE);
                CaptureNew();
                ShowWindow(frame, SW_SHOW);
            }
        }
        m_hBelow = below;
        m_hAbove = above;
        return;
    }
    // Off the desktop, a different window below means an outdated picture. While something covers
    // the panel, m_hBelow keeps its old value, so the change is noticed again at a later tick once
    // the view is free.
    if (m_hBelow && m_hBelow != below) {
        HWND covering = nullptr;
        GetPrevWndHWND(covering);
        if (!covering) {
            ShowWindow(frame, SW_HIDE);
            CaptureNew();
            ShowWindow(frame, SW_SHOW);
            m_hBelow = below;
        }
    }
}

// ------------------------------------------------------------ the tray list and the store
void CTrayPanelWnd::ShowMsgListWnd(const std::string& type) {
    if (CTrayMessageListWnd* list = m_pList.load()) list->WantShown(type);
}

void CTrayPanelWnd::HideMsgListWnd() {
    if (CTrayMessageListWnd* list = m_pList.load()) {
        // A direct call is possible on the window's thread, which the list is taken to share. From
        // elsewhere WM_CLOSE is posted, which the list answers by hiding.
        if (OnWindowThread())
            list->HideWnd();
        else if (list->m_hWnd)
            PostMessageW(list->m_hWnd, WM_CLOSE, 0, 0);
    }
}

void CTrayPanelWnd::RemoveMsg(const std::string& type, const std::string& itemid) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "ignroID", itemid);
    JsonAddText(item, "ignrotype", type);
    JsonAddText(item, "unreadCount", "0");
    // Printed once and sent to both pages, so the list and the panel drop the same entry.
    std::string text = PrintAndDelete(MakeMsgObject(item));
    if (CTrayMessageListWnd* list = m_pList.load()) list->PostToPage("JyObject_setRemoveMessage", text);
    PostToPage("JyObject_setRemoveMessage", text);
}

void CTrayPanelWnd::SetMsgTypeLocation(const std::string& text) {
    if (CAutoPtr<COADatabase> db = Store()) db->InsertUserSetValue("jy_set_TrayPanel_TypeLocation", text, "com");
}

std::string CTrayPanelWnd::GetMsgTypeLocation() {
    std::string value;
    CAutoPtr<COADatabase> db = Store();
    // Nothing saved and no store look the same to the caller: an empty text.
    if (!db || db->SelectUserSetValueWithKey("jy_set_TrayPanel_TypeLocation", value) == -1) return std::string();
    return value;
}

// ------------------------------------------------------------ page and window
LRESULT CTrayPanelWnd::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            // A close hides the panel and the list, and keeps the window for the next show.
            HideWnd();
            return 0;
        case WM_TIMER:
            switch (wParam) {
                case kTimerStep:
                    switch (m_step.load()) {
                        case Step::Show: ShowProc(); break;
                        case Step::DesktopShow: DesktopShowProc(); break;
                        case Step::Grow: GrowProc(); break;
                        // A tick left over after its step was cleared stops the timer instead of
                        // repeating for nothing.
                        case Step::None: KillTimer(hwnd, kTimerStep); break;
                    }
                    break;
                case kTimerGrowStart:
                    KillTimer(hwnd, kTimerGrowStart);
                    m_step = Step::Grow;
                    // Windows raises so short a period to its own minimum, so the growth runs at
                    // the fastest rate a window timer allows.
                    SetTimer(hwnd, kTimerStep, 1, nullptr);
                    break;
                case kTimerWatch:
                    Watch();
                    break;
                case kTimerRefresh:
                    KillTimer(hwnd, kTimerRefresh);
                    // Runs on the window's thread here, so the desktop picture gets its new name
                    // as well as the forced flag.
                    RefreshBackGround();
                    break;
                default:
                    break;
            }
            return 1;
        default:
            return 1;
    }
}

LRESULT CTrayPanelWnd::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MOUSEMOVE) {
        POINT p{};
        GetCursorPos(&p);
        double dx = double(p.x) - double(m_origin.x + 165);
        double dy = double(p.y) - double(m_origin.y + 165);
        // The window is square but the panel counts as a circle around its middle. With the corner
        // at (1500, 20) the middle is (1665, 185); a cursor at (1695, 225) is 30 and 40 away, so
        // the distance is 50. Outside the radius the page is told of the blur at each move and the
        // move itself is not passed on.
        if (std::sqrt(dx * dx + dy * dy) > double(kRadius)) {
            m_bInside = false;
            PostToPage("JyObject_blurWnd", EmptyMsg());
            return 0;
        }
        // Focus is reported on entering the circle, not at each move within it. The move then goes
        // on to the page as usual.
        if (!m_bInside) {
            m_bInside = true;
            PostToPage("JyObject_focusWnd", EmptyMsg());
        }
    }
    return CPageWnd::MyWebProc(hwnd, msg, wParam, lParam);
}
