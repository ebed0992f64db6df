// OA message record, its XML and the OA message store on a real SQLite file.
#include <ctime>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// Builds an unsent record with fixed sender fields. The sender id "boss" has no domain, which the
// search by sender name depends on.
CAutoPtr<COaMsg> Oa(const std::string& id, const std::string& type, const std::string& time,
                    const std::string& status = "0", const std::string& content = "text") {
    CAutoPtr<COaMsg> m(new COaMsg());
    m->messageid = id;
    m->messagetype = type;
    m->createtime = time;
    m->status = status;
    m->content = content;
    m->sendmemberid = "boss";
    m->sendname = "Boss";
    return m;
}

std::vector<std::string> Ids(const OaMsgList& list) {
    std::vector<std::string> out;
    for (auto& m : list) out.push_back(m->messageid);
    return out;
}

// Gives each test a fresh store loaded after the time zone is set, since creation times are turned
// into epoch seconds in local time. Tests add rows through db and use RawDb on the same file for
// states the store's own calls do not produce directly.
class OaStore : public StoreEnv {
protected:
    void SetUp() override {
        // Times in the fixtures read as UTC.
        setenv("TZ", "UTC", 1);
        tzset();
        StoreEnv::SetUp();
        db = Load();
    }
    // A failed insert ends only this helper, not the test; the message id in the output tells
    // which row was refused.
    void Add(CAutoPtr<COaMsg> m) { ASSERT_EQ(db->insertOaMsg(m, false), 0) << m->messageid; }
    std::string Path() { return Root() + "alice/alice@example.com"; }
    COADatabase* db = nullptr;
};

// Parses the record alone, without storing it. Type 21 therefore stays 21 here, while an insert
// turns it into 4.
TEST_F(OaStore, ReaderFromXml) {
    struct Case {
        const char* what;
        const char* children;
        const char* status;
        const char* timestamp;
        int readtime;
        const char* ext1;
    };
    // 2015-01-01 00:00:10 in UTC is 1420070410. The read time is taken from it only if IR is
    // exactly "1": the mark "11" becomes the status but leaves readtime at 0, and so does a time
    // that is absent or cannot be parsed.
    const Case cases[] = {
        {"unread, no UT", "<T>2015-01-01 00:00:10</T>", "0", "1420070410", 0, ""},
        {"read elsewhere", "<T>2015-01-01 00:00:10</T><IR>1</IR>", "1", "1420070410", 1420070410,
         ""},
        {"other read mark", "<T>2015-01-01 00:00:10</T><IR>11</IR>", "11", "1420070410", 0, ""},
        {"UT kept", "<T>2015-01-01 00:00:10</T><UT>x y</UT>", "0", "1420070410", 0, "x y"},
        {"bad time", "<T>yesterday</T><IR>1</IR>", "1", "", 0, ""},
        {"no time", "<IR>1</IR>", "1", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tag = ParseXml(std::string("<message from='oa@x' to='me@x'><SI>m1@x</SI><SN>Boss</SN>"
                                        "<C>Please &amp; sign</C><ML>http://oa/1</ML><MT>21</MT>"
                                        "<MI>9001</MI>") +
                            c.children + "</message>");
        ASSERT_TRUE(tag);
        COaMsg m;
        m.praseXmlTag(*tag);
        // The sender comes from the SI element, not from the from attribute of the message.
        EXPECT_EQ(m.sendmemberid, "m1@x");
        EXPECT_EQ(m.sendname, "Boss");
        EXPECT_EQ(m.content, "Please & sign");
        EXPECT_EQ(m.messagelink, "http://oa/1");
        EXPECT_EQ(m.messagetype, "21");
        EXPECT_EQ(m.messageid, "9001");
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.timestamp, c.timestamp);
        EXPECT_EQ(m.readtime, c.readtime);
        EXPECT_EQ(m.ext1, c.ext1);
        EXPECT_TRUE(m.notify);
    }
}

