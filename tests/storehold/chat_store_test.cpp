// Chat history store on a real SQLite file.
#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// Builds a message written by me@x to the peer and returns it without an owner; callers put it
// into a CAutoPtr at once. The peer is both otherJid, by which the history is looked up, and
// toJid.
CChatMsg* NewChat(const std::string& peer, const std::string& time, const std::string& body,
                  const std::string& msgId = "") {
    CChatMsg* m = new CChatMsg();
    m->otherJid = peer;
    m->toJid = peer;
    m->fromJid = "me@x";
    m->name = "Me";
    m->msgType = "chat";
    m->body = body;
    m->dateTime = time;
    m->extend2 = msgId;
    // Zero is the starting value of the delivery mark, which the mark and recall calls change
    // later.
    m->extend3 = "0";
    return m;
}

// Keeps the order of the list, so comparing the result checks which rows came back and in what
// order.
std::vector<std::string> Bodies(const ChatMsgList& list) {
    std::vector<std::string> out;
    for (auto& m : list) out.push_back(m->body);
    return out;
}

// Opens a fresh store for each test. The base fixture keeps the pointer in its list and unloads
// the store, so db must not be released here.
class ChatStore : public StoreEnv {
protected:
    void SetUp() override {
        // Has to run first: it points HOME and XDG_DATA_HOME into the temporary folder, and a
        // store loaded earlier would look for its file elsewhere.
        StoreEnv::SetUp();
        db = Load();
    }
    void Add(const std::string& peer, const std::string& time, const std::string& body,
             const std::string& msgId = "") {
        // The smart pointer releases the record when the helper returns; what the tests read back
        // later are new objects made from the rows.
        CAutoPtr<CChatMsg> m(NewChat(peer, time, body, msgId));
        ASSERT_EQ(db->insertChatMsg(m.get()), 0);
    }
    COADatabase* db = nullptr;
};

TEST_F(ChatStore, InsertReadBackAndResend) {
    CAutoPtr<CChatMsg> m(NewChat("p@x", "2015/03/04 05:06:07", "hello", "id1"));
    m->dateTimeNum = 5000000000LL;  // beyond 32 bits
    m->xmlFull = "<message/>";
    m->extend5 = "font";
    ASSERT_EQ(db->insertChatMsg(m.get()), 0);
    // This is the id of the table row, not the message id id1. The two are separate keys with
    // separate lookups.
    std::string rowId = db->selectLastChatMsgId("p@x");
    EXPECT_FALSE(rowId.empty());
    CAutoPtr<CChatMsg> back = db->selectLastChatMsg(rowId);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, rowId);
    EXPECT_EQ(back->body, "hello");
    EXPECT_EQ(back->dateTimeNum, 5000000000LL);
    EXPECT_EQ(back->xmlFull, "<message/>");
    EXPECT_EQ(back->extend5, "font");
    EXPECT_EQ(back->extend3, "0");

    // A resend replaces the earlier row of the same message id.
    m->extend4 = "true";
    m->body = "again";
    // The extend4 value true marks a resend: the insert first deletes the row that has the same
    // message id and then adds a new one. That is why the count stays at one while the row id
    // changes.
    ASSERT_EQ(db->insertChatMsg(m.get()), 0);
    EXPECT_EQ(db->selectWhereCharMsgIdSize("id1"), 1);
    CAutoPtr<CChatMsg> now = db->selectWhereCharMsgIdChartObj("id1");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->body, "again");
    EXPECT_NE(now->id, rowId);
    EXPECT_EQ(db->selectLastChatMsgId("nobody@x"), "");
    // An empty message id is refused with -1, which a caller can tell from a count of zero.
    EXPECT_EQ(db->selectWhereCharMsgIdSize(""), -1);
    EXPECT_TRUE(db->selectWhereCharMsgIdChartObj("").IsNull());
}

