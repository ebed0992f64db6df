// The organisation sync of a generated company (100,000 people, 50 units,
// 5,000 departments) served by prosody on loopback. Ours: loginOK until the
// sync is over, into the user's store. Baseline: a plain gloox client that
// sends the requests ours sent (same order, same stamps) to the same server,
// waits for every page of each answer and writes the same rows with raw
// SQLite (same schema and indexes, one transaction where ours has one).
// Prints for each workload:
//   bench <name>: ours=<ms> baseline=<ms> ratio=<ours/baseline>
// and "#" lines with IQs, pages, peak memory and the baseline's split.
#include <gloox/tag.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSqlite.h"
#include "OrgGenerator.h"
#include "OrgManage.h"
#include "ProsodyFixture.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

using bench::Clock;
using bench::Die;
using bench::Ms;

// ---- what ours raises -----------------------------------------------------------------

class Events {
public:
    static Events& Get() {
        static Events e;
        return e;
    }
    void Add(const std::string& kind) {
        std::lock_guard<std::mutex> g(m);
        ++counts[kind];
        cv.notify_all();
    }
    size_t Count(const std::string& kind) {
        std::lock_guard<std::mutex> g(m);
        return counts[kind];
    }
    bool WaitCount(const std::string& kind, size_t n, int ms) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return counts[kind] >= n; });
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m);
        counts.clear();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, size_t> counts;
};

int MainCallback(void* command, void*, int) {
    Events::Get().Add(static_cast<const char*>(command));
    return 0;
}

void OrgCallback(std::string kind, std::string, std::string, void*) { Events::Get().Add(kind); }

long CurrentRssKb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ---- requests as the server logged them ---------------------------------------------

struct Asked {
    std::string id, ns, detail;
};

std::string Unescape(std::string s) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (auto& e : entities) {
        size_t at = 0;
        std::string from = e.first;
        while ((at = s.find(from, at)) != std::string::npos) {
            s.replace(at, from.size(), e.second);
            at += 1;
        }
    }
    return s;
}

std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<Asked> ParseLog(const std::string& xml) {
    std::vector<Asked> out;
    std::regex req("<req ([^>]*)/>");
    std::regex attr("(\\w+)='([^']*)'");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), req); it != std::sregex_iterator(); ++it) {
        std::string attrs = (*it)[1];
        Asked a;
        for (auto at = std::sregex_iterator(attrs.begin(), attrs.end(), attr); at != std::sregex_iterator(); ++at) {
            std::string name = (*at)[1], value = Unescape((*at)[2]);
            if (name == "id") a.id = value;
            else if (name == "ns") a.ns = value;
            else if (name == "detail") a.detail = value;
        }
        out.push_back(a);
    }
    return out;
}

// Splits "a:b:c" at its first `parts - 1` colons.
std::vector<std::string> SplitDetail(const std::string& detail, size_t parts) {
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < parts) {
        size_t colon = detail.find(':', start);
        if (colon == std::string::npos) break;
        out.push_back(detail.substr(start, colon - start));
        start = colon + 1;
    }
    out.push_back(detail.substr(start));
    while (out.size() < parts) out.push_back("");
    return out;
}

std::string Text(const char* name, const std::string& value) {
    return "<" + std::string(name) + ">" + Escape(value) + "</" + name + ">";
}

// The organisation element ours sent, rebuilt from the server's log.
std::string OrganizationBody(const Asked& a, const std::string& unitId) {
    const std::string& ns = a.ns;
    if (ns == "organization:self:info:query") return "<staff>" + Text("update_time", a.detail) + "</staff>";
    if (ns == "organization:unit:and:role:privilege")
        return "<privilege><accid/>" + Text("update_time", a.detail) + "</privilege>";
    if (ns == "organization:alladdrprivilege:query") return Text("update_time", a.detail);
    if (ns == "organization:unit:query") {
        auto p = SplitDetail(a.detail, 3);
        return "<unit>" + Text("type", p[0]) + Text("accid", p[1]) + Text("update_time", p[2]) + "</unit>";
    }
    if (ns == "organization:level:query") {
        auto p = SplitDetail(a.detail, 2);
        return "<level>" + Text("account_id", p[0]) + Text("update_time", p[1]) + "</level>";
    }
    if (ns == "organization:staff:query") {
        if (a.detail.compare(0, 5, "list:") == 0)
            return "<staff dataType='list' unitId='" + Escape(unitId) + "'>" + Escape(a.detail.substr(5)) + "</staff>";
        auto p = SplitDetail(a.detail, 2);
        return "<staff><current_department>self</current_department>" + Text("department_id", p[0]) +
               Text("update_time", p[1]) + "</staff>";
    }
    // The rest (the online counts among them, whose id lists the server does
    // not log) goes out without a body.
    return "";
}

