// The main panel's page operations, its searches, the loading of missing
// photos, and the user's presence with the idle and full-screen check.
#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>
#include <type_traits>
#include <utility>

#include "ConfigFile.h"
#include "Deployment.h"
#include "FriendsManage.h"
#include "GroupWnds.h"
#include "ItemInfoWndManage.h"
#include "MainPanelWnd.h"
#include "MainProgram.h"
#include "PageJson.h"
#include "ThreadParam.h"
#include "SafeFileName.h"
#include "ShellHelpers.h"
#include "TextHelpers.h"
#include "TransInfo.h"
#include "TrayMessageListWnd.h"
#include "TrayPanelWnd.h"
#include "UserFolders.h"
#include "WindowHelpers.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace mainpanel;

namespace {

// Milliseconds without input before available turns to away: ten minutes. The test is a strict
// greater-than, so an idle time of exactly 600000 still counts as present.
constexpr int kAwayAfterMs = 600000;
// The way back from away needs an idle time under one minute, far below the limit for leaving, so
// the two tests cannot both hold and the status does not flip between them.
constexpr int kBackWithinMs = 60000;
// Ten minutes as well, but 64 bits wide because it is added to GetTickCount64 to form a deadline,
// while the two limits above are compared with an int.
constexpr uint64_t kBusyAfterMs = 600000;

// The object takes over the new number node, so callers delete the root and never the number
// itself.
void AddNumber(cJSON* object, const char* key, int value) { cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value)); }

// Every call the page answers: the panel's own (some with the same text as
// the tray windows'), the organisation tree's, the friends tab's, the groups
// part's and the main program's.
std::vector<PageCallInfo> PageCalls() {
    using namespace traylist;
    // The names and keys here have to agree with what is posted. The two searches write type,
    // searchtext and dataList for JyObject_setSearchResult, SetUserOnlineStatus writes id, status,
    // orgupdated and oa for "online", and SetLinkStatus writes msgType for
    // JyObject_setOutLineMessage. Change a key in both places.
    return {
        {"JyObject_setHistoryMessage", PagePayload::Msg, kListKeys},
        {"JyObject_setNewMessage", PagePayload::Msg, kListKeys},
        // Items the store changed (read, recalled, renamed): the page keeps its lists.
        {"JyObject_updateRecentItems", PagePayload::Msg, kListKeys},
        {"JyObject_setIgnoreMessage", PagePayload::Msg, kIgnoreKeys, "\"ignroID\", \"ignrotype\": page contract spelling"},
        {"JyObject_setIgnoreAll", PagePayload::Msg, "ignoretype"},
        {"JyObject_setCurrentUserInfo", PagePayload::Msg, kOwnCardKeys, "\"telphone\": page contract spelling"},
        {"JyObject_setCurrentUserOnlieInfo", PagePayload::Msg, "itemid,online", "page contract spelling"},
        {"relogin"},
        {"JyObject_loadDataComplate", PagePayload::None, "", "page contract spelling"},
        {"JyObject_setUnReadCount", PagePayload::Msg, "type,unreadCount,location"},
        {"JyObject_setMsgSaveTime", PagePayload::Msg, kOwnCardKeys, "\"telphone\": page contract spelling"},
        {"JyObject_setSelfPhoto", PagePayload::Msg, "photo"},
        {"JyObject_setOutLineMessage", PagePayload::Msg, "msgType"},
        // What the store cannot store and what to do ("" when all is well).
        {"JyObject_setStoreWord", PagePayload::Msg, "word"},
        {"JyObject_setTopMsg", PagePayload::Msg, "itemid"},
        {"JyObject_setUnTopMsg", PagePayload::Msg, "itemid"},
        {"JyObject_removeMsgForMain", PagePayload::Msg, "itemid,fromtype,unreadmsg"},
        {"JyObject_ResetImRecentlyPanel", PagePayload::Msg, "itemid,fromname,body,datetime,messagetype"},
        {"JyObject_ClearImRecentlyPanel", PagePayload::Msg, "itemid"},
        {"JyObject_setExpiredOaMessage", PagePayload::Msg, "dataList"},
        {"JyObject_updateItemInfo", PagePayload::Msg, "item,itemName?,itemMood?,itemPhoto?,optionType"},
        {"JyObject_setGroupStatus", PagePayload::Msg, "msgType"},
        // {"MSG": the hook's name}.
        {"JyObject_checkHasCreatGroup", PagePayload::Json, "MSG", "page contract spelling"},
        // People, OA messages or groups found.
        {"JyObject_setSearchResult", PagePayload::Msg, "type,searchtext,dataList"},
        {"JyObject_GetJoinInGroupInfoResult", PagePayload::Msg, "groupID,name,photo,mood,groupNick"},
        {"JyObject_refreshGroup", PagePayload::Msg, "group,groupName,groupMood,optionType,groupphoto,groupNick"},
        // The organisation tree.
        {"setAllAccounts", PagePayload::Json, "value,orgupdated,item,id,path"},
        {"setOrgChildListByJson", PagePayload::Json, "value,orgupdated?,item,id,path"},
        {"setdeptByJson", PagePayload::Json, "value,orgupdated?,item,id,path"},
        {"unitpeoplesize", PagePayload::Json, "value,orgupdated"},
        {"online", PagePayload::Json, "id,status,orgupdated,oa"},
        {"orgtype"},
        {"unit", PagePayload::Text},
        {"dept", PagePayload::Text},
        {"people", PagePayload::Text},
        {"refresh_people", PagePayload::Text},
        // The friends tab.
        {"friends_GetAllFriends", PagePayload::Item, "groupID,groupName,isSpread,contacts"},
        {"delete_friends_member", PagePayload::Text},
    };
}

