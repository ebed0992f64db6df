// The chat window's manager: one hosted page window that shows every open
// one-to-one and group chat as a tab. It opens, switches and closes chats,
// moves and sizes the window, hands the page the user's own profile and
// chat settings, hears link-state words, plays the message sound and
// flashes while unread messages wait.
//
// Threads: the window's own messages, its timers, the work posted to it
// and its calls to the page run on the window's (UI) thread; page calls
// arrive on the renderer thread and are checked against PageTable() by the
// page-window base; Hook events on whichever thread raises them. No manager
// lock is held while the main callback runs, a message is sent to another
// thread or a window of another thread is moved.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "CommonWnd.h"
#include "OADatabase.h"
#include "OfferProbe.h"
#include "PageWnd.h"
#include "SelfToolkit.h"
#include "StoreFollower.h"
#include "ThreadParam.h"
#include "TransInfo.h"
#include "TransManage.h"

class CCapture;
class CGroupManage;
class CItemInfoWndManage;
class CPicture;
class CMakeThumbnail;

// The file name of an id that came from outside (a peer's file id, a clip
// id of a page): the id itself when it is at most 128 letters, digits, "_"
// and "-", else the hexadecimal SHA-1 of the id.
std::string FileNameFromId(const std::string& id);
// The extension of an outside name ("." and letters or digits, at most 16
// characters), empty when it has none that is safe.
std::string SafeExtensionOf(const std::string& name);
// A file name with "_1" before its last "." (appended without one).
std::string ThumbnailNameOf(const std::string& name);
// Writes a BMP file: the 14-byte file header and the DIB as held.
bool SaveDibAsBmp(const std::wstring& path, const void* dib, size_t dibSize);
// The capture window's completion callback.
int CaptureDoneCallback(std::string folder, std::string file);

// One open chat tab.
class ChatInfo : public SELF_TOOLKIT::CBaseRef {
public:
    std::string name;
    std::string jid;
    std::string third;  // unused in open chats
    int32_t unread = 0;
};

// A sent message, recall or file cancellation waiting for the server's
// receipt, with the one-second ticks it has waited.
class MsgCatchItem : public SELF_TOOLKIT::CBaseRef {
public:
    MsgCatchItem() = default;
    SELF_TOOLKIT::CAutoPtr<CChatMsg> message;
    int32_t ticks = 0;
};

// One transfer report as a page shows it: built for one report, released
// once the page call has been made. Other windows' transfer pages use it too.
class ResultInfo : public SELF_TOOLKIT::CBaseRef {
public:
    std::string m_strMsgType;     // "messageType": the transfer kind
    std::string m_strTransDir;    // "transtype": "UP" or "DOWN"
    std::string m_strResultKind;  // "type": "PROGRESS", "RESULT" or "FAILED"
    std::string m_strTransKey;    // "id": web id (uploads) or file id
    int32_t m_nContent = 0;       // "content": percent, code, -2 or -9
    std::string m_strSize;        // "size" in KB
    std::string m_strServerId;    // "serverid": the file id
    std::string m_strFilePath;    // "filepath"
};

// Timers of the chat window (its one message number, kMsgNewMessage, is in
// WindowMessages.h). Work with data for the window's thread goes through
// the base's PostToWindow.
namespace chatwnd {
constexpr UINT_PTR kTimerOnTime = 2007;    // 2000 ms
constexpr UINT_PTR kTimerRepeatMsg = 2010; // 1000 ms
constexpr UINT_PTR kTimerFocus = 2022;     // 500 ms
constexpr UINT_PTR kTimerClipEnd = 2023;   // the playing clip's length
constexpr UINT_PTR kTimerOffers = 2024;    // a minute after login, then 10 minutes: offers nobody answered
constexpr int kWidth = 993;
constexpr int kHeight = 507;
}  // namespace chatwnd

