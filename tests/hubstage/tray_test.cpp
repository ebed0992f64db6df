// The tray icon and its helper thread: balloons taken down on the window
// system's clock (the thread sleeps while none counts down), the icon added
// again after the shell lost it, the blink (resting while nothing flashes),
// and a destructor that waits for the thread while balloons tick.
#include <atomic>
#include <chrono>
#include <thread>

#include "MainCallback.h"
#include "MainWndTestEnv.h"
#include "PanelModes.h"

namespace {

class TrayTest : public HubstageEnv {
protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"HubstageTrayOwner";
        RegisterClassExW(&wc);
        owner_ = CreateWindowExW(0, L"HubstageTrayOwner", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        DestroyWindow(owner_);
        HubstageEnv::TearDown();
    }
    // One tick of the helper thread, handled before the clock moves on.
    static void Tick(CTrayIcon& tray) {
        int before = tray.Ticks();
        Win32Model::AdvanceClock(1000);
        for (int i = 0; i < 5000 && tray.Ticks() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(tray.Ticks(), before + 1);
    }
    static std::wstring Balloon() {
        auto icons = Win32Model::TrayIcons();
        return icons.empty() ? L"<no icon>" : icons[0].balloon;
    }
    HWND owner_ = nullptr;
};

TEST_F(TrayTest, BalloonsGoAfterAboutTwoAndThirtyTwoSeconds) {
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray(new CTrayIcon());
    tray->AddIcon(owner_, nullptr, L"tip", 1324);
    tray->ShowBalloon(L"short");
    Tick(*tray);
    Tick(*tray);
    EXPECT_EQ(Balloon(), L"short");
    Tick(*tray);
    EXPECT_EQ(Balloon(), L"");
    EXPECT_EQ(Win32Model::TrayIcons().at(0).tip, L"tip");

    tray->ShowBalloonLong(L"long");
    EXPECT_EQ(Win32Model::TrayIcons().at(0).balloonTimeout, 30000u);
    for (int i = 0; i < 32; ++i) Tick(*tray);
    EXPECT_EQ(Balloon(), L"long");
    Tick(*tray);
    EXPECT_EQ(Balloon(), L"");

    // A removed icon is not brought back by a pending countdown.
    tray->ShowBalloon(L"last");
    tray->DeleteIcon();
    for (int i = 0; i < 3; ++i) Tick(*tray);
    EXPECT_TRUE(Win32Model::TrayIcons().empty());
}

// The helper thread sleeps while no balloon counts down.
TEST_F(TrayTest, TheTickRunsOnlyWhileABalloonCountsDown) {
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray(new CTrayIcon());
    tray->AddIcon(owner_, nullptr, L"tip", 1324);
    auto quietFor = [&](uint32_t ms) {
        const int before = tray->Ticks();
        Win32Model::AdvanceClock(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return tray->Ticks() == before;
    };
    EXPECT_TRUE(quietFor(5000));
    tray->ShowBalloon(L"short");
    for (int i = 0; i < 3; ++i) Tick(*tray);
    EXPECT_EQ(Balloon(), L"");
    Tick(*tray);  // the countdown comes to rest
    EXPECT_TRUE(quietFor(5000));
    // A balloon while the icon is away: no countdown to run.
    tray->DeleteIcon();
    tray->ShowBalloon(L"gone");
    EXPECT_TRUE(quietFor(5000));
}

TEST_F(TrayTest, TheShellLosingTheIconReaddsItOnTheNextChange) {
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray(new CTrayIcon());
    EXPECT_FALSE(tray->SetTip(L"not yet"));
    tray->AddIcon(owner_, nullptr, L"first", 1324);
    Win32Model::RestartShell();
    EXPECT_TRUE(tray->SetTip(L"second"));
    auto icons = Win32Model::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, L"second");
    EXPECT_EQ(icons[0].callbackMessage, 1324u);
    EXPECT_EQ(tray->SetTip(std::wstring(200, L'x')), true);
    EXPECT_EQ(Win32Model::TrayIcons().at(0).tip.size(), 127u);
    tray = nullptr;  // the destructor takes the icon down
    EXPECT_TRUE(Win32Model::TrayIcons().empty());
}

TEST_F(TrayTest, DestructorWaitsForTheThreadWhileBalloonsTick) {
    for (int round = 0; round < 5; ++round) {
        SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray(new CTrayIcon());
        tray->AddIcon(owner_, nullptr, L"tip", 1324);
        std::atomic<bool> stop{false};
        std::thread clock([&] {
            while (!stop) Win32Model::AdvanceClock(500);
        });
        for (int i = 0; i < 50; ++i) {
            tray->ShowBalloon(L"b" + std::to_wstring(i));
            tray->SetTip(L"t" + std::to_wstring(i));
        }
        tray = nullptr;
        stop = true;
        clock.join();
        EXPECT_TRUE(Win32Model::TrayIcons().empty());
    }
}

class BlinkTest : public MainWndEnv {};

TEST_F(BlinkTest, BlinkTable) {
    HICON offline = ProgramState().offlineIcon.load();
    HICON logo = ProgramState().logoIcon.load();
    ASSERT_TRUE(offline && logo);
    struct Case {
        bool flash, enabled, loggedIn;
        HICON first, second;  // the icon after two blink ticks
    };
    const Case cases[] = {
        {false, false, false, offline, offline}, {false, true, true, logo, logo},
        {true, false, true, logo, logo},         {true, false, false, offline, offline},
        {true, true, true, nullptr, logo},       {true, true, false, nullptr, offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flash << c.enabled << c.loggedIn);
        ResetMainWnd();
        ProgramState().Tray()->SetIcon(c.loggedIn ? logo : offline);
        ProgramState().flash = c.flash;
        ProgramState().trayFlashingEnabled = c.enabled;
        ProgramState().loggedIn = c.loggedIn;
        BlinkTrayIcon();
        EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, c.first);
        BlinkTrayIcon();
        EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, c.second);
    }
}

