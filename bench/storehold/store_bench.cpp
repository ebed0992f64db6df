// Chat store against raw SQLite: same library, pragmas, schema, indexes,
// rows and transaction boundaries; the raw side prepares each SQL text once.
// Prints one line per workload:
//   bench <name>: ours=<ms> baseline=<ms> ratio=<ours/baseline>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "OADatabase.h"

namespace {

using namespace bench;
using SELF_TOOLKIT::CAutoPtr;

// The history statements the store runs for kind "all" with an upper bound,
// and for the latest rows.
const char kCondA[] =
    "(msgFileState NOT IN('0','3','6','-1','-3') OR (msgType = 'image' AND msgFileState NOT "
    "IN('0','3')) OR msgType = 'microtalk' OR msgType = 'vcard' OR msgType = 'cancel_file_re' "
    "OR (msgType = 'filetrans' AND msgFileState = '-9') OR msgType = 'cancel_file')";
// Looser than kCondA for images: one in state '0' passes here, while kCondA drops it.
const char kCondL[] =
    "(msgFileState NOT IN('0','3','6','-1','-3') OR msgType = 'image' OR msgType = 'microtalk' "
    "OR msgType = 'vcard' OR msgType = 'cancel_file_re' OR msgFileState = '-9')";
// Uses the same condition and time bound as kPageSql, so it counts exactly the rows that the pages
// run through.
const std::string kCountSql =
    std::string("SELECT count(*) FROM ChatMsgInfo WHERE otherJid = ? AND dateTime < ? AND (") +
    kCondA + ")";
// The id breaks ties between rows of equal time. Without it, rows sharing a second could change
// places between two page reads and show up twice or not at all. OFFSET makes SQLite step over all
// the earlier rows, so later pages cost more.
const std::string kPageSql =
    std::string("SELECT * FROM ChatMsgInfo WHERE otherJid = ? AND dateTime < ? AND (") + kCondA +
    ") ORDER BY dateTime, id LIMIT ? OFFSET ?";
// The inner query picks the newest rows, and the outer one turns them back into ascending order.
const std::string kLatestSql =
    std::string("SELECT * FROM (SELECT * FROM ChatMsgInfo WHERE otherJid = ? AND ") + kCondL +
    " ORDER BY dateTime DESC, id DESC LIMIT ?) ORDER BY dateTime, id";
// RawInsert binds these 22 parameters by position, so a change in the column order here has to be
// made there too.
const char kInsertSql[] =
    "INSERT INTO ChatMsgInfo(otherJid, toJid, fromJid, name, toName, msgType, body, state, "
    "dateTime, msgFileName, msgFileSize, msgFileDate, msgFileId, msgFilePath, msgFileState, "
    "dateTimeNum, xmlFull, extend1, extend2, extend3, extend4, extend5) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// extend2 holds the message id and extend3 the delivery mark; MakeRow fills them with
// "msg-<serial>" and "0".
const char kAckSql[] = "UPDATE  ChatMsgInfo SET  extend3 = ? where extend2 = ?";

// What the raw side delivers of a row: every column copied out.
struct RawRow {
    // One place more than the 22 columns that kInsertSql sets, because the queries select * and
    // the table also has an id.
    std::string text[23];
};

// Appends to out, returns the number of rows added, and resets the statement for its next use.
size_t ReadRows(sqlite3_stmt* s, std::vector<RawRow>& out) {
    size_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        RawRow row;
        for (int c = 0; c < 23; ++c) {
            const unsigned char* t = sqlite3_column_text(s, c);
            // Copied before the next step, which ends the life of SQLite's pointer. A NULL column
            // leaves the string empty.
            if (t) row.text[c].assign(reinterpret_cast<const char*>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(s, c)));
        }
        out.push_back(std::move(row));
        ++n;
    }
    sqlite3_reset(s);
    return n;
}

