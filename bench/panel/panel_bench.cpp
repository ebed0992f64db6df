// The main panel's "ALL" list (store reads, per-item look-ups, JSON pages
// posted to a frame) against raw SQLite with the same rows, queries and
// per-item look-ups (group, first member row, presence) and cJSON printing
// the same items in pages. Prints:
//   bench panel_list_all: ours=<ms> baseline=<ms> ratio=<ours/baseline>
#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "Deployment.h"
#include "GroupRecords.h"
#include "MainPanelWnd.h"
#include "OrgRecords.h"
#include "win32_model.h"

namespace {

using namespace bench;
using SELF_TOOLKIT::CAutoPtr;

// By the rules in Seed, these are 200 groups, 1000 people with a member row and 800 people without
// one, so the look-ups both hit and miss.
constexpr int kChats = 2000;
constexpr int kOas = 5000;
// An odd number, so the median has a middle run to fall on.
constexpr int kRuns = 7;

// This address also names the store: main opens the file named after it in the folder named after
// the part before the "@".
std::string OwnJid() { return "bench@example.com"; }
int NoCallback(void*, void*, int) { return 0; }

std::string ChatJid(int i) {
    return i % 10 == 0 ? "g" + std::to_string(i) + "@group.example.com" : "p" + std::to_string(i) + "@example.com";
}

// Fills our store through its own insert calls; the baseline later reads the same file, so both
// sides see the same rows.
void Seed(COADatabase* db) {
    for (int i = 0; i < kChats; ++i) {
        const std::string jid = ChatJid(i);
        if (i % 10 == 0) {
            CAutoPtr<CGroupInfo> g = new CGroupInfo();
            g->groupID = jid;
            g->name = "Group " + std::to_string(i);
            g->type = "4";
            g->ext2 = "https://photos.example.com/g" + std::to_string(i) + ".png";
            db->insertGroupInfo(g.get());
        } else if (i % 2 == 1) {
            CAutoPtr<CMemberInfo> m = new CMemberInfo();
            m->jid = jid;
            m->name = "Member " + std::to_string(i);
            // Only odd numbers get a member row, so the ids are mid1, mid3 and so on up to
            // mid1999.
            m->memberid = "mid" + std::to_string(i);
            m->posttype = "Main";
            m->orgAccountid = "u1";
            m->departmentid = "d" + std::to_string(i % 50);
            m->extend2 = "https://photos.example.com/p" + std::to_string(i) + ".png";
            m->visible = "0";
            db->insertMemberInfo(m.get());
        }
        CAutoPtr<CRecentlyMsg> r = new CRecentlyMsg();
        r->itemid = jid;
        r->name = "entry " + std::to_string(i);
        // Runs from 1 to 5 and is never 0, so the unread filter keeps every chat; over 2000 chats
        // the sum is 6000.
        r->unreadmsg = 1 + i % 5;
        r->msgtype = "chat";
        r->fromjid = jid;
        r->fromname = r->name;
        r->body = "the last message of conversation " + std::to_string(i);
        // The day runs from 10 to 27, always two digits, so sorting the dates as text also sorts
        // them by time.
        r->datatime = "2024-03-" + std::to_string(10 + i % 18) + " 10:00:00";
        r->ext2 = "msg" + std::to_string(i);
        db->insertJyRecentlyMsg(r);
    }
    // Each of the four type lists below holds at least one of these: 1 is in the first, 5 and 6 in
    // the second, 7 in the third, 13 and 17 in the fourth.
    const char* types[] = {"5", "17", "1", "7", "6", "13"};
    OaMsgList oas;
    for (int i = 0; i < kOas; ++i) {
        CAutoPtr<COaMsg> m = new COaMsg();
        m->messageid = std::to_string(100000 + i);
        m->messagetype = types[i % 6];
        m->messagelink = "https://oa.example.com/item/" + std::to_string(i);
        m->content = "approval request number " + std::to_string(i);
        m->createtime = "2024-03-" + std::to_string(10 + i % 18) + " 09:00:00";
        // Gives 200 different senders, mid1 to mid399, odd numbers only, so each one has a member
        // row to be found.
        m->sendmemberid = "mid" + std::to_string(1 + 2 * (i % 200));
        m->sendname = "Sender " + std::to_string(i % 200);
        oas.push_back(m);
    }
    db->insertOaListMsg(oas);
}

// ---- Baseline ---------------------------------------------------------------------------

std::string Col(sqlite3_stmt* s, int c) {
    // A NULL column becomes an empty string. The text is fetched before its length, the order
    // SQLite asks for, and copied because the pointer is good only until the statement moves on.
    const unsigned char* t = sqlite3_column_text(s, c);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, c))) : std::string();
}

