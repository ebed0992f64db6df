// Shared by the organisation benchmarks: the baseline that replays what our
// client asked the organisation service (from the server's request log)
// with a plain gloox client, writing the same rows with raw SQLite into a
// store of the same schema.
#pragma once

#include <gloox/tag.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "OrgGenerator.h"
#include "WirelinkTestSupport.h"

namespace orgreplay {

using bench::Clock;
using bench::Die;
using bench::Ms;

// ---- requests as the server logged them ---------------------------------------------

struct Asked {
    // ns picks the request body in OrganizationBody and the answer handling in Page; detail holds
    // the request's values, joined by colons. The logged id is kept, but PlainClient::Ask sends
    // ids of its own.
    std::string id, ns, detail;
};

inline std::string Unescape(std::string s) {
    // The order matters: &amp; must come last. The text "&amp;lt;" then ends as "&lt;", as it was
    // before escaping; with &amp; first it would be decoded twice and end as "<".
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (auto& e : entities) {
        size_t at = 0;
        std::string from = e.first;
        while ((at = s.find(from, at)) != std::string::npos) {
            s.replace(at, from.size(), e.second);
            // Every replacement is one character long, so one step moves past it and the new
            // character is not searched again.
            at += 1;
        }
    }
    return s;
}

// One pass over the input, so the ampersands it writes are never escaped again. Both quote
// characters are covered because the results are also put inside single-quoted attributes.
inline std::string Escape(const std::string& s) {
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

inline std::vector<Asked> ParseLog(const std::string& xml) {
    std::vector<Asked> out;
    // Keeps the order of the log, which RunBaseline depends on. An element matches only if no raw
    // ">" stands between "<req " and "/>", so attribute values must have it escaped.
    std::regex req("<req ([^>]*)/>");
    std::regex attr("(\\w+)='([^']*)'");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), req); it != std::sregex_iterator(); ++it) {
        std::string attrs = (*it)[1];
        Asked a;
        for (auto at = std::sregex_iterator(attrs.begin(), attrs.end(), attr); at != std::sregex_iterator(); ++at) {
            // Unescaped only after the attributes are split, so an escaped apostrophe in a value
            // cannot end that value early.
            std::string name = (*at)[1], value = Unescape((*at)[2]);
            if (name == "id") a.id = value;
            else if (name == "ns") a.ns = value;
            else if (name == "detail") a.detail = value;
        }
        // Added even when attributes are absent; the fields without one stay empty.
        out.push_back(a);
    }
    return out;
}

