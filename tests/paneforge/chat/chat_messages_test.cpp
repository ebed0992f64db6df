// Chat messages end to end against prosody: sending, receipts and the
// give-up, receiving and showing, the automatic reply, recall, spoofed
// senders and the latest messages of a chat.
#include <sqlite3.h>

#include <algorithm>
#include <ctime>

#include "ChatMessageEnv.h"

using namespace chattest;
using SELF_TOOLKIT::CAutoPtr;

namespace {

// Local "%Y/%m/%d %H:%M:%S" of now minus seconds.
std::string TimeAgo(int seconds) {
    // The offset is taken off in whole seconds before the conversion to local time, so a date or
    // month boundary comes out right. The result is 19 characters, as in "2024/01/01 10:00:00",
    // and fits the 32-byte buffer with its terminator.
    time_t t = time(nullptr) - seconds;
    struct tm local;
    localtime_r(&t, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
    return buf;
}

// Walks the sibling list, so the names come back in document order and a test can pin the order as
// well as the set. A null object gives an empty list. Pass objects only: elements of an array have
// no name, and a string cannot be built from a null pointer.
std::vector<std::string> Keys(const cJSON* o) {
    std::vector<std::string> out;
    for (const cJSON* c = o ? o->child : nullptr; c; c = c->next) out.push_back(c->string);
    return out;
}

// The chat item of {"MSG":[item]} and its first message object, as keys and
// texts.
struct Shown {
    // The key lists keep document order, which the maps lose by sorting. Tests use the lists for
    // the layout and the maps for single values.
    std::vector<std::string> itemKeys, messageKeys;
    std::map<std::string, std::string> item, message;
    // Length of the "MSG" array, so an empty list (0) can be told from an item whose fields are
    // all empty.
    size_t items = 0;
};
// Only the first item and the first entry of its body are read. With {"MSG":[]} the item, body and
// message pointers are all null, and Keys and fill treat null as an object without members, so the
// result is simply empty with items at 0.
Shown ParseShown(const std::string& text) {
    Shown s;
    cJSON* root = cJSON_Parse(text.c_str());
    cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "MSG");
    s.items = size_t(cJSON_GetArraySize(list));
    cJSON* item = cJSON_GetArrayItem(list, 0);
    cJSON* body = cJSON_GetObjectItemCaseSensitive(item, "body");
    cJSON* msg = cJSON_GetArrayItem(body, 0);
    s.itemKeys = Keys(item);
    s.messageKeys = Keys(msg);
    // Texts are kept as they are and numbers become decimal text, so a count of 1 compares equal
    // to "1" whichever JSON type carried it. Arrays, objects and booleans are skipped. A key that
    // was skipped or absent reads as "" through operator[], so presence has to be checked with
    // count() or the key lists.
    auto fill = [](cJSON* o, std::map<std::string, std::string>& m) {
        for (cJSON* c = o ? o->child : nullptr; c; c = c->next) {
            if (cJSON_IsString(c)) m[c->string] = c->valuestring;
            if (cJSON_IsNumber(c)) m[c->string] = std::to_string(c->valueint);
        }
    };
    fill(item, s.item);
    fill(msg, s.message);
    // Names and values were copied into std::string above, so nothing in the result points into
    // the tree freed here.
    cJSON_Delete(root);
    return s;
}

// A text scan rather than a parse. "<message id='1'><body>hi</body><name>Bob</name></message>"
// gives body, name. It starts at the first '>', so no attribute of the top element may hold that
// character, and a child must not contain an element of its own name, since the first matching
// closing tag ends it.
std::vector<std::string> ChildNames(const std::string& xml) {
    std::vector<std::string> out;
    gloox::Tag* tag = nullptr;
    // Names of the top element's children, in order.
    size_t pos = xml.find('>');
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        // A closing tag opens no child. Stepping one character past its '<' lets the next search
        // move on; without the step the loop would find the same position for ever.
        if (xml[pos + 1] == '/') {
            ++pos;
            continue;
        }
        // The name ends at a space (attributes follow), a slash (an empty element) or '>',
        // whichever comes first.
        size_t end = xml.find_first_of(" />", pos + 1);
        out.push_back(xml.substr(pos + 1, end - pos - 1));
        // Jumping to the child's closing tag leaves out grandchildren: for an image element, its
        // id, name and size are not listed. The new position is just behind the '<' of that
        // closing tag, so it is not met again. A self-closed child has no closing tag and is
        // passed at its '>'.
        size_t close = xml.find("</" + out.back() + ">", pos);
        pos = close == std::string::npos ? xml.find('>', pos) : close + 1;
    }
    (void)tag;
    return out;
}

// The id is captured by value, so the predicate stays valid after the caller's string is gone. The
// name check keeps out an iq or presence that happens to carry the same id.
std::function<bool(const gloox::Tag*)> WithId(const std::string& id) {
    return [id](const gloox::Tag* t) { return t->name() == "message" && t->findAttribute("id") == id; };
}

// No from attribute is written, since an XMPP server stamps the sender's own address. Body and
// extra go in unescaped, so extra can hold child elements and neither may contain a stray '<' or
// '&'. The names are fixed at Bob and Alice even when another peer sends the stanza.
std::string PeerChat(const std::string& id, const std::string& body, const std::string& extra = "",
                     const std::string& type = "chat", const std::string& to = "alice@localhost") {
    return "<message to='" + to + "' type='" + type + "' id='" + id + "'><body>" + body +
           "</body><name>Bob</name><toname>Alice</toname>" + extra + "</message>";
}

}  // namespace

// Adds nothing to the shared environment; it only gives these tests a suite name of their own.
class ChatMessages : public ChatMessageEnv {};

