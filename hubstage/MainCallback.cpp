/*
 * Carries out named commands: MainCallbackFunc looks a name up in a fixed table and hands the data
 * pointer and the number to the handler found there. Handlers run on the caller's thread and
 * before the call returns; work bound to the UI thread is mostly posted there through the hidden
 * main window or CEF. What data points to is agreed by command name alone, and no handler can
 * check it beyond null. Managers are fetched afresh for each command and tested, because they may
 * be absent before start-up ends or during teardown.
 */
#include "MainCallback.h"

#include <gloox/tag.h>

#include <cstring>
#include <list>
#include <string>
#include <unordered_map>

#include "Browser.h"
#include "ChatHistoryWnd.h"
#include "ChatWnd.h"
#include "CommonWnd.h"
#include "GroupManager.h"
#include "GroupWnd.h"
#include "ItemInfoWnd.h"
#include "LoginSetup.h"
#include "LoginWnd.h"
#include "MainPanel.h"
#include "MainWnd.h"
#include "MessageItermWnd.h"
#include "NoticeWnds.h"
#include "OrgManager.h"
#include "PageFrames.h"
#include "PageJson.h"
#include "win32_linux.h"
#include "PageWindows.h"
#include "PanelModes.h"
#include "ProgramFiles.h"
#include "ProgramManagers.h"
#include "ProgramState.h"
#include "SettingWnd.h"
#include "SingleSignOn.h"
#include "StanzaBuilders.h"
#include "ThreadParam.h"
#include "TrayIcon.h"
#include "TrayWnds.h"
#include "UserSet.h"
#include "Wirelink.h"
#include "cef.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The meaning of both arguments depends on the command. A handler's cast must match what the
// senders of that name pass, since a void pointer carries no type.
typedef void (*Row)(void* data, int n);

CProgramState& St() { return ProgramState(); }

// Texts handed to the bus are the sender's: read, never kept or freed.
std::string Text(void* data) { return data ? static_cast<const char*>(data) : ""; }

// Without a hidden window there is nothing to post to, so the answer is true and callers do the
// work directly.
bool OnUiThread() {
    HWND hidden = GetHiddenMainWnd();
    return !hidden || GetWindowThreadProcessId(hidden, nullptr) == GetCurrentThreadId();
}

// A call to the main panel's page, through its table.
void PostToPanel(const char* function, const std::string& json) {
    // The local reference holds the manager for the length of the call. With no panel the call is
    // dropped without notice.
    if (CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager()) panel->PostToPage(function, json);
}

// ------------------------------------------------------------ skeleton rows

void ShowMainPanelWnd(void*, int) {
    // The mode bit is set before the message goes out, so that the UI thread, which may handle the
    // message at once, finds the new mode.
    St().panelMode |= kModeRoundPanel;
    PostMessageW(GetHiddenMainWnd(), kMsgTogglePanel, 0, 0);
}

void ShowTrayWnd(void*, int) {
    // While several users are flagged the request is ignored whole: the mode bits stay as they are
    // and no message is posted.
    if (St().severalUsers) return;
    St().panelMode &= ~kModeRoundPanel;
    PostMessageW(GetHiddenMainWnd(), kMsgTogglePanel, 0, 0);
}

void LoginUserCount(void*, int n) {
    // Any count above 0 sets the flag, so 1 already counts as several and 0 clears it.
    const bool several = n > 0;
    St().severalUsers = several;
    if (auto panel = MainPanelManager()) panel->SetTrayExchangeIcon(several);
    if (auto tray = TrayPanelManager()) tray->SetTmpDir(several);
}

void IconFlash(void*, int n) {
    // Setting the flag and reading its old value are one atomic step, so of two threads raising it
    // together just one starts the blink. Raised with 1, 1, 0, 1, the first and last calls go on
    // to start it, the second returns early and the 0 merely clears the flag.
    const bool was = St().flash.exchange(n != 0);
    if (n == 0 || was) return;
    // Captures nothing and reads the state when it runs. A 0 may arrive between posting and
    // running, so the flag is tested a second time inside.
    auto start = [] {
        // The blink rests while nothing flashes.
        if (!St().flash) return;
        if (St().blinkOn) StartTrayBlink();
        // Messages began to wait: the desktop hears of it once, as the blink starts.
        if (St().loggedIn && St().trayFlashingEnabled)
            if (SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray())
                tray->ShowBalloon(ProgramTexts().Hubstage_IconFlash_1());
    };
    // The tray's thread is waited for: a message received on the session
    // thread (which may not wait for a window's thread) starts it from the
    // UI thread.
    if (CefCurrentlyOn(TID_UI) || !CefPostTask(TID_UI, CefCreateClosureTask(start))) start();
}

