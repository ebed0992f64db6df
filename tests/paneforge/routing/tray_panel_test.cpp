// The tray panel made by the program's creator on the headless engine with a
// scripted "tray.html": the model screen with its desktop picture, task bar,
// wallpaper, cursor and foreign windows, the virtual clock and the capture
// folder in a temporary data folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Capture.h"
#include "ClientApp.h"
#include "Deployment.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "TrayWnds.h"
#include "Viewgate2.h"
#include "WndShadow.h"
#include "cef_headless.h"
#include "win32_model.h"

using SELF_TOOLKIT::CAutoPtr;
namespace fs = std::filesystem;

namespace {

std::string OwnJid() { return "alice@example.com"; }

// Hands the text after the prefix over as one argument without splitting it, so
// "call:switchMainWnd" calls the entry with that name alone.
struct TrayPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        if (code.rfind("call:", 0) != 0) return CefHeadless::ScriptedPage::OnScript(page, code);
        page.CallEntry({code.substr(5)});
    }
};

std::mutex g_seenLock;
std::vector<std::string> g_seen;
// Keeps just the command name and leaves the data untouched, so its type does not matter here.
int RecordingMainCallback(void* cmd, void*, int) {
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back(static_cast<const char*>(cmd));
    return 0;
}

constexpr int kScreenW = 1920, kScreenH = 1080, kBar = 40;
constexpr uint32_t kDesktop = 0xFF102030;

// Width and height from a PNG file's header; 0 x 0 when it is none.
std::pair<int, int> PngSize(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // These 24 bytes hold the 8-byte signature, the 8-byte head of the first chunk, and then width
    // and height at 16 and 20.
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), 24);
    // A missing or shorter file fails the read, so it gives 0 x 0 just like a file of another
    // kind.
    if (!in || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
    // PNG stores numbers with the highest byte first: 00 00 01 4A gives 256 + 74 = 330.
    auto be = [&](int at) { return int(h[at]) << 24 | int(h[at + 1]) << 16 | int(h[at + 2]) << 8 | int(h[at + 3]); };
    return {be(16), be(20)};
}

class TrayPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/traypanel-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        fs::create_directories(tmp_ / "data" / "Vantro");
        setenv("HOME", tmp_.c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        Win32Model::SetScreenSize(kScreenW, kScreenH);
        Win32Model::SetTaskbarHeight(kBar);
        Win32Model::SetDesktopColour(kDesktop);
        // Well away from the panel, which covers x 1500 to 1830 and y 20 to 350 on this screen, so
        // no focus arises from the starting position.
        Win32Model::SetCursorPosition(POINT{10, 900});
        CefHeadless::ResetRecords();
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/tray.html",
                                  [] { return std::make_unique<TrayPage>(); });
        SetOwnJidSource(&OwnJid);
        // Must come before the panel is created: creation fills in the trayPanelShow call that a
        // later test fetches, and a reset afterwards would clear it.
        ProgramState().Reset();
        {
            std::lock_guard<std::mutex> g(g_seenLock);
            g_seen.clear();
        }
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
        CreateTrayPanelWnd(nullptr);
        panel_ = TrayPanelManager();
        ASSERT_TRUE(panel_);
        ASSERT_TRUE(panel_->m_hWnd);
        panel_->SetMainCallbackFunc(&RecordingMainCallback);
        panel_->SetTmpDir(false);
        folder_ = tmp_ / "data" / "Vantro" / "tmp" / "tray";
        ASSERT_EQ(panel_->CaptureFolder(), folder_.string() + "/");
        ASSERT_TRUE(CefHeadless::WaitIdle());
        Win32Model::PumpMessages();
        // Drops what the page received while loading, so tests count from an empty start.
        Take();
    }

    void TearDown() override {
        // Logout hides the panel and removes its pictures, so it runs while the window and page
        // still exist, and the pump after it handles what it posted.
        if (panel_) panel_->Logout();
        Win32Model::PumpMessages();
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        // Comes after the browsers have closed and before their views are deleted below.
        CefShutdown();
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        for (auto& w : HostedWndList.Snapshot()) {
            if (w->m_hWnd) DestroyWindow(w->m_hWnd);
            delete w->m_pViewgate2;
            // panel_ still refers to its window object at this point, so the pointers to the
            // deleted view and shadow are cleared.
            w->m_pViewgate2 = nullptr;
            delete w->m_pShadow;
            w->m_pShadow = nullptr;
        }
        panel_ = CAutoPtr<CTrayPanelWnd>();
        ReleaseTrayWnds();
        HostedWndList.Clear();
        Win32Model::PumpMessages();
        SetOwnJidSource(nullptr);
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        Win32Model::Reset();
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    CefRefPtr<CefBrowser> Browser() { return panel_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }
    HWND Frame() { return panel_->m_hWnd; }
    // Pumps, waits and pumps again so that calls caused by pending messages are on record before
    // reading. It returns those past taken_ and moves taken_ to the end, so a call is handed out
    // once.
    std::vector<CefHeadless::ReceivedCall> Take() {
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
        auto all = CefHeadless::Received(Browser()->GetIdentifier());
        std::vector<CefHeadless::ReceivedCall> fresh(all.begin() + std::min(taken_, all.size()), all.end());
        taken_ = all.size();
        return fresh;
    }
    // The picture paths sent to the page since the last take.
    std::vector<std::string> Backgrounds() {
        std::vector<std::string> out;
        for (auto& c : Take()) {
            // Calls to other functions are dropped here, and Take() has already used them up:
            // Functions() called afterwards would not see them.
            if (c.function != "JyObject_setBackGround") continue;
            cJSON* root = cJSON_Parse(c.text.c_str());
            cJSON* v = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "MSG"), "imagePath");
            // A message without a path still adds an entry, so it shows up in the counts instead
            // of vanishing. The text is copied before cJSON_Delete frees it.
            out.push_back(cJSON_IsString(v) ? v->valuestring : "<none>");
            cJSON_Delete(root);
        }
        return out;
    }
    std::vector<std::string> Functions() {
        std::vector<std::string> out;
        for (auto& c : Take()) out.push_back(c.function);
        return out;
    }
    // Pumps after every 10 ms so that timers are handled in turn and not in one jump at the end.
    void Run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            Win32Model::AdvanceClock(10);
            Win32Model::PumpMessages();
        }
    }
    // With the error code, a folder that does not exist gives an empty list, so "no files" holds
    // whether or not it was ever created. The order of the names is not fixed, and the tests rely
    // on the count.
    std::vector<std::string> Files() {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(folder_, ec)) out.push_back(e.path().filename().string());
        return out;
    }
    RECT Rect() {
        RECT r{};
        GetWindowRect(Frame(), &r);
        return r;
    }

    fs::path tmp_, folder_;
    std::string programDir_;
    CAutoPtr<CTrayPanelWnd> panel_;
    size_t taken_ = 0;
};

// No window lies over the panel's place and force is off, so the panel neither appears nor
// captures, even after longer than a forced show takes.
TEST_F(TrayPanelTest, ShowWithoutForceOnAClearDesktopDoesNothing) {
    panel_->ShowWnd(false);
    Run(1000);
    EXPECT_FALSE(IsWindowVisible(Frame()));
    EXPECT_TRUE(Backgrounds().empty());
    EXPECT_TRUE(Files().empty());
}

