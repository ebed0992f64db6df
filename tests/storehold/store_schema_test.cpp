// The store object and its file: location, rights, schema and migration.
#include <fstream>
#include <iterator>
#include <set>

#include "StoreTestEnv.h"
#include "StoreUtils.h"

namespace {

const std::set<std::string> kTables = {
    "Version", "MailSet", "MailContact", "MailAttachment", "JyRecentlyMsg", "OrgMyInfo",
    "LocalUpdateTime", "OrgUnit", "OrgMemberInfo", "OaJyGroupNoticeInfo", "OaJyGroupFile",
    "JyUserSet", "SystemMsg", "OrgPost", "OrgLevel", "ChatMsgInfo", "GroupMsgInfo", "UnitPri",
    "OaJyGroupInfo", "OaJyGroupMemberInfo", "OaMsg", "OaSendMsg", "OrgAddrPriv",
    "JyFriendsGroup", "JyFriendsMember"};

const std::set<std::string> kIndexes = {
    "MailContact_id1", "MailContact_id2", "MailAttachment_id1", "JyRecentlyMsg_idx_itemid",
    "JyRecentlyMsg_idx_unreadmsg", "LocalUpdateTime_id1", "LocalUpdateTime_id2", "OrgUnit_id1",
    "OrgUnit_id2", "OrgUnit_id3", "OrgUnit_id4", "OrgMemberInfo_id1", "OrgMemberInfo_id2",
    "OaJyGroupInfo_id1", "OaJyGroupMemberInfo_id1", "OaJyGroupMemberInfo_id2",
    "OaJyGroupMemberInfo_idx_ext1", "OaMsg_idx_msgtype", "OaMsg_idx_toptime",
    "OaSendMsg_idx_msgtype", "OaSendMsg_idx_toptime", "JyFriendsMember_id1",
    // Added for the chat history, acknowledgements and transfers.
    "ChatMsgInfo_idx_jidtime", "ChatMsgInfo_idx_msgid", "ChatMsgInfo_idx_fileid",
    "GroupMsgInfo_idx_jidtime", "GroupMsgInfo_idx_msgid", "GroupMsgInfo_idx_fileid",
    // Added for the OA message lists and unread counts.
    "OaMsg_idx_status_type", "OaMsg_idx_type_order", "OaMsg_idx_status_time",
    // Added for the mail lists of the history window.
    "OaMsg_idx_mail_list",
    // Added for the directory's department, unit and member lookups.
    "OrgMemberInfo_idx_deptvisible", "OrgMemberInfo_idx_unit", "OrgMemberInfo_idx_memberid",
    // Added for the group member, group file and group notice lookups.
    "OaJyGroupMemberInfo_idx_groupjid", "OaJyGroupFile_idx_fileid", "OaJyGroupFile_idx_groupdate",
    "OaJyGroupNoticeInfo_idx_group"};

std::set<std::string> Names(RawDb& raw, const char* type) {
    auto rows = raw.Column(std::string("select name from sqlite_master where type = '") + type +
                           "' and name not like 'sqlite_%'");
    return {rows.begin(), rows.end()};
}

std::string Schema(RawDb& raw) {
    std::string all;
    for (auto& s : raw.Column("select name || ':' || ifnull(sql,'') from sqlite_master order by name"))
        all += s + "\n";
    return all;
}

using StoreSchema = StoreEnv;

TEST_F(StoreSchema, NewFileGetsExactlyTheTablesAndIndexes) {
    COADatabase* db = Load("alice@example.com");
    EXPECT_EQ(db->GetUserJid(), "alice@example.com");
    std::string path = Root() + "alice/alice@example.com";
    RawDb raw(path);
    ASSERT_TRUE(raw.Ok());
    EXPECT_EQ(Names(raw, "table"), kTables);
    EXPECT_EQ(Names(raw, "index"), kIndexes);
    EXPECT_EQ(raw.One("select count(*) from Version"), "0");
    EXPECT_NE(raw.One("select sql from sqlite_master where name='OrgMemberInfo'").find("extend6"),
              std::string::npos);
    EXPECT_NE(raw.One("select sql from sqlite_master where name='JyUserSet'").find("sync_server"),
              std::string::npos);

    // Readable by the user alone.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((Root() + "alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second load of the same file changes nothing.
    std::string before = Schema(raw);
    Unload(db);
    Load("alice@example.com");
    EXPECT_EQ(Schema(raw), before);
}

TEST_F(StoreSchema, OlderFileIsMigrated) {
    std::string folder = Root() + "bob";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    {
        RawDb raw(folder + "/bob@example.com");
        ASSERT_TRUE(raw.Ok());
        // An older generation: no Version table, MailSet without its later
        // columns, OaMsg and JyRecentlyMsg in an old layout.
        ASSERT_TRUE(raw.Exec(
            "CREATE TABLE MailSet(id integer PRIMARY KEY AUTOINCREMENT, user_name text, "
            "password text, pop3_addr text, pop3_port text, smtp_addr text, stmp_port text, "
            "alias text, use_ssl text);"
            "INSERT INTO MailSet(user_name, use_ssl) VALUES('m', '1');"
            "CREATE TABLE OaMsg(messageid int64 PRIMARY KEY, content text);"
            "INSERT INTO OaMsg VALUES(1, 'old');"
            "CREATE TABLE JyRecentlyMsg(id integer PRIMARY KEY, itemid text);"
            "INSERT INTO JyRecentlyMsg VALUES(1, 'x');"
            "CREATE TABLE ChatMsgInfo(id integer PRIMARY KEY AUTOINCREMENT, otherJid text, "
            "toJid text, fromJid text, name text, toName text, msgType text, body text, "
            "state integer, dateTime text, msgFileName text, msgFileSize text, msgFileDate text, "
            "msgFileId text, msgFilePath text, msgFileState text, dateTimeNum int64, "
            "xmlFull text, extend1 text, extend2 text, extend3 text, extend4 text, extend5 text);"
            "INSERT INTO ChatMsgInfo(otherJid, body) VALUES('p@x', 'kept');"));
    }
    Load("bob@example.com");
    RawDb raw(folder + "/bob@example.com");
    EXPECT_EQ(raw.One("select count(*) from OaMsg"), "0");
    EXPECT_EQ(raw.One("select count(*) from JyRecentlyMsg"), "0");
    EXPECT_NE(raw.One("select sql from sqlite_master where name='OaMsg'").find("readtime"),
              std::string::npos);
    EXPECT_EQ(raw.One("select body from ChatMsgInfo"), "kept");
    EXPECT_EQ(raw.One("select use_ssl || '|' || in_use || '|' || recv_days || '|' || use_encrypt "
                      "|| '|' || use_imap from MailSet"),
              "1|1|7|0|1");
    EXPECT_EQ(Names(raw, "table"), kTables);
    EXPECT_EQ(Names(raw, "index"), kIndexes);

    // Now of the current generation: a further load drops nothing.
    ASSERT_TRUE(raw.Exec("INSERT INTO OaMsg(messageid, content) VALUES(2, 'new');"));
    Unload(m_stores.back());
    Load("bob@example.com");
    EXPECT_EQ(raw.One("select count(*) from OaMsg"), "1");
}

TEST_F(StoreSchema, DatabasePathStaysInsideTheDataRoot) {
    struct Case {
        const char* login;
        const char* folder;
        const char* file;
    };
    const Case cases[] = {
        {"carol", "carol", "carol"},  // no "@": folder and file named after the whole login
        {"../../evil@example.com", "%2E.%2F..%2Fevil", "%2E.%2F..%2Fevil@example.com"},
        {"..@x", "%2E.", "%2E.@x"},
        {".hidden@x", "%2Ehidden", "%2Ehidden@x"},
        {"a\\b\n@x", "a%5Cb%0A", "a%5Cb%0A@x"},
        {"p%2Fq@x", "p%252Fq", "p%252Fq@x"},
    };
    for (const Case& c : cases) {
        COADatabase* db = Load(c.login);
        EXPECT_EQ(db->GetUserJid(), c.login);
        std::string path = Root() + c.folder + "/" + c.file;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << c.login << " -> " << path;
    }
    // Nothing was written outside the product folder.
    for (auto& entry : std::filesystem::recursive_directory_iterator(m_tmp)) {
        std::string p = entry.path().string();
        EXPECT_TRUE(p == m_dataHome || p.rfind(Root().substr(0, Root().size() - 1), 0) == 0) << p;
    }
    // Logins that cannot name a file give a store without a connection.
    for (const char* bad : {"", "@example.com"}) {
        COADatabase* db = Load(bad);
        EXPECT_EQ(db->GetUserJid(), "");
        EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p", "all", "", "x", ""), -1);
    }
}

class StoreWithoutProductFolder : public StoreEnv {
protected:
    bool MakeProductFolder() override { return false; }
};

TEST_F(StoreWithoutProductFolder, EveryQueryFailsQuietly) {
    COADatabase* db = Load("dave@example.com");
    EXPECT_EQ(db->GetUserJid(), "");
    CChatMsg msg;
    msg.otherJid = "p@x";
    EXPECT_EQ(db->insertChatMsg(&msg), -1);
    ChatMsgList list;
    EXPECT_EQ(db->selectChatMsgWithOtherJid(list, "p@x", "all", "", "", 20, ""), -1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(db->selectLastChatMsgId("p@x"), "");
    EXPECT_TRUE(db->selectLastChatMsg("1").IsNull());
    EXPECT_FALSE(std::filesystem::exists(Root()));
}

// Not a database: never written into; it is kept aside as it was, and a
// fresh store takes its place (store_health_test has every damage).
TEST_F(StoreSchema, NotADatabaseIsKeptAsideUntouched) {
    std::string folder = Root() + "erin";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string path = folder + "/erin@x";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string junk(4096, 'j');
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);
    COADatabase* db = Load("erin@x");
    EXPECT_EQ(db->GetUserJid(), "erin@x");
    const std::string aside = db->GetHealth().setAside;
    ASSERT_EQ(aside.rfind(path + ".damaged-", 0), 0u) << aside;
    EXPECT_EQ(std::filesystem::file_size(aside), junk.size());
    std::ifstream in(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), junk);
    RawDb raw(path);
    EXPECT_EQ(raw.One("PRAGMA integrity_check"), "ok");
}

