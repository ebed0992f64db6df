// Localised texts of the client. One object per language; every text a user
// sees is one virtual method, named after the class and method that shows
// it. Texts that take a value take it as an argument: no text is ever a
// printf format.
#pragma once

#include <string>

#include "locale_language.h"  // LocaleLanguageCode

class CGlobalization {
public:
    virtual ~CGlobalization() = default;

    // "zh_cn", "zh_tw" or "en_us"; what pages receive for "getLanguageType".
    virtual const char* GetLanguageCode() const = 0;

    // Frame texts of the page windows.
    virtual std::wstring Hubstage_SetPendingLocalizationText_1() const = 0;   // create-group window
    virtual std::wstring Hubstage_SetPendingLocalizationText_2() const = 0;   // group information window
    virtual std::wstring Hubstage_SetPendingLocalizationText_3() const = 0;   // group member editor
    virtual std::wstring Hubstage_SetPendingLocalizationText_4() const = 0;   // temporary-member editor
    virtual std::wstring Hubstage_SetPendingLocalizationText_5() const = 0;   // chat window
    virtual std::wstring Hubstage_SetPendingLocalizationText_6() const = 0;   // settings window
    virtual std::wstring Hubstage_SetPendingLocalizationText_7() const = 0;   // history window
    // Panel display mode names (tray menu and balloons).
    virtual std::wstring Hubstage_SetPendingLocalizationText_8() const = 0;   // round panel
    virtual std::wstring Hubstage_SetPendingLocalizationText_9() const = 0;   // main panel in place
    virtual std::wstring Hubstage_SetPendingLocalizationText_10() const = 0;  // main panel slides in
    virtual std::wstring Hubstage_SetPendingLocalizationText_11() const = 0;  // pushed-message window
    virtual std::wstring Hubstage_OpenMain_1() const = 0;                     // administrator window and tip
    virtual std::wstring Hubstage_WinMain_1() const = 0;                      // tray tip before login

    // Tray menu, mode balloon, tray tip and the settings close prompt.
    virtual std::wstring Hubstage_PopupMenu_1() const = 0;  // tray menu: exit
    virtual std::wstring Hubstage_PopupMenu_2() const = 0;  // tray menu: OA home page
    virtual std::wstring Hubstage_PopupMenu_3() const = 0;  // tray menu: display mode submenu
    virtual std::wstring Hubstage_PopupMenu_4() const = 0;  // tray menu: log in again
    virtual std::wstring Hubstage_PopupMenu_5() const = 0;  // tray menu: check for update
    virtual std::wstring Hubstage_NotifyShowModeChange_1() const = 0;  // balloon before the mode name
    virtual std::wstring Hubstage_NotifyShowModeChange_2() const = 0;  // balloon after the mode name
    virtual std::wstring Hubstage_MainCallbackFunc_2() const = 0;  // tray tip: after the user's name
    virtual std::wstring Hubstage_MainCallbackFunc_3() const = 0;  // tray tip: before the OA unread count
    virtual std::wstring Hubstage_MainCallbackFunc_4() const = 0;  // tray tip: before the chat unread count
    virtual std::wstring Hubstage_WndProc_1() const = 0;  // settings window: confirm closing
    virtual std::wstring Hubstage_WndProc_2() const = 0;  // settings window: a hot key another program holds
    // At login: hot keys another program holds (their names), and where to
    // choose others.
    virtual std::wstring Hubstage_RegisterStoredHotKeys_1(const std::wstring& keys) const = 0;
    virtual std::wstring Hubstage_MyExitProcess_1() const = 0;  // close prompt: exit or minimise
    // The close prompt where no tray shows the program: exit or minimise;
    // with nowhere to minimise to either (no window manager), exit or not.
    virtual std::wstring Hubstage_MyExitProcess_2() const = 0;
    virtual std::wstring Hubstage_MyExitProcess_3() const = 0;
    // Tray tip: the server's address and port.
    virtual std::wstring Hubstage_MainCallbackFunc_5(const std::wstring& address, int port) const = 0;
    // Version check and OA sign-on: the OA login error balloon (the error
    // text follows), the compulsory-update prompt, "up to date", the
    // manual update question, the unreachable OA server.
    virtual std::wstring Hubstage_MainCallbackFunc_1(const std::wstring& errorText) const = 0;
    virtual std::wstring Hubstage_MainCallbackFunc_6() const = 0;
    virtual std::wstring Hubstage_MainCallbackFunc_7() const = 0;
    virtual std::wstring Hubstage_MainCallbackFunc_8() const = 0;
    // A manual update check: no usable answer; a plain http address refused
    // (the setting that allows it is named).
    virtual std::wstring Hubstage_OnManualUpdateOutcome_1() const = 0;
    virtual std::wstring Hubstage_OnManualUpdateOutcome_2() const = 0;
    virtual std::wstring Hubstage_OpenQ7FirstPage_1() const = 0;
    // "OA home" where the server named no OA address.
    virtual std::wstring Hubstage_RequestOaTicket_1() const = 0;
    // Tray: the notification of new messages waiting.
    virtual std::wstring Hubstage_IconFlash_1() const = 0;
    // A restart (language change, log in again) whose program cannot start:
    // the program's path follows.
    virtual std::wstring Hubstage_RestartProgram_1(const std::wstring& path) const = 0;
    // Titles of the frames the window manager shows (task bar, window list):
    // login, main panel, person card, new-message popup, tray message list,
    // tray panel, about, warning box.
    virtual std::wstring Hubstage_SetFrameTitles_1() const = 0;
    virtual std::wstring Hubstage_SetFrameTitles_2() const = 0;
    virtual std::wstring Hubstage_SetFrameTitles_3() const = 0;
    virtual std::wstring Hubstage_SetFrameTitles_4() const = 0;
    virtual std::wstring Hubstage_SetFrameTitles_5() const = 0;
    virtual std::wstring Hubstage_SetFrameTitles_6() const = 0;
    virtual std::wstring Hubstage_SetFrameTitles_7() const = 0;
    virtual std::wstring Hubstage_SetFrameTitles_8() const = 0;
    // The update-information window.
    virtual std::wstring Hubstage_SetFrameTitles_9() const = 0;

