// The program started without the browser framework: the hidden main window
// and the tray icon of InitInstance, plain hosted windows named like the
// page windows, boxes recorded instead of shown, panel calls recorded.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "HubstageTestEnv.h"
#include "LoginWnd.h"
#include "MainWnd.h"
#include "Program.h"
#include "WarnMessage.h"

// A hosted window with nothing behind it.
class PlainPage : public CCommonWnd {
public:
    // Plain frames are made on DefWindowProcW, so OpenPage does not route their messages here.
    LRESULT MyWndProc(HWND, UINT, WPARAM, LPARAM) override { return 1; }
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void*, void*, void*, unsigned, const CefRefPtr<CefV8Value>*,
                                             CefRefPtr<CefV8Value>*) override {
        return nullptr;
    }
};

struct BoxSeen {
    HWND parent;
    std::string json;
};
// One list for the whole process. MainWndEnv::SetUp empties it, so a test sees only the boxes
// raised after its own set-up.
inline std::vector<BoxSeen>& Boxes() {
    static std::vector<BoxSeen> boxes;
    return boxes;
}
// Makes no window: the box answers 1 at once.
inline void RecordingBoxCreator(CWarnMessage* box, HWND parent, int, int, int, int) {
    // The JSON is built here because only the text is kept: the record holds no pointer to the
    // box.
    Boxes().push_back({parent, box->BuildTipJson()});
}

struct PanelCallLog {
    std::mutex m;
    std::vector<std::string> calls;
    void Add(const std::string& c) {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(c);
    }
    // Hands over the calls made since the last Take and leaves the list empty, so each expectation
    // covers one step of a test. The move is spelled out because a member, unlike a local, would
    // be copied on return.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(m);
        return std::move(calls);
    }
};

class MainWndEnv : public HubstageEnv {
protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        instance_ = GetModuleHandleW(nullptr);
        RegisterProgramResources(instance_);
        LoadBranding();
        RegisterMainWndClass(instance_);
        SetProgramInstance(instance_);
        ASSERT_TRUE(InitInstance(instance_));
        hidden_ = GetHiddenMainWnd();
        // Plain pages stand in for the page windows here, the login window too.
        ReleasePageWindows();
        ReleaseLoginWnd();
        SetCreateWarnMessageCallback(RecordingBoxCreator);
        Boxes().clear();
        log_ = std::make_shared<PanelCallLog>();
        // The panel calls hold their own share of the log, not a pointer to the fixture, so a call
        // that outlives the test object still has a log to write to.
        auto log = log_;
        PanelCalls calls;
        calls.trayPanelShow = [log](bool b) { log->Add(b ? "tray.show(true)" : "tray.show(false)"); };
        calls.trayPanelHide = [log] { log->Add("tray.hide"); };
        calls.trayPanelRefreshBackground = [log] { log->Add("tray.refresh"); };
        calls.mainPanelSetMovable = [log](bool b) { log->Add(b ? "main.movable(true)" : "main.movable(false)"); };
        calls.mainPanelSetLinkStatus = [log](int s) { log->Add("main.link(" + std::to_string(s) + ")"); };
        ProgramState().SetCalls(calls);

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"HubstagePlainPage";
        RegisterClassExW(&wc);
    }
    void TearDown() override {
        // The order matters. The program is torn down while its hidden window still exists, then
        // that window goes together with the quit it posts, and the stored handle is cleared. The
        // page frames follow, and the pump handles what their end left queued before the list is
        // emptied and the base resets the window model.
        TeardownProgram();
        DestroyHiddenMainWnd(hidden_);
        SetHiddenMainWnd(nullptr);
        for (HWND frame : frames_) DestroyWindow(frame);
        Win32Model::PumpMessages();
        HostedWndList.Clear();
        HubstageEnv::TearDown();
    }

    // Makes a page object that the program can look up by name, plus a real frame for it. The name
    // is set before the object joins HostedWndList, so a search there does not meet a nameless
    // page. The returned frame belongs to the fixture, which destroys it in TearDown.
    HWND OpenPage(const char* wndName, int x = 0, int y = 0, int w = 1, int h = 1) {
        auto* page = new PlainPage();
        page->m_strWndName = wndName;
        HostedWndList.Append(page);
        HWND frame = CreateWindowExW(0, L"HubstagePlainPage", L"", WS_POPUP, x, y, w, h, nullptr, nullptr,
                                     nullptr, nullptr);
        {
            // The page is already in the list, where other threads may look it up, so its handle
            // is set under the routing lock.
            SELF_TOOLKIT::CMyAutoLock lock(&RoutingLock());
            page->m_hWnd = frame;
        }
        frames_.push_back(frame);
        return frame;
    }

    HINSTANCE instance_ = nullptr;
    HWND hidden_ = nullptr;
    std::shared_ptr<PanelCallLog> log_;
    std::vector<HWND> frames_;
};