void MsgNumChange(void* data, int n) {
    const char* kind = static_cast<const char*>(data);
    if (!kind) return;
    if (strcmp(kind, "im") == 0)
        St().chatUnread = n;
    else if (strcmp(kind, "oa") == 0)
        St().oaUnread = n;
    else
        return;
    // The count is stored before this test, so a number that arrives before the login is complete
    // is kept although no tip is built for it here.
    if (!St().loggedIn || St().SelfName().empty()) return;
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray();
    if (tray) tray->SetTip(BuildTrayTip(St().DisplayName()));
}

void ShowMsg(void* data, int) { PostTextBox(Text(data)); }

void HotKeysAffect(void* data, int) {
    if (const CUserSet* row = static_cast<const CUserSet*>(data)) PostHotKeyChange(*row);
}

// ------------------------------------------------------------ OA messages and the tray list

void IgnoreOaMsgFromId(void* data, int) {
    if (!data) return;
    const std::string id = Text(data);
    if (auto popup = MessageItermManager()) popup->IgnoreOAMsgFromID(id);
    // The popup and the OA manager are asked independently, so the absence of one does not keep
    // the other from acting.
    if (auto oa = ProgramOaMsgManage()) oa->SetOaMsgIdIsReadSendServer(id);
}

void IgnoreOaMsgFromType(void* data, int) {
    if (!data) return;
    const std::string type = Text(data);
    if (auto popup = MessageItermManager()) popup->IgnoreOAMsgFromType(type);
    if (auto oa = ProgramOaMsgManage()) oa->SetOaMsgTypeIsReadSendServer(type);
}

void PostRequestFromTrayToMain(void* data, int) {
    const ThreadParam* item = static_cast<const ThreadParam*>(data);
    auto panel = MainPanelManager();
    if (!item || !panel) return;
    const std::string& name = item->name;
    if (name == "ignore") {
        // The arguments change places here: the panel takes the id first and the kind second, as
        // in the call with a JID and "im" in OpenNewChatWndRow, while the work item carries the
        // kind in arg1.
        panel->SelectIgnoreMsg(item->arg2, item->arg1);
    } else if (name == "ignoreAll") {
        panel->IgnoreAllMsgByType(item->arg1);
    } else if (name == "openNewChatWnd") {
        if (auto list = TrayMsgListManager()) list->HideWnd();
        panel->OpenNewChatWnd(item->arg1);
    } else if (name == "openNorvikMsg") {
        if (auto list = TrayMsgListManager()) list->HideWnd();
        std::string link = item->arg2;
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // prefix test: "NT_5" passes and "XNT_5" does not. A notice opens in its own window and
        // goes to the panel with an empty link; other ids keep the link from arg2.
        if (item->arg1.rfind("NT_", 0) == 0) {
            if (auto notices = NoticeWndManager()) notices->ShowNoticeWnd(item->arg1, "show");
            link.clear();
        }
        panel->OpenOAMsgLink(item->arg1, link);
    }
}

void OpenNewChatWndRow(void* data, int n) {
    if (!data) return;
    const std::string jid = Text(data);
    if (auto chat = ChatManager()) chat->OpenNewChat(jid, n);
    // A nonzero n also passes the conversation to the panel's ignore call, under the kind "im";
    // with 0 the chat is opened and the panel is left alone.
    if (n != 0)
        if (auto panel = MainPanelManager()) panel->SelectIgnoreMsg(jid, "im", 0);
}

void TrayMsgListSetTopUnTopMsg(void* data, int n) {
    const ThreadParam* item = static_cast<const ThreadParam*>(data);
    auto panel = MainPanelManager();
    if (!item || !panel) return;
    // Here 0 means pin and any other number unpin, the reverse of a usual flag.
    // MainPostTopUnTopToTrayMsgList reads n the same way, so both must change together.
    const bool pinned = n == 0;
    if (pinned)
        panel->TopMsgItem(item->arg1, item->arg2);
    else
        panel->UnTopMsgItem(item->arg1, item->arg2);
    panel->PostTopResult(false, item->arg2, pinned);
}