TEST_F(ChatStore, DeliveryMarksAndRecall) {
    Add("p@x", "2015/01/01 00:00:01", "one", "a");
    Add("p@x", "2015/01/01 00:00:02", "two", "b");
    CAutoPtr<CGroupChatMsg> g(new CGroupChatMsg());
    g->groupJid = g->otherJid = "g@x";
    g->msgType = "groupchat";
    g->extend2 = "c";
    g->extend3 = "0";
    g->body = "group";
    ASSERT_EQ(db->insertGChatMsg(g.get()), 0);

    // Row a leaves its starting mark here, while row d, added further down, still has it when the
    // pending messages are swept.
    EXPECT_EQ(db->setCharMsgState("a", "1"), 0);
    EXPECT_EQ(db->setCharMsgState("", "1"), -1);
    // The value decides about the text: 1 leaves the body as it is, while 2 is a recall that
    // stores the mark and empties the body.
    EXPECT_EQ(db->updateMsgStateValue("b", 1), 0);
    EXPECT_EQ(db->selectWhereCharMsgIdChartObj("b")->body, "two");
    EXPECT_EQ(db->updateMsgStateValue("b", 2), 0);
    CAutoPtr<CChatMsg> recalled = db->selectWhereCharMsgIdChartObj("b");
    EXPECT_EQ(recalled->extend3, "2");
    EXPECT_EQ(recalled->body, "");

    Add("p@x", "2015/01/01 00:00:03", "pending", "d");
    // One call sweeps both tables but marks them differently: the one-to-one row takes the value
    // passed in, 1, and the group row gets -1.
    EXPECT_EQ(db->setAllMsgIsFalse("1"), 0);
    EXPECT_EQ(db->selectWhereCharMsgIdChartObj("d")->extend3, "1");
    EXPECT_EQ(db->selectWhereGroupMsgIdObj("c")->extend3, "-1");
    EXPECT_EQ(db->selectWhereGroupMsgIdSize("c"), 1);
    // The group table has its own call for this, and a recall must empty the text there as well.
    EXPECT_EQ(db->updateGroupMsgStateValue("c", 2), 0);
    EXPECT_EQ(db->selectWhereGroupCharMsgIdChartObj("c")->body, "");
}

TEST_F(ChatStore, TransfersAndVoiceClips) {
    CAutoPtr<CChatMsg> f(NewChat("p@x", "2015/01/01 00:00:01", ""));
    f->msgType = "filetrans";
    f->msgFileId = "F1";
    // State 0 is what puts the transfer on the list of files not yet downloaded that is read
    // below.
    f->msgFileState = "0";
    ASSERT_EQ(db->insertChatMsg(f.get()), 0);
    ChatMsgList list;
    EXPECT_EQ(db->selecctAllMsgNotDownFiles(list, "p@x"), 0);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(db->setMsgFilePath("F1", "/tmp/a.txt", "a.txt"), 0);
    std::string name, path;
    EXPECT_EQ(db->selectMsgFilePath("F1", name, path), 0);
    EXPECT_EQ(name, "a.txt");
    EXPECT_EQ(path, "/tmp/a.txt");
    EXPECT_EQ(db->selectMsgFilePath("none", name, path), -1);
    EXPECT_EQ(db->setMsgFileState("F1", "1"), 0);
    EXPECT_EQ(db->selectFileMsgInfo("F1")->msgFileState, "1");
    // Two different fields are in play: setMsgFileState writes the text msgFileState, and
    // updateMsgState writes the number state. Each is read back separately.
    EXPECT_EQ(db->updateMsgState("F1", 7), 0);
    EXPECT_EQ(db->selectFileMsgInfo("F1")->state, 7);
    EXPECT_EQ(db->updateMsgState("", 7), -1);

    // An image moves to the server's id after its upload.
    CAutoPtr<CChatMsg> img(NewChat("p@x", "2015/01/01 00:00:02", ""));
    img->msgType = "image";
    img->msgFileId = "local";
    // With state 3 the picture shows up among the images not yet loaded.
    img->msgFileState = "3";
    ASSERT_EQ(db->insertChatMsg(img.get()), 0);
    ChatMsgList pending;
    EXPECT_EQ(db->selectNotLoadImages(pending), 0);
    EXPECT_EQ(pending.size(), 1u);
    // The file id local is replaced by S1, so the row must be looked up by the new id from here
    // on. The message id is set to S1 too, although the record was inserted without one.
    EXPECT_EQ(db->updateMsgImageState("local", "S1", "10", "2", "/p.png", "p.png"), 0);
    CAutoPtr<CChatMsg> moved = db->selectFileMsgInfo("S1");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->extend2, "S1");

    // The picture's excel text is looked up in the group table too.
    CAutoPtr<CGroupChatMsg> gimg(new CGroupChatMsg());
    // This group row shares the file id S1 with the one-to-one picture above, whose extend4 is
    // empty. The text can therefore come from the group table alone.
    gimg->groupJid = "g@x";
    gimg->msgType = "image";
    gimg->msgFileId = "S1";
    gimg->extend4 = "excel";
    ASSERT_EQ(db->insertGChatMsg(gimg.get()), 0);
    std::string excel;
    EXPECT_EQ(db->selectMsgImgExcelStr("S1", excel), 0);
    EXPECT_EQ(excel, "excel");

    // A group voice clip comes back as a group record through a chat pointer.
    CAutoPtr<CGroupChatMsg> voice(new CGroupChatMsg());
    voice->groupJid = "g@x";
    voice->groupName = "Group";
    voice->msgType = "microtalk";
    voice->msgFileId = "V1";
    ASSERT_EQ(db->insertGChatMsg(voice.get()), 0);
    ChatMsgList clips;
    // The clip is in the group table, and the result is -1 although the list receives it. A clip
    // in the one-to-one table gives 0, as a later test shows, so a caller has to look at the list
    // and not just at the result.
    EXPECT_EQ(db->selectAudioMsg(clips, "V1"), -1);
    ASSERT_EQ(clips.size(), 1u);
    // The cast succeeds only if the object really is a group record, not a chat record filled from
    // the same row, which would have lost the group's name.
    auto* asGroup = dynamic_cast<CGroupChatMsg*>(clips.front().get());
    ASSERT_NE(asGroup, nullptr);
    EXPECT_EQ(asGroup->groupName, "Group");

    EXPECT_EQ(db->deleteChatMsgWithFileID("F1"), 0);
    EXPECT_TRUE(db->selectFileMsgInfo("F1").IsNull());
}