// Starts no transaction itself. In ChatIngest each call therefore commits on its own, while in
// Fill it joins the open transaction.
void RawInsert(sqlite3_stmt* s, const CChatMsg& m) {
    BindText(s, 1, m.otherJid);
    BindText(s, 2, m.toJid);
    BindText(s, 3, m.fromJid);
    BindText(s, 4, m.name);
    BindText(s, 5, m.toName);
    BindText(s, 6, m.msgType);
    BindText(s, 7, m.body);
    sqlite3_bind_int(s, 8, m.state);
    BindText(s, 9, m.dateTime);
    BindText(s, 10, m.msgFileName);
    BindText(s, 11, m.msgFileSize);
    BindText(s, 12, m.msgFileDate);
    BindText(s, 13, m.msgFileId);
    BindText(s, 14, m.msgFilePath);
    BindText(s, 15, m.msgFileState);
    sqlite3_bind_int64(s, 16, m.dateTimeNum);
    BindText(s, 17, m.xmlFull);
    BindText(s, 18, m.extend1);
    BindText(s, 19, m.extend2);
    BindText(s, 20, m.extend3);
    BindText(s, 21, m.extend4);
    BindText(s, 22, m.extend5);
    if (sqlite3_step(s) != SQLITE_DONE) Die("raw insert");
    sqlite3_reset(s);
}

// Second 2,033,333, the last one Fill uses, gives "2015/01/24 12:48:53".
std::string TimeText(long long second) {
    // 2015/01/01 00:00:00 plus the given seconds (no calendar: days up to 28).
    long long day = second / 86400 % 28, month = second / (86400LL * 28) % 12;
    long long year = 2015 + second / (86400LL * 28 * 12);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld/%02lld/%02lld %02lld:%02lld:%02lld", year, month + 1,
                  day + 1, second / 3600 % 24, second / 60 % 60, second % 60);
    return buf;
}

// Odd serials are messages from me to the peer, even ones from the peer to me; otherJid is the
// peer in both cases. The serial must be unique within a store, because it makes the message id in
// extend2 by which the delivery marks find their row.
CChatMsg MakeRow(const std::string& peer, long long second, long long serial) {
    CChatMsg m;
    m.otherJid = peer;
    m.toJid = serial % 2 ? peer : "me@example.com";
    m.fromJid = serial % 2 ? "me@example.com" : peer;
    m.name = "Sender " + std::to_string(serial % 50);
    m.toName = "Receiver";
    m.msgType = "chat";
    m.body = "message text number " + std::to_string(serial) + " with some words";
    m.dateTime = TimeText(second);
    m.xmlFull = "<message type='chat' id='m" + std::to_string(serial) + "'><body>" + m.body +
                "</body></message>";
    m.extend2 = "msg-" + std::to_string(serial);
    m.extend3 = "0";
    return m;
}

std::string g_root;

std::string StorePath(const std::string& login) {
    return g_root + login.substr(0, login.find('@')) + "/" + login;
}

// Opens the store, creating it on first use. The caller has to hand the result to
// UnLoadOADatabase.
COADatabase* NewStore(const std::string& login) {
    COADatabase* db = nullptr;
    LoadOADatabase(login, &db);
    if (db->GetUserJid() != login) Die("store open");
    return db;
}