// ------------------------------------------------------------ sending
TEST_F(ChatMessages, SendingStoresFirstWaitsForTheReceiptAndResendsWithTheSameId) {
    AddMember(Bob(), "Bob Stored");
    // Without receipts the message stays in the catch list, so the checks on it below cannot race
    // with a confirmation.
    ServerChat("alice", "off", "");
    const std::string id = Send(Bob(), "hello");
    // rfind with position 0 can match only at the start, so this tests that the id begins with the
    // user's name.
    ASSERT_EQ(id.rfind("alice", 0), 0u) << id;
    CAutoPtr<CChatMsg> row = store_->selectWhereCharMsgIdChartObj(id);
    ASSERT_TRUE(row);
    // extend3 carries the state of a sent message through these tests: "0" not confirmed, "1"
    // delivered, "-1" given up, "2" recalled.
    EXPECT_EQ(row->extend3, "0");
    EXPECT_EQ(row->toName, "Bob Stored");  // the store's name, not the page's
    EXPECT_TRUE(chat_->InCatchList(id));
    // Told to the main program with the stored record, before it waited.
    auto told = Callbacks("chat_send_message");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].second, id + "|0|not caught");

    std::string got = s_bob->WaitFor(WithId(id));
    ASSERT_FALSE(got.empty());
    // An empty font style produces no element at all, which is why the list ends at toname here
    // and gains fontstyle in the second sending.
    EXPECT_EQ(ChildNames(got), (std::vector<std::string>{"body", "name", "toname"})) << got;

    // Sent again with its id and a font style: one row, one waiting item.
    EXPECT_EQ(Send(Bob(), "hello", id, "bold"), id);
    EXPECT_EQ(store_->selectWhereCharMsgIdSize(id), 1);
    EXPECT_EQ(chat_->CatchListSize(), 1u);
    // Both copies carry the same id, so the font style is what tells the second from the first.
    got = s_bob->WaitFor(
        [&](const gloox::Tag* t) { return WithId(id)(t) && t->findChild("fontstyle") != nullptr; });
    EXPECT_EQ(ChildNames(got), (std::vector<std::string>{"body", "name", "toname", "fontstyle"})) << got;

    // With receipts the server's "server_res" confirms a new message.
    ServerChat("alice", "on", "");
    const std::string second = Send(Bob(), "again");
    ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_updateMsgStatus", second).empty(); }));
    // The page's "type" uses the same values as the stored state, so header and row should agree.
    EXPECT_EQ(HeaderOf(PageTexts("JyDialogObj_updateMsgStatus", second)[0])["type"], "1");
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj(second)->extend3, "1");
    EXPECT_FALSE(chat_->InCatchList(second));
    EXPECT_TRUE(chat_->InCatchList(id));  // still waiting: no receipt came for it

    // Wrong argument counts and other types.
    size_t waiting = chat_->CatchListSize();
    // Nine entries counting the operation's name, one fewer than the ten of a full call, so the
    // operation is not recognised and there is no answer.
    EXPECT_EQ(Call({"sendMsgInfo", Alice(), "Alice", Bob(), "B", "chat", "x", "", ""}), "<none>");
    {
        // The host hands a manager at most ten; eleven are not recognised.
        CefHeadless::ScratchScriptScope scope;
        std::vector<CefRefPtr<CefV8Value>> eleven;
        for (const std::string& a : {std::string("sendMsgInfo"), Alice(), std::string("Alice"), Bob(),
                                     std::string("B"), std::string("chat"), std::string("x"), std::string(),
                                     std::string(), std::string(), std::string("extra")})
            eleven.push_back(CefV8Value::CreateString(a));
        // A null result means the call was not recognised. That differs from the "-1" below, where
        // the call is recognised but the message type is refused.
        EXPECT_FALSE(chat_->MyJSCallAsFunction(nullptr, nullptr, nullptr, 11, eleven.data(), nullptr).get());
    }
    EXPECT_EQ(Send(Bob(), "x", "", "", "headline"), "-1");
    // Compared with the size taken before the three bad calls, so the check holds however many
    // messages were still waiting.
    EXPECT_EQ(chat_->CatchListSize(), waiting);
}

TEST_F(ChatMessages, AStoreThatRefusesTheRowAnswersZeroAndSendsNothing) {
    // A trigger of another connection makes the store refuse chat rows.
    std::string path = (tmp_ / "data" / "Vantro" / "alice" / "alice@example.com").string();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // The trigger is part of the database's schema, so it also applies to the store's own
    // connection and outlives the one that created it. RAISE(ABORT) makes each insert into
    // ChatMsgInfo fail, while reading the table still works.
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER refuse BEFORE INSERT ON ChatMsgInfo BEGIN SELECT RAISE(ABORT, 'no'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    // "0" says the type was fine but the row could not be stored; an unsupported type answers
    // "-1". Storing comes before waiting and sending, so a failure here must leave the catch list,
    // the main program and the peer untouched.
    EXPECT_EQ(Send(Bob(), "refused-body"), "0");
    EXPECT_EQ(chat_->CatchListSize(), 0u);
    EXPECT_TRUE(Callbacks("chat_send_message").empty());
    // Nothing reached bob: his next message is the marker.
    s_mallory->SendXml("<message to='bob@localhost' type='chat' id='marker1'><body>m</body></message>");
    EXPECT_FALSE(s_bob->WaitFor(WithId("marker1")).empty());
    // The marker has already arrived, so this looks with no waiting time for the refused text.
    // findChild is tested first because a stanza without a body gives null.
    EXPECT_EQ(s_bob->WaitFor([](const gloox::Tag* t) { return t->findChild("body") && t->findChild("body")->cdata() == "refused-body"; }, 0), "");
}

// A received message the store refused is not shown: the server hands it
// over again, and shown both times it would stand twice in the open chat.
TEST_F(ChatMessages, AReceivedMessageTheStoreRefusedIsShownOnceStored) {
    std::string path = (tmp_ / "data" / "Vantro" / "alice" / "alice@example.com").string();
    // Each statement gets a connection of its own, closed again at once, so no lock is left in the
    // way of the store. An ASSERT in a lambda leaves only the lambda, so a failed open is recorded
    // but the test goes on.
    auto exec = [&](const char* sql) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
        sqlite3_close(other);
    };
    // extend2 holds the message id, so the WHEN clause refuses this one message and lets
    // "in-after" through.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON ChatMsgInfo WHEN NEW.extend2 = 'in-refused' "
         "BEGIN SELECT RAISE(ABORT, 'no'); END;");
    AddMember(Bob(), "Bob");
    chat_->OpenNewChat(Bob(), 0);
    Win32Model::PumpMessages();
    s_bob->SendXml(PeerChat("in-refused", "first"));
    // Sent by the same peer after the refused one. The server keeps the order between two parties,
    // so once this one is on the page the first has been dealt with, and finding no text for it is
    // a real result rather than an early look.
    s_bob->SendXml(PeerChat("in-after", "second"));
    ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setNewMessage", "in-after").empty(); }));
    EXPECT_TRUE(PageTexts("JyDialogObj_setNewMessage", "in-refused").empty());
    EXPECT_EQ(store_->selectWhereCharMsgIdSize("in-refused"), 0);
    // Handed over again once the store takes it: stored and shown once.
    exec("DROP TRIGGER refuse;");
    s_bob->SendXml(PeerChat("in-refused", "first"));
    ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setNewMessage", "in-refused").empty(); }));
    // The texts are counted from the start of the test, so one text covers both deliveries:
    // nothing was shown while the store refused the row, and one was shown afterwards.
    EXPECT_EQ(PageTexts("JyDialogObj_setNewMessage", "in-refused").size(), 1u);
    EXPECT_EQ(store_->selectWhereCharMsgIdSize("in-refused"), 1);
}

TEST_F(ChatMessages, AGroupMessageIsStoredUnderTheGroupsNameAndReachesTheMembers) {
    AddGroup(Group(), "Team", "creator");
    SetMembers(Group(), {Alice(), Bob()});
    const std::string id = Send(Group(), "to all");
    ASSERT_EQ(id.rfind("alice", 0), 0u);
    std::string got = s_bob->WaitFor(WithId(id));
    EXPECT_NE(got.find("type='groupchat'"), std::string::npos) << got;
    // A group's message reaches members from the group's address, so the user element is what
    // names the writer.
    EXPECT_NE(got.find("<user>alice@localhost</user>"), std::string::npos) << got;
    ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_updateMsgStatus", id).empty(); }));
    CAutoPtr<CGroupChatMsg> row = store_->selectWhereGroupCharMsgIdChartObj(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->groupName, "Team");
    EXPECT_EQ(row->extend3, "1");  // the group's receipt
    // Group messages have their own table; the same id must not turn up among the one-to-one rows
    // as well.
    EXPECT_FALSE(store_->selectWhereCharMsgIdChartObj(id));
}