// A part's method called from its row: with the panel first where it takes
// one (it posts there), then as many of the row's texts as it takes; the
// text it returns is the answer, one returning nothing answers nothing.
template <class M>
struct PartMethod;
// Matches plain member functions only. A method declared const or noexcept has another pointer
// type, finds no definition here and stops the build at its row.
template <class R, class Part, class... P>
struct PartMethod<R (Part::*)(P...)> {
    // True when a parameter is exactly CPageWnd&; a reference to a derived panel class does not
    // count. For a method without parameters the fold over nothing gives false.
    static constexpr bool kPanel = (std::is_same_v<P, CPageWnd&> || ...);
    // The number of texts to take from the row. A method taking (CPageWnd&, std::string,
    // std::string) gives 3 - 1 = 2 and so receives a.Text(0) and a.Text(1); one taking a single
    // string gives 1 and receives a.Text(0).
    static constexpr size_t kTexts = sizeof...(P) - (kPanel ? 1 : 0);
};

// The index sequence carries the text count as a pack, so a.Text(I)... expands to one argument per
// text parameter. All of this is settled at compile time, and a part method with an unsuitable
// signature fails to build rather than at the page's call.
template <auto Method, class Part, size_t... I>
PageAnswer CallPart(Part* part, CMainPanelWndDLL& w, const PageArgs& a, std::index_sequence<I...>) {
    // Wrapping the call lets its return type be asked for below without running it: decltype does
    // not evaluate, so the part's method still runs once.
    auto call = [&] {
        // if constexpr is needed here, since the branch not chosen would pass the wrong number of
        // arguments and not compile. The panel goes in first, so a method that takes it must have
        // it as its first parameter.
        if constexpr (PartMethod<decltype(Method)>::kPanel)
            return (part->*Method)(w, a.Text(I)...);
        else
            return (part->*Method)(a.Text(I)...);
    };
    // A void result cannot be handed to PageAnswer::Text, hence the separate branch that runs the
    // method and then gives the default answer.
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return PageAnswer();
    } else {
        return PageAnswer::Text(call());
    }
}

// Each method named in the table makes its own function from this template, so a row can hold a
// plain function address. The tree is fetched at every call, not when the table is built.
template <auto Method>
PageAnswer TreeRow(CMainPanelWndDLL& w, const PageArgs& a) {
    return CallPart<Method>(GetOATreeManage(), w, a, std::make_index_sequence<PartMethod<decltype(Method)>::kTexts>());
}

// The same adapter for the friends part. Its getter is dereferenced to an object, so the address
// is taken here to suit CallPart's pointer parameter.
template <auto Method>
PageAnswer FriendsRow(CMainPanelWndDLL& w, const PageArgs& a) {
    return CallPart<Method>(&GetMainPanelFriendsWnd(), w, a,
                            std::make_index_sequence<PartMethod<decltype(Method)>::kTexts>());
}

// The groups part's adapter. Its rows allow one more text than those of the tree and the friends,
// and kTexts decides how many of them the method really gets.
template <auto Method>
PageAnswer GroupRow(CMainPanelWndDLL& w, const PageArgs& a) {
    return CallPart<Method>(GetGroupMainWnd(), w, a, std::make_index_sequence<PartMethod<decltype(Method)>::kTexts>());
}

}  // namespace

