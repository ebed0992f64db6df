// Open chats, the current chat, the chat header pushed when a chat opens and
// the small page-facing operations around them.
#include <algorithm>

#include "ChatWndManage.h"
#include "Deployment.h"
#include "ItemInfoWndManage.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "WindowHelpers.h"
#include "Wirelink.h"
#include "gdi.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

CAutoPtr<CMemberInfo> MainPostRecord(COADatabase& db, const std::string& jid) {
    MemberInfoList rows;
    db.selectMemberInfo(rows, jid);
    for (auto& row : rows)
        if (row && row->posttype == "Main") return row;
    return CAutoPtr<CMemberInfo>();
}

std::string OnlineOrZero(COADatabase& db, const std::string& jid) {
    std::string online = db.GetMemberOnlineStatus(jid);
    return online.empty() ? "0" : online;
}

void AddOrgDetails(cJSON* header, const CMemberInfo* m) {
    JsonAddText(header, "orgaccountname", m ? m->orgAccountname : "");
    JsonAddText(header, "departmentname", m ? m->departmentname : "");
    JsonAddText(header, "postname", m ? m->postname : "");
    JsonAddText(header, "mobile", m ? m->mobile : "");
    JsonAddText(header, "telephone", m ? m->telephone : "");
    JsonAddText(header, "email", m ? m->email : "");
}

}  // namespace

// ------------------------------------------------------------ open chats
CAutoPtr<ChatInfo> CChatWndManage::FindOpenChat(const std::string& jid, bool remove) {
    CMyAutoLock lock(&m_lockChats);
    for (auto it = m_lstOpenChats.begin(); it != m_lstOpenChats.end(); ++it) {
        if (!*it || (*it)->jid != jid) continue;
        CAutoPtr<ChatInfo> found = *it;
        if (remove) m_lstOpenChats.erase(it);
        return found;
    }
    return CAutoPtr<ChatInfo>();
}

std::vector<std::pair<std::string, int>> CChatWndManage::OpenChatsSnapshot() {
    CMyAutoLock lock(&m_lockChats);
    std::vector<std::pair<std::string, int>> out;
    for (auto& c : m_lstOpenChats)
        if (c) out.emplace_back(c->jid, c->unread);
    return out;
}

std::string CChatWndManage::GetCurrentChatJid() {
    CMyAutoLock lock(&m_lockChats);
    return m_strCurrentChatJid;
}

void CChatWndManage::OpenChat(const std::string& jid, int n) {
    if (CallJsFunction_SetNewMessageCount(jid, n, false)) ShowChatWindow(jid);
}

void CChatWndManage::OpenNewChat(const std::string& jid, int n) {
    // The window is shown and brought forward on its own thread, whoever
    // asks (the popup's click comes on the renderer's).
    if (!OnWindowThread()) {
        PostToWindow([this, jid, n] { OpenNewChat(jid, n); });
        return;
    }
    std::string own;
    {
        CMyAutoLock lock(&m_lockDb);
        own = m_pSelfInfo->jid;
    }
    if (jid == own) return;
    OpenChat(jid, n);
}

void CChatWndManage::ShowChatWindow(const std::string& jid) {
    HWND frame = m_hWnd;
    if (!frame) return;
    if (m_bFirstShow) {
        MoveMyWnd();
        ShowWindow(frame, SW_SHOW);
        ShowWindow(frame, SW_RESTORE);
        m_bFirstShow = false;
    } else {
        SetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ShowWindow(frame, SW_SHOWNORMAL);
    }
    if (IsGroupJid(jid)) {
        UINT flags = SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER;
        SetWindowPos(frame, nullptr, 0, 0, kWidth, kHeight, flags);
        if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, kWidth, kHeight, flags);
    }
    SetForegroundWindow(frame);
}

std::string CChatWndManage::ChatNameOf(const std::string& jid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return std::string();
    if (IsGroupJid(jid)) {
        CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(jid);
        return g ? g->name : std::string();
    }
    return ShownName(db.get(), jid);
}

void CChatWndManage::KeepOpenChat(const std::string& jid, bool current, int unread) {
    if (jid.empty()) return;
    // The name is read before the lock: the store is not read under it.
    const bool known = bool(FindOpenChat(jid, false));
    const std::string name = known ? std::string() : ChatNameOf(jid);
    {
        CMyAutoLock lock(&m_lockChats);
        CAutoPtr<ChatInfo> chat = FindOpenChat(jid, false);
        if (!chat) {
            chat = new ChatInfo();
            chat->jid = jid;
            chat->name = name;
            m_lstOpenChats.push_back(chat);
        }
        if (current) m_strCurrentChatJid = jid;
        if (unread >= 0) chat->unread = unread;
    }
    // A tab new here gets the store's count and name.
    if (!known) m_follower.Note(COADatabase::StateKind::Conversation, jid);
}