// Every column of the current row copied out, as the store fills a record.
std::vector<std::string> Row(sqlite3_stmt* s) {
    std::vector<std::string> row(size_t(sqlite3_column_count(s)));
    for (size_t c = 0; c < row.size(); ++c) row[c] = Col(s, int(c));
    return row;
}

// cJSON copies the text, and the new string item belongs to the object, so nothing has to be freed
// here.
void Add(cJSON* o, const char* k, const std::string& v) { cJSON_AddItemToObject(o, k, cJSON_CreateString(v.c_str())); }

// Local "Y-M-D h:m:s" as seconds since 1970, as the store's rows get it.
std::string Seconds(const std::string& text) {
    // Text without all six numbers gives an empty string. For 2024-03-10 the year becomes 124 and
    // the month 2, as struct tm counts from 1900 and from 0; tm_isdst = -1 leaves it to mktime to
    // find out whether summer time applies.
    struct tm t {};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        return std::string();
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return std::to_string(static_cast<int64_t>(mktime(&t)));
}

const char* const kGroupLists[] = {"1,2,4,16,19,20,21,22,23,24,34,26,32", "6,29,11,30,5,14", "7,8,9,10,31,3,40",
                                   "u8,nc,12,13,15,17,27,35,36,41,42,18,25,28,33,101,941745,745819,941746"};
// Paired with kGroupLists by position, so a list added or moved there needs the same here.
const char* const kLabels[] = {"norviktype1", "norviktype2", "norviktype3", "norviktype4"};

// The piece after the last comma is added after the loop, so "5,17" gives two codes and a list
// without a comma gives one.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
        out.push_back(list.substr(start, comma - start));
    out.push_back(list.substr(start));
    return out;
}

