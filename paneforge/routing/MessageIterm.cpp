#include "MessageIterm.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "ChatMsg.h"
#include "Deployment.h"
#include "ProcessObject.h"
#include "EmailInfo.h"
#include "OaMsg.h"
#include "OADatabase.h"
#include "OaMsgManage.h"
#include "PageJson.h"
#include "SystemMsg.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace msgiterm;

const char* const msgiterm::kKinds[6] = {"JyMsgBox_setNewMsg",      "JyMsgBox_setNewIMMsg",
                                         "JyMsgBox_setErrorMsg",    "JyMsgBox_setNewEmailMsg",
                                         "JyMsgBox_setNewNoticeMsg", "JyMsgBox_setSystemMsg"};

namespace {

const char* const kHookNames[] = {"hook_oa_msg",      "hook_email_msg",        "system_group_msg",
                                  "mod_group_priv",   "group_update_info",     "mod_group_power",
                                  "server_oa_msg",    "jy_set_autoDispalyTime", "norvik_set_autoPopWindow",
                                  "hook_im_msg"};

const char* const kHiddenGroupKinds[] = {"create_group",         "my_destroy_group",  "no_tip_add_group",
                                         "no_tip_kitout_group",  "no_tip_destroy_group", "filetrans",
                                         "group_delete_file",    "group_info_update", "group_info_notice_update",
                                         "update_oa_group"};

std::string Text(const void* data) { return data ? static_cast<const char*>(data) : ""; }

cJSON* Obj(std::initializer_list<std::pair<const char*, std::string>> members) {
    cJSON* item = cJSON_CreateObject();
    for (const auto& m : members) JsonAddText(item, m.first, m.second);
    return item;
}

std::string ListJson(cJSON* item) { return PrintAndDelete(MakeMsgList(item)); }

// A chat item's text with another unread count.
std::string WithUnread(const std::string& json, int unread) {
    cJSON* root = cJSON_Parse(json.c_str());
    cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0);
    if (!item) {
        cJSON_Delete(root);
        return json;
    }
    cJSON_ReplaceItemInObjectCaseSensitive(item, "unreadmsg", cJSON_CreateString(std::to_string(unread).c_str()));
    return PrintAndDelete(root);
}

const char kGroupChatOn[] = "open_groupChat";

std::string GroupSwitchJson(const char* msgtype) {
    return ListJson(Obj({{"itemid", ""},
                         {"name", ""},
                         {"photo", ""},
                         {"msgtype", msgtype},
                         {"online", "0"},
                         {"state", "0"},
                         {"fromjid", ""},
                         {"fromname", ""},
                         {"body", "0"},
                         {"filename", ""},
                         {"datatime", ""},
                         {"unreadmsg", "0"},
                         {"istemp", ""}}));
}

std::string GroupSystemJson(const std::string& type, const std::string& v1, const std::string& v2,
                            const std::string& v3) {
    return ListJson(
        Obj({{"type", type}, {"v1", v1}, {"v2", v2}, {"v3", v3}, {"v4", ""}, {"v5", ""}, {"v6", ""}}));
}

}  // namespace

int msgiterm::KindIndex(const std::string& kind) {
    for (int i = 0; i < 6; ++i)
        if (kind == kKinds[i]) return i;
    return -1;
}

int msgiterm::DisplayMsOf(const char* seconds) {
    if (!seconds) return 0;
    errno = 0;
    char* end = nullptr;
    long long s = std::strtoll(seconds, &end, 10);
    if (end == seconds || s <= 0) return 0;
    if (errno == ERANGE || s > INT_MAX / 1000) return INT_MAX;
    return int(s * 1000LL);
}

bool msgiterm::PassesGroupFilter(const std::string& kind, const CSystemMsg& m, const std::string& groupDomain,
                                 const std::string& ownJid) {
    for (const char* hidden : kHiddenGroupKinds)
        if (kind == hidden) return false;
    if (m.ext7 != m.ext8 && (m.ext7 != m.ext4 || m.ext1 == "exit_group")) return false;
    bool ownGroup = !groupDomain.empty() && m.ext2.compare(0, groupDomain.size(), groupDomain) == 0;
    if (!ownGroup && m.ext2.size() > 1 && m.ext2.find('_', 1) != std::string::npos) return false;
    if (m.ext10 == "1" && m.ext1 == "kitout_group" && m.ext8 == ownJid) return false;
    return true;
}