// ------------------------------------------------------------ page table
const CPageOps& CMainPanelWndDLL::PageTable() {
    using W = CMainPanelWndDLL;
    // Built once, at the first call, and then shared by every panel object. That is why the
    // handlers capture nothing and get the panel as w. A row gives the name, the argument kinds
    // ("t" read with Text, "i" with Int), where it runs, and the handler.
    static const TPageOps<W> ops(
        {"CMainPanelWndDLL", "jy_index.html", "JYCCALL", PageAnswer()},
        {
            // ---- the page's life
            {"loadComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.LoadComplete();
                 return PageAnswer();
             }},
            {"loadDataComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The renderer thread: the frame's own thread sets the timer.
                 w.SetFrameTimer(kTimerShow, 500);
                 return PageAnswer();
             }},
            // ---- the title bar and its menus
            {"showAbout", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The handle is read once into a local, so the test and the post use the same
                 // value. Posting returns at once, and the page's call does not wait for the
                 // window to open.
                 if (HWND mainWnd = w.m_hMainWnd) PostMessageW(mainWnd, kMsgShowAbout, 0, 0);
                 return PageAnswer();
             }},
            {"showSettingWnd", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 if (HWND mainWnd = w.m_hMainWnd) PostMessageW(mainWnd, kMsgShowSettings, 0, 0);
                 return PageAnswer();
             }},
            // The tray menu's entries for the settings menu, "" while a tray
            // host shows them.
            {"getTrayMenu", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Passed by address for the main program to fill during the call. It starts
                 // empty, so an answer of "" is what the page gets when nothing is written.
                 std::string entries;
                 w.CallMain("get_tray_menu", &entries, 0);
                 return PageAnswer::Text(entries);
             }},
            {"runTrayCommand", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The command travels as the number argument, with no data pointer. Text that is
                 // no number becomes 0 through atoi.
                 w.CallMain("run_tray_command", nullptr, std::atoi(a.Text(0).c_str()));
                 return PageAnswer();
             }},
            {"exit", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // After the page's call has returned, on the frame's thread.
                 w.PostToWindow([&w] { w.CallMain("exit_process"); });
                 return PageAnswer();
             }},
            {"wndMin", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The person card is a window of its own which the panel merely owns while it
                 // shows, so it is dismissed separately before the panel is hidden.
                 w.HideItemInfo();
                 w.CallMain("hide_main_wnd");
                 return PageAnswer();
             }},
            {"switchRoundWnd", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // As with minimising, the card must go before the main program switches to the
                 // tray window, or it could stay behind without its panel.
                 w.HideItemInfo();
                 w.CallMain("show_tray_wnd");
                 return PageAnswer();
             }},
            {"openQ7FirstPage", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.CallMain("openQ7FirstXML");
                 return PageAnswer();
             }},
            {"setonline", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 // Cleared before the status is set, which marks it as the user's own choice.
                 // CheckIdleAndFullScreen then leaves a chosen "2" or "3" alone; with the flag
                 // still set, moving the mouse would turn a chosen "2" back to "1".
                 w.m_bAutoPresence = false;
                 w.SetOnLine(a.Text(0));
                 return PageAnswer();
             }},
            // ---- unread state for the tray icon
            {"hasOaMessage", "", PageRun::Now, [](W& w, const PageArgs& a) { return w.MsgEvent(a); }},
            {"noOaMessage", "", PageRun::Now, [](W& w, const PageArgs& a) { return w.MsgEvent(a); }},
            {"hasImMessage", "", PageRun::Now, [](W& w, const PageArgs& a) { return w.MsgEvent(a); }},
            {"noImMessage", "", PageRun::Now, [](W& w, const PageArgs& a) { return w.MsgEvent(a); }},
            {"sendCountToC", "tt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The cast only suits CallMain's untyped pointer. The text belongs to the page's
                 // arguments and is there for the length of this call. The second argument goes
                 // along as a number, 0 if it does not parse.
                 w.CallMain("msg_num_change", const_cast<char*>(a.Text(0).c_str()), std::atoi(a.Text(1).c_str()));
                 return PageAnswer();
             }},
            // ---- the recent list
            {"getHistoryMessage", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.SelectMsgList(a.Text(0));
                 return PageAnswer();
             }},
            // Counted on a worker of its own, which one burst of requests
            // shares (RequestUnreadCount).
            {"getUnReadCount", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.RequestUnreadCount();
                 return PageAnswer();
             }},
            {"ignore", "tt", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 // The order is turned round on purpose of the signature: the page's second
                 // argument is the method's first.
                 w.SelectIgnoreMsg(a.Text(1), a.Text(0));
                 return PageAnswer();
             }},
            {"ignoreAll", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.IgnoreAllMsgByType(a.Text(0));
                 return PageAnswer();
             }},
            {"ignoreUnReadMsg", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.IgnoreUnReadMsg(a.Text(0));
                 return PageAnswer();
             }},
            {"removeAll", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.RemoveAllMsgByType(a.Text(0));
                 return PageAnswer();
             }},
            {"removeMessage", "tt", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.RemoveMsg(a.Text(0), a.Text(1));
                 return PageAnswer();
             }},
            {"deleteMsgItem", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.DeleteMsgItem(a.Text(0));
                 return PageAnswer();
             }},
            {"setTopMessage", "tt", PageRun::Worker, [](W& w, const PageArgs& a) { return w.Pin(a, true); }},
            {"setUnTopMessage", "tt", PageRun::Worker, [](W& w, const PageArgs& a) { return w.Pin(a, false); }},
            // ---- opening what an item stands for
            {"openNewChatWnd", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.OpenNewChatWnd(a.Text(0));
                 return PageAnswer();
             }},
            {"openNewChatWndByMember", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 // The member id is turned into a jid first, so this row passes through the same
                 // check for deleted groups as openNewChatWnd.
                 w.OpenNewChatWnd(w.GetJidFromMemberId(a.Text(0)));
                 return PageAnswer();
             }},
            {"openMailForMain", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.OpenMailContent(a.Text(0));
                 return PageAnswer();
             }},
            {"openNorvikMsg", "tt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Any value other than empty or "0" sends the request to the main program, and
                 // the page's two arguments are then not used. Otherwise they go to OpenOAMsgLink.
                 std::string linkState = wirelink_getServerInfo("linkQ7Status");
                 if (!linkState.empty() && linkState != "0") {
                     w.CallMain("opend_q7_msg");
                     return PageAnswer();
                 }
                 w.OpenOAMsgLink(a.Text(0), a.Text(1));
                 return PageAnswer();
             }},
            {"openNorvikHistoryWnd", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }},
            // Marked read and opened at once; with a second argument opened
            // by a worker without marking it read.
            {"showNoticeInfo", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The store pointer lives only for this if statement, so it is let go before the
                 // notice window is asked for. Without a store the notice still opens, just not
                 // marked as read.
                 if (CAutoPtr<COADatabase> db = w.Store()) db->SetOaMsgMyRead(a.Text(0));
                 w.CallMain("show_notice_wnd", const_cast<char*>(a.Text(0).c_str()), 1);
                 return PageAnswer();
             }},
            {"showNoticeInfo", "tt", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.CallMain("show_notice_wnd", const_cast<char*>(a.Text(0).c_str()), 1);
                 return PageAnswer();
             }},
            {"showCreateNotice", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.CallMain("create_notice_wnd");
                 return PageAnswer();
             }},
            {"getNoticeMod", "", PageRun::Now,
             [](W&, const PageArgs&) {
                 // Both settings must be there and the key must not be exactly "no". A broadcast
                 // of "1" with a key of "no", or with an empty key, answers "false".
                 std::string broadcast = wirelink_getServerInfo("oa_norvik_broadcast");
                 std::string key = wirelink_getServerInfo("notice_privilige_key");
                 return PageAnswer::Text(!broadcast.empty() && !key.empty() && key != "no" ? "true" : "false");
             }},
            {"getGroupStatus", "", PageRun::Now,
             [](W&, const PageArgs&) {
                 std::string value = wirelink_getServerInfo("mod_group");
                 // A server that says nothing about groups counts as "yes"; any other value
                 // reaches the page unchanged.
                 return PageAnswer::Text(value.empty() ? "yes" : value);
             }},
            {"showHistoryWnd", "ti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.ShowHistoryWnd(a.Text(0), a.Int(1));
                 return PageAnswer();
             }},
            {"showItemInfo", "ti", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.ShowItemInfo(a.Text(0), a.Int(1));
                 return PageAnswer();
             }},
            {"hideItemInfo", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.HideItemInfo();
                 return PageAnswer();
             }},
            {"loadPhotoError", "tt", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.LoadErrorPhoto(a.Text(0), a.Text(1));
                 return PageAnswer();
             }},
            // ---- searches
            {"getMemberInfoWithLike", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.GetMemberInfoWithLike(a.Text(0));
                 return PageAnswer();
             }},
            {"getoaMessageWithLike", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.GetOaMsgWithLike(a.Text(0));
                 return PageAnswer();
             }},
            // ---- the parts behind a prefix: the page names the operation
            // first ("oatree", "getdept", ...), its arguments after it
            // The tree answers "0" to an operation it does not know.
            {"oatree *", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer::Text("0"); }},
            {"oatree getoastype", "|tt", PageRun::Now, &TreeRow<&COATreeManage::GetOasType>},
            {"oatree getallaccount", "|tt", PageRun::Now, &TreeRow<&COATreeManage::GetAllAccount>},
            {"oatree getfirstdept", "|tt", PageRun::Now, &TreeRow<&COATreeManage::GetFirstDept>},
            {"oatree getdept", "|tt", PageRun::Now, &TreeRow<&COATreeManage::GetDept>},
            {"oatree unitinfo", "|tt", PageRun::Now, &TreeRow<&COATreeManage::GetUnitInfo>},
            {"oatree doubleclick", "|tt", PageRun::Now, &TreeRow<&COATreeManage::OpenChat>},
            {"oatree historymsg", "|tt", PageRun::Now, &TreeRow<&COATreeManage::OpenChatHistory>},
            {"oatree refresh_people", "|tt", PageRun::Now, &TreeRow<&COATreeManage::RefreshPeople>},
            {"oatree createdeptgroup", "|tt", PageRun::Now, &TreeRow<&COATreeManage::CreateDeptGroup>},
            {"oatree getshowcreatedeptgroupmenu", "|tt", PageRun::Now,
             &TreeRow<&COATreeManage::GetShowCreateDeptGroupMenu>},
            {"friends addgroup", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::AddGroup>},
            {"friends modifygroup", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::ModifyGroup>},
            {"friends deletegroup", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::DeleteGroup>},
            {"friends getgroup", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::GetGroupJson>},
            {"friends getmember", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::GetMemberJson>},
            {"friends addmember", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::AddMember>},
            {"friends deletemember", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::DeleteMember>},
            {"friends getallfriends", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::GetAllFriends>},
            {"friends closegroup", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::CloseGroup>},
            {"friends opengroup", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::OpenGroup>},
            {"friends isfriends", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::IsFriends>},
            {"friends showmsg", "|tt", PageRun::Now, &FriendsRow<&CMainPanelFriendsWnd::ShowMsg>},
            {"group showCeateGroupWnd", "|ttt", PageRun::Now,
             &GroupRow<&CGroupMainWnd::ShowCreateGroupWnd>, "the page's spelling"},
            {"group getJoinInGroupInfo", "|ttt", PageRun::Now, &GroupRow<&CGroupMainWnd::RequestJoinedGroups>},
            {"group showUpdateGroupMemberInfoWnd", "|ttt", PageRun::Now, &GroupRow<&CGroupMainWnd::ShowGroupMemberWnd>},
            {"group updateGroupInfo", "|ttt", PageRun::Now, &GroupRow<&CGroupMainWnd::ShowGroupInfoWnd>},
            {"group exitGroup", "|ttt", PageRun::Now, &GroupRow<&CGroupMainWnd::ExitGroup>},
            {"group deleteGroup", "|ttt", PageRun::Now, &GroupRow<&CGroupMainWnd::DeleteGroup>},
            {"group selectLikeGroup", "|ttt", PageRun::Now, &GroupRow<&CGroupMainWnd::SearchGroups>},
            {"group getGroupPriv", "|ttt", PageRun::Now, &GroupRow<&CGroupMainWnd::GetGroupPriv>},
            {"group showDialog", "|ttt", PageRun::Now, &GroupRow<&CGroupMainWnd::ShowDialog>},
        },
        PageCalls());
    return ops;
}