// The user's offers still waiting for an answer stop waiting: the one named
// (its person cannot take files) or those sent before a time (a day without
// an answer). An offer answered, withdrawn, another's, failed or already
// marked stays as it is; each one marked is listed.
TEST_F(ChatStore, OffersNobodyTookAreMarkedNotAccepted) {
    // Several rows may share one file id: an answer or a withdrawal is a further row with the same
    // id and another type. The defaults describe an offer made by the user.
    auto offer = [&](const std::string& id, const std::string& time, const std::string& state,
                     const std::string& from = "me@x", const std::string& type = "filetrans") {
        CAutoPtr<CChatMsg> m(NewChat("p@x", time, ""));
        m->msgType = type;
        m->fromJid = from;
        m->msgFileId = id;
        m->msgFileName = id + ".txt";
        m->msgFileState = state;
        ASSERT_EQ(db->insertChatMsg(m.get()), 0);
    };
    offer("old", "2015/01/01 00:00:00", "2");
    offer("answered", "2015/01/01 00:00:01", "2");
    // The answer comes from the other person and has its own state 4; the offer's row still says
    // 2. Whether an offer is still waiting can thus not be told from its own state alone.
    offer("answered", "2015/01/01 00:00:02", "4", "p@x", "filetrans_result");
    offer("withdrawn", "2015/01/01 00:00:03", "2");
    offer("withdrawn", "2015/01/01 00:00:04", "0", "me@x", "cancel_file_re");
    offer("theirs", "2015/01/01 00:00:05", "2", "p@x");
    offer("failed", "2015/01/01 00:00:06", "-2");
    offer("recent", "2015/01/03 00:00:00", "2");
    offer("named", "2015/01/03 00:00:01", "2");
    // For the ids that have two rows the checks below expect 2, the state of the offer, and not
    // that of the answer or withdrawal.
    auto state = [&](const std::string& id) { return db->selectFileMsgInfo(id)->msgFileState; };

    ChatMsgList marked;
    // An empty file id with a time means a sweep. Five offers in state 2 or -2 besides old lie
    // before or after the limit, and each is spared for one reason: a further row, another sender,
    // a failed state, or a time of January 3, which is past the limit of January 2.
    EXPECT_EQ(db->setFileOffersNotAccepted("me@x", "", "2015/01/02 00:00:00", marked), 0);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked.front()->msgFileId, "old");
    // The listed record already has the new state 7, so a caller can use it without reading the
    // row again.
    EXPECT_EQ(marked.front()->msgFileState, "7");
    EXPECT_EQ(state("old"), "7");
    for (const char* kept : {"answered", "withdrawn", "theirs", "recent", "named"}) EXPECT_EQ(state(kept), "2") << kept;
    EXPECT_EQ(state("failed"), "-2");

    marked.clear();
    // With a file id the time may be empty. The offer recent is just as open but has another id,
    // so it must stay at 2.
    EXPECT_EQ(db->setFileOffersNotAccepted("me@x", "named", "", marked), 0);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(state("named"), "7");
    EXPECT_EQ(state("recent"), "2");
    // Marked once only; nothing to mark without a file or a time.
    marked.clear();
    // The offer is in state 7 by now and no longer waiting. Finding nothing to mark is still a
    // success, so the result is 0 with an empty list.
    EXPECT_EQ(db->setFileOffersNotAccepted("me@x", "named", "", marked), 0);
    EXPECT_TRUE(marked.empty());
    // Without an id and without a time there is no limit on what would be marked, so the call is
    // refused.
    EXPECT_EQ(db->setFileOffersNotAccepted("me@x", "", "", marked), -1);
}

