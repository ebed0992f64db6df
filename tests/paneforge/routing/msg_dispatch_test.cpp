// The message dispatcher against prosody: alice's real session, the real
// chat window (scripted page), the real store, main panel and OA message
// manager; stanzas reach alice through the test module's delivery with a
// chosen sender (the server, a group, a user) and the server keeps alice's
// acknowledgements. Hooks and both callbacks are recorded.
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <iterator>
#include <fstream>

#include <sqlite3.h>

#include "../chat/ChatMessageEnv.h"
#include "MainPanelWnd.h"
#include "MsgManage.h"
#include "NoticeManage.h"
#include "OaMsgManage.h"

using namespace chattest;
using SELF_TOOLKIT::CAutoPtr;

namespace {

const char kAliceFull[] = "alice@localhost/jypc";

struct Event {
    std::string name, text, detail;
};

struct Events {
    std::mutex m;
    std::vector<Event> seen;
    static Events& Get() {
        static Events e;
        return e;
    }
    void Add(Event e) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(std::move(e));
    }
    std::vector<Event> Take() {
        std::lock_guard<std::mutex> g(m);
        return std::move(seen);
    }
};

// Hooks: the text and, by kind of context, what identifies it.
int RecordHook(void*, std::string name, std::string text, void* data) {
    std::string detail;
    if (name == "notice_msg" || name == "download_body") {
        auto* n = static_cast<NoticeMsg*>(data);
        detail = n->id + "|" + n->use + "|" + n->link;
    } else if (name == "hook_cancel_file") {
        detail = static_cast<CChatMsg*>(data)->msgFileId;
    } else if (name == "hook_im_msg") {
        detail = static_cast<CChatMsg*>(data)->extend2;
    } else if (name == "hook_oa_msg") {
        detail = data ? static_cast<COaMsg*>(data)->messageid : "";
    } else if (name == "system_group_msg" && data && (text == "add_group" || text == "create_group" ||
                                                      text == "destroy_group" || text == "my_destroy_group" ||
                                                      text == "kitout_group" || text == "exit_group")) {
        detail = static_cast<CSystemMsg*>(data)->ext2;
    } else if (data && (name == "mod_group_priv" || name == "server_oa_msg" || name == "system_group_msg")) {
        detail = static_cast<const char*>(data);
    }
    Events::Get().Add({name, text, detail});
    return 0;
}

int RecordMain(void* cmd, void* data, int n) {
    std::string command = static_cast<const char*>(cmd);
    std::string detail;
    if (command == "delete_item")
        detail = n == 0 ? static_cast<CMemberInfo*>(data)->jid + "|" + static_cast<CMemberInfo*>(data)->extend1
                        : static_cast<CGroupInfo*>(data)->groupID + "|" + static_cast<CGroupInfo*>(data)->use;
    Events::Get().Add({"main:" + command, std::to_string(n), detail});
    return 0;
}

void RecordOrg(std::string kind, std::string a, std::string, void*) { Events::Get().Add({"org:" + kind, a, ""}); }

std::vector<std::string> Names(const std::vector<Event>& events, const std::string& prefix = "") {
    std::vector<std::string> out;
    for (auto& e : events)
        if (e.name.rfind(prefix, 0) == 0) out.push_back(e.name + ":" + e.text + (e.detail.empty() ? "" : "=" + e.detail));
    return out;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

struct Ack {
    std::string type, from, to, id;
};

std::string Attr(const std::string& xml, const std::string& name) {
    for (const char q : {'\'', '"'}) {
        const std::string key = " " + name + "=" + q;
        size_t p = xml.find(key);
        if (p == std::string::npos) continue;
        p += key.size();
        return xml.substr(p, xml.find(q, p) - p);
    }
    return "";
}

const char* const kHooks[] = {"mod_group_priv", "system_group_msg", "group_update_info", "hook_cancel_file",
                              "server_oa_msg",  "notice_msg",       "download_body",     "hook_oa_msg",
                              "hook_im_msg"};

}  // namespace

class Dispatch : public ChatMessageEnv {
protected:
    void SetUp() override {
        ChatMessageEnv::SetUp();
        if (HasFatalFailure()) return;
        TestRouter::Get().SetTarget(nullptr);  // the dispatcher routes
        wirelink_setServerInfo("mod_group", "yes");
        for (const char* h : kHooks) slots_.emplace_back(h, hook_RegMsgCall(h, &RecordHook, nullptr));
        ASSERT_EQ(LoadMainPanelWndManageObj(&panel_), 0);
        panel_->SetDBObj(db_);
        oa_ = new COaMsgManage();
        oa_->SetDbInfo(db_);
        msg_ = new CMsgManage();
        msg_->SetMainCallbackFunc(&RecordMain);
        msg_->SetOrgCallbackFunc(&RecordOrg);
        msg_->regChatWndManage(chat_.get());
        msg_->regMainPanelWndManage(panel_);
        msg_->regCDatabase(db_);
        msg_->regOaMsgManage(oa_.get());
        msg_->regXm();
        ASSERT_TRUE(msg_->OwnsSlot());
        SetFuncVersion("9");
        Fence();
        Events::Get().Take();
    }
    void TearDown() override {
        if (msg_) msg_->logOut();
        msg_ = CAutoPtr<CMsgManage>();
        oa_ = CAutoPtr<COaMsgManage>();
        UnLoadMainPanelWndManageObj();
        for (auto& [name, slot] : slots_) hook_UnRegMsg(name.c_str(), slot);
        wirelink_setServerInfo("mod_group", "");
        ChatMessageEnv::TearDown();
    }

    // The test module hands the message to alice's session from `from`.
    void Deliver(const std::string& from, const std::string& message) {
        static int n = 0;
        const std::string id = "deliver" + std::to_string(++n);
        const std::string answer = s_mallory->Request("<iq type='set' to='localhost' id='" + id +
                                                          "'><deliver xmlns='urn:vantro:test' to='" + kAliceFull +
                                                          "' from='" + from + "'>" + message + "</deliver></iq>",
                                                      id);
        ASSERT_NE(answer.find("result"), std::string::npos) << answer;
    }
    static std::string Msg(const std::string& type, const std::string& id, const std::string& inner = "",
                           const std::string& attrs = "") {
        return "<message type='" + type + "'" + (id.empty() ? "" : " id='" + id + "'") + attrs + ">" + inner +
               "</message>";
    }