// One handler serves the four unread events. Which one it was is known only from the name the page
// called, so renaming a row also changes what HandleMsgEvent receives.
PageAnswer CMainPanelWndDLL::MsgEvent(const PageArgs& args) {
    HandleMsgEvent(args.Name());
    return PageAnswer();
}

// Shared by the pin and unpin rows. The panel's own item is changed first and the tray list told
// afterwards, with the same category and id.
PageAnswer CMainPanelWndDLL::Pin(const PageArgs& args, bool top) {
    const std::string& category = args.Text(0);
    const std::string& itemid = args.Text(1);
    if (top)
        TopMsgItem(category, itemid);
    else
        UnTopMsgItem(category, itemid);
    // The tray list pins the same item; the item lives for the call only.
    ThreadParam same;
    // The name is the one the page called, so it differs between pinning and unpinning.
    same.name = args.Name();
    same.arg1 = category;
    same.arg2 = itemid;
    // The number runs opposite to the flag: 0 for pinning, 1 for unpinning.
    CallMain("mainPostTopUnTopToTrayMsgList", &same, top ? 0 : 1);
    return PageAnswer();
}

// Two flags turn a burst of requests into few counts. m_bUnreadPending says a count is owed,
// m_bUnreadRunning says a worker is on its way or at work. Five requests made during one count
// lead to a single further count, not five.
void CMainPanelWndDLL::RequestUnreadCount() {
    // Must be set before the running flag is tested. The other way round, the worker could finish
    // between the two steps and the request would be lost.
    m_bUnreadPending = true;
    if (m_bUnreadRunning.exchange(true)) return;  // the running one counts again
    // Started from the frame's thread, after the calls of the page's burst
    // made meanwhile; the next request starts a worker again if none could.
    const bool posted = PostToWindow([this] {
        // If no worker starts, the running flag has to be given back, or every later request would
        // return early and nothing would be counted again. The pending flag stays set, so the next
        // request covers this one too.
        if (!RunOnWorker("getUnReadCount", [this] { RunUnreadCounts(); })) m_bUnreadRunning = false;
    });
    // The posted function never runs in this case, so its own reset of the flag does not happen
    // and is done here.
    if (!posted) {
        SELF_TRACE(1, "main panel: 'getUnReadCount' not handed to a worker");
        m_bUnreadRunning = false;
    }
}