// ------------------------------------------------------------ receiving
// The chat item's signature is the main post's, whichever row the store
// holds first.
TEST_F(ChatMessages, ReceivedMessageShowsTheMainPostsSignature) {
    // Two rounds with the two rows in opposite order. If the signature came from whichever row is
    // read first, one of the rounds would show "Second mood".
    for (bool secondFirst : {false, true}) {
        // Clears the rows of the round before, so each round starts with exactly the two it adds.
        store_->deleteMemberAll(Bob());
        // Both rows are the same person, with the same address and member id, in two posts. The
        // mood is made from the post type so the text shown tells which row it came from. The
        // departments d0, d1 and d2 put the second post before or after the main one by value too,
        // not just by insertion.
        auto add = [&](const std::string& posttype, const std::string& department) {
            CAutoPtr<CMemberInfo> m = new CMemberInfo();
            m->jid = Bob();
            m->name = "Bob";
            m->posttype = posttype;
            m->departmentid = department;
            m->memberid = "id-Bob";
            m->mood = posttype + " mood";
            m->visible = "0";
            store_->insertMemberInfo(m.get());
        };
        if (secondFirst) add("Second", "d0");
        add("Main", "d1");
        if (!secondFirst) add("Second", "d2");
        chat_->OpenNewChat(Bob(), 0);
        // A separate id for each round; with a shared one, the text of the first round would
        // satisfy the wait of the second.
        const std::string id = secondFirst ? "sig2" : "sig1";
        s_bob->SendXml(PeerChat(id, "hello"));
        ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setNewMessage", id).empty(); })) << id;
        EXPECT_EQ(ParseShown(PageTexts("JyDialogObj_setNewMessage", id).at(0)).item["sign"], "Main mood") << id;
    }
}

TEST_F(ChatMessages, ReceivedMessagesAnswerWhereTheyBelongAndReachThePageInOrder) {
    AddMember(Bob(), "Bob");
    AddMember(Mallory(), "Mallory");
    chat_->OpenNewChat(Mallory(), 0);  // an open tab
    chat_->OpenNewChat(Bob(), 0);      // the chat on show
    Win32Model::PumpMessages();
    s_bob->SendXml(PeerChat("r1", "one", "<fontstyle>f1</fontstyle>"));
    s_bob->SendXml(PeerChat("r2", "two"));
    s_bob->SendXml(PeerChat("r3", "three"));
    s_mallory->SendXml(PeerChat("r4", "tab"));
    auto shown = WaitPage("JyDialogObj_setNewMessage", 4);
    ASSERT_EQ(shown.size(), 4u);
    std::vector<std::string> bodies;
    // Mallory sends on another connection, so where her message falls among Bob's is not fixed.
    // Only Bob's own messages have an order to check.
    for (auto& s : shown) {
        Shown one = ParseShown(s.text);
        if (one.item["itemid"] == Bob()) bodies.push_back(one.message["content"]);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three"}));
    // The router's result says where a message belongs: 0 for the chat on show, 1 for an open tab
    // that is not on show, 2 for neither.
    EXPECT_EQ(TestRouter::Get().Result("r1"), 0);
    EXPECT_EQ(TestRouter::Get().Result("r4"), 1);
    // Only the tab in the background counts unread messages: Mallory's has 1, while Bob's three
    // were on show and leave 0.
    for (auto& [jid, unread] : chat_->OpenChatsSnapshot()) EXPECT_EQ(unread, jid == Mallory() ? 1 : 0) << jid;
    EXPECT_EQ(Sounds(), 4);
    EXPECT_EQ(store_->selectWhereCharMsgIdSize("r2"), 1);

    // One-to-one keys in the page's order; the client says it is no group's.
    Shown one = ParseShown(PageTexts("JyDialogObj_setNewMessage", "r1").at(0));
    // The vector comparison covers names, number and order of the keys, so an added or moved key
    // fails here.
    EXPECT_EQ(one.itemKeys, (std::vector<std::string>{"itemid", "name", "online", "count", "photo", "msgtype", "sign",
                                                      "isgroup", "body"}));
    EXPECT_EQ(one.item["isgroup"], "0");
    EXPECT_EQ(one.messageKeys,
              (std::vector<std::string>{"itemid", "name", "time", "sent", "photo", "msgtype", "msgid", "filename",
                                        "fileid", "filestate", "fontstyle", "content", "filepath", "filesize"}));
    EXPECT_EQ(one.item["itemid"], Bob());
    // The count is 1 although Bob sent three, because each message goes to the page in a text of
    // its own.
    EXPECT_EQ(one.item["count"], "1");
    EXPECT_EQ(one.message["msgid"], "r1");
    EXPECT_EQ(one.message["fontstyle"], "f1");
    EXPECT_EQ(one.message["time"].size(), 8u);  // today: the clock only

    // Anyone else: 2, no tab counts.
    chat_->FindOpenChat(Mallory(), true);
    // Mallory's tab was closed by the call above, so the same sender who gave 1 with r4 now gives
    // 2.
    s_mallory->SendXml(PeerChat("r5", "closed"));
    WaitPage("JyDialogObj_setNewMessage", 5);
    EXPECT_EQ(TestRouter::Get().Result("r5"), 2);

    // An empty queue gives an empty list.
    PostMessageW(frame_, kMsgNewMessage, 0, 0);
    // Five texts came before, so the sixth can only be the answer to the message posted by hand.
    auto all = WaitPage("JyDialogObj_setNewMessage", 6);
    EXPECT_EQ(ParseShown(all.back().text).items, 0u);

    // A relogin empties the queue: what was not shown yet is not shown.
    s_bob->SendXml(PeerChat("r6", "late"));
    // A plain sleep instead of Until, because nothing here may pump the window's messages: pumping
    // would let the window take r6 off the queue, and the size checked next would be 0. The result
    // -100 stands for an id not routed yet, and the deadline keeps a lost message from hanging the
    // test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (TestRouter::Get().Result("r6") == -100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(chat_->IncomingQueueSize(), 1u);
    // The window still has the notice for r6 pending at this point, so the queue is emptied before
    // it gets to show the message.
    hook_RunHookMsg("hook_system_relogin", "", nullptr);
    EXPECT_EQ(chat_->IncomingQueueSize(), 0u);
}

TEST_F(ChatMessages, GroupAndPictureMessagesHaveTheirOwnKeys) {
    AddGroup(Group(), "Team", "creator");
    SetMembers(Group(), {Alice(), Bob()});
    // A group text and a group picture from bob, through the group.
    s_bob->SendXml(PeerChat("g1", "group text", "<fontstyle>gf</fontstyle>", "groupchat", Group()));
    s_bob->SendXml(PeerChat("g2", "", "<image><id>img2</id><name>a.b.png</name><size>9</size></image>", "image",
                            Group()));
    // One-to-one pictures, pasted from a table and not.
    s_bob->SendXml(PeerChat("p1", "", "<image><id>img1</id><name>a.b.png</name><size>9</size><excelstr>t</excelstr></image>",
                            "image"));
    s_bob->SendXml(PeerChat("p2", "", "<image><id>img3</id><name>plain</name><size>9</size></image>", "image"));
    // The checks below go by index, so they rely on the order of sending: g1, g2, p1, p2.
    auto shown = WaitPage("JyDialogObj_setNewMessage", 4);
    ASSERT_EQ(shown.size(), 4u);
    Shown g = ParseShown(shown[0].text);
    EXPECT_EQ(g.item["itemid"], Group());
    EXPECT_EQ(g.item["name"], "Team") << "the store's name, whatever the message said";
    EXPECT_EQ(g.item["isgroup"], "1");
    EXPECT_EQ(g.item["sign"], "");
    // A group's message ends with fontstyle, whereas a one-to-one message has it before content.
    // The two layouts are separate and must be kept apart.
    EXPECT_EQ(g.messageKeys,
              (std::vector<std::string>{"itemid", "name", "time", "sent", "photo", "msgtype", "msgid", "filename",
                                        "fileid", "filestate", "content", "filepath", "filesize", "fontstyle"}));
    // In a group the outer itemid is the group's address and the inner one the writer's.
    EXPECT_EQ(g.message["itemid"], Bob());
    EXPECT_TRUE(store_->selectWhereGroupCharMsgIdChartObj("g1"));
    EXPECT_EQ(TestRouter::Get().Result("g1"), 2);

    Shown gp = ParseShown(shown[1].text);
    // "_1" goes before the last dot: "a.b.png" becomes "a.b_1.png". A name without a dot gets it
    // at the end, so "plain" becomes "plain_1".
    EXPECT_EQ(gp.message["filename"], "a.b_1.png");
    // count() is needed here because operator[] would return "" for an absent key. A group picture
    // has no excelstr at all, while a one-to-one picture always says "true" or "false" in the
    // cases below.
    EXPECT_EQ(gp.message.count("excelstr"), 0u);
    Shown p1 = ParseShown(shown[2].text);
    EXPECT_EQ(p1.message["filename"], "a.b_1.png");
    EXPECT_EQ(p1.message["filestate"], "9");
    EXPECT_EQ(p1.message["excelstr"], "true");
    Shown p2 = ParseShown(shown[3].text);
    EXPECT_EQ(p2.message["filename"], "plain_1");
    EXPECT_EQ(p2.message["excelstr"], "false");

    // A group the store does not know yet goes by the name its message
    // gave, never by its address; so does its recent entry.
    const std::string fresh = "fresh@group.localhost";
    // Only the membership is set and no group is added to the store, which leaves the message as
    // the one source of a name.
    SetMembers(fresh, {Alice(), Bob()});
    // Written out by hand because PeerChat always gives the toname "Alice", and here that element
    // has to carry the group's name.
    s_bob->SendXml("<message to='" + fresh + "' type='groupchat' id='g3'><body>hello all</body><name>Bob</name>"
                   "<toname>Fresh Team</toname></message>");
    shown = WaitPage("JyDialogObj_setNewMessage", 5);
    ASSERT_EQ(shown.size(), 5u);
    Shown f = ParseShown(shown[4].text);
    EXPECT_EQ(f.item["itemid"], fresh);
    EXPECT_EQ(f.item["name"], "Fresh Team");
    CAutoPtr<CGroupChatMsg> stored = store_->selectWhereGroupCharMsgIdChartObj("g3");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toName, "Fresh Team");
}