// Timer 2001 ticks on the tray's helper thread, only while something
// flashes: the first tick after the flash ends shows the status icon and
// stops it; the next flash starts it; after the logout nothing starts it.
TEST_F(BlinkTest, TheBlinkRestsWhileNothingFlashes) {
    ResetMainWnd();
    HICON logo = ProgramState().logoIcon.load();
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = ProgramState().Tray();
    tray->SetIcon(logo);
    ProgramState().loggedIn = true;
    ProgramState().trayFlashingEnabled = true;
    ProgramState().blinkOn = true;
    // One period of the clock: true when the blink ran a step in it.
    auto stepped = [&] {
        const int before = tray->Blinks();
        Win32Model::AdvanceClock(kBlinkPeriodMs);
        for (int i = 0; i < 200 && tray->Blinks() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return tray->Blinks() != before;
    };
    StartTrayBlink();
    EXPECT_TRUE(stepped());
    EXPECT_FALSE(stepped()) << "still ticking with nothing to blink";

    MainCallbackFunc(const_cast<char*>("iconflash"), nullptr, 1);
    for (HICON expected : {HICON(nullptr), logo, HICON(nullptr)}) {
        ASSERT_TRUE(stepped());
        EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, expected);
    }

    MainCallbackFunc(const_cast<char*>("iconflash"), nullptr, 0);
    ASSERT_TRUE(stepped());
    EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, logo);
    EXPECT_FALSE(stepped());

    // Stopped at the logout, even in the middle of a flash.
    MainCallbackFunc(const_cast<char*>("iconflash"), nullptr, 1);
    ASSERT_TRUE(stepped());
    ProgramState().blinkOn = false;
    StopTrayBlink();
    EXPECT_FALSE(stepped());
    MainCallbackFunc(const_cast<char*>("iconflash"), nullptr, 0);
    MainCallbackFunc(const_cast<char*>("iconflash"), nullptr, 1);
    EXPECT_FALSE(stepped()) << "a flash after the logout started it";
}

}  // namespace