void CMainPanelWndDLL::RunUnreadCounts() {
    // The pending flag is taken down before each count, not after it. A request that arrives while
    // SelectUnreadCount is reading sets it again and gets a fresh count, since the one under way
    // may have missed the change.
    for (;;) {
        while (m_bUnreadPending.exchange(false)) SelectUnreadCount();
        // Given up before the pending flag is looked at once more. After that, either this worker
        // wins the flag back through exchange and goes round again, or a new request has already
        // claimed it and brings its own worker.
        m_bUnreadRunning = false;
        // A request made between the last count and the line above found
        // this worker still running: count for it unless another took it.
        if (!m_bUnreadPending.load() || m_bUnreadRunning.exchange(true)) return;
    }
}

void CMainPanelWndDLL::OpenNewChatWnd(std::string jid) {
    // A group the user has just left or dissolved opens no chat.
    if (GetGroupMainWnd()->GroupIsDelete(jid)) return;
    // The jid was taken by value, so its characters stay valid until this call returns.
    CallMain("openNewChatWnd", const_cast<char*>(jid.c_str()), 0);
}

// Places the person card beside the cursor and asks for its content. The second argument from the
// page is not used.
void CMainPanelWndDLL::ShowItemInfo(std::string jid, int) {
    CItemInfoWndManage* card = m_pItemInfo.load();
    HWND frame = m_hWnd;
    HWND cardWnd = card ? card->m_hWnd : nullptr;
    if (!cardWnd) return;  // no person card to show
    POINT p{};
    GetCursorPos(&p);
    RECT bar{};
    // The rectangle stays all zero when no taskbar is found, and its height then takes nothing off
    // the room for the card.
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(tray, &bar);
    // The card goes right of the cursor near the left edge and left of it elsewhere: a cursor at x
    // 200 gives 205, one at x 800 gives 515.
    int left = p.x <= 260 ? p.x + 5 : p.x - 285;
    // Five pixels under the cursor, but never so low that the card reaches past the screen height
    // less the bar's height. With a screen of 1080 and a bar of 40, the top is at most 1040 less
    // the card's height. The explicit int is needed because min would otherwise see LONG and int.
    int top = std::min<int>(p.y + 5, GetSystemMetrics(SM_CYSCREEN) - (bar.bottom - bar.top) - itemcard::kHeight);
    MoveWindow(cardWnd, left, top, itemcard::kWidth, itemcard::kHeight, TRUE);
    // The browser is a child window, so its position counts from the card's corner, and it has to
    // be resized along with the card to fill it.
    if (HWND browser = card->m_hBrowserWnd) MoveWindow(browser, 0, 0, itemcard::kWidth, itemcard::kHeight, TRUE);
    // The card belongs to the panel while it shows, and counts the request
    // only while the cursor is on the panel.
    SetWindowLongPtrW(cardWnd, GWLP_HWNDPARENT, LONG_PTR(frame));
    // Set before the request below, because the card checks the cursor against this window.
    card->SetMouseHoverHwnd(frame);
    card->RequestCard(std::move(jid));
}