PageAnswer CChatWndManage::CloseItemChat(const std::string& jid) {
    {
        CMyAutoLock lock(&m_lockChats);
        if (jid == m_strCurrentChatJid) m_strCurrentChatJid.clear();
        FindOpenChat(jid, true);
    }
    return PageAnswer::Text("0");
}

PageAnswer CChatWndManage::SetCurrentChat(const std::string& jid) {
    // The page shows that tab: it is open and current here too.
    KeepOpenChat(jid, true, 0);
    // The main panel selects the same conversation; no lock is held.
    CallMain("select_new_chat_user", const_cast<char*>(jid.c_str()), 0);
    return PageAnswer::Text("0");
}

void CChatWndManage::FollowStore(const CStoreFollower::Changes& changes) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db || !changes.AnyConversation()) return;
    cJSON* list = cJSON_CreateArray();
    bool unread = false;
    for (const auto& [jid, count] : OpenChatsSnapshot()) {
        (void)count;
        if (!changes.Conversation(jid)) continue;
        RecentlyMsgList entries;
        db->selectJyRecentlyMsg("itemid", jid, entries);
        const int n = entries.empty() || !entries.front() ? 0 : entries.front()->unreadmsg;
        const std::string name = ChatNameOf(jid);
        {
            CMyAutoLock lock(&m_lockChats);
            if (CAutoPtr<ChatInfo> chat = FindOpenChat(jid, false)) {
                chat->unread = n;
                if (!name.empty()) chat->name = name;
            }
        }
        unread = unread || n > 0;
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemid", jid);
        JsonAddText(item, "name", name);
        JsonAddText(item, "count", std::to_string(n));
        cJSON_AddItemToArray(list, item);
    }
    if (cJSON_GetArraySize(list) == 0) {
        cJSON_Delete(list);
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    PostToPage("JyDialogObj_setChatState", PrintAndDelete(root));
    // The flash timer watches what is unread.
    if (unread) WakeOnTime();
}

bool CChatWndManage::HaveUnreadMsgInChatWnd() {
    CMyAutoLock lock(&m_lockChats);
    return std::any_of(m_lstOpenChats.begin(), m_lstOpenChats.end(),
                       [](const CAutoPtr<ChatInfo>& c) { return c && c->unread != 0; });
}

// ------------------------------------------------------------ held-back counts
void CChatWndManage::SetUnDisplayedPersonalInfo(const std::string& jid, int count) {
    CMyAutoLock lock(&m_lockHeldBack);
    m_mapHeldBackCounts.emplace(jid, count);  // an existing entry keeps its count
}

void CChatWndManage::ReDisplayedPersonalInfo() {
    std::map<std::string, int32_t> counts;
    {
        CMyAutoLock lock(&m_lockHeldBack);
        counts = m_mapHeldBackCounts;
    }
    for (auto& [jid, count] : counts) CallJsFunction_SetNewMessageCount(jid, count, true);
    CMyAutoLock lock(&m_lockHeldBack);
    m_mapHeldBackCounts.clear();
}

bool CChatWndManage::IsReUpdateOrg() {
    CMyAutoLock lock(&m_lockHeldBack);
    return !m_mapHeldBackCounts.empty();
}

// ------------------------------------------------------------ address-book privilege
void CChatWndManage::CacMember(CMemberInfo* member) {
    if (!member) return;
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    CAutoPtr<COrgAddrPriv> priv = db->SelectAddrPriv(member->orgAccountid);
    if (!priv) return;
    const std::string& info = priv->secretinfo;
    bool numberOrLevel = info == "1" || info == "2";
    bool hide = false;
    if (priv->secretselect == "2") {
        hide = numberOrLevel && COADatabase::IsMemberInSecretValue(priv->secretvalue, *member);
    } else if (priv->secretselect == "3") {
        if (numberOrLevel)
            hide = true;
        else if (info == "3")
            hide = false;
        else
            hide = priv->myisseemobile != 0;
        CAutoPtr<CSelfInfo> mine = db->selectMyMainInfo();
        if (mine && numberOrLevel && COADatabase::IsMemberInSecretValue(priv->secretvalue, *mine)) hide = false;
    }
    if (hide) member->telephone = "******";
}