TEST_F(TrayPanelTest, ForcedShowPopsUpWithThePictureOfTheScreen) {
    // Goes through the call the program registers, not the panel object, so the registration is
    // tested too.
    auto show = ProgramState().Calls().trayPanelShow;
    ASSERT_TRUE(show);
    show(true);
    // Nothing may be sent yet at 290 ms; by 890 ms exactly one picture must have arrived.
    Run(290);
    EXPECT_TRUE(Backgrounds().empty());
    Run(600);
    const fs::path picture = folder_ / "window.png";
    EXPECT_EQ(Backgrounds(), std::vector<std::string>{picture.string()});
    EXPECT_EQ(PngSize(picture), std::make_pair(330, 330));
    struct stat st{};
    ASSERT_EQ(stat(picture.c_str(), &st), 0);
    // The picture shows what was on the user's screen, so its file and folder are open to the
    // owner alone. The mask removes the file type bits from the mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsWindowVisible(Frame()));
    RECT r = Rect();
    POINT o = panel_->Origin();
    // 1920 - 420 = 1500 across and 40 / 2 = 20 down; with a side of 330 the panel ends at 1830 and
    // 350.
    EXPECT_EQ(o.x, kScreenW - 420);
    EXPECT_EQ(o.y, kBar / 2);
    EXPECT_EQ(r.left, o.x);
    EXPECT_EQ(r.top, o.y);
    EXPECT_EQ(r.right - r.left, 330);
    EXPECT_EQ(r.bottom - r.top, 330);
    // The watcher sends nothing while the desktop picture stays current.
    Run(1000);
    EXPECT_TRUE(Backgrounds().empty());

    // A new wallpaper: a new desktop picture two seconds later.
    fs::path wallpaper = tmp_ / "wall.jpg";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is set as wallpaper.
    std::ofstream(wallpaper) << "picture";
    Win32Model::SetWallpaperPath(wallpaper.wstring());
    Run(1900);
    EXPECT_TRUE(Backgrounds().empty());
    Run(800);
    auto fresh = Backgrounds();
    ASSERT_EQ(fresh.size(), 1u);
    // The new picture comes under another name in the same folder, not as window.png written
    // again.
    EXPECT_NE(fresh[0], picture.string());
    EXPECT_EQ(fs::path(fresh[0]).parent_path(), folder_);
    EXPECT_EQ(PngSize(fresh[0]), std::make_pair(330, 330));

    // Logout leaves no picture behind.
    panel_->Logout();
    Win32Model::PumpMessages();
    EXPECT_TRUE(Files().empty());
    EXPECT_FALSE(IsWindowVisible(Frame()));
}

TEST_F(TrayPanelTest, AWindowAboveGivesOneCapturePerMove) {
    POINT o = panel_->Origin();
    Win32Model::ForeignWindow spec;
    // With the origin at 1500, 20 this is 1400, 70 to 1600, 270. It overlaps the left part of the
    // panel's square by 100 x 200 pixels.
    spec.rect = RECT{o.x - 100, o.y + 50, o.x + 100, o.y + 250};
    spec.exStyle = WS_EX_TOPMOST;
    spec.insertAfter = HWND_TOPMOST;
    HWND other = Win32Model::CreateForeignWindow(spec);
    ASSERT_TRUE(other);
    // Same call as on the clear desktop, without force, but here the overlapping window is enough
    // to bring the panel up.
    panel_->ShowWnd(false);
    Run(1500);
    EXPECT_TRUE(IsWindowVisible(Frame()));
    // Discards the pictures sent while popping up, so that the checks below count later ones.
    Backgrounds();
    Run(1000);
    EXPECT_TRUE(Backgrounds().empty()) << "nothing while it stays still";
    for (int step = 1; step <= 2; ++step) {
        // Shifts the window right by 10 pixels, to 1410 and then 1420, with its size unchanged.
        // SWP_NOZORDER keeps it above the panel; losing that place would change what the test is
        // about.
        SetWindowPos(other, nullptr, o.x - 100 + 10 * step, o.y + 50, 200, 200, SWP_NOZORDER | SWP_NOACTIVATE);
        Run(500);
        EXPECT_EQ(Backgrounds().size(), 1u) << step;
    }
    // Only the latest capture is kept.
    EXPECT_EQ(Files().size(), 1u);
    Win32Model::DestroyForeignWindow(other);
}