// An id must be present and unique within its table. The test also shows what an insert changes in
// the caller's record, and how lookups report a miss.
TEST_F(OaStore, InsertRefusesEmptyAndDuplicateIds) {
    CAutoPtr<COaMsg> m = Oa("100", "21", "2015-01-01 00:00:00");
    m->readtime = 77;
    m->ext10 = "e10";
    ASSERT_EQ(db->insertOaMsg(m, false), 0);
    EXPECT_EQ(m->messagetype, "4");  // the caller's record too
    EXPECT_EQ(db->insertOaMsg(Oa("", "1", "2015-01-01 00:00:00"), false), -1);
    EXPECT_EQ(db->insertOaMsg(Oa("100", "2", "2015-02-02 00:00:00", "0", "second"), false), -1);
    // A null pointer is refused like an empty id, without being dereferenced.
    EXPECT_EQ(db->insertOaMsg(CAutoPtr<COaMsg>(), false), -1);

    CAutoPtr<COaMsg> back = db->GetMsgById("100", false);
    // Still the first text: the refused duplicate did not overwrite the row.
    EXPECT_EQ(back->content, "text");
    EXPECT_EQ(back->messagetype, "4");
    EXPECT_EQ(back->readtime, 77);
    EXPECT_EQ(back->ext10, "e10");
    // A lookup by id leaves timestamp empty; the list queries are the ones that work it out from
    // the creation time.
    EXPECT_EQ(back->timestamp, "");
    // A miss gives a record with an empty messageid rather than a null pointer, so callers have to
    // test the id.
    EXPECT_EQ(db->GetMsgById("100", true)->messageid, "");  // not in the sent table
    EXPECT_EQ(db->GetMsgById("404", false)->messageid, "");
    EXPECT_TRUE(db->HasReceivedOaMsg("100"));
    EXPECT_FALSE(db->HasReceivedOaMsg("404"));
    EXPECT_EQ(db->SelectOaMsgTypeById("100"), "4");
    EXPECT_EQ(db->SelectOaMsgCountWithMsgType("4"), 1);

    // The same id may be a sent copy as well.
    EXPECT_EQ(db->insertOaMsg(Oa("100", "941745", "2015-01-01 00:00:00", "2"), true), 0);
    EXPECT_EQ(db->GetMsgById("100", true)->status, "2");

    // A batch empties ext1 and goes on past a duplicate.
    OaMsgList batch = {Oa("200", "1", "2015-01-03 00:00:00"), Oa("100", "1", "2015-01-03 00:00:00"),
                       Oa("201", "1", "2015-01-04 00:00:00")};
    // A "1" in ext1 marks a message as removed, so a batch that kept it would store a message the
    // lists do not show.
    batch.front()->ext1 = "1";
    EXPECT_EQ(db->insertOaListMsg(batch), 0);
    EXPECT_EQ(batch.front()->ext1, "");
    EXPECT_TRUE(db->HasReceivedOaMsg("200"));
    EXPECT_TRUE(db->HasReceivedOaMsg("201"));
    EXPECT_EQ(db->GetLastOaMsg("")->messageid, "201");
    // The argument is not a message type: rows 200 and 201 have type 1, yet nothing is found.
    EXPECT_EQ(db->GetLastOaMsg("1")->messageid, "");
    // The stored sender is "boss", so only the part before the @ is compared. With nothing before
    // it, no name is found.
    EXPECT_EQ(db->GetOaMsgSendName("boss@x"), "Boss");
    EXPECT_EQ(db->GetOaMsgSendName("@x"), "");
}

