// The administrator console: page operations, hook words to page calls,
// the two page workers and dragging by the top strip.
#include "KvAdminWnd.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <unordered_map>

#include "PageJson.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Connects the console's page with CKvAdminManage and the organisation directory. PageTable lists
// the operations the page may call and the page functions the window calls back; the operations
// reach their objects through the counted references that init stores under m_refLock. Directory
// reads answer at once, while server requests return an empty answer and their outcome comes later
// through OnHookWord, which turns a hook word into a page function with a JSON text. init must run
// first, since it sets the references and registers the hook; logOut unregisters it.
constexpr const char* kHook = "hook_kvadmin";
constexpr int kDragStripHeight = 32;
constexpr int kDragStripRightMargin = 30;

// The search starts at position 1, so an "@" at the very start does not make a text a JID.
bool HasAtAfterFirst(const std::string& text) { return text.find('@', 1) != std::string::npos; }

std::string ItemJson(const char* item, const char* key, const std::string& value) {
    cJSON* root = cJSON_CreateObject();
    JsonAddText(root, "ITEM", item);
    JsonAddText(root, key, value);
    return PrintAndDelete(root);
}

// A hook word may come without data; the empty text then stands in, so that no null pointer is
// turned into a string.
const char* DataText(void* data) { return data ? static_cast<const char*>(data) : ""; }

// A directory read of the reader, or nothing without one.
template <class F>
PageAnswer Read(CAutoPtr<COrgManageGetDB> reader, F read) {
    // The reader is passed by value, so this reference keeps it alive during the read even if init
    // replaces it meanwhile.
    return reader ? PageAnswer::Text(read(*reader)) : PageAnswer();
}

}  // namespace