    // Everything delivered before has been handled once this returns: a
    // message from a foreign domain is acknowledged (feature level 1 or
    // more) and dropped, after whatever came before it. The acknowledgements
    // that came before it.
    std::vector<Ack> Fence() {
        static int n = 0;
        const std::string fence = "fence" + std::to_string(++n);
        Deliver("x@elsewhere.test/r", Msg("chat", fence, "<body>f</body>"));
        std::vector<Ack> acks;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            static int q = 0;
            const std::string id = "acks" + std::to_string(++q);
            std::string xml = s_mallory->Request(
                "<iq type='get' to='localhost' id='" + id + "'><acks xmlns='urn:vantro:test' user='alice'/></iq>", id);
            for (size_t p = xml.find("<message"); p != std::string::npos; p = xml.find("<message", p + 1)) {
                const std::string one = xml.substr(p, xml.find('>', p) - p + 1);
                Ack a{Attr(one, "type"), Attr(one, "from"), Attr(one, "to"), Attr(one, "id")};
                if (a.id == fence) return acks;
                acks.push_back(a);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the fence was not acknowledged";
        return acks;
    }
    static std::vector<std::string> AckIds(const std::vector<Ack>& acks) {
        std::vector<std::string> ids;
        for (auto& a : acks) ids.push_back(a.id);
        return ids;
    }

    // loginOK and the end of the drain.
    void GoLive() {
        msg_->loginOK();
        ASSERT_TRUE(Until([&] { return msg_->IsLive(); }));
        msg_->QueuedCount();  // waits for the worker's lock
    }

    int ChatRows(const std::string& id) { return store_->selectWhereCharMsgIdSize(id); }

    CMainPanelWndDLL* panel_ = nullptr;
    CAutoPtr<COaMsgManage> oa_;
    CAutoPtr<CMsgManage> msg_;
    std::vector<std::pair<std::string, int>> slots_;
};

TEST_F(Dispatch, AcknowledgementsFollowTheFeatureLevelAndOnlyKeptTypes) {
    GoLive();
    // A kept type: acknowledged with the addresses swapped.
    Deliver("bob@localhost/peer", Msg("chat", "abc", "<body>hi</body>"));
    // Not a kept type: neither acknowledged nor stored.
    Deliver("bob@localhost/peer", Msg("headline", "h1", "<body>news</body>"));
    auto acks = Fence();
    ASSERT_EQ(AckIds(acks), std::vector<std::string>{"abc"});
    EXPECT_EQ(acks[0].type, "client_res");
    EXPECT_EQ(acks[0].to, "bob@localhost/peer");
    EXPECT_EQ(acks[0].from, kAliceFull);
    EXPECT_EQ(ChatRows("abc"), 1);
    EXPECT_EQ(ChatRows("h1"), 0);

    // Feature level 0 or none: stored all the same, nothing goes back.
    for (const char* level : {"0", "", "x1"}) {
        const std::string id = std::string("lvl") + level;
        SetFuncVersion(level);
        Deliver("bob@localhost/peer", Msg("chat", id, "<body>b</body>"));
        ASSERT_TRUE(Until([&] { return ChatRows(id) == 1; })) << level;
        SetFuncVersion("9");
        EXPECT_TRUE(Fence().empty()) << level;
    }
}

// What standard clients send beside their texts: chat messages without a
// body. Neither queued, stored, counted nor acknowledged, offline or live;
// the company's own payloads without a body keep their way.
TEST_F(Dispatch, ChatMessagesWithoutABodyLeaveNoTrace) {
    AddGroup(Group(), "Team", Bob());
    const std::string states = "http://jabber.org/protocol/chatstates";
    const std::vector<std::pair<std::string, std::string>> bodiless = {
        {"chat", "<composing xmlns='" + states + "'/>"},
        {"chat", "<gone xmlns='" + states + "'/>"},
        {"chat", "<received xmlns='urn:xmpp:receipts' id='x1'/>"},
        {"chat", "<displayed xmlns='urn:xmpp:chat-markers:0' id='x1'/>"},
        {"chat", "<body></body><active xmlns='" + states + "'/>"},
        {"groupchat", "<paused xmlns='" + states + "'/><user>bob@localhost</user>"},
    };
    auto deliverAll = [&](const std::string& prefix) {
        int n = 0;
        for (auto& [type, inner] : bodiless)
            Deliver(type == "chat" ? "bob@localhost/peer" : Group(), Msg(type, prefix + std::to_string(++n), inner));
        Deliver("bob@localhost/peer", Msg("chat", prefix + "-text", "<body>a text</body>"));
    };

    deliverAll("off");
    // Queued in memory is not stored yet: acknowledged after the drain.
    EXPECT_TRUE(AckIds(Fence()).empty());
    EXPECT_EQ(msg_->QueuedCount(), 1u);
    GoLive();
    deliverAll("live");
    // A picture carries no body and is still a message.
    Deliver("bob@localhost/peer", Msg("image", "live-pic", "<image><id>f1</id><name>a.png</name></image>"));
    EXPECT_EQ(AckIds(Fence()), (std::vector<std::string>{"off-text", "live-text", "live-pic"}));
    for (const char* prefix : {"off", "live"})
        for (size_t i = 1; i <= bodiless.size(); ++i) {
            const std::string id = prefix + std::to_string(i);
            EXPECT_EQ(ChatRows(id), 0) << id;
            EXPECT_FALSE(store_->selectWhereGroupMsgIdObj(id)) << id;
        }
    EXPECT_EQ(ChatRows("off-text"), 1);
    EXPECT_EQ(ChatRows("live-text"), 1);
    EXPECT_EQ(ChatRows("live-pic"), 1);
    RecentlyMsgList recent;
    store_->selectJyRecentlyMsg("itemid", Bob(), recent);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.front()->unreadmsg, 3);  // two texts and the picture
    EXPECT_TRUE(Until([&] {
        RecentlyMsgList group;
        store_->selectJyRecentlyMsg("itemid", Group(), group);
        return group.empty();
    }));
}

TEST_F(Dispatch, AReceiptBeforeLoginReachesTheChatManagerUnacknowledged) {
    ServerChat("alice", "off", "");  // the server's own receipt is withheld
    const std::string id = Send(Bob(), "waiting");
    ASSERT_TRUE(Until([&] { return chat_->InCatchList(id); }));
    EXPECT_FALSE(msg_->IsLive());
    Deliver("localhost", Msg("server_res", id));
    EXPECT_TRUE(Fence().empty());
    EXPECT_FALSE(chat_->InCatchList(id));
    EXPECT_EQ(msg_->QueuedCount(), 0u);  // not queued for a second delivery
}