// Whatever client sent it, a message is named as the directory names its
// sender (else by a name the store holds, else by the address's local
// part); a group keeps the nickname its service passed on. The chat item
// carries the presence every other view shows.
TEST_F(ChatMessages, SendersAreNamedFromTheDirectoryWhateverTheirClientSays) {
    AddMember(Bob(), "Bob Directory");
    AddGroup(Group(), "Team", "creator");
    SetMembers(Group(), {Alice(), Bob(), Mallory()});
    // Unlike PeerChat it adds no name or toname, so a case decides for itself whether the sender
    // claims a name.
    auto raw = [](const std::string& id, const std::string& inner, const std::string& type = "chat",
                  const std::string& to = "alice@localhost") {
        return "<message to='" + to + "' type='" + type + "' id='" + id + "'>" + inner + "</message>";
    };
    struct Case {
        // A borrowed pointer to one of the environment's peers; the case does not own it.
        TestPeer* from;
        // An empty online marks a group case, for which the checks on the chat item and the
        // one-to-one row are skipped.
        std::string id, stanza, name, online;
    };
    const Case cases[] = {
        {s_bob, "n1", raw("n1", "<body>standard</body>"), "Bob Directory", "0"},
        {s_bob, "n2", PeerChat("n2", "claims another name"), "Bob Directory", "2"},
        {s_mallory, "n3", PeerChat("n3", "not in the directory"), "mallory", "0"},
        {s_mallory, "n4", raw("n4", "<body>group, nickname</body><name>Mal</name>", "groupchat", Group()), "Mal", ""},
        {s_bob, "n5", raw("n5", "<body>group, no name</body>", "groupchat", Group()), "Bob Directory", ""},
    };
    // Page texts add up over the whole test, so each wait asks for one more than have been seen
    // and cannot be met by an earlier case.
    size_t shownSoFar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The presence changes between n1 and n2, so the same sender must show "0" first and "2"
        // after it. A value remembered from the first message would fail.
        if (c.id == "n2") {
            OnlineSizeList changed;
            store_->SetMemberOnlineStatus(Bob(), "2", "jypc", changed);
        }
        c.from->SendXml(c.stanza);
        auto shown = WaitPage("JyDialogObj_setNewMessage", ++shownSoFar);
        ASSERT_EQ(shown.size(), shownSoFar);
        Shown one = ParseShown(shown.back().text);
        EXPECT_EQ(one.message["msgid"], c.id);
        EXPECT_EQ(one.message["name"], c.name);
        // For a group the item's name is the group's rather than the sender's, and the row lies in
        // the group table, so these checks apply only to one-to-one messages.
        if (!c.online.empty()) {
            EXPECT_EQ(one.item["name"], c.name);
            EXPECT_EQ(one.item["online"], c.online);
            CAutoPtr<CChatMsg> stored = store_->selectWhereCharMsgIdChartObj(c.id);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->name, c.name);
        }
    }
    // A name the store holds for someone outside the directory: a group's
    // member name.
    GroupMemberInfoList members;
    // Mallory sent n3 above and was shown by the local part of the address. This member row
    // changes what the store knows, and n6, which claims no name, must then be shown with the name
    // from the group.
    CAutoPtr<CGroupMemberInfo> m = new CGroupMemberInfo();
    m->groupID = Group();
    m->jid = Mallory();
    m->name = "Mallory in Team";
    members.push_back(m);
    store_->insertGroupMemberInfo(members);
    s_mallory->SendXml(raw("n6", "<body>known from a group</body>"));
    EXPECT_EQ(ParseShown(WaitPage("JyDialogObj_setNewMessage", ++shownSoFar).back().text).message["name"],
              "Mallory in Team");
}