// Built on the first call and shared by the windows of this class, which is why the operations
// capture nothing and get their window as an argument. An entry gives the name, one "t" per text
// argument, where it runs, and the code. The second list names the page functions with the keys of
// their JSON; a "?" marks a key that may be missing. A new page function must be entered there
// before PostToPage can use it.
const CPageOps& CKvAdminWnd::PageTable() {
    using W = CKvAdminWnd;
    // A request for the server: sent through the manager; its answer comes
    // back as a hook word.
    static const TPageOps<W> ops(
        {"CKvAdminWnd", "kvadmin.html", "JYCCALL", PageAnswer()},
        {
            {"exit", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Posted rather than sent, so the operation returns its answer to the page before
                 // the window handles the close in OnWindowMessage.
                 if (w.m_hWnd) PostMessageW(w.m_hWnd, WM_CLOSE, 0, 0);
                 return PageAnswer();
             }},
            {"loadComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 if (CAutoPtr<COrgManage> org = w.OrgManage()) org->updateOrgAddrPriv(true);
                 return PageAnswer();
             }},
            {"show", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 if (w.m_hWnd) {
                     ShowWindow(w.m_hWnd, SW_SHOW);
                     SetForegroundWindow(w.m_hWnd);
                 }
                 return PageAnswer();
             }},
            {"getLanguageType", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Loaded once into a local, so the null test and the call see the same pointer.
                 CGlobalization* g = w.m_globalization.load();
                 return PageAnswer::Text(g ? g->GetLanguageCode() : "");
             }},
            {"getLoginCheck", "", PageRun::Now,
             [](W&, const PageArgs&) { return PageAnswer::Text(HasSpecificFunction() ? "true" : "false"); }},
            {"getIsLockUser", "", PageRun::Now,
             [](W&, const PageArgs&) {
                 // A missing or non-numeric version reads as 0 and gives "false". Version 5 is
                 // enough here, while getLoginCheck asks for 7 through HasSpecificFunction.
                 const long version = std::strtol(wirelink_getServerInfo("func_version").c_str(), nullptr, 10);
                 return PageAnswer::Text(version >= 5 ? "true" : "false");
             }},
            // The directory.
            {"getOasType", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 return Read(w.OrgReader(), [](COrgManageGetDB& r) { return r.OasTypeText(); });
             }},
            {"getAllAccount", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 return Read(w.OrgReader(), [](COrgManageGetDB& r) { return r.AllAccountText(); });
             }},
            {"getFirstDept", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 return Read(w.OrgReader(), [&](COrgManageGetDB& r) { return r.FirstDeptText(a.Text(0)); });
             }},
            {"getDept", "tt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 return Read(w.OrgReader(), [&](COrgManageGetDB& r) { return r.DeptText(a.Text(0), a.Text(1)); });
             }},
            {"unitInfo", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 return Read(w.OrgReader(), [&](COrgManageGetDB& r) { return r.UnitText(a.Text(0)); });
             }},
            {"getUnitId", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.UnitIdText()); }},
            {"getMemberInfoWithLike", "t", PageRun::Now,
             [](W& w, const PageArgs& a) { return PageAnswer::Text(w.MemberInfoWithLikeText(a.Text(0))); }},
            {"getOrgIsUpdateOk", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 CAutoPtr<COADatabase> db = w.Store();
                 // The answer is "true" as soon as the store holds a time under this key. No
                 // store, like an empty time, gives "false".
                 return PageAnswer::Text(db && !db->selectUpdateTimeWithtp("UPDATE_ORG_TIME").empty() ? "true"
                                                                                                     : "false");
             }},
            // Notice senders.
            {"addNoticeAcc", "tttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 CAutoPtr<CAccNotice> account(new CAccNotice());
                 // The page may give a JID or a member id. The manager keys its accounts by member
                 // id, so the text is translated first, in the same way as for the deletion below.
                 account->memberId = w.MemberIdOf(a.Text(0));
                 account->range = a.Text(1);
                 // The page passes the size before the number, the other way round from the order
                 // of the fields. A text without a leading number gives 0.
                 account->fileSize = int32_t(std::strtol(a.Text(2).c_str(), nullptr, 10));
                 account->fileNum = int32_t(std::strtol(a.Text(3).c_str(), nullptr, 10));
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SendXMLAccAddNotice(account);
                 return PageAnswer();
             }},
            {"delNoticeAcc", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SendXMLAccDelNotice(w.MemberIdOf(a.Text(0)));
                 return PageAnswer();
             }},
            {"getAllNoticeAcc", "", PageRun::Worker,
             [](W& w, const PageArgs&) {
                 // Runs on a worker, so the accounts reach the page through getAllNoticeAccResult
                 // and not as the answer of this call.
                 w.AllNoticeAccounts();
                 return PageAnswer();
             }},
            // A text the worker reads itself: an unreadable one is answered "error".
            {"saveAllNoticeAcc", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.SaveAll(a.Text(0));
                 return PageAnswer();
             }},
            // Groups.
            {"getGroupStatus", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 CAutoPtr<CKvAdminManage> m = w.Manage();
                 return PageAnswer::Text(m ? m->GetGroupStatus() : std::string());
             }},
            {"getGroupPriv", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 CAutoPtr<CKvAdminManage> m = w.Manage();
                 return PageAnswer::Text(m ? m->GetGroupPriv() : std::string());
             }},
            {"setGroupStatus", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // An empty status is ignored here, because SetGroupStatus would store it and send
                 // it to the server.
                 if (!a.Text(0).empty())
                     if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SetGroupStatus(a.Text(0));
                 return PageAnswer();
             }},
            {"setGroupPermission", "tt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The range goes on as given, while the member list is translated id by id. The
                 // setter sends them along with the status and the sup list it already holds.
                 if (CAutoPtr<CKvAdminManage> m = w.Manage())
                     m->setGroupPermission(a.Text(0), w.MemberIdsOf(a.Text(1)));
                 return PageAnswer();
             }},
            {"setSupGroupPermission", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->setSupGroupPermission(w.MemberIdsOf(a.Text(0)));
                 return PageAnswer();
             }},
            // Locked users, the OA sign-in and the password.
            {"getAllLockUser", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The reply raises "lockUserList", whose data OnHookWord hands to
                 // getAllLockUserResult as it is.
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SendXMLAccLockUserList();
                 return PageAnswer();
             }},
            {"UnLockUser", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 std::string user = a.Text(0);
                 // Unlike the operations that use MemberIdOf, this one cuts the JID at the "@"
                 // without asking the store: "a12@b" sends "a12".
                 if (HasAtAfterFirst(user)) user = user.substr(0, user.find('@'));
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SendXMLAccUnLockUser(user);
                 return PageAnswer();
             }},
            {"UnLockAllUser", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Uses the same request as a single unlock, with "all" in place of the member id,
                 // so its answer also arrives as UnLockUserResult.
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SendXMLAccUnLockUser("all");
                 return PageAnswer();
             }},
            {"SetOaAuth", "tt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SendXMLAccSetOaAuth(a.Text(0), a.Text(1));
                 return PageAnswer();
             }},
            {"GetOaAuth", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SendXMLAccGetOaAuth();
                 return PageAnswer();
             }},
            {"changePWD", "tt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 if (CAutoPtr<CKvAdminManage> m = w.Manage()) m->SendXMLAccChangPwd(a.Text(0), a.Text(1));
                 return PageAnswer();
             }},
        },
        {
            {"addNoticeAccResult", PagePayload::Json, "ITEM"},
            {"delNoticeAccResult", PagePayload::Json, "ITEM"},
            {"saveAllNoticeAccResult", PagePayload::Json, "ITEM"},
            // ITEM: the accounts, STATE "ok".
            {"getAllNoticeAccResult", PagePayload::Json, "ITEM,STATE"},
            {"changePWDResult", PagePayload::Json, "ITEM"},
            // STATE: the status set (with "ok" only).
            {"GroupStatusSetResult", PagePayload::Json, "ITEM,STATE?"},
            {"setGroupPermissionResult", PagePayload::Json, "ITEM"},
            {"setSupGroupPermissionResult", PagePayload::Json, "ITEM"},
            {"getAllLockUserResult", PagePayload::Json, "ITEM,STATE"},
            {"UnLockUserResult", PagePayload::Json, "ITEM"},
            // ITEM: "error", or the list of one {type, address}.
            {"getOaAuthResult", PagePayload::Json, "ITEM"},
            {"setOaAuthResult", PagePayload::Json, "ITEM,type"},
        });
    return ops;
}

