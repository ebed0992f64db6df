// The chat page's table: every operation the page calls (name, arguments,
// where it runs) and every call the client makes to the page.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ChatWndManage.h"
#include "Deployment.h"
#include "ItemInfoWndManage.h"
#include "GroupManage.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

// Asks the server information on each call, so the answer follows whatever func_version holds at
// that moment. atoi gives 0 for empty or non-numeric text, so a server that reports no version
// fails any positive minimum. With "7", isRescindSendFile (minimum 5) answers true and
// hasRemoveMsgPriv (minimum 9) answers false.
bool FuncVersionAtLeast(int version) {
    return std::atoi(wirelink_getServerInfo("func_version").c_str()) >= version;
}

// The page receives the words "true" and "false" as text, so a handler that answers yes or no must
// go through here to keep the same two spellings.
PageAnswer TrueOrFalse(bool yes) { return PageAnswer::Text(yes ? "true" : "false"); }

// The history kind a count or page name asks for.
std::string HistoryKindOf(const std::string& name) {
    // The two file names are compared whole, while "Image" is looked for anywhere in the name and
    // with that capital. So getGroupImageHistoryCount gives "image", and getHistoryCount and
    // getGroupHistoryCount fall through to "all". A new name that matches neither test also counts
    // everything.
    if (name == "getFileHistoryCount" || name == "getFileHistoryRecords") return "filetrans";
    return name.find("Image") != std::string::npos ? "image" : "all";
}

}  // namespace