// ---- the baseline's raw store ---------------------------------------------------------

// The store file ours wrote (the one with the member table) under root.
std::string FindStore(const std::string& root) {
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (!entry.is_regular_file()) continue;
        std::string path = entry.path().string();
        if (path.size() > 4 && (path.ends_with("-wal") || path.ends_with("-shm") || path.ends_with("-journal")))
            continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            bool found = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name='OrgMemberInfo'", -1, &s,
                                            nullptr) == SQLITE_OK &&
                         sqlite3_step(s) == SQLITE_ROW;
            sqlite3_finalize(s);
            sqlite3_close(db);
            if (found) return path;
        }
    }
    return "";
}

// Tables and indexes of the organisation, as ours created them.
std::vector<std::string> SchemaOf(const std::string& storePath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Die("store open");
    sqlite3_stmt* s = nullptr;
    const char* sql =
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND tbl_name IN "
        "('OrgMemberInfo','OrgUnit','OrgLevel','LocalUpdateTime') ORDER BY type = 'index'";
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Die("schema read");
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

class RawStore {
public:
    RawStore(const std::string& path, const std::vector<std::string>& schema) {
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) Die("raw file");
        std::fclose(f);
        raw = std::make_unique<bench::Raw>(path);
        for (auto& sql : schema) raw->Exec(sql.c_str());
        memberFind = raw->Prepare("SELECT * FROM OrgMemberInfo where jid = ? AND departmentid = ?");
        memberInsert = raw->Prepare(
            "INSERT INTO OrgMemberInfo(jid, memberid, name, orgAccountid, departmentid, levelid, postid, "
            "orgAccountname, departmentname, levelname, postname, posttype, photo, mood, gender, mobile, "
            "telephone, email, isInternal, sortid, updateTime, acc, spellingname, abbreviationname, "
            "visible, grouplevelid, mostgrouplevelid, extend1, extend2, extend3, extend4, extend5) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        memberCount = raw->Prepare("SELECT count(*) FROM OrgMemberInfo where departmentid = ? AND visible = '0'");
        unitCount = raw->Prepare("UPDATE  OrgUnit SET  ext2 = ? where itemID= ?");
        unitDelete = raw->Prepare("DELETE FROM OrgUnit where itemID = ?");
        unitInsert = raw->Prepare(
            "INSERT INTO OrgUnit(itemID, name, type, path, isInternal, sortID, levelSpcope, memberCount, "
            "parentPath, see, state, minLevel, maxLevel, ext1, ext2, ext3, ext4, ext5, ext6, ext7, ext8) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        unitState = raw->Prepare("UPDATE  OrgUnit SET  state = ? where itemID= ?");
        unitLevels = raw->Prepare("UPDATE  OrgUnit SET  minLevel = ?, maxLevel = ? where itemID= ?");
        unitsBelow = raw->Prepare("SELECT itemID FROM OrgUnit where path like ? AND type = 'Department'");
        levelDelete = raw->Prepare("DELETE FROM OrgLevel where orgAccountID = ? AND levelId = ?");
        levelInsert = raw->Prepare(
            "INSERT INTO OrgLevel(levelId, name, orgAccountID, level, sortID, groupLevelID, extend1, extend2, "
            "extend3, extend4, extend5) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
        stampDelete = raw->Prepare("DELETE FROM LocalUpdateTime where type = ? AND typeid = ?");
        stampInsert = raw->Prepare(
            "INSERT INTO LocalUpdateTime(type, typeid, updateTime, ext1, ext2, ext3, ext4, ext5, ext6, ext7, "
            "ext8, ext9, ext10) VALUES(?,?,?,'','','','','','','','','','')");
    }

    void Begin() { raw->Exec("BEGIN"); }
    void Commit() { raw->Exec("COMMIT"); }

    void Stamp(const std::string& type, const std::string& id, const std::string& value) {
        Begin();
        Run(Bind(stampDelete, {type, id}));
        Run(Bind(stampInsert, {type, id, value}));
        Commit();
    }
    void Member(const gloox::Tag* tag) {
        Bind(memberFind, {tag->findAttribute("J"), tag->findAttribute("D")});
        while (sqlite3_step(memberFind) == SQLITE_ROW) {
        }
        sqlite3_reset(memberFind);
        static const char* const attrs[] = {"J",  "I",  "N",  "A", "D", "L", "P", "AM", "DM", "LM", "PM",
                                            "PT", "H",  "M",  "G", "Y", "T", "E", "W",  "S",  "UT", "ACC",
                                            "PYQ", "PYJ"};
        int i = 1;
        for (const char* a : attrs) {
            if (i == 20) sqlite3_bind_int(memberInsert, i++, std::atoi(tag->findAttribute(a).c_str()));
            else bench::BindText(memberInsert, i++, tag->findAttribute(a));
        }
        // visible, group levels, USE and the photo fields
        const std::string rest[] = {"0", "", "", tag->findAttribute("USE"), "", "0", "", ""};
        for (auto& r : rest) bench::BindText(memberInsert, i++, r);
        Run(memberInsert);
    }
    void DeptCount(const std::string& dept) {
        Bind(memberCount, {dept});
        int n = sqlite3_step(memberCount) == SQLITE_ROW ? sqlite3_column_int(memberCount, 0) : 0;
        sqlite3_reset(memberCount);
        Run(Bind(unitCount, {std::to_string(n), dept}));
    }
    void Unit(const gloox::Tag* tag) {
        Begin();
        Run(Bind(unitDelete, {tag->findAttribute("I")}));
        const std::string path = tag->findAttribute("P");
        bench::BindText(unitInsert, 1, tag->findAttribute("I"));
        bench::BindText(unitInsert, 2, tag->findAttribute("N"));
        bench::BindText(unitInsert, 3, tag->findAttribute("T"));
        bench::BindText(unitInsert, 4, path);
        sqlite3_bind_int(unitInsert, 5, std::atoi(tag->findAttribute("W").c_str()));
        sqlite3_bind_int(unitInsert, 6, std::atoi(tag->findAttribute("S").c_str()));
        sqlite3_bind_int(unitInsert, 7, std::atoi(tag->findAttribute("L").c_str()));
        sqlite3_bind_int(unitInsert, 8, std::atoi(tag->findAttribute("C").c_str()));
        bench::BindText(unitInsert, 9, path.size() < 4 ? path : path.substr(0, path.size() - 4));
        sqlite3_bind_int(unitInsert, 10, 0);
        sqlite3_bind_int(unitInsert, 11, 0);
        const std::string rest[] = {"1", "1", tag->findAttribute("USE"), tag->findAttribute("C"), "", "", "", "", "", ""};
        int i = 12;
        for (auto& r : rest) bench::BindText(unitInsert, i++, r);
        Run(unitInsert);
        Commit();
    }
    void Level(const gloox::Tag* tag) {
        Begin();
        Run(Bind(levelDelete, {tag->findAttribute("ACCOUNTID"), tag->findAttribute("ID")}));
        Bind(levelInsert, {tag->findAttribute("ID"), tag->findAttribute("NAME"), tag->findAttribute("ACCOUNTID"),
                           tag->findAttribute("LEVEL")});
        sqlite3_bind_int(levelInsert, 5, std::atoi(tag->findAttribute("SORTID").c_str()));
        const std::string rest[] = {tag->findAttribute("IDENTITYTAG"), tag->findAttribute("USE"), "", "", "", ""};
        int i = 6;
        for (auto& r : rest) bench::BindText(levelInsert, i++, r);
        Run(levelInsert);
        Commit();
    }
    void UnitLevels(const std::string& unit) { Run(Bind(unitLevels, {"1", "5", unit})); }
    void UnitState(const std::string& unit, int state) {
        sqlite3_bind_int(unitState, 1, state);
        bench::BindText(unitState, 2, unit);
        Run(unitState);
    }
    // The departments of a unit (by path) get their member counts.
    void CountBelow(const std::string& path) {
        Bind(unitsBelow, {path + "%"});
        std::vector<std::string> ids;
        while (sqlite3_step(unitsBelow) == SQLITE_ROW)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(unitsBelow, 0)));
        sqlite3_reset(unitsBelow);
        for (auto& id : ids) DeptCount(id);
    }

private:
    sqlite3_stmt* Bind(sqlite3_stmt* s, std::initializer_list<std::string> values) {
        int i = 1;
        for (auto& v : values) bench::BindText(s, i++, v);
        return s;
    }
    void Run(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) Die(sqlite3_errmsg(raw->db));
        sqlite3_reset(s);
    }

    std::unique_ptr<bench::Raw> raw;
    sqlite3_stmt *memberFind, *memberInsert, *memberCount, *unitCount, *unitDelete, *unitInsert, *unitState,
        *unitLevels, *unitsBelow, *levelDelete, *levelInsert, *stampDelete, *stampInsert;
};