    // CChatWndManage: automatic replies (away; busy or do not disturb) and
    // the chat header's "no such user" warning.
    virtual std::wstring CChatWndManage_CChatWndManage_1() const = 0;
    virtual std::wstring CChatWndManage_CChatWndManage_2() const = 0;
    virtual std::wstring CChatWndManage_CallJsFunction_SetNewMessageCount_1() const = 0;
    // CChatWndManage, files: replace a file of the chosen name (save-as of a
    // group file); replace a file of that name (group file download; the
    // file name follows).
    virtual std::wstring CChatWndManage_SaveAsGroupFile_1() const = 0;
    virtual std::wstring CChatWndManage_DownLoadGroupFile_1() const = 0;
    // CChatHistoryWndManage: no such member, no such group, the file does
    // not exist, opening the file failed; the picture is not stored.
    virtual std::wstring CChatHistoryWndManage_MyWndProc_1() const = 0;
    virtual std::wstring CChatHistoryWndManage_MyWndProc_2() const = 0;
    virtual std::wstring CChatHistoryWndManage_MyWndProc_3() const = 0;
    virtual std::wstring CChatHistoryWndManage_MyWndProc_4() const = 0;
    virtual std::wstring CChatHistoryWndManage_ViewImage_1() const = 0;
    // CChatWndManage and CChatHistoryWndManage, opening a received file:
    // _1 the box's caption (chat) or the opener failed (history); _2 the
    // file or folder does not exist.
    virtual std::wstring CChatWndManage_OpenExeFile_1() const = 0;
    virtual std::wstring CChatWndManage_OpenExeFile_2() const = 0;
    virtual std::wstring CChatHistoryWndManage_OpenExeFile_1() const = 0;
    virtual std::wstring CChatHistoryWndManage_OpenExeFile_2() const = 0;
    // CChatWndManage, a file offer nobody takes: _1 the person's client
    // cannot receive files; _2 no answer came within a day.
    virtual std::wstring CChatWndManage_CallJsFunction_SetFileNotAccepted_1() const = 0;
    virtual std::wstring CChatWndManage_CallJsFunction_SetFileNotAccepted_2() const = 0;
    // CChatWndManage, a recall to a person with no company client: that
    // client may still show the message.
    virtual std::wstring CChatWndManage_CallJsFunction_SetRecallNote_1() const = 0;
    // CMainPanelWndDLL, the store's word on the main panel (folder: the
    // store's folder): _1 the disk is full, _2 the store is read-only, _3 it
    // was damaged and kept aside as aside with a fresh one started, _4 it is
    // damaged and could not be set aside, _5 the disk reports errors.
    virtual std::wstring CMainPanelWndDLL_StoreWord_1(const std::wstring& folder) const = 0;
    virtual std::wstring CMainPanelWndDLL_StoreWord_2(const std::wstring& folder) const = 0;
    virtual std::wstring CMainPanelWndDLL_StoreWord_3(const std::wstring& folder, const std::wstring& aside) const = 0;
    virtual std::wstring CMainPanelWndDLL_StoreWord_4(const std::wstring& folder) const = 0;
    virtual std::wstring CMainPanelWndDLL_StoreWord_5(const std::wstring& folder) const = 0;
    // CLoginWndManage, the settings file could not be read: kept aside as
    // name, a fresh one written with what could be read of it.
    virtual std::wstring CLoginWndManage_ConfigSetAside_1(const std::wstring& name) const = 0;
    // CLoginWndManage: the OA login error prompt, asking whether to go on.
    virtual std::wstring CLoginWndManage_MyWndProc_1(const std::wstring& errorText) const = 0;
    // CLoginWndManage, the server's certificate refused: _1 no trusted CA
    // signed it (with the "ca_file" setting for a company's own CA), _2 it
    // names another server, _3 it expired or is not valid yet.
    virtual std::wstring CLoginWndManage_ShowLinkCode_1() const = 0;
    virtual std::wstring CLoginWndManage_ShowLinkCode_2() const = 0;
    virtual std::wstring CLoginWndManage_ShowLinkCode_3() const = 0;
    // CSettingManage: the title of the folder chooser.
    virtual std::wstring CSettingManage_GetFileSaveDirJson_1() const = 0;
    // CKvAdminWnd: the name of the console's own unit in its unit list.
    virtual std::wstring CKvAdminWnd_GetUnitId_1() const = 0;
    // CFriendsManage: the name of the default friend group.
    virtual std::wstring CFriendsManage_loadDb_1() const = 0;
    // CGroupManage: a department group refused (no members; the own
    // department above 200 members; another department above 199).
    virtual std::wstring CGroupManage_CreateDeptGroup_1() const = 0;
    virtual std::wstring CGroupManage_CreateDeptGroup_2() const = 0;
    virtual std::wstring CGroupManage_CreateDeptGroup_3() const = 0;
    // Group windows.
    virtual std::wstring CGroupMainWnd_OpenCreateGroupWnd_1() const = 0;
    virtual std::wstring CGroupMainWnd_ExitGroup_1() const = 0;
    virtual std::wstring CGroupMainWnd_DeleteGroup_1() const = 0;
    virtual std::wstring CUpdateGroupWnd_SelectGroupPhoto_1() const = 0;
    virtual std::wstring CUpdateGroupWnd_SelectGroupPhoto_2() const = 0;
    // CGroupManage: the server is too old for another department's group.
    virtual std::wstring CGroupManage_HandleError_1() const = 0;
    // CNoticeWnd: the file type of the attachment chooser (every file).
    virtual std::wstring CNoticeWnd_OpenFile_1() const = 0;
    // CEMailInfoManage: the body shown for a mail that carries no text.
    virtual std::wstring CEMailInfoManage_ProcessEmail_1() const = 0;
    // CChatWndManage: the screen capture's save-as dialog, its title and
    // the name of its file type (PNG pictures).
    virtual std::wstring CChatWndManage_SendCapture_1() const = 0;
    virtual std::wstring CChatWndManage_SendCapture_2() const = 0;
    // The picture viewer's windows (chat and history).
    virtual std::wstring CPicture_CreateWndAndWebView_1() const = 0;
    // The capture toolbar's tips: brush, ellipse, rectangle, save as,
    // cancel, finish.
    virtual std::wstring CCapture_DrawTool_1() const = 0;
    virtual std::wstring CCapture_DrawTool_2() const = 0;
    virtual std::wstring CCapture_DrawTool_3() const = 0;
    virtual std::wstring CCapture_DrawTool_4() const = 0;
    virtual std::wstring CCapture_DrawTool_5() const = 0;
    virtual std::wstring CCapture_DrawTool_6() const = 0;
    // The uninstaller, a console program (a box is its title in brackets,
    // then its text). _1, _2: the question while the client runs (its title;
    // its text, the program's name given); _3 the answers it takes; _4 the
    // title of every other box; _5 "uninstalling"; _6 "done"; _7 the folder
    // is no installation (nothing removed); _8 the success line heading the
    // list of what went, then one entry each: _9 the installation folder,
    // _10 the user's data, _11 the page engine's data, _12 its cache, _13 the
    // session folder, _14 the registry key, _15 a menu entry or shortcut, _16
    // an empty menu folder, _17 the icons of a folder; _18 how many things stayed (in use,
    // no rights); _19 a folder refused (the reason given, nothing removed);
    // _20 the documents folder kept, since it holds the user's files; _21
    // the last box's OK (in a terminal of its own, which closes after it);
    // _22 the question before anything goes, when no client ran (the
    // installation's folder given); _23 its Cancel.
    // RefusalReason: why a folder is refused (_1 none found, _2 not a real
    // folder, _3 the root or too near it, _4 the home, _5 the data folder,
    // _6 the documents, _7 a system folder, _8 it cannot be opened).
    // DeleteContents: a folder about to be emptied.
    virtual std::wstring Unsetter_Run_1() const = 0;
    virtual std::wstring Unsetter_Run_2(const std::wstring& program) const = 0;
    virtual std::wstring Unsetter_Run_3() const = 0;
    virtual std::wstring Unsetter_Run_4() const = 0;
    virtual std::wstring Unsetter_Run_5() const = 0;
    virtual std::wstring Unsetter_Run_6() const = 0;
    virtual std::wstring Unsetter_Run_7(const std::wstring& folder) const = 0;
    virtual std::wstring Unsetter_Run_8() const = 0;
    virtual std::wstring Unsetter_Run_9(const std::wstring& path) const = 0;
    virtual std::wstring Unsetter_Run_10(const std::wstring& path) const = 0;
    virtual std::wstring Unsetter_Run_11(const std::wstring& path) const = 0;
    virtual std::wstring Unsetter_Run_12(const std::wstring& path) const = 0;
    virtual std::wstring Unsetter_Run_13(const std::wstring& path) const = 0;
    virtual std::wstring Unsetter_Run_14(const std::wstring& path) const = 0;
    virtual std::wstring Unsetter_Run_15(const std::wstring& path) const = 0;
    virtual std::wstring Unsetter_Run_16(const std::wstring& path) const = 0;
    virtual std::wstring Unsetter_Run_17(const std::wstring& folder) const = 0;
    virtual std::wstring Unsetter_Run_18(int count) const = 0;
    virtual std::wstring Unsetter_Run_19(const std::wstring& folder, const std::wstring& reason) const = 0;
    virtual std::wstring Unsetter_RefusalReason_1() const = 0;
    virtual std::wstring Unsetter_RefusalReason_2() const = 0;
    virtual std::wstring Unsetter_RefusalReason_3() const = 0;
    virtual std::wstring Unsetter_RefusalReason_4() const = 0;
    virtual std::wstring Unsetter_RefusalReason_5() const = 0;
    virtual std::wstring Unsetter_RefusalReason_6() const = 0;
    virtual std::wstring Unsetter_RefusalReason_7() const = 0;
    virtual std::wstring Unsetter_RefusalReason_8() const = 0;
    virtual std::wstring Unsetter_DeleteContents_1(const std::wstring& folder) const = 0;
    virtual std::wstring Unsetter_Run_20(const std::wstring& folder) const = 0;
    virtual std::wstring Unsetter_Run_21() const = 0;
    virtual std::wstring Unsetter_Run_22(const std::wstring& folder) const = 0;
    virtual std::wstring Unsetter_Run_23() const = 0;
};

