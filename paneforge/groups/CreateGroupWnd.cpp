// The create-group dialog: directory reads for its page, the create request
// on a worker, and the server's answer back to the page.
#include <cjson/cJSON.h>

#include "GroupWnds.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace groupwnd;

CAutoPtr<CSelfInfo> GroupOwnProfile(COADatabase* db, bool mainOnly);

// The member search of the dialogs' directory rows (GroupWnds.h).
std::string GroupMemberSearchJson(COADatabase* db, const std::string& keyword) {
    // The array is made even without a store, so the page then gets {"MSG":[]} rather than no
    // answer.
    cJSON* list = cJSON_CreateArray();
    if (db) {
        MemberInfoList members;
        db->selectMemberInfoWithLike(members, keyword);
        for (const CAutoPtr<CMemberInfo>& m : members) {
            if (!m) continue;
            cJSON* o = cJSON_CreateObject();
            JsonAddText(o, "name", m->name);
            JsonAddText(o, "id", m->jid);
            JsonAddText(o, "photo", CCommonWnd::GetPhotoPath(m.get(), db));
            JsonAddText(o, "unit", m->orgAccountid);
            JsonAddText(o, "departmentid", m->departmentid);
            JsonAddText(o, "postname", m->postname);
            cJSON_AddItemToArray(list, o);
        }
    }
    cJSON* root = cJSON_CreateObject();
    // The root takes ownership of the array here, so the two are freed together.
    cJSON_AddItemToObject(root, "MSG", list);
    return PrintAndDelete(root);
}

// The own profile: the "Main" row, else (unless mainOnly) the first row.
CAutoPtr<CSelfInfo> GroupOwnProfile(COADatabase* db, bool mainOnly) {
    if (!db) return CAutoPtr<CSelfInfo>();
    // The pointer lives only in the condition: a non-null main row is returned at once, a null one
    // falls through to the first-row search.
    if (CAutoPtr<CSelfInfo> main = db->selectMyMainInfo()) return main;
    if (mainOnly) return CAutoPtr<CSelfInfo>();
    SelfInfoList rows;
    db->selectMyInfo(rows);
    return rows.empty() ? CAutoPtr<CSelfInfo>() : rows.front();
}

const CPageOps& CCreateGroupWnd::PageTable() {
    using W = CCreateGroupWnd;
    // Built on the first call and shared by every dialog of this class, so the rows must not
    // capture an instance; they receive it as W& instead.
    static const TPageOps<W> ops(
        {"CCreateGroupWnd", "creat_new_group.html", "JYCCALL", PageAnswer()},
        JoinRows<W>({
            WindowRows<W>(),
            DirectoryRows<W>(),
            {
                {"loadComplete", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }},
                {"wndShow", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }},
                // ---- the group: name, type, member count, members, public, mood, photo
                {"createGroup", "ttatttt", PageRun::Worker,
                 [](W& w, const PageArgs& a) {
                     // The seven letters of the row's signature line up with Text(0) to Text(6); a
                     // new argument has to be added in both places and in the order of
                     // CreateGroup's parameters.
                     w.CreateGroup(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4), a.Text(5), a.Text(6));
                     return PageAnswer();
                 }},
            },
        }),
        {
            // Without a text: the create window opens (the groups panel's call).
            {"JyDialogObj_loadDataStart", PagePayload::None},
            {"JyDialogObj_setNewGroupMember", PagePayload::Msg, "memberID,memberName"},
            {"JyDialogObj_setCreateGroupMessage", PagePayload::Msg, "result"},
            {"JyObject_setGroupStatus", PagePayload::Msg, "msgType"},
        });
    return ops;
}

// m_self starts as an empty record, so the page can ask for the profile before Init and gets empty
// fields.
CCreateGroupWnd::CCreateGroupWnd() : CGroupDialogBase(PageTable()), m_self(new CSelfInfo()) {
    for (const char* name : {"norvik:group:create", "hook_system_relogin", "mod_group_priv"})
        m_hooks.Add<&CCreateGroupWnd::OnHook>(name, this);
}

// Raised inside the group client's reply lock: post, never send.
void CCreateGroupWnd::OnHook(const std::string& name, const std::string& text, void* data) {
    // The three branches only post to the page or the window. The result code travels as text, so
    // "no_priv" reaches the page as "-2".
    if (name == "norvik:group:create")
        CallJsAsCreateGroupResultFunction(std::to_string(CreateResultCode(text, data)));
    else if (name == "hook_system_relogin")
        PostHide();
    else if (name == "mod_group_priv")
        PostGroupStatus();
}

// No hook may reach the fields that go first.
CCreateGroupWnd::~CCreateGroupWnd() { UnregisterHooks(); }

int CCreateGroupWnd::CreateResultCode(const std::string& text, void* data) {
    // The text is tested before the data.
    if (text == "no_priv") return -2;
    // A refusal text wins over the data: "no_create" with a non-null pointer still gives -3. With
    // other texts the pointer decides, 0 when it is set and -1 when it is null.
    if (text == "no_create") return -3;
    return data ? 0 : -1;
}