void CMainPanelWndDLL::HideItemInfo() {
    CItemInfoWndManage* card = m_pItemInfo.load();
    if (card) card->DismissCard();
}

// ------------------------------------------------------------ searches
void CMainPanelWndDLL::GetMemberInfoWithLike(std::string text) {
    // Without a store the search still answers, with an empty dataList, so the page is not left
    // waiting for a result.
    CAutoPtr<COADatabase> db = Store();
    MemberSearchRows members;
    if (db) db->selectMemberSearchWithLike(members, text);
    // Thousands of members: printed straight into one text, as the tree
    // would print.
    PageJsonWriter out(512 + members.size() * 256);
    out.BeginObject();
    out.Key("MSG");
    out.BeginObject();
    out.Text("type", "people");
    // The search text goes back with the result. The search runs on a worker, and an answer may
    // arrive after the user has typed on.
    out.Text("searchtext", text);
    out.Key("dataList");
    out.BeginArray();
    // Everyone shown is asked for: the service then tells of their changes.
    std::list<std::string> shown;
    // Rows come only from the store, so db is set whenever this loop has anything to do, and
    // GetPhotoPath can be given it directly.
    for (const CMemberSearchRow& m : members) {
        shown.push_back(m.jid);
        out.BeginObject();
        out.Text("id", m.jid);
        out.Text("name", m.name);
        out.Text("photo", GetPhotoPath(m.jid, m.extend2, m.extend6, db.get()));
        out.Text("accountName", m.postname);
        // A member without a stored status is shown as "0". Both arms are views, so no string is
        // copied for each of the many rows.
        out.Text("online", m.online.empty() ? std::string_view("0") : std::string_view(m.online));
        // These stay empty for people, but keep the items in the same shape as those of the OA
        // search, which goes to the same page function.
        out.Text("datetime", "");
        out.Text("messageLink", "");
        out.Text("messagetype", "");
        out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    out.EndObject();
    PostToPage("JyObject_setSearchResult", out.Result());
    // The list is passed by address and ends with this method. Nothing is asked for when no one
    // was found or no main program callback is set.
    if (!shown.empty() && m_pfnMainCallback.load()) CallMain("update_user_online", &shown, 0);
}

void CMainPanelWndDLL::GetOaMsgWithLike(std::string text) {
    CAutoPtr<COADatabase> db = Store();
    OaMsgList found;
    if (db) {
        db->SelectOaMsgInfoWithLike(found, text);
        // Mails are searched separately and then moved behind the OA messages without copying, so
        // the page gets OA messages first and mails after them.
        OaMsgList mails;
        db->SelectMailListWithLike(mails, text);
        found.splice(found.end(), mails);
    }
    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<COaMsg>& m : found) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "id", m->messageid);
        // The message text takes the place of the name, and the fields that only make sense for
        // people are left empty.
        JsonAddText(item, "name", m->content);
        JsonAddText(item, "photo", "");
        JsonAddText(item, "accountName", "");
        JsonAddText(item, "datetime", m->createtime);
        JsonAddText(item, "messageLink", m->messagelink);
        JsonAddText(item, "messagetype", m->messagetype);
        cJSON_AddItemToArray(list, item);
    }
    cJSON* msg = cJSON_CreateObject();
    // The type is what tells this answer from a people search, since both arrive through
    // JyObject_setSearchResult.
    JsonAddText(msg, "type", "norvik");
    JsonAddText(msg, "searchtext", text);
    cJSON_AddItemToObject(msg, "dataList", list);
    // The list hangs under msg, and msg goes into the tree that is printed and deleted here, so
    // none of these nodes may be touched afterwards.
    std::string json = PrintAndDelete(MakeMsgObject(msg));
    PostToPage("JyObject_setSearchResult", json);
}