TEST_F(Dispatch, BouncesByDomainAndCondition) {
    GoLive();
    AddMember("gone@localhost", "Gone");
    AddMember("away@localhost", "Away");
    struct Case {
        std::string from, error;
        std::vector<std::string> events;
        bool rowsKept;
    };
    const std::string notFound =
        "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    const std::string unavailable =
        "<error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    const Case cases[] = {
        // A peer merely offline keeps the directory.
        {"away@localhost", unavailable, {}, true},
        {"away@localhost/r", "", {}, true},
        {"gone@localhost/r", notFound, {"main:delete_item:0=gone@localhost|no", "org:peopen_update_ok:d1"}, false},
        {"old@localhost", "<error code='404'/>", {"main:delete_item:0=old@localhost|no"}, true},
        {"team@group.localhost", "<error code='503'/>", {"main:delete_item:1=team@group.localhost|no"}, true},
        {"gone2@group.localhost", "", {"main:delete_item:1=gone2@group.localhost|no"}, true},
        {"x@elsewhere.test", notFound, {}, true},
    };
    for (const Case& c : cases) {
        Deliver(c.from, Msg("error", "e1", c.error));
        EXPECT_TRUE(Fence().empty()) << c.from;  // a bounce is never acknowledged
        EXPECT_EQ(Names(Events::Get().Take()), c.events) << c.from << " " << c.error;
    }
    EXPECT_FALSE(store_->selectMemberInfoWithJid("gone@localhost"));
    EXPECT_TRUE(store_->selectMemberInfoWithJid("away@localhost"));

    // No right to groups, then a group message gives it back.
    Deliver("team@group.localhost", Msg("error", "e2", "<error code='301'/>"));
    Fence();
    EXPECT_EQ(wirelink_getServerInfo("mod_group"), "no");
    EXPECT_EQ(Names(Events::Get().Take()), std::vector<std::string>{"mod_group_priv:update=no"});
    AddGroup(Group(), "Team", Bob());
    Deliver(Group(), Msg("groupchat", "g1", "<body>back</body><user>bob@localhost</user>"));
    Fence();
    EXPECT_EQ(wirelink_getServerInfo("mod_group"), "yes");
    EXPECT_TRUE(Has(Names(Events::Get().Take()), "mod_group_priv:update=yes"));
    EXPECT_TRUE(store_->selectWhereGroupMsgIdObj("g1"));
}

TEST_F(Dispatch, PushesOfTheCompanyAreTakenOnlyFromTheServer) {
    GoLive();
    const std::string oa = "<SI>m1</SI><SN>Boss</SN><C>Approve</C><ML>http://oa.example/1</ML><MT>5</MT>"
                           "<MI>101</MI><T>2024-01-02 03:04:05</T><IR>0</IR>";
    Deliver("localhost", Msg("oamsg", "p1", oa));
    auto acks = Fence();
    EXPECT_EQ(AckIds(acks), std::vector<std::string>{"p1"});
    EXPECT_TRUE(store_->HasReceivedOaMsg("101"));
    EXPECT_TRUE(Has(Names(Events::Get().Take()), "hook_oa_msg:Add=101"));

    // The same from a user, sent for real: acknowledged, then dropped.
    const std::string forged = "<SI>m1</SI><MT>5</MT><MI>102</MI><ML>http://evil.example/</ML>";
    s_mallory->SendXml("<message to='" + std::string(kAliceFull) + "' type='oamsg' id='p2'>" + forged + "</message>");
    s_mallory->SendXml("<message to='" + std::string(kAliceFull) +
                       "' type='oamsg_read' id='p3'><msgid>101</msgid></message>");
    s_mallory->SendXml("<message to='" + std::string(kAliceFull) +
                       "' type='notice' id='p4'><notice><id>n9</id><use>no</use></notice></message>");
    acks = Fence();
    EXPECT_EQ(AckIds(acks), (std::vector<std::string>{"p2", "p3", "p4"}));
    EXPECT_FALSE(store_->HasReceivedOaMsg("102"));
    EXPECT_EQ(store_->GetMsgById("101", false)->status, "0");  // not marked read
    EXPECT_TRUE(Events::Get().Take().empty());
    // Read marks are the server's: another service's address is refused.
    Deliver("notice.localhost", Msg("oamsg_read", "p5", "<msgid>101</msgid>"));
    Fence();
    EXPECT_EQ(store_->GetMsgById("101", false)->status, "0");
    Deliver("localhost", Msg("oamsg_read", "p6", "<msgid>101</msgid>"));
    Fence();
    EXPECT_EQ(store_->GetMsgById("101", false)->status, "1");
    EXPECT_TRUE(Has(Names(Events::Get().Take()), "server_oa_msg:server_read=101"));
}

// A federated server may send from any address of its own, "@" in the
// resource included; another sub-domain of the user domain may be anyone's.
TEST_F(Dispatch, ForgedServiceAddressesAreNobody) {
    ServerChat("alice", "off", "");  // the server's own receipt is withheld
    const std::string sent = Send(Bob(), "waiting");
    ASSERT_TRUE(Until([&] { return chat_->InCatchList(sent); }));
    GoLive();
    AddGroup(Group(), "Team", Bob());
    Events::Get().Take();

    const std::string asGroup = "evil.example/x@group.localhost";
    const std::string asServer = "evil.example/x@localhost";
    Deliver(asGroup, Msg("server_res", sent));
    Deliver(asServer, Msg("server_res", sent));
    Deliver(asGroup, Msg("error", "e9", "<error code='301'/>"));
    Deliver(asGroup, Msg("add_group", "ev1", "", " groupname='Team' name='Carol'"));
    Deliver(asGroup, Msg("groupchat", "ev2", "<body>as a group</body><user>bob@localhost</user>"));
    Deliver(asServer, Msg("chat", "ev3", "<body>as a user</body>"));
    Deliver("@localhost", Msg("chat", "ev4", "<body>no address</body>"));
    Fence();
    EXPECT_TRUE(chat_->InCatchList(sent));  // not marked delivered
    EXPECT_EQ(wirelink_getServerInfo("mod_group"), "yes");
    EXPECT_FALSE(store_->selectWhereGroupMsgIdObj("ev2"));
    EXPECT_EQ(ChatRows("ev3"), 0);
    EXPECT_EQ(ChatRows("ev4"), 0);
    EXPECT_TRUE(Events::Get().Take().empty());
    // The real receipt still counts.
    Deliver("localhost", Msg("server_res", sent));
    Fence();
    EXPECT_FALSE(chat_->InCatchList(sent));

    // Notices: the notice service pushes; a look-alike sub-domain neither
    // stores one nor withdraws a real one.
    auto notice = [](const std::string& id, const std::string& use) {
        return "<notice><id>" + id + "</id><title>T</title><body>b.html</body><sendjid>bob@localhost</sendjid>"
               "<use>" + use + "</use><time>1700000000</time></notice>";
    };
    Deliver("evilnotice.localhost", Msg("notice", "nv1", notice("nf1", "yes")));
    Deliver("x.notice.localhost", Msg("notice", "nv2", notice("nf2", "yes")));
    Deliver("notice.localhost", Msg("notice", "nv3", notice("nreal", "yes")));
    Fence();
    EXPECT_FALSE(store_->SelectNoticeInfo("nf1", false));
    EXPECT_FALSE(store_->SelectNoticeInfo("nf2", false));
    ASSERT_TRUE(store_->SelectNoticeInfo("nreal", false));
    Deliver("evilnotice.localhost", Msg("notice", "nv4", notice("nreal", "no")));
    Deliver(asServer, Msg("notice", "nv5", notice("nreal", "no")));
    Fence();
    EXPECT_TRUE(store_->SelectNoticeInfo("nreal", false));
}