// ------------------------------------------------------------ automatic reply
TEST_F(ChatMessages, AutomaticReplyByPresenceTypeAndSender) {
    AddGroup(Group(), "Team", "creator");
    SetMembers(Group(), {Alice(), Bob()});
    ServerChat("alice", "off", "");  // replies stay in the catch list, where they are counted
    // A second login of the same account under another resource, so its messages reach the client
    // as the user's own from elsewhere.
    TestPeer own("alice", "secret", s_server->port(), "other");
    ASSERT_TRUE(own.Login());
    struct Case {
        std::string presence;
        std::string sender;  // "bob", "own", "group", "auto"
        std::string type;
        bool reply;
    };
    // Presences 2, 3 and 4 answer a person's chat or picture, and presence 1 does not. Under
    // presence 2 there is still no reply to a nickname update, a group, the user's own account or
    // another automatic reply. Without that last exception two absent users would answer each
    // other without end.
    const Case cases[] = {
        {"2", "bob", "chat", true},    {"3", "bob", "chat", true},      {"4", "bob", "image", true},
        {"1", "bob", "chat", false},   {"2", "bob", "update_nick", false}, {"2", "auto", "chat", false},
        {"2", "group", "groupchat", false}, {"2", "own", "chat", false},
    };
    const std::string away = chat_->GetAutoReply("2");
    ASSERT_FALSE(away.empty());
    int n = 0;
    for (const Case& c : cases) {
        wirelink_sendPresence(c.presence);
        // Earlier replies are still waiting because receipts are off, so the case is judged by the
        // growth of the list and not by its size.
        size_t before = chat_->CatchListSize();
        int soundsBefore = Sounds();
        std::string id = "auto" + std::to_string(++n);
        std::string extra = c.sender == "auto" ? "<isautosendmsg>true</isautosendmsg>" : "";
        if (c.sender == "group")
            s_bob->SendXml(PeerChat(id, "hi", "", c.type, Group()));
        else if (c.sender == "own")
            own.SendXml(PeerChat(id, "hi", "", c.type));
        else
            s_bob->SendXml(PeerChat(id, "hi", extra, c.type));
        ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setNewMessage", id).empty(); })) << id;
        std::string what = c.presence + " " + c.sender + " " + c.type;
        EXPECT_EQ(chat_->CatchListSize() - before, c.reply ? 1u : 0u) << what;
        // The user's own message from another login is shown but makes no sound; the other senders
        // make one each, whether a reply goes out or not.
        EXPECT_EQ(Sounds() - soundsBefore, c.sender == "own" ? 0 : 1) << what;
        if (c.reply) {
            // The reply is of type "chat" even when a picture set it off, as in the case with
            // presence 4.
            std::string reply = s_bob->WaitFor([](const gloox::Tag* t) {
                return t->findChild("isautosendmsg") && t->findAttribute("type") == "chat";
            }, 15000, false);
            EXPECT_NE(reply.find("<isautosendmsg>true</isautosendmsg>"), std::string::npos) << what;
            if (c.presence == "2") {
                EXPECT_NE(reply.find(away), std::string::npos) << reply;
            }
        }
    }
    // Replies are neither stored nor shown.
    EXPECT_EQ(Received("JyDialogObj_setNewMessage").size(), std::size(cases));
    // The last case left presence 2, which answers messages; 1 puts back the state that does not.
    wirelink_sendPresence("1");
}

// ------------------------------------------------------------ give-up
TEST_F(ChatMessages, WithoutReceiptsTheSeventhTickGivesUpByServerVersion) {
    ServerChat("alice", "off", "");
    // No tick counts while the directory has never loaded.
    const std::string early = Send(Bob(), "early");
    Win32Model::PumpMessages();  // the window's thread sets the walk's timer
    // Ten ticks are more than the seven that end the wait, so a message still waiting afterwards
    // shows that none of them counted.
    for (int i = 0; i < 10; ++i) Win32Model::AdvanceClock(1000);
    EXPECT_TRUE(chat_->InCatchList(early));
    // A time set here is what tells the give-up walk that the directory has loaded; from now on
    // its ticks count.
    wirelink_setServerInfo("UPDATE_ORG_TIME", "2024-01-01 00:00:00");
    for (int i = 0; i < 7; ++i) Win32Model::AdvanceClock(1000);
    EXPECT_FALSE(chat_->InCatchList(early));

    struct Case {
        std::string version, state;
    };
    // The version decides what silence means. From 2 on the message is marked as failed with "-1";
    // below that it is taken as delivered with "1". An empty version and "x2", which does not
    // begin with a digit, count as below 2.
    for (const Case& c : {Case{"2", "-1"}, Case{"9", "-1"}, Case{"1", "1"}, Case{"", "1"}, Case{"x2", "1"}}) {
        SetFuncVersion(c.version);
        const std::string id = Send(Bob(), "waits");
        Win32Model::PumpMessages();
        // Six ticks must change nothing and the seventh must settle it, so the limit is checked
        // from both sides and being one off in either direction fails.
        for (int i = 0; i < 6; ++i) Win32Model::AdvanceClock(1000);
        EXPECT_TRUE(chat_->InCatchList(id)) << c.version;
        EXPECT_EQ(store_->selectWhereCharMsgIdChartObj(id)->extend3, "0");
        Win32Model::AdvanceClock(1000);
        EXPECT_FALSE(chat_->InCatchList(id));
        EXPECT_EQ(store_->selectWhereCharMsgIdChartObj(id)->extend3, c.state) << c.version;
        // The result of the wait is left unused on purpose of the next check: the size comparison
        // reports a timeout and a doubled update alike.
        Until([&] { return !PageTexts("JyDialogObj_updateMsgStatus", id).empty(); });
        auto texts = PageTexts("JyDialogObj_updateMsgStatus", id);
        ASSERT_EQ(texts.size(), 1u) << c.version;
        EXPECT_EQ(HeaderOf(texts[0])["type"], c.state);
    }
}