// ------------------------------------------------------------ factory
CAutoPtr<CMessageIterm> GetMessageItermObj() { return CProcessObject<CMessageIterm>::Instance().Get(); }

extern "C" int LoadMessageItermWndManageObj(CMessageIterm** out) {
    CMessageIterm* obj = CProcessObject<CMessageIterm>::Instance().Load();
    if (out) *out = obj;
    return 0;
}

extern "C" int UnLoadMessageItermWndManageObj() {
    CProcessObject<CMessageIterm>::Instance().Unload();
    return 0;
}

// ------------------------------------------------------------ the page
namespace {

// The keys of each kind's items (a group's switch of group chats leaves out
// "isgroup").
constexpr const char* kOaKeys = "itemid,fromname,name,msgtype,body,messageurl,datatime,restype";
constexpr const char* kChatKeys =
    "itemid,isgroup?,name,photo,msgtype,online,state,fromjid,fromname,body,filename,datatime,unreadmsg,istemp";

}  // namespace

const CPageOps& CMessageIterm::PageTable() {
    using W = CMessageIterm;
    static const TPageOps<W> ops(
        {"CMessageIterm", "msg_push.html", "JYCCALL", PageAnswer()},
        {
            {"loadComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.LoadComplete();
                 return PageAnswer();
             }},
            {"closeMegBox", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Timers and page calls belong to the frame's thread.
                 w.PostToWindow([&w] { w.HideWnd(); });
                 return PageAnswer();
             },
             "page contract spelling"},
            {"openMessageLink", "tt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.RunOpen([&] {
                     if (CAutoPtr<COaMsgManage> oa = w.OaManage()) oa->OpenLink(a.Text(1), a.Text(0));
                 });
                 return PageAnswer();
             }},
            {"saveReadFlag", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 if (CAutoPtr<COaMsgManage> oa = w.OaManage()) oa->SetMsgIsRead(a.Text(0));
                 return PageAnswer();
             }},
            {"notMoveMsgBox", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.m_bPinned = a.Text(0) == "1";
                 return PageAnswer();
             }},
            {"openChatWnd", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.RunOpen([&] {
                     std::string address = a.Text(0);
                     hook_RunHookMsg("open_msg_chat", "open_group", address.data());
                 });
                 return PageAnswer();
             }},
            {"showNoticeInfo", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.RunOpen([&] {
                     std::string id = a.Text(0);
                     w.CallMain("show_notice_wnd", id.data());
                 });
                 return PageAnswer();
             }},
            {"openMailForMain", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.RunOpen([&] {
                     std::string id = a.Text(0);
                     w.CallMain("open_mail_in_msgiterm", id.data());
                 });
                 return PageAnswer();
             }},
        },
        {
            {"JyMsgBox_setNewMsg", PagePayload::Msg, kOaKeys},
            {"JyMsgBox_setNewIMMsg", PagePayload::Msg, kChatKeys},
            {"JyMsgBox_setErrorMsg", PagePayload::Msg, "errorCode"},
            {"JyMsgBox_setNewEmailMsg", PagePayload::Msg, "mail_uid,subject,date,alias,msg_type"},
            {"JyMsgBox_setNewNoticeMsg", PagePayload::Msg, kOaKeys},
            {"JyMsgBox_setSystemMsg", PagePayload::Msg, "type,v1,v2,v3,v4,v5,v6"},
            // The pin let go of: an empty item.
            {kUnTop, PagePayload::Msg, ""},
        });
    return ops;
}

CMessageIterm::CMessageIterm()
    : CPageWnd(PageTable()),
      m_follower([this](const CStoreFollower::Changes& c) { FollowStore(c); }) {}

CMessageIterm::~CMessageIterm() {
    // Before any member goes: the store's reader reads them.
    m_follower.Follow(nullptr);
}

// ------------------------------------------------------------ helpers
CAutoPtr<COaMsgManage> CMessageIterm::OaManage() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_pOaManage;
}