// Type lists arrive as text. Each entry must be a plain number or a quoted code, and a single bad
// entry refuses the whole list before any row is read or changed.
TEST_F(OaStore, TypeListsAreCheckedAndBound) {
    Add(Oa("1", "1", "2015-01-01 00:00:01"));
    Add(Oa("2", "4", "2015-01-01 00:00:02"));
    Add(Oa("3", "941745", "2015-01-01 00:00:03"));
    Add(Oa("4", "7", "2015-01-01 00:00:04"));

    // Blanks around an entry are skipped and 04 is read as the number 4, so rows 1, 2 and 3 count.
    EXPECT_EQ(db->GetOaMsgNoReadSizeByType("1, 04,941745"), 3);
    EXPECT_EQ(db->GetOaMsgNoReadSizeByType(""), 0);
    OaMsgList list;
    EXPECT_EQ(db->SelectOaMsgByType(list, "4,1", ""), 0);
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"2", "1"}));

    // Quoted codes are only single codes of [A-Za-z0-9_.-], up to 32 long.
    const char* bad[] = {"1) OR (1=1", "1,,2", "1,", "1;DELETE FROM OaMsg", "a", "1 2", "-1", "1.0",
                         " ", "1234567890123456789", "''", "'", "'a''b'", "'a b'", "'1", "1'",
                         "'u8',nc", "'1'' OR ''1'", "\"u8\"", "'123456789012345678901234567890123'"};
    for (const char* types : bad) {
        SCOPED_TRACE(types);
        OaMsgList out;
        EXPECT_EQ(db->GetOaMsgNoReadSizeByType(types), 0);
        EXPECT_EQ(db->SelectOaMsgByType(out, types, "0"), -1);
        EXPECT_EQ(db->GetUnReadOaMsgWhereMsgType(out, types), -1);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(db->IgnoreOaMsgByTypes(types), -1);
        // Refusing matters most here, because an empty list means every type to this call: a bad
        // list treated as empty would remove everything.
        EXPECT_EQ(db->RemoveOaMsgByTypes(types), -1);
    }
    EXPECT_EQ(db->GetOaMsgNoReadSize(), 4);

    // Good lists act on their types only.
    EXPECT_EQ(db->IgnoreOaMsgByTypes("1"), 0);
    EXPECT_EQ(db->GetMsgById("1", false)->status, "1");
    EXPECT_GT(db->GetMsgById("1", false)->readtime, 0);
    OaMsgList unread;
    EXPECT_EQ(db->GetUnReadOaMsgWhereMsgType(unread, "4,941745"), 0);
    EXPECT_EQ(unread.size(), 2u);
    EXPECT_EQ(db->GetOaMsgNoReadSize(), 3);

    // A quoted code is bound as it stands, without the quotes: '04' is not 4.
    Add(Oa("5", "u8", "2015-01-01 00:00:05"));
    Add(Oa("6", "x-1.b_C", "2015-01-01 00:00:06"));
    // The first two codes find one row each; '04' matches nothing. The last code is exactly 32
    // characters long and must be accepted, since otherwise the count would be 0.
    EXPECT_EQ(db->GetOaMsgNoReadSizeByType(" 'u8' ,'x-1.b_C','04','12345678901234567890123456789012'"), 2);
    EXPECT_EQ(db->GetOaMsgNoReadSizeByType("'4'"), 1);
}

