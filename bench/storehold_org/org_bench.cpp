// Organisation directory against raw SQLite: same library, pragmas, schema,
// indexes, rows and transaction boundaries; the raw side prepares each SQL
// text once. Prints one line per workload:
//   bench <name>: ours=<ms> baseline=<ms> ratio=<ours/baseline>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "OADatabase.h"

namespace {

using namespace bench;
using SELF_TOOLKIT::CAutoPtr;

// Has 32 parameters, bound by position in RawInsert: 19 texts, sortid as the twentieth, then 12
// more texts.
const char kInsertSql[] =
    "INSERT INTO OrgMemberInfo(jid, memberid, name, orgAccountid, departmentid, levelid, postid, "
    "orgAccountname, departmentname, levelname, postname, posttype, photo, mood, gender, mobile, "
    "telephone, email, isInternal, sortid, updateTime, acc, spellingname, abbreviationname, "
    "visible, grouplevelid, mostgrouplevelid, extend1, extend2, extend3, extend4, extend5) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// Removes every post row of the department, so a member with two posts there loses both.
const char kDeleteDeptSql[] = "DELETE FROM OrgMemberInfo where departmentid=?";
// ?1 stands in all three places, so a single bind serves them. The pattern begins with a wildcard,
// which keeps SQLite from using an index for it. LIKE ignores case for ASCII letters, so
// "zhouming" finds "Zhouming4".
const char kNameSearchSql[] =
    "SELECT * FROM OrgMemberInfo WHERE visible = '0' AND (name LIKE ?1 ESCAPE '*' OR "
    "spellingname LIKE ?1 ESCAPE '*' OR abbreviationname LIKE ?1 ESCAPE '*')";
// Used for the keywords made of digits, which can also match the two phone columns.
const char kPhoneSearchSql[] =
    "SELECT * FROM OrgMemberInfo WHERE visible = '0' AND (name LIKE ?1 ESCAPE '*' OR "
    "spellingname LIKE ?1 ESCAPE '*' OR abbreviationname LIKE ?1 ESCAPE '*' OR telephone LIKE "
    "?1 ESCAPE '*' OR mobile LIKE ?1 ESCAPE '*')";

// The two arrays list the fields in the column order of kInsertSql, and i carries the parameter
// number across them. Moving a field in one place without the other would put values in the wrong
// columns.
void RawInsert(sqlite3_stmt* s, const CMemberInfo& m) {
    const std::string* texts[] = {&m.jid,          &m.memberid,       &m.name,
                                  &m.orgAccountid, &m.departmentid,   &m.levelid,
                                  &m.postid,       &m.orgAccountname, &m.departmentname,
                                  &m.levelname,    &m.postname,       &m.posttype,
                                  &m.photo,        &m.mood,           &m.gender,
                                  &m.mobile,       &m.telephone,      &m.email,
                                  &m.isInternal};
    int i = 1;
    for (const std::string* t : texts) BindText(s, i++, *t);
    // The one integer column, which is why the texts are split in two arrays around it.
    sqlite3_bind_int(s, i++, m.sortid);
    const std::string* rest[] = {&m.updateTime, &m.acc,          &m.spellingname,
                                 &m.abbreviationname, &m.visible, &m.grouplevelid,
                                 &m.mostgrouplevelid, &m.extend1, &m.extend2,
                                 &m.extend3,    &m.extend4,      &m.extend5};
    for (const std::string* t : rest) BindText(s, i++, *t);
    if (sqlite3_step(s) != SQLITE_DONE) Die("raw insert");
    sqlite3_reset(s);
}

// Every column of every row copied out, as the store's records are filled.
size_t ReadRows(sqlite3_stmt* s) {
    size_t n = 0;
    // The same strings are reused for every row, which saves allocations. The loop below never
    // goes past these 34 places.
    std::vector<std::string> row(34);
    while (sqlite3_step(s) == SQLITE_ROW) {
        int columns = sqlite3_column_count(s);
        for (int c = 0; c < columns && c < 34; ++c) {
            const unsigned char* t = sqlite3_column_text(s, c);
            // NULL is stored as an empty string, so no text from the previous row remains.
            row[static_cast<size_t>(c)].assign(t ? reinterpret_cast<const char*>(t) : "",
                                               t ? static_cast<size_t>(sqlite3_column_bytes(s, c)) : 0);
        }
        ++n;
    }
    sqlite3_reset(s);
    return n;
}

// MakeMember picks a name by serial % 20, so this list must keep at least 20 entries.
const char* const kSurnames[] = {"Zhao", "Qian", "Sun", "Li", "Zhou", "Wu", "Zheng", "Wang",
                                 "Feng", "Chen", "Chu", "Wei", "Jiang", "Shen", "Han", "Yang",
                                 "Zhu", "Qin", "You", "Xu"};

// With kPerDepartment this makes 100,000 members. Second posts bring the rows to 55 per
// department, 110,000 in all.
constexpr int kDepartments = 2000;
constexpr int kPerDepartment = 50;

// Pads with zeros on the left and keeps the last digits if the number is too long: 7 at width 4
// gives "0007", 12345 gives "2345".
std::string Digits(long long value, int width) {
    std::string text = std::to_string(value);
    while (static_cast<int>(text.size()) < width) text = "0" + text;
    return text.substr(text.size() - static_cast<size_t>(width));
}

// The serial is unique to a member: department 3, position 7 gives 157, named "Qin Ming157". With
// second set, only the post id, name and type change. The jid and member id stay the same, so both
// rows belong to one member.
CMemberInfo MakeMember(int dept, int i, bool second) {
    long long serial = static_cast<long long>(dept) * kPerDepartment + i;
    CMemberInfo m;
    m.jid = "m" + std::to_string(serial) + "@example.com";
    m.memberid = std::to_string(100000 + serial);
    std::string surname = kSurnames[serial % 20];
    m.name = surname + " Ming" + std::to_string(serial);
    m.spellingname = surname + "ming" + std::to_string(serial);
    m.abbreviationname = surname.substr(0, 1) + "m";
    // A unit covers 100 departments, which makes 20 units.
    m.orgAccountid = "unit-" + std::to_string(dept / 100);
    m.orgAccountname = "Unit " + std::to_string(dept / 100);
    m.departmentid = "dept-" + std::to_string(dept);
    m.departmentname = "Department " + std::to_string(dept);
    m.levelid = "level-" + std::to_string(serial % 12);
    m.levelname = "Level";
    m.postid = second ? "post2-" + std::to_string(i) : "post-" + std::to_string(i % 30);
    m.postname = second ? "Deputy" : "Staff";
    m.posttype = second ? "Second" : "Main";
    m.gender = serial % 2 ? "1" : "0";
    // The factor spreads neighbouring serials over the number range, and the remainder is padded
    // to a fixed length. Serial 1 gives "13000104729". The product can pass 32 bits, so the serial
    // is a long long.
    m.mobile = "13" + Digits(serial * 104729 % 1000000000LL, 9);
    m.telephone = "8" + Digits(serial * 7919 % 10000000LL, 7);
    m.email = "m" + std::to_string(serial) + "@mail.example.com";
    m.isInternal = "1";
    // The position within the department, the same for both posts of a member. TreeCounts uses it
    // to work out the serial again.
    m.sortid = i;
    m.updateTime = "2024-05-06 07:08:09";
    m.acc = "acc" + std::to_string(serial);
    // The value that the searches and the tree count select on.
    m.visible = "0";
    m.extend2 = "http://photo.example.com/" + m.memberid;
    m.extend3 = "0";
    return m;
}

// One department's records as the directory gathers them: each member's
// main post, and for one member in ten a second post in the same department.
std::vector<CMemberInfo> DepartmentRows(int dept) {
    std::vector<CMemberInfo> rows;
    for (int i = 0; i < kPerDepartment; ++i) {
        rows.push_back(MakeMember(dept, i, false));
        // Positions 0, 10, 20, 30 and 40 get a second row, right after the main one.
        if (i % 10 == 0) rows.push_back(MakeMember(dept, i, true));
    }
    return rows;
}

// Makes a new copy of each record, owned by the list. The store takes the list over on insert,
// while g_rows has to stay whole for the raw side and for later rounds.
MemberInfoList AsList(const std::vector<CMemberInfo>& rows) {
    MemberInfoList list;
    for (const CMemberInfo& r : rows) list.push_back(CAutoPtr<CMemberInfo>(new CMemberInfo(r)));
    return list;
}

std::string g_root;

// The folder is the login up to '@', the file the full login. g_root must therefore end in a
// slash.
std::string StorePath(const std::string& login) {
    return g_root + login.substr(0, login.find('@')) + "/" + login;
}

// Creates the store if it isn't there yet. Each result needs a matching UnLoadOADatabase.
COADatabase* NewStore(const std::string& login) {
    COADatabase* db = nullptr;
    LoadOADatabase(login, &db);
    if (db->GetUserJid() != login) Die("store open");
    return db;
}

// Writes the log back into the main file and cuts it to zero length, so a later measurement starts
// without it.
void Checkpoint(const std::string& path) {
    Raw raw(path);
    raw.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

// Indexed by department number. main fills it before the first workload, and after that it is only
// read.
std::vector<std::vector<CMemberInfo>> g_rows;

// ---- dir_first_load and dir_resync ------------------------------------------------------

double OursLoad(COADatabase* db, int from, int to, bool resync) {
    // The copies are made before the clock starts, so the time covers the store's work and not the
    // building of its input.
    std::vector<MemberInfoList> lists;
    for (int d = from; d < to; ++d) lists.push_back(AsList(g_rows[static_cast<size_t>(d)]));
    auto t0 = Clock::now();
    for (int d = from; d < to; ++d) {
        // Replaces the department as a whole: its old rows go first, otherwise the insert would
        // meet the rows already there.
        if (resync) db->deleteMemberWithDID("Department", "dept-" + std::to_string(d));
        db->insertMemberInfo(std::move(lists[static_cast<size_t>(d - from)]));
    }
    return Ms(t0, Clock::now());
}

// Does what OursLoad does, in plain SQL. The statements are prepared before the clock starts.
double RawLoad(Raw& raw, int from, int to, bool resync) {
    sqlite3_stmt* ins = raw.Prepare(kInsertSql);
    sqlite3_stmt* del = raw.Prepare(kDeleteDeptSql);
    auto t0 = Clock::now();
    for (int d = from; d < to; ++d) {
        // The delete runs ahead of "begin" and so commits on its own. The inserts of a department
        // then share one transaction.
        if (resync) {
            BindText(del, 1, "dept-" + std::to_string(d));
            if (sqlite3_step(del) != SQLITE_DONE) Die("raw delete");
            sqlite3_reset(del);
        }
        raw.Exec("begin;\n");
        for (const CMemberInfo& m : g_rows[static_cast<size_t>(d)]) RawInsert(ins, m);
        raw.Exec("commit;\n");
    }
    return Ms(t0, Clock::now());
}

// Measures the first load three times, then the replacement of departments on the stores left by
// the last round. The store under oursLogin stays on disk, fully loaded, for Search and Presence.
void LoadAndResync(const std::string& oursLogin, const std::string& rawLogin) {
    std::vector<double> ours, base;
    for (int round = 0; round < 3; ++round) {
        std::string a = oursLogin, b = rawLogin;
        // Rounds 0 and 1 use stores of their own that are deleted afterwards; round 2 uses the two
        // named logins and keeps them.
        if (round < 2) {
            a = "load" + std::to_string(round) + "a@example.com";
            b = "load" + std::to_string(round) + "b@example.com";
        }
        COADatabase* db = NewStore(a);
        ours.push_back(OursLoad(db, 0, kDepartments, false));
        UnLoadOADatabase(db);
        UnLoadOADatabase(NewStore(b));  // the same schema and indexes
        {
            Raw raw(StorePath(b));
            base.push_back(RawLoad(raw, 0, kDepartments, false));
        }
        if (round < 2) {
            std::error_code ec;
            // A failure to delete goes into ec and doesn't stop the run.
            std::filesystem::remove_all(g_root + a.substr(0, a.find('@')), ec);
            std::filesystem::remove_all(g_root + b.substr(0, b.find('@')), ec);
        }
    }
    Line("dir_first_load", Median(ours), Median(base));

    // Both files get the same start, without the log left by the load.
    Checkpoint(StorePath(oursLogin));
    Checkpoint(StorePath(rawLogin));
    COADatabase* db = NewStore(oursLogin);
    Raw raw(StorePath(rawLogin));
    // The small run comes first and the full one then repeats those 200 departments. Ten times the
    // departments should take about ten times as long, so a printed ratio well above 10 means that
    // the cost per department grows. The same rows are written back, so the contents stay as they
    // were.
    double ours200 = OursLoad(db, 0, 200, true);
    double base200 = RawLoad(raw, 0, 200, true);
    double oursAll = OursLoad(db, 0, kDepartments, true);
    double baseAll = RawLoad(raw, 0, kDepartments, true);
    std::fprintf(stderr, "# dir_resync 200 departments: ours %.1f ms, baseline %.1f ms\n",
                 ours200, base200);
    std::fprintf(stderr, "# dir_resync scaling 2000/200: ours %.2f, baseline %.2f\n",
                 oursAll / ours200, baseAll / base200);
    Line("dir_resync", oursAll, baseAll);
    UnLoadOADatabase(db);
}

// ---- dir_search ----------------------------------------------------------------------------

void Search(const std::string& login) {
    COADatabase* db = NewStore(login);
    // Both sides search the same file, so they see the same rows.
    Raw raw(StorePath(login));
    sqlite3_stmt* byName = raw.Prepare(kNameSearchSql);
    sqlite3_stmt* byPhone = raw.Prepare(kPhoneSearchSql);
    struct Case {
        const char* keyword;
        sqlite3_stmt* stmt;
    } cases[] = {{"Qian Ming1", byName}, {"zhouming", byName}, {"8123", byPhone},
                 {"1390", byPhone}};
    double oursSum = 0, baseSum = 0;
    for (const Case& c : cases) {
        // The star makes the keyword's first character count as itself even if it is a wildcard:
        // "8123" becomes "%*8123%", which matches any text containing 8123.
        std::string pattern = std::string("%*") + c.keyword + "%";
        std::vector<double> o, b;
        // These are printed but not compared. The raw side returns a row for each post, so a
        // member with two posts counts twice there.
        size_t oursRows = 0, baseRows = 0;
        for (int r = 0; r < 11; ++r) {
            auto t0 = Clock::now();
            // Created inside the timed part but freed at the end of the round, after the last
            // clock reading.
            MemberInfoList list;
            db->selectMemberInfoWithLike(list, c.keyword);
            auto t1 = Clock::now();
            BindText(c.stmt, 1, pattern);
            baseRows = ReadRows(c.stmt);
            auto t2 = Clock::now();
            oursRows = list.size();
            o.push_back(Ms(t0, t1));
            b.push_back(Ms(t1, t2));
        }
        std::fprintf(stderr, "# dir_search '%s': ours %.2f ms (%zu members), baseline %.2f ms (%zu rows)\n",
                     c.keyword, Median(o), oursRows, Median(b), baseRows);
        oursSum += Median(o);
        baseSum += Median(b);
    }
    Line("dir_search", oursSum, baseSum);
    UnLoadOADatabase(db);
}

// ---- presence_burst ---------------------------------------------------------------------------

void Presence(const std::string& login) {
    COADatabase* db = NewStore(login);
    Raw raw(StorePath(login));
    // Registers departments 0, 7, 14 up to 133 before the burst, so that their online counts have
    // to be kept up during it.
    for (int d = 0; d < 20; ++d) db->RegClickDeptId("dept-" + std::to_string(d * 7));

    std::vector<std::string> jids;
    // Every fifth member, 20,000 in all, which is 10 from each department.
    for (int i = 0; i < 20000; ++i) jids.push_back("m" + std::to_string(i * 5) + "@example.com");
    auto t0 = Clock::now();
    OnlineSizeList changed;
    // The changes from all the calls gather in the same list, whose size is printed below.
    for (const std::string& jid : jids) db->SetMemberOnlineStatus(jid, "1", "jypc", changed);
    double oursSet = Ms(t0, Clock::now());

    // Raw: the departments of each member, and the counters in a map.
    sqlite3_stmt* depts = raw.Prepare("SELECT departmentid FROM OrgMemberInfo where jid = ? ");
    std::map<std::string, std::string> presence;
    std::map<std::string, int> counters;
    // The same 20 departments as on the store's side. Any other department found for a member is
    // skipped.
    for (int d = 0; d < 20; ++d) counters["dept-" + std::to_string(d * 7)] = 0;
    t0 = Clock::now();
    for (const std::string& jid : jids) {
        presence[jid] = "1";
        // One lookup per member, since the raw side keeps no map from members to departments.
        BindText(depts, 1, jid);
        while (sqlite3_step(depts) == SQLITE_ROW) {
            auto it = counters.find(reinterpret_cast<const char*>(sqlite3_column_text(depts, 0)));
            if (it != counters.end()) ++it->second;
        }
        sqlite3_reset(depts);
    }
    double baseSet = Ms(t0, Clock::now());
    std::fprintf(stderr, "# presence_burst: %zu counter changes\n", changed.size());
    Line("presence_burst_set", oursSet, baseSet);

    // 10,000 of the 20,000 go offline again, then new departments are opened.
    for (size_t i = 0; i < jids.size(); i += 2) db->SetMemberOnlineStatus(jids[i], "0", "", changed);
    // Mirrors the calls above in the raw side's map. The members going offline have serials
    // divisible by 10, which leaves 5 online in each department, at positions 5, 15, 25, 35 and
    // 45.
    for (size_t i = 0; i < jids.size(); i += 2) presence[jids[i]] = "0";
    // DISTINCT, because a member with two posts in the department must count once.
    sqlite3_stmt* members =
        raw.Prepare("SELECT DISTINCT jid FROM OrgMemberInfo where departmentid = ?");
    std::vector<double> o, b;
    for (int d = 0; d < 40; ++d) {
        // Departments 1000 to 1507, none of them registered before, so each call has to work out
        // its count from the start.
        std::string dept = "dept-" + std::to_string(1000 + d * 13);
        auto t1 = Clock::now();
        db->RegClickDeptId(dept);
        auto t2 = Clock::now();
        BindText(members, 1, dept);
        int online = 0;
        while (sqlite3_step(members) == SQLITE_ROW) {
            auto it = presence.find(reinterpret_cast<const char*>(sqlite3_column_text(members, 0)));
            // A member missing from the map never came online and counts the same as one set to
            // "0".
            if (it != presence.end() && it->second != "0") ++online;
        }
        sqlite3_reset(members);
        auto t3 = Clock::now();
        // Checked after the last clock reading, so the comparison is in neither time.
        if (db->GetClickDeptIdOnlineSize(dept)->onlineCount != online) Die("online counts differ");
        o.push_back(Ms(t1, t2));
        b.push_back(Ms(t2, t3));
    }
    Line("presence_burst_reg", Median(o), Median(b));
    UnLoadOADatabase(db);
}

// ---- dir_tree_counts ----------------------------------------------------------------------------

void TreeCounts(const std::string& login) {
    // Creates the file with the store's tables, which the raw connection below then fills.
    UnLoadOADatabase(NewStore(login));
    {
        // The block ends this connection's use before the checkpoint and before the store opens
        // the file again.
        Raw raw(StorePath(login));
        // ext2 starts empty, meaning that no member count is stored for the unit yet.
        sqlite3_stmt* unit = raw.Prepare(
            "INSERT INTO OrgUnit(itemID, name, type, path, isInternal, sortID, levelSpcope, "
            "memberCount, parentPath, see, state, minLevel, maxLevel, ext2) "
            "VALUES(?,?,?,?,0,?,0,0,?,0,0,'1','1','')");
        sqlite3_stmt* ins = raw.Prepare(kInsertSql);
        raw.Exec("begin;");
        // The caller gives both paths. A child's path is its parent's path plus four digits, so a
        // prefix match on parentPath finds everything below a node.
        auto add = [&](const std::string& id, const char* type, const std::string& path,
                       const std::string& parent, int sort) {
            BindText(unit, 1, id);
            BindText(unit, 2, "name " + id);
            BindText(unit, 3, type);
            BindText(unit, 4, path);
            sqlite3_bind_int(unit, 5, sort);
            BindText(unit, 6, parent);
            if (sqlite3_step(unit) != SQLITE_DONE) Die("raw unit");
            sqlite3_reset(unit);
        };
        add("root", "Account", "0001", "", 0);
        int nodes = 1, leaf = 0;
        // Makes 50 departments with 99 leaves each, 4,950 leaves and 5,001 nodes with the root.
        // Leaf 7 under department 3 has the path "000100030007".
        for (int a = 0; a < 50; ++a) {
            std::string pa = "0001" + Digits(a, 4);
            add("d1-" + std::to_string(a), "Department", pa, "0001", a);
            ++nodes;
            for (int b = 0; b < 99; ++b, ++leaf, ++nodes) {
                // Numbered straight through all the branches, to match the department ids given to
                // the members below.
                std::string id = "dept-" + std::to_string(leaf);
                add(id, "Department", pa + Digits(b, 4), pa, b);
            }
        }
        // The 100,000 members, spread over the leaf departments.
        for (int d = 0; d < kDepartments; ++d)
            for (CMemberInfo m : g_rows[static_cast<size_t>(d)]) {
                // Gives member serial s the leaf s % 4950, so serial 4950 is back at "dept-0".
                // Both posts of a member land in the same leaf. m is a copy, so g_rows keeps its
                // own department ids.
                m.departmentid = "dept-" + std::to_string((d * kPerDepartment + m.sortid) % leaf);
                RawInsert(ins, m);
            }
        raw.Exec("commit;");
        std::fprintf(stderr, "# dir_tree_counts: %d units and departments\n", nodes);
    }
    Checkpoint(StorePath(login));
    COADatabase* db = NewStore(login);
    Raw raw(StorePath(login));
    // Raw first call: every department's visible members counted at once.
    sqlite3_stmt* whole = raw.Prepare(
        "SELECT count(*) FROM OrgMemberInfo m JOIN OrgUnit u ON m.departmentid = u.itemID "
        "WHERE u.type = 'Department' AND u.parentPath LIKE ? ESCAPE '*' AND m.visible = '0'");
    // Reads the counts kept in ext2, one per department, instead of counting members again.
    sqlite3_stmt* stored = raw.Prepare(
        "SELECT ext2 , path ,itemID FROM OrgUnit where type = ? and parentPath like ? ESCAPE '*'");
    std::vector<double> o1, b1, o2, b2;
    for (int round = 0; round < 3; ++round) {
        // Clears the stored counts, so the first call of every round has to count anew.
        raw.Exec("UPDATE OrgUnit SET ext2 = ''");
        auto t0 = Clock::now();
        BindText(whole, 1, "*0001%");
        // Counts post rows, 110,000 here, as all are visible and sit in leaves below the root. The
        // -1 for a failed step can't equal a real count, so the check below would stop the run.
        long long rawCount = sqlite3_step(whole) == SQLITE_ROW ? sqlite3_column_int64(whole, 0) : -1;
        sqlite3_reset(whole);
        auto t1 = Clock::now();
        COADatabase::CMemberSizeInteger first;
        db->GetChildDeptPathMemberCount("0001", &first);
        auto t2 = Clock::now();
        COADatabase::CMemberSizeInteger second;
        // The same request again, now with the counts from the first call in place.
        db->GetChildDeptPathMemberCount("0001", &second);
        auto t3 = Clock::now();
        BindText(stored, 1, "Department");
        BindText(stored, 2, "*0001%");
        // Has to run after the store's calls, because it adds up the ext2 values that they leave
        // behind.
        long long sum = 0;
        while (sqlite3_step(stored) == SQLITE_ROW)
            sum += atoll(reinterpret_cast<const char*>(sqlite3_column_text(stored, 0)));
        sqlite3_reset(stored);
        auto t4 = Clock::now();
        // The first call must match a fresh count and the second the sum of the stored counts.
        if (first.memberCount != rawCount || second.memberCount != sum)
            Die("tree counts differ");
        b1.push_back(Ms(t0, t1));
        o1.push_back(Ms(t1, t2));
        o2.push_back(Ms(t2, t3));
        b2.push_back(Ms(t3, t4));
    }
    std::fprintf(stderr, "# dir_tree_counts: first call %.1f ms (target < 1000), second %.2f ms "
                 "(target < 50)\n", Median(o1), Median(o2));
    Line("dir_tree_counts_first", Median(o1), Median(b1));
    Line("dir_tree_counts_second", Median(o2), Median(b2));
    UnLoadOADatabase(db);
}

}  // namespace

int main() {
    TempDataRoot data("org-bench", nullptr);
    g_root = data.root();
    // Built once up front, so that making the rows is in no workload's time.
    for (int d = 0; d < kDepartments; ++d) g_rows.push_back(DepartmentRows(d));

    // Has to come first: Search and Presence open the store it leaves under this login and expect
    // all the members in it. TreeCounts fills a store of its own.
    LoadAndResync("ours@example.com", "raw@example.com");
    Search("ours@example.com");
    Presence("ours@example.com");
    TreeCounts("tree@example.com");

    return 0;
}
