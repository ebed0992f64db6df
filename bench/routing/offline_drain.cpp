// The offline drain: 10,000 one-to-one messages from 50 peers, 2,000 group
// messages in 20 groups and 2,000 OA messages are queued through the
// dispatcher's message handler (as before a login), then its worker hands
// them to the real store, chat manager and main panel (pages not loaded).
// Baseline in the same run, on a store file of its own: the same writes the
// drain makes (each chat and group row on its own, one recent-list row per
// message looked up and updated or inserted on its own, the OA list in one
// transaction, the same texts in every row) through raw SQLite. Median of
// three runs, lower is better.
#include <gloox/tag.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "ChatWndManage.h"
#include "Deployment.h"
#include "MainPanelWnd.h"
#include "MsgManage.h"
#include "OADatabase.h"
#include "OaMsgManage.h"
#include "SelfToolkit.h"

using namespace bench;
using SELF_TOOLKIT::CAutoPtr;

namespace {

constexpr int kChats = 10000;
constexpr int kGroupMsgs = 2000;
constexpr int kOaMsgs = 2000;
// 10,000 chats over 50 peers make 200 messages each, and 2,000 group messages over 20 groups make
// 100 each. The recent list therefore ends with 70 rows, and nearly all of its writes are updates.
constexpr int kPeers = 50;
constexpr int kGroups = 20;
constexpr int kRuns = 3;

// The login in use. OwnJid reports it, Message writes it into the "to" attribute and Baseline
// binds it as the receiver. Ours changes it for each run, while the tags, built once, keep the
// value main set before Workload.
std::string g_own;

// prefix followed by n in decimal.
std::string Num(const char* prefix, long n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}
std::string OwnJid() { return g_own; }
// OA ids are numbers of the OA system; the dispatcher drops any other.
std::string OaId(int i) { return std::to_string(100000 + i); }

// The caller owns the returned tag. Child tags created with it as their parent belong to it and
// are deleted with it.
gloox::Tag* Message(const std::string& type, const std::string& from, const std::string& id) {
    gloox::Tag* t = new gloox::Tag("message");
    t->addAttribute("type", type);
    t->addAttribute("from", from);
    t->addAttribute("to", g_own + "/jypc");
    t->addAttribute("id", id);
    return t;
}

// Builds the messages both sides use, in a fixed order: chats, then group messages, then OA
// messages. Baseline finds a message's XML by its position, so changing this order or the counts
// means changing its indexes too.
std::vector<gloox::Tag*> Workload() {
    std::vector<gloox::Tag*> out;
    for (int i = 0; i < kChats; ++i) {
        // Message 123 comes from p23@localhost/pc with the id c123. The resource "/pc" is only in
        // the stanza; Baseline binds the bare address.
        gloox::Tag* t = Message("chat", Num("p", i % kPeers) + "@localhost/pc", Num("c", i));
        new gloox::Tag(t, "body", Num("message number ", i));
        new gloox::Tag(t, "name", "Peer");
        new gloox::Tag(t, "toname", "Me");
        out.push_back(t);
    }
    for (int i = 0; i < kGroupMsgs; ++i) {
        // Group and sender cycle separately: message 57 goes to group g17 from p7. Its id is g57,
        // with the same prefix as the group names.
        gloox::Tag* t = Message("groupchat", Num("g", i % kGroups) + "@group.localhost",
                                Num("g", i));
        new gloox::Tag(t, "body", Num("group message ", i));
        new gloox::Tag(t, "user", Num("p", i % kPeers) + "@localhost");
        new gloox::Tag(t, "name", "Peer");
        out.push_back(t);
    }
    for (int i = 0; i < kOaMsgs; ++i) {
        gloox::Tag* t = Message("oamsg", "localhost", Num("o", i));
        new gloox::Tag(t, "MI", OaId(i));
        new gloox::Tag(t, "MT", "5");
        new gloox::Tag(t, "C", Num("Please approve ", i));
        new gloox::Tag(t, "ML", Num("http://oa.example/item/", i));
        new gloox::Tag(t, "SI", Num("m", i % kPeers));
        new gloox::Tag(t, "T", "2024-01-02 03:04:05");
        new gloox::Tag(t, "IR", "0");
        out.push_back(t);
    }
    return out;
}

// Opens the store of a login, or ends the bench. The returned pointer holds it, so a caller that
// ignores the result, as Baseline does, lets it go at once.
CAutoPtr<COADatabase> Store(const std::string& login) {
    COADatabase* raw = nullptr;
    if (LoadOADatabase(login, &raw) != 0 || !raw) Die("store");
    return CAutoPtr<COADatabase>(raw);
}

// Wires a dispatcher to a store, chat manager, main panel and OA manager, queues the whole
// workload untimed, then times only the worker's pass over the queue. Returns milliseconds.
double Ours(int run, const std::vector<gloox::Tag*>& work) {
    // Each run gets a login of its own, me0, me1 and me2, and so a separate store; rows from an
    // earlier run can't affect the time or the checks below.
    g_own = Num("me", run) + "@localhost";
    CAutoPtr<COADatabase> db = Store(g_own);
    CChatWndManage* chat = nullptr;
    LoadChatWndManageObj(&chat);
    chat->SetDBObj(g_own, db.get(), nullptr);
    CMainPanelWndDLL* panel = nullptr;
    LoadMainPanelWndManageObj(&panel);
    panel->SetDBObj(db.get());
    CAutoPtr<COaMsgManage> oa(new COaMsgManage());
    oa->SetDbInfo(db.get());
    CAutoPtr<CMsgManage> msg(new CMsgManage());
    msg->regChatWndManage(chat);
    msg->regMainPanelWndManage(panel);
    msg->regCDatabase(db.get());
    msg->regOaMsgManage(oa.get());
    // The same tags are passed in on every run and stay the property of main, which deletes them
    // after the last one.
    for (gloox::Tag* t : work) msg->msgCallback(nullptr, t);
    // All 14,000 must still be waiting here. If some were dropped or already handled, the timed
    // call would do less work than the baseline.
    if (msg->QueuedCount() != size_t(kChats + kGroupMsgs + kOaMsgs)) Die("not everything was queued");

    auto a = Clock::now();
    // Called directly on this thread, so the two clock readings enclose the whole call.
    msg->MythreadPostMessage();
    auto b = Clock::now();

    // Looks for the last message of each kind, outside the timed span. The chat check wants
    // exactly one row, so a message stored twice fails as well.
    if (db->selectWhereCharMsgIdSize(Num("c", kChats - 1)) != 1) Die("last chat message not stored");
    if (!db->selectWhereGroupMsgIdObj(Num("g", kGroupMsgs - 1))) Die("last group message not stored");
    if (!db->HasReceivedOaMsg(OaId(kOaMsgs - 1))) Die("last OA message not stored");
    msg->logOut();
    // The dispatcher was registered with the panel and the chat manager, so it is released before
    // those two are unloaded. The store and the OA manager are locals and last until the function
    // returns.
    msg = CAutoPtr<CMsgManage>();
    UnLoadMainPanelWndManageObj();
    UnLoadChatWndManageObj();
    return Ms(a, b);
}

// Writes the rows directly through prepared statements and returns milliseconds. Opening the
// store, preparing the statements and turning the tags into XML happen before the clock starts.
double Baseline(int run, const TempDataRoot& root, const std::vector<gloox::Tag*>& work) {
    const std::string login = Num("base", run) + "@localhost";
    Store(login);  // the schema, then let go
    Raw raw(root.root() + login.substr(0, login.find('@')) + "/" + login);
    sqlite3_stmt* chat = raw.Prepare(
        "INSERT INTO ChatMsgInfo(otherJid, toJid, fromJid, name, toName, msgType, body, state, dateTime, "
        "msgFileName, msgFileSize, msgFileDate, msgFileId, msgFilePath, msgFileState, dateTimeNum, xmlFull, "
        "extend1, extend2, extend3, extend4, extend5) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    sqlite3_stmt* group = raw.Prepare(
        "INSERT INTO GroupMsgInfo(groupJid, groupName, otherJid, toJid, fromJid, name, toName, msgType, body, "
        "msgXml, state, dateTime, msgFileName, msgFileSize, msgFileDate, msgFileId, msgFilePath, msgFileState, "
        "dateTimeNum, extend1, extend2, extend3, extend4, extend5) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    sqlite3_stmt* look = raw.Prepare("SELECT count(*) FROM JyRecentlyMsg WHERE itemid = ?");
    // The parameter order differs from the insert's: itemid comes last here and first there, which
    // is why recent fills a separate array for each.
    sqlite3_stmt* update = raw.Prepare(
        "UPDATE JyRecentlyMsg SET name = ?, online = ?, toptime = ?, msgtype = ?, fromjid = ?, fromname = ?, "
        "unreadmsg = unreadmsg + 1, body = ?, datatime = ?, ext2 = ? WHERE itemid = ?");
    sqlite3_stmt* insert = raw.Prepare(
        "INSERT INTO JyRecentlyMsg(itemid, name, online, toptime, msgtype, fromjid, fromname, unreadmsg, body, "
        "datatime, ext1, ext2) VALUES(?,?,?,?,?,?,?,1,?,?,'0',?)");
    sqlite3_stmt* oa = raw.Prepare(
        "INSERT INTO OaMsg(messageid, messagetype, messagelink, content, createtime, sendmemberid, sendname, "
        "status, toptime, ext1, ext2, ext3, ext4, ext5, ext6, ext7, ext8, ext9, ext10, readtime) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const std::string now = "2024-01-02 03:04:05";
    // Runs one write and readies the statement for reuse. Clearing the bindings sets every
    // parameter to NULL, so each write has to bind all of its columns again, including the empty
    // ones.
    auto step = [&](sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE && sqlite3_errcode(raw.db) != SQLITE_ROW) Die(sqlite3_errmsg(raw.db));
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    };
    // Keeps one recent-list row per peer or group. Message 0 finds no row for p0 and inserts one
    // with an unread count of 1; message 50, also from p0, finds it and raises the count to 2.
    auto recent = [&](const std::string& item, const std::string& type, const std::string& from,
                      const std::string& body, const std::string& id) {
        BindText(look, 1, item);
        int n = sqlite3_step(look) == SQLITE_ROW ? sqlite3_column_int(look, 0) : 0;
        // Reset before the write, so the finished look-up does not keep its read of the same table
        // open.
        sqlite3_reset(look);
        sqlite3_stmt* s = n > 0 ? update : insert;
        if (n > 0) {
            const std::string v[] = {"Peer", "", "", type, from, "Peer", body, now, id, item};
            for (int i = 0; i < 10; ++i) BindText(s, i + 1, v[i]);
        } else {
            const std::string v[] = {item, "Peer", "", "", type, from, "Peer", body, now, id};
            for (int i = 0; i < 10; ++i) BindText(s, i + 1, v[i]);
        }
        step(s);
    };

    std::vector<std::string> xml;
    // Same order as work: chats at 0 to 9,999, group messages from 10,000. The OA entries after
    // them are not used, as the OA rows have no XML column.
    for (gloox::Tag* t : work) xml.push_back(t->xml());
    auto a = Clock::now();
    for (int i = 0; i < kChats; ++i) {
        const std::string peer = Num("p", i % kPeers) + "@localhost";
        const std::string body = Num("message number ", i);
        const std::string id = Num("c", i);
        const std::string v[] = {peer, g_own, peer, "Peer", "Me", "chat", body};
        for (int k = 0; k < 7; ++k) BindText(chat, k + 1, v[k]);
        sqlite3_bind_int(chat, 8, 0);
        BindText(chat, 9, now);
        // Parameters 10 to 16 are the file columns and dateTimeNum. They are bound as empty text,
        // since an unbound parameter would be stored as NULL.
        for (int k = 10; k <= 16; ++k) BindText(chat, k, "");
        BindText(chat, 17, xml[i]);  // the stored stanza, as the store keeps it
        BindText(chat, 18, "");
        // Parameter 19 is extend2, which holds the message id; in the group insert the same column
        // is parameter 21.
        BindText(chat, 19, id);
        for (int k = 20; k <= 22; ++k) BindText(chat, k, "");
        step(chat);
    }
    for (int i = 0; i < kGroupMsgs; ++i) {
        const std::string g = Num("g", i % kGroups) + "@group.localhost";
        const std::string body = Num("group message ", i);
        // Group message 0 sits just after the last chat in xml, hence the offset of kChats.
        const std::string v[] = {g, "", g, g_own, "p@localhost", "Peer", "", "groupchat", body, xml[kChats + i]};
        for (int k = 0; k < 10; ++k) BindText(group, k + 1, v[k]);
        sqlite3_bind_int(group, 11, 0);
        BindText(group, 12, now);
        for (int k = 13; k <= 20; ++k) BindText(group, k, "");
        BindText(group, 21, Num("g", i));
        for (int k = 22; k <= 24; ++k) BindText(group, k, "");
        step(group);
    }
    // No other write here is inside an explicit transaction, so each chat, group and recent-list
    // row commits by itself, while these 2,000 rows share one commit.
    raw.Exec("BEGIN");
    for (int i = 0; i < kOaMsgs; ++i) {
        const std::string v[] = {OaId(i), "5", Num("http://oa.example/item/", i),
                                 Num("Please approve ", i), "2024-01-02 03:04:05",
                                 Num("m", i % kPeers), "", "0", "", "0"};
        for (int k = 0; k < 10; ++k) BindText(oa, k + 1, v[k]);
        for (int k = 11; k <= 19; ++k) BindText(oa, k, "");
        sqlite3_bind_int(oa, 20, 0);
        step(oa);
    }
    raw.Exec("COMMIT");
    for (int i = 0; i < kChats; ++i) {
        const std::string peer = Num("p", i % kPeers) + "@localhost";
        recent(peer, "chat", peer, Num("message number ", i), Num("c", i));
    }
    for (int i = 0; i < kGroupMsgs; ++i) {
        const std::string g = Num("g", i % kGroups) + "@group.localhost";
        recent(g, "groupchat", g, Num("group message ", i), Num("g", i));
    }
    auto b = Clock::now();
    return Ms(a, b);
}

}  // namespace

int main() {
    TempDataRoot root("offline-drain-bench", "VANTRO_BENCH_KEEP");
    SetOwnJidSource(&OwnJid);
    // Set before Workload, which copies it into every tag, and before the first Baseline, which
    // binds it as the receiver.
    g_own = "me0@localhost";
    std::vector<gloox::Tag*> work = Workload();
    std::vector<double> ours, base;
    for (int run = 0; run < kRuns; ++run) {
        base.push_back(Baseline(run, root, work));
        ours.push_back(Ours(run, work));
    }
    // Both sides read the tags in every run, so they are deleted only after the last one.
    for (gloox::Tag* t : work) delete t;
    SetOwnJidSource(nullptr);
    Line("offline_drain", Median(ours), Median(base));
    return 0;
}
