// The administrator console: page operations, hook words to page calls,
// the two page workers and dragging by the top strip.
#include "KvAdminWnd.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <unordered_map>

#include "PageJson.h"
#include "TextHelpers.h"
#include "ThreadParam.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

constexpr const char* kHook = "hook_kvadmin";
// The drag strip: the top 32 px, short of the last 30 px of the console.
constexpr int kDragStripHeight = 32;
constexpr int kDragStripRightMargin = 30;

int StartDetached(SELF_TOOLKIT::ThreadProc proc, void* item) {
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, proc, item) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&thread);  // nobody joins a page worker
    return 0;
}
std::atomic<CKvAdminWnd::WorkerStarter> g_workerStarter{&StartDetached};

// UI thread only; there is one console.
struct DragState {
    bool dragging = false;
    POINT cursor{0, 0};
    RECT rect{0, 0, 0, 0};
};
DragState g_drag;

bool HasAtAfterFirst(const std::string& text) { return text.find('@', 1) != std::string::npos; }

char* ItemJson(const char* item, const char* key, const std::string& value) {
    cJSON* root = cJSON_CreateObject();
    JsonAddText(root, "ITEM", item);
    JsonAddText(root, key, value);
    return CCommonWnd::GetNewString(PrintAndDelete(root).c_str());
}

const char* DataText(void* data) { return data ? static_cast<const char*>(data) : ""; }

}  // namespace

CKvAdminWnd::CKvAdminWnd() { m_strJsEntry = "JYCCALL"; }

CKvAdminWnd::~CKvAdminWnd() {
    int slot = m_hookSlot;
    if (slot > 0) hook_UnRegMsg(kHook, slot);
}

void CKvAdminWnd::SetWorkerStarter(WorkerStarter starter) { g_workerStarter = starter ? starter : &StartDetached; }

const char* CKvAdminWnd::PersistentName(const std::string& name) {
    // Never destroyed: a posted call may still carry a name at exit.
    static std::mutex* lock = new std::mutex;
    static std::set<std::string>* names = new std::set<std::string>;
    std::lock_guard<std::mutex> g(*lock);
    return names->insert(name).first->c_str();
}

void CKvAdminWnd::SetGlobalization(CGlobalization* globalization) { m_globalization = globalization; }

void CKvAdminWnd::init(HWND mainWindow, CKvAdminManage* manage, COrgManage* orgManage, COrgManageGetDB* orgReader) {
    int old = 0;
    {
        std::lock_guard<std::mutex> g(m_refLock);
        m_mainWnd = mainWindow;
        m_manage = CAutoPtr<CKvAdminManage>(manage);
        m_orgManage = CAutoPtr<COrgManage>(orgManage);
        m_orgReader = CAutoPtr<COrgManageGetDB>(orgReader);
        old = m_hookSlot;
        m_hookSlot = 0;
    }
    if (old > 0) hook_UnRegMsg(kHook, old);
    const int slot = hook_RegMsgCall(kHook, &CKvAdminWnd::KvAdminWndHookCallback, this);
    std::lock_guard<std::mutex> g(m_refLock);
    m_hookSlot = slot;
}

void CKvAdminWnd::logOut() {
    if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
    int slot = 0;
    {
        std::lock_guard<std::mutex> g(m_refLock);
        std::swap(slot, m_hookSlot);
    }
    if (slot > 0) hook_UnRegMsg(kHook, slot);
}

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
CAutoPtr<COADatabase> CKvAdminWnd::Store() {
    CAutoPtr<COrgManage> org = OrgManage();
    return org ? org->GetDatabase() : CAutoPtr<COADatabase>();
}

CefRefPtr<CefV8Value> CKvAdminWnd::Text(void* context, const std::string& text) {
    if (m_pfnGetJsValueString)
        return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Adopt(GetNewString(text.c_str())));
    return RetString(text.c_str());
}

void CKvAdminWnd::PostJs(const char* function, char* json) {
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, kMsgCallJs, reinterpret_cast<WPARAM>(function), reinterpret_cast<LPARAM>(json)))
        ReleaseCallJsMemory(json);
}

char* CKvAdminWnd::MakeResJson(const std::string& result) {
    cJSON* root = cJSON_CreateObject();
    JsonAddText(root, "ITEM", result);
    return GetNewString(PrintAndDelete(root).c_str());
}

bool CKvAdminWnd::HasSpecificFunction() {
    return std::strtol(wirelink_getServerInfo("func_version").c_str(), nullptr, 10) >= 7;
}

