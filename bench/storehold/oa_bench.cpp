// OA unread counts and type lists against raw SQLite: same library, pragmas,
// schema, indexes and rows; the raw side prepares each SQL text once.
// Prints one line per call and one for the sum:
//   bench <name>: ours=<ms> baseline=<ms> ratio=<ours/baseline>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "OADatabase.h"

namespace {

using namespace bench;

// Every month has 28 days here and every year 12 such months, so each result is a valid date and
// later seconds give texts that sort later. Second 19,399,903 is day 224, the first day of the
// ninth month: "2015-09-01 12:51:43".
std::string TimeText(long long second) {
    long long day = second / 86400 % 28, month = second / (86400LL * 28) % 12;
    long long year = 2015 + second / (86400LL * 28 * 12);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", year, month + 1,
                  day + 1, second / 3600 % 24, second / 60 % 60, second % 60);
    return buf;
}

// TypeCode turns 0 to 39 into "101" to "140".
const int kTypes = 40;
std::string TypeCode(int i) { return std::to_string(101 + i); }

// Writes the rows through a plain connection. The tables must already exist, which is why Run
// opens and closes the store once before calling this.
void Fill(const std::string& path) {
    Raw raw(path);
    // One transaction spans both tables. Without it each of the 202,000 inserts would commit on
    // its own.
    raw.Exec("BEGIN;");
    sqlite3_stmt* oa = raw.Prepare(
        "INSERT INTO OaMsg(messageid, messagetype, messagelink, content, createtime, "
        "sendmemberid, sendname, status, toptime, ext1, ext2, ext3, ext4, ext5, ext6, ext7, ext8, "
        "ext9, ext10, readtime) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Message i is the i-th newest but one. One in twenty is unread; read
    // ones older than the newest 10,000 have expired and left the lists;
    // one in a hundred is pinned.
    unsigned seed = 12345;
    // A small generator with a fixed seed, so each run gets the same rows. Unsigned arithmetic
    // wraps by definition, and the result lies between 0 and 32,767. Messages draw in the order
    // unread, pinned, type; another order would change the data.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    const int kMessages = 200000;
    for (int i = 0; i < kMessages; ++i) {
        std::string id = std::to_string(5000000 + i);
        bool unread = next() % 20 == 0;
        bool pinned = next() % 100 == 0;
        // createtime grows with i, so the rows kept whatever their state are 190,000 to 199,999.
        // Below that, a message that is read and not pinned gets ext1 '1', which the list queries
        // filter out.
        bool removed = !unread && !pinned && i < kMessages - 10000;
        BindText(oa, 1, id);
        BindText(oa, 2, TypeCode(static_cast<int>(next() % kTypes)));
        BindText(oa, 3, "http://oa.example.com/item/" + id);
        BindText(oa, 4, "Please review and approve request number " + id);
        BindText(oa, 5, TimeText(static_cast<long long>(i) * 97));
        BindText(oa, 6, "member" + std::to_string(i % 300));
        BindText(oa, 7, "Sender " + std::to_string(i % 300));
        BindText(oa, 8, unread ? "0" : "1");
        // An unpinned row has an empty toptime. Under ORDER BY toptime DESC empty text comes last,
        // so pinned messages lead the list.
        BindText(oa, 9, pinned ? TimeText(i) : "");
        BindText(oa, 10, removed ? "1" : "");
        for (int c = 11; c <= 19; ++c) BindText(oa, c, "");
        sqlite3_bind_int64(oa, 20, unread ? 0 : 1420000000 + i);
        if (sqlite3_step(oa) != SQLITE_DONE) Die("fill OaMsg");
        sqlite3_reset(oa);
    }
    sqlite3_stmt* recent = raw.Prepare(
        "INSERT INTO JyRecentlyMsg(itemid, name, online, toptime, msgtype, fromjid, fromname, "
        "unreadmsg, body, datatime, ext1, ext2, ext3, ext4, ext5, ext6, ext7, ext8, ext9, ext10) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (int i = 0; i < 2000; ++i) {
        // Entries 0 to 4 carry fixed ids that are not peer addresses; the other 1,995 are ordinary
        // peers.
        std::string peer = i < 5 ? (i == 0 ? std::string("00000001")
                                            : "OaMsg_NorVik_Type_" + std::to_string(i))
                                 : "peer" + std::to_string(i) + "@example.com";
        BindText(recent, 1, peer);
        BindText(recent, 2, "Peer " + std::to_string(i));
        BindText(recent, 3, "1");
        BindText(recent, 4, i % 50 == 0 ? TimeText(i) : "");
        BindText(recent, 5, "chat");
        BindText(recent, 6, peer);
        BindText(recent, 7, "Peer " + std::to_string(i));
        sqlite3_bind_int(recent, 8, i % 7);
        BindText(recent, 9, "last message text");
        BindText(recent, 10, TimeText(i * 600LL));
        // Entries with ext1 '1' are left out of the unread sum. That is every thirteenth one, 154
        // of the 2,000.
        BindText(recent, 11, i % 13 == 0 ? "1" : "0");
        for (int c = 12; c <= 20; ++c) BindText(recent, c, "");
        if (sqlite3_step(recent) != SQLITE_DONE) Die("fill JyRecentlyMsg");
        sqlite3_reset(recent);
    }
    raw.Exec("COMMIT;");
    // Moves the rows from the write-ahead log into the main file, so the timed reads don't start
    // with a large log. It has to follow COMMIT, since a checkpoint can't run inside the
    // connection's own write transaction.
    raw.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

// What the raw side delivers of an OA row: every column copied out, and the
// creation time in seconds, as the store's list does.
struct RawOa {
    std::string text[20];
    long long timestamp = 0;
};

// Gives -1 for null or for text without all six numbers. mktime reads the fields as local time, so
// the value depends on the machine's time zone.
long long DashSeconds(const char* text) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    int y, mo, d, h, mi, s;
    if (!text || std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<long long>(mktime(&t));
}

// Appends to out and returns how many rows it added. The reset at the end lets the same prepared
// statement be bound and run again.
size_t ReadOa(sqlite3_stmt* s, std::vector<RawOa>& out) {
    size_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        RawOa row;
        for (int c = 0; c < 20; ++c) {
            const unsigned char* t = sqlite3_column_text(s, c);
            // SQLite's text pointer holds only until the next step, so the bytes are copied now.
            // The length is asked for after the text, so that it counts the converted text. A NULL
            // column stays an empty string.
            if (t) row.text[c].assign(reinterpret_cast<const char*>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(s, c)));
        }
        row.timestamp = DashSeconds(row.text[4].c_str());
        out.push_back(std::move(row));
        ++n;
    }
    sqlite3_reset(s);
    return n;
}