// Reads the profile before taking m_lock, so no database query runs under it, then publishes
// owner, store, skin and profile together. Without a profile row m_self becomes an empty record,
// not null.
void CCreateGroupWnd::Init(HWND owner, COADatabase* db, std::string skin) {
    CAutoPtr<CSelfInfo> row = GroupOwnProfile(db, false);
    CAutoPtr<CSelfInfo> self = new CSelfInfo();
    if (row) {
        self->jid = row->jid;
        self->name = row->name;
        self->orgAccountid = row->orgAccountid;
        self->photo = row->photo;
        self->mood = row->mood;
        self->extend2 = row->extend2;
    }
    // After the swap this holds the previous store. It is declared before the guard and so
    // destroyed after it, which means the old store is released with m_lock already free.
    CAutoPtr<COADatabase> keep(db);
    std::lock_guard<std::mutex> g(m_lock);
    m_hOwner = owner;
    std::swap(m_db, keep);
    m_skin = std::move(skin);
    m_self = self;
}

void CCreateGroupWnd::SetManageObj(COrgManageGetDB* reader, CGroupManage* groups) {
    // The same swap as in Init: the previous reader and group manager are released only after the
    // guard has unlocked.
    CAutoPtr<COrgManageGetDB> r(reader);
    CAutoPtr<CGroupManage> c(groups);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_reader, r);
    std::swap(m_groups, c);
}

CAutoPtr<COrgManageGetDB> CCreateGroupWnd::Reader() {
    std::lock_guard<std::mutex> g(m_lock);
    // The caller gets its own reference, so the reader stays usable even if SetManageObj replaces
    // it meanwhile.
    return m_reader;
}

void CCreateGroupWnd::MyCreate(HINSTANCE instance, GroupWndCloseNotify notify) {
    // The instance and the close notification are stored first, so whatever runs during window
    // creation already finds them.
    SetModuleInstance(instance);
    SetCloseNotify(notify);
    CreateNativeWnd();
}

std::string CCreateGroupWnd::OwnJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_self ? m_self->jid : std::string();
}

// Runs on a worker, as its row in PageTable asks. The manager is copied under m_lock and used
// after it is released, so SetManageObj may swap in another one during the request.
void CCreateGroupWnd::CreateGroup(std::string name, std::string type, std::string memberCount, std::string members,
                                  std::string isPublic, std::string mood, std::string photo) {
    CAutoPtr<CGroupManage> groups;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
    }
    if (!groups) return;
    GroupMemberInfoList list;
    for (const std::string& jid : SplitMemberText(members)) {
        // The request needs just the JID of a member, so the other fields keep their constructed
        // values.
        CAutoPtr<CGroupMemberInfo> m = new CGroupMemberInfo();
        m->jid = jid;
        list.push_back(m);
    }
    // OwnJid takes m_lock itself and std::mutex is not recursive, so this call must stay outside
    // the locked block above.
    std::string own = OwnJid();
    groups->SendGroupCreateRequest(NextSerialString(), own, name, type, memberCount, list, own, isPublic, mood, photo);
}

// The second argument is ignored. The name comes from the directory row, not from the caller.
void CCreateGroupWnd::AddGroupMember(std::string jid, bool) {
    if (jid.empty()) return;
    CAutoPtr<COADatabase> db = Store();
    CAutoPtr<CMemberInfo> m = db ? db->selectMemberFistInfoWithJid(jid) : CAutoPtr<CMemberInfo>();
    if (!m) return;  // a JID the directory lacks is not offered
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "memberID", jid);
    JsonAddText(o, "memberName", m->name);
    PostToPage("JyDialogObj_setNewGroupMember", PrintAndDelete(MakeMsgList(o)));
}

std::string CCreateGroupWnd::GetUnitId() {
    cJSON* o = cJSON_CreateObject();
    {
        // One lock spans the three reads, so unit, id and name come from the same profile even if
        // Init replaces it at that moment.
        std::lock_guard<std::mutex> g(m_lock);
        JsonAddText(o, "unitid", m_self ? m_self->orgAccountid : "");
        JsonAddText(o, "itemid", m_self ? m_self->jid : "");
        JsonAddText(o, "name", m_self ? m_self->name : "");
    }
    // A fixed text, independent of the profile.
    JsonAddText(o, "groupNum", "200");
    return PrintAndDelete(MakeMsgList(o));
}

void CCreateGroupWnd::CallJsAsCreateGroupResultFunction(const std::string& code) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "result", code);
    PostToPage("JyDialogObj_setCreateGroupMessage", PrintAndDelete(MakeMsgList(o)));
}

// The window is hidden, not destroyed, so OpenFrame can show it again.
void CCreateGroupWnd::Exit() { PostHide(); }

void CCreateGroupWnd::PostOpenWithMember(std::string jid) {
    // The JID is moved into the closure because the call runs later on the window's thread, when
    // this function's parameter is gone.
    PostToWindow([jid = std::move(jid)] { GetGroupMainWnd()->OpenCreateGroupWnd(jid); });
}

void CCreateGroupWnd::OpenFrame() {
    // One copy of the handle serves the check and the calls below, so they all mean the same
    // window.
    HWND frame = m_hWnd;
    if (!frame) return;
    // Placed before it is shown, so the frame does not appear at its old position and then jump.
    PlaceAtOpening(kCreateWidth, kCreateHeight);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}
