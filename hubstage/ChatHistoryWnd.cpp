/*
 * Builds the hidden history window at start-up and keeps the program's counted reference to its
 * manager behind a mutex. The creator publishes the manager first, then makes its frame and
 * connects the callback; readers get a counted copy, and the release empties the shared slot.
 */
#include "ChatHistoryWnd.h"

#include <mutex>

#include "ChatWnd.h"
#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "ProgramManagers.h"

namespace {

std::mutex g_historyLock;
SELF_TOOLKIT::CAutoPtr<CChatHistoryWndManage> g_history;

}  // namespace

SELF_TOOLKIT::CAutoPtr<CChatHistoryWndManage> HistoryManager() {
    std::lock_guard<std::mutex> g(g_historyLock);
    return g_history;
}

void CreateChatHistoryWnd(HINSTANCE instance) {
    CChatHistoryWndManage* mgr = nullptr;
    LoadChatHistoryWndManageObj(&mgr);
    if (!mgr) return;
    {
        std::lock_guard<std::mutex> g(g_historyLock);
        g_history = mgr;
    }
    mgr->SetGlobalization(GetProgramGlobalization());
    PageWndSpec spec;
    spec.className = L"ChatHistoryWndDLL";
    // spec.title only points into this string, so it must live until the frame is made.
    const std::wstring title = FrameTitle(wndname::kChatHistory);
    spec.title = title.c_str();
    spec.page = L"jy_msg_record.html";
    spec.entryName = L"JSCallAsChatHistoryFunction";
    spec.wndName = wndname::kChatHistory;
    spec.exStyle = 0x10;
    spec.shadow = true;
    HWND frame = CreatePageWnd(mgr, spec);
    if (frame) {
        ShowWindow(frame, SW_HIDE);
        SetWindowTextW(frame, title.c_str());
    }
    mgr->SetMainCallbackFunc(&MainCallbackFunc);
    mgr->Init(instance, GetHiddenMainWnd());
    SetClassIcon(frame);
    if (auto chat = ChatManager()) chat->SetHistoryWndHWnd(frame);
}

void ReleaseHistoryManager() {
    // Declared before the guard and so destroyed after it: the mutex is free again when the last
    // reference may drop.
    SELF_TOOLKIT::CAutoPtr<CChatHistoryWndManage> gone;
    std::lock_guard<std::mutex> g(g_historyLock);
    gone = g_history;
    g_history = SELF_TOOLKIT::CAutoPtr<CChatHistoryWndManage>();
}