// Empties the write-ahead log through a connection of its own, so that the next timed part doesn't
// pay for earlier writes.
void Checkpoint(const std::string& path) {
    Raw raw(path);
    raw.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

// ---- chat_ingest ----------------------------------------------------------------

void ChatIngest() {
    // The rows are made once, before any clock starts, and serve both sides in all three rounds.
    std::vector<CChatMsg> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back(MakeRow("peer" + std::to_string(i % 100) + "@example.com", i, i));
    std::vector<double> ours, base;
    for (int round = 0; round < 3; ++round) {
        // New names in each round and for each side, so every measured insert run starts from an
        // empty store.
        std::string a = "ingest" + std::to_string(round) + "a@example.com";
        std::string b = "ingest" + std::to_string(round) + "b@example.com";
        {
            COADatabase* db = NewStore(a);
            // Starts after the open and stops before the close, so only the inserts are timed.
            auto t0 = Clock::now();
            for (CChatMsg& m : rows)
                if (db->insertChatMsg(&m) != 0) Die("insertChatMsg");
            ours.push_back(Ms(t0, Clock::now()));
            UnLoadOADatabase(db);
        }
        {
            UnLoadOADatabase(NewStore(b));  // the same schema and indexes
            Raw raw(StorePath(b));
            // Prepared before the clock starts, so compiling the SQL is not part of the baseline.
            sqlite3_stmt* ins = raw.Prepare(kInsertSql);
            auto t0 = Clock::now();
            for (const CChatMsg& m : rows) RawInsert(ins, m);
            base.push_back(Ms(t0, Clock::now()));
        }
    }
    Line("chat_ingest", Median(ours), Median(base));
}

// ---- chat_page and chat_ack ----------------------------------------------------------

const char kBigPeer[] = "bigpeer@example.com";

void Fill(const std::string& path) {
    Raw raw(path);
    sqlite3_stmt* ins = raw.Prepare(kInsertSql);
    raw.Exec("BEGIN;");
    // Runs on through both loops, from 0 to 1,099,999, which keeps the message ids unique across
    // all peers.
    long long serial = 0;
    // 1,000 peers with 1,000 rows each, interleaved in time.
    for (int i = 0; i < 1000000; ++i, ++serial) {
        CChatMsg m = MakeRow("peer" + std::to_string(i % 1000) + "@example.com", i, serial);
        // The page calls read only the big peer, so these images are part of the surrounding bulk.
        // Even rows get state '0', which kCondA hides.
        if (i % 97 == 0) {
            m.msgType = "image";
            m.msgFileState = i % 2 ? "1" : "0";
            m.msgFileId = "img-" + std::to_string(i);
        }
        RawInsert(ins, m);
    }
    // One peer with 100,000 rows; runs of equal times.
    for (int i = 0; i < 100000; ++i, ++serial) {
        // Three rows in a row share a second, which puts the id tie-break to use. The times start
        // at 2,000,000, after those of the first loop.
        CChatMsg m = MakeRow(kBigPeer, 2000000 + i / 3, serial);
        // Of these 2,000 file rows, the 1,000 at multiples of 100 get '-1' and are hidden; the
        // others get '2' and are shown.
        if (i % 50 == 0) {
            m.msgType = "filetrans";
            m.msgFileState = i % 100 ? "2" : "-1";  // failed downloads are hidden
        }
        RawInsert(ins, m);
    }
    raw.Exec("COMMIT;");
}

// The order matters: create the schema, fill through SQLite, empty the log, then open the store to
// be measured. The delivery marks come last because they write, and a write would disturb the page
// timings.
void ChatPageAndAck() {
    const std::string login = "pages@example.com";
    UnLoadOADatabase(NewStore(login));
    std::string path = StorePath(login);
    auto f0 = Clock::now();
    Fill(path);
    Checkpoint(path);
    std::fprintf(stderr, "# filled 1,100,000 rows in %.0f ms\n", Ms(f0, Clock::now()));

    COADatabase* db = NewStore(login);
    Raw raw(path);
    sqlite3_stmt* count = raw.Prepare(kCountSql);
    sqlite3_stmt* page = raw.Prepare(kPageSql);
    sqlite3_stmt* latest = raw.Prepare(kLatestSql);
    // The raw counterpart of the store's "now". Times compare as text, and "2015/..." already
    // sorts below "2099-..." at the third character, so the different separators don't matter.
    const std::string upper = "2099-12-31 23:59:59";

    int total = db->selectChatMsgCountWithOtherJid(kBigPeer, "all", "", "now", "");
    // Rounds up: 41 rows would make 3 pages.
    int pages = total / 20 + (total % 20 ? 1 : 0);
    std::fprintf(stderr, "# big peer: %d rows shown, %d pages\n", total, pages);

    struct Call {
        const char* name;
        std::function<size_t()> ours;
        std::function<size_t()> base;
    };
    // n is captured by value because it is gone once this outer function returns. The store
    // pointer is a local of the enclosing function and may be captured by reference.
    auto oursPage = [&](int n) {
        return [&, n] {
            ChatMsgList list;
            db->selectChatMsgWithOtherJid(list, kBigPeer, "all", "", "now", n, "");
            return list.size();
        };
    };
    auto basePage = [&](int n) {
        return [&, n] {
            std::vector<RawRow> rows;
            BindText(page, 1, kBigPeer);
            BindText(page, 2, upper);
            sqlite3_bind_int(page, 3, 20);
            // The page size must equal the 20 used to work out the number of pages.
            sqlite3_bind_int64(page, 4, static_cast<int64_t>(n - 1) * 20);
            // Page 1 starts at offset 0 and page 3 at offset 40, as pages count from 1.
            return ReadRows(page, rows);
        };
    };
    std::vector<Call> calls = {
        {"count",
         [&] { return static_cast<size_t>(db->selectChatMsgCountWithOtherJid(kBigPeer, "all", "", "now", "")); },
         [&] {
             BindText(count, 1, kBigPeer);
             BindText(count, 2, upper);
             size_t n = sqlite3_step(count) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int(count, 0)) : 0;
             sqlite3_reset(count);
             return n;
         }},
        {"first page", oursPage(1), basePage(1)},
        {"middle page", oursPage(pages / 2), basePage(pages / 2)},
        {"last page", oursPage(pages), basePage(pages)},
        {"latest 20",
         [&] {
             ChatMsgList list;
             // With an empty upper bound the number 20 is how many of the latest rows to fetch.
             // With "now", as in oursPage, the same argument is the page number.
             db->selectChatMsgWithOtherJid(list, kBigPeer, "all", "", "", 20, "");
             return list.size();
         },
         [&] {
             std::vector<RawRow> rows;
             BindText(latest, 1, kBigPeer);
             sqlite3_bind_int(latest, 2, 20);
             return ReadRows(latest, rows);
         }},
    };
    double oursSum = 0, baseSum = 0;
    for (Call& c : calls) {
        // Run once untimed, to warm both sides and compare their row counts.
        if (c.ours() != c.base()) Die("ours and raw disagree");
        std::vector<double> o, b;
        for (int r = 0; r < 21; ++r) {
            auto t0 = Clock::now();
            c.ours();
            auto t1 = Clock::now();
            c.base();
            auto t2 = Clock::now();
            o.push_back(Ms(t0, t1));
            b.push_back(Ms(t1, t2));
        }
        std::fprintf(stderr, "# chat_page %s: ours median %.3f ms, baseline median %.3f ms\n",
                     c.name, Median(o), Median(b));
        oursSum += Median(o);
        baseSum += Median(b);
    }
    Line("chat_page", oursSum, baseSum);
    {
        // A write forgets the page positions: the next deep page walks once.
        db->setCharMsgState("msg-1", "1");
        auto t0 = Clock::now();
        // Index 3 is the last page; inserting a call ahead of it in the list would change what is
        // measured here.
        calls[3].ours();
        auto t1 = Clock::now();
        calls[3].ours();
        auto t2 = Clock::now();
        std::fprintf(stderr, "# chat_page last page right after a write: %.3f ms, then %.3f ms\n",
                     Ms(t0, t1), Ms(t1, t2));
    }

    // Delivery marks by message id: each side marks its own 10,000 messages.
    std::vector<std::string> oursIds, baseIds;
    // Ours takes serials 0, 100, 200 and so on, the raw side 50, 150, 250. The sets don't overlap,
    // and all lie in the first million rows, outside the big peer.
    for (int i = 0; i < 10000; ++i) {
        oursIds.push_back("msg-" + std::to_string(static_cast<long long>(i) * 100));
        baseIds.push_back("msg-" + std::to_string(static_cast<long long>(i) * 100 + 50));
    }
    sqlite3_stmt* ack = raw.Prepare(kAckSql);
    std::vector<double> o, b;
    for (int round = 0; round < 3; ++round) {
        // The value goes '1', '-1', '1', so every round changes what is stored instead of writing
        // the same mark again.
        const char* value = round % 2 ? "-1" : "1";
        // Done before each side, so both begin with an empty log.
        Checkpoint(path);
        auto t0 = Clock::now();
        for (auto& id : oursIds)
            if (db->setCharMsgState(id, value) != 0) Die("setCharMsgState");
        o.push_back(Ms(t0, Clock::now()));
        Checkpoint(path);
        t0 = Clock::now();
        // No transaction is opened, so each update commits by itself, matching the one store call
        // per message.
        for (auto& id : baseIds) {
            BindText(ack, 1, value);
            BindText(ack, 2, id);
            if (sqlite3_step(ack) != SQLITE_DONE) Die("raw ack");
            sqlite3_reset(ack);
        }
        b.push_back(Ms(t0, Clock::now()));
    }
    Line("chat_ack", Median(o), Median(b));
    UnLoadOADatabase(db);
}

}  // namespace

int main() {
    TempDataRoot data("store-bench", "STORE_BENCH_KEEP");
    g_root = data.root();
    // Setting the variable to any value, even an empty one, skips this part.
    if (!getenv("STORE_BENCH_SKIP_INGEST")) ChatIngest();
    ChatPageAndAck();
    return 0;
}