// A message given up for want of a receipt (the link was silent, say) that
// did reach the server is corrected by the receipt coming late, whether the
// link stayed or came back: store and page say delivered. A late receipt
// for no message the user sent (a peer's id, an unknown one) changes
// nothing.
TEST_F(ChatMessages, ALateReceiptCorrectsAMessageGivenUp) {
    AddGroup(Group(), "Team", "creator");
    SetMembers(Group(), {Alice(), Bob()});
    ServerChat("alice", "off", "");
    wirelink_setServerInfo("UPDATE_ORG_TIME", "2024-01-01 00:00:00");
    s_bob->SendXml(PeerChat("bob-late-1", "bob's words"));
    ASSERT_TRUE(Until([&] { return store_->selectWhereCharMsgIdSize("bob-late-1") == 1; }));
    // Remembered rather than written as a fixed value, since the point is only that a receipt for
    // a peer's message leaves its state as it was.
    const std::string bobState = store_->selectWhereCharMsgIdChartObj("bob-late-1")->extend3;
    const std::string person = Send(Bob(), "given up");
    const std::string group = Send(Group(), "given up in the group");
    Win32Model::PumpMessages();
    // Both messages were sent before the ticks begin, so the same seven ticks end the wait of
    // both.
    for (int i = 0; i < 7; ++i) Win32Model::AdvanceClock(1000);
    ASSERT_FALSE(chat_->InCatchList(person));
    ASSERT_FALSE(chat_->InCatchList(group));
    ASSERT_EQ(store_->selectWhereCharMsgIdChartObj(person)->extend3, "-1");
    ASSERT_EQ(store_->selectWhereGroupCharMsgIdChartObj(group)->extend3, "-1");
    // The page must have heard of the failure before the receipts go out; the later wait for a
    // second text counts on the first being there.
    ASSERT_TRUE(Until([&] {
        return !PageTexts("JyDialogObj_updateMsgStatus", person).empty() &&
               !PageTexts("JyDialogObj_updateMsgStatus", group).empty();
    }));

    // The receipts as the server (or the group) sends them, late.
    auto deliver = [&](const std::string& from, const std::string& id) {
        static int n = 0;
        const std::string iq = "late" + std::to_string(++n);
        const std::string reply = s_mallory->Request(
            "<iq type='set' to='localhost' id='" + iq + "'><deliver xmlns='urn:vantro:test' to='alice@localhost' from='" +
                from + "'><message type='server_res' id='" + id + "'/></deliver></iq>",
            iq);
        EXPECT_NE(reply.find("result"), std::string::npos) << reply;
    };
    struct Case {
        std::string from, id;
        bool ours;
    };
    const Case cases[] = {
        {"localhost", "bob-late-1", false},
        {"localhost", "nobody-sent-this", false},
        {"localhost", person, true},
        {Group(), group, true},
    };
    // The two ids that are not ours go first. Once both of ours have their second text, the
    // earlier receipts have been through as well, so finding no text for them means they were
    // ignored.
    for (const Case& c : cases) deliver(c.from, c.id);
    ASSERT_TRUE(Until([&] {
        return PageTexts("JyDialogObj_updateMsgStatus", person).size() == 2 &&
               PageTexts("JyDialogObj_updateMsgStatus", group).size() == 2;
    }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto texts = PageTexts("JyDialogObj_updateMsgStatus", c.id);
        if (!c.ours) {
            EXPECT_TRUE(texts.empty());
            continue;
        }
        ASSERT_EQ(texts.size(), 2u);
        // The page hears both states in turn: the failure first, then the correction.
        EXPECT_EQ(HeaderOf(texts[0])["type"], "-1");
        EXPECT_EQ(HeaderOf(texts[1])["type"], "1");
    }
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj(person)->extend3, "1");
    EXPECT_EQ(store_->selectWhereGroupCharMsgIdChartObj(group)->extend3, "1");
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj("bob-late-1")->extend3, bobState);

    // Sent again all the same: the same id goes out once more and the
    // store keeps one row, delivered again with the server's receipt.
    ServerChat("alice", "on", "");
    EXPECT_EQ(Send(Bob(), "given up", person), person);
    EXPECT_FALSE(s_bob->WaitFor(WithId(person), 15000, false).empty());
    // Two texts came before, "-1" and "1", so the third belongs to the repeated sending.
    ASSERT_TRUE(Until([&] { return PageTexts("JyDialogObj_updateMsgStatus", person).size() == 3; }));
    EXPECT_EQ(HeaderOf(PageTexts("JyDialogObj_updateMsgStatus", person)[2])["type"], "1");
    EXPECT_EQ(store_->selectWhereCharMsgIdSize(person), 1);
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj(person)->extend3, "1");
}

// With nothing waiting for a receipt, nothing unread and no address asked
// for, the window's timers stop; what comes starts them again.
TEST_F(ChatMessages, TheWindowsTimersRestWithNothingToWatch) {
    ServerChat("alice", "off", "");
    wirelink_setServerInfo("UPDATE_ORG_TIME", "2024-01-01 00:00:00");
    Win32Model::PumpMessages();
    // Time has to pass here, because a timer that was started stops only when a tick finds nothing
    // to do.
    Win32Model::AdvanceClock(2000);
    // KillTimer succeeds only for a timer that exists, so a false result means it had already
    // stopped. A running timer would be removed by this check, so it is not a harmless query.
    EXPECT_FALSE(KillTimer(frame_, chatwnd::kTimerRepeatMsg)) << "the give-up walk ticks with nothing to give up";
    EXPECT_FALSE(KillTimer(frame_, chatwnd::kTimerOnTime)) << "the window's tick runs with nothing to watch";

    const std::string id = Send(Bob(), "waits");
    Win32Model::PumpMessages();
    for (int i = 0; i < 7; ++i) Win32Model::AdvanceClock(1000);
    // The walk was at rest before the sending, so giving this message up shows that the sending
    // started the timer again. The next check shows that it stopped once the list was empty.
    EXPECT_FALSE(chat_->InCatchList(id));
    EXPECT_FALSE(KillTimer(frame_, chatwnd::kTimerRepeatMsg));
}

TEST_F(ChatMessages, AnUnacknowledgedFileCancellationGetsTheMadeUpAnswer) {
    ServerChat("alice", "off", "silent");
    wirelink_setServerInfo("UPDATE_ORG_TIME", "2024-01-01 00:00:00");
    chat_->SendXmlCancelFile("file-7", Bob(), "report.pdf", "12", "Bob", "Alice");
    // The file counts as cancelled as soon as the request goes out, before there is an answer from
    // the server or the peer.
    EXPECT_TRUE(chat_->IsFileCancelled("file-7"));
    std::string copy = s_bob->WaitFor([](const gloox::Tag* t) { return t->findAttribute("type") == "cancel_file"; });
    EXPECT_NE(copy.find("<fileid>file-7</fileid>"), std::string::npos) << copy;
    for (int i = 0; i < 7; ++i) Win32Model::AdvanceClock(1000);
    EXPECT_EQ(chat_->CatchListSize(), 0u);
    // No answer came, so after seven ticks the client writes one itself: a stored row with file
    // state "5", shown to the page as type "cancel_file_re" like an answer that had arrived.
    CAutoPtr<CChatMsg> answer = store_->selectWhereCharCancelFileId("file-7");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->msgFileState, "5");
    auto shown = WaitPage("JyDialogObj_setNewMessage", 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(ParseShown(shown[0].text).message["filestate"], "5");
    EXPECT_EQ(ParseShown(shown[0].text).message["msgtype"], "cancel_file_re");
}

// A file the user withdrew stays withdrawn when the user logs in again
// before the server answered: the peer's answer for it is still dropped.
TEST_F(ChatMessages, AFileWithdrawnStaysWithdrawnAfterLoggingInAgain) {
    ServerChat("alice", "off", "silent");
    chat_->SendXmlCancelFile("file-9", Bob(), "plan.doc", "2", "Bob", "Alice");
    s_bob->WaitFor([](const gloox::Tag* t) { return t->findAttribute("type") == "cancel_file"; });
    // The order is that of a new login: leave, attach the store, then report the login. The set of
    // withdrawn files has to survive all three steps.
    chat_->Logout();
    chat_->SetDBObj(Alice(), db_, &TransferReports::Callback);
    chat_->LoginOK();
    EXPECT_TRUE(chat_->IsFileCancelled("file-9"));
    ASSERT_FALSE(store_->selectWhereCharCancelFileId("file-9")) << "no answer stored: the set alone knows";
    s_bob->SendXml("<message type='filetrans_result' from='bob@localhost' to='alice@localhost' id='f9result'>"
                   "<name>Bob</name><toname>Alice</toname><filetrans_result><id>file-9</id><name>plan.doc</name>"
                   "<size>2</size><date>2024/01/01 10:00:00</date><result>4</result></filetrans_result></message>");
    ASSERT_TRUE(Until([&] { return TestRouter::Get().Result("f9result") != -100; }));
    // -2 means a known sender whose message is dropped because the file was withdrawn. A sender
    // with no right to the message gives -1, as the test with Mallory shows.
    EXPECT_EQ(TestRouter::Get().Result("f9result"), -2);
}