class CChatWndManage : public CPageWnd {
public:
    CChatWndManage();
    ~CChatWndManage() override;

    // The page's operations and the client's calls to it.
    static const CPageOps& PageTable();

    // ---- wiring (main program)
    void Init(HINSTANCE instance, HWND mainWnd);
    // Own JID, the store and the main program's transfer callback, which
    // the negotiator reports through. Runs on the session thread.
    void SetDBObj(const std::string& ownJid, COADatabase* database, TransferCallBackFun transferCallback);
    // The person card: placed here, asked through its RequestCard and DismissCard.
    void SetItemInfoManage(CItemInfoWndManage* card);
    void SetHistoryWndHWnd(HWND history);
    void SetSkin(const std::string& skin);
    void SetFilePath(const std::string& folder);
    std::string GetThumbnailPath();
    HWND MyProcessWnd() const { return m_hMainWnd.load(); }
    void* GetMyWndCtx() const { return m_pCallJsHost; }

    // ---- lifecycle
    void LoginOK();
    void Logout();
    void Exit();
    void WndExit();
    void OnTime();
    // Something for timer 2007 to watch (an unread message, an address
    // request): it ticks again if it rested.
    void WakeOnTime();

    // ---- open chats and page-facing operations
    SELF_TOOLKIT::CAutoPtr<ChatInfo> FindOpenChat(const std::string& jid, bool remove);
    void OpenChat(const std::string& jid, int n);
    void OpenNewChat(const std::string& jid, int n);
    PageAnswer CloseItemChat(const std::string& jid);
    PageAnswer SetCurrentChat(const std::string& jid);
    // The page shows a tab of that chat: it is an open chat here too (made
    // current when current; its unread count set when unread >= 0).
    void KeepOpenChat(const std::string& jid, bool current, int unread);
    bool HaveUnreadMsgInChatWnd();
    // The store changed open chats' unread counts or names: each tab gets
    // them ("JyDialogObj_setChatState"; a worker's thread).
    void FollowStore(const CStoreFollower::Changes& changes);
    // Whether the store's changes are all read and told (tests).
    bool StoreChangesTold() { return m_follower.Idle(); }
    void SetUnDisplayedPersonalInfo(const std::string& jid, int count);
    void ReDisplayedPersonalInfo();
    bool IsReUpdateOrg();
    void CacMember(CMemberInfo* member);
    void CallJsFunction_SetCurrentUser();
    // The page's link banner as the session is now ("JyDialogObj_userOutMsg").
    void CallJsFunction_UserOutMsg();
    // "3" up, "1" the link was lost, "2" the server stopped.
    std::string LinkState() const { return std::to_string(m_nLinkState.load()); }
    void CallJsFunction_ShowHistoryWnd(bool show, const std::string& itemJid);
    void CallJsFunction_SetCloseWnd();
    void PromptUserState(const std::string& jid);
    void ChangeCharNewUser(const std::string& text, const std::string& iconPath);
    void ShowItemInfo(const std::string& jid, int n);
    void WebLoadComplete();
    void MoveMyWnd();
    static std::string ParseDate(const std::string& date, const std::string& reference);
    static bool IsSameDay(const std::string& a, const std::string& b);
    bool HasSpecificFunction();
    // Pushes the chat header; true when it was pushed.
    bool CallJsFunction_SetNewMessageCount(const std::string& jid, int status, bool personalInfo);