std::string CKvAdminWnd::MemberIdOf(const std::string& account) {
    // A JID names a member by address: the server wants the member id,
    // which need not be the part before "@".
    if (!HasAtAfterFirst(account)) return account;
    CAutoPtr<COADatabase> db = Store();
    if (!db) return account;
    CAutoPtr<CMemberInfo> member = db->selectMemberFistInfoWithJid(account);
    return member ? member->memberid : account;
}

std::string CKvAdminWnd::MemberIdsOf(const std::string& accounts) {
    std::string out;
    size_t start = 0;
    while (start <= accounts.size()) {
        size_t comma = accounts.find(',', start);
        if (comma == std::string::npos) comma = accounts.size();
        if (start > 0) out += ',';
        out += MemberIdOf(accounts.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// ---------------------------------------------------------------- page operations
CefRefPtr<CefV8Value> CKvAdminWnd::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                      const CefRefPtr<CefV8Value>* args, CefRefPtr<CefV8Value>*) {
    if (argc == 0 || !args) return nullptr;
    auto arg = [&](unsigned i) { return i < argc ? ArgString(args[i]) : std::string(); };
    const std::string op = arg(0);
    using Handler = std::function<CefRefPtr<CefV8Value>()>;
    const std::unordered_map<std::string, Handler> table = {
        {"exit",
         [&]() -> CefRefPtr<CefV8Value> {
             if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
             return nullptr;
         }},
        {"getFirstDept",
         [&]() -> CefRefPtr<CefV8Value> {
             CAutoPtr<COrgManageGetDB> r = OrgReader();
             return r ? r->GetFirstDept(context, arg(1)) : nullptr;
         }},
        {"loadComplete",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<COrgManage> org = OrgManage()) org->updateOrgAddrPriv(true);
             return nullptr;
         }},
        {"getLanguageType",
         [&]() -> CefRefPtr<CefV8Value> {
             CGlobalization* g = m_globalization.load();
             return Text(context, g ? g->GetLanguageCode() : "");
         }},
        {"getLoginCheck", [&]() { return Text(context, HasSpecificFunction() ? "true" : "false"); }},
        {"getOasType",
         [&]() -> CefRefPtr<CefV8Value> {
             CAutoPtr<COrgManageGetDB> r = OrgReader();
             return r ? r->GetOasType(context) : nullptr;
         }},
        {"getAllAccount",
         [&]() -> CefRefPtr<CefV8Value> {
             CAutoPtr<COrgManageGetDB> r = OrgReader();
             return r ? r->GetAllAccount(context) : nullptr;
         }},
        {"getUnitId", [&]() { return GetUnitId(context); }},
        {"unitInfo",
         [&]() -> CefRefPtr<CefV8Value> {
             CAutoPtr<COrgManageGetDB> r = OrgReader();
             return r ? r->GetUint(context, arg(1)) : nullptr;
         }},
        {"getMemberInfoWithLike", [&]() { return GetMemberInfoWithLike(context, arg(1)); }},
        {"getDept",
         [&]() -> CefRefPtr<CefV8Value> {
             CAutoPtr<COrgManageGetDB> r = OrgReader();
             return r ? r->GetDept(context, arg(1), arg(2)) : nullptr;
         }},
        {"show",
         [&]() -> CefRefPtr<CefV8Value> {
             if (m_hWnd) {
                 ShowWindow(m_hWnd, SW_SHOW);
                 SetForegroundWindow(m_hWnd);
             }
             return nullptr;
         }},
        {"changePWD",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->SendXMLAccChangPwd(arg(1), arg(2));
             return nullptr;
         }},
        {"addNoticeAcc",
         [&]() -> CefRefPtr<CefV8Value> {
             CAutoPtr<CAccNotice> account(new CAccNotice());
             account->memberId = MemberIdOf(arg(1));
             account->range = arg(2);
             account->fileSize = int32_t(std::strtol(arg(3).c_str(), nullptr, 10));
             account->fileNum = int32_t(std::strtol(arg(4).c_str(), nullptr, 10));
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->SendXMLAccAddNotice(account);
             return nullptr;
         }},
        {"delNoticeAcc",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->SendXMLAccDelNotice(MemberIdOf(arg(1)));
             return nullptr;
         }},
        {"getAllNoticeAcc",
         [&]() -> CefRefPtr<CefV8Value> {
             StartWorker(op, "");
             return nullptr;
         }},
        {"saveAllNoticeAcc",
         [&]() -> CefRefPtr<CefV8Value> {
             StartWorker(op, arg(1));
             return nullptr;
         }},
        {"getOrgIsUpdateOk",
         [&]() {
             CAutoPtr<COADatabase> db = Store();
             return Text(context, db && !db->selectUpdateTimeWithtp("UPDATE_ORG_TIME").empty() ? "true" : "false");
         }},
        {"getGroupStatus",
         [&]() {
             CAutoPtr<CKvAdminManage> m = Manage();
             return Text(context, m ? m->GetGroupStatus() : std::string());
         }},
        {"getGroupPriv",
         [&]() {
             CAutoPtr<CKvAdminManage> m = Manage();
             return Text(context, m ? m->GetGroupPriv() : std::string());
         }},
        {"setGroupStatus",
         [&]() -> CefRefPtr<CefV8Value> {
             const std::string status = arg(1);
             if (!status.empty())
                 if (CAutoPtr<CKvAdminManage> m = Manage()) m->SetGroupStatus(status);
             return nullptr;
         }},
        {"setGroupPermission",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->setGroupPermission(arg(1), MemberIdsOf(arg(2)));
             return nullptr;
         }},
        {"setSupGroupPermission",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->setSupGroupPermission(MemberIdsOf(arg(1)));
             return nullptr;
         }},
        {"getIsLockUser",
         [&]() {
             const long version = std::strtol(wirelink_getServerInfo("func_version").c_str(), nullptr, 10);
             return Text(context, version >= 5 ? "true" : "false");
         }},
        {"getAllLockUser",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->SendXMLAccLockUserList();
             return nullptr;
         }},
        {"UnLockUser",
         [&]() -> CefRefPtr<CefV8Value> {
             std::string user = arg(1);
             if (HasAtAfterFirst(user)) user = user.substr(0, user.find('@'));
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->SendXMLAccUnLockUser(user);
             return nullptr;
         }},
        {"UnLockAllUser",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->SendXMLAccUnLockUser("all");
             return nullptr;
         }},
        {"SetOaAuth",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->SendXMLAccSetOaAuth(arg(1), arg(2));
             return nullptr;
         }},
        {"GetOaAuth",
         [&]() -> CefRefPtr<CefV8Value> {
             if (CAutoPtr<CKvAdminManage> m = Manage()) m->SendXMLAccGetOaAuth();
             return nullptr;
         }},
    };
    auto it = table.find(op);
    return it == table.end() ? nullptr : it->second();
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
            if (!unit || unit->path == "0000") continue;
            const long path = std::strtol(unit->path.c_str(), nullptr, 10);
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
    JsonAddText(item, "name", g ? WideToUtf8(g->CKvAdminWnd_GetUnitId_1()) : std::string());
    JsonAddText(item, "groupNum", "0");
    return PrintAndDelete(MakeMsgList(item));
}