// Any account may send a chat nested deeper than the client's bound (well
// inside the server's own stanza limit): it is left out, the session stays.
TEST_F(Dispatch, AStanzaOverTheDepthBoundIsDroppedAndTheSessionStays) {
    GoLive();
    std::string deep = "<message to='" + std::string(kAliceFull) + "' type='chat' id='deep1'><body>deep</body>";
    for (int i = 0; i < 1100; ++i) deep += "<a>";
    for (int i = 0; i < 1100; ++i) deep += "</a>";
    s_mallory->SendXml(deep + "</message>");
    Deliver("bob@localhost/peer", Msg("chat", "after1", "<body>meanwhile</body>"));
    EXPECT_EQ(AckIds(Fence()), std::vector<std::string>{"after1"});
    EXPECT_EQ(ChatRows("after1"), 1);
    EXPECT_EQ(ChatRows("deep1"), 0);
}

namespace {
// The local time as "YYYY<sep>MM<sep>DD hh:mm:ss".
std::string Now(char sep) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d %02d:%02d:%02d", local.tm_year + 1900, sep, local.tm_mon + 1,
                  sep, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}
}  // namespace

// Values are checked where they come in: a time that names no real time
// becomes the time of arrival, an OA id that is no 64-bit number is refused.
TEST_F(Dispatch, ReceivedValuesThatNoReaderCouldReadAreNotStoredAsThey) {
    GoLive();
    const std::string before = Now('/');
    struct Stamp {
        const char* id;
        const char* stamp;
        const char* stored;  // null: the time of arrival
    };
    const Stamp stamps[] = {
        {"t1", "2015-03-04T05:06:07Z", "2015/03/04 05:06:07"},
        {"t2", "2016-02-29T23:59:59", "2016/02/29 23:59:59"},
        {"t3", "9999-99-99T99:99:99Z", nullptr},
        {"t4", "abcdefghijklmnopqrs", nullptr},
        {"t5", "2015-02-29T00:00:00Z", nullptr},
        {"t6", "2015-03-04T24:00:00Z", nullptr},
    };
    for (const Stamp& s : stamps)
        Deliver("bob@localhost/peer",
                Msg("chat", s.id, "<body>x</body>", std::string(" timestamp='") + s.stamp + "'"));
    Fence();
    const std::string after = Now('/');
    for (const Stamp& s : stamps) {
        SCOPED_TRACE(s.id);
        CAutoPtr<CChatMsg> stored = store_->selectWhereCharMsgIdChartObj(s.id);
        ASSERT_TRUE(stored);
        if (s.stored) {
            EXPECT_EQ(stored->dateTime, s.stored);
        } else {
            EXPECT_GE(stored->dateTime, before);
            EXPECT_LE(stored->dateTime, after);
        }
    }

    // OA ids: the OA system's numbers only.
    auto oa = [](const std::string& id) { return "<MT>5</MT><MI>" + id + "</MI><T>2024-01-02 03:04:05</T><IR>0</IR>"; };
    const char* const refused[] = {"abc", "12345678901234567890123", "12345678901234567890124", "007", "-5",
                                   "9223372036854775808", ""};
    for (const char* id : refused) Deliver("localhost", Msg("oamsg", std::string("oa-") + id, oa(id)));
    Deliver("localhost", Msg("oamsg", "oa-ok", oa("9223372036854775807")));
    Fence();
    for (const char* id : refused) EXPECT_FALSE(store_->HasReceivedOaMsg(id)) << id;
    EXPECT_FALSE(store_->HasReceivedOaMsg("7"));
    EXPECT_FALSE(store_->HasReceivedOaMsg("1.23456789012346e+22"));
    EXPECT_TRUE(store_->HasReceivedOaMsg("9223372036854775807"));

    // Notice times: seconds since 1970 as digits, else the time of arrival.
    const std::string noticeBefore = Now('-');
    struct Time {
        const char* id;
        const char* time;
        bool kept;
    };
    const Time times[] = {
        {"nt1", "1700000000", true}, {"nt2", "99999999999999999999", false}, {"nt3", "-5", false},
        {"nt4", "abc", false},       {"nt5", "253402300800", false},
    };
    for (const Time& t : times)
        Deliver("localhost", Msg("notice", t.id,
                                 std::string("<notice><id>") + t.id + "</id><title>T</title><body>b.html</body>"
                                 "<sendjid>bob@localhost</sendjid><use>yes</use><time>" + t.time + "</time></notice>"));
    Fence();
    const std::string noticeAfter = Now('-');
    for (const Time& t : times) {
        SCOPED_TRACE(t.id);
        CAutoPtr<NoticeMsg> stored = store_->SelectNoticeInfo(t.id, false);
        ASSERT_TRUE(stored);
        const std::string time = stored->time.substr(0, stored->time.find('\n'));
        ASSERT_EQ(time.size(), 19u) << stored->time;
        if (t.kept) {
            const std::time_t seconds = 1700000000;
            std::tm local{};
            localtime_r(&seconds, &local);
            EXPECT_EQ(time.substr(0, 4), std::to_string(local.tm_year + 1900));
        } else {
            EXPECT_GE(time, noticeBefore);
            EXPECT_LE(time, noticeAfter);
        }
    }
}

TEST_F(Dispatch, TheSameChatMessageTwiceLive) {
    GoLive();
    struct Step {
        std::string id, body;
        int rows;  // stored rows with that id afterwards
    };
    const Step steps[] = {
        {"d1", "same", 1}, {"d1", "same", 1},   // a duplicate: once
        {"d2", "one", 1},  {"d2", "other", 2},  // another body: again
        {"chat", "x", 1},  {"chat", "x", 2},    // "chat": always
    };
    for (const Step& s : steps) {
        Deliver("bob@localhost/peer", Msg("chat", s.id, "<body>" + s.body + "</body>"));
        Fence();
        EXPECT_EQ(ChatRows(s.id), s.rows) << s.id << " " << s.body;
    }
}

// A group message that says when it was sent (the server kept it while
// the user was away) keeps that time; one that says nothing goes by its
// arrival.
TEST_F(Dispatch, GroupMessagesGoByTheTimeTheySayTheyWereSent) {
    AddGroup(Group(), "Team", Bob());
    GoLive();
    const std::string before = Now('/');
    Deliver(Group(), Msg("groupchat", "gt1", "<body>kept</body><user>bob@localhost</user>",
                         " timestamp='2015-03-04 05:06:07'"));
    Deliver(Group(), Msg("groupchat", "gt2", "<body>now</body><user>bob@localhost</user>"));
    Fence();
    CAutoPtr<CGroupChatMsg> kept = store_->selectWhereGroupMsgIdObj("gt1"), now = store_->selectWhereGroupMsgIdObj("gt2");
    ASSERT_TRUE(kept && now);
    EXPECT_EQ(kept->dateTime, "2015/03/04 05:06:07");
    EXPECT_GE(now->dateTime, before);
    EXPECT_LE(now->dateTime, Now('/'));
}