TEST_F(TrayPanelTest, CircleFocusOnceAndBlurOnEveryMoveOutside) {
    ASSERT_TRUE(panel_->m_hBrowserChildWnd);
    POINT o = panel_->Origin();
    // Offsets count from the panel's top left corner. The message carries zeros, so the position
    // has to be in the cursor before it is sent.
    auto move = [&](int dx, int dy) {
        Win32Model::SetCursorPosition(POINT{o.x + dx, o.y + dy});
        SendMessageW(panel_->m_hBrowserChildWnd, WM_MOUSEMOVE, 0, 0);
    };
    move(165, 165);
    move(200, 200);
    // The circle has its centre at 165, 165 and a radius of 165. This point is 150 from the
    // centre; the corner at 5, 5 is about 226 away.
    move(165 + 150, 165);  // just inside the edge
    move(5, 5);            // a corner of the square, outside the circle
    move(6, 6);
    move(165, 165);
    // The first move inside gives one focus and the next two give nothing. Both moves outside give
    // a blur, and coming back gives a focus again.
    EXPECT_EQ(Functions(), (std::vector<std::string>{"JyObject_focusWnd", "JyObject_blurWnd", "JyObject_blurWnd",
                                                    "JyObject_focusWnd"}));
}

TEST_F(TrayPanelTest, SwitchToTheMainPanel) {
    panel_->ShowWnd(true);
    Run(1000);
    ASSERT_TRUE(IsWindowVisible(Frame()));
    // The page asks for the switch; the panel must then hide itself and hand over through the main
    // callback.
    Browser()->GetMainFrame()->ExecuteJavaScript("call:switchMainWnd", "", 0);
    CefHeadless::WaitIdle();
    Win32Model::PumpMessages();
    EXPECT_FALSE(IsWindowVisible(Frame()));
    std::lock_guard<std::mutex> g(g_seenLock);
    // An exact comparison, so showing the panel beforehand must not have called the main program
    // either.
    EXPECT_EQ(g_seen, std::vector<std::string>{"showMainPanelWnd"});
}

// Runs without the fixture and its engine, so it resets the screen model itself at both ends.
TEST(CaptureTest, ScreenCopyAndEncoder) {
    Win32Model::Reset();
    Win32Model::SetScreenSize(200, 100);
    std::vector<uint32_t> pixels(4 * 2, 0xFF00FF00);
    // Pixels run row by row over a 4 x 2 picture, so index 1 is x 1, y 0: one red pixel among
    // green ones.
    pixels[1] = 0xFFFF0000;
    Win32Model::SetDesktopPicture(4, 2, pixels);
    CCapture capture;
    // Left equals right, so the width is 0 and no bitmap may be made.
    RECT empty{5, 5, 5, 9};
    EXPECT_EQ(capture.CopyScreenToBitmap(&empty), nullptr);
    RECT r{-3, -3, 3, 2};  // left and top below 0 count as 0
    HBITMAP bmp = capture.CopyScreenToBitmap(&r);
    ASSERT_TRUE(bmp);
    HDC dc = CreateCompatibleDC(nullptr);
    // Pixels can be read once the bitmap is selected into a device context. The old object is put
    // back afterwards, because a bitmap still selected cannot be deleted.
    HGDIOBJ old = SelectObject(dc, bmp);
    // COLORREF keeps red in the lowest byte, so 0xFFFF0000 reads back as 0x0000FF, while green
    // looks the same in both forms.
    EXPECT_EQ(GetPixel(dc, 1, 0), COLORREF(0x0000FF));  // red as a COLORREF
    EXPECT_EQ(GetPixel(dc, 0, 0), COLORREF(0x00FF00));
    EXPECT_EQ(GetPixel(dc, 2, 1), COLORREF(0x00FF00));
    SelectObject(dc, old);
    DeleteDC(dc);
    BITMAP info{};
    GetObjectW(bmp, sizeof(info), &info);
    // The rectangle counts as 0, 0 to 3, 2 after its negative edges are raised, which leaves 3 x 2
    // and not 6 x 5.
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(info.bmHeight, 2);
    // The bitmap from CopyScreenToBitmap belongs to the caller, who has to delete it.
    DeleteObject(bmp);
    CLSID png{};
    // A known type gives an index from 0 upwards, an unknown one -1, so callers must test for a
    // negative result and not for 0.
    EXPECT_GE(CCapture::GetEncoderClsid(L"image/png", &png), 0);
    EXPECT_EQ(CCapture::GetEncoderClsid(L"image/none", &png), -1);
    Win32Model::Reset();
}

}  // namespace