// Fetches a photo the page could not load, by one way for people and another for groups. The
// page's second argument is not used, and without a store nothing is fetched.
void CMainPanelWndDLL::LoadErrorPhoto(std::string id, std::string) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    if (!IsGroupJid(id)) {
        // A person's download needs only the member record; an id the store does not know is
        // passed over quietly.
        if (CAutoPtr<CMemberInfo> member = db->selectMemberInfoWithJid(id))
            CallMain("download_person_photo", member.get(), 0);
        return;
    }
    CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(id);
    // A group without a photo value has nothing to download.
    if (!group || group->photo.empty()) return;
    std::string folder = GetPhotoDir();
    std::string name = GetAfterAmpersand(group->photo);
    // The name comes from the server: only a plain entry of the photo folder.
    if (JoinFileName(folder, name).empty()) {
        SELF_TRACE(1, "main panel: group photo name refused for %s", id.c_str());
        return;
    }
    CAutoPtr<CTransInfo> info = new CTransInfo();
    info->m_strDirection = "DOWN";
    info->m_strTransType = "group_photo";
    // The whole photo value goes into the request, encoded so that characters such as an ampersand
    // do not break it up. Only the part taken out by GetAfterAmpersand names the local file.
    info->m_strUrl = db->GetHttpPhotUrl() + "/download/photo=" + UrlEncode(group->photo);
    info->m_strPeerJid = id;
    info->m_strFolder = folder;
    info->m_strFileName = name;
    CallMain("up_group_photo", info.get(), 0);
}

// ------------------------------------------------------------ presence
void CMainPanelWndDLL::SetOnLine(std::string status) {
    wirelink_sendPresence(status);
    std::string jid = wirelink_getJid();
    if (CAutoPtr<COADatabase> db = Store()) {
        // SetMemberOnlineStatus needs this list to fill, but its content is not used here.
        OnlineSizeList changed;
        db->SetMemberOnlineStatus(jid, status, "jypc", changed);
    }
    CallMain("user_online_update", const_cast<char*>(jid.c_str()), 0);
    // Saved under the login name, so each account keeps its own last status, automatic ones
    // included.
    SetUserConfigItem(wirelink_getLoginName(), "login_status", status, "");
}

// Takes the screen as covered when one process owns both opposite corners. A merely maximised
// window fails the test with the taskbar at the bottom, because the last corner then belongs to
// Explorer.
bool CMainPanelWndDLL::IsFullScreen() const {
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    DWORD topLeft = GetProcessIdAtPoint(POINT{0, 0});
    // Coordinates start at 0, so the last pixel is one less than the size: 1919, 1079 on a screen
    // of 1920 by 1080.
    DWORD bottomRight = GetProcessIdAtPoint(POINT{width - 1, height - 1});
    // 0 means no process was found at that corner. Explorer is left out because the bare desktop
    // with its taskbar would otherwise look like a full-screen program.
    return topLeft != 0 && topLeft == bottomRight && !IsExplorerProcess(topLeft);
}

void CMainPanelWndDLL::ReturnToAvailable() {
    // Drops the old deadline, so the next full-screen spell starts a new ten minutes instead of
    // turning busy at the first check.
    m_bBusyDeadlineRunning = false;
    SetOnLine("1");
    SetUserOnlineInfo(0);
    // The status is "1" again and no longer an automatic one, so a later "2" or "3" counts as
    // automatic only if CheckIdleAndFullScreen sets it.
    m_bAutoPresence = false;
}