TEST_F(ChatStore, PagesWithEqualTimesNeitherRepeatNorVanish) {
    // 45 messages, in runs of equal times.
    for (int i = 0; i < 45; ++i) {
        char time[32];
        // Ten messages share each second: m0 to m9 have 00, and m40 to m44 have 04. Page ends at
        // 20 and 40 fall between runs, while the last-12 query starts inside one.
        std::snprintf(time, sizeof time, "2015/01/01 00:00:%02d", i / 10);
        Add("p@x", time, "m" + std::to_string(i));
    }
    // Another person's row at the same time as the first run must show up neither in the count nor
    // on a page.
    Add("other@x", "2015/01/01 00:00:00", "elsewhere");
    EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "all", "", "2000/01/01 00:00:00", ""), 45);
    std::vector<std::string> all;
    for (int page = 1; page <= 3; ++page) {
        ChatMsgList list;
        // The fifth argument picks the mode. When it is not empty, the sixth is a page number
        // counted from 1, with 20 rows to a page; when it is empty, the sixth is how many of the
        // latest rows to return.
        EXPECT_EQ(db->selectChatMsgWithOtherJid(list, "p@x", "all", "", "x", page, ""), 0);
        EXPECT_EQ(list.size(), page < 3 ? 20u : 5u);
        for (auto& b : Bodies(list)) all.push_back(b);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 45; ++i) expected.push_back("m" + std::to_string(i));
    // Rows of equal time must come in the order they were inserted. Without a second sort key
    // SQLite need not keep one order from page to page, and rows could repeat or go missing.
    EXPECT_EQ(all, expected);

    // The latest rows, ascending, also across equal times; the keyword is ignored.
    ChatMsgList latest;
    // The last 12 of 45 are m33 to m44, which starts in the middle of the run with second 03.
    EXPECT_EQ(db->selectChatMsgWithOtherJid(latest, "p@x", "all", "", "", 12, "zzz"), 0);
    EXPECT_EQ(Bodies(latest), std::vector<std::string>(expected.end() - 12, expected.end()));

    // The lower bound; a caller's list is appended to, never cleared.
    ChatMsgList later;
    later.push_back(CAutoPtr<CChatMsg>(NewChat("x", "", "kept")));
    // The lower bound is exclusive: the ten rows at exactly 00:00:03 are left out, and the five at
    // 00:00:04 join the one already in the list, which makes six.
    EXPECT_EQ(db->selectChatMsgWithOtherJid(later, "p@x", "all", "2015/01/01 00:00:03", "x", 1, ""), 0);
    EXPECT_EQ(later.size(), 6u);
    EXPECT_EQ(later.front()->body, "kept");

    // Combinations without a statement.
    ChatMsgList none;
    // In order: a count without the fifth argument, a keyword search among images, an unknown
    // kind, page 0, and page 9 where there are three. Each gives -1 and leaves the list untouched.
    EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "all", "", "", ""), -1);
    EXPECT_EQ(db->selectChatMsgWithOtherJid(none, "p@x", "image", "", "x", 1, "kw"), -1);
    EXPECT_EQ(db->selectChatMsgWithOtherJid(none, "p@x", "other", "", "x", 1, ""), -1);
    EXPECT_EQ(db->selectChatMsgWithOtherJid(none, "p@x", "all", "", "x", 0, ""), -1);
    EXPECT_EQ(db->selectChatMsgWithOtherJid(none, "p@x", "all", "", "x", 9, ""), -1);
    EXPECT_TRUE(none.empty());
}