CefRefPtr<CefV8Value> CKvAdminWnd::GetUnitId(void* context) { return Text(context, UnitIdText()); }

std::string CKvAdminWnd::MemberInfoWithLikeText(const std::string& keyword) {
    cJSON* list = cJSON_CreateArray();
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

CefRefPtr<CefV8Value> CKvAdminWnd::GetMemberInfoWithLike(void* context, const std::string& keyword) {
    return Text(context, MemberInfoWithLikeText(keyword));
}

// ---------------------------------------------------------------- workers
void CKvAdminWnd::StartWorker(const std::string& op, const std::string& arg) {
    auto* item = new ThreadParam();
    item->owner = this;
    item->name = op;
    item->arg1 = arg;
    m_ref.Increment();  // the worker keeps the console alive until it ends
    if (g_workerStarter.load()(&CKvAdminWnd::KvAdminAsyncCallThread, item) == 0) return;
    SELF_TRACE(1, "kvadmin: no worker for '%s'; the request is dropped", op.c_str());
    delete item;
    if (m_ref.Decrement() == 0) delete this;
}

uint32_t CKvAdminWnd::KvAdminAsyncCallThread(void* param) {
    auto* item = static_cast<ThreadParam*>(param);
    if (!item) return 0;
    auto* owner = static_cast<CKvAdminWnd*>(item->owner);
    if (owner) owner->AsyncCallView(item);
    delete item;
    if (owner && owner->m_ref.Decrement() == 0) delete owner;
    return 0;
}

uint32_t CKvAdminWnd::AsyncCallView(ThreadParam* item) {
    if (item->name == "getAllNoticeAcc") {
        CAutoPtr<CKvAdminManage> m = Manage();
        if (m) PostJs("getAllNoticeAccResult", m->MakeJson(m->NoticeAccounts()));
    } else if (item->name == "saveAllNoticeAcc") {
        SaveAll(item->arg1);
    }
    return 0;
}

void CKvAdminWnd::SaveAll(const std::string& text) {
    SELF_TRACE(2, "kvadmin: saveAllNoticeAcc %s", text.c_str());
    // All or nothing: a list the page did not fill completely sends nothing.
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* values = root ? cJSON_GetObjectItem(root, "VALUE") : nullptr;
    bool ok = cJSON_IsArray(values);
    AccNoticeMap wanted;
    const cJSON* item = nullptr;
    if (ok) {
        cJSON_ArrayForEach(item, values) {
            const char* id = cJSON_GetStringValue(cJSON_GetObjectItem(item, "memberid"));
            const char* range = cJSON_GetStringValue(cJSON_GetObjectItem(item, "range"));
            const char* num = cJSON_GetStringValue(cJSON_GetObjectItem(item, "filenum"));
            const char* size = cJSON_GetStringValue(cJSON_GetObjectItem(item, "filesize"));
            if (!cJSON_IsObject(item) || !id || !range || !num || !size) {
                ok = false;
                break;
            }
            CAutoPtr<CAccNotice> account(new CAccNotice());
            account->memberId = MemberIdOf(id);
            account->range = range;
            account->fileNum = int32_t(std::strtol(num, nullptr, 10));
            account->fileSize = int32_t(std::strtol(size, nullptr, 10));
            wanted[account->memberId] = account;
        }
    }
    cJSON_Delete(root);
    CAutoPtr<CKvAdminManage> m = Manage();
    if (!ok || !m) {
        PostJs("saveAllNoticeAccResult", MakeResJson("error"));
        return;
    }
    m->AddNoticeAccList(wanted);
}

// ---------------------------------------------------------------- hook words
int CKvAdminWnd::KvAdminWndHookCallback(void* context, std::string name, std::string text, void* data) {
    if (context) static_cast<CKvAdminWnd*>(context)->myHook(name, text, data);
    return 0;
}

void CKvAdminWnd::myHook(const std::string& name, const std::string& text, void* data) {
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
        // The JSON texts of the manager are ours now: the page call's host frees them.
        if (it->second.result)
            PostJs(it->second.function, MakeResJson(it->second.result));
        else if (data)
            PostJs(it->second.function, static_cast<char*>(data));
    } else if (text == "GroupStatusSet_ok") {
        PostJs("GroupStatusSetResult", ItemJson("ok", "STATE", DataText(data)));
    } else if (text == "OaAuthSet_ok" || text == "OaAuthSet_error") {
        PostJs("setOaAuthResult", ItemJson(text == "OaAuthSet_ok" ? "ok" : "error", "type", DataText(data)));
    } else {
        const size_t cut = text.find('_');
        const std::string function = cut == std::string::npos ? text : text.substr(0, cut);
        const std::string result = cut == std::string::npos ? text : text.substr(cut + 1);
        PostJs(PersistentName(function), MakeResJson(result));
    }
    if (HWND frame = m_hWnd) SetForegroundWindow(frame);
}

