/*
 * Builds the hidden chat window and holds the program's counted reference to its manager under a
 * mutex. The creator publishes the manager, makes its page frame, gives it the callback and the
 * group client, and last registers it with the message dispatcher. The release undoes that
 * registration before it gives up the reference.
 */
#include "ChatWnd.h"

#include <mutex>

#include "GroupManager.h"
#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "ProgramManagers.h"

namespace {

std::mutex g_chatLock;
SELF_TOOLKIT::CAutoPtr<CChatWndManage> g_chat;

}  // namespace

SELF_TOOLKIT::CAutoPtr<CChatWndManage> ChatManager() {
    std::lock_guard<std::mutex> g(g_chatLock);
    return g_chat;
}

void CreateChatWnd(HINSTANCE instance) {
    CChatWndManage* mgr = nullptr;
    LoadChatWndManageObj(&mgr);
    if (!mgr) return;
    {
        std::lock_guard<std::mutex> g(g_chatLock);
        g_chat = mgr;
    }
    mgr->SetGlobalization(GetProgramGlobalization());
    PageWndSpec spec;
    spec.className = L"ChatWndDLL";
    // Kept in a local because spec.title borrows its buffer.
    const std::wstring title = FrameTitle(wndname::kChat);
    spec.title = title.c_str();
    spec.page = L"dialog.html";
    spec.entryName = L"JSCallAsChatFunction";
    spec.wndName = wndname::kChat;
    spec.exStyle = 0x10;  // accepts dropped files, shown in the task bar
    spec.shadow = true;
    HWND frame = CreatePageWnd(mgr, spec);
    if (frame) {
        ShowWindow(frame, SW_HIDE);
        SetWindowTextW(frame, title.c_str());
    }
    mgr->SetMainCallbackFunc(&MainCallbackFunc);
    // The group panel of a group chat goes through the program's group client.
    if (SELF_TOOLKIT::CAutoPtr<CGroupManage> groups = GroupManager()) mgr->SetGroupManageObj(groups.get());
    mgr->Init(instance, GetHiddenMainWnd());
    SetClassIcon(frame);
    if (auto msg = ProgramMsgManage()) msg->regChatWndManage(mgr);
}

void SendChatQuit() {
    // SendMessageW, unlike a post, returns only when the frame's window procedure has handled the
    // message; with no frame nothing is sent.
    if (HWND frame = FindPageFrame(wndname::kChat)) SendMessageW(frame, WM_QUIT, 0, 0);
}

void ReleaseChatManager() {
    // The dispatcher lets go too, so the manager dies here.
    if (auto msg = ProgramMsgManage()) msg->regChatWndManage(nullptr);
    // Outlives the guard below, since locals are destroyed in reverse order, so a final release
    // runs with the mutex free.
    SELF_TOOLKIT::CAutoPtr<CChatWndManage> gone;
    std::lock_guard<std::mutex> g(g_chatLock);
    gone = g_chat;
    g_chat = SELF_TOOLKIT::CAutoPtr<CChatWndManage>();
}