// ------------------------------------------------------------ recall
TEST_F(ChatMessages, RecallWindowVersionsAndAnswers) {
    // Stores a delivered message from the user to Bob with a chosen age in seconds. The id goes
    // into both extend2 and the body, so a body that was kept or blanked can be matched to its
    // message.
    auto seed = [&](const std::string& id, int age) {
        CAutoPtr<CChatMsg> m = new CChatMsg();
        m->otherJid = m->toJid = Bob();
        m->fromJid = Alice();
        m->name = "Alice";
        m->toName = "Bob";
        m->msgType = "chat";
        m->body = "text of " + id;
        m->dateTime = TimeAgo(age);
        m->extend2 = id;
        m->extend3 = "1";
        store_->insertChatMsg(m.get());
    };
    // One second on either side of two minutes, so the limit lies between the two ages.
    seed("young", 119);
    seed("old", 121);
    struct Case {
        std::string version, id, answer;
    };
    // Both version and age must allow it: 7 permits a recall and 6 permits none, not even of a
    // young message. An id the store does not know has no age to refuse it, so with 7 the answer
    // is "true".
    for (const Case& c : {Case{"7", "young", "true"}, Case{"7", "old", "false"}, Case{"6", "young", "false"},
                          Case{"6", "old", "false"}, Case{"7", "unknown", "true"}}) {
        SetFuncVersion(c.version);
        EXPECT_EQ(Call({"IsCancleMsg", c.id}), c.answer) << c.version << " " << c.id;
    }
    SetFuncVersion("7");

    // Too old: status "3" at once, nothing sent.
    Call({"CancleMsg", "old", "Bob", "Alice", Bob()});
    auto re = WaitPage("JyDialogObj_setCancleMsgRe", 1);
    ASSERT_EQ(re.size(), 1u);
    EXPECT_EQ(HeaderOf(re[0].text)["status"], "3");
    // The refusal was made locally, so there is no request waiting for an answer.
    EXPECT_EQ(chat_->CatchListSize(), 0u);

    // Recalled by the server: the peer gets the copy, the body goes.
    Call({"CancleMsg", "young", "Bob", "Alice", Bob()});
    std::string copy = s_bob->WaitFor([](const gloox::Tag* t) { return t->findAttribute("type") == "cancel_chat"; });
    EXPECT_NE(copy.find("<msgid>young</msgid>"), std::string::npos) << copy;
    re = WaitPage("JyDialogObj_setCancleMsgRe", 2);
    ASSERT_EQ(re.size(), 2u);
    EXPECT_EQ(HeaderOf(re[1].text)["status"], "0");
    CAutoPtr<CChatMsg> row = store_->selectWhereCharMsgIdChartObj("young");
    // A recalled message keeps its row: the state becomes "2" and only the text is removed.
    EXPECT_EQ(row->extend3, "2");
    EXPECT_EQ(row->body, "");

    // Another status: the page hears it, the store keeps the message.
    seed("kept", 10);
    // The third argument sets the status the server answers a recall with. Only "0" may blank the
    // message; with "4" the page is told and the row keeps its state and text.
    ServerChat("alice", "on", "4");
    Call({"CancleMsg", "kept", "Bob", "Alice", Bob()});
    re = WaitPage("JyDialogObj_setCancleMsgRe", 3);
    ASSERT_EQ(re.size(), 3u);
    EXPECT_EQ(HeaderOf(re[2].text)["status"], "4");
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj("kept")->extend3, "1");
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj("kept")->body, "text of kept");

    // The peer recalls a message of theirs: blanked here.
    s_bob->SendXml(PeerChat("bobs", "take me back"));
    // The recall can only blank a row that exists, so the message must be stored before the recall
    // is sent.
    ASSERT_TRUE(Until([&] { return store_->selectWhereCharMsgIdSize("bobs") == 1; }));
    // The stanza is addressed to Bob himself, and the to element names the user it is meant for;
    // the server passes the recall on from there.
    s_bob->SendXml("<message to='bob@localhost' type='cancel_chat' id='bc1'><to>alice@localhost</to>"
                   "<msgid>bobs</msgid><name>Bob</name><toname>Alice</toname></message>");
    auto peer = WaitPage("JyDialogObj_setCancleMsg", 1);
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_EQ(HeaderOf(peer[0].text)["msgid"], "bobs");
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj("bobs")->extend3, "2");
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj("bobs")->body, "");
}

// ------------------------------------------------------------ spoofed senders
TEST_F(ChatMessages, SpoofedReceiptsRecallsAndCancellationsChangeNothing) {
    // Without receipts the message stays unconfirmed, so a forged receipt would have something to
    // change and the checks can notice it.
    ServerChat("alice", "off", "");
    const std::string mine = Send(Bob(), "mine");
    s_bob->SendXml(PeerChat("bobmsg", "bob's words"));
    ASSERT_TRUE(Until([&] { return store_->selectWhereCharMsgIdSize("bobmsg") == 1; }));
    // A file bob offered us.
    CAutoPtr<CChatMsg> offer = new CChatMsg();
    // The offer comes from Bob and is stored with state "0", so a cancellation that got through
    // would show as a changed state.
    offer->otherJid = offer->fromJid = Bob();
    offer->toJid = Alice();
    offer->msgType = "filetrans";
    offer->msgFileId = "bobfile";
    offer->msgFileName = "b.txt";
    offer->msgFileState = "0";
    offer->extend2 = "offer1";
    store_->insertChatMsg(offer.get());

    // Mallory: a receipt for our message, recalls of bob's message (through
    // the server and straight), a cancellation of bob's offer and a recall
    // answer for bob's message.
    s_mallory->SendXml("<message to='alice@localhost' type='server_res' id='" + mine + "'/>");
    // Sent to Mallory's own address with the user in the to element, this takes the same way
    // through the server as a real recall. The next stanza tries the same recall straight at the
    // user.
    s_mallory->SendXml("<message to='mallory@localhost' type='cancel_chat' id='mc1'><to>alice@localhost</to>"
                       "<msgid>bobmsg</msgid><name>M</name><toname>A</toname></message>");
    s_mallory->SendXml("<message to='alice@localhost' type='cancel_chat' id='mc2'><msgid>bobmsg</msgid></message>");
    s_mallory->SendXml("<message to='alice@localhost' type='cancel_file' id='mc3'><fileid>bobfile</fileid></message>");
    s_mallory->SendXml("<message to='alice@localhost' type='cancel_chat_re' id='mc4'><msgid>bobmsg</msgid>"
                       "<status>0</status></message>");
    s_mallory->SendXml(PeerChat("mdone", "marker"));
    // The marker is the last stanza on Mallory's stream, so when it has been routed the ones
    // before it have been too.
    ASSERT_TRUE(Until([&] { return TestRouter::Get().Result("mdone") != -100; }));
    for (const char* id : {"mc1", "mc2", "mc3", "mc4"}) EXPECT_EQ(TestRouter::Get().Result(id), -1) << id;
    // Lets whatever was posted to the window run before the checks for silence, which would
    // otherwise pass simply because nothing had been handled yet.
    Win32Model::PumpMessages();
    EXPECT_TRUE(chat_->InCatchList(mine));
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj(mine)->extend3, "0");
    EXPECT_EQ(store_->selectWhereCharMsgIdChartObj("bobmsg")->body, "bob's words");
    EXPECT_NE(store_->selectWhereCharMsgIdChartObj("bobmsg")->extend3, "2");
    EXPECT_EQ(store_->selectFileMsgInfo("bobfile")->msgFileState, "0");
    EXPECT_TRUE(PageTexts("JyDialogObj_updateMsgStatus", mine).empty());
    EXPECT_TRUE(Received("JyDialogObj_setCancleMsg").empty());
    EXPECT_TRUE(Received("JyDialogObj_setCancleFile").empty());
    EXPECT_TRUE(Received("JyDialogObj_setCancleMsgRe").empty());

    // Bob himself may withdraw his offer.
    s_bob->SendXml("<message to='alice@localhost' type='cancel_file' id='bc3'><fileid>bobfile</fileid></message>");
    auto cancelled = WaitPage("JyDialogObj_setCancleFile", 1);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(HeaderOf(cancelled[0].text)["fromjid"], Bob());
    // State "-9" marks an offer withdrawn by the one who made it. The same kind of stanza from
    // Mallory left it at "0", so the sender alone makes the difference.
    EXPECT_EQ(store_->selectFileMsgInfo("bobfile")->msgFileState, "-9");
}