CKvAdminWnd::CKvAdminWnd() : CPageWnd(PageTable()) {}

// The hook is taken off before the members are destroyed, so that no further word is directed at a
// window on its way out.
CKvAdminWnd::~CKvAdminWnd() { m_hooks.Clear(); }

void CKvAdminWnd::SetGlobalization(CGlobalization* globalization) { m_globalization = globalization; }

void CKvAdminWnd::init(HWND mainWindow, CKvAdminManage* manage, COrgManage* orgManage, COrgManageGetDB* orgReader) {
    // The old registration goes first, so that a second init does not leave the window registered
    // twice and no word arrives while the references are being exchanged.
    m_hooks.Clear();
    {
        std::lock_guard<std::mutex> g(m_refLock);
        m_mainWnd = mainWindow;
        m_manage = CAutoPtr<CKvAdminManage>(manage);
        m_orgManage = CAutoPtr<COrgManage>(orgManage);
        m_orgReader = CAutoPtr<COrgManageGetDB>(orgReader);
    }
    // Registered last: a hook word can arrive from here on, and the page may answer it with
    // operations that need the references set above.
    m_hooks.Add<&CKvAdminWnd::OnHookWord>(kHook, this);
}

void CKvAdminWnd::logOut() {
    // Hides the window and stops the hook words, but leaves the references in place until the next
    // init replaces them.
    if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
    m_hooks.Clear();
}

