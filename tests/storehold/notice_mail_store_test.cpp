// Notices kept as OA messages, and the mail accounts, contacts,
// attachments and stored mails of the store.
#include <algorithm>
#include <cstdio>
#include <set>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// Runs each test against a real store file through db, while a test that needs the rows themselves
// opens a second connection on Path() with RawDb. The helpers build notices and OA messages with
// only the fields the tests filter on, and turn result lists into one comma-joined string, so a
// single comparison checks both the members and their order.
class NoticeMailStore : public StoreEnv {
protected:
    // The base SetUp has to run before Load(), which gives the store object the tests share. The
    // time zone is fixed to UTC so that times turned into text do not depend on the machine.
    void SetUp() override {
        StoreEnv::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        db = Load();
    }
    // The database file of the loaded user, for RawDb. What a raw statement changes here, a
    // trigger included, is seen by db as well.
    std::string Path() const { return Root() + "alice/alice@example.com"; }

    static NoticeMsg Notice(const std::string& id, const std::string& title,
                            const std::string& sender, const std::string& use,
                            const std::string& time) {
        NoticeMsg n;
        n.id = id;
        n.title = title;
        n.sendjid = sender;
        n.use = use;
        n.time = time;
        return n;
    }
    // The account goes into ext2, the column by which the mail lists tell accounts apart, and sent
    // chooses the table of sent messages. ASSERT_EQ leaves only this helper when an insert fails:
    // the failure is recorded with the id, but the calling test runs on.
    void AddOa(const std::string& id, const std::string& type, const std::string& sender,
               const std::string& status, const std::string& content, const std::string& time,
               const std::string& account = "", bool sent = false) {
        CAutoPtr<COaMsg> m(new COaMsg());
        m->messageid = id;
        m->messagetype = type;
        m->sendmemberid = sender;
        m->status = status;
        m->content = content;
        m->createtime = time;
        m->ext2 = account;
        ASSERT_EQ(db->insertOaMsg(m, sent), 0) << id;
    }
    static std::string Joined(const std::vector<std::string>& ids) {
        std::string out;
        for (auto& id : ids) out += (out.empty() ? "" : ",") + id;
        return out;
    }
    // A template because the store fills both OaMsgList and plain vectors of messages. The order
    // of the list is kept, so "2,1" and "1,2" are different results.
    template <class List>
    static std::string Ids(const List& list) {
        std::string out;
        for (auto& m : list) out += (out.empty() ? "" : ",") + m->messageid;
        return out;
    }

    COADatabase* db = nullptr;
};

// Parses a notice without a store. The time arrives as epoch seconds and is kept as text in local
// time, so the zone must be set before parsing.
TEST(NoticeXml, ReadsNoticeAudienceAndFiles) {
    setenv("TZ", "UTC", 1);
    tzset();
    auto tag = ParseXml(
        "<message><notice><sendjid>s@x</sendjid><sendname>S</sendname><id>77</id>"
        "<title>T</title><body>http://b</body><bodysize>12</bodysize><time>0</time>"
        "<use>0</use><range><r type='dept' id='D1'/><r type='member' id='m@x'/></range>"
        "<file><f id='f1' name='a.doc' size='10'/></file></notice></message>");
    NoticeMsg n;
    n.praseXmlTag(*tag);
    EXPECT_EQ(n.sendjid + n.sendname + n.id + n.title + n.body + n.bodysize + n.use,
              "s@xS77Thttp://b120");
    // The line break at the end belongs to the stored form of the time.
    EXPECT_EQ(n.time, "1970-01-01 00:00:00\n");
    ASSERT_EQ(n.rangelist.size(), 2u);
    EXPECT_EQ(n.rangelist.back()->type + n.rangelist.back()->id, "memberm@x");
    ASSERT_EQ(n.filelist.size(), 1u);
    EXPECT_EQ(n.filelist.front()->name + n.filelist.front()->size, "a.doc10");

    // With use set to "no" the range and file entries are skipped although the XML carries them.
    NoticeMsg ended;
    ended.praseXmlTag(*ParseXml("<message><notice><use>no</use><range><r id='D1'/></range>"
                                "<file><f id='f'/></file></notice></message>"));
    EXPECT_TRUE(ended.rangelist.empty());
    EXPECT_TRUE(ended.filelist.empty());
    // Without a notice element the record stays as constructed; its time is empty, not the text
    // for second 0.
    NoticeMsg none;
    none.praseXmlTag(*ParseXml("<message/>"));
    EXPECT_EQ(none.time, "");
}