// A file's id may come again with another file (a transfer server that
// numbered its files afresh): only the same offer is a duplicate, live and
// through the offline worker, one-to-one and in a group.
TEST_F(Dispatch, AFileIdUsedAgainWithAnotherFileIsANewMessage) {
    AddGroup(Group(), "Team", Bob());
    auto offer = [](const std::string& id, const std::string& name, const std::string& size) {
        return "<filetrans><id>" + id + "</id><name>" + name + "</name><size>" + size +
               "</size><date>d</date></filetrans>";
    };
    auto person = [&](const std::string& name, const std::string& size) {
        Deliver("bob@localhost/peer", Msg("filetrans", "fx", offer("fx", name, size)));
    };
    auto group = [&](const std::string& name) {
        Deliver(Group(), Msg("filetrans", "gx", offer("gx", name, "5") + "<user>bob@localhost</user>"));
    };
    GoLive();
    struct Step {
        std::function<void()> send;
        int rows, groupRows;
    };
    const Step live[] = {
        {[&] { person("a.txt", "3"); }, 1, 0}, {[&] { person("a.txt", "3"); }, 1, 0},  // the same: once
        {[&] { person("b.txt", "3"); }, 2, 0}, {[&] { person("b.txt", "4"); }, 3, 0},  // new files
        {[&] { group("g.txt"); }, 3, 1},       {[&] { group("g.txt"); }, 3, 1},
        {[&] { group("h.txt"); }, 3, 2},
    };
    for (size_t i = 0; i < std::size(live); ++i) {
        live[i].send();
        Fence();
        EXPECT_EQ(ChatRows("fx"), live[i].rows) << "step " << i;
        EXPECT_EQ(store_->selectWhereGroupMsgIdSize("gx"), live[i].groupRows) << "step " << i;
    }
    // Away: the latest of each again, and a new file under each id.
    msg_->logOut();
    msg_->regCDatabase(db_);
    msg_->regOaMsgManage(oa_.get());
    person("b.txt", "4");
    person("c.txt", "4");
    group("h.txt");
    group("i.txt");
    Fence();
    GoLive();
    EXPECT_EQ(ChatRows("fx"), 4);
    EXPECT_EQ(store_->selectWhereGroupMsgIdSize("gx"), 3);
    // The newest offer is the one the file id names now.
    ASSERT_TRUE(store_->selectFileMsgInfo("fx"));
    EXPECT_EQ(store_->selectFileMsgInfo("fx")->msgFileName, "c.txt");
}

// Texts as standard clients send them: a body of white space alone is no
// text; bodies that all name a language are read by the first; a message
// without a type (or "normal") is a text. An id is its sender's: two people
// using one id both get their message stored, live and offline, and a
// recall takes only its sender's message. A person's text not on show
// rises in the new-message popup.
TEST_F(Dispatch, TextsAsStandardClientsSendThem) {
    auto stored = [&](const std::string& from, const std::string& id) {
        CAutoPtr<CChatMsg> m = store_->selectChatMsgFrom(from, id);
        return m ? m->msgType + "|" + m->body + "|" + m->extend3 : std::string("<none>");
    };
    // Offline: one id from two people, one of them stored already.
    Deliver("bob@localhost/peer", Msg("chat", "same-old", "<body>bob before</body>"));
    Fence();
    GoLive();
    ASSERT_EQ(ChatRows("same-old"), 1);
    msg_->logOut();
    msg_->regCDatabase(db_);
    Deliver("mallory@localhost/peer", Msg("chat", "same-old", "<body>mallory while away</body>"));
    EXPECT_EQ(AckIds(Fence()), std::vector<std::string>{"same-old"});  // bob's, stored by the first drain
    GoLive();
    EXPECT_EQ(AckIds(Fence()), std::vector<std::string>{"same-old"});  // mallory's
    EXPECT_EQ(stored(Mallory(), "same-old"), "chat|mallory while away|");
    EXPECT_EQ(stored(Bob(), "same-old"), "chat|bob before|");
    Events::Get().Take();

    const std::string blank = " \t\n\xC2\xA0\xE3\x80\x80 ";  // spaces, a tab, no-break and ideographic spaces
    Deliver("bob@localhost/peer", Msg("chat", "sp1", "<body>" + blank + "</body>"));
    Deliver("bob@localhost/peer", Msg("chat", "lang1", "<body xml:lang='en'>hello</body><body xml:lang='zh'>你好</body>"));
    Deliver("bob@localhost/peer", "<message id='none1'><body>no type</body></message>");
    Deliver("bob@localhost/peer", Msg("normal", "normal1", "<body>normal</body>"));
    Deliver("bob@localhost/peer", "<message id='none2'><body>  </body></message>");
    Deliver("bob@localhost/peer", Msg("chat", "same", "<body>the same words</body>"));
    Deliver("mallory@localhost/peer", Msg("chat", "same", "<body>the same words</body>"));
    auto acks = AckIds(Fence());
    EXPECT_EQ(acks, (std::vector<std::string>{"lang1", "none1", "normal1", "same", "same"}));
    EXPECT_EQ(ChatRows("sp1"), 0);
    EXPECT_EQ(ChatRows("none2"), 0);
    EXPECT_EQ(stored(Bob(), "lang1"), "chat|hello|");
    EXPECT_EQ(stored(Bob(), "none1"), "chat|no type|");
    EXPECT_EQ(stored(Bob(), "normal1"), "chat|normal|");
    EXPECT_EQ(stored(Bob(), "same"), "chat|the same words|");
    EXPECT_EQ(stored(Mallory(), "same"), "chat|the same words|");
    // Mallory recalls hers: bob's stays.
    const auto unread = [&](const std::string& jid) {
        RecentlyMsgList e;
        store_->selectJyRecentlyMsg("itemid", jid, e);
        return e.empty() ? -1 : e.front()->unreadmsg;
    };
    const int unreadBefore = unread(Mallory());
    ASSERT_GT(unreadBefore, 0);
    Deliver("mallory@localhost/peer", Msg("cancel_chat", "c-same", "<msgid>same</msgid>"));
    Fence();
    EXPECT_TRUE(Until([&] { return stored(Mallory(), "same") == "chat||2"; })) << stored(Mallory(), "same");
    EXPECT_EQ(stored(Bob(), "same"), "chat|the same words|");
    // The recalled text was her conversation's preview: the preview says it
    // was recalled, and it is no longer counted unread.
    RecentlyMsgList recent;
    store_->selectJyRecentlyMsg("itemid", Mallory(), recent);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.front()->body, "");
    EXPECT_EQ(recent.front()->msgtype, "cancel_chat");
    EXPECT_EQ(recent.front()->fromjid, Mallory());
    EXPECT_EQ(recent.front()->unreadmsg, unreadBefore - 1);
    recent.clear();
    store_->selectJyRecentlyMsg("itemid", Bob(), recent);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.front()->body, "the same words");
    // Each text not on show rose in the popup; the blank ones did not.
    auto popups = Names(Events::Get().Take(), "hook_im_msg");
    EXPECT_EQ(popups, (std::vector<std::string>{"hook_im_msg:chat=lang1", "hook_im_msg:chat=none1",
                                                 "hook_im_msg:chat=normal1", "hook_im_msg:chat=same",
                                                 "hook_im_msg:chat=same"}));
    // The chat on show raises none.
    chat_->OpenChat(Bob(), 0);
    Deliver("bob@localhost/peer", Msg("chat", "shown1", "<body>on show</body>"));
    Fence();
    EXPECT_EQ(ChatRows("shown1"), 1);
    EXPECT_TRUE(Names(Events::Get().Take(), "hook_im_msg").empty());
}

