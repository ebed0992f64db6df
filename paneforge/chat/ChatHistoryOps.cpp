// The history page's table: every operation the page calls (name,
// arguments, where it runs) and every call the client makes to the page.
#include <cstdlib>
#include <memory>

#include "ChatHistoryWndManage.h"
#include "Deployment.h"
#include "ThreadParam.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The panes answer "" for nothing (before login): the page then gets nothing.
PageAnswer TextOrNothing(std::string text) {
    // Tells "no text" apart from an empty text: an empty string becomes the empty PageAnswer.
    return text.empty() ? PageAnswer() : PageAnswer::Text(std::move(text));
}

}  // namespace

// Builds the table once and hands out the same one for every window. A row of the first list holds
// the name the page calls, its argument letters, where it runs and a handler; some add a note. In
// the letters, "t" and "a" are read with Text and "i" with Int, by position, so changing the
// letters means changing the indexes in the handler. The second list names the page's functions
// and the fields of their payload.
const CPageOps& CChatHistoryWndManage::PageTable() {
    using W = CChatHistoryWndManage;
    // Shared note for rows whose odd spelling is the page's own, such as "StopAudio",
    // "markMailReaded" or "ignroID". Correcting one here alone would break the match with the
    // page. Static, so it lasts as long as the table.
    static const char kSpelling[] = "page contract spelling";
    // A function static is initialised on the first call, and the language makes that safe when
    // several threads arrive together. The handlers capture nothing and get their window as an
    // argument, which is what lets one table serve them all.
    static const TPageOps<W> ops(
        {"CChatHistoryWndManage", "jy_msg_record.html", "JYCCALL", PageAnswer()},
        {
            // ---- the window
            {"loadComplete", "", PageRun::Now, [](W& w, const PageArgs&) { w.WebLoadComplete(); return PageAnswer(); }},
            {"exit", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The handle is read once, so the test and the call use the same value. The
                 // window is hidden, not destroyed.
                 if (HWND frame = w.m_hWnd) ShowWindow(frame, SW_HIDE);
                 return PageAnswer();
             }},
            {"minimize", "", PageRun::Worker,
             [](W& w, const PageArgs&) {
                 if (HWND frame = w.m_hWnd) ShowWindow(frame, SW_MINIMIZE);
                 return PageAnswer();
             }},
            {"maximum", "", PageRun::Worker, [](W& w, const PageArgs&) { w.Maximum(); return PageAnswer(); }},
            {"normalsize", "", PageRun::Worker, [](W& w, const PageArgs&) { w.NormalSize(); return PageAnswer(); }},
            {"getskin", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetSkin()); }},
            {"getIsOnline", "", PageRun::Now,
             [](W& w, const PageArgs&) { return PageAnswer::Text(w.m_nLinkState.load() == 3 ? "true" : "false"); }},
            {"getGroupStatus", "", PageRun::Now,
             [](W&, const PageArgs&) {
                 // A server that sends no value counts as "yes"; any other text goes to the page
                 // unchanged.
                 std::string value = wirelink_getServerInfo("mod_group");
                 return PageAnswer::Text(value.empty() ? "yes" : value);
             }},
            {"hasRemoveMsgPriv", "", PageRun::Now,
             [](W&, const PageArgs&) {
                 // atoi reads the leading digits and gives 0 for an empty or non-numeric text. So
                 // "9" and "10.2" allow the removal, while "8" and a missing version do not.
                 const bool may = std::atoi(wirelink_getServerInfo("func_version").c_str()) >= 9;
                 return PageAnswer::Text(may ? "true" : "false");
             }},
            {"getUnReadCount", "", PageRun::Worker, [](W&, const PageArgs&) { return PageAnswer(); },
             "the history page shows no unread counts: nothing comes back"},

            // ---- conversations
            {"openNewChatWnd", "t", PageRun::Now,
             [](W& w, const PageArgs& a) { w.OpenNewChatWnd(a.Text(0)); return PageAnswer(); }},
            {"getHistoryCount", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The fixed "all" and the false for a single person are added here; the page
                 // sends neither. The group variant below differs only in passing true.
                 return PageAnswer::Text(w.HistoryCountText(a.Text(0), "all", false, a.Text(1), a.Text(2), a.Text(3)));
             }},
            {"getGroupHistoryCount", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 return PageAnswer::Text(w.HistoryCountText(a.Text(0), "all", true, a.Text(1), a.Text(2), a.Text(3)));
             }},
            {"getHistoryRecords", "tttti", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 // The page sends the number last, but the method wants it before the last text:
                 // the arguments A, B, C, D, 2 become A, B, C, 2, D. Nothing is returned to the
                 // caller from here.
                 w.GetHistoryRecords(a.Text(0), a.Text(1), a.Text(2), a.Int(4), a.Text(3));
                 return PageAnswer();
             }},
            {"getGroupHistoryRecords", "tttti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The number moves in the same way as above, with "all" put in second place. Here
                 // the records themselves are the answer.
                 return PageAnswer::Text(
                     w.GroupHistoryRecordsText(a.Text(0), "all", a.Text(1), a.Text(2), a.Int(4), a.Text(3)));
             }},
            {"removeOneChatMsg", "tt", PageRun::Now, [](W& w, const PageArgs& a) { w.RemoveMessages("removeOneChatMsg", a); return PageAnswer(); }},
            {"removePersonalMsg", "tt|t", PageRun::Now, [](W& w, const PageArgs& a) { w.RemoveMessages("removePersonalMsg", a); return PageAnswer(); }},
            {"removeOneGroupMsg", "tt", PageRun::Now, [](W& w, const PageArgs& a) { w.RemoveMessages("removeOneGroupMsg", a); return PageAnswer(); }},
            {"removeGroupMsg", "t|t", PageRun::Now, [](W& w, const PageArgs& a) { w.RemoveMessages("removeGroupMsg", a); return PageAnswer(); }},

            // ---- pictures, voice clips, files, links
            {"viewImage", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The id is copied into the posted work because the arguments belong to this
                 // call. The window is held by reference and must still exist when the work runs.
                 // The "0" says nothing about whether the picture was shown.
                 w.PostToWindow([&w, id = a.Text(0)] { w.ViewImage(id); });
                 return PageAnswer::Text("0");
             }},
            {"playAudio", "t", PageRun::Now, [](W& w, const PageArgs& a) { w.PlayAudio(a.Text(0)); return PageAnswer(); }},
            {"StopAudio", "t", PageRun::Now, [](W& w, const PageArgs&) { w.StopAudio(); return PageAnswer(); },
             kSpelling},
            {"openFileOrDis", "aa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Both texts are copied for the same reason. The opening may show a warning box,
                 // which belongs on the window's thread.
                 w.PostToWindow([&w, id = a.Text(0), mode = a.Text(1)] { w.OpenFileOrFolder(id, mode); });
                 return PageAnswer();
             },
             kSpelling},
            {"openFile", "tt", PageRun::Worker,
             [](W& w, const PageArgs& a) { w.OpenFile(a.Text(0), a.Text(1)); return PageAnswer(); }},
            {"openLink", "t", PageRun::Now,
             [](W&, const PageArgs& a) {
                 // Which addresses may open is the main program's rule.
                 std::string address = a.Text(0);
                 // The hook takes a writable pointer, so it is given the local copy, which lives
                 // until the hook returns.
                 hook_RunHookMsg("hook_open_url_link", std::string(), address.data());
                 return PageAnswer();
             }},

            // ---- OA messages
            {"getOaMessageTypes", "", PageRun::Now,
             [](W& w, const PageArgs&) { return PageAnswer::Text(w.OaMsgTypesText()); }},
            {"getOaMessageCount", "ttttat", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The page's last argument moves to second place: A, B, C, D, E, F become A, F,
                 // B, C, D, E.
                 return PageAnswer::Text(
                     w.OaMessageCountText(a.Text(0), a.Text(5), a.Text(1), a.Text(2), a.Text(3), a.Text(4)));
             }},
            {"getOaMessageRecords", "ttttait", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The same shift, with the number kept at the end: A, B, C, D, E, 2, G become A,
                 // G, B, C, D, E, 2.
                 return PageAnswer::Text(w.OaMessageRecordsText(a.Text(0), a.Text(6), a.Text(1), a.Text(2), a.Text(3),
                                                                a.Text(4), a.Int(5)));
             }},
            {"openMessageLink", "tt", PageRun::Now,
             [](W&, const PageArgs& a) {
                 // The second argument is copied for a writable pointer, as with "openLink"; the
                 // first goes along as the hook's text.
                 std::string link = a.Text(1);
                 hook_RunHookMsg("hook_open_oa_msg", a.Text(0), link.data());
                 return PageAnswer();
             }},
            {"saveReadFlag", "t", PageRun::Now,
             [](W&, const PageArgs& a) {
                 hook_RunHookMsg("hook_read_oa_msg", a.Text(0), nullptr);
                 return PageAnswer();
             }},

            // ---- notices
            {"getNoticeMessageTypes", "", PageRun::Now,
             [](W& w, const PageArgs&) { return TextOrNothing(w.NoticeMail().GetNoticeMessageTypes()); }},
            {"getNoticeMod", "", PageRun::Now,
             [](W& w, const PageArgs&) { return TextOrNothing(w.NoticeMail().GetNoticeMod()); }},
            {"getNoticePriv", "", PageRun::Now,
             [](W& w, const PageArgs&) { return TextOrNothing(w.NoticeMail().GetNoticePriv()); }},
            // The keyword comes before the kind here...
            {"getNoticeMessageCount", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Indexes 3 and 2 are crossed on purpose: the method takes the kind first, then
                 // the keyword.
                 return TextOrNothing(w.NoticeMail().GetNoticeMessageCount(a.Text(0), a.Text(1), a.Text(3), a.Text(2)));
             }},
            // ... and the page number between them here.
            {"getNoticeMessageRecords", "tttit", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The page's A, B, keyword, 2, kind become A, B, kind, keyword, 2.
                 return TextOrNothing(
                     w.NoticeMail().GetNoticeMessageRecords(a.Text(0), a.Text(1), a.Text(4), a.Text(2), a.Int(3)));
             }},
            {"showNoticeInfo", "t", PageRun::Now,
             [](W& w, const PageArgs& a) { w.NoticeMail().ShowNoticeInfo(a.Text(0)); return PageAnswer(); }},
            {"cancelNotice", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) { w.NoticeMail().CancelNotice(a.Text(0)); return PageAnswer(); }},
            {"deleteDraftNotice", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) { w.NoticeMail().DeleteDraftNotice(a.Text(0)); return PageAnswer(); }},
            // The editor opens on the window's thread.
            {"editDraftNotice", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 // The id is copied, since the arguments do not outlast this call.
                 w.PostToWindow([&w, id = a.Text(0)] { w.NoticeMail().EditDraftNotice(id); });
                 return PageAnswer();
             }},

            // ---- mail
            {"getMailAccount", "", PageRun::Now,
             [](W& w, const PageArgs&) { return TextOrNothing(w.NoticeMail().SelectMailAccount()); }},
            {"getAllMailContacts", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) { w.NoticeMail().SelectMailContacts(a.Text(0)); return PageAnswer(); }},
            {"getAllMailListCount", "ttttt", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.NoticeMail().SelectMailListCount(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4));
                 return PageAnswer();
             }},
            {"openMailListInfo", "ttttta", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 // The sixth argument is read as text and converted here, so "3" gives 3 and an
                 // empty or non-numeric text gives 0.
                 w.NoticeMail().SelectMailList(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4),
                                               int(std::strtol(a.Text(5).c_str(), nullptr, 10)));
                 return PageAnswer();
             }},
            {"openMailContent", "tt", PageRun::Worker,
             [](W& w, const PageArgs& a) { w.NoticeMail().SelectMailContent(a.Text(0), a.Text(1)); return PageAnswer(); }},
            {"markMailReaded", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) { w.NoticeMail().SetMailAsRead(a.Text(0)); return PageAnswer(); }, kSpelling},
            {"openMailFirstPage", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) { w.NoticeMail().OpenMailFirstPage(a.Text(0)); return PageAnswer(); }},
            {"openMailLink", "tt", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); },
             "a mail opens with \"openMailContent\", the web mail with \"openMailFirstPage\": nothing to do"},
            // Mode "0" keeps the attachment files; the deletion runs on the window's thread.
            {"deleteMailForMailid", "aa", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The flag is worked out before posting. Any text but "0", an empty one included,
                 // passes true and takes the files along.
                 w.PostToWindow([&w, id = a.Text(0), files = a.Text(1) != "0"] { w.NoticeMail().DeleteMail(id, files); });
                 return PageAnswer();
             }},
        },
        {
            {"JyDialogObj_setCurrentUser", PagePayload::Msg,
             "itemid,name,photo,online,sign,job,department,position,telphone,handphone,mail"},
            {"JyDialogObj_setRecentlyChatList", PagePayload::Msg, "itemid,isgroup,name,photo,isShow"},
            {"JyDialogObj_updateItemInfo", PagePayload::Msg, "item,itemName?,itemMood?,itemPhoto?,optionType",
             "the main program's item changes"},
            {"JyObject_setHistoryMessage", PagePayload::Msg, "itemid,name,online,count,photo,msgtype,sign,body?"},
            {"JyObject_setIgnoreMessage", PagePayload::Msg, "ignroID,ignrotype,unreadCount", kSpelling},
            {"JyObject_ResetImRecentlyResult", PagePayload::Msg, "result,type,itemid,msgid",
             "the main program's answer to a removal"},
            {"JYAudio_setPlayStatus", PagePayload::Msg, "processType,audioID"},
            {"JyObject_setGroupStatus", PagePayload::Msg, "msgType"},
            {"relogin"},
            {"JyNoticeObj_setCancelNoticeResult", PagePayload::Msg, "result"},
            {"JyNoticeObj_setNoticeSendFinished", PagePayload::Msg, "result"},
            {"JyMailObj_setMailListInfo", PagePayload::Msg,
             "mailId,mailAccountID,senderID,name,mailTitle,mailSummary,mailDate,readed,hasAttachment", kSpelling},
            {"JyMailObj_setMailListCount", PagePayload::Msg, "count,pages"},
            {"JyMailObj_setAllMailContacts", PagePayload::Msg, "mailAccountID,name,email,photo"},
            {"JyMailObj_setMailContent", PagePayload::Msg,
             "mailOpenType,mailID,senderName,senderEmail,receiverName,receiverEmail,mailDate,mailLink,prevMailid,"
             "nextMailid,hasAttachment,mailTitle,mailContent,MailAttachmentList"},
            {"JyMailObj_setDeleteMailResult", PagePayload::Msg, "result"},
            {"JyMailObj_openMailForMain", PagePayload::Msg, "mailAccountID,senderID,mailID"},
        });
    // The reference stays valid until the program ends, so callers may keep it.
    return ops;
}