// ---- the baseline client ---------------------------------------------------------------

class PlainClient : public TestPeer {
public:
    using TestPeer::TestPeer;

    // Sends one request and pumps until its last page came; the rows of
    // every page go to the raw store inside one transaction per answer.
    void Ask(const Asked& a, const std::string& unitId, RawStore& store) {
        m_store = &store;
        m_ns = a.ns;
        m_id = "b" + std::to_string(++m_serial);
        m_done = false;
        m_open = false;
        SendXml("<iq type='get' id='" + m_id + "'><query xmlns='jabber:iq:norvik:office-auto'><organization xmlns='" +
                Escape(a.ns) + "'>" + OrganizationBody(a, unitId) + "</organization></query></iq>");
        while (!m_done && !disconnected) recv(10000);
        if (disconnected) Die("baseline client disconnected");
    }
    size_t pages = 0;
    double sqliteMs = 0;

    void handleTag(gloox::Tag* tag) override {
        if (tag->name() != "iq" || m_id.empty() || tag->findAttribute("id") != m_id) {
            // Log-in steps go to gloox; nothing is kept.
            gloox::Client::handleTag(tag);
            return;
        }
        ++pages;
        const gloox::Tag* query = tag->findChild("query");
        const gloox::Tag* org = query ? query->findChild("organization") : nullptr;
        auto t0 = Clock::now();
        m_done = Page(org);
        sqliteMs += Ms(t0, Clock::now());
    }

private:
    static bool Last(const gloox::Tag* list) {
        return !list || list->findAttribute("total") == list->findAttribute("current");
    }
    static std::string Child(const gloox::Tag* t, const char* name) {
        const gloox::Tag* c = t ? t->findChild(name) : nullptr;
        return c ? c->cdata() : "";
    }