// ------------------------------------------------------------ own profile
void CChatWndManage::CallJsFunction_SetCurrentUser() {
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CSelfInfo> main;
    if (db) {
        SelfInfoList rows;
        db->selectMyInfo(rows);
        for (auto& row : rows)
            if (row && row->posttype == "Main") {
                main = row;
                break;
            }
    }
    if (!main) {
        PostToPage("JyDialogObj_setCurrentUser", PrintAndDelete(MakeMsgList(nullptr)));
        return;
    }
    std::string jid;
    {
        CMyAutoLock lock(&m_lockDb);
        m_pSelfInfo->name = main->name;
        m_pSelfInfo->photo = main->photo;
        m_pSelfInfo->mood = main->mood;
        m_pSelfInfo->extend2 = main->extend2;
        jid = m_pSelfInfo->jid;
    }
    std::string sendStyle;
    if (db->SelectUserSetValueWithKey("jy_set_hkSendMode", sendStyle) == -1 || sendStyle.empty()) {
        sendStyle = "1";
        db->InsertUserSetValue("jy_set_hkSendMode", sendStyle, "hotKey");
    }
    std::string fontStyle;
    db->SelectUserSetValueWithKey("jy_set_chatFontStyle", fontStyle);

    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", jid);
    JsonAddText(item, "name", main->name);
    JsonAddText(item, "photo", GetPhotoPath(main.get(), db.get()));
    JsonAddText(item, "online", "1");
    JsonAddText(item, "sign", main->mood);
    JsonAddText(item, "job", main->levelname);
    JsonAddText(item, "department", main->departmentname);
    JsonAddText(item, "position", main->postname);
    JsonAddText(item, "telphone", main->telephone);
    JsonAddText(item, "handphone", main->mobile);
    JsonAddText(item, "mail", main->email);
    JsonAddText(item, "sendStyle", sendStyle);
    JsonAddText(item, "fontStyle", fontStyle);
    // Whether the server lets a sent message be recalled at all (its
    // feature level); the age is asked message by message ("IsCancleMsg").
    JsonAddText(item, "recall", std::atoi(wirelink_getServerInfo("func_version").c_str()) >= 7 ? "true" : "false");
    PostToPage("JyDialogObj_setCurrentUser", PrintAndDelete(MakeMsgList(item)));
}

void CChatWndManage::WebLoadComplete() {
    CMyAutoLock lock(&m_lockLogin);
    m_bPageLoaded = true;
    // Whichever of the login and the page load comes second sends the user.
    if (m_bLoggedIn) {
        CallJsFunction_SetCurrentUser();
        CallJsFunction_UserOutMsg();
    }
}

// ------------------------------------------------------------ small page calls
void CChatWndManage::CallJsFunction_ShowHistoryWnd(bool show, const std::string& itemJid) {
    HWND frame = m_hWnd;
    HWND host = m_hBrowserWnd;
    UINT flags = SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER;
    if (show) {
        if (frame) SetWindowPos(frame, nullptr, 0, 0, kWidth, kHeight, flags);
        if (host) SetWindowPos(host, nullptr, 0, 0, kWidth, kHeight, flags);
    } else {
        if (host) SetWindowPos(host, nullptr, 0, 0, kWidth, kHeight, SWP_NOMOVE | SWP_NOZORDER);
        if (frame) SetWindowPos(frame, nullptr, 0, 0, kWidth, kHeight, SWP_NOMOVE | SWP_NOZORDER);
    }
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "option", show ? "Show" : "Hide");
    JsonAddText(item, "itemid", itemJid);
    PostToPage("JyDialogObj_showHistoryWnd", PrintAndDelete(MakeMsgList(item)));
}

void CChatWndManage::CallJsFunction_SetCloseWnd() {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "isClose", "yes");
    PostToPage("JyDialogObj_sendCloseWnd", PrintAndDelete(MakeMsgList(item)));
}

void CChatWndManage::PromptUserState(const std::string& jid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "id", jid);
    JsonAddText(item, "status", db ? db->GetMemberOnlineStatus(jid) : std::string());
    PostToPage("JyDialogObj_promptUserState", PrintAndDelete(MakeMsgList(item)));
}

void CChatWndManage::ChangeCharNewUser(const std::string& text, const std::string& iconPath) {
    (void)text;
    HWND frame = m_hWnd;
    if (!frame || iconPath.empty()) return;
    HANDLE icon = LoadImageW(m_hInstance, Utf8ToWide(iconPath).c_str(), IMAGE_ICON, 0, 0,
                             LR_DEFAULTSIZE | LR_LOADFROMFILE);
    if (icon) SetClassLongPtrW(frame, GCLP_HICON, LONG_PTR(icon));
}