// Returns a counted reference copied under the lock. The caller can use it without holding
// m_refLock, and it stays valid if init exchanges the member meanwhile; it can be null. The two
// getters below work alike.
CAutoPtr<CKvAdminManage> CKvAdminWnd::Manage() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_manage;
}
CAutoPtr<COrgManage> CKvAdminWnd::OrgManage() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_orgManage;
}
CAutoPtr<COrgManageGetDB> CKvAdminWnd::OrgReader() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_orgReader;
}
// The database is fetched through the directory manager on each call and not kept here, so a
// change of database there is picked up. Callers must expect null.
CAutoPtr<COADatabase> CKvAdminWnd::Store() {
    CAutoPtr<COrgManage> org = OrgManage();
    return org ? org->GetDatabase() : CAutoPtr<COADatabase>();
}

std::string CKvAdminWnd::MakeResJson(const std::string& result) {
    cJSON* root = cJSON_CreateObject();
    JsonAddText(root, "ITEM", result);
    return PrintAndDelete(root);
}

bool CKvAdminWnd::HasSpecificFunction() {
    // A missing version reads as 0 and so counts as not having the function.
    return std::strtol(wirelink_getServerInfo("func_version").c_str(), nullptr, 10) >= 7;
}

std::string CKvAdminWnd::MemberIdOf(const std::string& account) {
    // A JID names a member by address: the server wants the member id,
    // which need not be the part before "@".
    if (!HasAtAfterFirst(account)) return account;
    CAutoPtr<COADatabase> db = Store();
    if (!db) return account;
    CAutoPtr<CMemberInfo> member = db->selectMemberFistInfoWithJid(account);
    // An unknown JID is passed on unchanged, as happens without a store, so the request still goes
    // out with the text the page gave.
    return member ? member->memberid : account;
}