// Reports a result without changing a pin: unlike the handler before it, it calls neither
// TopMsgItem nor UnTopMsgItem, and it passes true as the first argument where that one passes
// false.
void MainPostTopUnTopToTrayMsgList(void* data, int n) {
    const ThreadParam* item = static_cast<const ThreadParam*>(data);
    auto panel = MainPanelManager();
    if (!item || !panel) return;
    panel->PostTopResult(true, item->arg2, n == 0);
}

// ------------------------------------------------------------ main panel

void OpenMailInMsgIterm(void* data, int) {
    if (!data) return;
    if (auto panel = MainPanelManager()) panel->OpenMailContent(Text(data));
}

void ChatSendMessage(void* data, int) {
    const CChatMsg* sent = static_cast<const CChatMsg*>(data);
    auto panel = MainPanelManager();
    if (!sent || !panel) return;
    // The panel may keep the message: it gets a copy of its own, of the
    // same class (a group message stays one).
    const CGroupChatMsg* group = dynamic_cast<const CGroupChatMsg*>(sent);
    CAutoPtr<CChatMsg> message(group ? new CGroupChatMsg(*group) : new CChatMsg(*sent));
    // Set on the copy, so the sender's own message stays unchanged.
    message->extend1 = "true";
    CAutoPtr<CRecentlyMsg> entry(new CRecentlyMsg());
    panel->ReceiveChatMsgInfo(message, entry);
}

void SelectNewChatUser(void* data, int) {
    if (!data) return;
    if (auto panel = MainPanelManager()) panel->SelectNewChatUser(Text(data));
}

// Gives a command a row without an effect. The caller sees the same as for an unknown name, a
// return of 0.
void Nothing(void*, int) {}

void UserOnlineUpdate(void* data, int) {
    if (!data) return;
    const std::string jid = Text(data);
    if (auto panel = MainPanelManager()) panel->SetUserOnlineStatus(jid);
    if (auto chat = ChatManager()) chat->PromptUserState(jid);
    if (auto card = ItemInfoManager()) card->PresenceChanged(jid);
}

void SelfPhotoChange(void* data, int) {
    if (!data) return;
    const std::string photo = Text(data);
    // The login window is given the login name together with the photo, while the panel gets the
    // photo alone. SetUserinfoSkin does the same with the skin.
    if (auto login = LoginWndManager()) login->SetUserPhoto(wirelink_getLoginName(), photo);
    if (auto panel = MainPanelManager()) panel->SelfPhotoChange(photo);
}

void SetUserinfoSkin(void* data, int) {
    if (!data) return;
    const std::string skin = Text(data);
    if (auto login = LoginWndManager()) login->SetUserSkin(wirelink_getLoginName(), skin);
    if (auto panel = MainPanelManager()) panel->SetSkin(skin);
    if (auto chat = ChatManager()) chat->SetSkin(skin);
    if (auto history = HistoryManager()) history->SetSkin(skin);
}

// ------------------------------------------------------------ history

void ShowChatHistoryWnd(void* data, int n) {
    // A chat manager must exist although it is not used further: without one the history window
    // does not open.
    if (!data || !ChatManager()) return;
    if (auto history = HistoryManager()) history->ShowHistoryWnd(Text(data), n);
}

void OpenMailContent(void* data, int) {
    const ThreadParam* item = static_cast<const ThreadParam*>(data);
    if (!item) return;
    if (auto history = HistoryManager()) history->OpenMailContent(item->arg1, item->arg2, item->arg3);
    // Ids beginning with "EM_" are opened a second time through the panel, with an empty link. For
    // "EM_7" both calls are made, for "7" the history call alone.
    if (item->arg1.rfind("EM_", 0) == 0)
        if (auto panel = MainPanelManager()) panel->OpenOAMsgLink(item->arg1, "");
}

// ------------------------------------------------------------ directory items in the open windows

void SelfExitGroup(void* data, int) {
    auto chat = ChatManager();
    if (!data || !chat) return;
    // The chat manager composes the JSON and the same text then goes to all three pages, which is
    // why nothing is sent without it. The panel's page has a different function name from the
    // other two.
    const std::string json = chat->CallJsFunction_SelfExitGroup(Text(data));
    chat->PostToPage("JyDialogObj_updateItemInfo", json);
    PostToPanel("JyObject_updateItemInfo", json);
    if (auto history = HistoryManager()) history->PostToPage("JyDialogObj_updateItemInfo", json);
}