// Returns the first column of the first row. SUM over no rows yields NULL, which SQLite reads as
// the integer 0.
size_t RawCount(sqlite3_stmt* s) {
    size_t n = sqlite3_step(s) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int(s, 0)) : 0;
    sqlite3_reset(s);
    return n;
}

// Must end in a slash, because paths are joined to it directly.
std::string g_root;

void Run() {
    const std::string login = "oa@example.com";
    COADatabase* made = nullptr;
    // The first open creates the file with the store's own tables and indexes. It is closed again
    // before the raw fill, and the store under test is opened only once the rows are in place.
    LoadOADatabase(login, &made);
    if (made->GetUserJid() != login) Die("store open");
    UnLoadOADatabase(made);
    std::string path = g_root + "oa/" + login;
    auto f0 = Clock::now();
    Fill(path);
    std::fprintf(stderr, "# filled 200,000 OA messages and 2,000 recent entries in %.0f ms\n",
                 Ms(f0, Clock::now()));

    COADatabase* db = nullptr;
    LoadOADatabase(login, &db);
    Raw raw(path);

    // The panel's group of 13 codes for the counts; one type's list.
    std::string group;
    std::vector<std::string> groupCodes;
    // Builds the group twice: as "101,102,...,113" for the store, and as separate codes for the
    // raw statement's 13 parameters.
    for (int i = 0; i < 13; ++i) {
        groupCodes.push_back(TypeCode(i));
        group += (i ? "," : "") + TypeCode(i);
    }
    const std::string listType = TypeCode(7);
    std::string params;
    for (size_t i = 0; i < groupCodes.size(); ++i) params += i ? ",?" : "?";

    sqlite3_stmt* im = raw.Prepare(
        "SELECT SUM(cast(unreadmsg as int)) FROM JyRecentlyMsg WHERE ext1 <> '1'");
    sqlite3_stmt* unread = raw.Prepare("SELECT count(*) FROM OaMsg where status = ?");
    sqlite3_stmt* byType = raw.Prepare(
        "SELECT count(*) FROM OaMsg where status = ? and ext1 <> '1' and messagetype in (" +
        params + ")");
    sqlite3_stmt* list = raw.Prepare(
        "SELECT * FROM OaMsg WHERE ext1 <> '1' AND messagetype in (?) ORDER BY toptime DESC, "
        "createtime DESC");

    // Both sides return a number so that they can be compared. The functions hold references to
    // Run's locals and must not outlive them.
    struct Call {
        const char* name;
        std::function<size_t()> ours;
        std::function<size_t()> base;
    };
    std::vector<Call> calls = {
        {"oa_unread_im", [&] { return static_cast<size_t>(db->SelectImUnreadCount()); },
         [&] { return RawCount(im); }},
        {"oa_unread_all", [&] { return static_cast<size_t>(db->GetOaMsgNoReadSize()); },
         [&] {
             BindText(unread, 1, "0");
             return RawCount(unread);
         }},
        {"oa_unread_bytype",
         [&] { return static_cast<size_t>(db->GetOaMsgNoReadSizeByType(group)); },
         [&] {
             BindText(byType, 1, "0");
             // Parameter 1 is the status, so the codes take 2 to 14.
             for (size_t i = 0; i < groupCodes.size(); ++i)
                 BindText(byType, static_cast<int>(i + 2), groupCodes[i]);
             return RawCount(byType);
         }},
        {"oa_list_bytype",
         [&] {
             // The list is built and freed inside the call, so both count towards the time, as
             // they do for the raw rows.
             OaMsgList out;
             db->SelectOaMsgByType(out, listType, "");
             return out.size();
         },
         [&] {
             std::vector<RawOa> rows;
             BindText(list, 1, listType);
             return ReadOa(list, rows);
         }},
    };
    double oursSum = 0, baseSum = 0;
    for (Call& c : calls) {
        // This untimed pass warms both sides and stops the run if they disagree. It compares
        // counts, not the contents of the rows.
        size_t a = c.ours(), b = c.base();
        if (a != b) Die("ours and raw disagree");
        std::fprintf(stderr, "# %s: %zu\n", c.name, a);
        std::vector<double> o, bs;
        // The two sides alternate within each round, so a slow spell of the machine tends to hit
        // both. An odd number of rounds has a true middle value.
        for (int r = 0; r < 21; ++r) {
            auto t0 = Clock::now();
            c.ours();
            auto t1 = Clock::now();
            c.base();
            auto t2 = Clock::now();
            o.push_back(Ms(t0, t1));
            bs.push_back(Ms(t1, t2));
        }
        Line(c.name, Median(o), Median(bs));
        // The last line compares sums of medians, so the slowest call weighs most in it.
        oursSum += Median(o);
        baseSum += Median(bs);
    }
    Line("oa_unread", oursSum, baseSum);
    UnLoadOADatabase(db);
}

}  // namespace

int main() {
    TempDataRoot data("oa-bench", "OA_BENCH_KEEP");
    g_root = data.root();
    Run();
    return 0;
}