// Hands out one table shared by every caller. The handlers capture nothing of the window and get
// it as their first parameter, so a row must keep no state of its own for a particular window.
const CPageOps& CChatWndManage::PageTable() {
    using W = CChatWndManage;
    // Marks rows whose odd spelling is part of what the page calls or defines. Correcting the
    // string on this side alone would break the match with the page.
    static const char kSpelling[] = "page contract spelling";
    // These names were answered whatever the count: arguments past those
    // read are taken and ignored.
    static const char kAnyCount[] = "answered whatever the count: arguments past those read are ignored";
    // Rows with this note still have a handler that returns an empty answer, so the page's call
    // finds its name in the table.
    static const char kNothing[] = "the client does nothing for it";
    // Built once, on the first call. The first list holds what the page may call: name, argument
    // letters, where it runs, handler and an optional note. A position read with Int has the
    // letter i. The second list holds the calls made to the page with their field names, where a
    // question mark marks a field that may be absent, as manageID and isTemp are for a department
    // group, and square brackets enclose the fields of a repeated item.
    static const TPageOps<W> ops(
        {"CChatWndManage", "dialog.html", "JYCCALL", PageAnswer()},
        {
            // ---- the window
            {"loadComplete", "", PageRun::Now, [](W& w, const PageArgs&) { w.WebLoadComplete(); return PageAnswer(); }},
            {"exit", "", PageRun::Now, [](W& w, const PageArgs&) { w.Exit(); return PageAnswer(); }},
            {"setFocus", "", PageRun::Now,
             [](W& w, const PageArgs&) { w.SetFrameTimer(kTimerFocus, 500); return PageAnswer(); }},
            {"wndMax", "", PageRun::Now,
             [](W& w, const PageArgs&) { w.PostToWindow([&w] { w.WndSize(1); }); return PageAnswer(); }},
            {"wndMin", "", PageRun::Now,
             [](W& w, const PageArgs&) { w.PostToWindow([&w] { w.WndSize(2); }); return PageAnswer(); }},
            {"wndNormal", "", PageRun::Now,
             [](W& w, const PageArgs&) { w.PostToWindow([&w] { w.WndSize(3); }); return PageAnswer(); }},
            {"wndMoveBegin", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }, kNothing},
            {"wndMove", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }, kNothing},
            {"wndMoveEnd", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }, kNothing},
            {"showChatWnd", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }, kNothing},
            {"setCurrentChatPhoto", "aa", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }, kNothing},
            {"getskin", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetSkin()); }},
            {"setChatWinWidth", "ii", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The handle is read once, so the test and the later calls work on the same
                 // value. Without a frame there is nothing to size or move, and the page gets the
                 // usual empty answer.
                 HWND frame = w.m_hWnd;
                 if (!frame) return PageAnswer();
                 const int width = a.Int(0);
                 // The second argument picks the action: 0 resizes the window to the given width,
                 // anything else only moves it. One call never does both, so a page that wants a
                 // new width and a centred window has to call twice.
                 if (a.Int(1) == 0) {
                     // SWP_NOMOVE makes the two zero coordinates below meaningless and
                     // SWP_NOZORDER does the same for the null insert-after handle, so only the
                     // size changes. SWP_NOREDRAW leaves the repainting to others.
                     UINT flags = SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER;
                     // The page chooses the width only; the height is put back to kHeight each
                     // time.
                     SetWindowPos(frame, nullptr, 0, 0, width, kHeight, flags);
                     // The browser window gets the same size as the frame, since resizing the
                     // frame does not by itself resize a window inside it. It may not exist yet,
                     // hence the test.
                     if (w.m_hBrowserWnd) SetWindowPos(w.m_hBrowserWnd, nullptr, 0, 0, width, kHeight, flags);
                 } else {
                     // Centred across, at the height it stands.
                     RECT r{};
                     // Only the top edge is used. The rectangle starts zeroed, so a failed call
                     // yields a top of 0 and not a random value.
                     GetWindowRect(frame, &r);
                     // Half the primary screen's width less half the window's. On a screen 1920
                     // wide a width of 800 gives 960 - 400 = 560. The width here serves the
                     // arithmetic only, so it should be the width the window already has or the
                     // result is off centre.
                     w.m_nWndLeft = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
                     w.m_nWndTop = int(r.top);
                     // SWP_NOSIZE makes the two zero sizes meaningless. SWP_NOZORDER is left out
                     // here, so HWND_TOP takes effect and the window also rises to the top of the
                     // order.
                     SetWindowPos(frame, HWND_TOP, w.m_nWndLeft, w.m_nWndTop, 0, 0, SWP_NOSIZE);
                 }
                 return PageAnswer();
             }},
            {"showItemInfo", "|tiaaaaaaa", PageRun::Now,
             [](W& w, const PageArgs& a) { w.ShowItemInfo(a.Text(0), a.Int(1)); return PageAnswer(); }, kAnyCount},
            {"hideItemInfo", "|aaaaaaaaa", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Loaded once into a local, so the null test and the call use the same pointer
                 // even if the member changes in between. With no card there is nothing to
                 // dismiss.
                 if (CItemInfoWndManage* card = w.m_pItemInfoManage.load()) card->DismissCard();
                 return PageAnswer();
             },
             kAnyCount},

            // ---- open chats
            {"closeItemChat", "a", PageRun::Now, [](W& w, const PageArgs& a) { return w.CloseItemChat(a.Text(0)); }},
            {"setCurrentChat", "a", PageRun::Now, [](W& w, const PageArgs& a) { return w.SetCurrentChat(a.Text(0)); }},
            {"openNewChatWnd", "a", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The jid is copied into the task because the task can run after this handler and
                 // its arguments are gone. The window is captured by reference, here and in the
                 // other tasks, so it has to outlive whatever is still queued.
                 w.PostToWindow([&w, jid = a.Text(0)] { w.OpenChat(jid, 0); });
                 // "0" tells the page that the request was taken, not that the chat is already
                 // open.
                 return PageAnswer::Text("0");
             }},
            {"getOneChatInfo", "ai", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The tab the page shows: open and current here too.
                 const std::string& jid = a.Text(0);
                 // Done before the information is read below, so that the answer is made for a
                 // chat that is already registered as open and current.
                 w.KeepOpenChat(jid, true, 0);
                 // The main panel selects it too; no lock is held over the call.
                 w.CallMain("select_new_chat_user", const_cast<char*>(jid.c_str()), 0);
                 return w.GetOneChatInfo(jid, a.Int(1));
             }},
            {"setUserUnReadMsgCount", "ai", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // A tab the page opened for a message that came in: an open
                 // chat here too. Its count is the store's, which the tab
                 // then gets ("JyDialogObj_setChatState").
                 const std::string& jid = a.Text(0);
                 // Text without an "@" is not taken for a jid and opens nothing. The arguments
                 // differ from those in getOneChatInfo: false, so that a chat opened by an
                 // incoming message does not become the current one, and -1 in place of a count.
                 // The page's own number, the second argument, is deliberately not read: a call
                 // with 5 has the same effect as one with 0.
                 if (jid.find('@') != std::string::npos) w.KeepOpenChat(jid, false, -1);
                 return PageAnswer();
             }},
            {"showHistoryWnd", "aa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The comparison is exact, so "Show" shows the window and any other text, "show"
                 // included, hides it.
                 const bool show = a.Text(0) == "Show";
                 const std::string& jid = a.Text(1);
                 // The jid is captured by reference here, unlike in the posted tasks. That holds
                 // only because the send finishes before the handler returns; turning this into
                 // PostToWindow would require a copy of the jid.
                 w.SendToWindow([&w, show, &jid] { w.CallJsFunction_ShowHistoryWnd(show, jid); });
                 return PageAnswer::Text("0");
             }},
            {"showNewHistoryWnd", "ai", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 std::string jid = a.Text(0);
                 // The main program's entry takes a non-const char pointer, hence the local copy
                 // and the cast. The pointer is good only until this handler returns.
                 w.CallMain("showChatHistoryWnd", const_cast<char*>(jid.c_str()), a.Int(1));
                 return PageAnswer();
             }},
            {"openLink", "t", PageRun::Now,
             [](W&, const PageArgs& a) {
                 // Which addresses may open is the main program's rule.
                 std::string address = a.Text(0);
                 // The address travels in the data parameter and the text parameter stays empty.
                 // openMessageLink uses both: the first argument goes as text and the link as
                 // data.
                 hook_RunHookMsg("hook_open_url_link", std::string(), const_cast<char*>(address.c_str()));
                 return PageAnswer();
             }},
            {"openMessageLink", "tt", PageRun::Now,
             [](W&, const PageArgs& a) {
                 std::string link = a.Text(1);
                 hook_RunHookMsg("hook_open_oa_msg", a.Text(0), const_cast<char*>(link.c_str()));
                 return PageAnswer();
             }},
            {"saveReadFlag", "a", PageRun::Now,
             [](W&, const PageArgs& a) {
                 // Only the identifier is needed to mark a message read, so the data parameter is
                 // null.
                 hook_RunHookMsg("hook_read_oa_msg", a.Text(0), nullptr);
                 return PageAnswer();
             }},

            // ---- messages
            {"sendMsgInfo", "ttttttttt", PageRun::Now, [](W& w, const PageArgs& a) { return w.SendFromPage(a); }},
            {"sendStyle", "a", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The database handle lives only for this statement. Without a database the send
                 // mode is not stored, and the page gets the same empty answer as after a success.
                 if (CAutoPtr<COADatabase> db = w.GetDatabase())
                     db->InsertUserSetValue("jy_set_hkSendMode", a.Text(0), "hotKey");
                 return PageAnswer();
             }},
            {"setFontStyle", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 std::string style = a.Text(0);
                 // The style is handed on as the page wrote it; nothing here parses or checks it.
                 w.CallMain("chat_set_font_style", const_cast<char*>(style.c_str()), 0);
                 return PageAnswer();
             }},
            {"IsCancleMsg", "|taaaaaaaa", PageRun::Now,
             [](W& w, const PageArgs& a) { return TrueOrFalse(w.IsCancelMsg(a.Text(0))); },
             "page contract spelling; answered whatever the count: arguments past those read are ignored"},
            {"CancleMsg", "|ttttaaaaa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.CancelMsg(a.Text(0), a.Text(1), a.Text(2), a.Text(3));
                 return PageAnswer();
             },
             "page contract spelling; answered whatever the count: arguments past those read are ignored"},
            {"hasRemoveMsgPriv", "", PageRun::Now, [](W&, const PageArgs&) { return TrueOrFalse(FuncVersionAtLeast(9)); }},
            {"removeOneChatMsg", "aat", PageRun::Now,
             [](W& w, const PageArgs& a) { w.PostRemoval(a.Name(), a); return PageAnswer(); }},
            {"removePersonalMsg", "aat", PageRun::Now,
             [](W& w, const PageArgs& a) { w.PostRemoval(a.Name(), a); return PageAnswer(); }},
            {"removeOneGroupMsg", "aat", PageRun::Now,
             [](W& w, const PageArgs& a) { w.PostRemoval(a.Name(), a); return PageAnswer(); }},
            {"removeGroupMsg", "aat", PageRun::Now,
             [](W& w, const PageArgs& a) { w.PostRemoval(a.Name(), a); return PageAnswer(); }},
            {"textAddToClipboard", "|ttaaaaaaa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 std::string text = a.Text(1);
                 // The pattern is the two-byte UTF-8 form of U+00A0, so the replacement has to
                 // come before the conversion to ANSI below, after which those bytes would no
                 // longer be found. The bytes a, C2, A0, b become "a b", three bytes long.
                 ReplaceString(text, "\xC2\xA0", " ", false);  // no-break spaces
                 // Empty text starts no worker, so the clipboard keeps what it held. Text made
                 // only of no-break spaces has become ordinary spaces by now and is still copied.
                 if (text.empty()) return PageAnswer();
                 // The conversion and the copy of the kind happen here, while the arguments still
                 // exist; the worker gets finished strings of its own.
                 w.RunOnWorker("textAddToClipboard", [&w, kind = a.Text(0), text = Utf8ToAnsi(text)] {
                     w.CopyToClipboard("textAddToClipboard", kind, text);
                 });
                 return PageAnswer();
             },
             kAnyCount},

            // ---- files
            {"downLoadFile", "a", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // "-1": nothing to download (the page must not say it downloads).
                 return PageAnswer::Text(w.DownLoadFile(a.Text(0)) ? "0" : "-1");
             }},
            {"getAllNotDownFiles", "t", PageRun::Now,
             [](W& w, const PageArgs& a) { return w.GetAllNotDownFilesInfo(a.Text(0)); }},
            {"reUploadFile", "a", PageRun::Now,
             [](W& w, const PageArgs& a) { w.ReUploadFile(a.Text(0)); return PageAnswer(); }},
            {"reDownloadFile", "a", PageRun::Now,
             [](W& w, const PageArgs& a) { w.ReDownloadFile(a.Text(0)); return PageAnswer(); }},
            {"saveAsFile", "at", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The save dialog belongs to the window's thread (a desktop's
                 // file chooser opens nowhere else): both forms go there.
                 const std::string& fileId = a.Text(0);
                 // Decided now from the second argument, because the posted task no longer has the
                 // page's arguments.
                 const bool group = IsGroupJid(a.Text(1));
                 // A personal file can be saved only if a transfer is waiting for it or its offer
                 // is in the store. The store is asked only when no transfer waits. A group file
                 // skips both tests and goes straight to its own save method.
                 if (!group && !w.WaitingTransfer(fileId) && !w.StoredOfferRecord(fileId))
                     return PageAnswer::Text("-1");
                 // fileId is a reference to the argument, but capturing it by value copies the
                 // string itself, so the task does not depend on the arguments.
                 const bool posted = w.PostToWindow([&w, fileId, group] {
                     if (group)
                         w.SaveAsGroupFile(fileId);
                     else
                         w.SaveAsPersonFile(fileId);
                 });
                 // "0" means that the save was queued for the window's thread; the user may still
                 // cancel it. "-1" means that it could not even be queued.
                 return PageAnswer::Text(posted ? "0" : "-1");
             }},
            {"downLoadGroupFile", "att", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The page sends the file before the group, while DownLoadGroupFile takes the
                 // group first. The named captures keep the two from being swapped.
                 w.PostToWindow([&w, fileId = a.Text(0), group = a.Text(1), mode = a.Text(2)] {
                     w.DownLoadGroupFile(group, fileId, mode);
                 });
                 return PageAnswer();
             }},
            {"cancleFile", "ta", PageRun::Now,
             [](W& w, const PageArgs& a) { w.CancelFile(a.Text(0), a.Text(1)); return PageAnswer(); }, kSpelling},
            {"sendFileMessage", "atttttaa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 CAutoPtr<CTransInfo> t = new CTransInfo();
                 t->m_strTransType = "filetrans";
                 // Only the exact word "send" means an upload; any other value is treated as a
                 // received file. The first argument changes meaning with it: for a send it is the
                 // web id and the file id comes eighth, for a receipt it is the file id and the
                 // eighth argument is not read.
                 if (a.Text(1) == "send") {
                     t->m_strDirection = "UP";
                     t->m_strWebId = a.Text(0);
                     t->m_strFileId = a.Text(7);
                     // Only sends are counted in the statistics, under the same "sendMsg" that
                     // sendImageMessage uses.
                     hook_RunHookMsg("hook_Operation_statistics", "sendMsg", nullptr);
                 } else {
                     t->m_strDirection = "DOWN";
                     t->m_strFileId = a.Text(0);
                 }
                 t->m_strToName = a.Text(2);
                 t->m_strPeerJid = a.Text(3);
                 t->m_strFileState = a.Text(4);
                 t->m_strFileName = a.Text(5);
                 t->m_strFileSize = a.Text(6);
                 // Called last because it reports from the record, so each field has to be filled
                 // before this point.
                 w.SendReceivedFileResultMsg(t);
                 return PageAnswer();
             }},
            {"rescindSendFile", "|taatattaa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // This row accepts differing argument counts, so the handler checks for itself.
                 // The highest index read below is 6, hence at least seven arguments; with six or
                 // fewer nothing is sent and the page gets an empty answer.
                 if (a.Count() < 7) return PageAnswer();
                 const std::string& to = a.Text(0);
                 // The page's seventh argument is the fallback name. It stands when there is no
                 // database or no member is found, and otherwise the stored name replaces it.
                 std::string sender = a.Text(6);
                 if (CAutoPtr<COADatabase> db = w.GetDatabase())
                     if (CAutoPtr<CMemberInfo> m = db->selectMemberFistInfoWithJid(to)) sender = m->name;
                 // The second argument is accepted but not passed on; the method gets the third,
                 // first, fourth, fifth and sixth, then the name settled above.
                 w.SendXmlCancelFile(a.Text(2), to, a.Text(3), a.Text(4), a.Text(5), sender);
                 return PageAnswer();
             },
             kAnyCount},
            {"isRescindSendFile", "|aaaaaaaaa", PageRun::Now,
             [](W&, const PageArgs&) { return TrueOrFalse(FuncVersionAtLeast(5)); }, kAnyCount},
            {"loadPhotoError", "aa", PageRun::Now,
             [](W& w, const PageArgs& a) { w.LoadPhotoError(a.Text(0)); return PageAnswer(); }},
            {"openFileOrDis", "aa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Both texts are copied into the task, since opening happens on the window's
                 // thread after this call may have ended.
                 w.PostToWindow([&w, id = a.Text(0), mode = a.Text(1)] { w.OpenFileOrFolder(id, mode); });
                 return PageAnswer();
             },
             kSpelling},
            {"openFile", "aaa", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The page passes three arguments and none is read: OpenFile works from the
                 // window alone.
                 w.PostToWindow([&w] { w.OpenFile(); });
                 return PageAnswer::Text("0");
             }},
            {"fileAddToClipboard", "|aaaaaaaaa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Shares CopyToClipboard with textAddToClipboard. The first parameter tells the
                 // two apart; here the second carries the file id where the other passes the kind,
                 // and the text stays empty.
                 w.RunOnWorker("fileAddToClipboard",
                               [&w, id = a.Text(0)] { w.CopyToClipboard("fileAddToClipboard", id, std::string()); });
                 return PageAnswer();
             },
             kAnyCount},

            // ---- pictures, capture, paste, voice clips
            {"saveAsImg", "|aaaaaaaaa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The path is looked up now, as the task is built, and only the saving waits for
                 // the window's thread. The task therefore saves the path found at the time of the
                 // click, whatever the lookup would give later.
                 w.PostToWindow([&w, path = w.FindImagePath(a.Text(0))] { w.SaveAsImgFile(path); });
                 return PageAnswer();
             },
             kAnyCount},
            {"startPaste", "", PageRun::Now,
             [](W& w, const PageArgs&) { w.PostToWindow([&w] { w.PasteClipboard(); }); return PageAnswer(); }},
            {"sendCapture", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.PostToWindow([&w] { w.SendCapture(); });
                 return PageAnswer::Text("0");
             }},
            {"openImage", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The mark and the text left by an earlier paste are both cleared before the task
                 // is queued, so OpenImage does not start with them still set.
                 w.m_bPasteMark = false;
                 {
                     // Guards the paste text. The inner block releases the lock before
                     // PostToWindow, so the task is never queued with it held.
                     CMyAutoLock lock(&w.m_lockState);
                     w.m_strPasteText.clear();
                 }
                 w.PostToWindow([&w] { w.OpenImage(); });
                 return PageAnswer::Text("0");
             }},
            {"sendImageMessage", "a", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Counted before the image goes out, so the figure covers attempts and not
                 // confirmed deliveries.
                 hook_RunHookMsg("hook_Operation_statistics", "sendMsg", nullptr);
                 w.SendImage(a.Text(0));
                 return PageAnswer();
             }},
            {"toAcceptImage", "a", PageRun::Now,
             [](W& w, const PageArgs& a) { w.ReDownloadImage(a.Text(0)); return PageAnswer(); }},
            {"toUploadImage", "a", PageRun::Now,
             [](W& w, const PageArgs& a) { w.ReUploadImage(a.Text(0)); return PageAnswer(); }},
            {"viewImage", "a", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The id is copied for the task, and the "0" goes back without waiting for the
                 // viewer to open.
                 w.PostToWindow([&w, id = a.Text(0)] { w.ViewImage(id); });
                 return PageAnswer::Text("0");
             }},
            {"playAudio", "a", PageRun::Now, [](W& w, const PageArgs& a) { w.PlayAudio(a.Text(0), 0); return PageAnswer(); }},
            {"StopAudio", "a", PageRun::Now, [](W& w, const PageArgs& a) { w.StopAudio(a.Text(0)); return PageAnswer(); },
             kSpelling},

            // ---- the group panel
            {"getUpdateGroupNick", "|aaaaaaaaa", PageRun::Now,
             [](W&, const PageArgs&) {
                 // Reads group_version and not func_version, so the two features are switched on
                 // independently. A missing or non-numeric value becomes 0 and answers false.
                 return TrueOrFalse(std::atoi(wirelink_getServerInfo("group_version").c_str()) >= 1);
             },
             kAnyCount},
            {"setGroupNick", "|ttaaaaaaa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Without a group manager the new nickname is dropped and the page gets the same
                 // empty answer. The outcome of a sent change is not part of this answer either.
                 if (CAutoPtr<CGroupManage> groups = w.GetGroupManage())
                     groups->SendXmlUpdateNick(a.Text(0), a.Text(1));
                 return PageAnswer();
             },
             kAnyCount},
            {"GetIsShowGroupTemp", "|aaaaaaaaa", PageRun::Now,
             [](W& w, const PageArgs&) { return TrueOrFalse(w.HasSpecificFunction()); }, kAnyCount},
            {"getMemberInfoWithLike", "a", PageRun::Now,
             [](W& w, const PageArgs& a) { return w.GetMemberInfoWithLike(a.Text(0)); }},
            {"getGroupInfoWithLike", "a", PageRun::Now,
             [](W& w, const PageArgs& a) { return w.GetGroupInfoWithLike(a.Text(0)); }},
            {"getGroupMemberInfoWithLike", "tt", PageRun::Now,
             [](W& w, const PageArgs& a) { return w.GetGroupMemberInfoWithLike(a.Text(0), a.Text(1)); }},
            {"getGroupMembers", "a", PageRun::Now,
             [](W& w, const PageArgs& a) { w.LoadGroupPanel("getGroupMembers", a.Text(0)); return PageAnswer(); }},
            {"getGroupButtetion", "a", PageRun::Now,
             [](W& w, const PageArgs& a) { w.LoadGroupPanel("getGroupButtetion", a.Text(0)); return PageAnswer(); },
             kSpelling},
            {"showUpdateGroupTempMemberInfoWnd", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 std::string group = a.Text(0);
                 // The group text has to stay in a local until the call returns, because only its
                 // pointer is passed.
                 w.CallMain("show_group_member_wnd", const_cast<char*>(group.c_str()), 1);
                 return PageAnswer();
             }},
            {"shotOffGroupMember", "aa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Does the same as openFileOrDis. No member is removed here in spite of the name;
                 // removeGroupTempMember is the separate operation for that.
                 w.PostToWindow([&w, id = a.Text(0), mode = a.Text(1)] { w.OpenFileOrFolder(id, mode); });
                 return PageAnswer();
             },
             "page contract name: opens a group file or its folder"},
            {"deleteGroupFile", "at", PageRun::Now,
             [](W& w, const PageArgs& a) { w.DeleteGroupFile(a.Text(1), a.Text(0)); return PageAnswer(); }},
            {"addOrUpdateGroupBulletin", "ttt", PageRun::Now,
             [](W& w, const PageArgs& a) { return w.AddOrUpdateGroupBulletin(a.Text(0), a.Text(1), a.Text(2)); }},
            {"getGroupFiles", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) { return w.GetGroupFiles(a.Text(0), a.Text(1), a.Text(2), a.Text(3)); }},
            {"removeGroupTempMember", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.RemoveGroupTempMember(a.Text(0), a.Text(1), a.Text(2), a.Text(3));
                 return PageAnswer();
             }},

            // ---- stored conversations and OA messages
            {"getHistoryCount", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The kind comes from the operation's own name, "all" in this case, and goes in
                 // as the second parameter. The count rows share this pattern, so renaming one can
                 // change what it counts.
                 return w.GetHistoryCount(a.Text(0), HistoryKindOf(a.Name()), a.Text(1), a.Text(2), a.Text(3));
             }},
            {"getFileHistoryCount", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The name matches whole, so the kind is "filetrans".
                 return w.GetHistoryCount(a.Text(0), HistoryKindOf(a.Name()), a.Text(1), a.Text(2), a.Text(3));
             }},
            {"getImageHistoryCount", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // "Image" in the name gives the kind "image".
                 return w.GetHistoryCount(a.Text(0), HistoryKindOf(a.Name()), a.Text(1), a.Text(2), a.Text(3));
             }},
            {"getGroupHistoryCount", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Group counts go to a separate method but use the same rule for the kind, here
                 // "all".
                 return w.GetGroupHistoryCount(a.Text(0), HistoryKindOf(a.Name()), a.Text(1), a.Text(2), a.Text(3));
             }},
            {"getGroupImageHistoryCount", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The group counterpart of the image count: the name again yields "image".
                 return w.GetGroupHistoryCount(a.Text(0), HistoryKindOf(a.Name()), a.Text(1), a.Text(2), a.Text(3));
             }},
            {"getHistoryRecords", "tttti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The page sends the number last, but the method takes it before the fourth text,
                 // so indexes 3 and 4 change places. The record rows for groups, files and images
                 // do the same, and a new one has to follow suit.
                 return w.GetHistoryRecords(a.Text(0), "all", a.Text(1), a.Text(2), a.Int(4), a.Text(3));
             }},
            {"getFileHistoryRecords", "tttti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 return w.GetHistoryRecords(a.Text(0), "filetrans", a.Text(1), a.Text(2), a.Int(4), a.Text(3));
             }},
            {"getImageHistoryRecords", "tttti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Images have a record method of their own, so no kind is passed, whereas the
                 // image count shares its method and needs one.
                 return w.GetHistoryImageRecords(a.Text(0), a.Text(1), a.Text(2), a.Int(4), a.Text(3));
             }},
            {"getGroupHistoryRecords", "tttti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 return w.GetGroupHistoryRecords(a.Text(0), "all", a.Text(1), a.Text(2), a.Int(4), a.Text(3));
             }},
            {"getGroupImageHistoryRecords", "tttti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Also without a kind, for the same reason as the personal image records.
                 return w.GetGroupHistoryImageRecords(a.Text(0), a.Text(1), a.Text(2), a.Int(4), a.Text(3));
             }},
            {"getOaMessageCount", "tttta", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 return w.GetOaMessageCount(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4));
             }},
            {"getOaMessageRecords", "ttttai", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The first five arguments match those of getOaMessageCount, so the page can ask
                 // for the count and the records with the same filter. Here the number stays in
                 // its place at the end.
                 return w.GetOaMessageRecords(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4), a.Int(5));
             }},
        },
        {
            // ---- the window and the user
            {"JyDialogObj_setCurrentUser", PagePayload::Msg,
             "itemid,name,photo,online,sign,job,department,position,telphone,handphone,mail,sendStyle,fontStyle,"
             "recall"},
            {"JyDialogObj_wndClose"},
            {"JyDialogObj_setFocusWnd", PagePayload::Msg, ""},
            {"JyDialogObj_sendCloseWnd", PagePayload::Msg, "isClose"},
            {"JyDialogObj_showHistoryWnd", PagePayload::Msg, "option,itemid"},
            {"JyDialogObj_userOutMsg", PagePayload::Msg, "msgType"},
            {"relogin"},
            {"JyObject_setGroupStatus", PagePayload::Msg, "msgType"},

            // ---- open chats and their people
            {"JyDialogObj_setNewMessageCount", PagePayload::Msg,
             "itemid,online?,count,name,photo,sign,groupnick?,orgaccountname?,departmentname?,postname?,mobile?,telephone?,"
             "email?,isempty?,status,isgroup"},
            {"JyDialogObj_setNewPersonalInfo", PagePayload::Msg,
             "itemid,online?,count,name,photo,sign,groupnick?,orgaccountname?,departmentname?,postname?,mobile?,telephone?,"
             "email?,isempty?,status,isgroup"},
            {"JyDialogObj_promptUserState", PagePayload::Msg, "id,status"},
            {"JyDialogObj_updateItemInfo", PagePayload::Msg, "item,itemName?,itemMood?,itemPhoto?,optionType",
             "the main program's item changes"},

            // ---- messages
            {"JyDialogObj_setNewMessage", PagePayload::Msg, "itemid,name,online,count,photo,msgtype,sign,isgroup,body"},
            // The open chats' unread counts and names as the store keeps them.
            {"JyDialogObj_setChatState", PagePayload::Msg, "itemid,name,count"},
            {"JyDialogObj_updateMsgStatus", PagePayload::Msg, "msgid,type"},
            {"JyDialogObj_setCancleMsgRe", PagePayload::Msg, "msgid,from,to,name,fromname,status", kSpelling},
            {"JyDialogObj_setCancleMsg", PagePayload::Msg, "msgid,from,to,name,fromname", kSpelling},
            {"JyDialogObj_setCancleFile", PagePayload::Msg, "fileid,name,jid,fromname,fromjid", kSpelling},
            {"JyDialogObj_setRecallNote", PagePayload::Msg, "itemid,msgid,note"},
            {"JyObject_ResetImRecentlyResult", PagePayload::Msg, "result,type,itemid,msgid",
             "the main program's answer to a removal"},

            // ---- files
            {"JyDialogObj_setTransProcess", PagePayload::Msg,
             "type,transtype,id,content,size,serverid,messageType,filepath"},
            {"JyDialogObj_setFileResultMessage", PagePayload::Msg, "itemid,fileid,filename,filesize,filestate,note?"},
            {"JyDialogObj_draFileEnd", PagePayload::Msg, "name,id,size,maxsize,status,itemid", kSpelling},
            {"JyDialogObj_setSaveAsResult", PagePayload::Msg, "fileName,fileSize,fileId,filePath"},
            {"JyDialogObj_CancelGroupFileDownload", PagePayload::Msg, "groupID,fileID"},
            {"JyDialogObj_resetFileState", PagePayload::Msg, "userID,fileID,fileName,fileSize,fileState"},

            // ---- pictures, capture, paste, voice clips
            {"JyDialogObj_sendImgResult", PagePayload::Msg, "path,id"},
            {"JyDialogObj_sendCaptureCallBack", PagePayload::Msg, "path,id"},
            {"JyDialogObj_setPasteContent", PagePayload::Msg, "type,content?,imageid?,imagepath?,excelstr?"},
            {"JYAudio_setPlayStatus", PagePayload::Msg, "processType,audioID"},

            // ---- the group panel
            {"JyDialogObj_reloadGroupMember", PagePayload::Msg, "group"},
            {"JyDialogObj_reloadGroupFile", PagePayload::Msg, "group"},
            {"JyDialogObj_reloadGroupBulletion", PagePayload::Msg, "group", kSpelling},
            // A department group's members have no manager and none is temporary.
            {"JyDialogObj_setGroupMemberInfo", PagePayload::Msg,
             "groupId,groupmembers[groupID,memberID,manageID?,memberName,memberPhoto,postName,deptName,onLine,isTemp?]"},
            {"JyDialogObj_setGroupBulletin", PagePayload::Msg, "groupID,manageID,noticeID,time,name,content"},
            {"setGroupNickResult", PagePayload::Msg, "msgType,msgId"},
            {"JyObject_hasTempMember", PagePayload::Msg, "groupID", "the main program's group client"},
        });
    // The reference points at the static table, so callers may keep it and need not copy or free
    // it.
    return ops;
}