TEST_F(Dispatch, OfflineRecallsAndFileCancelsActOnlyInTheirOwnConversation) {
    auto cancel = [](const std::string& target) { return "<msgid>" + target + "</msgid>"; };
    // From bob: a recall after its message and one before its message.
    Deliver("bob@localhost/peer", Msg("chat", "m1", "<body>one</body>"));
    Deliver("bob@localhost/peer", Msg("cancel_chat", "c1", cancel("m1")));
    Deliver("bob@localhost/peer", Msg("cancel_chat", "c2", cancel("m2")));
    Deliver("bob@localhost/peer", Msg("chat", "m2", "<body>two</body>"));
    // Mallory recalls bob's message: nothing of bob's goes.
    Deliver("bob@localhost/peer", Msg("chat", "m3", "<body>three</body>"));
    Deliver("mallory@localhost/peer", Msg("cancel_chat", "c3", cancel("m3")));
    // Offers: bob cancels his own; mallory's cancel of bob's other offer changes nothing.
    auto offer = [](const std::string& file) {
        return "<filetrans><id>" + file + "</id><name>a.txt</name><size>3</size><date>d</date></filetrans>";
    };
    Deliver("bob@localhost/peer", Msg("filetrans", "f1", offer("file1")));
    Deliver("bob@localhost/peer", Msg("filetrans", "f2", offer("file2")));
    Deliver("bob@localhost/peer", Msg("cancel_file", "cf1", "<fileid>file1</fileid>"));
    Deliver("mallory@localhost/peer", Msg("cancel_file", "cf2", "<fileid>file2</fileid>"));
    Fence();
    EXPECT_EQ(msg_->QueuedCount(), 10u);
    EXPECT_EQ(ChatRows("m1"), 0);  // nothing delivered while offline

    GoLive();
    EXPECT_EQ(ChatRows("m1"), 0);
    EXPECT_EQ(ChatRows("m2"), 0);
    EXPECT_EQ(ChatRows("m3"), 1);
    for (const char* c : {"c1", "c2", "c3", "cf1", "cf2"}) EXPECT_EQ(ChatRows(c), 0) << c;
    ASSERT_TRUE(store_->selectFileMsgInfo("file1"));
    ASSERT_TRUE(store_->selectFileMsgInfo("file2"));
    EXPECT_EQ(store_->selectFileMsgInfo("file1")->msgFileState, "-9");
    EXPECT_NE(store_->selectFileMsgInfo("file2")->msgFileState, "-9");
    auto names = Names(Events::Get().Take(), "hook_cancel_file");
    EXPECT_EQ(names, (std::vector<std::string>{"hook_cancel_file:cancel_file=file1",
                                                "hook_cancel_file:cancel_file=file2"}));
    EXPECT_EQ(msg_->QueuedCount(), 0u);
}

TEST_F(Dispatch, OfflineGroupMessagesAndEvents) {
    AddGroup(Group(), "Team", Bob());
    SELF_TOOLKIT::CAutoPtr<CGroupInfo> mine = new CGroupInfo();
    mine->groupID = "mine@group.localhost";
    mine->name = "Mine";
    mine->type = "4";
    mine->creator = Alice();
    store_->insertGroupInfo(mine.get());

    // Groups switched off: no group message is delivered.
    wirelink_setServerInfo("mod_group", "no");
    Deliver(Group(), Msg("groupchat", "gx", "<body>hidden</body><user>bob@localhost</user>"));
    Fence();
    GoLive();
    EXPECT_FALSE(store_->selectWhereGroupMsgIdObj("gx"));
    msg_->logOut();
    msg_->regCDatabase(db_);
    msg_->regOaMsgManage(oa_.get());

    wirelink_setServerInfo("mod_group", "yes");
    Deliver(Group(), Msg("groupchat", "g1", "<body>kept</body><user>bob@localhost</user>"));
    Deliver(Group(), Msg("groupchat", "g2", "<body>recalled</body><user>bob@localhost</user>"));
    Deliver(Group(), Msg("cancel_chat", "gc", "<msgid>g2</msgid><user>bob@localhost</user>"));
    Deliver(Group(), Msg("add_group", "", "", " groupname='Team' name='Carol'"));
    Deliver("mine@group.localhost", Msg("destroy_group", "", "", " groupname='Mine'"));
    Fence();
    Events::Get().Take();
    GoLive();
    EXPECT_TRUE(store_->selectWhereGroupMsgIdObj("g1"));
    EXPECT_FALSE(store_->selectWhereGroupMsgIdObj("g2"));
    auto names = Names(Events::Get().Take(), "system_group_msg");
    // Stored and announced after the drain; the creator's own group renamed.
    EXPECT_TRUE(Has(names, "system_group_msg:add_group=" + Group())) << testing::PrintToString(names);
    EXPECT_TRUE(Has(names, "system_group_msg:my_destroy_group=mine@group.localhost"))
        << testing::PrintToString(names);
}

TEST_F(Dispatch, NoticesLiveAndOffline) {
    auto notice = [](const std::string& id, const std::string& use, const std::string& body) {
        return "<notice><id>" + id + "</id><title>T</title><body>" + body + "</body><sendjid>bob@localhost</sendjid>"
               "<use>" + use + "</use><time>1700000000</time></notice>";
    };
    GoLive();
    const std::string folder = GetNoticeDir("content");
    ASSERT_FALSE(folder.empty());
    Deliver("localhost", Msg("notice", "n1", notice("n1", "yes", "body1.html")));
    Fence();
    auto stored = store_->SelectNoticeInfo("n1", false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->use, "0");
    EXPECT_EQ(stored->link, folder + "body1.html");
    EXPECT_EQ(Names(Events::Get().Take()), std::vector<std::string>{"download_body:=n1|0|" + folder + "body1.html"});
    // Live, a stored notice is not stored again.
    Deliver("localhost", Msg("notice", "n1b", notice("n1", "yes", "body1.html")));
    Fence();
    EXPECT_TRUE(Events::Get().Take().empty());

    // A body that is not a plain name: stored without a link, no download.
    Deliver("localhost", Msg("notice", "n2", notice("n2", "yes", "../../x")));
    Fence();
    stored = store_->SelectNoticeInfo("n2", false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->link, "");
    EXPECT_TRUE(Events::Get().Take().empty());

    // A withdrawal removes the body file (ours, in the content folder).
    { std::ofstream(folder + "body1.html") << "x"; }
    Deliver("localhost", Msg("notice", "n3", notice("n1", "no", "")));
    Fence();
    EXPECT_FALSE(store_->SelectNoticeInfo("n1", false));
    struct stat st {};
    EXPECT_NE(stat((folder + "body1.html").c_str(), &st), 0);
    EXPECT_TRUE(Has(Names(Events::Get().Take()), "notice_msg:=n1|2|"));

    // Offline: a stored notice comes again and is stored again, read.
    msg_->logOut();
    msg_->regCDatabase(db_);
    Deliver("localhost", Msg("notice", "n4", notice("n2", "yes", "body2.html")));
    Fence();
    GoLive();
    stored = store_->SelectNoticeInfo("n2", false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->use, "1");
    EXPECT_EQ(stored->link, folder + "body2.html");
    EXPECT_EQ(Names(Events::Get().Take()), std::vector<std::string>{"download_body:=n2|1|" + folder + "body2.html"});
}

