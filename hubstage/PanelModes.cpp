/*
 * Switches the main panel between its display modes and animates its slides. The bits of panelMode
 * choose the path: with the round bit set the main panel is hidden and the tray panel's show
 * callback runs, otherwise ShowPanelByMode and TogglePanelMode wait on a one-shot timer before
 * showing the panel. A slide is a chain of timer ticks on the panel's frame, each of which moves
 * the window once and stores the next offset in one shared Modes object. That object has no lock,
 * so these calls must stay on the UI thread.
 */
#include "PanelModes.h"

#include <algorithm>
#include <memory>

#include "PageFrames.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "gdi.h"
#include "globalization.h"

namespace {

// UI thread only.
struct Slide {
    // Pixels travelled so far, from 0 to kPanelWidth. A finished slide resets both fields, so the
    // next one starts at full speed again.
    int offset = 0;
    int step = 20;
};
struct Modes {
    Slide in, out;
    bool slidIn = false;
    int screenWidth = 0, usableHeight = 0;  // measured at the first slide in
    int outHeight = 0, outLeft = 0;         // measured at the first slide out
    bool outMeasured = false;
    // Set with the language; until then the configured language's.
    std::wstring roundName, inPlaceName, slideName;
};
Modes& M() {
    static Modes modes;
    return modes;
}

CProgramState& St() { return ProgramState(); }
bool Has(int bit) { return (St().panelMode.load() & bit) != 0; }

// Without a task bar the rectangle stays zero and usableHeight equals fullHeight. A 1080 pixel
// screen with a 40 pixel bar gives 1040.
void ScreenSize(int& width, int& usableHeight, int& fullHeight) {
    HDC dc = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    width = GetDeviceCaps(dc, HORZRES);
    fullHeight = GetDeviceCaps(dc, VERTRES);
    DeleteDC(dc);
    RECT bar{0, 0, 0, 0};
    if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(taskbar, &bar);
    usableHeight = fullHeight - (bar.bottom - bar.top);
}

// The panel and its browser window move together.
void MovePanel(HWND panel, int x, int y, int width, int height) {
    MoveWindow(panel, x, y, width, height, TRUE);
    SELF_TOOLKIT::CAutoPtr<CCommonWnd> wnd = FindPageWnd(wndname::kMainPanel);
    HWND browser = nullptr;
    if (wnd) {
        // The handle is copied under the lock and used after its release: MoveWindow runs window
        // procedures before it returns, and they must not run with the lock held.
        SELF_TOOLKIT::CMyAutoLock lock(&RoutingLock());
        browser = wnd->m_hBrowserWnd;
    }
    if (browser) MoveWindow(browser, 0, 0, width, height, TRUE);
}

// The offset runs 0, 20 and so on to 280, then 290, 300 and 304: the step falls to 10 at 280 and
// to 5 at 300, and min cuts the final 305 to the panel width. The equality tests need offsets that
// land exactly on 280 and 300, and both slides end only on an exact kPanelWidth.
void Advance(Slide& s) {
    if (s.offset == 280)
        s.step = 10;
    else if (s.offset == 300)
        s.step = 5;
    s.offset = std::min(s.offset + s.step, kPanelWidth);
}

void CALLBACK SlideInTimerProc(HWND, UINT, UINT_PTR, DWORD) { SlideInMainPanel(); }
void CALLBACK SlideOutTimerProc(HWND, UINT, UINT_PTR, DWORD) { SlideOutMainPanel(); }

void HideMainPanel() {
    if (HWND panel = FindPageFrame(wndname::kMainPanel)) ShowWindow(panel, SW_HIDE);
}

}  // namespace

std::wstring RoundPanelModeName() {
    return M().roundName.empty() ? ProgramTexts().Hubstage_SetPendingLocalizationText_8() : M().roundName;
}
std::wstring InPlaceModeName() {
    return M().inPlaceName.empty() ? ProgramTexts().Hubstage_SetPendingLocalizationText_9() : M().inPlaceName;
}
std::wstring SlideModeName() {
    return M().slideName.empty() ? ProgramTexts().Hubstage_SetPendingLocalizationText_10() : M().slideName;
}

void LoadShowPanelMode() {
    SELF_TOOLKIT::CAutoPtr<COADatabase> store = St().Store();
    if (!store) return;
    std::string value;
    store->SelectUserSetValueWithKey("jy_set_ShowPanelMode", value);
    // No stored value leaves the current mode alone; text that is not a number becomes 0, which
    // sets no mode bit.
    if (!value.empty()) St().panelMode = atoi(value.c_str());
}