TEST_F(ChatStore, KeywordMatchesLiterally) {
    // The bodies come in near pairs, such as 50% off and 500 off, or a_b and axb. A keyword used
    // as a pattern would find both of a pair, a literal one finds a single body.
    const char* bodies[] = {"50% off", "500 off", "a_b", "axb", "star*", "stars",
                            "it's \"quoted\"", "its quoted", "100%", "plain"};
    for (const char* b : bodies) Add("p@x", "2015/01/01 00:00:00", b);
    struct Case {
        const char* keyword;
        std::vector<std::string> expected;
    };
    // As a LIKE pattern, 0% would also find 500 off; taken literally it finds 50% off and 100%.
    // The star does the same job for GLOB, and the keyword with quotes would break a statement
    // that pasted it in as text.
    const Case cases[] = {
        {"0%", {"50% off", "100%"}},
        {"_", {"a_b"}},
        {"*", {"star*"}},
        {"r*", {"star*"}},
        {"'s \"q", {"it's \"quoted\""}},
        {"%", {"50% off", "100%"}},
        {"off", {"50% off", "500 off"}},
    };
    for (const Case& c : cases) {
        ChatMsgList list;
        // The result code is not looked at here; the rows are what the case compares.
        db->selectChatMsgWithOtherJid(list, "p@x", "all", "", "x", 1, c.keyword);
        EXPECT_EQ(Bodies(list), c.expected) << c.keyword;
        // The count is a separate query, so it has to treat the special characters in the same way
        // as the listing.
        EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "all", "", "x", c.keyword),
                  static_cast<int>(c.expected.size()))
            << c.keyword;
    }
}

TEST_F(ChatStore, KindsAndStatesInTheHistory) {
    // The body doubles as the file name, so a row can be recognised by its text.
    auto AddKind = [&](const char* type, const char* state, const char* body) {
        CAutoPtr<CChatMsg> m(NewChat("p@x", "2015/01/01 00:00:00", body));
        m->msgType = type;
        m->msgFileState = state;
        m->msgFileName = body;
        m->extend3 = "";
        ASSERT_EQ(db->insertChatMsg(m.get()), 0);
    };
    AddKind("image", "1", "img-done");
    AddKind("image", "-9", "img-gone");
    AddKind("filetrans", "2", "file-sent");
    AddKind("filetrans", "0", "file-offer");
    AddKind("chat", "-9", "chat-gone");
    AddKind("chat", "", "text");

    ChatMsgList images;
    // The listing returns both pictures while the count below gives one, so the count cannot be
    // taken as the length of this list.
    EXPECT_EQ(db->selectChatMsgWithOtherJid(images, "p@x", "image", "", "x", 1, ""), 0);
    EXPECT_EQ(Bodies(images), (std::vector<std::string>{"img-done", "img-gone"}));
    EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "image", "", "x", ""), 1);

    ChatMsgList files;
    // Of the two transfers the one in state 2 is listed, and the offer still in state 0 is not.
    EXPECT_EQ(db->selectChatMsgWithOtherJid(files, "p@x", "filetrans", "", "x", 1, ""), 0);
    EXPECT_EQ(Bodies(files), std::vector<std::string>{"file-sent"});

    // '-9' rows are counted by the keyword count but not listed.
    ChatMsgList found;
    db->selectChatMsgWithOtherJid(found, "p@x", "all", "", "x", 1, "gone");
    EXPECT_TRUE(found.empty());
    // Two bodies contain the word, img-gone and chat-gone, yet the count is one: the picture is
    // not part of a keyword search.
    EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "all", "", "x", "gone"), 1);
}