TEST_F(Dispatch, ReadReceiptsWithAllAndWithAHostileTypeList) {
    GoLive();
    for (const char* id : {"201", "202"}) {
        Deliver("localhost", Msg("oamsg", std::string("o") + id,
                                 "<MT>5</MT><MI>" + std::string(id) + "</MI><T>2024-01-02 03:04:05</T><IR>0</IR>"));
    }
    Fence();
    Events::Get().Take();
    // A type list that is not plain codes is refused by the store: nothing read.
    Deliver("localhost", Msg("oamsg_read", "rr1", "", " update_type=\"5) OR (1=1\""));
    Fence();
    EXPECT_TRUE(Names(Events::Get().Take(), "server_oa_msg").empty());
    EXPECT_EQ(store_->GetMsgById("201", false)->status, "0");
    Deliver("localhost", Msg("oamsg_read", "rr2", "", " update_type='all'"));
    Fence();
    auto names = Names(Events::Get().Take(), "server_oa_msg");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"server_oa_msg:server_read=201", "server_oa_msg:server_read=202"}));
    EXPECT_EQ(store_->GetMsgById("202", false)->status, "1");
}

TEST_F(Dispatch, NothingQueuedForOneLoginReachesTheNext) {
    Deliver("bob@localhost/peer", Msg("chat", "q1", "<body>before logout</body>"));
    Fence();
    EXPECT_EQ(msg_->QueuedCount(), 1u);
    msg_->logOut();
    EXPECT_EQ(msg_->QueuedCount(), 0u);
    msg_->regCDatabase(db_);
    GoLive();
    EXPECT_EQ(ChatRows("q1"), 0);
    msg_->logOut();

    // Queued for alice, then another user's store: the queue goes.
    Deliver("bob@localhost/peer", Msg("chat", "q2", "<body>for alice</body>"));
    Fence();
    COADatabase* other = nullptr;
    ASSERT_EQ(LoadOADatabase("carol@localhost", &other), 0);
    CAutoPtr<COADatabase> carol(other);
    msg_->regCDatabase(carol.get());
    EXPECT_EQ(msg_->QueuedCount(), 0u);
    msg_->logOut();
    // The same user's store keeps it.
    Deliver("bob@localhost/peer", Msg("chat", "q3", "<body>for alice</body>"));
    Fence();
    COADatabase* same = nullptr;
    ASSERT_EQ(LoadOADatabase("alice@localhost", &same), 0);
    CAutoPtr<COADatabase> alice(same);
    msg_->regCDatabase(alice.get());
    EXPECT_EQ(msg_->QueuedCount(), 1u);
}

TEST_F(Dispatch, ADestroyedCopyLeavesTheOriginalsHandlerWorking) {
    GoLive();
    {
        CMsgManage copy(*msg_);
        EXPECT_EQ(copy.Slot(), msg_->Slot());
        EXPECT_FALSE(copy.OwnsSlot());
        CMsgManage assigned;
        assigned = *msg_;
        EXPECT_FALSE(assigned.OwnsSlot());
    }
    Deliver("bob@localhost/peer", Msg("chat", "after", "<body>still here</body>"));
    EXPECT_EQ(AckIds(Fence()), std::vector<std::string>{"after"});
    EXPECT_EQ(ChatRows("after"), 1);

    // The notice manager: the copy shares the store, the slot is the original's.
    CAutoPtr<CNoticeManage> notices(new CNoticeManage());
    notices->LoginOk(Alice(), db_);
    ASSERT_TRUE(notices->OwnsSlot());
    {
        CNoticeManage copy(*notices);
        EXPECT_EQ(copy.Slot(), notices->Slot());
        EXPECT_EQ(copy.GetDb(), db_);
        EXPECT_EQ(copy.GetFileNumber(), notices->GetFileNumber());
        EXPECT_FALSE(copy.OwnsSlot());
    }
    // Still registered: the slot is taken.
    const int rc = wirelink_registIQ(notices->Slot(), "urn:vantro:probe", &NoticeIqCallback, nullptr);
    if (rc == 0) wirelink_unregistIQ(notices->Slot());
    EXPECT_NE(rc, 0);
    notices->Logout();
}

TEST_F(Dispatch, LiveGroupFilesRenamesAndEvents) {
    GoLive();
    AddGroup(Group(), "Team", Bob());
    Deliver(Group(), Msg("filetrans", "gf1",
                         "<filetrans><id>gfile1</id><name>plan.txt</name><size>9</size><date>d</date></filetrans>"
                         "<user>bob@localhost</user>"));
    Deliver(Group(), Msg("group_info_update", "gu1",
                         "<type>update_nick</type><newname>Carol</newname><newjid>carol@localhost</newjid>"
                         "<oldname>Bob</oldname><oldjid>bob@localhost</oldjid>"));
    Deliver("unknown@group.localhost", Msg("groupchat", "gm1", "<body>who?</body><user>bob@localhost</user>"));
    Deliver(Group(), Msg("group_delete_file", "gd1"));
    Fence();
    auto file = store_->selectGroupFileWithFileId("gfile1");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->groupJid, Group());
    EXPECT_EQ(file->ext1, "yes");
    EXPECT_TRUE(store_->selectWhereGroupMsgIdObj("gf1"));
    EXPECT_EQ(store_->GetGroupCreateJid(Group()), "carol@localhost");
    auto names = Names(Events::Get().Take());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "system_group_msg:filetrans=" + Group(),
                         "group_update_info:update_nick",
                         "system_group_msg:group_info_update=" + Group(),
                         "system_group_msg:update_oa_group",
                         "system_group_msg:group_delete_file=" + Group(),
                     }));
}