void SaveShowPanelMode() {
    SELF_TOOLKIT::CAutoPtr<COADatabase> store = St().Store();
    if (!store) return;
    store->InsertUserSetValue("jy_set_ShowPanelMode", std::to_string(St().panelMode.load()), "com");
}

void ShowPanelByMode(bool active) {
    if (Has(kModeRoundPanel)) {
        HideMainPanel();
        if (auto show = St().Calls().trayPanelShow) show(active);
        return;
    }
    // Setting the same timer again restarts its wait, so several calls within 100 ms end in one
    // showing.
    SetTimer(GetHiddenMainWnd(), kTimerShowPanel, 100, PanelSlideTimerProc);
}

void CALLBACK PanelSlideTimerProc(HWND hwnd, UINT, UINT_PTR, DWORD) {
    // A Windows timer repeats until it is killed, so this makes it fire once.
    KillTimer(hwnd, kTimerShowPanel);
    PanelCalls calls = St().Calls();
    if (calls.trayPanelHide) calls.trayPanelHide();
    int mode = St().panelMode.load();
    if (mode & kModeInPlace) {
        ShowMainPanelFixed();
        if (calls.mainPanelSetMovable) calls.mainPanelSetMovable(true);
    } else {
        SlideInMainPanel();
        if (calls.mainPanelSetMovable) calls.mainPanelSetMovable(false);
    }
}

void TogglePanelMode() {
    if (St().severalUsers) return;
    // Only the round bit flips. The in-place and slide bits survive, so a second toggle returns to
    // the earlier mode.
    St().panelMode ^= kModeRoundPanel;
    if (Has(kModeRoundPanel)) {
        HideMainPanel();
        if (auto show = St().Calls().trayPanelShow) show(true);
    } else {
        SetTimer(GetHiddenMainWnd(), kTimerShowPanel, 100, PanelSlideTimerProc);
    }
    NotifyShowModeChange();
    St().panelTouched = true;
}

void ShowCurrentPanel() {
    if (Has(kModeRoundPanel)) {
        HideMainPanel();
        if (auto show = St().Calls().trayPanelShow) show(false);
    } else if (Has(kModeInPlace)) {
        ShowFrameInFront(FindPageFrame(wndname::kMainPanel));
    } else if (!M().slidIn) {
        SlideInMainPanel();
    } else {
        SELF_TOOLKIT::CAutoPtr<CCommonWnd> panel = FindPageWnd(wndname::kMainPanel);
        // A panel that is slid in but covered slides in again, which brings it to the front; an
        // uncovered one slides out.
        if (panel && panel->IsCoveredByOtherWindow())
            SlideInMainPanel();
        else
            SlideOutMainPanel();
    }
    St().panelTouched = true;
}

void ShowHidePanelHotKey() {
    if (Has(kModeRoundPanel)) {
        if (auto show = St().Calls().trayPanelShow) show(false);
        if (HWND tray = FindPageFrame(wndname::kTrayPanel)) {
            SetForegroundWindow(tray);
            BringWindowToTop(tray);
        }
    } else if (Has(kModeInPlace)) {
        // A panel minimised to the task bar comes back as a hidden one does.
        HWND panel = FindPageFrame(wndname::kMainPanel);
        if (panel && IsWindowVisible(panel) && !IsIconic(panel))
            ShowWindow(panel, SW_HIDE);
        else
            ShowFrameInFront(panel);
    } else if (!St().OwnJid().empty()) {
        ShowCurrentPanel();
    } else {
        // With neither the round nor the in-place bit set and no own JID, the login frame comes up
        // instead of the panel.
        ShowFrameInFront(FindPageFrame(wndname::kLogin));
    }
    St().panelTouched = true;
}

void NotifyShowModeChange() {
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray();
    if (!tray) return;
    // The round bit is tested first because it can be set together with another mode's bit.
    std::wstring name = Has(kModeRoundPanel) ? RoundPanelModeName()
                        : Has(kModeInPlace)  ? InPlaceModeName()
                                             : SlideModeName();
    const CGlobalization& texts = ProgramTexts();
    tray->ShowBalloon(texts.Hubstage_NotifyShowModeChange_1() + name + texts.Hubstage_NotifyShowModeChange_2());
}