TEST_F(ChatStore, GroupHistory) {
    for (int i = 0; i < 25; ++i) {
        CAutoPtr<CGroupChatMsg> g(new CGroupChatMsg());
        g->groupJid = g->otherJid = "g@x";
        // One picture among 25 messages, with a percent sign in its text, serves both the count by
        // kind and the keyword check.
        g->msgType = i == 3 ? "image" : "groupchat";
        g->body = i == 3 ? "pic 50%" : "g" + std::to_string(i);
        // With one time for all rows, their order rests on the row id alone.
        g->dateTime = "2015/01/01 00:00:00";
        ASSERT_EQ(db->insertGChatMsg(g.get()), 0);
    }
    EXPECT_EQ(db->selectGroupMsgCountWithGroupJid("g@x", "all", "", "x", ""), 25);
    EXPECT_EQ(db->selectGroupMsgCountWithGroupJid("g@x", "image", "", "x", ""), 1);
    GroupChatMsgList page2;
    // Page 1 holds the first 20 rows, so page 2 starts at g20 and has the remaining five.
    EXPECT_EQ(db->selectGroupMsgWithGroupJid(page2, "g@x", "all", "", "x", 2, ""), 0);
    ASSERT_EQ(page2.size(), 5u);
    EXPECT_EQ(page2.front()->body, "g20");
    GroupChatMsgList latest;
    EXPECT_EQ(db->selectGroupMsgWithGroupJid(latest, "g@x", "all", "", "", 2, ""), 0);
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest.back()->body, "g24");
    // Keyword search leaves out pictures.
    EXPECT_EQ(db->selectGroupMsgCountWithGroupJid("g@x", "all", "", "x", "50%"), 0);
    // The six are g2 itself and g20 to g24.
    EXPECT_EQ(db->selectGroupMsgCountWithGroupJid("g@x", "all", "", "x", "g2"), 6);
    // For groups there is no count of transfers, and the call says so with -1 rather than with
    // zero.
    EXPECT_EQ(db->selectGroupMsgCountWithGroupJid("g@x", "filetrans", "", "x", ""), -1);

    // The delete goes by time and group, not by message id. All 25 rows share the time, so a
    // single call empties the history.
    EXPECT_EQ(db->deleteOneResendGroupMessageWithDatetime("2015/01/01 00:00:00", "g@x"), 0);
    EXPECT_EQ(db->selectGroupMsgCountWithGroupJid("g@x", "all", "", "x", ""), 0);
}

// Store methods that call one another under the one lock: the resend delete
// inside the insert, the creators and migrations inside CreateTable, and the
// same statement text used again while an earlier use is still open.
TEST_F(ChatStore, NestedCallsUnderTheLock) {
    Add("p@x", "2015/01/01 00:00:00", "first", "r1");
    EXPECT_EQ(db->CreateTable(), 0);  // on a live store: nothing lost, nothing doubled
    ChatMsgList list;
    EXPECT_EQ(db->selectChatMsgWithOtherJid(list, "p@x", "all", "", "", 5, ""), 0);
    ASSERT_EQ(list.size(), 1u);
    // The copy takes over the message id r1 from the stored row, which is what ties the resend to
    // it.
    CAutoPtr<CChatMsg> copy(new CChatMsg(*list.front()));
    copy->extend4 = "true";
    copy->body = "second";
    // The insert calls the resend delete while it holds the lock. A lock that the same thread
    // cannot take twice would hang here.
    EXPECT_EQ(db->insertChatMsg(copy.get()), 0);
    EXPECT_EQ(db->selectWhereCharMsgIdSize("r1"), 1);
    EXPECT_EQ(db->selectWhereCharMsgIdChartObj("r1")->body, "second");

    // Two readers of one statement text at once: the voice lookup reads the
    // one-to-one table while an outer lookup of the same text is open.
    CAutoPtr<CChatMsg> v(NewChat("p@x", "2015/01/01 00:00:01", "voice"));
    v->msgType = "microtalk";
    v->msgFileId = "V";
    ASSERT_EQ(db->insertChatMsg(v.get()), 0);
    ChatMsgList clips;
    // Here the clip is in the one-to-one table, so the result is 0. The second call adds the same
    // clip to the list again, hence two entries.
    EXPECT_EQ(db->selectAudioMsg(clips, "V"), 0);
    EXPECT_EQ(db->selectAudioMsg(clips, "V"), 0);
    EXPECT_EQ(clips.size(), 2u);
}