// Serves the four removal operations, which differ only in the name passed on. It reads three
// positions although some of them declare just one or two, so it depends on PageArgs::Text
// accepting an index the page did not fill.
void CChatHistoryWndManage::RemoveMessages(const std::string& name, const PageArgs& a) {
    // The main program removes and answers on the window's thread; the item
    // is the sender's and lives for the call.
    auto item = std::make_shared<ThreadParam>();
    // The texts are copied into the item, because the posted work can run after the page's
    // arguments are gone.
    item->owner = this;
    item->name = name;
    item->arg1 = a.Text(0);
    item->arg2 = a.Text(1);
    item->arg3 = a.Text(2);
    // The lambda shares ownership of the item, which therefore lives until the posted work is
    // finished and is freed with it. The main program gets a bare pointer and must not keep it
    // past the call.
    PostToWindow([this, item] { CallMain("remove_chat_message", item.get(), 2); });
}

// Checks that the store knows the person or group before asking the main program for a chat
// window, so an unknown id ends in a warning and not in an empty chat.
void CChatHistoryWndManage::OpenNewChatWnd(const std::string& jid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;  // no login: nothing to open
    const bool group = IsGroupJid(jid);
    // Only the existence of the record matters. The conversions to bool are needed because the two
    // lookups return different pointer types, which the conditional could not combine.
    const bool found = group ? bool(db->selectGroupWithGroupId(jid)) : bool(db->selectMemberFistInfoWithJid(jid));
    if (!found) {
        // Text 2 is used for an unknown group and text 1 for an unknown person. The flag is copied
        // into the lambda, and the box is shown on the window's thread.
        PostToWindow([this, group] { ShowWarn(LocalText(group ? 2 : 1)); });
        return;
    }
    // CallMain takes a pointer that is not const, hence the cast. The receiver must only read the
    // id, and only during the call, as the string belongs to the caller.
    CallMain("openNewChatWnd", const_cast<char*>(jid.c_str()), 0);
}