// Does the whole list once: counts, reads both tables, looks up each item and prints the pages.
// Returns the total length of the JSON, which lets main check that work was done.
size_t Baseline(Raw& raw, const std::map<std::string, std::string>& presence) {
    std::map<std::string, std::string> labels;
    for (int g = 0; g < 4; ++g)
        for (const std::string& code : Split(kGroupLists[g])) labels[code] = kLabels[g];
    int count = 0;
    for (const char* list : kGroupLists) {
        std::vector<std::string> codes = Split(list);
        std::string sql = "SELECT count(*) FROM OaMsg where status = ? and ext1 <> '1' and messagetype in (?";
        // The text already holds one placeholder, so a list of seven codes adds six more.
        // Parameter 1 is the status, so the codes are bound from 2 to 8.
        for (size_t i = 1; i < codes.size(); ++i) sql += ",?";
        sqlite3_stmt* s = raw.Prepare(sql + ")");
        BindText(s, 1, "0");
        for (size_t i = 0; i < codes.size(); ++i) BindText(s, int(i) + 2, codes[i]);
        if (sqlite3_step(s) == SQLITE_ROW) count += sqlite3_column_int(s, 0);
        sqlite3_reset(s);
    }
    // The timestamp comes after the table's own columns, which is why it is read as column 21
    // below.
    sqlite3_stmt* chats = raw.Prepare(
        "SELECT *, strftime('%s',datatime) as timestamp FROM JyRecentlyMsg WHERE ext1 <> '1' AND unreadmsg <> '0' "
        "ORDER BY toptime DESC, datatime DESC");
    sqlite3_stmt* oas = raw.Prepare("SELECT * FROM OaMsg WHERE ext1 <> '1' AND status = '0' ORDER BY createtime DESC");
    sqlite3_stmt* group = raw.Prepare("SELECT * FROM OaJyGroupInfo where groupID= ? ");
    sqlite3_stmt* member = raw.Prepare("SELECT * FROM OrgMemberInfo where jid = ?");
    sqlite3_stmt* sender = raw.Prepare("SELECT jid FROM OrgMemberInfo where memberid = ? ");
    struct Chat {
        std::string itemid, name, toptime, msgtype, fromjid, fromname, unread, body, datatime, ext2, ts;
    };
    struct Oa {
        std::string id, type, link, content, created, sender, sendname, status, toptime, ts;
    };
    std::vector<Chat> chatRows;
    while (sqlite3_step(chats) == SQLITE_ROW) {
        std::vector<std::string> r = Row(chats);
        // The numbers are positions in SELECT *, so a column added or moved in the table changes
        // what they pick.
        chatRows.push_back({r[1], r[2], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[12], r[21]});
        // The unread messages of each chat are added to the OA counts from above; the sum goes
        // into every page as unreadCount.
        count += sqlite3_column_int(chats, 8);
    }
    sqlite3_reset(chats);
    std::vector<Oa> oaRows;
    while (sqlite3_step(oas) == SQLITE_ROW) {
        std::vector<std::string> r = Row(oas);
        // The time is left empty here and filled on the next line from the row's creation time.
        oaRows.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], ""});
        oaRows.back().ts = Seconds(oaRows.back().created);
    }
    sqlite3_reset(oas);
    const std::string countText = std::to_string(count);

    // Remembers each sender's address, so 5000 items from 200 senders need 200 queries instead of
    // 5000.
    std::map<std::string, std::string> senders;
    size_t printed = 0, c = 0, o = 0;
    // A page takes up to 20 OA items and then up to 20 chats, until both lists are used up. With
    // 5000 and 2000 rows that is 250 pages: 100 with 40 items and 150 with OA items only.
    while (c < chatRows.size() || o < oaRows.size()) {
        cJSON* items = cJSON_CreateArray();
        for (int n = 0; n < 20 && o < oaRows.size(); ++n, ++o) {
            const Oa& r = oaRows[o];
            auto known = senders.find(r.sender);
            if (known == senders.end()) {
                std::string jid;
                BindText(sender, 1, r.sender);
                while (sqlite3_step(sender) == SQLITE_ROW) jid = Col(sender, 0);
                sqlite3_reset(sender);
                // A sender without a member row gets an address made from the id; it is remembered
                // too, so the miss is not asked again.
                if (jid.empty()) jid = r.sender + "@example.com";
                known = senders.emplace(r.sender, jid).first;
            }
            // A type found in none of the lists falls under the fourth label.
            auto label = labels.find(r.type);
            cJSON* it = cJSON_CreateObject();
            Add(it, "itemid", r.id);
            Add(it, "photo", "");
            Add(it, "online", "0");
            Add(it, "name", r.sendname);
            Add(it, "state", r.toptime);
            Add(it, "fromtype", label == labels.end() ? "norviktype4" : label->second);
            Add(it, "messagetype", r.type);
            Add(it, "messageLink", r.link);
            Add(it, "fromjid", known->second);
            Add(it, "fromname", r.sendname);
            Add(it, "body", r.content);
            Add(it, "unreadmsg", r.status);
            Add(it, "datetime", r.created);
            Add(it, "timestamp", r.ts);
            cJSON_AddItemToArray(items, it);
        }
        for (int n = 0; n < 20 && c < chatRows.size(); ++n, ++c) {
            const Chat& r = chatRows[c];
            // The chat entry's own name stays, with no photo, when the look-up finds no row, as
            // for the 800 people seeded without one.
            std::string name = r.name, photo;
            const bool isGroup = r.itemid.find("@group.") != std::string::npos;
            if (isGroup) {
                BindText(group, 1, r.itemid);
                // Stepped once, since only the first row counts; the reset then makes the
                // statement ready for the next address, also when there was no row.
                if (sqlite3_step(group) == SQLITE_ROW) {
                    std::vector<std::string> g = Row(group);
                    name = g[1];
                    photo = g[15];
                }
                sqlite3_reset(group);
            } else {
                BindText(member, 1, r.itemid);
                if (sqlite3_step(member) == SQLITE_ROW) {
                    std::vector<std::string> m = Row(member);
                    name = m[2];
                    photo = m[29];
                }
                sqlite3_reset(member);
            }
            // Presence is a look-up in memory, not a query; an address missing from the map counts
            // as offline.
            auto p = presence.find(r.itemid);
            cJSON* it = cJSON_CreateObject();
            Add(it, "itemid", r.itemid);
            Add(it, "isgroup", isGroup ? "1" : "0");
            Add(it, "photo", photo);
            Add(it, "online", p == presence.end() ? "0" : p->second);
            Add(it, "name", name);
            Add(it, "state", r.toptime);
            Add(it, "fromtype", "im");
            Add(it, "messagetype", r.msgtype);
            Add(it, "messageLink", "");
            Add(it, "fromjid", r.fromjid);
            Add(it, "fromname", r.fromname);
            Add(it, "body", r.body);
            Add(it, "unreadmsg", r.unread);
            Add(it, "datetime", r.datatime);
            Add(it, "timestamp", r.ts);
            Add(it, "msgid", r.ext2);
            cJSON_AddItemToArray(items, it);
        }
        cJSON* msg = cJSON_CreateObject();
        Add(msg, "type", "ALL");
        Add(msg, "unreadCount", countText);
        // The array now belongs to msg, and msg goes to root below, so the one delete of root
        // frees the whole page.
        cJSON_AddItemToObject(msg, "dataList", items);
        cJSON* root = cJSON_CreateObject();
        cJSON_AddItemToObject(root, "MSG", msg);
        // The printed text is a separate allocation that deleting root does not free.
        char* text = cJSON_Print(root);
        printed += std::string(text).size();
        cJSON_free(text);
        cJSON_Delete(root);
    }
    return printed;
}