// Deep pages come from remembered page positions; they must match a plain
// walk with OFFSET, also across runs of equal times and after a write.
TEST_F(ChatStore, DeepPagesMatchTheWalk) {
    // The store's file is named after the full login and lies in a folder named after the part
    // before the at sign.
    std::string path = Root() + "alice/alice@example.com";
    {
        RawDb raw(path);
        // One transaction for all the rows; without it SQLite would commit each of the 1530
        // inserts by itself, which is far slower.
        ASSERT_TRUE(raw.Exec("BEGIN;"));
        for (int i = 0; i < 1530; ++i) {
            char sql[256];
            // Seven rows in a row share a minute, so pages of 20 begin and end inside runs of
            // equal times. Every eleventh row has state 0 and is hidden from the history: 140 of
            // 1530, which leaves 1390.
            std::snprintf(sql, sizeof sql,
                          "INSERT INTO ChatMsgInfo(otherJid, msgType, body, dateTime, msgFileState) "
                          "VALUES('p@x', 'chat', 'm%d', '2015/01/01 %02d:%02d:00', '%s');",
                          i, (i / 7) / 60 % 24, (i / 7) % 60, i % 11 == 0 ? "0" : "");
            ASSERT_TRUE(raw.Exec(sql));
        }
        ASSERT_TRUE(raw.Exec("COMMIT;"));
    }
    auto Check = [&] {
        RawDb raw(path);
        int count = db->selectChatMsgCountWithOtherJid("p@x", "all", "", "x", "");
        EXPECT_EQ(std::to_string(count),
                  raw.One("select count(*) from ChatMsgInfo where otherJid='p@x' and "
                          "msgFileState <> '0'"));
        // Rounds up: 1390 rows give 1409 / 20 = 70 pages, the last one with 10 rows.
        int pages = (count + 19) / 20;
        // Goes from the last page downwards, so a deep page is asked for without its predecessors
        // having been read in this loop.
        for (int page = pages; page >= 45; --page) {
            ChatMsgList list;
            EXPECT_EQ(db->selectChatMsgWithOtherJid(list, "p@x", "all", "", "x", page, ""), 0);
            // The expected rows come from a plain OFFSET query on the raw connection, with the row
            // id as second sort key, so they owe nothing to the positions the store remembers.
            auto expected = raw.Column(
                "select body from ChatMsgInfo where otherJid='p@x' and msgFileState <> '0' "
                "order by dateTime, id limit 20 offset " + std::to_string((page - 1) * 20));
            EXPECT_EQ(Bodies(list), expected) << "page " << page;
        }
        ChatMsgList beyond;
        // The page after the last gives -1 and no rows, also when the number of rows has just
        // changed.
        EXPECT_EQ(db->selectChatMsgWithOtherJid(beyond, "p@x", "all", "", "x", pages + 1, ""), -1);
        EXPECT_TRUE(beyond.empty());
    };
    // The first run also fills the remembered positions; the write that follows makes them out of
    // date, and the second run fails if any of them is still used.
    Check();
    // A message with an early time shifts every later page by one.
    Add("p@x", "2015/01/01 00:00:00", "early");
    Check();
    // Deleting the whole history must drop the remembered count as well, or the next line would
    // still see the old number.
    EXPECT_EQ(db->deleteChatMsgByOtherJid("p@x"), 0);
    EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "all", "", "x", ""), 0);
}

// Remembered counts and positions follow writes made through another
// connection to the same file, too.
TEST_F(ChatStore, HistoryFollowsWritesOfAnotherConnection) {
    Add("p@x", "2015/01/01 00:00:00", "one");
    // This first count is what makes the store remember a number; without it the last check would
    // prove nothing.
    ASSERT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "all", "", "x", ""), 1);
    RawDb raw(Root() + "alice/alice@example.com");
    // The state is given as an empty text because a NULL does not satisfy a comparison such as
    // msgFileState <> '0', and the row could then be missing from the count for a reason that has
    // nothing to do with this test.
    ASSERT_TRUE(raw.Exec("INSERT INTO ChatMsgInfo(otherJid, msgType, body, dateTime, "
                         "msgFileState) VALUES('p@x', 'chat', 'two', '2015/01/01 00:00:01', '');"));
    // The store did not make this write itself, so a remembered count dropped only on its own
    // writes would still say 1.
    EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "all", "", "x", ""), 2);
}

}  // namespace