    // ---- chat messages
    // Stores, reports and sends one message; the page's answer (the id,
    // "0" when the store refused it, "-1" for another type).
    PageAnswer SendMsgInfo(CChatMsg* message);
    // One received record: 0 the chat on show, 1 an open tab, 2 otherwise.
    int ReceiveMsgInfo(CChatMsg* message);
    // Message 1229: the front of the incoming queue goes to the page.
    void CallJsFunction_SetNewMessage();
    // Timer 2010: gives up on messages that waited too long for a receipt.
    void RepeatMsg();
    void SendXmlCancelMsg(const std::string& msgId, const std::string& toName, const std::string& name,
                          const std::string& to);
    void SendXmlCancelFile(const std::string& fileId, const std::string& peerJid, const std::string& fileName,
                           const std::string& fileSize, const std::string& peerName, const std::string& ownName);
    PageAnswer GetOneChatInfo(const std::string& jid, int count);
    bool IsCancelMsg(const std::string& msgId);
    void CancelMsg(const std::string& msgId, const std::string& toName, const std::string& name,
                   const std::string& to);
    size_t CatchListSize();
    // What the manager keeps for the user now, one "name=value" a line
    // (tests: nothing of a login survives it).
    std::string DescribeLoginState();
    bool InCatchList(const std::string& id);
    size_t IncomingQueueSize();
    bool IsFileCancelled(const std::string& fileId);