    // One page of the answer to the current request; true on its last page.
    bool Page(const gloox::Tag* org) {
        if (!org) return true;
        RawStore& s = *m_store;
        if (m_ns == "organization:staff:query") {
            const gloox::Tag* info = org->findChild("info");
            const gloox::Tag* staff = info ? info->findChild("staff") : nullptr;
            if (!staff) return true;
            if (!m_open) {
                s.Begin();
                m_open = true;
            }
            for (const gloox::Tag* row : staff->findChildren("jid")) s.Member(row);
            if (!Last(staff)) return false;
            s.Commit();
            std::vector<std::pair<std::string, std::string>> depts;
            if (const gloox::Tag* list = info->findChild("deptidlist")) {
                std::string text = list->cdata();
                size_t start = 0;
                while (start < text.size()) {
                    size_t end = text.find(';', start);
                    if (end == std::string::npos) end = text.size();
                    std::string entry = text.substr(start, end - start);
                    size_t comma = entry.find(',');
                    depts.emplace_back(entry.substr(0, comma),
                                       comma == std::string::npos ? "" : entry.substr(comma + 1));
                    start = end + 1;
                }
            } else {
                depts.emplace_back(Child(info, "department_id"), Child(info, "update_time"));
            }
            for (auto& d : depts) {
                s.DeptCount(d.first);
                s.Stamp("USERS", d.first, d.second);
            }
            return true;
        }
        if (m_ns == "organization:level:query") {
            const gloox::Tag* levels = org->findChild("levels");
            if (!levels) return true;
            for (const gloox::Tag* row : levels->findChildren("level")) s.Level(row);
            if (!Last(levels)) return false;
            std::string account = Child(levels, "account_id");
            s.Stamp("LEVEL", account, Child(levels, "update_time"));
            s.UnitLevels(account);
            return true;
        }
        if (m_ns == "organization:unit:query") {
            const gloox::Tag* units = org->findChild("units");
            if (!units) return true;
            for (const gloox::Tag* row : units->findChildren("unit")) m_units.push_back(row->clone());
            if (!Last(units)) return false;
            for (auto* u : m_units) {
                s.Unit(u);
                delete u;
            }
            m_units.clear();
            std::string accid = Child(units, "accid");
            if (!accid.empty()) {
                s.UnitState(accid, 1);
                if (accid != orgtest::kGroupRoot) s.CountBelow(m_unitPaths[accid]);
                m_deptStamp[accid] = Child(units, "update_time");
            } else {
                for (const gloox::Tag* row : units->findChildren("unit"))
                    m_unitPaths[row->findAttribute("I")] = row->findAttribute("P");
                s.Stamp("ACCOUNT", "", Child(units, "update_time"));
            }
            return true;
        }
        if (const gloox::Tag* list = org->findChild("privileges")) return Last(list);
        if (const gloox::Tag* pi = org->findChild("privilegeinfo"))
            return pi->findAttribute("all") == pi->findAttribute("index");
        return true;
    }

public:
    // The end of a unit: its state and DEPT stamp.
    void FinishUnit(const std::string& unit, RawStore& s) {
        auto t0 = Clock::now();
        s.UnitState(unit, 2);
        s.Stamp("DEPT", unit, m_deptStamp[unit]);
        sqliteMs += Ms(t0, Clock::now());
    }

private:
    RawStore* m_store = nullptr;
    std::string m_ns, m_id;
    bool m_done = false, m_open = false;
    int m_serial = 0;
    std::vector<gloox::Tag*> m_units;
    std::map<std::string, std::string> m_unitPaths, m_deptStamp;
};