std::string CKvAdminWnd::MemberIdsOf(const std::string& accounts) {
    std::string out;
    size_t start = 0;
    // The "<=" gives the part behind the last comma its own round, even when it is empty. "a,b"
    // has size 3: the rounds start at 0 and 2, and 4 ends the loop. "a," stays "a,", and an empty
    // text runs once and stays empty, so the number of entries is preserved.
    while (start <= accounts.size()) {
        size_t comma = accounts.find(',', start);
        if (comma == std::string::npos) comma = accounts.size();
        // From the second round on start is at least 1, so the comma goes between entries and not
        // before the first.
        if (start > 0) out += ',';
        out += MemberIdOf(accounts.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// ---------------------------------------------------------------- directory answers
std::string CKvAdminWnd::UnitIdText() {
    std::string unitId;
    if (CAutoPtr<COADatabase> db = Store()) {
        UnitAndDepartmentList units;
        db->selectAllUnit(units, "Account");
        bool kept = false;
        long keptPath = 0;
        for (const auto& unit : units) {
            // The path "0000" is passed over, even though it would be the smallest number.
            if (!unit || unit->path == "0000") continue;
            const long path = std::strtol(unit->path.c_str(), nullptr, 10);
            // Keeps the unit with the lowest path, compared as numbers; on a tie the first one
            // read stays. Paths "0000", "0012" and "0003" lead to the unit of "0003". The flag is
            // needed because no number could stand for "none yet".
            if (!kept || path < keptPath) {
                kept = true;
                keptPath = path;
                unitId = unit->itemID;
            }
        }
    }
    CGlobalization* g = m_globalization.load();
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "unitid", unitId);
    JsonAddText(item, "itemid", wirelink_getJid());
    // Without a globalization object the name is empty, but the item is still complete, so the
    // page finds the same keys in both cases.
    JsonAddText(item, "name", g ? WideToUtf8(g->CKvAdminWnd_GetUnitId_1()) : std::string());
    JsonAddText(item, "groupNum", "0");
    return PrintAndDelete(MakeMsgList(item));
}

std::string CKvAdminWnd::MemberInfoWithLikeText(const std::string& keyword) {
    cJSON* list = cJSON_CreateArray();
    // Without a store the list stays empty and the page gets {"MSG":[]}, which is the same answer
    // as for a keyword that matches nobody.
    if (CAutoPtr<COADatabase> db = Store()) {
        MemberInfoList members;
        db->selectMemberInfoWithLike(members, keyword);
        for (const auto& member : members) {
            if (!member) continue;
            cJSON* item = cJSON_CreateObject();
            JsonAddText(item, "name", member->name);
            JsonAddText(item, "id", member->jid);
            JsonAddText(item, "photo", GetPhotoPath(member.get(), db.get()));
            JsonAddText(item, "unit", member->orgAccountid);
            JsonAddText(item, "departmentid", member->departmentid);
            JsonAddText(item, "postname", member->postname);
            cJSON_AddItemToArray(list, item);
        }
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    return PrintAndDelete(root);
}

// ---------------------------------------------------------------- workers
void CKvAdminWnd::AllNoticeAccounts() {
    CAutoPtr<CKvAdminManage> m = Manage();
    if (!m) return;
    // The map is copied first, and MakeJson takes the manager's lock just for short steps, so the
    // store queries for names do not block the session thread.
    PostToPage("getAllNoticeAccResult", m->MakeJson(m->NoticeAccounts()));
}

void CKvAdminWnd::SaveAll(const std::string& text) {
    SELF_TRACE(2, "kvadmin: saveAllNoticeAcc %s", text.c_str());
    // All or nothing: a list the page did not fill completely sends nothing.
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* values = root ? cJSON_GetObjectItem(root, "VALUE") : nullptr;
    // False for a text that does not parse, for a missing VALUE and for a VALUE of another kind.
    // An empty array is valid, though: it makes the wanted list empty, and the save then removes
    // the accounts the manager holds.
    bool ok = cJSON_IsArray(values);
    AccNoticeMap wanted;
    const cJSON* item = nullptr;
    if (ok) {
        cJSON_ArrayForEach(item, values) {
            // cJSON_GetStringValue gives null for anything but a string, so the two numbers must
            // come as texts: "filenum":"5" is accepted, while "filenum":5 fails the whole list.
            const char* id = cJSON_GetStringValue(cJSON_GetObjectItem(item, "memberid"));
            const char* range = cJSON_GetStringValue(cJSON_GetObjectItem(item, "range"));
            const char* num = cJSON_GetStringValue(cJSON_GetObjectItem(item, "filenum"));
            const char* size = cJSON_GetStringValue(cJSON_GetObjectItem(item, "filesize"));
            if (!cJSON_IsObject(item) || !id || !range || !num || !size) {
                ok = false;
                break;
            }
            CAutoPtr<CAccNotice> account(new CAccNotice());
            // Translated before it becomes the key, because AddNoticeAccList compares these keys
            // with the member ids of the manager. If a JID and a member id name the same account,
            // the later entry wins.
            account->memberId = MemberIdOf(id);
            account->range = range;
            account->fileNum = int32_t(std::strtol(num, nullptr, 10));
            account->fileSize = int32_t(std::strtol(size, nullptr, 10));
            wanted[account->memberId] = account;
        }
    }
    // From here on id, range and the other pointers into the tree are dead; the accounts hold
    // their own copies. Deleting a null root is allowed, so the failed parse needs no case of its
    // own.
    cJSON_Delete(root);
    CAutoPtr<CKvAdminManage> m = Manage();
    if (!ok || !m) {
        PostToPage("saveAllNoticeAccResult", MakeResJson("error"));
        return;
    }
    // The success answer is not posted here. The manager works through the list one reply at a
    // time and raises "SaveNotice_ok" when nothing is left, which OnHookWord turns into
    // saveAllNoticeAccResult.
    m->AddNoticeAccList(wanted);
}

// ---------------------------------------------------------------- hook words
void CKvAdminWnd::OnHookWord(const std::string& name, const std::string& text, void* data) {
    // Turns one hook word into one page call. Fixed results come from the table, two words need an
    // extra key built from the data, and the rest are split at the underscore. A new word of the
    // manager needs a row here unless its first part is itself the name of a page function.
    if (name != kHook) return;
    struct Row {
        const char* function;
        const char* result;  // null: the JSON text given as data
    };
    static const std::unordered_map<std::string, Row> rows = {
        {"AddNotice_error", {"addNoticeAccResult", "error"}},
        {"AddNotice_ok", {"addNoticeAccResult", "ok"}},
        {"DelNotice_error", {"delNoticeAccResult", "error"}},
        {"DelNotice_ok", {"delNoticeAccResult", "ok"}},
        {"ChangPwd_error", {"changePWDResult", "error"}},
        {"ChangPwd_ok", {"changePWDResult", "ok"}},
        {"SaveNotice_ok", {"saveAllNoticeAccResult", "ok"}},
        {"GroupStatusSet_error", {"GroupStatusSetResult", "error"}},
        {"unlock_error", {"UnLockUserResult", "error"}},
        {"unlock_ok", {"UnLockUserResult", "ok"}},
        {"OaAuthGet_error", {"getOaAuthResult", "error"}},
        {"lockUserList", {"getAllLockUserResult", nullptr}},
        {"OaAuthGet_ok", {"getOaAuthResult", nullptr}},
    };
    auto it = rows.find(text);
    if (it != rows.end()) {
        if (it->second.result) {
            PostToPage(it->second.function, MakeResJson(it->second.result));
        } else if (data) {
            PostToPage(it->second.function, DataText(data));
        }
    } else if (text == "GroupStatusSet_ok") {
        // The data is the status held by the manager when the reply came; the page gets
        // {"ITEM":"ok","STATE":"..."}. The error word goes through the table and has no STATE,
        // which is why that key is optional in PageTable.
        PostToPage("GroupStatusSetResult", ItemJson("ok", "STATE", DataText(data)));
    } else if (text == "OaAuthSet_ok" || text == "OaAuthSet_error") {
        PostToPage("setOaAuthResult", ItemJson(text == "OaAuthSet_ok" ? "ok" : "error", "type", DataText(data)));
    } else {
        // "<call>_<result>": the permission results are named so on the wire.
        const size_t cut = text.find('_');
        // "setGroupPermissionResult_ok" is cut into the function "setGroupPermissionResult" and
        // the result "ok". A word without an underscore serves as both.
        const std::string function = cut == std::string::npos ? text : text.substr(0, cut);
        const std::string result = cut == std::string::npos ? text : text.substr(cut + 1);
        // A word of no call in the table is traced by the base and dropped.
        PostToPage(function, MakeResJson(result));
    }
    // Reached for each word of this hook, whether or not a page call was made, so a reply brings
    // the console to the front.
    if (HWND frame = m_hWnd) SetForegroundWindow(frame);
}

// ---------------------------------------------------------------- window
LRESULT CKvAdminWnd::OnWindowMessage(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE) {
        // The handle is copied under the lock and used after it is released. SendMessageW waits
        // until the main window has handled the message, and holding m_refLock that long would
        // block a thread that needs one of the references.
        HWND main;
        {
            std::lock_guard<std::mutex> g(m_refLock);
            main = m_mainWnd;
        }
        // Sent straight to the main window's procedure, so it is up to that procedure to act on
        // WM_QUIT; a message loop is not ended by a sent one.
        if (main) SendMessageW(main, WM_QUIT, 0, 0);
    }
    return 1;
}

bool CKvAdminWnd::InDragBand(int x, int y, int, int) const {
    // The band covers rows 0 to 31 and leaves the right end of the strip free. With a width of
    // 800, x may go up to 770 inclusive, so a press further right is not taken as the start of a
    // drag.
    return y < kDragStripHeight && x <= m_width - kDragStripRightMargin;
}