// The panel's frame runs the work posted to it, as the program's does;
// without a browser host each page call frees its own text.
CMainPanelWndDLL* g_panel = nullptr;
// A result of 0 from the panel means the message was handled; anything else goes to the default
// procedure. While g_panel is null, as during the window's creation and destruction, the default
// procedure gets everything.
LRESULT CALLBACK Frame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (g_panel && g_panel->MyWndProc(h, m, w, l) == 0) return 0;
    return DefWindowProcW(h, m, w, l);
}

// Runs what was posted to the frame.
void Drain(HWND frame) {
    // Runs until the frame's queue is empty, so work posted by the messages being handled is run
    // too.
    MSG msg;
    while (PeekMessageW(&msg, frame, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace

int main() {
    // Created first, because the store is made under it and the baseline's path is built from it.
    TempDataRoot root("panel-bench", "VANTRO_BENCH_KEEP");
    SetOwnJidSource(&OwnJid);
    Win32Model::UseVirtualClock();
    COADatabase* raw = nullptr;
    if (LoadOADatabase(OwnJid(), &raw) != 0 || !raw) Die("store");
    CAutoPtr<COADatabase> db(raw);
    Seed(db.get());

    // The class must be registered before the window is created. The window is a 1 x 1 popup that
    // is never shown; it only has to receive messages.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Frame;
    wc.lpszClassName = L"PanelBenchFrame";
    RegisterClassExW(&wc);
    HWND frame = CreateWindowExW(0, L"PanelBenchFrame", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);

    CMainPanelWndDLL* panel = nullptr;
    LoadMainPanelWndManageObj(&panel);
    panel->m_hWnd = frame;
    // From here on the frame passes its messages to the panel.
    g_panel = panel;
    panel->SetMainCallbackFunc(&NoCallback);
    panel->SetDBObj(db.get());

    // Read once, outside the timing, and shared by all the baseline's runs.
    std::map<std::string, std::string> presence;
    for (auto& [jid, status] : db->GetMemberIsonlineList()) presence[jid] = status.status;

    const std::string login = OwnJid();
    Raw base(root.root() + login.substr(0, login.find('@')) + "/" + login);

    std::vector<double> ours, baseline;
    size_t printed = 0;
    // The two sides take turns within each run, so a slow phase of the machine touches both rather
    // than just one.
    for (int run = 0; run < kRuns; ++run) {
        auto a = Clock::now();
        panel->SelectMsgList("ALL");
        auto b = Clock::now();
        ours.push_back(Ms(a, b));
        // Runs the posted work between the two timed stretches, so it counts towards neither and
        // does not pile up for the next run.
        Drain(frame);
        auto c = Clock::now();
        printed += Baseline(base, presence);
        auto d = Clock::now();
        baseline.push_back(Ms(c, d));
    }
    if (printed == 0) Die("baseline printed nothing");
    Line("panel_list_all", Median(ours), Median(baseline));

    // Cleared before the window goes, so that the messages sent during its destruction no longer
    // reach the panel.
    g_panel = nullptr;
    panel->m_hWnd = nullptr;
    DestroyWindow(frame);
    UnLoadMainPanelWndManageObj();
    // The panel was given a bare pointer to this store, so the store is let go only after the
    // panel is unloaded.
    db = CAutoPtr<COADatabase>();
    return 0;
}