struct Replay {
    double ms = 0, sqliteMs = 0;
    size_t iqs = 0, pages = 0;
};

Replay RunBaseline(PlainClient& client, const std::vector<Asked>& log, RawStore& store) {
    Replay r;
    size_t pagesBefore = client.pages;
    double sqliteBefore = client.sqliteMs;
    std::string unit;
    auto t0 = Clock::now();
    for (const Asked& a : log) {
        if (a.ns == "organization:level:query") {
            if (!unit.empty()) client.FinishUnit(unit, store);
            unit = SplitDetail(a.detail, 2)[0];
        }
        client.Ask(a, unit, store);
    }
    if (!unit.empty()) client.FinishUnit(unit, store);
    r.ms = Ms(t0, Clock::now());
    r.iqs = log.size();
    r.pages = client.pages - pagesBefore;
    r.sqliteMs = client.sqliteMs - sqliteBefore;
    return r;
}

// ---- ours -------------------------------------------------------------------------------

class Bench {
public:
    Bench() {
        UseTemporaryDataHome();
        ProsodyServer::Options options;
        options.logLevel = "warn";
        m_server = std::make_unique<ProsodyServer>(options);
        if (!m_server->AddUser("alice", "secret") || !m_server->AddUser("admin", "secret")) Die("prosody users");
        if (!m_server->Start()) Die(m_server->error().c_str());
        m_control = std::make_unique<TestPeer>("admin", "secret", m_server->port());
        if (!m_control->Login()) Die("control login");
        m_plain = std::make_unique<PlainClient>("alice", "secret", m_server->port(), "plain");
        if (!m_plain->Login()) {
            std::fprintf(stderr, "error %d auth %d\n", static_cast<int>(m_plain->lastError), static_cast<int>(m_plain->authError()));
            Die("baseline login");
        }
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;
        wirelink_setTlsSettings(tls);
        LinkRecorder::Get().Install();
        UseTestTiming(nullptr);
        ConfigureSession(m_server->port(), "alice@localhost", "alice", "", "secret", "2");
        if (wirelink_start() != 0 || !LinkRecorder::Get().WaitFor("callback", "ok")) Die("session");
    }
    ~Bench() {
        m_plain.reset();
        m_control.reset();
        wirelink_stop();
    }