CAutoPtr<COADatabase> CMessageIterm::Store() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_pDb;
}

void CMessageIterm::ShowNoActivate() {
    // A new message raises the popup on the session thread, which must not
    // wait for the window's: posted there.
    if (!OnWindowThread()) {
        PostToWindow([this] { ShowNoActivate(); });
        return;
    }
    if (HWND frame = m_hWnd) ShowWindow(frame, SW_SHOWNOACTIVATE);
}

int CMessageIterm::RestLeft() { return GetSystemMetrics(SM_CXSCREEN) - 252; }

int CMessageIterm::RestBottom() {
    RECT bar{};
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(tray, &bar);
    return GetSystemMetrics(SM_CYSCREEN) - (bar.bottom - bar.top);
}

void CMessageIterm::MoveToRest() {
    HWND frame = m_hWnd;
    if (!frame) return;
    MoveWindow(frame, RestLeft(), RestBottom() + 1, kWidth, 1, FALSE);
}

std::vector<CMessageIterm::Entry> CMessageIterm::Queue() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return {m_queue.begin(), m_queue.end()};
}

void CMessageIterm::SetDBObj(COADatabase* db) {
    CAutoPtr<COADatabase> keep(db);
    {
        std::lock_guard<std::mutex> g(m_refLock);
        std::swap(m_pDb, keep);
    }
    m_follower.Follow(db);
}

void CMessageIterm::regOaMsgManage(COaMsgManage* manage) {
    CAutoPtr<COaMsgManage> keep(manage);
    std::lock_guard<std::mutex> g(m_refLock);
    std::swap(m_pOaManage, keep);
}

// ------------------------------------------------------------ JSON
std::string CMessageIterm::MakeJson(const COaMsg& m) {
    return ListJson(Obj({{"itemid", m.messageid},
                         {"fromname", m.content},
                         {"name", m.sendname},
                         {"msgtype", m.messagetype},
                         {"body", m.content},
                         {"messageurl", m.messagelink},
                         {"datatime", m.createtime},
                         {"restype", m.status}}));
}

std::string CMessageIterm::MakeEmailJson(const CEmailInfo& mail) {
    const std::string& alias = !mail.alias.empty() ? mail.alias
                               : !mail.senderName.empty() ? mail.senderName
                                                          : mail.senderAddress;
    return ListJson(Obj({{"mail_uid", mail.mailId},
                         {"subject", mail.subject},
                         {"date", mail.date},
                         {"alias", alias},
                         {"msg_type", "745819"}}));
}

std::string CMessageIterm::MakeSystemJson(const CSystemMsg& m) {
    return ListJson(Obj({{"itemid", m.ext2},
                         {"isgroup", IsGroupJid(m.ext2) ? "1" : "0"},
                         {"name", m.ext3},
                         {"photo", ""},
                         {"msgtype", m.ext1},
                         {"online", "0"},
                         {"state", "0"},
                         {"fromjid", m.ext9},
                         {"fromname", m.ext6},
                         {"body", "0"},
                         {"filename", m.ext5},
                         {"datatime", m.datatime},
                         {"unreadmsg", "0"},
                         {"istemp", m.ext10}}));
}

std::string CMessageIterm::MakeImJson(const CChatMsg& m, const std::string& photo, int unread) {
    return ListJson(Obj({{"itemid", m.otherJid},
                         {"isgroup", IsGroupJid(m.otherJid) ? "1" : "0"},
                         {"name", m.name},
                         {"photo", photo},
                         {"msgtype", m.msgType},
                         {"online", "1"},
                         {"state", "0"},
                         {"fromjid", m.fromJid},
                         {"fromname", m.name},
                         {"body", m.body},
                         {"filename", m.msgFileName},
                         {"datatime", m.dateTime},
                         {"unreadmsg", std::to_string(unread)},
                         {"istemp", ""}}));
}

std::string CMessageIterm::GetMsgItemUnTop() { return PrintAndDelete(MakeMsgObject(nullptr)); }