TEST_F(StoreSchema, ValuesAndRelogin) {
    COADatabase* db = Load();
    EXPECT_EQ(db->GetSendFileSize(), -1);
    EXPECT_EQ(db->SetSendFileSize(1024), 0);
    EXPECT_EQ(db->GetSendFileSize(), 1024);
    db->SetPhotoHttpTopUrl("http://photo/");
    EXPECT_EQ(db->GetHttpPhotUrl(), "http://photo/");
    EXPECT_EQ(db->SetQ7InHttpIp("10.0.0.1"), 0);
    EXPECT_EQ(db->SetQ7OutHttpIp("oa.example.com"), 0);
    EXPECT_EQ(db->GetQ7InHttpIp(), "10.0.0.1");
    EXPECT_EQ(db->GetQ7OutHttpIp(), "oa.example.com");
    db->Relogin();  // no opened departments: nothing to do
    EXPECT_EQ(UnLoadOADatabase(nullptr), 0);
}

TEST(StoreUtils, TimeTextsAndReplacement) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(TimeToDateTimeString(0), "1970-01-01 00:00:00");
    EXPECT_EQ(TimeToDateTimeString(1425445567), "2015-03-04 05:06:07");
    EXPECT_EQ(TrimTimeText("2015-03-04 05:06:07\n"), "2015-03-04 05:06:07");

    struct Case {
        const char *text, *searched, *replacement, *expected;
    };
    const Case cases[] = {
        {"2016/05/03 09:00:00", "/", "-", "2016-05-03 09:00:00"},
        {"no slash", "/", "-", "no slash"},
        {"abc", "", "x", "abc"},
        {"aaaa", "aa", "a", "a"},     // searched again from the start
        {"a.b", ".", "..", "a..b"},   // a replacement holding the searched text ends
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ReplaceAllInPlace(text, c.searched, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text;
    }

    EXPECT_EQ(MakeLikePattern("abc"), "%*abc%");
    EXPECT_EQ(MakeLikePattern("50%"), "%*50*%%");
    EXPECT_EQ(MakeLikePattern("*_%"), "%***_*%%");
}

}  // namespace