    // ---- files (transfer reports, offers and answers, sending and saving)
    // The relay of every chat transfer report (kind, CTransInfo*, code).
    static int FileTransCallbackFunc(const char* kind, void* info, int code);
    void CallJsFunction_SetTransProcess(ResultInfo* result);
    int CallJsFunction_SetFileResultMessage(const std::string& itemId, const std::string& fileId,
                                            const std::string& fileName, const std::string& fileSize,
                                            const std::string& fileState);
    // ---- offers nobody can take (ChatOffers.cpp)
    // After an offer went out: the person's sessions are asked whether
    // their clients take files (not those of a company client).
    void AskWhetherPeerTakesFiles(const std::string& fileId, const std::string& peerJid);
    // A person whose every client answered without the file feature: the
    // offer is marked not accepted and the chat says why.
    void OfferCannotBeReceived(const std::string& fileId, const std::string& peerJid);
    // Timer 2024: the user's offers that waited a day without an answer
    // are marked not accepted.
    void ExpireWaitingOffers();
    // The page hears that an offer was not accepted ("7"), and why.
    void CallJsFunction_SetFileNotAccepted(const CChatMsg& offer, const std::string& why);
    // An offer that never reached the server (no session, or no receipt):
    // failed in the store as on the page, so that "reUploadFile" retries it.
    void OfferNotSent(const CChatMsg& offer);
    // After the recall of a one-to-one message went out: the person's
    // sessions that are no company client are asked about their clients;
    // when none is one, the page hears that the message may stay shown.
    void AskWhetherRecallIsSeen(const std::string& msgId, const std::string& peerJid);
    void RecallMayStayShown(const std::string& msgId, const std::string& peerJid);
    // The server's answer ("cancel_file_re") to the user's withdrawal of an
    // offer goes to the offer's chat, as the user's own message; true when
    // it was taken (or dropped: no offer of the user's), false for a
    // group's, which goes its usual way.
    bool TakeWithdrawalAnswer(CChatMsg* answer);
    // A person's or group's address: only those are conversations, never a
    // server's or a service's (no local part) nor what does not parse.
    static bool CanBeConversation(const std::string& jid);
    COfferProbe& OfferProbe() { return *m_pOfferProbe; }
    void SetLoadFileState(SELF_TOOLKIT::CAutoPtr<CTransInfo> info, const std::string& state);
    void SendReceivedFileResultMsg(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    void SaveUploadMsg(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    // An upload that retries a failed one-to-one file message of the user.
    bool IsRetriedUpload(COADatabase& db, const CTransInfo& info);
    bool IsCancelledFileMessage(SELF_TOOLKIT::CAutoPtr<CChatMsg> message);
    int CancelFile(const std::string& direction, const std::string& key);
    int OtherCancelFile(const std::string& fileId);
    void OnDropFiles(HWND hwnd, HDROP drop);
    void CallJsFunction_DragFileEnd(const std::string& ownName, const std::string& chatName);
    // Files picked, dropped or pasted in the chat jid: offered there when
    // it is open, else dropped and the user told (nothing waits).
    void OfferFiles(std::list<SELF_TOOLKIT::CAutoPtr<CTransInfo>> files, const std::string& jid);
    PageAnswer GetAllNotDownFilesInfo(const std::string& peerJid);
    PageAnswer ReUploadFile(const std::string& fileId);
    PageAnswer ReDownloadFile(const std::string& fileId);
    bool SaveAsPersonFile(const std::string& fileId);
    void SaveAsGroupFile(const std::string& fileId);
    void CallJsFunction_SetSaveAsResult(const std::string& fileName, const std::string& fileSize,
                                        const std::string& fileId, const std::string& folder);
    void DownLoadGroupFile(const std::string& groupJid, const std::string& fileId, const std::string& mode);
    // "downLoadFile": the waiting record of that file id (or the stored
    // offer) is requested; false when there is none.
    bool DownLoadFile(const std::string& fileId);
    int DownloadFile(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    int TransGroupPhoto(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    void DownloadPersonPhoto(SELF_TOOLKIT::CAutoPtr<CMemberInfo> member);
    // "loadPhotoError": the photo of a group or member again.
    void LoadPhotoError(const std::string& jid);
    // Files waiting for sending and records waiting for the user (tests).
    size_t UpFileCount();
    SELF_TOOLKIT::CAutoPtr<CTransInfo> WaitingTransfer(const std::string& fileId);
    SELF_TOOLKIT::CAutoPtr<CTransManage> GetTransManage();

    // ---- pictures
    void OpenImage();
    void CallJsFunction_SetImageResult(const std::string& path, const std::string& id);
    void SendImage(const std::string& id);
    void SendImageMsgToReceive(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    void UpdateImageMsg(const std::string& direction, SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    void ReUploadImage(const std::string& fileId);
    void ReDownloadImage(const std::string& fileId);
    void ViewImage(const std::string& fileId);
    void SaveAsImgFile(const std::string& path);
    // "saveAsImg": the full path of a pending picture or a stored one.
    std::string FindImagePath(const std::string& id);
    size_t PicturesToSendCount();
    bool PasteMark() const { return m_bPasteMark.load(); }
    std::string PasteText();
    // The record of a received picture to download (id-derived name).
    SELF_TOOLKIT::CAutoPtr<CTransInfo> ReceivedImageRecord(const CChatMsg& message, const std::string& peer);

    // ---- capture and clipboard
    void SendCapture();
    void CallJsFunction_SendCaptureBack(const std::string& folder, const std::string& file);
    void PasteClipboard();
    void PasteText(const std::string& text);
    void PasteImage(const std::wstring& fileName);
    void CopyFileToClipboard(const std::string& path);

    // ---- group panel of a group chat (the group client reads and asks)
    void SetGroupManageObj(CGroupManage* groups);
    SELF_TOOLKIT::CAutoPtr<CGroupManage> GetGroupManage();
    // Item changes for the pages, as the main program posts them on.
    std::string CallJsFunction_SelfExitGroup(const std::string& groupId);
    // kind "group": record is a CGroupInfo*, otherwise a CMemberInfo*.
    std::string CallJsFunction_SetItemInfoResult(const std::string& kind, void* record);
    void CallJsFunction_SetGroupMemberResult(const std::string& groupId);
    void CallJsFunction_SetGroupFileResult(const std::string& groupId);
    void CallJsFunction_SetGroupNotice(const std::string& groupId);
    // Worker threads: each answers the group id it was started for.
    void GetGroupMembers(const std::string& groupId);
    void GetGroupBulletin(const std::string& groupId);
    PageAnswer GetMemberInfoWithLike(const std::string& keyword);
    PageAnswer GetGroupInfoWithLike(const std::string& keyword);
    PageAnswer GetGroupMemberInfoWithLike(const std::string& groupId,
                                                     const std::string& keyword);
    PageAnswer AddOrUpdateGroupBulletin(const std::string& group, const std::string& text,
                                                   const std::string& noticeId);
    PageAnswer GetGroupFiles(const std::string& group, const std::string& earliest,
                                        const std::string& latest, const std::string& keyword);
    void RemoveGroupTempMember(const std::string& groupId, const std::string& mode, const std::string& text3,
                               std::string text4);
    void DeleteGroupFile(const std::string& groupJid, const std::string& fileId);

    // ---- opening received files and choosing files to send (UI thread)
    void OpenFileOrFolder(const std::string& fileId, const std::string& mode);
    void OpenFile();

    // ---- voice clips
    void PlayAudio(std::string clipId, int playMode);
    void StopAudio(const std::string& clipId);
    void NotifyAudioPlayStatus(const char* status);
    void NotifyAudioPlayStatus(const char* status, const std::string& clipId);
    std::string CurrentClip();
    // Timer 2023: the clip played has ended; its page hears "stop".
    void ClipEnded();

    // ---- counts and pages of stored conversations and OA messages
    PageAnswer GetHistoryCount(const std::string& jid, const std::string& kind,
                                          const std::string& lower, const std::string& upper,
                                          const std::string& keyword);
    PageAnswer GetGroupHistoryCount(const std::string& jid, const std::string& kind,
                                               const std::string& lower, const std::string& upper,
                                               const std::string& keyword);
    PageAnswer GetHistoryRecords(const std::string& jid, const std::string& kind,
                                            const std::string& lower, const std::string& upper, int page,
                                            const std::string& keyword);
    PageAnswer GetGroupHistoryRecords(const std::string& jid, const std::string& kind,
                                                 const std::string& lower, const std::string& upper, int page,
                                                 const std::string& keyword);
    PageAnswer GetHistoryImageRecords(const std::string& jid, const std::string& lower,
                                                 const std::string& upper, int page, const std::string& keyword);
    PageAnswer GetGroupHistoryImageRecords(const std::string& jid,
                                                      const std::string& lower, const std::string& upper, int page,
                                                      const std::string& keyword);
    PageAnswer GetOaMessageCount(const std::string& ignored, const std::string& lower,
                                            const std::string& upper, const std::string& keyword,
                                            const std::string& selector);
    PageAnswer GetOaMessageRecords(const std::string& ignored, const std::string& lower,
                                              const std::string& upper, const std::string& keyword,
                                              const std::string& selector, int page);
    // The texts behind the page values (the benchmark and tests read them).
    std::string HistoryCountText(const std::string& jid, const std::string& kind, bool group,
                                 const std::string& lower, const std::string& upper, const std::string& keyword);
    std::string HistoryRecordsText(const std::string& jid, const std::string& kind, const std::string& lower,
                                   const std::string& upper, int page, const std::string& keyword, bool group,
                                   bool pictures);

    void OnHook(const std::string& name, const std::string& text, void* data);

    // ---- read by the page, the main program and the tests
    std::string GetSkin();
    std::string GetCurrentChatJid();
    std::vector<std::pair<std::string, int>> OpenChatsSnapshot();
    std::string GetAutoReply(const std::string& presence);
    SELF_TOOLKIT::CAutoPtr<COADatabase> GetDatabase();
    bool IsFirstShow() const { return m_bFirstShow.load(); }
    bool IsMaximized() const { return m_bMaximized.load(); }
    void SetNewMsgWhileHidden(bool on) { m_bNewMsgWhileHidden = on; }
    // A prompt text by key.
    static std::string PromptText(const std::string& key);
    // The folder "res/msg.wav" is looked for in (the program's by default).
    void SetModuleDir(const std::string& folder);

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The title area, short of its buttons; none while maximised.
    bool InDragBand(int x, int y, int width, int height) const override;

private:
    void ReloginReset();
    void CloseViewer();
    void PlayMessageSound(const std::string& name, const std::string& text, void* data);
    // Forgets the clip that plays (and its end timer); the window and id
    // it was told to, when one played.
    std::pair<HWND, std::string> ForgetPlayingClip();
    void WndSize(int how);
    // Timer 2022: the page gets the focus.
    void FocusChat();
    // Pictures: the preparation shared by choosing, capturing and pasting
    // (caller holds the pictures-to-send lock). Empty path and id when
    // nothing was prepared; why tells the reason.
    enum class PictureSource { Open, Capture, Paste };
    enum class PrepareFailure { None, TooLarge, NoChat, NoThumbnail };
    bool PreparePicture(PictureSource source, const std::string& folder, const std::string& name,
                        std::string* thumbPath, std::string* id, PrepareFailure* why);
    bool MakeThumbnailFile(const std::string& source, const std::string& target);
    SELF_TOOLKIT::CAutoPtr<CMakeThumbnail> ThumbnailMaker();
    void Warn(const std::string& text);
    // Opens a path inside the user's folders; false when it is not there.
    bool OpenExeFile(const std::string& path);
    // "getGroupMembers" or "getGroupButtetion": its loader on a worker.
    void LoadGroupPanel(const char* what, const std::string& groupId);
    std::string OwnName();
    void StoredFilePath(const std::string& fileId, std::string* folder, std::string* name);
    // The server's id of a picture sent under this local id; empty if none.
    std::string SentPictureServerId(const std::string& localId);
    void ThumbnailForDownload(CTransInfo& info, ResultInfo& result);
    std::string NewPasteFile(const char* extension, int* fd);
    static int TaskbarHeightOf();
    void ShowChatWindow(const std::string& jid);
    void ClipboardText(const std::string& text);
    void AutoSendMessage(CChatMsg* incoming);
    void HandleNewMessage(CChatMsg* message);
    static std::string MakeJsonMsgRes(const std::string& id, const std::string& state);
    static std::string MakeJsonCancelMsg(CChatMsg* cancelRecord, const std::string& status);
    void CancelMsgTimedOut(CChatMsg* cancelRecord);
    void PostMsgStatus(const std::string& json);
    void PutInCatchList(const SELF_TOOLKIT::CAutoPtr<CChatMsg>& message);
    // Every item enters the catch list here: the give-up walk (timer 2010)
    // ticks only while the list holds something.
    void CatchItem(const std::string& id, SELF_TOOLKIT::CAutoPtr<MsgCatchItem> item);
    // The Hook "hook_cancel_file": a recall answer, a peer's recall or file
    // cancellation.
    void OnCancelHook(const std::string& type, CChatMsg* record);
    bool ReceiptSenderAccepted(const std::string& sender, const std::string& id,
                               const SELF_TOOLKIT::CAutoPtr<MsgCatchItem>& item);
    // True when the store holds a message the user sent with this id.
    bool IsOwnStoredMessage(const std::string& id);
    // sender: the sender's directory row as read on receipt, when it was.
    cJSON* BuildChatItem(CChatMsg* message, const SELF_TOOLKIT::CAutoPtr<CMemberInfo>* sender);
    // The name a person is shown by: the directory's, else the group
    // member, OA sender or friend name the store holds, else the address's
    // local part; never what the sender's client put in the message. row:
    // the directory's row, null when the directory has none.
    static std::string ShownName(COADatabase* db, const std::string& jid,
                                 SELF_TOOLKIT::CAutoPtr<CMemberInfo>* row = nullptr);
    // Page operations of the messages code.
    PageAnswer SendFromPage(const PageArgs& a);
    void PostRemoval(const std::string& name, const PageArgs& a);
    // The page's work for the clipboard (a worker): "textAddToClipboard"
    // kind and text, "fileAddToClipboard" the file id.
    void CopyToClipboard(const std::string& name, const std::string& kind, const std::string& text);
    void AddMsgCatchList(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    // The message record of a file transfer (group form for a group peer).
    SELF_TOOLKIT::CAutoPtr<CChatMsg> FileMessageOf(const CTransInfo& info, bool group);
    void RelayReport(const char* kind, CTransInfo* info, int code);
    void RequestTransfer(SELF_TOOLKIT::CAutoPtr<CTransInfo> info, const std::string& group);
    // Folder and a safe name still free in it for a download of an outside name.
    void TargetFreeName(CTransInfo& info);
    void RemovePartialDownload(const CTransInfo& info);
    // The save dialog: chosen folder (ending with "/") and name; false when cancelled.
    bool AskSaveAs(const std::string& offeredName, std::string* folder, std::string* name);
    SELF_TOOLKIT::CAutoPtr<CTransInfo> GroupFileRecord(CGroupFile& row);
    void ShowOfferedFile(CChatMsg* message);
    SELF_TOOLKIT::CAutoPtr<CTransInfo> OfferRecord(const CChatMsg& offer);
    SELF_TOOLKIT::CAutoPtr<CTransInfo> StoredOfferRecord(const std::string& fileId);
    void HandOverMedia(CChatMsg* message);
    // The header JSON of a chat; ok false when it must not be pushed.
    std::string BuildHeader(const std::string& jid, int status, ChatInfo& chat, bool& ok);
    // The name a chat's tab goes by: the group's, or the person's.
    std::string ChatNameOf(const std::string& jid);

    std::atomic<HWND> m_hMainWnd{nullptr};
    std::atomic<HINSTANCE> m_hInstance{nullptr};

    SELF_TOOLKIT::CLockObj m_lockDb;  // the store and the own profile
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDatabase;
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> m_pSelfInfo;

    SELF_TOOLKIT::CLockObj m_lockChats;
    std::string m_strCurrentChatJid;
    std::list<SELF_TOOLKIT::CAutoPtr<ChatInfo>> m_lstOpenChats;

    SELF_TOOLKIT::CLockObj m_lockLogin;
    bool m_bLoggedIn = false;
    bool m_bPageLoaded = false;
    std::map<std::string, std::string> m_mapAutoReply;

    SELF_TOOLKIT::CLockObj m_lockPicture;  // folders
    std::string m_strFileDir;
    std::string m_strImgDir;
    std::string m_strPhotoDir;

    SELF_TOOLKIT::CLockObj m_lockState;  // skin, sound, module folder
    std::string m_strSkin = "blue";
    std::string m_strMsgSoundSwitch;
    uint32_t m_dwLastSoundTick = 0;
    std::string m_strModuleDir;
    std::string m_strCurrentClip;
    std::string m_strCurrentClipWav;
    // The clip that plays (the window its notices go to, its id, the tick
    // it ends at): its end is told as "stop".
    HWND m_hClipNotices = nullptr;
    std::string m_strClipPlaying;
    uint32_t m_dwClipEnd = 0;
    std::string m_strPasteText;
    std::atomic<bool> m_bPasteMark{false};

    // Picture tools, made on first use (under m_lockPicture).
    SELF_TOOLKIT::CAutoPtr<CCapture> m_pCapture;
    SELF_TOOLKIT::CAutoPtr<CPicture> m_pPicture;
    SELF_TOOLKIT::CAutoPtr<CMakeThumbnail> m_pThumbnail;

    std::atomic<int> m_nWndLeft{0};
    std::atomic<int> m_nWndTop{0};
    std::atomic<bool> m_bFirstShow{true};
    // Where the window stood when it was last closed (window thread): it
    // opens there again; empty before its first closing in a login.
    RECT m_rcClosed{};
    std::atomic<bool> m_bNewMsgWhileHidden{false};
    std::atomic<bool> m_bFlashArmed{true};
    std::atomic<bool> m_bMaximized{false};
    std::atomic<bool> m_bTransTimerStarted{false};  // timer 2007 is on, from the first SetDBObj to Logout
    std::atomic<bool> m_bOnTimeTicking{false};      // and set: it rests while it has nothing to do
    std::atomic<HWND> m_hHistoryWnd{nullptr};
    // The session's link state as the page shows it: 3 up, 1 lost, 2 the
    // server stopped; up again with "relogin_ok" and at every login.
    std::atomic<int> m_nLinkState{3};
    std::atomic<CItemInfoWndManage*> m_pItemInfoManage{nullptr};

    // Lock order: the catch list's before the incoming queue's, never the
    // reverse; neither is held over a main-callback call or a send.
    SELF_TOOLKIT::CLockObj m_lockCatch;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<MsgCatchItem>> m_mapMsgCatch;
    // The give-up walk's timer 2010: on from LoginOK to Logout, set while
    // the list holds something (changed under m_lockCatch from then on).
    std::atomic<bool> m_bGiveUpWalk{false};
    std::atomic<bool> m_bGiveUpTicking{false};
    SELF_TOOLKIT::CLockObj m_lockIncoming;
    // A received message on its way to the page, with its sender's directory
    // row when naming it read that already (the window need not again).
    struct Incoming {
        SELF_TOOLKIT::CAutoPtr<CChatMsg> message;
        SELF_TOOLKIT::CAutoPtr<CMemberInfo> sender;
        bool senderRead = false;
    };
    std::list<Incoming> m_lstIncoming;
    SELF_TOOLKIT::CLockObj m_lockCancelledFiles;
    std::set<std::string> m_setCancelledFiles;

    // Transfers: the negotiator of the login (dropped with no lock held),
    // files dropped for sending, records waiting for the user by file id.
    SELF_TOOLKIT::CLockObj m_lockTransManage;
    SELF_TOOLKIT::CAutoPtr<CTransManage> m_pTransManage;
    std::atomic<TransferCallBackFun> m_pfnTransferCallback{nullptr};
    SELF_TOOLKIT::CLockObj m_lockUpFiles;
    std::list<SELF_TOOLKIT::CAutoPtr<CTransInfo>> m_lstUpFiles;
    SELF_TOOLKIT::CLockObj m_lockTrans;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CTransInfo>> m_mapTrans;
    SELF_TOOLKIT::CLockObj m_lockPictures;
    std::list<SELF_TOOLKIT::CAutoPtr<CTransInfo>> m_lstPictures;
    // Pictures sent whose stored message now goes by the server's id: the
    // local id the page may still hold -> that id (under m_lockPictures).
    std::map<std::string, std::string> m_mapSentPictureIds;

    SELF_TOOLKIT::CLockObj m_lockGroups;
    SELF_TOOLKIT::CAutoPtr<CGroupManage> m_pGroupManage;

    SELF_TOOLKIT::CLockObj m_lockHeldBack;
    std::map<std::string, int32_t> m_mapHeldBackCounts;

    // UI thread only.
    int m_nFlashCount = 0;
    int m_nTransTick = 0;  // OnTime's count towards the negotiator's tick

    // Asks people's clients whether they take files (ChatOffers.cpp).
    std::unique_ptr<COfferProbe> m_pOfferProbe;

    // The tabs' unread counts and names, as the store keeps them; read on a
    // worker. After the fields its reader uses.
    CStoreFollower m_follower;

    // Added at the first login; goes first, before the fields its handlers use.
    std::atomic<bool> m_bHooksRegistered{false};
    CHookSlots m_hooks;
};

// The one object of the process (set by the factory, cleared by the destructor).
extern std::atomic<CChatWndManage*> g_pChatWndManage;

extern "C" {
__attribute__((visibility("default"))) int LoadChatWndManageObj(CChatWndManage** out);
__attribute__((visibility("default"))) int UnLoadChatWndManageObj();
}