// "delete_item" and "update_item": n != 0 a CGroupInfo, else a CMemberInfo.
void UpdateItem(void* data, int n) {
    auto chat = ChatManager();
    if (!data || !chat) return;
    const bool group = n != 0;
    // The number alone selects the cast, so a sender that pairs a CMemberInfo with a nonzero n
    // would have it read as a CGroupInfo. The id is the group's ID or the member's JID.
    const std::string id = group ? static_cast<CGroupInfo*>(data)->groupID : static_cast<CMemberInfo*>(data)->jid;
    const std::string json = chat->CallJsFunction_SetItemInfoResult(group ? "group" : "member", data);
    if (chat->FindOpenChat(id, false)) chat->PostToPage("JyDialogObj_updateItemInfo", json);
    // The panel and history pages are told just when the store has a recent entry for the item.
    // Without a store the list stays empty and at most the chat page hears of the change.
    RecentlyMsgList entries;
    if (CAutoPtr<COADatabase> db = St().Store()) db->selectJyRecentlyMsg("itemid", id, entries);
    if (!entries.empty()) {
        PostToPanel("JyObject_updateItemInfo", json);
        if (auto history = HistoryManager()) history->PostToPage("JyDialogObj_updateItemInfo", json);
    }
}

// ------------------------------------------------------------ the slide-out

// The tray menu where no tray host shows it: the panel's settings menu.
void GetTrayMenu(void* data, int) {
    // Data is an output here: the caller passes a std::string of its own and finds the menu in it
    // on return, as the callback's own result is a plain 0.
    if (data) *static_cast<std::string*>(data) = TrayMenuJson();
}

// Numbers that IsTrayCommand refuses are dropped, so this row cannot be used to raise the window's
// other WM_COMMAND entries.
void RunTrayCommandRow(void*, int command) {
    // Chosen on the renderer thread: run on the UI thread as a menu's choice.
    if (IsTrayCommand(UINT(command))) PostMessageW(GetHiddenMainWnd(), WM_COMMAND, WPARAM(command), 0);
}

void HideMainWnd(void*, int) {
    if (OnUiThread()) {
        HideMainPanelNow();
        return;
    }
    // The slide timer belongs to the panel's (UI) thread; the page raises
    // this on the renderer thread.
    PostMessageW(GetHiddenMainWnd(), kMsgHideMainPanel, 0, 0);
}

// ------------------------------------------------------------ kept texts

void UserPwdNameBase64(void* data, int) {
    if (!data) return;
    St().SetCredential(Text(data));
}

void SetHttpQ7Url(void* data, int) {
    if (!data) return;
    St().SetOaWebBase(Text(data));
}

// ------------------------------------------------------------ directory and transfers

void UpdateUserOnline(void* data, int) {
    // The list is passed on by pointer without a copy, so the sender has to keep it alive at least
    // until the callback returns.
    auto* jids = static_cast<std::list<std::string>*>(data);
    if (!jids) return;
    if (auto org = OrgManager()) org->updateUserOnline(jids);
}

void DownloadPersonPhoto(void* data, int) {
    const CMemberInfo* member = static_cast<const CMemberInfo*>(data);
    auto chat = ChatManager();
    if (!member || !chat) return;
    // The manager receives a counted reference, which must not point at the sender's object. A
    // heap copy gives it something it can own; the two transfer handlers below do the same.
    chat->DownloadPersonPhoto(CAutoPtr<CMemberInfo>(new CMemberInfo(*member)));
}

void DownloadAttachment(void* data, int) {
    const CTransInfo* info = static_cast<const CTransInfo*>(data);
    auto chat = ChatManager();
    if (!info || !chat) return;
    chat->DownloadFile(CAutoPtr<CTransInfo>(new CTransInfo(*info)));
}

void UpGroupPhoto(void* data, int) {
    const CTransInfo* info = static_cast<const CTransInfo*>(data);
    auto chat = ChatManager();
    if (!info || !chat) return;
    chat->TransGroupPhoto(CAutoPtr<CTransInfo>(new CTransInfo(*info)));
}

void PlayHistoryAudio(void* data, int n) {
    if (!data) return;
    if (auto chat = ChatManager()) chat->PlayAudio(Text(data), n);
}

void UpdateOrgOk(void*, int) {
    // The group manager's login call hangs on this command, not on "login_ok" directly, and comes
    // before the chat window shows the personal details again.
    if (auto groups = GroupManager()) groups->loginOK(St().OwnJid());
    if (auto chat = ChatManager()) chat->ReDisplayedPersonalInfo();
}