void SlideInMainPanel() {
    HWND panel = FindPageFrame(wndname::kMainPanel);
    if (!panel) return;
    Modes& m = M();
    if (!Has(kModeSlide)) {
        ShowFrameInFront(panel, SW_SHOW);
        St().panelTouched = true;
        return;
    }
    // The offset is 0 at the start of each slide, so the screen is measured afresh there and later
    // ticks reuse the figures.
    if (m.in.offset == 0 || m.usableHeight == 0) {
        int fullHeight;
        ScreenSize(m.screenWidth, m.usableHeight, fullHeight);
        ShowFrameInFront(panel, SW_SHOW);
    }
    MovePanel(panel, m.screenWidth - m.in.offset, 0, kPanelWidth, m.usableHeight);
    if (m.in.offset == kPanelWidth) {
        m.slidIn = true;
        KillTimer(panel, kTimerSlide);
        m.in = Slide{};
    } else {
        Advance(m.in);
        // Windows' timers run no faster than every 10 ms.
        SetTimer(panel, kTimerSlide, 5, SlideInTimerProc);
    }
    St().panelTouched = true;
}

void SlideOutMainPanel() {
    HWND panel = FindPageFrame(wndname::kMainPanel);
    if (!panel) return;
    Modes& m = M();
    // Later ticks must not read the rectangle again, as the panel has already moved: from a left
    // edge of 1616 they go to 1636, 1656 and on to 1920, each counted from the first reading.
    if (!m.outMeasured) {
        RECT r;
        GetWindowRect(panel, &r);
        m.outHeight = r.bottom - r.top;
        m.outLeft = r.left;
        m.outMeasured = true;
    }
    MovePanel(panel, m.outLeft + m.out.offset, 0, kPanelWidth, m.outHeight);
    if (m.out.offset == kPanelWidth) {
        m.slidIn = false;
        KillTimer(panel, kTimerSlide);
        m.out = Slide{};
        ShowWindow(panel, SW_HIDE);
        return;
    }
    Advance(m.out);
    // Both slides use the same timer id on the same window, so this replaces a pending slide-in
    // tick.
    SetTimer(panel, kTimerSlide, 5, SlideOutTimerProc);
}

void ShowMainPanelFixed() {
    HWND panel = FindPageFrame(wndname::kMainPanel);
    if (!panel) return;
    int width, usableHeight, fullHeight;
    ScreenSize(width, usableHeight, fullHeight);
    if (Has(kModeSlide)) {
        ShowWindow(panel, SW_HIDE);
        MovePanel(panel, width - kPanelWidth, 0, kPanelWidth, usableHeight);
        SlideInMainPanel();
    } else {
        RECT r;
        GetWindowRect(panel, &r);
        // A panel of the right size keeps its position. Otherwise, on a 1920 by 1080 screen, it
        // goes to x 1606 and y 232, which leaves 10 pixels free at the right.
        if (r.right - r.left != kPanelWidth || r.bottom - r.top != kPanelHeight)
            MovePanel(panel, width - 314, (fullHeight - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
        ShowFrameInFront(panel);
    }
    St().panelTouched = true;
}

void SetPendingLocalizationText() {
    CGlobalization* g = GetProgramGlobalization();
    if (!g) return;
    using namespace wndname;
    for (const char* name : {kGroupCreate, kGroupUpdate, kGroupMember, kGroupTempMember, kChat, kSetting, kChatHistory,
                             kKvAdmin, kPushMsg})
        if (HWND frame = FindPageFrame(name)) SetWindowTextW(frame, FrameTitle(name).c_str());
    SetFrameTitles();
    // From here on the mode name functions return these copies instead of asking ProgramTexts.
    M().roundName = g->Hubstage_SetPendingLocalizationText_8();
    M().inPlaceName = g->Hubstage_SetPendingLocalizationText_9();
    M().slideName = g->Hubstage_SetPendingLocalizationText_10();
}

void SetFrameTitles() {
    if (!GetProgramGlobalization()) return;
    using namespace wndname;
    for (const char* name :
         {kLogin, kMainPanel, kItemInfo, kMessageIterm, kTrayMsgList, kTrayPanel, kAbout, kUpdateInfo})
        if (HWND frame = FindPageFrame(name)) SetWindowTextW(frame, FrameTitle(name).c_str());
}

// This also clears outMeasured, so the next slide out measures the panel again.
void ResetPanelModes() { M() = Modes{}; }
