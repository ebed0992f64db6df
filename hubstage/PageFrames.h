// Page windows found by the window name each creator sets, so that frame
// work (show, hide, box parents, texts) needs nothing from the windows' own
// code. A name whose window does not exist gives null and does nothing.
#pragma once

#include "CommonWnd.h"
#include "SelfToolkit.h"

namespace wndname {
inline constexpr const char* kLogin = "LoginWnd";
inline constexpr const char* kMainPanel = "MainPanelWnd";
inline constexpr const char* kTrayPanel = "TrayPanelWnd";
inline constexpr const char* kTrayMsgList = "TrayMessageListWnd";
inline constexpr const char* kMessageIterm = "MessageItermWnd";
inline constexpr const char* kItemInfo = "ItemInfoWnd";
inline constexpr const char* kSetting = "SettingWnd";
inline constexpr const char* kKvAdmin = "KvAdminWnd";
inline constexpr const char* kChat = "ChatWnd";
inline constexpr const char* kChatHistory = "ChatHistoryWnd";
inline constexpr const char* kAbout = "AboutWnd";
inline constexpr const char* kPushMsg = "PushMsgWnd";
inline constexpr const char* kUpdateInfo = "UpdateInfoWnd";
inline constexpr const char* kGroupCreate = "GroupCreateWnd";
inline constexpr const char* kGroupUpdate = "GroupUpdateWnd";
inline constexpr const char* kGroupMember = "UpdateGroupMemberWnd";
inline constexpr const char* kGroupTempMember = "UpdateGroupTempMemberWnd";
}  // namespace wndname

SELF_TOOLKIT::CAutoPtr<CCommonWnd> FindPageWnd(const char* wndName);
HWND FindPageFrame(const char* wndName);
// Shows the frame (cmd) and brings it to the front.
void ShowFrameInFront(HWND frame, int cmd = SW_SHOWNORMAL);
// The program icon as the large icon of the frame's class.
void SetClassIcon(HWND frame);
// Hides the chat, main panel, history, tray panel, tray list, settings,
// about and the four group windows.
void HideAllWindows();