    std::string Control(const std::string& name, const std::string& attrs, const std::string& type = "set") {
        std::string id = "c" + std::to_string(++m_controls);
        return m_control->Request("<iq type='" + type + "' to='localhost' id='" + id + "'><" + name +
                                      " xmlns='urn:vantro:test' " + attrs + "/></iq>",
                                  id, 120000);
    }
    void Load(const orgtest::Org& org) {
        std::string path = m_server->folder() + "/org.txt";
        if (!org.Write(path)) Die("org file");
        auto t0 = Clock::now();
        if (Control("orgload", "file='" + path + "'").find("result") == std::string::npos) Die("orgload");
        std::printf("# organisation loaded by the server in %.0f ms\n", Ms(t0, Clock::now()));
        Control("orgset", "pagesize='200' delay='0' omit=''");
    }
    std::vector<Asked> Log() {
        return ParseLog(Control("orglog", "user='alice' clear='1'", "get"));
    }

    // loginOK, the forced refresh once the panel is up (as the main
    // program does), until no pass runs any more; ms.
    double Sync(COrgManage* org, bool expectFull, double* toUpdateOk) {
        size_t opened = Events::Get().Count("openMainWnd");
        size_t loaded = Events::Get().Count("update_org_ok");
        auto t0 = Clock::now();
        org->loginOK("alice@localhost", "1.0");
        if (!Events::Get().WaitCount("openMainWnd", opened + 1, 60000)) Die("main panel never opened");
        org->StartUpdateOrg();
        peakRssKb = CurrentRssKb();
        auto sample = [&] {
            auto now = Clock::now();
            if (now - lastSample < std::chrono::milliseconds(20)) return;
            lastSample = now;
            peakRssKb = std::max(peakRssKb, CurrentRssKb());
        };
        if (expectFull) {
            while (!Events::Get().WaitCount("update_org_ok", loaded + 1, 20)) {
                sample();
                if (Ms(t0, Clock::now()) > 600000) Die("no update_org_ok");
            }
            if (toUpdateOk) *toUpdateOk = Ms(t0, Clock::now());
        }
        Clock::time_point end;
        for (;;) {
            while (org->IsPassRunning()) {
                sample();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            end = Clock::now();
            // A pass asked for by a late trigger may still start.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!org->IsPassRunning()) break;
        }
        return Ms(t0, end);
    }

    // The server's peak resident size (KiB), from its pid file.
    long ServerPeakKb() {
        FILE* f = std::fopen((m_server->folder() + "/prosody.pid").c_str(), "r");
        if (!f) return 0;
        long pid = 0;
        if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
        std::fclose(f);
        FILE* st = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
        if (!st) return 0;
        char line[256];
        long kb = 0;
        while (std::fgets(line, sizeof line, st))
            if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
        std::fclose(st);
        return kb;
    }

    long peakRssKb = 0;
    Clock::time_point lastSample;
    std::unique_ptr<ProsodyServer> m_server;
    std::unique_ptr<TestPeer> m_control;
    std::unique_ptr<PlainClient> m_plain;
    int m_controls = 0;
};

std::map<std::string, size_t> CountByNs(const std::vector<Asked>& log) {
    std::map<std::string, size_t> out;
    for (auto& a : log) ++out[a.ns];
    return out;
}

void Report(const char* name, double ours, const Replay& base, const std::vector<Asked>& log, long peakKb,
            long rssBeforeKb, long serverPeakKb) {
    bench::Line(name, ours, base.ms);
    std::printf("#   %s: IQs=%zu pages=%zu; baseline split: raw SQLite %.0f ms, network and parsing %.0f ms\n",
                name, base.iqs, base.pages, base.sqliteMs, base.ms - base.sqliteMs);
    std::string byNs;
    for (auto& [ns, n] : CountByNs(log)) {
        byNs.append(1, ' ').append(ns, ns.find(':') + 1, std::string::npos);
        byNs.append(1, '=').append(std::to_string(n));
    }
    std::printf("#   %s: requests by kind:%s\n", name, byNs.c_str());
    std::printf("#   %s: our RSS before %ld KiB, peak during the sync %ld KiB; server peak so far %ld KiB\n", name,
                rssBeforeKb, peakKb, serverPeakKb);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::TempDataRoot home("vantro-org-bench", "ORG_BENCH_KEEP");
    Bench b;

    orgtest::Spec spec;
    spec.units = 50;
    spec.departments = 5000;
    spec.people = 100000;
    spec.maxDepth = 4;
    spec.levels = 7;
    orgtest::Org org = orgtest::Org::Generate(spec);
    std::printf("# organisation: %zu people, %zu member rows, %zu units, %zu departments, %zu levels\n",
                org.PeopleCount(), org.members.size(), org.Units().size(), org.Departments().size(),
                org.levels.size());
    b.Load(org);
    org = orgtest::Org();  // the server keeps its own copy

    COrgManage::SetTickSource(nullptr);

    // ---- first sync, batch mode
    std::string storeRoot = home.root() + "first";
    std::filesystem::create_directories(storeRoot + "/Vantro");
    setenv("XDG_DATA_HOME", storeRoot.c_str(), 1);
    wirelink_setServerInfo("oa_norvik", "1");
    wirelink_setServerInfo("UPDATE_ORG_TIME", "");
    b.Log();
    long rssBefore = CurrentRssKb();
    CAutoPtr<COrgManage> ours(new COrgManage());
    ours->SetMainCallbackFunc(MainCallback);
    ours->SetOrgCallbackFunc(OrgCallback);
    ours->regXm();
    double toUpdateOk = 0;
    double first = b.Sync(ours.get(), true, &toUpdateOk);
    long peakFirst = b.peakRssKb;
    std::vector<Asked> firstLog = b.Log();
    MemberInfoList rows;
    ours->GetDatabase()->SelectAllMember(rows);
    std::printf("# first sync: update_org_ok after %.0f ms, passes over after %.0f ms; %zu member rows listed\n",
                toUpdateOk, first, rows.size());
    rows.clear();

    std::string store = FindStore(storeRoot);
    if (store.empty()) Die("store file not found");
    std::vector<std::string> schema = SchemaOf(store);
    std::string rawFirst = home.root() + "raw-first.db";
    Replay firstBase;
    {
        RawStore raw(rawFirst, schema);
        firstBase = RunBaseline(*b.m_plain, firstLog, raw);
        b.Log();

        // ---- the second sync: nothing changed
        ours->logout();
        long rssAgain = CurrentRssKb();
        double again = b.Sync(ours.get(), false, nullptr);
        long peakAgain = b.peakRssKb;
        std::vector<Asked> againLog = b.Log();
        Replay againBase = RunBaseline(*b.m_plain, againLog, raw);
        b.Log();
        Report("org_first_sync", first, firstBase, firstLog, peakFirst, rssBefore, b.ServerPeakKb());
        Report("org_resync_nochange", again, againBase, againLog, peakAgain, rssAgain, b.ServerPeakKb());
    }
    ours->logout();
    ours = nullptr;

    // ---- first sync, one people request per department
    std::string perRoot = home.root() + "perdept";
    std::filesystem::create_directories(perRoot + "/Vantro");
    setenv("XDG_DATA_HOME", perRoot.c_str(), 1);
    wirelink_setServerInfo("oa_norvik", "0");
    wirelink_setServerInfo("UPDATE_ORG_TIME", "");
    b.Log();
    long rssBefore2 = CurrentRssKb();
    CAutoPtr<COrgManage> per(new COrgManage());
    per->SetMainCallbackFunc(MainCallback);
    per->SetOrgCallbackFunc(OrgCallback);
    per->regXm();
    double perMs = b.Sync(per.get(), true, nullptr);
    long peakPer = b.peakRssKb;
    std::vector<Asked> perLog = b.Log();
    {
        RawStore raw(home.root() + "raw-perdept.db", schema);
        Replay perBase = RunBaseline(*b.m_plain, perLog, raw);
        Report("org_first_sync_perdept", perMs, perBase, perLog, peakPer, rssBefore2, b.ServerPeakKb());
    }
    per->logout();
    per = nullptr;
    return 0;
}