// Meant to be called again and again, as each call takes at most one step. From "1" it may go to
// "2" or "3"; from those it returns to "1" only if m_bAutoPresence says it had set them itself.
// Other statuses are left as they are.
void CMainPanelWndDLL::CheckIdleAndFullScreen() {
    // Asked from the connection each time rather than remembered, so a change made elsewhere is
    // seen at the next check.
    std::string presence = wirelink_getPresence();
    int idle = GetIdleMilliseconds();
    if (presence == "1") {
        if (idle > kAwayAfterMs) {
            // Away first; full screen is looked at again once back.
            SetOnLine("2");
            SetUserOnlineInfo(0);
            // Remembers that the program chose this status, which is what allows the later return
            // to "1".
            m_bAutoPresence = true;
            return;
        }
        if (!IsFullScreen()) return;  // a running deadline keeps its value
        uint64_t now = GetTickCount64();
        // The first check that finds full screen only sets the deadline. Seen at tick 1000000 it
        // becomes 1600000; a check at exactly 1600000 still waits, and the first one after it sets
        // busy.
        if (!m_bBusyDeadlineRunning) {
            m_busyDeadline = now + kBusyAfterMs;
            m_bBusyDeadlineRunning = true;
        } else if (m_busyDeadline < now) {
            SetOnLine("3");
            SetUserOnlineInfo(0);
            m_bAutoPresence = true;
        }
        return;
    }
    if (!m_bAutoPresence) return;  // the user's own choice stays
    if (presence == "2") {
        // Away ends on recent input alone. A short touch is noticed only if a check runs within a
        // minute of it, since the idle time grows again afterwards.
        if (idle < kBackWithinMs) ReturnToAvailable();
    } else if (presence == "3") {
        // Idle time plays no part while busy, so a long film without any input stays "3" until
        // full screen ends. Away can follow at a later check.
        if (!IsFullScreen()) ReturnToAvailable();
    }
}

// Tells the tree and the tray list of one member's presence. The status is read from the store, so
// it has to be written there before this is called.
void CMainPanelWndDLL::SetUserOnlineStatus(std::string jid) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    // A member can belong to several departments, and the counts of each one's chain of parents
    // have to be refreshed.
    std::list<std::string> departments;
    db->GetUserInfoWhereJid("departmentid", jid, departments);
    // Each node is kept once, in the order found. Chains of D1, U and D2, U give D1, U, D2, so the
    // shared parent is counted and sent a single time. The search is linear, which suits short
    // chains.
    std::vector<std::string> nodes;
    for (const std::string& dept : departments) {
        std::list<std::string> chain;
        db->GetParentInfo("itemID", dept, &chain, "itemID");
        for (const std::string& node : chain)
            if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    }
    const std::string status = db->GetMemberOnlineStatus(jid);
    cJSON* root = cJSON_CreateObject();
    JsonAddText(root, "id", jid);
    JsonAddText(root, "status", status);
    // Only whether the server gave a time matters here, not the time itself: any value gives "1".
    JsonAddText(root, "orgupdated", wirelink_getServerInfo("UPDATE_ORG_TIME").empty() ? "0" : "1");
    cJSON* oa = cJSON_CreateArray();
    for (const std::string& node : nodes) {
        std::string path = db->GetUnidAndDeptPath(node);
        COADatabase::CMemberSizeInteger sizes;
        db->GetChildDeptPathAndMyMemberCount(path, &sizes);
        int online = sizes.onlineCount;
        if (online < 0) {
            CAutoPtr<CUnitAndDepartmentOnlineSize> cached = db->GetUnitAndDeptCountAndOnlineSizeStatus(node);
            online = cached ? cached->memberCount : 0;
        }
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemID", node);
        JsonAddText(item, "type", db->GetUnidAndDeptType("itemID", node));
        JsonAddText(item, "oapath", path);
        // "size" is the number online and "count" the whole number. The lower of the two is taken
        // so the page never shows more people online than there are: 12 online of 10 members is
        // sent as 10.
        AddNumber(item, "size", std::min(online, sizes.memberCount));
        AddNumber(item, "count", sizes.memberCount);
        cJSON_AddItemToArray(oa, item);
    }
    cJSON_AddItemToObject(root, "oa", oa);
    std::string json = PrintAndDelete(root);
    // The text is moved away here, so json must not be used after this line.
    GetOATreeManage()->PostToPanel("online", std::move(json));
    // The tray list's conversations show the same presence.
    cJSON* member = cJSON_CreateObject();
    JsonAddText(member, "itemid", jid);
    // An empty status becomes "0" for the tray list, whereas the tree above is sent the stored
    // text as it is.
    JsonAddText(member, "online", status.empty() ? "0" : status);
    PostToWnd(m_pTrayList.load(), "JyObject_setMemberOnline", PrintAndDelete(MakeMsgList(member)));
}

// Only two outcomes reach the pages: a state of 0 gives msgType "1", and any other number gives
// "3".
void CMainPanelWndDLL::SetLinkStatus(int linkState) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "msgType", linkState == 0 ? "1" : "3");
    std::string json = PrintAndDelete(MakeMsgObject(item));
    // The tray panel and the main page get the same text, so it is passed unmoved the first time
    // and still whole for the second post.
    PostToWnd(m_pTrayPanel.load(), "JyObject_setOutLineMessage", json);
    PostToPage("JyObject_setOutLineMessage", json);
}
