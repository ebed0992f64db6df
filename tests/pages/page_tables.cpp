// Prints the page table of every window on the page-window base as JSON:
// what the page check (check_pages.js) reads instead of the windows'
// sources. A window moved onto the base joins the list below.
//
// {"tables":[{"window", "page", "dispatcher", "nothing",
//   "ops":[{"name", "args":["text"|"int"|"json"|"any",...], "required", "run":"now"|"worker", "note"}],
//   "calls":[{"name", "payload":"none"|"text"|"msg"|"json"|"incall"|"item"|"msgbeside", "keys":[...],
//             "optional":[...], "note", and for "msgbeside" "beside":[...], "besideOptional":[...]}]}]}
// A key holding objects has their keys under "nested":{key:{"keys", "optional"}}.
#include <cjson/cJSON.h>

#include <cstdio>
#include <string>

#include "AboutWndManage.h"
#include "ChatHistoryWndManage.h"
#include "ChatWndManage.h"
#include "GroupWnds.h"
#include "ItemInfoWndManage.h"
#include "KvAdminWnd.h"
#include "LoginWndManage.h"
#include "MessageIterm.h"
#include "MainPanelWnd.h"
#include "NoticeWnd.h"
#include "SettingManage.h"
#include "SlideInWnds.h"
#include "TrayMessageListWnd.h"
#include "TrayPanelWnd.h"
#include "WarnMessage.h"

namespace {

const char* KindName(PageArgKind kind) {
    switch (kind) {
        case PageArgKind::Text: return "text";
        case PageArgKind::Int: return "int";
        case PageArgKind::Json: return "json";
        case PageArgKind::TextOrNumber: return "any";
    }
    return "?";
}

const char* PayloadName(PagePayload payload) {
    switch (payload) {
        case PagePayload::None: return "none";
        case PagePayload::Text: return "text";
        case PagePayload::Msg: return "msg";
        case PagePayload::Json: return "json";
        case PagePayload::MsgInCall: return "incall";
        case PagePayload::Item: return "item";
        case PagePayload::MsgBeside: return "msgbeside";
    }
    return "?";
}

void AddNote(cJSON* object, const char* note) {
    if (note)
        cJSON_AddStringToObject(object, "note", note);
    else
        cJSON_AddNullToObject(object, "note");
}

// A key list ("a,b?,c[d,e?]") as an array of all its keys, one of those that
// may be left out and, for keys holding objects, their keys under "nested".
void AddKeys(cJSON* row, const char* name, const char* optionalName, const char* text) {
    cJSON* keys = cJSON_AddArrayToObject(row, name);
    cJSON* optional = cJSON_AddArrayToObject(row, optionalName);
    cJSON* nested = nullptr;
    for (const PageKeyList::Key& key : PageKeyList::Read(text).keys) {
        cJSON_AddItemToArray(keys, cJSON_CreateString(key.name.c_str()));
        if (key.optional) cJSON_AddItemToArray(optional, cJSON_CreateString(key.name.c_str()));
        if (!key.holds) continue;
        if (!nested) nested = cJSON_AddObjectToObject(row, "nested");
        AddKeys(cJSON_AddObjectToObject(nested, key.name.c_str()), "keys", "optional", key.inner.c_str());
    }
}

cJSON* TableJson(const CPageOps& table) {
    cJSON* out = cJSON_CreateObject();
    const PageTableInfo& info = table.Info();
    cJSON_AddStringToObject(out, "window", info.window);
    cJSON_AddStringToObject(out, "page", info.page);
    cJSON_AddStringToObject(out, "dispatcher", info.dispatcher);
    cJSON_AddStringToObject(out, "nothing", info.nothing.Describe().c_str());
    cJSON* ops = cJSON_AddArrayToObject(out, "ops");
    for (const PageOpInfo& op : table.Ops()) {
        cJSON* row = cJSON_CreateObject();
        cJSON_AddStringToObject(row, "name", op.name);
        cJSON* args = cJSON_AddArrayToObject(row, "args");
        for (size_t i = 0; i < op.args.Count(); ++i)
            cJSON_AddItemToArray(args, cJSON_CreateString(KindName(op.args.Kind(i))));
        cJSON_AddNumberToObject(row, "required", double(op.args.Required()));
        cJSON_AddStringToObject(row, "run", op.run == PageRun::Now ? "now" : "worker");
        AddNote(row, op.note);
        cJSON_AddItemToArray(ops, row);
    }
    cJSON* calls = cJSON_AddArrayToObject(out, "calls");
    for (const PageCallInfo& call : table.Calls()) {
        cJSON* row = cJSON_CreateObject();
        cJSON_AddStringToObject(row, "name", call.name);
        cJSON_AddStringToObject(row, "payload", PayloadName(call.payload));
        AddKeys(row, "keys", "optional", call.keys);
        AddNote(row, call.note);
        if (call.payload == PagePayload::MsgBeside) AddKeys(row, "beside", "besideOptional", call.beside);
        cJSON_AddItemToArray(calls, row);
    }
    return out;
}

}  // namespace

int main() {
    const CPageOps* tables[] = {
        &CLoginWndManage::PageTable(),
        &CSettingManage::PageTable(),
        &CAboutWndManage::PageTable(),
        &CUpdateInfoWnd::PageTable(),
        &CKvPushMsgWnd::PageTable(),
        &CWarnMessage::PageTable(),
        &CTrayMessageListWnd::PageTable(),
        &CTrayPanelWnd::PageTable(),
        &CMessageIterm::PageTable(),
        &CChatHistoryWndManage::PageTable(),
        &CItemInfoWndManage::PageTable(),
        &CKvAdminWnd::PageTable(),
        &CNoticeWnd::PageTable(),
        // Both editors and the create window show one page, checked as one
        // (its first table gives a shared call's payload: the editors' text
        // of "JyDialogObj_loadDataStart" is the one the page parses).
        &CUpdateGroupMemberWnd::PageTable(),
        &CCreateGroupWnd::PageTable(),
        &CUpdateGroupWnd::PageTable(),
        &CChatWndManage::PageTable(),
        &CMainPanelWndDLL::PageTable(),
    };
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "tables");
    for (const CPageOps* t : tables) cJSON_AddItemToArray(list, TableJson(*t));
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    if (!text) return 1;
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    cJSON_free(text);
    return 0;
}