// Follows messages through pinning, marking as read, removal and deletion. Removal sets ext1 to
// "1" and keeps the row; only a permanent delete makes the id unknown.
TEST_F(OaStore, ReadPinRemove) {
    Add(Oa("1", "1", "2015-01-01 00:00:01"));
    Add(Oa("2", "1", "2015-01-01 00:00:02"));
    Add(Oa("3", "2", "2015-01-01 00:00:03"));
    Add(Oa("4", "2", "2015-01-01 00:00:04", "1"));
    ASSERT_EQ(db->SetOaMsgTop("2", "2015-06-01 00:00:00"), 0);

    OaMsgList ordered;
    EXPECT_EQ(db->SelectOaMsgByType(ordered, "1,2", ""), 0);
    // The pinned message leads although it is older than 3 and 4; the others follow by creation
    // time, newest first, whether read or not.
    EXPECT_EQ(Ids(ordered), (std::vector<std::string>{"2", "4", "3", "1"}));
    // Worked out from the creation time 00:00:02, not from the time of pinning.
    EXPECT_EQ(ordered.front()->timestamp, "1420070402");

    // Removing every type: unpinned ones leave the lists, the pinned unread
    // one is only marked read.
    EXPECT_EQ(db->RemoveOaMsgByTypes(""), 0);
    CAutoPtr<COaMsg> pinned = db->GetMsgById("2", false);
    EXPECT_EQ(pinned->status, "1");
    EXPECT_EQ(pinned->ext1, "");
    EXPECT_EQ(db->GetMsgById("3", false)->ext1, "1");
    OaMsgList left;
    EXPECT_EQ(db->SelectOaMsgByType(left, "1,2", ""), 0);
    EXPECT_EQ(Ids(left), (std::vector<std::string>{"2"}));
    OaMsgList none;
    EXPECT_EQ(db->SelectOaMsgByType(none, "", "0"), -1);

    // An empty time takes the pin off.
    ASSERT_EQ(db->SetOaMsgTop("2", ""), 0);
    // With false the row is only marked as removed; the same call with true deletes it.
    ASSERT_EQ(db->deleteOaMsg("2", false, false), 0);
    EXPECT_EQ(db->GetMsgById("2", false)->ext1, "1");
    ASSERT_EQ(db->deleteOaMsg("2", true, false), 0);
    EXPECT_FALSE(db->HasReceivedOaMsg("2"));

    // Marking all read stamps every row, also rows read long ago.
    RawDb raw(Path());
    // An old read time is planted so that a new stamp can be told from one left alone.
    ASSERT_TRUE(raw.Exec("update OaMsg set readtime = 5 where messageid = 4"));
    ASSERT_EQ(db->SetOaMsgMyRead("00000001"), 0);
    EXPECT_GT(db->GetMsgById("4", false)->readtime, 5);
    EXPECT_EQ(raw.One("select count(*) from OaMsg where status <> 1"), "0");
    ASSERT_EQ(db->deleteOaMsgPermanently("4", false), 0);
    EXPECT_FALSE(db->HasReceivedOaMsg("4"));
}