// Splits "a:b:c" at its first `parts - 1` colons.
inline std::vector<std::string> SplitDetail(const std::string& detail, size_t parts) {
    // The last part keeps any further colons: "a:b:c" in 2 parts gives "a" and "b:c". Too few
    // colons are made up with empty strings, "a" in 3 parts giving "a", "" and "", so callers can
    // index up to parts - 1 without a check.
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

inline std::string Text(const char* name, const std::string& value) {
    // Only the value is escaped. The name goes into both tags as it stands and has to be a valid
    // element name.
    return "<" + std::string(name) + ">" + Escape(value) + "</" + name + ">";
}

// The organisation element ours sent, rebuilt from the server's log.
inline std::string OrganizationBody(const Asked& a, const std::string& unitId) {
    // Each branch undoes the way the log packed that request's values into detail. The namespaces
    // are compared whole, and one that is not listed falls through to the empty body.
    const std::string& ns = a.ns;
    if (ns == "organization:self:info:query") return "<staff>" + Text("update_time", a.detail) + "</staff>";
    if (ns == "organization:unit:and:role:privilege")
        return "<privilege><accid/>" + Text("update_time", a.detail) + "</privilege>";
    // Here update_time stands directly under the organization element, with no wrapper around it.
    if (ns == "organization:alladdrprivilege:query") return Text("update_time", a.detail);
    if (ns == "organization:unit:query") {
        // A detail of "Unit:u7:120" gives type "Unit", accid "u7" and update_time "120"; values
        // the log left out become empty elements.
        auto p = SplitDetail(a.detail, 3);
        return "<unit>" + Text("type", p[0]) + Text("accid", p[1]) + Text("update_time", p[2]) + "</unit>";
    }
    if (ns == "organization:level:query") {
        auto p = SplitDetail(a.detail, 2);
        return "<level>" + Text("account_id", p[0]) + Text("update_time", p[1]) + "</level>";
    }
    if (ns == "organization:staff:query") {
        // This form has to be tested first, or SplitDetail below would take the word "list" for a
        // department id. The text after the five characters of "list:" is sent as one piece, and
        // the unit comes from the caller because detail does not hold it.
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
inline std::string FindStore(const std::string& root) {
    // If root cannot be opened, the error code makes the range empty and the result is the empty
    // string, which is also the answer when no file has the table.
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (!entry.is_regular_file()) continue;
        std::string path = entry.path().string();
        // SQLite's side files lie next to the store and are not databases of their own.
        if (path.size() > 4 && (path.ends_with("-wal") || path.ends_with("-shm") || path.ends_with("-journal")))
            continue;
        // Opening reads nothing yet, so a file that is no database usually gets past the open and
        // fails in the prepare. The statement is then null, which sqlite3_finalize accepts.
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
inline std::vector<std::string> SchemaOf(const std::string& storePath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Die("store open");
    sqlite3_stmt* s = nullptr;
    // The comparison in ORDER BY is 0 for tables and 1 for indexes, so each table is created
    // before the indexes on it. Indexes are found through tbl_name, which names the table they
    // belong to. Those SQLite makes itself for UNIQUE or PRIMARY KEY have no sql text and are left
    // out; they come back with their table.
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
        // Opening with "w" empties a file left from an earlier run, so the CREATE statements below
        // do not meet tables that already exist.
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) Die("raw file");
        std::fclose(f);
        raw = std::make_unique<bench::Raw>(path);
        // The schema has to be in place before the statements are prepared, since SQLite looks up
        // tables and columns at that moment.
        for (auto& sql : schema) raw->Exec(sql.c_str());
        memberFind = raw->Prepare("SELECT * FROM OrgMemberInfo where jid = ? AND departmentid = ?");
        memberInsert = raw->Prepare(
            "INSERT INTO OrgMemberInfo(jid, memberid, name, orgAccountid, departmentid, levelid, postid, "
            "orgAccountname, departmentname, levelname, postname, posttype, photo, mood, gender, mobile, "
            "telephone, email, isInternal, sortid, updateTime, acc, spellingname, abbreviationname, "
            "visible, grouplevelid, mostgrouplevelid, extend1, extend2, extend3, extend4, extend5) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // Counts the rows whose visible is '0', the value Member writes into each row it inserts.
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

    // Nested: only the outermost pair opens and commits, so a caller can
    // put a whole replay into one transaction.
    void Begin() {
        // Only the step from 0 to 1 sends BEGIN, as SQLite refuses a BEGIN inside a transaction.
        // With an outer Begin held, the pair inside Stamp moves depth from 1 to 2 and back and
        // sends nothing.
        if (depth++ == 0) raw->Exec("BEGIN");
    }
    void Commit() {
        // Each Commit must match an earlier Begin; the one that brings depth back to 0 writes the
        // transaction.
        if (--depth == 0) raw->Exec("COMMIT");
    }

    void Stamp(const std::string& type, const std::string& id, const std::string& value) {
        // Delete and insert together replace the row for this type and id, so repeated stamps
        // leave one row. The transaction keeps the table from being seen without it.
        Begin();
        Run(Bind(stampDelete, {type, id}));
        Run(Bind(stampInsert, {type, id, value}));
        Commit();
    }
    void Member(const gloox::Tag* tag) {
        // The rows found are read and dropped, and the insert below runs whatever the lookup gave.
        // It is there for its share of the work, not for its result.
        Bind(memberFind, {tag->findAttribute("J"), tag->findAttribute("D")});
        while (sqlite3_step(memberFind) == SQLITE_ROW) {
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so
        // without this the next Member call could not bind its values.
        sqlite3_reset(memberFind);
        // The order is that of the first 24 columns of memberInsert, from jid to abbreviationname.
        // Adding or moving a name shifts every later column.
        static const char* const attrs[] = {"J",  "I",  "N",  "A", "D", "L", "P", "AM", "DM", "LM", "PM",
                                            "PT", "H",  "M",  "G", "Y", "T", "E", "W",  "S",  "UT", "ACC",
                                            "PYQ", "PYJ"};
        int i = 1;
        for (const char* a : attrs) {
            // Parameter 20 is sortid, attribute S, the only one bound as a number; a missing S
            // gives 0.
            if (i == 20) sqlite3_bind_int(memberInsert, i++, std::atoi(tag->findAttribute(a).c_str()));
            else bench::BindText(memberInsert, i++, tag->findAttribute(a));
        }
        // visible, group levels, USE and the photo fields
        const std::string rest[] = {"0", "", "", tag->findAttribute("USE"), "", "0", "", ""};
        for (auto& r : rest) bench::BindText(memberInsert, i++, r);
        Run(memberInsert);
    }
    void DeptCount(const std::string& dept) {
        // The count comes from the member rows already in the store, so it has to run after the
        // Member calls for that department. The result goes into ext2 of the unit's row as text;
        // if there is no such row, the update changes nothing.
        Bind(memberCount, {dept});
        int n = sqlite3_step(memberCount) == SQLITE_ROW ? sqlite3_column_int(memberCount, 0) : 0;
        sqlite3_reset(memberCount);
        Run(Bind(unitCount, {std::to_string(n), dept}));
    }
    void Unit(const gloox::Tag* tag) {
        Begin();
        // Removes the unit's old row first, so a unit sent again replaces itself. The state,
        // levels and counts written by the later updates are lost with it and have to be set
        // again.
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
        // The parent's path is the unit's own without its last four characters: "00010002" gives
        // "0001" and "0001" gives the empty string. A path shorter than four characters is kept
        // whole.
        bench::BindText(unitInsert, 9, path.size() < 4 ? path : path.substr(0, path.size() - 4));
        sqlite3_bind_int(unitInsert, 10, 0);
        // A new row starts with state 0; UnitState later sets 1 when the unit's list is in and 2
        // when the unit is finished.
        sqlite3_bind_int(unitInsert, 11, 0);
        // Fills parameters 12 to 21, minLevel to ext8. The server's count C goes into ext2 here as
        // well as into memberCount above, and DeptCount later overwrites only ext2.
        const std::string rest[] = {"1", "1", tag->findAttribute("USE"), tag->findAttribute("C"), "", "", "", "", "", ""};
        int i = 12;
        for (auto& r : rest) bench::BindText(unitInsert, i++, r);
        Run(unitInsert);
        Commit();
    }
    void Level(const gloox::Tag* tag) {
        Begin();
        // A level is known by account and id together, so the same id under another account stays.
        Run(Bind(levelDelete, {tag->findAttribute("ACCOUNTID"), tag->findAttribute("ID")}));
        // Binds parameters 1 to 4; sortID follows as number 5 and the rest from 6 on, which makes
        // up the 11 columns.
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
        // The pattern "0001%" matches the unit's own path and every path that begins with it; the
        // statement keeps only rows of type Department.
        Bind(unitsBelow, {path + "%"});
        // The ids are collected and the query reset before any count is written, because DeptCount
        // updates OrgUnit, the very table this query walks.
        std::vector<std::string> ids;
        while (sqlite3_step(unitsBelow) == SQLITE_ROW)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(unitsBelow, 0)));
        sqlite3_reset(unitsBelow);
        for (auto& id : ids) DeptCount(id);
    }

private:
    sqlite3_stmt* Bind(sqlite3_stmt* s, std::initializer_list<std::string> values) {
        // Binds from parameter 1 upwards in list order. Bindings survive a reset, so each use has
        // to bind all of its parameters or it would write values of the row before.
        int i = 1;
        for (auto& v : values) bench::BindText(s, i++, v);
        return s;
    }
    void Run(sqlite3_stmt* s) {
        // For statements that return no rows: SQLITE_ROW would end the program just as an error
        // does. The reset makes the statement ready for the next Bind.
        if (sqlite3_step(s) != SQLITE_DONE) Die(sqlite3_errmsg(raw->db));
        sqlite3_reset(s);
    }

    std::unique_ptr<bench::Raw> raw;
    int depth = 0;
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
        // The request's state is set before the send, since handleTag reads it as soon as the
        // answer comes. A fresh id for each request keeps a late answer to an earlier one from
        // being taken for this one.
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
        // m_id is empty until the first Ask, so everything during log-in goes to gloox. Later only
        // stanzas with the current id are counted as pages.
        if (tag->name() != "iq" || m_id.empty() || tag->findAttribute("id") != m_id) {
            // Log-in steps go to gloox; nothing is kept.
            gloox::Client::handleTag(tag);
            return;
        }
        ++pages;
        const gloox::Tag* query = tag->findChild("query");
        const gloox::Tag* org = query ? query->findChild("organization") : nullptr;
        // The time covers walking the page's elements as well as the SQLite calls; gloox has
        // parsed the XML before this point.
        auto t0 = Clock::now();
        m_done = Page(org);
        sqliteMs += Ms(t0, Clock::now());
    }

private:
    static bool Last(const gloox::Tag* list) {
        // The two attributes are compared as text. A list that has neither counts as its own last
        // page, as both read as empty, and so does a missing list; otherwise Ask would go on
        // waiting for a page.
        return !list || list->findAttribute("total") == list->findAttribute("current");
    }
    static std::string Child(const gloox::Tag* t, const char* name) {
        const gloox::Tag* c = t ? t->findChild(name) : nullptr;
        return c ? c->cdata() : "";
    }

    // One page of the answer to the current request; true on its last page.
    bool Page(const gloox::Tag* org) {
        // An answer without the organization element, such as an error, ends the request with
        // nothing stored.
        if (!org) return true;
        RawStore& s = *m_store;
        if (m_ns == "organization:staff:query") {
            const gloox::Tag* info = org->findChild("info");
            const gloox::Tag* staff = info ? info->findChild("staff") : nullptr;
            if (!staff) return true;
            // The transaction opens on the first page and stays open across the following ones,
            // with m_open keeping later pages from raising the depth again.
            if (!m_open) {
                s.Begin();
                m_open = true;
            }
            for (const gloox::Tag* row : staff->findChildren("jid")) s.Member(row);
            if (!Last(staff)) return false;
            // Commits the member rows before the counts and stamps. Unless a caller holds an outer
            // Begin, each of those then commits by itself.
            s.Commit();
            std::vector<std::pair<std::string, std::string>> depts;
            // The list reads "d1,100;d2,200", which gives d1 with stamp 100 and d2 with 200. An
            // entry without a comma gets an empty stamp, and a closing semicolon adds no entry.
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
                // Without a list the answer is about one department, named in info itself.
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
            // Levels are written page by page, each in its own transaction; the stamp and the
            // unit's level range wait for the last page.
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
            // The rows belong to the page's tag, which does not outlive its handling, so copies
            // are kept until the last page. m_units owns them, and the loop below deletes each one
            // after writing it.
            for (const gloox::Tag* row : units->findChildren("unit")) m_units.push_back(row->clone());
            if (!Last(units)) return false;
            for (auto* u : m_units) {
                s.Unit(u);
                delete u;
            }
            m_units.clear();
            std::string accid = Child(units, "accid");
            // An accid means the answer lists what is inside one unit; without it, the answer
            // lists the units themselves and gives the paths used for later ones.
            if (!accid.empty()) {
                s.UnitState(accid, 1);
                // The path must have been stored by an earlier answer without accid. The group
                // root gets no counts here.
                if (accid != orgtest::kGroupRoot) s.CountBelow(m_unitPaths[accid]);
                // Only remembered here. FinishUnit writes it as the DEPT stamp once the unit's
                // other requests have been replayed.
                m_deptStamp[accid] = Child(units, "update_time");
            } else {
                for (const gloox::Tag* row : units->findChildren("unit"))
                    m_unitPaths[row->findAttribute("I")] = row->findAttribute("P");
                s.Stamp("ACCOUNT", "", Child(units, "update_time"));
            }
            return true;
        }
        // Privileges are not stored; the two checks here only find out whether more pages follow.
        if (const gloox::Tag* list = org->findChild("privileges")) return Last(list);
        if (const gloox::Tag* pi = org->findChild("privilegeinfo"))
            return pi->findAttribute("all") == pi->findAttribute("index");
        return true;
    }

public:
    // The end of a unit: its state and DEPT stamp.
    void FinishUnit(const std::string& unit, RawStore& s) {
        // This runs outside handleTag, so its SQLite time has to be added separately.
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
    // ms is the whole replay on the clock and includes sqliteMs; iqs counts requests sent and
    // pages the answers received, which is more when an answer comes in several parts.
    double ms = 0, sqliteMs = 0;
    size_t iqs = 0, pages = 0;
};

inline Replay RunBaseline(PlainClient& client, const std::vector<Asked>& log, RawStore& store) {
    Replay r;
    // The client's counters run on over its whole life, so the figures of this replay are
    // differences from here.
    size_t pagesBefore = client.pages;
    double sqliteBefore = client.sqliteMs;
    std::string unit;
    auto t0 = Clock::now();
    for (const Asked& a : log) {
        // A level query marks the start of a unit: a detail of "u7:120" makes u7 the current one,
        // after the unit before it has been finished. Requests ahead of the first level query go
        // out with an empty unit id.
        if (a.ns == "organization:level:query") {
            if (!unit.empty()) client.FinishUnit(unit, store);
            unit = SplitDetail(a.detail, 2)[0];
        }
        client.Ask(a, unit, store);
    }
    // No level query follows the last unit, so it is finished here, still inside the measured
    // time.
    if (!unit.empty()) client.FinishUnit(unit, store);
    r.ms = Ms(t0, Clock::now());
    r.iqs = log.size();
    r.pages = client.pages - pagesBefore;
    r.sqliteMs = client.sqliteMs - sqliteBefore;
    return r;
}


}  // namespace orgreplay