// ------------------------------------------------------------ queue
void CMessageIterm::NewMessage(std::string kind, std::string json, std::string id, std::string type,
                               std::string source) {
    Entry e;
    e.kind = std::move(kind);
    e.json = std::move(json);
    e.id = std::move(id);
    e.type = std::move(type);
    e.source = std::move(source);
    Queue(std::move(e));
}

void CMessageIterm::NewChatMessage(std::string json, std::string conversation, std::string msgid, int unread) {
    Entry e;
    e.kind = kKinds[1];
    e.json = std::move(json);
    e.source = conversation;
    e.conversation = std::move(conversation);
    e.msgid = std::move(msgid);
    e.count = unread;
    Queue(std::move(e));
}

void CMessageIterm::Queue(Entry entry) {
    const std::string kind = entry.kind;
    std::string json = entry.json;
    bool first = false, refresh = false, sliding = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        entry.heard = ++m_nHeard;
        const bool chat = !entry.conversation.empty();
        // A conversation's entry is replaced wherever it stands (on screen
        // too); another source's only while it waits, so the page never
        // shows one event twice.
        auto same = m_queue.end();
        if (!entry.source.empty() && !m_queue.empty())
            same = std::find_if(m_queue.begin() + (chat ? 0 : 1), m_queue.end(), [&](const Entry& e) {
                return e.kind == entry.kind && e.source == entry.source;
            });
        if (chat && entry.count <= 0) {
            // No count from the store: the messages heard.
            entry.count = same != m_queue.end() ? same->count + 1 : 1;
            if (entry.count > 1) entry.json = WithUnread(entry.json, entry.count);
        }
        if (same != m_queue.end()) {
            const bool front = same == m_queue.begin();
            *same = std::move(entry);
            if (front && m_bFrontOnPage && !m_bRefreshPosted) refresh = m_bRefreshPosted = true;
        } else {
            first = m_queue.empty();
            sliding = m_bSlidingAway;
            m_queue.push_back(std::move(entry));
            if (first && kind != kUnTop && !sliding) m_bFrontOnPage = true;
            if (chat) {
                // Too many conversations wait: the one heard from least
                // recently goes (the one on screen stays).
                size_t waiting = 0;
                for (auto it = m_queue.begin() + 1; it != m_queue.end(); ++it) waiting += !it->conversation.empty();
                while (waiting > kWaitingConversations) {
                    auto oldest = m_queue.end();
                    for (auto it = m_queue.begin() + 1; it != m_queue.end(); ++it)
                        if (!it->conversation.empty() && (oldest == m_queue.end() || it->heard < oldest->heard))
                            oldest = it;
                    m_queue.erase(oldest);
                    --waiting;
                }
            }
        }
    }
    if (refresh) PostToWindow([this] { RefreshFront(); });
    if (!first) return;  // it waits for the ones before it
    if (kind == kUnTop) {
        PostToPage(kUnTop, std::move(json));
        return;
    }
    // The last one is still sliding away: this one rises once it has gone
    // (a rise begun now would be moved off and hidden by that slide).
    if (sliding) return;
    if (KindIndex(kind) >= 0) PostToPage(kind, std::move(json));
    ShowNoActivate();
    if (!m_bPinned) SetFrameTimer(kTimerGrow, kGrowPeriodMs);
}

