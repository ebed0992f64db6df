// The main panel's people search ("getMemberInfoWithLike") over 100,000
// members for a keyword that matches about 10,000, from the call up to the
// result text posted to the frame, against the raw LIKE query with the same
// bound pattern, the same per-member presence and photo look-ups and cJSON
// printing of the same keys. Prints:
//   bench panel_search: ours=<ms> baseline=<ms> ratio=<ours/baseline>
#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "Deployment.h"
#include "MainPanelWnd.h"
#include "OrgRecords.h"
#include "win32_model.h"

namespace {

using namespace bench;
using SELF_TOOLKIT::CAutoPtr;

// With kMembers at 100,000 and one name in ten starting with "Zed", both sides should find 10,000
// rows.
constexpr int kMembers = 100000;
constexpr int kRuns = 7;
const char* const kKeyword = "Zed";

std::string OwnJid() { return "bench@example.com"; }
int NoCallback(void*, void*, int) { return 0; }

// Fills the store through its own insert call, then marks every third member online, so both sides
// search the same rows.
void Seed(COADatabase* db) {
    MemberInfoList list;
    for (int i = 0; i < kMembers; ++i) {
        CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = "p" + std::to_string(i) + "@example.com";
        // Member 20 becomes "Zed 20" and member 21 "Member 21". The spelling name, "member20",
        // does not contain the keyword, so a row matches through its name alone.
        m->name = (i % 10 == 0 ? "Zed " : "Member ") + std::to_string(i);
        m->spellingname = "member" + std::to_string(i);
        m->memberid = "mid" + std::to_string(i);
        m->posttype = "Main";
        m->postname = "Engineer";
        m->orgAccountid = "u1";
        m->departmentid = "d" + std::to_string(i % 50);
        m->extend2 = "https://photos.example.com/p" + std::to_string(i) + ".png";
        // The baseline's WHERE clause asks for visible = '0'; a member seeded with another value
        // would drop out of its result.
        m->visible = "0";
        list.push_back(m);
    }
    if (db->insertMemberInfo(list) != 0) Die("seed");
    OnlineSizeList changed;
    // Ids 0, 3, 6 and so on go online, 33,334 in all. Of the 10,000 matches, those with an id
    // divisible by 30 are online, so both outcomes of the presence look-up occur.
    for (int i = 0; i < kMembers; i += 3)
        db->SetMemberOnlineStatus("p" + std::to_string(i) + "@example.com", "1", "jypc", changed);
}

void Add(cJSON* o, const char* k, const std::string& v) { cJSON_AddItemToObject(o, k, cJSON_CreateString(v.c_str())); }

// A NULL column becomes an empty string. The text is fetched before its byte count, so the count
// refers to the UTF-8 form just returned.
std::string Col(sqlite3_stmt* s, int c) {
    const unsigned char* t = sqlite3_column_text(s, c);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, c))) : std::string();
}

// Finds a column by its name in the result, because SELECT * leaves positions to the table's
// definition. Nothing is returned after Die, so it must not come back.
int ColumnIndex(sqlite3_stmt* s, const char* name) {
    for (int c = 0; c < sqlite3_column_count(s); ++c)
        if (std::string(sqlite3_column_name(s, c)) == name) return c;
    Die(name);
}

size_t Baseline(Raw& raw, const std::map<std::string, std::string>& presence) {
    sqlite3_stmt* s = raw.Prepare(
        "SELECT * FROM OrgMemberInfo WHERE visible = '0' AND (name LIKE ?1 ESCAPE '*' OR spellingname LIKE ?1 "
        "ESCAPE '*' OR abbreviationname LIKE ?1 ESCAPE '*')");
    const int jidCol = ColumnIndex(s, "jid"), nameCol = ColumnIndex(s, "name"),
              postCol = ColumnIndex(s, "postname"), photoCol = ColumnIndex(s, "extend2");
    // ?1 appears three times in the query but is one parameter, so a single bind of "%Zed%" serves
    // all three columns.
    BindText(s, 1, std::string("%") + kKeyword + "%");
    cJSON* items = cJSON_CreateArray();
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Every column copied out, as the store fills a record.
        std::vector<std::string> row(size_t(sqlite3_column_count(s)));
        for (size_t c = 0; c < row.size(); ++c) row[c] = Col(s, int(c));
        const std::string& jid = row[size_t(jidCol)];
        const std::string& photo = row[size_t(photoCol)];
        auto p = presence.find(jid);
        std::string online = p == presence.end() ? "" : p->second;
        cJSON* it = cJSON_CreateObject();
        Add(it, "id", jid);
        Add(it, "name", row[size_t(nameCol)]);
        // Local file photos are sent as an empty string. compare accepts a photo shorter than
        // seven characters, so an empty one passes through unchanged.
        Add(it, "photo", photo.compare(0, 7, "file://") == 0 ? std::string() : photo);
        Add(it, "accountName", row[size_t(postCol)]);
        // A member with no presence entry, or with an empty status, is written as "0".
        Add(it, "online", online.empty() ? "0" : online);
        Add(it, "datetime", "");
        Add(it, "messageLink", "");
        Add(it, "messagetype", "");
        // The array now owns the object, as msg will own the array and root will own msg; deleting
        // root at the end frees the whole tree.
        cJSON_AddItemToArray(items, it);
    }
    sqlite3_reset(s);
    cJSON* msg = cJSON_CreateObject();
    Add(msg, "type", "people");
    Add(msg, "searchtext", kKeyword);
    cJSON_AddItemToObject(msg, "dataList", items);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", msg);
    char* text = cJSON_Print(root);
    // The length is taken before the printed text is freed; it is the function's result and shows
    // that output was produced.
    size_t printed = std::string(text).size();
    cJSON_free(text);
    cJSON_Delete(root);
    return printed;
}