// ---------------------------------------------------------------- window
LRESULT CKvAdminWnd::MyWndProc(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE) {
        HWND main;
        {
            std::lock_guard<std::mutex> g(m_refLock);
            main = m_mainWnd;
        }
        if (main) SendMessageW(main, WM_QUIT, 0, 0);
    }
    return 1;
}

LRESULT CKvAdminWnd::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND frame = m_hWnd;
    switch (msg) {
        case WM_LBUTTONDOWN: {
            if (g_drag.dragging) break;
            POINT cursor{0, 0};
            RECT rect{0, 0, 0, 0};
            GetCursorPos(&cursor);
            GetWindowRect(hwnd, &rect);
            if (cursor.y < rect.top + kDragStripHeight) {
                if (cursor.x <= rect.left + m_width - kDragStripRightMargin) {
                    g_drag.dragging = true;
                    g_drag.cursor = cursor;
                    g_drag.rect = rect;
                    if (frame) SetForegroundWindow(frame);
                    SetCapture(hwnd);
                    return 0;
                }
                g_drag.dragging = false;
            }
            break;
        }
        case WM_MOUSEMOVE: {
            if (!g_drag.dragging) break;
            POINT now{0, 0};
            GetCursorPos(&now);
            const int width = g_drag.rect.right - g_drag.rect.left;
            const int height = g_drag.rect.bottom - g_drag.rect.top;
            if (frame)
                MoveWindow(frame, g_drag.rect.left + now.x - g_drag.cursor.x,
                           g_drag.rect.top + now.y - g_drag.cursor.y, width, height, TRUE);
            if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, width, height, TRUE);
            return 0;
        }
        case WM_LBUTTONUP:
            if (g_drag.dragging) {
                g_drag.dragging = false;
                ReleaseCapture();
            }
            break;
        default: break;
    }
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}