void CMessageIterm::FollowStore(const CStoreFollower::Changes& changes) {
    if (!changes.AnyConversation()) return;
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    // The conversations' unread counts by now (0: read), and the messages
    // recalled.
    std::map<std::string, int> unread;
    std::set<std::pair<std::string, std::string>> gone;
    for (const Entry& e : Queue()) {
        if (e.conversation.empty() || !changes.Conversation(e.conversation)) continue;
        auto known = unread.find(e.conversation);
        if (known == unread.end()) {
            RecentlyMsgList entries;
            db->selectJyRecentlyMsg("itemid", e.conversation, entries);
            known = unread.emplace(e.conversation, entries.empty() || !entries.front()
                                                       ? 0
                                                       : std::max(entries.front()->unreadmsg, 0))
                        .first;
        }
        CAutoPtr<CChatMsg> m = e.msgid.empty() ? CAutoPtr<CChatMsg>() : db->selectChatMsgFrom(e.conversation, e.msgid);
        if (known->second == 0 || (m && m->extend3 == "2")) gone.emplace(e.conversation, e.msgid);
    }
    if (unread.empty()) return;
    bool onScreen = false, refresh = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            const bool match = !it->conversation.empty() && gone.count({it->conversation, it->msgid});
            if (match && it == m_queue.begin() && m_bFrontOnPage) {
                onScreen = true;  // hiding takes it away
                ++it;
            } else if (match) {
                it = m_queue.erase(it);
            } else {
                // Still unread: the entry counts what the store counts now.
                auto known = it->conversation.empty() ? unread.end() : unread.find(it->conversation);
                if (known != unread.end() && known->second != it->count) {
                    it->count = known->second;
                    it->json = WithUnread(it->json, it->count);
                    if (it == m_queue.begin() && m_bFrontOnPage && !m_bRefreshPosted) refresh = m_bRefreshPosted = true;
                }
                ++it;
            }
        }
    }
    if (refresh) PostToWindow([this] { RefreshFront(); });
    if (!onScreen) return;
    // The one on screen goes as a close does, unless another is there by now.
    PostToWindow([this, gone] {
        bool still = false;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            still = !m_queue.empty() && !m_queue.front().conversation.empty() &&
                    gone.count({m_queue.front().conversation, m_queue.front().msgid});
        }
        if (still) HideWnd();
    });
}

void CMessageIterm::ShowWnd() {
    Entry first;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_queue.empty()) return;
        first = m_queue.front();
        m_bFrontOnPage = true;
    }
    if (KindIndex(first.kind) >= 0) CallPage(first.kind, first.json);
    ShowNoActivate();
    SetFrameTimer(kTimerGrow, kGrowPeriodMs);
}

void CMessageIterm::HideWnd() {
    HWND frame = m_hWnd;
    {
        // Already going: the entry waiting behind it was never shown.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_bSlidingAway) return;
    }
    if (m_bPinned) {
        Entry next;
        bool hasNext = false;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (!m_queue.empty()) {
                m_queue.pop_front();
                if (!m_queue.empty()) {
                    next = m_queue.front();
                    hasNext = true;
                }
            }
            m_bFrontOnPage = hasNext;
        }
        if (hasNext && KindIndex(next.kind) >= 0) CallPage(next.kind, next.json);
        ShowNoActivate();
        SetFrameTimer(kTimerDisplay, 0);
        SetFrameTimer(kTimerDisplay, UINT(m_nDisplayMs.load()));
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (!m_queue.empty()) m_queue.pop_front();
        m_bFrontOnPage = false;  // the next one shows once this one slid away
    }
    // A growth or display timer left running would later hide the next
    // entry before anyone saw it.
    SetFrameTimer(kTimerGrow, 0);
    SetFrameTimer(kTimerDisplay, 0);
    m_nGrowHeight = 0;
    if (frame) {
        RECT r{};
        GetWindowRect(frame, &r);
        m_nSlideLeft = r.left;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            m_bSlidingAway = true;
        }
        SetFrameTimer(kTimerSlide, kSlidePeriodMs);
    }
}

void CMessageIterm::RefreshFront() {
    Entry front;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_bRefreshPosted = false;
        if (m_queue.empty() || !m_bFrontOnPage) return;
        front = m_queue.front();
    }
    // Only a conversation's item: the page puts it in place of the one it
    // shows for that conversation.
    if (!front.conversation.empty()) CallPage(front.kind, front.json);
}

void CMessageIterm::CloseWnd() {
    if (OnWindowThread())
        HideWnd();
    else
        PostToWindow([this] { HideWnd(); });
}

void CMessageIterm::Grow() {
    HWND frame = m_hWnd;
    if (!frame) return;
    if (m_nGrowHeight > 145) {
        KillTimer(frame, kTimerGrow);
        SetTimer(frame, kTimerDisplay, UINT(m_nDisplayMs.load()), nullptr);
        m_nGrowHeight = 0;
        return;
    }
    // Each step from the screen's bottom edge, not from where the window
    // stands now: a window manager may have nudged a step, or kept the
    // hidden window where the last popup stood.
    if (m_nGrowHeight == 0) m_nGrowBottom = RestBottom();
    int h = m_nGrowHeight;
    MoveWindow(frame, RestLeft(), m_nGrowBottom - h, kWidth, h, FALSE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWidth, h, TRUE);
    m_nGrowHeight = h + kGrowStep;
}