class CLocalization_zh_cn : public CGlobalization {
public:
    const char* GetLanguageCode() const override;
    std::wstring Hubstage_SetPendingLocalizationText_1() const override;
    std::wstring Hubstage_SetPendingLocalizationText_2() const override;
    std::wstring Hubstage_SetPendingLocalizationText_3() const override;
    std::wstring Hubstage_SetPendingLocalizationText_4() const override;
    std::wstring Hubstage_SetPendingLocalizationText_5() const override;
    std::wstring Hubstage_SetPendingLocalizationText_6() const override;
    std::wstring Hubstage_SetPendingLocalizationText_7() const override;
    std::wstring Hubstage_SetPendingLocalizationText_8() const override;
    std::wstring Hubstage_SetPendingLocalizationText_9() const override;
    std::wstring Hubstage_SetPendingLocalizationText_10() const override;
    std::wstring Hubstage_SetPendingLocalizationText_11() const override;
    std::wstring Hubstage_OpenMain_1() const override;
    std::wstring Hubstage_WinMain_1() const override;
    std::wstring Hubstage_PopupMenu_1() const override;
    std::wstring Hubstage_PopupMenu_2() const override;
    std::wstring Hubstage_PopupMenu_3() const override;
    std::wstring Hubstage_PopupMenu_4() const override;
    std::wstring Hubstage_PopupMenu_5() const override;
    std::wstring Hubstage_NotifyShowModeChange_1() const override;
    std::wstring Hubstage_NotifyShowModeChange_2() const override;
    std::wstring Hubstage_MainCallbackFunc_2() const override;
    std::wstring Hubstage_MainCallbackFunc_3() const override;
    std::wstring Hubstage_MainCallbackFunc_4() const override;
    std::wstring Hubstage_WndProc_1() const override;
    std::wstring Hubstage_WndProc_2() const override;
    std::wstring Hubstage_RegisterStoredHotKeys_1(const std::wstring& keys) const override;
    std::wstring Hubstage_MyExitProcess_1() const override;
    std::wstring Hubstage_MyExitProcess_2() const override;
    std::wstring Hubstage_MyExitProcess_3() const override;
    std::wstring Hubstage_MainCallbackFunc_5(const std::wstring& address, int port) const override;
    std::wstring Hubstage_MainCallbackFunc_1(const std::wstring& errorText) const override;
    std::wstring Hubstage_MainCallbackFunc_6() const override;
    std::wstring Hubstage_MainCallbackFunc_7() const override;
    std::wstring Hubstage_MainCallbackFunc_8() const override;
    std::wstring Hubstage_OnManualUpdateOutcome_1() const override;
    std::wstring Hubstage_OnManualUpdateOutcome_2() const override;
    std::wstring Hubstage_OpenQ7FirstPage_1() const override;
    std::wstring Hubstage_RequestOaTicket_1() const override;
    std::wstring Hubstage_IconFlash_1() const override;
    std::wstring Hubstage_RestartProgram_1(const std::wstring& path) const override;
    std::wstring Hubstage_SetFrameTitles_1() const override;
    std::wstring Hubstage_SetFrameTitles_2() const override;
    std::wstring Hubstage_SetFrameTitles_3() const override;
    std::wstring Hubstage_SetFrameTitles_4() const override;
    std::wstring Hubstage_SetFrameTitles_5() const override;
    std::wstring Hubstage_SetFrameTitles_6() const override;
    std::wstring Hubstage_SetFrameTitles_7() const override;
    std::wstring Hubstage_SetFrameTitles_8() const override;
    std::wstring Hubstage_SetFrameTitles_9() const override;
    // CChatWndManage
    std::wstring CChatWndManage_CChatWndManage_1() const override;
    std::wstring CChatWndManage_CChatWndManage_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetNewMessageCount_1() const override;
    // CChatWndManage, files
    std::wstring CChatWndManage_SaveAsGroupFile_1() const override;
    std::wstring CChatWndManage_DownLoadGroupFile_1() const override;
    // CChatHistoryWndManage
    std::wstring CChatHistoryWndManage_MyWndProc_1() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_2() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_3() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_4() const override;
    std::wstring CChatHistoryWndManage_ViewImage_1() const override;
    std::wstring CChatWndManage_OpenExeFile_1() const override;
    std::wstring CChatWndManage_OpenExeFile_2() const override;
    std::wstring CChatHistoryWndManage_OpenExeFile_1() const override;
    std::wstring CChatHistoryWndManage_OpenExeFile_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetFileNotAccepted_1() const override;
    std::wstring CChatWndManage_CallJsFunction_SetFileNotAccepted_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetRecallNote_1() const override;
    std::wstring CMainPanelWndDLL_StoreWord_1(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_2(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_3(const std::wstring& folder, const std::wstring& aside) const override;
    std::wstring CMainPanelWndDLL_StoreWord_4(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_5(const std::wstring& folder) const override;
    std::wstring CLoginWndManage_ConfigSetAside_1(const std::wstring& name) const override;
    // CLoginWndManage
    std::wstring CLoginWndManage_MyWndProc_1(const std::wstring& errorText) const override;
    std::wstring CLoginWndManage_ShowLinkCode_1() const override;
    std::wstring CLoginWndManage_ShowLinkCode_2() const override;
    std::wstring CLoginWndManage_ShowLinkCode_3() const override;
    // CSettingManage
    std::wstring CSettingManage_GetFileSaveDirJson_1() const override;
    std::wstring CKvAdminWnd_GetUnitId_1() const override;
    // CFriendsManage, CGroupManage
    std::wstring CFriendsManage_loadDb_1() const override;
    std::wstring CGroupManage_CreateDeptGroup_1() const override;
    std::wstring CGroupManage_CreateDeptGroup_2() const override;
    std::wstring CGroupManage_CreateDeptGroup_3() const override;
    // Group windows.
    std::wstring CGroupMainWnd_OpenCreateGroupWnd_1() const override;
    std::wstring CGroupMainWnd_ExitGroup_1() const override;
    std::wstring CGroupMainWnd_DeleteGroup_1() const override;
    std::wstring CUpdateGroupWnd_SelectGroupPhoto_1() const override;
    std::wstring CUpdateGroupWnd_SelectGroupPhoto_2() const override;
    std::wstring CGroupManage_HandleError_1() const override;
    std::wstring CNoticeWnd_OpenFile_1() const override;
    std::wstring CEMailInfoManage_ProcessEmail_1() const override;
    std::wstring CChatWndManage_SendCapture_1() const override;
    std::wstring CChatWndManage_SendCapture_2() const override;
    std::wstring CPicture_CreateWndAndWebView_1() const override;
    std::wstring CCapture_DrawTool_1() const override;
    std::wstring CCapture_DrawTool_2() const override;
    std::wstring CCapture_DrawTool_3() const override;
    std::wstring CCapture_DrawTool_4() const override;
    std::wstring CCapture_DrawTool_5() const override;
    std::wstring CCapture_DrawTool_6() const override;
    // The uninstaller.
    std::wstring Unsetter_Run_1() const override;
    std::wstring Unsetter_Run_2(const std::wstring& program) const override;
    std::wstring Unsetter_Run_3() const override;
    std::wstring Unsetter_Run_4() const override;
    std::wstring Unsetter_Run_5() const override;
    std::wstring Unsetter_Run_6() const override;
    std::wstring Unsetter_Run_7(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_8() const override;
    std::wstring Unsetter_Run_9(const std::wstring& path) const override;
    std::wstring Unsetter_Run_10(const std::wstring& path) const override;
    std::wstring Unsetter_Run_11(const std::wstring& path) const override;
    std::wstring Unsetter_Run_12(const std::wstring& path) const override;
    std::wstring Unsetter_Run_13(const std::wstring& path) const override;
    std::wstring Unsetter_Run_14(const std::wstring& path) const override;
    std::wstring Unsetter_Run_15(const std::wstring& path) const override;
    std::wstring Unsetter_Run_16(const std::wstring& path) const override;
    std::wstring Unsetter_Run_17(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_18(int count) const override;
    std::wstring Unsetter_Run_19(const std::wstring& folder, const std::wstring& reason) const override;
    std::wstring Unsetter_RefusalReason_1() const override;
    std::wstring Unsetter_RefusalReason_2() const override;
    std::wstring Unsetter_RefusalReason_3() const override;
    std::wstring Unsetter_RefusalReason_4() const override;
    std::wstring Unsetter_RefusalReason_5() const override;
    std::wstring Unsetter_RefusalReason_6() const override;
    std::wstring Unsetter_RefusalReason_7() const override;
    std::wstring Unsetter_RefusalReason_8() const override;
    std::wstring Unsetter_DeleteContents_1(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_20(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_21() const override;
    std::wstring Unsetter_Run_22(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_23() const override;
};

class CLocalization_zh_tw : public CGlobalization {
public:
    const char* GetLanguageCode() const override;
    std::wstring Hubstage_SetPendingLocalizationText_1() const override;
    std::wstring Hubstage_SetPendingLocalizationText_2() const override;
    std::wstring Hubstage_SetPendingLocalizationText_3() const override;
    std::wstring Hubstage_SetPendingLocalizationText_4() const override;
    std::wstring Hubstage_SetPendingLocalizationText_5() const override;
    std::wstring Hubstage_SetPendingLocalizationText_6() const override;
    std::wstring Hubstage_SetPendingLocalizationText_7() const override;
    std::wstring Hubstage_SetPendingLocalizationText_8() const override;
    std::wstring Hubstage_SetPendingLocalizationText_9() const override;
    std::wstring Hubstage_SetPendingLocalizationText_10() const override;
    std::wstring Hubstage_SetPendingLocalizationText_11() const override;
    std::wstring Hubstage_OpenMain_1() const override;
    std::wstring Hubstage_WinMain_1() const override;
    std::wstring Hubstage_PopupMenu_1() const override;
    std::wstring Hubstage_PopupMenu_2() const override;
    std::wstring Hubstage_PopupMenu_3() const override;
    std::wstring Hubstage_PopupMenu_4() const override;
    std::wstring Hubstage_PopupMenu_5() const override;
    std::wstring Hubstage_NotifyShowModeChange_1() const override;
    std::wstring Hubstage_NotifyShowModeChange_2() const override;
    std::wstring Hubstage_MainCallbackFunc_2() const override;
    std::wstring Hubstage_MainCallbackFunc_3() const override;
    std::wstring Hubstage_MainCallbackFunc_4() const override;
    std::wstring Hubstage_WndProc_1() const override;
    std::wstring Hubstage_WndProc_2() const override;
    std::wstring Hubstage_RegisterStoredHotKeys_1(const std::wstring& keys) const override;
    std::wstring Hubstage_MyExitProcess_1() const override;
    std::wstring Hubstage_MyExitProcess_2() const override;
    std::wstring Hubstage_MyExitProcess_3() const override;
    std::wstring Hubstage_MainCallbackFunc_5(const std::wstring& address, int port) const override;
    std::wstring Hubstage_MainCallbackFunc_1(const std::wstring& errorText) const override;
    std::wstring Hubstage_MainCallbackFunc_6() const override;
    std::wstring Hubstage_MainCallbackFunc_7() const override;
    std::wstring Hubstage_MainCallbackFunc_8() const override;
    std::wstring Hubstage_OnManualUpdateOutcome_1() const override;
    std::wstring Hubstage_OnManualUpdateOutcome_2() const override;
    std::wstring Hubstage_OpenQ7FirstPage_1() const override;
    std::wstring Hubstage_RequestOaTicket_1() const override;
    std::wstring Hubstage_IconFlash_1() const override;
    std::wstring Hubstage_RestartProgram_1(const std::wstring& path) const override;
    std::wstring Hubstage_SetFrameTitles_1() const override;
    std::wstring Hubstage_SetFrameTitles_2() const override;
    std::wstring Hubstage_SetFrameTitles_3() const override;
    std::wstring Hubstage_SetFrameTitles_4() const override;
    std::wstring Hubstage_SetFrameTitles_5() const override;
    std::wstring Hubstage_SetFrameTitles_6() const override;
    std::wstring Hubstage_SetFrameTitles_7() const override;
    std::wstring Hubstage_SetFrameTitles_8() const override;
    std::wstring Hubstage_SetFrameTitles_9() const override;
    // CChatWndManage
    std::wstring CChatWndManage_CChatWndManage_1() const override;
    std::wstring CChatWndManage_CChatWndManage_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetNewMessageCount_1() const override;
    // CChatWndManage, files
    std::wstring CChatWndManage_SaveAsGroupFile_1() const override;
    std::wstring CChatWndManage_DownLoadGroupFile_1() const override;
    // CChatHistoryWndManage
    std::wstring CChatHistoryWndManage_MyWndProc_1() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_2() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_3() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_4() const override;
    std::wstring CChatHistoryWndManage_ViewImage_1() const override;
    std::wstring CChatWndManage_OpenExeFile_1() const override;
    std::wstring CChatWndManage_OpenExeFile_2() const override;
    std::wstring CChatHistoryWndManage_OpenExeFile_1() const override;
    std::wstring CChatHistoryWndManage_OpenExeFile_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetFileNotAccepted_1() const override;
    std::wstring CChatWndManage_CallJsFunction_SetFileNotAccepted_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetRecallNote_1() const override;
    std::wstring CMainPanelWndDLL_StoreWord_1(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_2(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_3(const std::wstring& folder, const std::wstring& aside) const override;
    std::wstring CMainPanelWndDLL_StoreWord_4(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_5(const std::wstring& folder) const override;
    std::wstring CLoginWndManage_ConfigSetAside_1(const std::wstring& name) const override;
    // CLoginWndManage
    std::wstring CLoginWndManage_MyWndProc_1(const std::wstring& errorText) const override;
    std::wstring CLoginWndManage_ShowLinkCode_1() const override;
    std::wstring CLoginWndManage_ShowLinkCode_2() const override;
    std::wstring CLoginWndManage_ShowLinkCode_3() const override;
    // CSettingManage
    std::wstring CSettingManage_GetFileSaveDirJson_1() const override;
    std::wstring CKvAdminWnd_GetUnitId_1() const override;
    // CFriendsManage, CGroupManage
    std::wstring CFriendsManage_loadDb_1() const override;
    std::wstring CGroupManage_CreateDeptGroup_1() const override;
    std::wstring CGroupManage_CreateDeptGroup_2() const override;
    std::wstring CGroupManage_CreateDeptGroup_3() const override;
    // Group windows.
    std::wstring CGroupMainWnd_OpenCreateGroupWnd_1() const override;
    std::wstring CGroupMainWnd_ExitGroup_1() const override;
    std::wstring CGroupMainWnd_DeleteGroup_1() const override;
    std::wstring CUpdateGroupWnd_SelectGroupPhoto_1() const override;
    std::wstring CUpdateGroupWnd_SelectGroupPhoto_2() const override;
    std::wstring CGroupManage_HandleError_1() const override;
    std::wstring CNoticeWnd_OpenFile_1() const override;
    std::wstring CEMailInfoManage_ProcessEmail_1() const override;
    std::wstring CChatWndManage_SendCapture_1() const override;
    std::wstring CChatWndManage_SendCapture_2() const override;
    std::wstring CPicture_CreateWndAndWebView_1() const override;
    std::wstring CCapture_DrawTool_1() const override;
    std::wstring CCapture_DrawTool_2() const override;
    std::wstring CCapture_DrawTool_3() const override;
    std::wstring CCapture_DrawTool_4() const override;
    std::wstring CCapture_DrawTool_5() const override;
    std::wstring CCapture_DrawTool_6() const override;
    // The uninstaller.
    std::wstring Unsetter_Run_1() const override;
    std::wstring Unsetter_Run_2(const std::wstring& program) const override;
    std::wstring Unsetter_Run_3() const override;
    std::wstring Unsetter_Run_4() const override;
    std::wstring Unsetter_Run_5() const override;
    std::wstring Unsetter_Run_6() const override;
    std::wstring Unsetter_Run_7(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_8() const override;
    std::wstring Unsetter_Run_9(const std::wstring& path) const override;
    std::wstring Unsetter_Run_10(const std::wstring& path) const override;
    std::wstring Unsetter_Run_11(const std::wstring& path) const override;
    std::wstring Unsetter_Run_12(const std::wstring& path) const override;
    std::wstring Unsetter_Run_13(const std::wstring& path) const override;
    std::wstring Unsetter_Run_14(const std::wstring& path) const override;
    std::wstring Unsetter_Run_15(const std::wstring& path) const override;
    std::wstring Unsetter_Run_16(const std::wstring& path) const override;
    std::wstring Unsetter_Run_17(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_18(int count) const override;
    std::wstring Unsetter_Run_19(const std::wstring& folder, const std::wstring& reason) const override;
    std::wstring Unsetter_RefusalReason_1() const override;
    std::wstring Unsetter_RefusalReason_2() const override;
    std::wstring Unsetter_RefusalReason_3() const override;
    std::wstring Unsetter_RefusalReason_4() const override;
    std::wstring Unsetter_RefusalReason_5() const override;
    std::wstring Unsetter_RefusalReason_6() const override;
    std::wstring Unsetter_RefusalReason_7() const override;
    std::wstring Unsetter_RefusalReason_8() const override;
    std::wstring Unsetter_DeleteContents_1(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_20(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_21() const override;
    std::wstring Unsetter_Run_22(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_23() const override;
};

class CLocalization_en_us : public CGlobalization {
public:
    const char* GetLanguageCode() const override;
    std::wstring Hubstage_SetPendingLocalizationText_1() const override;
    std::wstring Hubstage_SetPendingLocalizationText_2() const override;
    std::wstring Hubstage_SetPendingLocalizationText_3() const override;
    std::wstring Hubstage_SetPendingLocalizationText_4() const override;
    std::wstring Hubstage_SetPendingLocalizationText_5() const override;
    std::wstring Hubstage_SetPendingLocalizationText_6() const override;
    std::wstring Hubstage_SetPendingLocalizationText_7() const override;
    std::wstring Hubstage_SetPendingLocalizationText_8() const override;
    std::wstring Hubstage_SetPendingLocalizationText_9() const override;
    std::wstring Hubstage_SetPendingLocalizationText_10() const override;
    std::wstring Hubstage_SetPendingLocalizationText_11() const override;
    std::wstring Hubstage_OpenMain_1() const override;
    std::wstring Hubstage_WinMain_1() const override;
    std::wstring Hubstage_PopupMenu_1() const override;
    std::wstring Hubstage_PopupMenu_2() const override;
    std::wstring Hubstage_PopupMenu_3() const override;
    std::wstring Hubstage_PopupMenu_4() const override;
    std::wstring Hubstage_PopupMenu_5() const override;
    std::wstring Hubstage_NotifyShowModeChange_1() const override;
    std::wstring Hubstage_NotifyShowModeChange_2() const override;
    std::wstring Hubstage_MainCallbackFunc_2() const override;
    std::wstring Hubstage_MainCallbackFunc_3() const override;
    std::wstring Hubstage_MainCallbackFunc_4() const override;
    std::wstring Hubstage_WndProc_1() const override;
    std::wstring Hubstage_WndProc_2() const override;
    std::wstring Hubstage_RegisterStoredHotKeys_1(const std::wstring& keys) const override;
    std::wstring Hubstage_MyExitProcess_1() const override;
    std::wstring Hubstage_MyExitProcess_2() const override;
    std::wstring Hubstage_MyExitProcess_3() const override;
    std::wstring Hubstage_MainCallbackFunc_5(const std::wstring& address, int port) const override;
    std::wstring Hubstage_MainCallbackFunc_1(const std::wstring& errorText) const override;
    std::wstring Hubstage_MainCallbackFunc_6() const override;
    std::wstring Hubstage_MainCallbackFunc_7() const override;
    std::wstring Hubstage_MainCallbackFunc_8() const override;
    std::wstring Hubstage_OnManualUpdateOutcome_1() const override;
    std::wstring Hubstage_OnManualUpdateOutcome_2() const override;
    std::wstring Hubstage_OpenQ7FirstPage_1() const override;
    std::wstring Hubstage_RequestOaTicket_1() const override;
    std::wstring Hubstage_IconFlash_1() const override;
    std::wstring Hubstage_RestartProgram_1(const std::wstring& path) const override;
    std::wstring Hubstage_SetFrameTitles_1() const override;
    std::wstring Hubstage_SetFrameTitles_2() const override;
    std::wstring Hubstage_SetFrameTitles_3() const override;
    std::wstring Hubstage_SetFrameTitles_4() const override;
    std::wstring Hubstage_SetFrameTitles_5() const override;
    std::wstring Hubstage_SetFrameTitles_6() const override;
    std::wstring Hubstage_SetFrameTitles_7() const override;
    std::wstring Hubstage_SetFrameTitles_8() const override;
    std::wstring Hubstage_SetFrameTitles_9() const override;
    // CChatWndManage
    std::wstring CChatWndManage_CChatWndManage_1() const override;
    std::wstring CChatWndManage_CChatWndManage_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetNewMessageCount_1() const override;
    // CChatWndManage, files
    std::wstring CChatWndManage_SaveAsGroupFile_1() const override;
    std::wstring CChatWndManage_DownLoadGroupFile_1() const override;
    // CChatHistoryWndManage
    std::wstring CChatHistoryWndManage_MyWndProc_1() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_2() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_3() const override;
    std::wstring CChatHistoryWndManage_MyWndProc_4() const override;
    std::wstring CChatHistoryWndManage_ViewImage_1() const override;
    std::wstring CChatWndManage_OpenExeFile_1() const override;
    std::wstring CChatWndManage_OpenExeFile_2() const override;
    std::wstring CChatHistoryWndManage_OpenExeFile_1() const override;
    std::wstring CChatHistoryWndManage_OpenExeFile_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetFileNotAccepted_1() const override;
    std::wstring CChatWndManage_CallJsFunction_SetFileNotAccepted_2() const override;
    std::wstring CChatWndManage_CallJsFunction_SetRecallNote_1() const override;
    std::wstring CMainPanelWndDLL_StoreWord_1(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_2(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_3(const std::wstring& folder, const std::wstring& aside) const override;
    std::wstring CMainPanelWndDLL_StoreWord_4(const std::wstring& folder) const override;
    std::wstring CMainPanelWndDLL_StoreWord_5(const std::wstring& folder) const override;
    std::wstring CLoginWndManage_ConfigSetAside_1(const std::wstring& name) const override;
    // CLoginWndManage
    std::wstring CLoginWndManage_MyWndProc_1(const std::wstring& errorText) const override;
    std::wstring CLoginWndManage_ShowLinkCode_1() const override;
    std::wstring CLoginWndManage_ShowLinkCode_2() const override;
    std::wstring CLoginWndManage_ShowLinkCode_3() const override;
    // CSettingManage
    std::wstring CSettingManage_GetFileSaveDirJson_1() const override;
    std::wstring CKvAdminWnd_GetUnitId_1() const override;
    // CFriendsManage, CGroupManage
    std::wstring CFriendsManage_loadDb_1() const override;
    std::wstring CGroupManage_CreateDeptGroup_1() const override;
    std::wstring CGroupManage_CreateDeptGroup_2() const override;
    std::wstring CGroupManage_CreateDeptGroup_3() const override;
    // Group windows.
    std::wstring CGroupMainWnd_OpenCreateGroupWnd_1() const override;
    std::wstring CGroupMainWnd_ExitGroup_1() const override;
    std::wstring CGroupMainWnd_DeleteGroup_1() const override;
    std::wstring CUpdateGroupWnd_SelectGroupPhoto_1() const override;
    std::wstring CUpdateGroupWnd_SelectGroupPhoto_2() const override;
    std::wstring CGroupManage_HandleError_1() const override;
    std::wstring CNoticeWnd_OpenFile_1() const override;
    std::wstring CEMailInfoManage_ProcessEmail_1() const override;
    std::wstring CChatWndManage_SendCapture_1() const override;
    std::wstring CChatWndManage_SendCapture_2() const override;
    std::wstring CPicture_CreateWndAndWebView_1() const override;
    std::wstring CCapture_DrawTool_1() const override;
    std::wstring CCapture_DrawTool_2() const override;
    std::wstring CCapture_DrawTool_3() const override;
    std::wstring CCapture_DrawTool_4() const override;
    std::wstring CCapture_DrawTool_5() const override;
    std::wstring CCapture_DrawTool_6() const override;
    // The uninstaller.
    std::wstring Unsetter_Run_1() const override;
    std::wstring Unsetter_Run_2(const std::wstring& program) const override;
    std::wstring Unsetter_Run_3() const override;
    std::wstring Unsetter_Run_4() const override;
    std::wstring Unsetter_Run_5() const override;
    std::wstring Unsetter_Run_6() const override;
    std::wstring Unsetter_Run_7(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_8() const override;
    std::wstring Unsetter_Run_9(const std::wstring& path) const override;
    std::wstring Unsetter_Run_10(const std::wstring& path) const override;
    std::wstring Unsetter_Run_11(const std::wstring& path) const override;
    std::wstring Unsetter_Run_12(const std::wstring& path) const override;
    std::wstring Unsetter_Run_13(const std::wstring& path) const override;
    std::wstring Unsetter_Run_14(const std::wstring& path) const override;
    std::wstring Unsetter_Run_15(const std::wstring& path) const override;
    std::wstring Unsetter_Run_16(const std::wstring& path) const override;
    std::wstring Unsetter_Run_17(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_18(int count) const override;
    std::wstring Unsetter_Run_19(const std::wstring& folder, const std::wstring& reason) const override;
    std::wstring Unsetter_RefusalReason_1() const override;
    std::wstring Unsetter_RefusalReason_2() const override;
    std::wstring Unsetter_RefusalReason_3() const override;
    std::wstring Unsetter_RefusalReason_4() const override;
    std::wstring Unsetter_RefusalReason_5() const override;
    std::wstring Unsetter_RefusalReason_6() const override;
    std::wstring Unsetter_RefusalReason_7() const override;
    std::wstring Unsetter_RefusalReason_8() const override;
    std::wstring Unsetter_DeleteContents_1(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_20(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_21() const override;
    std::wstring Unsetter_Run_22(const std::wstring& folder) const override;
    std::wstring Unsetter_Run_23() const override;
};

// The object for a language code: "zh_cn", "zh_tw" or "en_us"; any other
// code, or null, gives the zh_cn object. The caller owns the object and
// deletes it with delete. Never null.
CGlobalization* CreateGlobalization(const char* languageCode);
// True for the three codes above.
bool IsKnownLanguageCode(const char* languageCode);