void CChatWndManage::ShowItemInfo(const std::string& jid, int n) {
    (void)n;
    CItemInfoWndManage* card = m_pItemInfoManage.load();
    if (!card || !card->m_hWnd) return;  // no person card to show
    POINT p{};
    GetCursorPos(&p);
    int left = p.x <= 260 ? p.x + 5 : p.x - 290;
    int top = std::min<int>(p.y + 5, GetSystemMetrics(SM_CYSCREEN) - TaskbarHeightOf() - itemcard::kHeight);
    SetWindowLongPtrW(card->m_hWnd, GWLP_HWNDPARENT, LONG_PTR(m_hWnd));
    MoveWindow(card->m_hWnd, left, top, itemcard::kWidth, itemcard::kHeight, TRUE);
    if (card->m_hBrowserWnd) MoveWindow(card->m_hBrowserWnd, 0, 0, itemcard::kWidth, itemcard::kHeight, TRUE);
    card->RequestCard(jid);
}

int CChatWndManage::TaskbarHeightOf() {
    RECT r{};
    HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!bar || !GetWindowRect(bar, &r)) return 0;
    return r.bottom - r.top;
}

void CChatWndManage::MoveMyWnd() {
    m_bMaximized = false;
    HWND frame = m_hWnd;
    if (!frame) return;
    HDC dc = CreateDisplayDC();
    int width = GetDeviceCaps(dc, HORZRES);
    int height = GetDeviceCaps(dc, VERTRES);
    if (dc) DeleteDC(dc);
    // Where it was when last closed, while that is on the screen; else in
    // the middle.
    int left = (width - kWidth) / 2, top = (height - kHeight) / 2;
    const RECT& was = m_rcClosed;
    if (was.right > was.left && was.left < width - 40 && was.top < height - 40 && was.right > 40 && was.top >= 0) {
        left = was.left;
        top = was.top;
    }
    MoveWindow(frame, left, top, kWidth, kHeight, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWidth, kHeight, TRUE);
    SetForegroundWindow(frame);
}

bool CChatWndManage::IsSameDay(const std::string& a, const std::string& b) {
    return a.substr(0, 10) == b.substr(0, 10);
}

std::string CChatWndManage::ParseDate(const std::string& date, const std::string& reference) {
    if (IsSameDay(date, reference) && date.size() > 11) return date.substr(11, 8);
    return date;
}

bool CChatWndManage::HasSpecificFunction() { return std::atoi(wirelink_getServerInfo("func_version").c_str()) > 4; }