// Range and file lists are kept as JSON text under the key "MSG". Text that parses replaces the
// target list, while text that does not leaves it as it was, so a caller cannot take an unchanged
// list as proof of success.
TEST(NoticeJson, ListsAsJsonText) {
    NoticeRangeList empty;
    std::string text;
    NoticeMsg::parseRangeListToJson(empty, text);
    EXPECT_NE(text.find("\"MSG\""), std::string::npos);
    // The list starts with one entry so that the empty JSON list can be seen to clear it.
    NoticeRangeList kept = {CAutoPtr<NoticeRange>(new NoticeRange())};
    NoticeMsg::parseRangeJsonToList(text, kept);
    EXPECT_TRUE(kept.empty());

    NoticeFileList files = {CAutoPtr<NoticeFile>(new NoticeFile())};
    // A quote and a backslash must be escaped in JSON, and the multi-byte UTF-8 sequence must come
    // back byte for byte.
    files.front()->name = "quote \" and \\ and \xE4\xB8\xAD";
    files.front()->status = "1";
    NoticeMsg::parseFileListToJson(files, text);
    NoticeFileList back;
    NoticeMsg::parseFileJsonToList(text, back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front()->name, files.front()->name);
    EXPECT_EQ(back.front()->status, "1");
    // Text that is not such JSON leaves the list alone.
    for (const char* bad : {"", "{", "[]", "{\"MSG\": 3}"}) {
        // The four texts fail at different points: nothing at all, an object cut short, valid JSON
        // of the wrong kind, and the right key with a number where a list belongs. back still
        // holds its one file after each.
        NoticeMsg::parseFileJsonToList(bad, back);
        EXPECT_EQ(back.size(), 1u) << bad;
    }
}