// The panel's frame runs the work posted to it, as the program's does.
CMainPanelWndDLL* g_panel = nullptr;
// Hands a message to the panel first and to the default procedure when the panel does not return
// 0. g_panel is null while the window is being created and again during teardown, so those
// messages skip the panel.
LRESULT CALLBACK Frame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (g_panel && g_panel->MyWndProc(h, m, w, l) == 0) return 0;
    return DefWindowProcW(h, m, w, l);
}

// The page's end of the panel's calls: the size of the last text.
size_t g_lastText = 0;
void RecordPageCall(void*, void*, const char*, const char* text, const char*) {
    g_lastText = text ? std::string(text).size() : 0;
    CCommonWnd::ReleaseCallJsMemory(const_cast<char*>(text));  // the bridge takes the copy over
}

// Runs what was posted to the frame; the size of the last page call's text.
size_t Drain(HWND frame) {
    // Cleared first, so that a run without a page call returns 0 and not the size left by the run
    // before.
    g_lastText = 0;
    MSG msg;
    while (PeekMessageW(&msg, frame, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return g_lastText;
}

}  // namespace

int main() {
    TempDataRoot root("panel-search-bench", "VANTRO_BENCH_KEEP");
    SetOwnJidSource(&OwnJid);
    Win32Model::UseVirtualClock();
    COADatabase* raw = nullptr;
    if (LoadOADatabase(OwnJid(), &raw) != 0 || !raw) Die("store");
    CAutoPtr<COADatabase> db(raw);
    Seed(db.get());

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Frame;
    wc.lpszClassName = L"PanelSearchBenchFrame";
    RegisterClassExW(&wc);
    HWND frame =
        CreateWindowExW(0, L"PanelSearchBenchFrame", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);

    CMainPanelWndDLL* panel = nullptr;
    LoadMainPanelWndManageObj(&panel);
    panel->m_hWnd = frame;
    panel->m_pfnCallJs = &RecordPageCall;
    panel->m_pCallJsHost = panel;  // any host: the recorder ignores it
    g_panel = panel;
    panel->SetMainCallbackFunc(&NoCallback);
    panel->SetDBObj(db.get());

    std::map<std::string, std::string> presence;
    // Copied into a plain map before the clock starts, so the baseline pays for one look-up per
    // matching member but not for building the map.
    for (auto& [jid, status] : db->GetMemberIsonlineList()) presence[jid] = status.status;

    const std::string login = OwnJid();
    Raw base(root.root() + login.substr(0, login.find('@')) + "/" + login);

    std::vector<double> ours, baseline;
    size_t oursSize = 0, baseSize = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto a = Clock::now();
        panel->GetMemberInfoWithLike(kKeyword);
        auto b = Clock::now();
        ours.push_back(Ms(a, b));
        // Drained after b is taken, so dispatching the posted result and the page call stay out of
        // the measured time. It also leaves no result of this run queued for the next.
        oursSize = Drain(frame);
        auto c = Clock::now();
        baseSize = Baseline(base, presence);
        auto d = Clock::now();
        baseline.push_back(Ms(c, d));
    }
    // Only the last run's sizes are checked. Ours is 0 if draining led to no page call with text.
    if (oursSize == 0 || baseSize == 0) Die("nothing printed");
    Line("panel_search", Median(ours), Median(baseline));

    // Cleared before DestroyWindow, whose messages go through Frame and must no longer reach the
    // panel.
    g_panel = nullptr;
    panel->m_hWnd = nullptr;
    DestroyWindow(frame);
    UnLoadMainPanelWndManageObj();
    // The panel was given a bare pointer to this store, so main lets go of its hold only after the
    // panel is unloaded.
    db = CAutoPtr<COADatabase>();
    return 0;
}