// ------------------------------------------------------------ groups

void CallMainCreateDeptGroup(void* data, int) {
    if (!data) return;
    if (auto groups = GroupManager()) groups->CreateDeptGroup(Text(data));
}

void ShowGroupMemberWnd(void* data, int n) {
    if (!data) return;
    // Exactly 1 yields true; any other number, 2 included, yields false.
    if (auto editor = GroupTempMemberEditor()) editor->PostLoadGroup(Text(data), n == 1);
}

void RemoveGroupTempMember(void* data, int n) {
    const ThreadParam* item = static_cast<const ThreadParam*>(data);
    if (!item) return;
    // With 2 a quit request for the group in arg1 goes out under a fresh request id and the editor
    // is not touched. Every other number updates the member editor instead.
    if (n == 2) {
        if (auto groups = GroupManager()) groups->SendQuitGroupRequest(hubstage::NextRequestId(), item->arg1);
        return;
    }
    if (auto editor = GroupTempMemberEditor()) {
        editor->SetIsTemp();
        editor->UpdateGroupMemberInfo(nullptr, item->arg1, "", item->arg2);
    }
}

void RemoveAllGroupTempMember(void*, int) {
    if (auto groups = GroupManager()) groups->ExitAppRemoveGroupTempMember();
}

void GroupHasTempMember(void* data, int) {
    if (!data) return;
    cJSON* msg = cJSON_CreateObject();
    JsonAddText(msg, "groupID", Text(data));
    const std::string json = PrintAndDelete(MakeMsgObject(msg));
    if (auto chat = ChatManager()) chat->PostToPage("JyObject_hasTempMember", json);
}

// ------------------------------------------------------------ notices, settings, mail

// A notice window is made on the UI thread: its frame's messages (page
// calls, results, showing) are handled by the thread that made it, and the
// page raises these on the renderer thread.
void OpenNoticeWnd(WPARAM kind, void* data) {
    if (OnUiThread()) {
        OpenNoticeWndNow(kind, Text(data));
        return;
    }
    // The id is copied into the task by value: the sender's text need not outlive the callback,
    // and the task runs later.
    CefPostTask(TID_UI, CefCreateClosureTask([kind, id = Text(data)] { OpenNoticeWndNow(kind, id); }));
}

// The null pointer becomes an empty id, which is accepted for this kind and no other.
void CreateNoticeWndRow(void*, int) { OpenNoticeWnd(kNoticeCreate, nullptr); }

void ShowNoticeWndRow(void* data, int) {
    if (!data) return;
    OpenNoticeWnd(kNoticeShow, data);
}

void EditDraftNoticeWnd(void* data, int) {
    if (!data) return;
    OpenNoticeWnd(kNoticeEditDraft, data);
}

void DeleteDraftNotice(void* data, int) {
    if (!data) return;
    if (auto notices = NoticeWndManager()) notices->DeleteDraftNotice(Text(data));
}

void CancelNotice(void* data, int) {
    if (!data) return;
    if (auto notices = NoticeWndManager()) notices->CancelNotice(Text(data));
}

void SettingAffect(void* data, int n) {
    // The mail manager takes the path for n 0 alone; other numbers are ignored here.
    if (!data || n != 0) return;
    if (auto mail = St().Mail()) mail->SetAttachmentPath(Text(data));
}

void ChatSetFontStyle(void* data, int) {
    if (!data) return;
    // Name and value travel in one string, the value after the last slash: the text "a" is saved
    // as "msg/jy_set_chatFontStyle/a".
    if (auto setting = SettingManager()) setting->SaveSettingParam("msg/jy_set_chatFontStyle/" + Text(data), true);
}

// ------------------------------------------------------------ removing stored messages

// The stored entry loses the removed message too, or the panel would show it
// again from the next login on.
void ClearRecentPanelItem(COADatabase* db, const std::string& itemid) {
    RecentlyMsgList entries;
    db->selectJyRecentlyMsg("itemid", itemid, entries);
    // The entry itself stays stored and loses just its sender name and body, so the conversation
    // keeps its place in the list. An entry whose body is already empty is not written again.
    if (!entries.empty() && entries.front() && !entries.front()->body.empty()) {
        CAutoPtr<CRecentlyMsg> entry = entries.front();
        entry->fromname.clear();
        entry->body.clear();
        db->updateJyRecentlyMsg(entry);
    }
    // The page is told in every case, even when no stored entry was found or changed.
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", itemid);
    PostToPanel("JyObject_ClearImRecentlyPanel",
                 PrintAndDelete(MakeMsgList(item)));
}