// Two searches with different rules over the same rows. The history counts removed messages and
// mails and matches the keyword in content or sender name; the content search looks at content
// only and skips mail.
TEST_F(OaStore, HistoryAndKeywordSearch) {
    Add(Oa("1", "1", "2015-01-01 00:00:01", "1", "ab one"));
    Add(Oa("2", "2", "2015-01-01 00:00:02", "0", "ab two"));
    Add(Oa("3", "1", "2015-01-01 00:00:03", "0", "100% sure"));
    Add(Oa("4", "745819", "2015-01-01 00:00:04", "0", "ab mail"));
    CAutoPtr<COaMsg> byName = Oa("5", "1", "2015-01-01 00:00:05", "0", "nothing");
    byName->sendname = "Mr ab";
    Add(byName);
    ASSERT_EQ(db->deleteOaMsg("1", false, false), 0);  // removed: status 1, ext1 1
    // The padding keeps times in order when compared as text. Being from 2014, these 20 rows come
    // after the five others on the pages.
    for (int i = 0; i < 20; ++i) {
        Add(Oa(std::to_string(100 + i), "9", "2014-12-01 00:00:" + std::string(i < 10 ? "0" : "") +
                                                  std::to_string(i)));
    }

    struct Case {
        const char* type;
        const char* lower;
        const char* selector;
        const char* keyword;
        int count;
    };
    // Selector "1" takes read messages and "2" unread ones, so "ab" finds only row 1 in the first
    // case and rows 2, 4 and 5 in the second. The lower bound is exclusive: row 2, at exactly
    // 00:00:02, is left out and three remain.
    const Case cases[] = {
        {"all", "", "0", "", 25},      {"all", "", "1", "ab", 1},     {"all", "", "2", "ab", 3},
        {"1", "", "0", "", 3},         {"all", "2015-01-01 00:00:02", "0", "", 3},
        {"all", "", "0", "%", 1},      {"all", "", "7", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.selector + "/" + c.keyword);
        EXPECT_EQ(db->SelectOaMsgCountWithStatus("", c.type, c.lower, "now", c.selector, c.keyword),
                  c.count);
    }
    EXPECT_EQ(db->SelectOaMsgCountWithStatus("", "all", "", "", "0", ""), 0);
    OaMsgList page;
    EXPECT_EQ(db->SelectOaMsgWithStatus(page, "", "all", "", "", "0", "", 1), -1);
    EXPECT_TRUE(page.empty());

    // Pages of 14, newest first.
    OaMsgList p1, p2, p3;
    EXPECT_EQ(db->SelectOaMsgWithStatus(p1, "", "all", "", "now", "0", "", 1), 0);
    EXPECT_EQ(db->SelectOaMsgWithStatus(p2, "", "all", "", "now", "0", "", 2), 0);
    // The 25 rows fill one page of 14 and one of 11; a page past the end returns -1.
    EXPECT_EQ(db->SelectOaMsgWithStatus(p3, "", "all", "", "now", "0", "", 3), -1);
    EXPECT_EQ(p1.size(), 14u);
    EXPECT_EQ(p2.size(), 11u);
    EXPECT_EQ(p1.front()->messageid, "5");
    OaMsgList typed;
    EXPECT_EQ(db->SelectOaMsgWithStatus(typed, "", "1", "", "now", "2", "ab", 1), 0);
    EXPECT_EQ(Ids(typed), (std::vector<std::string>{"5"}));

    // Content search leaves mail out; an empty keyword finds nothing.
    OaMsgList found, empty, percent;
    EXPECT_EQ(db->SelectOaMsgInfoWithLike(found, "ab"), 0);
    // Row 5 has "ab" only in the sender name and row 4 is mail, while row 1 is found although it
    // was removed.
    EXPECT_EQ(Ids(found), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(found.front()->timestamp, "1420070402");
    EXPECT_EQ(db->SelectOaMsgInfoWithLike(empty, ""), -1);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(db->SelectOaMsgInfoWithLike(percent, "0%"), 0);
    EXPECT_EQ(Ids(percent), (std::vector<std::string>{"3"}));
}

// A message expires when it has been read for longer than the keep time and is neither pinned nor
// already removed. Unread messages have no read time to measure from.
TEST_F(OaStore, ExpiryUsesTheKeepTimeRule) {
    RawDb raw(Path());
    // Taken once, so that all ages are measured from the same moment; they lie far enough from the
    // limits for a slow run not to matter.
    int64_t now = static_cast<int64_t>(time(nullptr));
    auto readAt = [&](const std::string& id, int64_t ago, const std::string& top = "",
                      const std::string& ext1 = "") {
        CAutoPtr<COaMsg> m = Oa(id, "1", "2015-01-01 00:00:00", "1");
        m->readtime = static_cast<int32_t>(now - ago);
        m->toptime = top;
        Add(m);
        // The text passed in is only a switch: the row gets "1", whatever it says.
        if (!ext1.empty()) {
            ASSERT_TRUE(raw.Exec("update OaMsg set ext1='1' where messageid=" + id));
        }
    };
    readAt("1", 10 * 86400);                          // read 10 days ago
    readAt("2", 3600);                                // read an hour ago
    readAt("3", 10 * 86400, "2015-02-02 00:00:00");  // pinned
    readAt("4", 10 * 86400, "", "removed");           // already removed
    Add(Oa("5", "1", "2015-01-01 00:00:00", "0"));    // unread

    struct Case {
        long keep;
        std::vector<std::string> expired;
    };
    // Seven days are 604800 seconds: message 1, read 864000 seconds ago, is past that and message
    // 2, at 3600, is not. With 0 both have expired.
    const Case cases[] = {
        {-1, {}},  // unset: never everything
        {7 * 86400, {"1"}},
        {0, {"1", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        db->SetOaMsgSaveTime(c.keep);
        OaMsgList list;
        EXPECT_EQ(db->SelectExpiredOaMsg(list), c.expired.empty() ? -1 : 0);
        EXPECT_EQ(Ids(list), c.expired);
    }
    db->SetOaMsgSaveTime(-1);
    // With -1 set the getter answers with this default, not with -1.
    EXPECT_EQ(db->GetOaMsgSaveTime(), 86400000);
}

}  // namespace