TEST_F(Dispatch, ALogoutStopsADrainAndNothingReachesTheStoreAfterIt) {
    // Queued straight through the handler, as the session thread would.
    for (int i = 0; i < 3000; ++i) {
        gloox::Tag t("message");
        t.addAttribute("type", "chat");
        t.addAttribute("from", "bob@localhost/peer");
        t.addAttribute("to", kAliceFull);
        t.addAttribute("id", "bulk" + std::to_string(i));
        new gloox::Tag(&t, "body", "b");
        msg_->msgCallback(nullptr, &t);
    }
    ASSERT_EQ(msg_->QueuedCount(), 3000u);
    msg_->loginOK();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    msg_->logOut();
    EXPECT_FALSE(msg_->IsLive());
    EXPECT_EQ(msg_->QueuedCount(), 0u);
    auto stored = [&] {
        int n = 0;
        for (int i = 0; i < 3000; i += 1) n += ChatRows("bulk" + std::to_string(i));
        return n;
    };
    const int atLogout = stored();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stored(), atLogout);
    // Afterwards messages are queued again, for the next login. The drain
    // cut short acknowledged nothing: the server hands it all over again.
    Deliver("bob@localhost/peer", Msg("chat", "later", "<body>x</body>"));
    EXPECT_TRUE(AckIds(Fence()).empty());
    EXPECT_EQ(msg_->QueuedCount(), 1u);
    EXPECT_EQ(ChatRows("later"), 0);
}

// A message is acknowledged once the store holds it, and not when the store
// refused its row (the server keeps it and hands it over again); one stored
// already is acknowledged again. Queued before the drain or live alike.
TEST_F(Dispatch, AcknowledgedOnlyOnceStored) {
    AddGroup(Group(), "Team", Bob());
    // Another connection's triggers make the store refuse the rows named so.
    const std::string path = (tmp_ / "data" / "Vantro" / "alice" / "alice@example.com").string();
    auto exec = [&](const std::string& sql) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
        sqlite3_close(other);
    };
    exec("CREATE TRIGGER refuse1 BEFORE INSERT ON ChatMsgInfo WHEN NEW.extend2 LIKE '%refused%' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
         "CREATE TRIGGER refuse2 BEFORE INSERT ON GroupMsgInfo WHEN NEW.extend2 LIKE '%refused%' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    struct Case {
        std::string from, type, id, inner;
        bool stored;
    };
    const std::string user = "<user>bob@localhost</user>";
    auto cases = [&](const std::string& p) {
        return std::vector<Case>{
            {"bob@localhost/peer", "chat", p + "refused-text", "<body>a</body>", false},
            {"bob@localhost/peer", "chat", p + "text", "<body>b</body>", true},
            {"bob@localhost/peer", "image", p + "refused-pic", "<image><id>" + p + "f1</id><name>a.png</name></image>",
             false},
            {Group(), "groupchat", p + "refused-group", "<body>c</body>" + user, false},
            {Group(), "groupchat", p + "group", "<body>d</body>" + user, true},
        };
    };
    auto deliver = [&](const std::vector<Case>& list) {
        for (const Case& c : list) Deliver(c.from, Msg(c.type, c.id, c.inner));
    };
    auto expected = [&](const std::vector<Case>& list, bool all) {
        std::vector<std::string> ids;
        for (const Case& c : list)
            if (c.stored || all) ids.push_back(c.id);
        return ids;
    };
    auto rows = [&](const Case& c) {
        return c.from == Group() ? (store_->selectWhereGroupMsgIdObj(c.id) ? 1 : 0) : ChatRows(c.id);
    };

    // Queued: nothing before the drain, then what it stored.
    const auto offline = cases("off-");
    deliver(offline);
    EXPECT_TRUE(AckIds(Fence()).empty());
    GoLive();
    EXPECT_EQ(AckIds(Fence()), expected(offline, false));
    // Live.
    const auto live = cases("live-");
    deliver(live);
    EXPECT_EQ(AckIds(Fence()), expected(live, false));
    for (const auto* list : {&offline, &live})
        for (const Case& c : *list) EXPECT_EQ(rows(c), c.stored ? 1 : 0) << c.id;

    // The store takes rows again: what the server hands over again is
    // stored and acknowledged, what was stored already only acknowledged.
    exec("DROP TRIGGER refuse1; DROP TRIGGER refuse2;");
    deliver(live);
    EXPECT_EQ(AckIds(Fence()), expected(live, true));
    msg_->logOut();
    msg_->regCDatabase(db_);
    deliver(offline);
    GoLive();
    EXPECT_EQ(AckIds(Fence()), expected(offline, true));
    for (const auto* list : {&offline, &live})
        for (const Case& c : *list) EXPECT_EQ(rows(c), 1) << c.id;
}

// A recall empties the stored text; a copy of the recalled message that
// comes again (same sender and id) is that message: acknowledged, not
// stored or shown again, the text stays gone.
TEST_F(Dispatch, ACopyOfARecalledMessageStaysRecalled) {
    AddGroup(Group(), "Team", Bob());
    const std::string user = "<user>bob@localhost</user>";
    GoLive();
    Deliver("bob@localhost/peer", Msg("chat", "r1", "<body>said too soon</body>"));
    Deliver(Group(), Msg("groupchat", "rg1", "<body>said to all</body>" + user));
    Deliver("bob@localhost/peer", Msg("cancel_chat", "c-r1", "<msgid>r1</msgid>"));
    Deliver(Group(), Msg("cancel_chat", "c-rg1", "<msgid>rg1</msgid>" + user));
    Fence();
    auto person = [&] {
        CAutoPtr<CChatMsg> m = store_->selectChatMsgFrom(Bob(), "r1");
        return m ? m->body + "|" + m->extend3 : std::string("<none>");
    };
    auto group = [&] {
        CAutoPtr<CGroupChatMsg> m = store_->selectGroupMsgFrom(Group(), Bob(), "rg1");
        return m ? m->body + "|" + m->extend3 : std::string("<none>");
    };
    ASSERT_TRUE(Until([&] { return person() == "|2" && group() == "|2"; })) << person() << " " << group();
    Events::Get().Take();

    auto again = [&] {
        Deliver("bob@localhost/peer", Msg("chat", "r1", "<body>said too soon</body>"));
        Deliver(Group(), Msg("groupchat", "rg1", "<body>said to all</body>" + user));
    };
    again();  // live
    EXPECT_EQ(AckIds(Fence()), (std::vector<std::string>{"r1", "rg1"}));
    msg_->logOut();
    msg_->regCDatabase(db_);
    again();  // queued while away
    GoLive();
    EXPECT_EQ(AckIds(Fence()), (std::vector<std::string>{"r1", "rg1"}));
    EXPECT_EQ(ChatRows("r1"), 1);
    EXPECT_EQ(person(), "|2");
    EXPECT_EQ(group(), "|2");
    EXPECT_TRUE(Names(Events::Get().Take(), "hook_im_msg").empty());
    RecentlyMsgList recent;
    store_->selectJyRecentlyMsg("itemid", Bob(), recent);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.front()->body, "");
    EXPECT_EQ(recent.front()->unreadmsg, 0);
}