// Makes the message with the given id the preview of the conversation's entry. The caller passes
// the newest message left after a deletion, and group selects which kind of message is looked up.
void ResetRecentPanelItem(COADatabase* db, const std::string& lastMsgId, const std::string& itemid, bool group) {
    RecentlyMsgList entries;
    db->selectJyRecentlyMsg("itemid", itemid, entries);
    if (entries.empty()) return;
    CAutoPtr<CRecentlyMsg> entry = entries.front();
    CAutoPtr<CChatMsg> last;
    if (group) {
        CAutoPtr<CGroupChatMsg> g = db->selectLastGroupChatMsg(lastMsgId);
        if (g) last = CAutoPtr<CChatMsg>(g.get());
    } else {
        last = db->selectLastChatMsg(lastMsgId);
    }
    // If either half is missing, neither the store nor the page is changed.
    if (!entry || !last) return;
    // These four fields make up the preview; everything else in the entry stays as it was stored.
    entry->fromname = last->name;
    entry->body = last->body;
    entry->datatime = last->dateTime;
    entry->msgtype = last->msgType;
    db->updateJyRecentlyMsg(entry);
    PostToPanel("JyObject_ResetImRecentlyPanel",
                 CMainPanelWndDLL::ResetRecentJson(itemid, *entry));
}

// Asks the server to forget the conversation's history; no answer awaited.
void SendDeletePersonHistory(const std::string& peer) {
    std::string own = wirelink_getJid();
    // Cuts the resource off the JID: "ann@host/pc" becomes "ann@host". Without a slash, find
    // returns npos and substr keeps the whole text.
    own = own.substr(0, own.find('/'));
    gloox::Tag* iq = MakeIqTag("set", wirelink_getPackId(), own, peer);
    // Built with iq as its parent, the query belongs to that tag and must not be deleted
    // separately.
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns("delete:history:person_msg");
    wirelink_sendTag(iq);
}

// Runs one removal; false when a deletion it asked the store for failed.
bool RemoveStoredMessages(const ThreadParam& item) {
    const std::string& name = item.name;
    const std::string& jid = item.arg1;
    const std::string& msgId = item.arg2;
    // This list guards the end of the function, where whatever name is left over deletes a whole
    // group's messages. A name added here needs its own branch above that point. Names not listed
    // change nothing and count as success.
    const bool known = name == "removeOneChatMsg" || name == "removePersonalMsg" || name == "removeOneGroupMsg" ||
                       name == "removeGroupMsg";
    if (!known) return true;
    CAutoPtr<COADatabase> db = St().Store();
    // Without an open store nothing can be removed, which is reported as a failure.
    if (!db) return false;
    if (name == "removeOneChatMsg") {
        if (msgId.empty()) return true;
        // The newest id has to be read before the deletion, or there would be nothing to compare
        // with afterwards. With messages 7, 8 and 9, removing 9 makes 8 the preview, while
        // removing 7 leaves the preview alone.
        const std::string last = db->selectLastChatMsgId(jid);
        // Loaded before the deletion as well: its type and file id are needed later, when the row
        // may be gone.
        CAutoPtr<CChatMsg> lastMsg = db->selectLastChatMsg(last);
        const bool wasFileReceipt =
            lastMsg && (lastMsg->msgType == "cancel_file_re" || lastMsg->msgType == "filetrans_result");
        // The store's deletions return 0 for success. On failure the panel is not touched, so it
        // goes on matching what is stored.
        if (db->deleteChatMsgByID(msgId) != 0) return false;
        if (msgId == last) {
            const std::string newLast = db->selectLastChatMsgId(jid);
            if (newLast.empty()) {
                ClearRecentPanelItem(db.get(), jid);
            } else {
                ResetRecentPanelItem(db.get(), newLast, jid, false);
                // Reached when the removed newest message was a file receipt and an older message
                // remains. The file id comes from the copy loaded before the deletion.
                if (wasFileReceipt) db->updateMsgState(lastMsg->msgFileId, 2);
            }
        }
        return true;
    }
    if (name == "removePersonalMsg") {
        // The local messages go first; if that fails, the server is not asked to forget its copy
        // either.
        if (db->deleteChatMsgByOtherJid(jid) != 0) return false;
        ClearRecentPanelItem(db.get(), jid);
        // Only when the page asked for it ("true"): forgetting the server's
        // copy is not undone.
        if (item.arg3 == "true") SendDeletePersonHistory(jid);
        return true;
    }
    if (name == "removeOneGroupMsg") {
        if (msgId.empty()) return true;
        // Same order as for a single chat message: newest id, deletion, comparison, then a new
        // preview or an empty one. Group messages have no file receipt step.
        const std::string last = db->selectLastGroupChatMsgId(jid);
        if (db->deleteGroupMsgByMsgId(msgId) != 0) return false;
        if (msgId == last) {
            const std::string newLast = db->selectLastGroupChatMsgId(jid);
            if (newLast.empty())
                ClearRecentPanelItem(db.get(), jid);
            else
                ResetRecentPanelItem(db.get(), newLast, jid, true);
        }
        return true;
    }
    // removeGroupMsg
    if (db->deleteGroupMsgByGroupJid(jid) != 0) return false;
    // Nothing of the conversation is left to show, so the preview is emptied without looking for a
    // newer message.
    ClearRecentPanelItem(db.get(), jid);
    return true;
}