namespace {

// SQLite names its companion files after the database plus a suffix of up
// to eight bytes ("-journal"): a login whose file name (or whole path)
// leaves no room for them is refused, one that just leaves room opens and
// writes.
TEST_F(StoreSchema, LongLoginNamesLeaveRoomForCompanionFiles) {
    struct Case {
        size_t user, domain;  // lengths of the two parts of the login
        bool opens;
    } cases[] = {
        {1, 245, true},     // a file name of 247 bytes
        {1, 246, false},    // 248
        {1, 253, false},    // 255, the longest file name
        {230, 16, false},   // each name fits, the whole path does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + 1 + c.domain);
        std::string user(c.user, 'u');
        std::string login = user + "@" + std::string(c.domain, 'd');
        COADatabase* db = Load(login);
        EXPECT_EQ(db->GetUserJid(), c.opens ? login : "");
        CChatMsg msg;
        msg.otherJid = "p@x";
        msg.dateTime = "2015/01/01 00:00:00";
        EXPECT_EQ(db->insertChatMsg(&msg), c.opens ? 0 : -1);
        EXPECT_EQ(db->selectChatMsgCountWithOtherJid("p@x", "all", "", "x", ""), c.opens ? 1 : -1);
        EXPECT_EQ(std::filesystem::exists(Root() + user + "/" + login), c.opens);
    }
}

// Schema creation stands whole or leaves the store unopened, and writes
// nothing into the file.
TEST_F(StoreSchema, FailedSchemaLeavesTheStoreUnopened) {
    std::string folder = Root() + "frank";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string path = folder + "/frank@x";
    {
        RawDb raw(path);
        // An index named like a table the store creates makes that creation
        // fail.
        ASSERT_TRUE(raw.Exec("CREATE TABLE Version(number text);"
                             "CREATE INDEX OrgPost ON Version(number);"));
    }
    COADatabase* db = Load("frank@x");
    EXPECT_EQ(db->GetUserJid(), "");
    EXPECT_EQ(db->InsertUserSetValue("k", "v", "g"), -1);
    RawDb raw(path);
    EXPECT_EQ(raw.One("select group_concat(name) from sqlite_master"), "Version,OrgPost");
}

// A removed row does not stay readable in the file's freed pages.
TEST_F(StoreSchema, DeletedRowsLeaveNoTraceInTheFile) {
    const std::string secret = "s3cr3t-marker-7b1e";
    COADatabase* db = Load();
    ASSERT_EQ(db->InsertUserSetValue("token", secret, "login"), 0);
    ASSERT_EQ(db->DeleteUserSet("token"), 0);
    Unload(db);  // the last connection folds the journal into the file
    std::ifstream in(Root() + "alice/alice@example.com", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(secret), std::string::npos);
}

}  // namespace