// A notice is stored as a row of OaMsg, so not every field comes back as it went in. The test
// fixes which fields survive, which are replaced on reading, and what an update does to the row
// when it succeeds and when it is refused.
TEST_F(NoticeMailStore, NoticeRoundTripAndUpdate) {
    NoticeMsg n = Notice("77", "title", "s@x", "0", "2020-01-01 00:00:00\n");
    n.link = "http://body";
    // The body given here is dropped: after reading, both body and link hold the link.
    n.body = "ignored";
    n.bodysize = "99";
    n.downstate = "2";
    n.notify = false;
    n.rangelist.push_back(CAutoPtr<NoticeRange>(new NoticeRange()));
    n.rangelist.back()->id = "D1";
    n.rangelist.back()->parentpath = "/a/b";
    ASSERT_EQ(db->InsertNoticeMsg(n, false), 0);

    auto back = db->SelectNoticeInfo("77", false);
    ASSERT_FALSE(back.IsNull());
    EXPECT_EQ(back->body, "http://body");
    EXPECT_EQ(back->link, "http://body");
    // Joined from "99", "2", "title" and "0".
    EXPECT_EQ(back->bodysize + back->downstate + back->title + back->use, "992title0");
    // notify went in as false and comes back true, so the flag does not survive storing.
    EXPECT_TRUE(back->notify);
    ASSERT_EQ(back->rangelist.size(), 1u);
    EXPECT_EQ(back->rangelist.front()->parentpath, "/a/b");
    EXPECT_TRUE(back->filelist.empty());
    EXPECT_TRUE(db->SelectNoticeInfo("78", false).IsNull());
    // The second argument selects the table of sent notices, where id 77 was not stored.
    EXPECT_TRUE(db->SelectNoticeInfo("77", true).IsNull());
    OaMsgList undownloaded;
    EXPECT_EQ(db->SelectNoticeUnDownload(undownloaded), 0);
    EXPECT_EQ(Ids(undownloaded), "77");

    // An update whose insert fails keeps the stored notice.
    RawDb raw(Path());
    // The title is stored in the content column, so this trigger refuses just the notice titled
    // "boom". It fires on inserts alone, which makes an update fail after the old row may already
    // be gone; the old title can only be read back if both steps are undone together.
    ASSERT_TRUE(raw.Exec("CREATE TRIGGER no_boom BEFORE INSERT ON OaMsg WHEN NEW.content = "
                         "'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    NoticeMsg boom = n;
    boom.title = "boom";
    EXPECT_EQ(db->UpdateNoticeMsg(boom, false), -1);
    EXPECT_EQ(db->SelectNoticeInfo("77", false)->title, "title");
    NoticeMsg edited = n;
    edited.title = "edited";
    EXPECT_EQ(db->UpdateNoticeMsg(edited, false), 0);
    EXPECT_EQ(db->SelectNoticeInfo("77", false)->title, "edited");
    EXPECT_EQ(db->DeleteNoticeMsg("77", true), 0);
    EXPECT_TRUE(db->SelectNoticeInfo("77", false).IsNull());
}

// The import copies the rows of the given type and sender to the sent table, then takes those with
// status 2 out of OaMsg. Rows 1 and 2 are copied, but only row 2 leaves; row 3 has another sender
// and row 4 another type, so both stay.
TEST_F(NoticeMailStore, ImportOfSentNotices) {
    AddOa("1", "941745", "me@x", "0", "a", "2020-01-01 00:00:01");
    AddOa("2", "941745", "me@x", "2", "b", "2020-01-01 00:00:02");
    AddOa("3", "941745", "other@x", "2", "c", "2020-01-01 00:00:03");
    AddOa("4", "4", "me@x", "2", "d", "2020-01-01 00:00:04");
    EXPECT_EQ(db->GetOaSendMsgCount(), 0);
    EXPECT_EQ(db->ImportSendDataFromOaMsg("941745", "me@x"), 0);
    EXPECT_EQ(db->GetOaSendMsgCount(), 2);
    RawDb raw(Path());
    EXPECT_EQ(raw.One("select group_concat(messageid) from OaMsg"), "1,3,4");
    // A second import meets the copied row again: nothing changes.
    EXPECT_EQ(db->ImportSendDataFromOaMsg("941745", "me@x"), -1);
    EXPECT_EQ(db->GetOaSendMsgCount(), 2);
    EXPECT_EQ(raw.One("select count(*) from OaMsg"), "3");
}

// Each case runs the count and the page with the same filters, so the two must agree. Selector "0"
// reads the received notices, "1" and "2" the sent ones with that use, and "9" the sent ones
// whatever their use.
TEST_F(NoticeMailStore, NoticePagesBindEveryValue) {
    // The quote in the sender would end a string literal if the value were pasted into the SQL
    // text.
    const std::string quoted = "o'neil@x";
    // "50% sale" and "500 sale" tell a literal percent sign from a wildcard: as a wildcard, the
    // keyword "50%" would find both.
    NoticeMsg sent[] = {Notice("1", "50% sale", quoted, "1", "2020-01-01 00:00:01"),
                        Notice("2", "500 sale", quoted, "1", "2020-01-02 00:00:01"),
                        Notice("3", "copy", quoted, "2", "2020-01-03 00:00:01"),
                        Notice("4", "theirs", "x@x", "1", "2020-01-04 00:00:01")};
    for (NoticeMsg& n : sent) ASSERT_EQ(db->InsertNoticeMsg(n, true), 0);
    NoticeMsg received = Notice("5", "got", "x@x", "0", "2020-01-05 00:00:01");
    ASSERT_EQ(db->InsertNoticeMsg(received, false), 0);
    // Times are compared as text, so the upper bound "x" lies after every time that starts with a
    // digit. In the last case the empty upper bound also switches the keyword off: "50%" still
    // gives 1 and 2, while selector and sender go on filtering.
    struct Case {
        const char *lower, *upper, *selector, *keyword, *sender;
        int count;
        const char* ids;
    } cases[] = {
        {"", "x", "1", "", "o'neil@x", 2, "2,1"},
        {"", "x", "1", "50%", "o'neil@x", 1, "1"},
        {"2020-01-01 12:00:00", "x", "1", "", "o'neil@x", 1, "2"},
        {"", "x", "1", "", "x' OR '1'='1", 0, ""},
        {"", "x", "2", "", "", 1, "3"},
        {"", "x", "0", "", "", 1, "5"},
        {"", "x", "9", "", "", 4, "4,3,2,1"},
        {"", "", "1", "50%", "o'neil@x", 2, "1,2"},  // no bound: every one, unordered
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db->SelectNoticeMsgCountWithStatus(c.lower, c.upper, c.selector, c.keyword,
                                                     c.sender),
                  c.count)
            << c.selector << "|" << c.keyword << "|" << c.sender;
        OaMsgList page;
        int rc = db->SelectNoticeMsgWithStatus(page, c.lower, c.upper, c.selector, c.keyword, 1,
                                               c.sender);
        // A page without rows is reported as -1, not as 0 with an empty list.
        EXPECT_EQ(rc, c.count > 0 ? 0 : -1);
        std::string ids = Ids(page);
        // Only the query without an upper bound has no order of its own; the page is sorted here
        // to make the comparison stable. The other pages are compared as they come, newest first.
        if (c.upper[0] == '\0') {
            page.sort([](auto& a, auto& b) { return a->messageid < b->messageid; });
            ids = Ids(page);
        }
        EXPECT_EQ(ids, c.ids) << c.selector << "|" << c.keyword << "|" << c.sender;
    }
}

// Follows a password through its three stored forms, told apart by use_encrypt: "0" is plain text,
// "1" base64 and "2" sealed. Whatever form is given or found, a read returns the plain text and a
// save writes the sealed form.
TEST_F(NoticeMailStore, MailAccountPasswordForms) {
    MailSet b64;
    b64.user_name = "a@mail";
    b64.password = "czNjcmV0";  // "s3cret"
    b64.use_encrypt = "1";
    // The insert does not keep this value: the row is stored as in use, as the check on in_use
    // shows.
    b64.in_use = "0";
    ASSERT_EQ(db->InsertMailSet(b64), 0);
    MailSet plain;
    plain.user_name = "b@mail";
    plain.password = "pl@in";
    ASSERT_EQ(db->InsertMailSet(plain), 0);
    RawDb raw(Path());
    // The insert writes the new row's id into the caller's record, and the later reads, updates
    // and deletes rely on it.
    EXPECT_EQ(plain.id, raw.One("select max(id) from MailSet"));

    // At rest: sealed, never the text or its base64 form.
    for (const auto& [id, secret] : {std::pair{b64.id, std::string("s3cret")},
                                     std::pair{plain.id, std::string("pl@in")}}) {
        std::string stored = raw.One("select password from MailSet where id = " + id);
        // The SQL operator joins texts, so "21" means use_encrypt 2 followed by in_use 1.
        EXPECT_EQ(raw.One("select use_encrypt || in_use from MailSet where id = " + id), "21");
        EXPECT_EQ(stored.find(secret), std::string::npos);
        EXPECT_NE(stored, "czNjcmV0");
        MailSet read = db->SelectMailSetById(id);
        EXPECT_EQ(read.password, secret);
        // The record that is returned holds plain text and says so with "0". Were it still marked
        // "1" or "2", saving it again would treat the plain text as an encoded value.
        EXPECT_EQ(read.use_encrypt, "0");
    }
    struct stat st;
    // The key file exists once a password has been sealed. The mask drops the file type bits,
    // leaving 0600: read and write for the owner alone.
    ASSERT_EQ(stat((Root() + "conf/mailpass.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // Rows in the older forms are read, and sealed at their next save.
    ASSERT_TRUE(raw.Exec("INSERT INTO MailSet(user_name, password, in_use, use_encrypt) VALUES"
                         "('old0@mail', 'old-plain', '1', '0'),"
                         "('old1@mail', 'b2xkLWI2NA==', '1', '1');"));
    // With true the list takes in accounts that are not in use: two inserted through the store and
    // two written raw.
    MailSetList listed;
    EXPECT_EQ(db->SelectMailSet(listed, true), 0);
    ASSERT_EQ(listed.size(), 4u);
    MailSet old1 = db->SelectMailSetByMail("old1@mail");
    EXPECT_EQ(old1.password, "old-b64");
    MailSet old0 = db->SelectMailSetByMail("old0@mail");
    EXPECT_EQ(old0.password, "old-plain");
    // Only the alias is changed, yet the update writes the whole record, so the password read as
    // plain text is sealed on this save.
    old0.alias = "renamed";
    ASSERT_EQ(db->UpdateMailSet(old0), 0);
    EXPECT_EQ(raw.One("select use_encrypt from MailSet where user_name = 'old0@mail'"), "2");
    EXPECT_EQ(raw.One("select password from MailSet where user_name = 'old0@mail'")
                  .find("old-plain"),
              std::string::npos);

    // Another store object finds the key again.
    Unload(db);
    // The old pointer must not be used after Unload, so db is set again before the next call. The
    // new object has to open values sealed by the former one.
    db = Load();
    EXPECT_EQ(db->SelectMailSetByMail("old0@mail").password, "old-plain");
    EXPECT_EQ(db->SelectMailSetByMail("old0@mail").alias, "renamed");
    EXPECT_EQ(db->SelectMailSetByMail("a@mail").password, "s3cret");
    // A sealed value that does not open reads as empty.
    ASSERT_TRUE(raw.Exec("UPDATE MailSet SET password = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'"
                         " WHERE user_name = 'b@mail'"));
    EXPECT_EQ(db->SelectMailSetByMail("b@mail").password, "");
    // A lookup that finds nothing returns an empty record, recognised by its empty id. The address
    // is bound as one value, so the quotes in it do not widen the search.
    EXPECT_EQ(db->SelectMailSetByMail("x' OR '1'='1").id, "");

    // Deleting keeps the row out of the in-use list only.
    EXPECT_EQ(db->DeleteMailSet(b64.id), 0);
    MailSetList all, inUse;
    db->SelectMailSet(all, true);
    db->SelectMailSet(inUse, false);
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(inUse.size(), 3u);
    EXPECT_EQ(db->UpdateMailSetState("old1@mail"), 0);
    MailSetList pending;
    EXPECT_EQ(db->SelectPendSyncMailSet(pending), 0);
    EXPECT_EQ(pending.size(), 3u);
}

// Contacts belong to a mail account, and account 0 stands for all accounts in the list queries.
// Attachments with ext1 set to "1" are hidden: lists leave them out, and deleting the shown ones
// does not touch them.
TEST_F(NoticeMailStore, MailContactsAndAttachments) {
    CEmailContact c1;
    c1.email_set_id = "1";
    c1.email = "zed@mail";
    c1.name = "Zed";
    CEmailContact c2 = c1;
    c2.email_set_id = "2";
    c2.email = "amy@mail";
    c2.name = "Amy";
    ASSERT_EQ(db->InsertMailContact(c1), 0);
    ASSERT_EQ(db->InsertMailContact(c2), 0);
    OaMsgList contacts;
    EXPECT_EQ(db->SelectContactByMailSet(contacts, "0"), 0);
    ASSERT_EQ(contacts.size(), 2u);
    // Contacts come back in message records, with the name in sendname and the address in
    // sendmemberid. Amy is first although Zed was inserted first.
    EXPECT_EQ(contacts.front()->sendname + contacts.back()->sendmemberid, "Amyzed@mail");
    EXPECT_TRUE(db->HasMailContactByMail("zed@mail", 1));
    EXPECT_FALSE(db->HasMailContactByMail("zed@mail", 2));
    EmailContactList everyone;
    EXPECT_EQ(db->SelectMailContact(everyone, 0), 0);
    EXPECT_EQ(everyone.size(), 2u);
    CEmailContact found = db->SelectMailContactByMail("amy@mail", 2);
    found.memo = "note";
    EXPECT_EQ(db->UpdateMailContact(found), 0);
    EXPECT_EQ(db->SelectMailContactByMail("amy@mail", 2).memo, "note");

    CEmailAttachment shown;
    shown.email_id = "m1";
    shown.name = "a.pdf";
    shown.status = "2";
    CEmailAttachment hidden = shown;
    hidden.ext1 = "1";
    ASSERT_EQ(db->InsertMailAttachment(shown), 0);
    ASSERT_EQ(db->InsertMailAttachment(hidden), 0);
    EmailAttachmentList list;
    EXPECT_EQ(db->SelectMailAttachmentByMailId(list, "m1"), 0);
    ASSERT_EQ(list.size(), 1u);
    // The status "2" given at the insert is not kept; a new attachment starts at "0".
    EXPECT_EQ(list.front().status, "0");
    EXPECT_EQ(db->UpdateMailAttachmentStatus(list.front().id, "1"), 0);
    EXPECT_EQ(db->DeleteMailAttachmentByMailId("m1", EmailAttachmentShown), 0);
    RawDb raw(Path());
    EXPECT_EQ(raw.One("select count(*) from MailAttachment"), "1");
    // The first delete left the hidden row; the value 3 removes that one too.
    EXPECT_EQ(db->DeleteMailAttachmentByMailId("m1", static_cast<EmailAttachmentType>(3)), 0);
    EXPECT_EQ(raw.One("select count(*) from MailAttachment"), "0");
}

// The list, its first page and its count must agree under the same filters. Mail 3 is deleted and
// mail 4 belongs to account 2, so neither may show up for account 1.
TEST_F(NoticeMailStore, MailListsBindEveryValue) {
    AddOa("1", "745819", "o'neil@x", "0", "50% off", "2020-01-01 10:00:00", "1");
    AddOa("2", "745819", "b@x", "0", "500 off", "2020-02-01 10:00:00", "1");
    AddOa("3", "745819", "b@x", "0", "gone", "2020-03-01 10:00:00", "1");
    AddOa("4", "745819", "b@x", "0", "other account", "2020-03-01 10:00:00", "2");
    // With false the row is only marked as deleted. Its id is still known as received, although
    // the lists no longer show it; with true, at the end, the row itself goes and the id is
    // unknown again.
    ASSERT_EQ(db->deleteMailMsg("3", false), 0);
    EXPECT_TRUE(db->EmailHasReceived("3"));
    EXPECT_FALSE(db->EmailHasReceived("9"));

    // The bounds are compared as text, so the bare date "2020-01-15" lies between the times of
    // mails 1 and 2 and leaves only 2. The lower bound with quotes starts with "x" and sorts after
    // every stored time, so nothing qualifies.
    struct Case {
        const char *sender, *lower, *upper, *keyword;
        const char* ids;
    } cases[] = {
        {"", "", "", "", ""},  // no upper bound: no stored time qualifies
        {"", "", "x", "", "2,1"},
        {"o'neil@x", "", "x", "", "1"},
        {"", "2020-01-15", "x", "", "2"},
        {"", "", "x", "50%", "1"},
        {"x' OR '1'='1", "", "x", "", ""},
        {"", "x' OR '1'='1", "x", "", ""},
    };
    for (const Case& c : cases) {
        std::vector<CAutoPtr<COaMsg>> all, page;
        int rc = db->SelectMailList(all, "1", c.sender, c.lower, c.upper, c.keyword);
        db->SelectMailList(page, "1", c.sender, c.lower, c.upper, c.keyword, 1);
        EXPECT_EQ(rc, c.ids[0] ? 0 : -1) << c.sender << "|" << c.lower;
        EXPECT_EQ(Ids(all), c.ids) << c.sender << "|" << c.lower;
        EXPECT_EQ(Ids(page), c.ids) << c.sender << "|" << c.lower;
        EXPECT_EQ(db->SelectMailListCount("1", c.sender, c.lower, c.upper, c.keyword),
                  static_cast<int>(all.size()));
    }
    OaMsgList liked;
    EXPECT_EQ(db->SelectMailListWithLike(liked, "0%"), 0);
    // The percent sign is literal here too: as a wildcard, "0%" would also find "500 off".
    EXPECT_EQ(Ids(liked), "1");
    EXPECT_EQ(db->deleteMailMsg("3", true), 0);
    EXPECT_FALSE(db->EmailHasReceived("3"));
}

// Pages, the whole list's ids and each mail's neighbours give one order,
// ties of time included, under every filter.
TEST_F(NoticeMailStore, MailListPagesIdsAndNeighboursAgree) {
    // 40 mails of account 1 over 20 times (pairs share a time), senders in
    // turn; one deleted, one of another account at a shared time.
    for (int i = 0; i < 40; ++i) {
        char when[32];
        // Halving i gives each day two mails: 0 and 1 fall on the 1st, 38 and 39 on the 20th.
        // Sender and content follow remainders by 3 and 5, so "b@x" with "news" leaves just 0, 15
        // and 30.
        std::snprintf(when, sizeof when, "2021-01-%02d 10:00:00", 1 + i / 2);
        AddOa("m" + std::to_string(100 + i), "745819", i % 3 ? "a@x" : "b@x", "0", i % 5 ? "hello" : "news", when,
              "1");
    }
    // Shares its time with m108 and m109, so a step between neighbours that looked at the time
    // alone could land on the wrong account.
    AddOa("other", "745819", "a@x", "0", "hello", "2021-01-05 10:00:00", "2");
    ASSERT_EQ(db->deleteMailMsg("m107", false), 0);

    struct Case {
        const char *sender, *lower, *keyword;
    } cases[] = {{"", "", ""}, {"a@x", "", ""}, {"", "2021-01-08 00:00:00", ""}, {"b@x", "", "news"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + "|" + c.lower + "|" + c.keyword);
        std::vector<CAutoPtr<COaMsg>> all;
        db->SelectMailList(all, "1", c.sender, c.lower, "x", c.keyword);
        std::vector<std::string> ids, paged;
        // Page 0 asks for the ids of the whole list, the reference for everything below.
        EXPECT_EQ(db->SelectMailListIds(ids, "1", c.sender, c.lower, "x", c.keyword, 0), 0);
        // Without a filter 39 mails remain, so four pages reach the end only if each holds at
        // least ten. With short lists the later pages are empty and add nothing to paged.
        for (int page = 1; page <= 4; ++page) {
            std::vector<CAutoPtr<COaMsg>> rows;
            std::vector<std::string> pageIds;
            db->SelectMailList(rows, "1", c.sender, c.lower, "x", c.keyword, page);
            db->SelectMailListIds(pageIds, "1", c.sender, c.lower, "x", c.keyword, page);
            EXPECT_EQ(Ids(rows), Joined(pageIds)) << page;
            paged.insert(paged.end(), pageIds.begin(), pageIds.end());
        }
        // With an empty list the comparisons below would pass without checking anything.
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(Ids(all), Joined(ids));
        EXPECT_EQ(paged, ids);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "m107"), 0);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "other"), 0);
        for (size_t i = 0; i < ids.size(); ++i) {
            // true steps towards the end of the list and false towards its start; at either end
            // the answer is an empty id.
            EXPECT_EQ(db->SelectMailListNeighbour(ids[i], true, "1", c.sender, c.lower, "x", c.keyword),
                      i + 1 < ids.size() ? ids[i + 1] : "")
                << ids[i];
            EXPECT_EQ(db->SelectMailListNeighbour(ids[i], false, "1", c.sender, c.lower, "x", c.keyword),
                      i > 0 ? ids[i - 1] : "")
                << ids[i];
        }
    }
    // An id that is not stored has no place in the order, so it has no neighbour.
    EXPECT_EQ(db->SelectMailListNeighbour("nowhere", true, "1", "", "", "x", ""), "");
}

// Asks for many mails at once which of them have an attachment to show. m1 has two and is asked
// for twice but appears once, m2 has only a hidden one, and the rest have none.
TEST_F(NoticeMailStore, MailsWithShownAttachments) {
    CEmailAttachment shown;
    shown.email_id = "m1";
    CEmailAttachment hidden;
    hidden.email_id = "m2";
    hidden.ext1 = "1";
    ASSERT_EQ(db->InsertMailAttachment(shown), 0);
    ASSERT_EQ(db->InsertMailAttachment(shown), 0);
    ASSERT_EQ(db->InsertMailAttachment(hidden), 0);
    std::vector<std::string> ids = {"m2", "m1", "m3"};
    for (int i = 0; i < 20; ++i) ids.push_back("x" + std::to_string(i));
    ids.push_back("m1");
    std::set<std::string> with;
    EXPECT_EQ(db->SelectMailsWithAttachments(ids, with), 0);
    EXPECT_EQ(with, std::set<std::string>{"m1"});
}

}  // namespace