void CMessageIterm::Slide() {
    HWND frame = m_hWnd;
    if (!frame) return;
    RECT r{};
    GetWindowRect(frame, &r);
    // The steps are counted, not read back: a window manager keeps a part
    // of a window on the screen, and the slide would never end.
    m_nSlideLeft += kSlideStep;
    if (m_nSlideLeft < GetSystemMetrics(SM_CXSCREEN)) {
        MoveWindow(frame, m_nSlideLeft, r.top, r.right - r.left, r.bottom - r.top, FALSE);
        if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, r.right - r.left, r.bottom - r.top, TRUE);
        return;
    }
    ShowWindow(frame, SW_HIDE);
    MoveToRest();
    KillTimer(frame, kTimerSlide);
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_bSlidingAway = false;
    }
    ShowWnd();
}

void CMessageIterm::IgnoreOAMsgFromID(std::string id) {
    if (id.empty()) return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->id != id) continue;
        if (it != m_queue.begin()) m_queue.erase(it);
        return;
    }
}

void CMessageIterm::IgnoreOAMsgFromType(std::string types) {
    std::vector<std::string> codes;
    size_t start = 0;
    while (start <= types.size()) {
        size_t comma = types.find(',', start);
        std::string code = types.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string bare;
        for (char c : code)
            if (c != '\'' && c != '"') bare += c;
        if (!bare.empty()) codes.push_back(bare);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (codes.empty()) return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_queue.size() < 2) return;
    // The entry on screen stays: HideWnd removes it when it goes.
    for (auto it = m_queue.begin() + 1; it != m_queue.end();) {
        bool match = false;
        if (!it->type.empty())
            for (const std::string& code : codes) match = match || it->type == code;
        it = match ? m_queue.erase(it) : it + 1;
    }
}

void CMessageIterm::ShowMsg(std::string word, void*) {
    if (word == "system_shutdown")
        NewMessage(kKinds[2], ListJson(Obj({{"errorCode", "system_shutdown"}})), "", "", "system_shutdown");
}

void CMessageIterm::Logout() {
    m_bPinned = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        NewMessage(kUnTop, GetMsgItemUnTop(), "", "");
        m_queue.clear();
        m_bFrontOnPage = false;
        m_bSlidingAway = false;  // its timer is stopped below
    }
    // The store closes at logout (the next user's is set at login): let go
    // of it, outside the lock.
    m_follower.Follow(nullptr);
    CAutoPtr<COADatabase> gone;
    {
        std::lock_guard<std::mutex> g(m_refLock);
        std::swap(m_pDb, gone);
    }
    {
        std::lock_guard<std::mutex> g(m_switchLock);
        m_strGroupSwitch = kGroupChatOn;
    }
    SetFrameTimer(kTimerGrow, 0);
    SetFrameTimer(kTimerSlide, 0);
    SetFrameTimer(kTimerDisplay, 0);
    if (HWND frame = m_hWnd) {
        ShowWindow(frame, SW_HIDE);
        // The next popup grows from its resting place again.
        if (OnWindowThread()) {
            m_nGrowHeight = 0;
            MoveToRest();
        }
    }
}

// ------------------------------------------------------------ page and hooks
void CMessageIterm::LoadComplete() {
    // Once per object: a page reload must never double a popup.
    if (m_bHooksRegistered.exchange(true)) return;
    for (const char* name : kHookNames) m_hooks.Add<&CMessageIterm::MyHookMsg>(name, this);
}