// ------------------------------------------------------------ opening a chat
TEST_F(ChatMessages, LatestMessagesAndTheFiveHeaderCases) {
    AddMember(Bob(), "Bob");
    AddGroup(Group(), "Team", "creator");
    // Ages fall as i grows: 300, 200 and 100 seconds for i = 0, 1 and 2, so b0 and g0 are the
    // oldest and must come first in the lists. Each round stores a one-to-one row and a group row
    // with the same time.
    for (int i = 0; i < 3; ++i) {
        CAutoPtr<CChatMsg> m = new CChatMsg();
        m->otherJid = m->fromJid = Bob();
        m->toJid = Alice();
        m->name = "Bob";
        m->msgType = "chat";
        m->body = "b" + std::to_string(i);
        m->dateTime = TimeAgo(300 - i * 100);
        m->msgFileDate = m->dateTime;
        m->extend2 = "h" + std::to_string(i);
        store_->insertChatMsg(m.get());
        CAutoPtr<CGroupChatMsg> g = new CGroupChatMsg();
        g->otherJid = g->groupJid = Group();
        g->groupName = "Team";
        g->fromJid = Bob();
        g->msgType = "groupchat";
        g->body = "g" + std::to_string(i);
        g->dateTime = m->dateTime;
        g->extend2 = "gh" + std::to_string(i);
        store_->insertGChatMsg(g.get());
    }
    // Returns the header as a map and one vector for each message, holding the message's text
    // first and then its keys in document order. keys[0] is therefore a value, not a key. Each
    // message must have a content text, since it is read without a check.
    auto info = [&](const std::string& jid) {
        std::string text = Call({"getOneChatInfo", jid, "#20"});
        cJSON* root = cJSON_Parse(text.c_str());
        cJSON* h = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0);
        std::pair<std::map<std::string, std::string>, std::vector<std::vector<std::string>>> out;
        out.first = HeaderOf(text);
        cJSON* body = cJSON_GetObjectItemCaseSensitive(h, "body");
        for (cJSON* o = body ? body->child : nullptr; o; o = o->next) {
            std::vector<std::string> keys = Keys(o);
            keys.insert(keys.begin(), cJSON_GetObjectItemCaseSensitive(o, "content")->valuestring);
            out.second.push_back(keys);
        }
        cJSON_Delete(root);
        return out;
    };
    // No recent entry: a person gets no messages, a stored group does. The
    // person's presence is the one every view shows.
    auto person = info(Bob());
    EXPECT_EQ(person.first["online"], "0");  // never heard of
    EXPECT_EQ(person.first["count"], "0");
    EXPECT_EQ(person.first["name"], "Bob");
    EXPECT_TRUE(person.second.empty());
    // Asking for a chat's information also makes it the current chat and tells the main program,
    // so this call is not a plain read.
    EXPECT_EQ(chat_->GetCurrentChatJid(), Bob());
    ASSERT_EQ(Callbacks("select_new_chat_user").size(), 1u);
    OnlineSizeList changed;
    store_->SetMemberOnlineStatus(Bob(), "3", "jypc", changed);
    EXPECT_EQ(info(Bob()).first["online"], "3");

    auto group = info(Group());
    EXPECT_EQ(group.first["groupnick"], "creator");
    EXPECT_EQ(group.first["count"], "3");
    ASSERT_EQ(group.second.size(), 3u);
    EXPECT_EQ(group.second[0][0], "g0");
    // Without a recent entry a group's messages carry neither key. With one, further down, state
    // appears and datetime is still left out.
    for (auto& keys : group.second) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "datetime"), 0);
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "state"), 0);
    }
    auto unknownGroup = info("nobody@group.localhost");
    // A group the store does not know gets a header with an empty name instead of an error, and
    // its online value is "1".
    EXPECT_EQ(unknownGroup.first["online"], "1");
    EXPECT_EQ(unknownGroup.first["name"], "");

    // With recent entries: the latest messages, oldest first.
    AddRecent(Bob(), "Bob Recent", 5);
    AddRecent(Group(), "Team Recent", 2);
    person = info(Bob());
    EXPECT_EQ(person.first["name"], "Bob");  // the directory's, whatever the last message said
    EXPECT_EQ(person.first["count"], "3");
    EXPECT_EQ(person.first["msgtype"], "chat");
    ASSERT_EQ(person.second.size(), 3u);
    EXPECT_EQ(person.second[0][0], "b0");
    EXPECT_EQ(person.second[2][0], "b2");
    // The leading "b0" is the text that info puts in front; the keys start with "id".
    EXPECT_EQ(person.second[0],
              (std::vector<std::string>{"b0", "id", "itemid", "name", "time", "sent", "photo", "msgtype", "content",
                                        "fileid", "filename", "filesize", "fontstyle", "state", "filestate",
                                        "filepath", "datetime", "msgstatus", "msgid", "excelstr"}));
    group = info(Group());
    EXPECT_EQ(group.first["name"], "Team");  // the group store's, whatever the last message said
    ASSERT_EQ(group.second.size(), 3u);
    EXPECT_EQ(std::count(group.second[0].begin(), group.second[0].end(), "datetime"), 0);
    EXPECT_EQ(std::count(group.second[0].begin(), group.second[0].end(), "state"), 1);

    // The small operations of the page.
    EXPECT_EQ(Call({"setUserUnReadMsgCount", Bob(), "#3"}), "<none>");
    EXPECT_EQ(Call({"removeOneChatMsg", Bob(), "7", ""}), "<none>");
    // The main program hears of the removal only after the window has handled its messages, so the
    // callback is looked for after pumping.
    Win32Model::PumpMessages();
    auto removed = Callbacks("remove_chat_message");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].second, "removeOneChatMsg|" + Bob() + "|7||1");
    // The two versions next to each other fix the limit: 8 does not have the right to remove
    // messages and 9 does.
    for (const char* v : {"8", "9"}) {
        SetFuncVersion(v);
        EXPECT_EQ(Call({"hasRemoveMsgPriv"}), std::string(v) == "9" ? "true" : "false");
    }
}