// The work item stays the sender's: the bus reads it and frees nothing.
void RemoveChatMessage(void* data, int) {
    const ThreadParam* item = static_cast<const ThreadParam*>(data);
    if (!item) return;
    const bool ok = RemoveStoredMessages(*item);
    cJSON* entry = cJSON_CreateObject();
    // Type, item and message id are sent back along with the result, so a page can tell which
    // request is answered. A request with an unknown name or an empty message id is also answered
    // "yes".
    JsonAddText(entry, "result", ok ? "yes" : "no");
    JsonAddText(entry, "type", item->name);
    JsonAddText(entry, "itemid", item->arg1);
    JsonAddText(entry, "msgid", item->arg2);
    const std::string json = PrintAndDelete(MakeMsgList(entry));
    if (auto chat = ChatManager()) chat->PostToPage("JyObject_ResetImRecentlyResult", json);
    if (auto history = HistoryManager()) history->PostToPage("JyObject_ResetImRecentlyResult", json);
}

// The login, exit and language procedures; each row that reads data checks it.
void LoginOk(void* data, int) {
    // LoginSetup runs to its end on the raising thread before the callback returns.
    if (data) hubstage::LoginSetup(Text(data));
}
// Posting returns at once; the panel is opened later, when the UI thread takes the message from
// its queue.
void OpenMainWnd(void*, int) { PostMessageW(GetHiddenMainWnd(), kMsgOpenMain, 0, 0); }
void HideLoginWnd(void*, int) { hubstage::OnMainPanelFirstShown(); }
void ExitProcess(void*, int) { hubstage::MyExitProcess(); }
void LanguageSetDefault(void* data, int n) {
    if (data) hubstage::ChangeLanguage(Text(data), n);
}

// ------------------------------------------------------------ OA sign-on and web addresses

void OpenQ7FirstXml(void*, int) { RequestOaTicket(); }

// Null data is passed on as an empty text, not dropped as in most handlers that read text. The
// link handler below hands over the pointer itself, null included.
void OpenQ7FirstPageRow(void* data, int) { OpenQ7FirstPage(Text(data)); }

void OpendQ7Msg(void* data, int) { OpenOaLink(static_cast<const char*>(data)); }

void OpenMailFirstPage(void* data, int) {
    // The text is wide here, whereas the other handlers read char. A sender passing a char string
    // under this name would have it misread.
    if (data) OpenUrlInBrowser(std::wstring(static_cast<const wchar_t*>(data)));
}