void CMessageIterm::MyHookMsg(std::string name, std::string text, void* data) {
    bool enabled = m_nPopups == 1;
    if (name == "hook_oa_msg") {
        if (enabled && data && (text == "Add" || text == "NoticeCancel")) {
            const COaMsg& m = *static_cast<COaMsg*>(data);
            NewMessage(kKinds[0], MakeJson(m), m.messageid, m.messagetype, m.messageid);
        }
    } else if (name == "hook_email_msg") {
        if (enabled && data) {
            const CEmailInfo& mail = *static_cast<CEmailInfo*>(data);
            NewMessage(kKinds[3], MakeEmailJson(mail), mail.mailId, "745819", mail.mailId);
        }
    } else if (name == "system_group_msg") {
        if (data) {
            const CSystemMsg& m = *static_cast<CSystemMsg*>(data);
            if (msgiterm::PassesGroupFilter(text, m, GetGroupDomain(), wirelink_getJid()))
                NewMessage(kKinds[1], MakeSystemJson(m), "", "");
        }
    } else if (name == "hook_im_msg") {
        // A person's message that the chat window does not show, while
        // popups for new messages are on.
        if (enabled && data) {
            const CChatMsg& m = *static_cast<CChatMsg*>(data);
            // The sender's picture, as the panel's recent list shows it.
            CAutoPtr<COADatabase> db = Store();
            CAutoPtr<CMemberInfo> sender = db ? db->selectMemberFistInfoWithJid(m.otherJid) : CAutoPtr<CMemberInfo>();
            // The conversation's unread count as the store keeps it.
            int unread = 0;
            if (db) {
                RecentlyMsgList entries;
                db->selectJyRecentlyMsg("itemid", m.otherJid, entries);
                if (!entries.empty() && entries.front() && entries.front()->unreadmsg > 0) unread = entries.front()->unreadmsg;
            }
            NewChatMessage(MakeImJson(m, sender ? GetPhotoPath(sender.get(), db.get()) : std::string(), std::max(unread, 1)),
                           m.otherJid, m.extend2, unread);
        }
    } else if (name == "mod_group_priv") {
        // Raised whenever the server's value is heard (each login's first
        // group message among others): spoken of only when it changed. A
        // login starts with group chat on, so a switch-off heard first is told.
        const bool off = wirelink_getServerInfo("mod_group") == "no";
        const std::string now = off ? "close_groupChat" : kGroupChatOn;
        std::string before;
        {
            std::lock_guard<std::mutex> g(m_switchLock);
            before = m_strGroupSwitch;
            m_strGroupSwitch = now;
        }
        if (before != now)
            NewMessage(kKinds[1], GroupSwitchJson(now.c_str()), "", "", "mod_group");
    } else if (name == "group_update_info") {
        if (data) {
            const CGroupChatMsg& m = *static_cast<CGroupChatMsg*>(data);
            if (m.msgFileSize == wirelink_getJid())
                NewMessage(kKinds[5], GroupSystemJson(m.msgType, m.msgFileName, m.msgFileDate, m.groupName), "",
                           "");
        }
    } else if (name == "mod_group_power") {
        NewMessage(kKinds[5], GroupSystemJson("mod_group_power", Text(data), "", ""), "", "", "mod_group_power");
    } else if (name == "server_oa_msg") {
        if (text == "server_read" && data) IgnoreOAMsgFromID(Text(data));
    } else if (name == "jy_set_autoDispalyTime") {
        if (data) m_nDisplayMs = DisplayMsOf(static_cast<const char*>(data));
    } else if (name == "norvik_set_autoPopWindow") {
        if (data) m_nPopups = std::atoi(static_cast<const char*>(data));
    }
}

template <class F>
void CMessageIterm::RunOpen(F&& f) {
    bool idle = false;
    if (!m_bBusy.compare_exchange_strong(idle, true)) return;  // another open runs
    f();
    m_bBusy = false;
}

LRESULT CMessageIterm::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_TIMER:
            if (wParam == kTimerGrow) {
                Grow();
            } else if (wParam == kTimerSlide) {
                Slide();
            } else if (wParam == kTimerDisplay) {
                RECT r{};
                POINT p{};
                GetWindowRect(hwnd, &r);
                GetCursorPos(&p);
                bool inside = p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
                if (!inside) {
                    KillTimer(hwnd, kTimerDisplay);
                    HideWnd();
                }
            }
            return 1;
        case WM_CLOSE:
            return 0;
        default:
            return 1;
    }
}
