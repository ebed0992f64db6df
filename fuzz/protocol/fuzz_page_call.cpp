// Page calls: the page-call entries of the chat window, the chat history
// window, the main panel (with the organisation tree, friends and group
// pages it routes to) and the settings window, called as the scripted pages
// of the tests call them: directly, with an argument array that the input
// decodes (texts, JSON texts, numbers, booleans, null, undefined). The first
// argument is an operation name from the entry's own list (PageOps.inc,
// written from the windows' page tables).
//
// The managers are the real ones on a real store in a private folder, made
// once per process without windows or a server; shell opening is recorded,
// not done.
//
// Input: byte 0 chooses the entry, byte 1 the argument count, then each
// argument: a kind byte and its value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ChatHistoryWndManage.h"
#include "ChatWndManage.h"
#include "FriendsManage.h"
#include "MainPanelWnd.h"
#include "OADatabase.h"
#include "OATreeManage.h"
#include "OrgManage.h"
#include "ProtocolFuzz.h"
#include "SettingManage.h"
#include "WirelinkInternal.h"
#include "cef_headless.h"
#include "cef_v8.h"
#include "win32_model.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

#include "PageOps.inc"

const char kOwnFull[] = "alice@example.com/pc";
const char kOwn[] = "alice@example.com";

int Discard(gloox::Tag* tag) {
    delete tag;
    return 0;
}
int IgnoreMain(void*, void*, int) { return 0; }
void IgnoreOrg(std::string, std::string, std::string, void*) {}
int IgnoreTransfer(const char*, void*, int) { return 0; }

struct Entries {
    COADatabase* db = nullptr;
    // Held through counted pointers, as the main program holds them.
    CAutoPtr<CChatWndManage> chat;
    CAutoPtr<CChatHistoryWndManage> history;
    CAutoPtr<CMainPanelWndDLL> panel;
    CAutoPtr<COrgManage> org;
    CAutoPtr<CSettingManage> settings;
    int32_t idle[5] = {};  // the references held while no work item runs
    const SELF_TOOLKIT::CAtomObj* refs[5] = {};
};
Entries* g_e = nullptr;
bool g_isolated = false;  // in a network of our own

template <size_t N>
std::string Pick(const char* const (&names)[N], uint8_t b) {
    return names[b % N];
}

std::string PickName(uint8_t entry, uint8_t b) {
    switch (entry) {
        case 0: return Pick(kChatOps, b);
        case 1: return Pick(kHistoryOps, b);
        case 2: return Pick(kPanelOps, b);
        default: return Pick(kSettingOps, b);
    }
}

CefRefPtr<CefV8Value> Argument(protofuzz::Input& in, uint8_t entry) {
    const uint8_t kind = in.Byte();
    switch (kind % 10) {
        case 0:
        case 1: return CefV8Value::CreateString(in.Piece());  // a text, or a JSON text
        case 2: {
            int32_t v = 0;
            for (int i = 0; i < 4; ++i) v = int32_t(uint32_t(v) << 8 | in.Byte());
            return CefV8Value::CreateInt(v);
        }
        case 3: {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = bits << 8 | in.Byte();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return CefV8Value::CreateDouble(d);
        }
        case 4: return CefV8Value::CreateBool(in.Byte() & 1);
        case 5: return CefV8Value::CreateNull();
        case 6: return CefV8Value::CreateUndefined();
        case 7: return CefV8Value::CreateInt(int32_t(in.Byte()) - 8);  // small numbers: ids, counts, pages
        default: return CefV8Value::CreateString(PickName(entry, in.Byte()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_isolated = protofuzz::IsolateNetwork(false);
    protofuzz::PrivateRoot();
    // This thread acts as the renderer's script thread, as a page's would.
    static auto* script = new CefHeadless::ScratchScriptScope;  // kept to the end: thread exit tears the context down
    (void)script;
    Win32Model::RecordShellExecute(true);
    wl::SetSessionValues(kOwnFull, "", "");
    wl::SetDetachedSender(&Discard);

    g_e = new Entries;
    Entries& e = *g_e;
    if (LoadOADatabase(kOwn, &e.db) != 0) abort();
    CChatWndManage* chat = nullptr;
    LoadChatWndManageObj(&chat);
    e.chat = chat;
    e.chat->SetDBObj(kOwn, e.db, &IgnoreTransfer);
    e.chat->LoginOK();
    CChatHistoryWndManage* history = nullptr;
    LoadChatHistoryWndManageObj(&history);
    e.history = history;
    e.history->SetDBObj(e.db);
    e.history->LoginOK(kOwn);
    e.org = new COrgManage();
    e.org->SetMainCallbackFunc(&IgnoreMain);
    e.org->SetOrgCallbackFunc(&IgnoreOrg);
    e.org->AttachStore(kOwn, e.db);
    CMainPanelWndDLL* panel = nullptr;
    LoadMainPanelWndManageObj(&panel);
    e.panel = panel;
    e.panel->SetDBObj(e.db);
    e.panel->LoginOk(e.org, kOwn);
    e.settings = new CSettingManage();
    e.settings->SetMainCallbackFunc(&IgnoreMain);
    e.settings->SetDBObj(e.db, "alice", "pw");
    e.refs[0] = &e.chat->m_ref;
    e.refs[1] = &e.history->m_ref;
    e.refs[2] = &e.panel->m_ref;
    e.refs[3] = &e.settings->m_ref;
    e.refs[4] = &e.org->m_ref;
    for (int i = 0; i < 5; ++i) e.idle[i] = e.refs[i]->Value();
    return 0;
}

// Work items hold a reference to their manager: once they are all back, the
// call's work has ended, and what it left behind is a finding of this input.
static void WaitForWorkItems() {
    const Entries& e = *g_e;
    for (int waited = 0; waited < 10000; ++waited) {
        bool busy = false;
        for (int i = 0; i < 5; ++i) busy = busy || e.refs[i]->Value() > e.idle[i];
        busy = busy || GetMainPanelFriendsWnd().RunningWorkers() > 0;  // counts its own workers
        busy = busy || GetOATreeManage()->RunningWorkers() > 0;        // as does the tree
        if (!busy) return;
        usleep(1000);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::Input in(data, size);
    const uint8_t entry = in.Byte() % 4;
    const unsigned argc = 1 + in.Byte() % 12;
    std::vector<CefRefPtr<CefV8Value>> args;
    // The operation: from the entry's list, or any text.
    const uint8_t first = in.Byte();
    args.push_back(CefV8Value::CreateString(first == 255 ? in.Piece() : PickName(entry, in.Byte())));
    if (first < 8 && entry == 2) args.push_back(CefV8Value::CreateString(PickName(entry, in.Byte())));  // routed pages
    while (args.size() < argc) args.push_back(Argument(in, entry));
    // The mail check dials the server the page names: only where nothing can
    // leave the machine.
    if (!g_isolated && entry == 3 && args[0]->GetStringValue().ToString() == "checkMailConfig") return 0;
    Entries& e = *g_e;
    CefRefPtr<CefV8Value> exception;
    switch (entry) {
        case 0: e.chat->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(args.size()), args.data(), &exception); break;
        case 1: e.history->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(args.size()), args.data(), &exception); break;
        case 2: e.panel->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(args.size()), args.data(), &exception); break;
        case 3: e.settings->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(args.size()), args.data(), &exception); break;
    }
    WaitForWorkItems();
    Win32Model::TakeShellExecutes();
    return 0;
}