// ------------------------------------------------------------ the chat header
std::string CChatWndManage::BuildHeader(const std::string& jid, int status, ChatInfo& chat, bool& ok) {
    ok = true;
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) {
        ok = false;
        return std::string();
    }
    RecentlyMsgList recent;
    db->selectJyRecentlyMsg("itemid", jid, recent);
    CAutoPtr<CRecentlyMsg> r = recent.empty() ? CAutoPtr<CRecentlyMsg>() : recent.front();
    const bool group = IsGroupJid(jid);
    cJSON* h = cJSON_CreateObject();
    JsonAddText(h, "itemid", jid);

    if (r && group) {
        CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(jid);
        JsonAddText(h, "online", r->online);
        cJSON_AddNumberToObject(h, "count", r->unreadmsg);
        JsonAddText(h, "name", g ? g->name : r->name);
        JsonAddText(h, "photo", g ? g->ext2 : "");
        JsonAddText(h, "sign", g ? g->mood : "");
        chat.name = g ? g->name : r->name;
    } else if (r) {
        CAutoPtr<CMemberInfo> m = MainPostRecord(*db, jid);
        JsonAddText(h, "online", OnlineOrZero(*db, jid));
        cJSON_AddNumberToObject(h, "count", r->unreadmsg);
        if (m) {
            CacMember(m.get());
            JsonAddText(h, "name", m->name);
            JsonAddText(h, "photo", GetPhotoPath(m.get(), db.get()));
            JsonAddText(h, "sign", m->mood);
            AddOrgDetails(h, m.get());
            JsonAddText(h, "isempty", "0");
        } else {
            JsonAddText(h, "name", r->name);
            JsonAddText(h, "photo", "");
            JsonAddText(h, "sign", "");
            AddOrgDetails(h, nullptr);
            JsonAddText(h, "isempty", "1");
            // Pushed again once the directory knows the person.
            SetUnDisplayedPersonalInfo(jid, status);
        }
        chat.name = r->name;
    } else if (group) {
        CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(jid);
        if (g) {
            JsonAddText(h, "name", g->name);
            cJSON_AddNumberToObject(h, "count", 0);
            JsonAddText(h, "photo", g->ext2);
            JsonAddText(h, "groupnick", g->creator);
            JsonAddText(h, "sign", g->mood);
            chat.name = g->name;
        } else {
            JsonAddText(h, "name", "");
            JsonAddText(h, "online", "1");
            cJSON_AddNumberToObject(h, "count", 0);
            JsonAddText(h, "photo", "css/images/person_img.jpg");
            JsonAddText(h, "sign", "");
        }
    } else if (CAutoPtr<CMemberInfo> m = MainPostRecord(*db, jid)) {
        CacMember(m.get());
        JsonAddText(h, "name", m->name);
        JsonAddText(h, "online", OnlineOrZero(*db, jid));
        cJSON_AddNumberToObject(h, "count", 0);
        JsonAddText(h, "photo", GetPhotoPath(m.get(), db.get()));
        JsonAddText(h, "sign", m->mood);
        AddOrgDetails(h, m.get());
        JsonAddText(h, "isempty", "0");
        chat.name = m->name;
    } else {
        std::string name = db->getGroupMemberName(jid);
        if (name.empty()) {
            if (!wirelink_getServerInfo("UPDATE_ORG_TIME").empty()) {
                // The directory has loaded and does not know this person.
                CGlobalization* g = GetGlobalizationObj();
                std::wstring text = g ? g->CChatWndManage_CallJsFunction_SetNewMessageCount_1()
                                      : CLocalization_zh_cn().CChatWndManage_CallJsFunction_SetNewMessageCount_1();
                std::string utf8 = WideToUtf8(text);
                CallMain("showmsg", const_cast<char*>(utf8.c_str()), 0);
                ok = false;
            } else {
                name = db->GetOaMsgSendName(jid);
                if (name.empty()) name = db->GetNameFromFriends(jid);
                if (name.empty()) ok = false;
            }
        }
        JsonAddText(h, "name", name);
        JsonAddText(h, "online", OnlineOrZero(*db, jid));
        cJSON_AddNumberToObject(h, "count", 0);
        JsonAddText(h, "photo", "css/images/person");
        JsonAddText(h, "sign", "");
        AddOrgDetails(h, nullptr);
        JsonAddText(h, "isempty", "1");
        chat.name = name;
    }
    cJSON_AddNumberToObject(h, "status", status);
    // Group or person, by the one rule of the client: the page does not guess.
    JsonAddText(h, "isgroup", group ? "1" : "0");
    // A person whose presence was never heard of is asked for; the answer
    // reaches the header as every other view.
    if (!group && ok && db->GetMemberOnlineStatus(jid).empty()) {
        std::list<std::string> unknown{jid};
        CallMain("update_user_online", &unknown, 0);
    }
    return PrintAndDelete(MakeMsgList(h));
}

bool CChatWndManage::CallJsFunction_SetNewMessageCount(const std::string& jid, int status, bool personalInfo) {
    size_t at = jid.find('@');
    if (at == std::string::npos || at < 3) {
        CGlobalization* g = GetGlobalizationObj();
        std::string text = WideToUtf8(g ? g->CChatWndManage_CallJsFunction_SetNewMessageCount_1()
                                        : CLocalization_zh_cn().CChatWndManage_CallJsFunction_SetNewMessageCount_1());
        CallMain("showmsg", const_cast<char*>(text.c_str()), 0);
        return false;
    }
    // A person's details pushed again refresh the tab the page shows; a
    // tab closed meanwhile stays closed and the chat on show stays on show.
    if (personalInfo && !FindOpenChat(jid, false)) return false;
    CAutoPtr<ChatInfo> chat = new ChatInfo();
    chat->jid = jid;
    bool ok = false;
    std::string json = BuildHeader(jid, status, *chat, ok);
    if (!ok) return false;
    if (!personalInfo) {
        CMyAutoLock lock(&m_lockChats);
        m_strCurrentChatJid = jid;
        if (CAutoPtr<ChatInfo> open = FindOpenChat(jid, false)) {
            open->unread = 0;
            if (!chat->name.empty()) open->name = chat->name;
        } else {
            m_lstOpenChats.push_back(chat);
        }
        m_follower.Note(COADatabase::StateKind::Conversation, jid);
    }
    // Sent, not posted, and without m_lockChats: the UI thread may be
    // waiting for that lock while this thread waits for the UI thread.
    const char* function = personalInfo ? "JyDialogObj_setNewPersonalInfo" : "JyDialogObj_setNewMessageCount";
    SendToWindow([this, function, &json] { CallPage(function, json); });
    return true;
}