const std::unordered_map<std::string, Row>& Rows() {
    // Filled on first use, which C++ guards against threads arriving together, and constant from
    // then on, so lookups need no lock. A handler without a row here is never reached, and its
    // command is ignored silently.
    static const std::unordered_map<std::string, Row> rows = {
        {"showMainPanelWnd", ShowMainPanelWnd},
        {"show_tray_wnd", ShowTrayWnd},
        {"loginUserCount", LoginUserCount},
        {"iconflash", IconFlash},
        {"msg_num_change", MsgNumChange},
        {"showmsg", ShowMsg},
        {"hotkeys_affect", HotKeysAffect},
        {"ignoreOaMsgFromId", IgnoreOaMsgFromId},
        {"ignoreOaMsgFromType", IgnoreOaMsgFromType},
        {"postRequestFromTrayToMain", PostRequestFromTrayToMain},
        {"openNewChatWnd", OpenNewChatWndRow},
        {"trayMsgListSetTopUnTopMsg", TrayMsgListSetTopUnTopMsg},
        {"mainPostTopUnTopToTrayMsgList", MainPostTopUnTopToTrayMsgList},
        {"open_mail_in_msgiterm", OpenMailInMsgIterm},
        {"chat_send_message", ChatSendMessage},
        {"select_new_chat_user", SelectNewChatUser},
        {"openNewChatWndShowMsg", Nothing},
        {"hide_main_wnd", HideMainWnd},
        {"get_tray_menu", GetTrayMenu},
        {"run_tray_command", RunTrayCommandRow},
        {"set_userinfo_skin", SetUserinfoSkin},
        {"update_user_online", UpdateUserOnline},
        {"user_online_update", UserOnlineUpdate},
        {"userpwdnamebase64", UserPwdNameBase64},
        {"sethttpq7url", SetHttpQ7Url},
        {"openQ7FirstXML", OpenQ7FirstXml},
        {"openQ7FirstPage", OpenQ7FirstPageRow},
        {"opend_q7_msg", OpendQ7Msg},
        {"openMailFirstPage", OpenMailFirstPage},
        {"download_person_photo", DownloadPersonPhoto},
        {"download_attachment", DownloadAttachment},
        {"up_group_photo", UpGroupPhoto},
        {"play_history_audio", PlayHistoryAudio},
        {"self_photo_change", SelfPhotoChange},
        {"update_org_ok", UpdateOrgOk},
        {"call_main_create_dept_group", CallMainCreateDeptGroup},
        {"create_notice_wnd", CreateNoticeWndRow},
        {"show_notice_wnd", ShowNoticeWndRow},
        {"edit_draft_notice_wnd", EditDraftNoticeWnd},
        {"delete_draft_notice", DeleteDraftNotice},
        {"cancel_notice", CancelNotice},
        {"setting_affect", SettingAffect},
        {"chat_set_font_style", ChatSetFontStyle},
        {"show_group_member_wnd", ShowGroupMemberWnd},
        {"remove_group_temp_member", RemoveGroupTempMember},
        {"remove_all_group_temp_member", RemoveAllGroupTempMember},
        {"group_has_temp_member", GroupHasTempMember},
        {"remove_chat_message", RemoveChatMessage},
        {"showChatHistoryWnd", ShowChatHistoryWnd},
        {"open_mail_content", OpenMailContent},
        {"self_exit_group", SelfExitGroup},
        {"delete_item", UpdateItem},
        {"update_item", UpdateItem},
        {"login_ok", LoginOk},
        {"openMainWnd", OpenMainWnd},
        {"hide_login_wnd", HideLoginWnd},
        {"exit_process", ExitProcess},
        {"language_set_default", LanguageSetDefault},
    };
    return rows;
}

}  // namespace

void HideMainPanelNow() {
    HWND panel = FindPageFrame(wndname::kMainPanel);
    // Hidden (or slid out) with no tray host, only the hot key would bring
    // it back: it goes down to the desktop's task list instead; with no
    // window manager either, nothing would show it again, and it stays.
    if (!IsTrayHostPresent()) {
        if (panel && IsWindowManagerPresent()) ShowWindow(panel, SW_MINIMIZE);
        return;
    }
    // Tested after the tray host check, so the panel slides out just when a tray host is there to
    // bring it back. In slide mode it is not hidden here, and the slide-out takes over.
    if (St().panelMode & kModeSlide) {
        SlideOutMainPanel();
        return;
    }
    if (panel) ShowWindow(panel, SW_HIDE);
}

int MainCallbackFunc(void* cmd, void* data, int n) {
    if (!cmd) return 0;
    // The whole name is compared, with case: "showmsg" finds its row and "ShowMsg" does not. The
    // result of 0 does not tell a found command from an unknown one.
    auto it = Rows().find(static_cast<const char*>(cmd));
    if (it != Rows().end()) it->second(data, n);
    return 0;
}

// Call it on the UI thread, which will own the window's frame. Apart from creation each kind needs
// an id and is ignored without one; any kind that is neither create nor show opens the notice as
// "editdraft".
void OpenNoticeWndNow(WPARAM kind, const std::string& id) {
    auto notices = NoticeWndManager();
    if (!notices) return;
    if (kind == kNoticeCreate)
        notices->CreateNoticeWnd();
    else if (!id.empty())
        notices->ShowNoticeWnd(id, kind == kNoticeShow ? "show" : "editdraft");
}
