// End to end on loopback, groups, notices and mail: two client drivers
// logged in as two employees of one generated organisation, driven through
// the pages of the group, notice and settings windows, against prosody's
// group and notice components, the HTTP test server and dovecot.
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <ctime>
#include <memory>

#include "GroupSteps.h"

namespace {

using e2e::ClientDriver;
using e2e::Query;
using e2e::ReadText;
using e2e::StoreFile;
using e2e::WaitUntil;

class GroupsNoticesMail : public e2e::GroupStackTest {
protected:
    static void SetUpTestSuite() {
        TestStack::Options o;
        o.members = 200;
        o.accounts = 2;
        s_stack = new TestStack(o);
        ASSERT_TRUE(s_stack->Start()) << s_stack->error();
        // The group service announces group changes as the company's does.
        const std::string answer =
            s_stack->Control("group.localhost", "set", "<groupctl xmlns='urn:vantro:test' action='announce' on='1'/>");
        ASSERT_NE(answer.find("result"), std::string::npos) << answer;
        // The computer trusts the XMPP server's CA and the mail server's.
        s_trusted = s_stack->folder() + "/trusted.pem";
        std::ofstream out(s_trusted, std::ios::binary);
        out << ReadText(s_stack->caFile()) << "\n" << ReadText(s_stack->dovecot()->caFile());
        ASSERT_TRUE(out.flush());
    }
    static void TearDownTestSuite() {
        delete s_stack;
        s_stack = nullptr;
    }

    std::string TrustedCa() const override { return s_trusted; }

    // A report of a page call whose text holds key = value somewhere.
    static std::function<bool(const std::string&)> Holding(const std::string& key, const std::string& value) {
        return [key, value](const std::string& t) { return JsonHas(t, key, value); };
    }
    static std::function<bool(const std::string&)> Containing(const std::string& part) {
        return [part](const std::string& t) { return t.find(part) != std::string::npos; };
    }

    // The last text a page was told with that function ("" without one).
    static std::string LastTold(ClientDriver& d, const std::string& page, const std::string& function) {
        std::string last;
        for (const auto& t : d.Told(page))
            if (t.first == function) last = t.second;
        return last;
    }

    static std::string s_trusted;
};

std::string GroupsNoticesMail::s_trusted;

class Collect : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override { root.reset(tag->clone()); }
    std::unique_ptr<gloox::Tag> root;
};

std::string TextOf(const cJSON* object, const char* key) {
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(object, key));
    return text ? text : "";
}

std::unique_ptr<gloox::Tag> ParseXml(const std::string& xml) {
    Collect c;
    gloox::Parser parser(&c);
    std::string copy = xml;
    parser.feed(copy);
    return std::move(c.root);
}

// A creates a group with B through the create-group window's page, sends a
// group message that reaches B's panel, chat and store; A dissolves the
// group from the groups panel (the prompt confirmed) and B's group list,
// panel and store follow.
TEST_F(GroupsNoticesMail, GroupCreatedMessagedAndDissolved) {
    const std::string alice = s_stack->accounts()[0], bob = s_stack->accounts()[1];
    const std::string aliceJid = s_stack->Jid(alice), bobJid = s_stack->Jid(bob);
    const orgtest::Member* bobRow = s_stack->MemberOf(bob);
    ASSERT_TRUE(bobRow);
    std::string stores[2];
    LogInBoth(stores);
    if (HasFatalFailure()) return;

    // The groups panel opens the create window; its page reads what it shows.
    a_->Call("jy_index.html", {"group", "showCeateGroupWnd"});
    ASSERT_TRUE(WaitUntil([&] { return a_->Visible("GroupCreateWnd") == "1"; }));
    const std::string page = "creat_new_group.html@GroupCreateWnd";
    EXPECT_TRUE(JsonHas(a_->Call(page, {"getUnitId"}), "itemid", aliceJid));
    EXPECT_TRUE(JsonHas(a_->Call(page, {"getMemberInfoWithLike", bobRow->name}), "id", bobJid));
    const std::string name = "发布小组 <1>";
    a_->Call(page, {"createGroup", name, "4", 2, " " + bobJid + " ,", "0", "our mood", ""});
    EXPECT_GE(a_->WaitTold("creat_new_group.html", "JyDialogObj_setCreateGroupMessage", Holding("result", "0")), 0)
        << LastTold(*a_, "creat_new_group.html", "JyDialogObj_setCreateGroupMessage");
    std::string group;
    ASSERT_TRUE(WaitUntil([&] {
        group = Query(stores[0], "SELECT groupID FROM OaJyGroupInfo WHERE name=?", {name});
        return !group.empty() && group[0] != '<';
    })) << Query(stores[0], "SELECT group_concat(name, '|') FROM OaJyGroupInfo");

    // B is told of the new group: its group list and store have it.
    EXPECT_GE(b_->WaitTold("jy_index.html", "JyObject_refreshGroup", Holding("group", group)), 0);
    EXPECT_TRUE(WaitUntil([&] { return Query(stores[1], "SELECT name FROM OaJyGroupInfo WHERE groupID=?", {group}) == name; }));
    EXPECT_EQ(Query(stores[1], "SELECT COUNT(*) FROM SystemMsg WHERE ext1='add_group' AND ext2=?", {group}), "1");

    // A's group message reaches B's panel (unread), store and chat.
    a_->Call("jy_index.html", {"openNewChatWnd", group});
    ASSERT_GE(a_->WaitLoad("dialog.html"), 0);
    const std::string text = "welcome 欢迎 & <all>";
    const std::string id =
        a_->Call("dialog.html", {"sendMsgInfo", aliceJid, "A", group, name, "groupchat", text, "", "", ""});
    ASSERT_EQ(id.rfind(alice, 0), 0u) << id;
    EXPECT_GE(b_->WaitTold("jy_index.html", "JyObject_setNewMessage",
                           [&](const std::string& t) { return JsonHas(t, "itemid", group) && JsonHas(t, "unreadmsg", "1"); }),
              0)
        << LastTold(*b_, "jy_index.html", "JyObject_setNewMessage");
    EXPECT_TRUE(WaitUntil([&] { return Query(stores[1], "SELECT COUNT(*) FROM GroupMsgInfo WHERE body=?", {text}) == "1"; }))
        << Query(stores[1], "SELECT COUNT(*) FROM GroupMsgInfo WHERE body=?", {text});
    EXPECT_EQ(Query(stores[1], "SELECT fromJid FROM GroupMsgInfo WHERE body=?", {text}), aliceJid);
    // B's chat page has it; B opens the chat with the group.
    EXPECT_GE(b_->WaitTold("dialog.html", "JyDialogObj_setNewMessage",
                           [&](const std::string& t) { return JsonHas(t, "itemid", group) && t.find("welcome 欢迎") != std::string::npos; }),
              0)
        << Trail(*b_);
    const size_t bChat = b_->ReportCount();
    b_->Call("jy_index.html", {"openNewChatWnd", group});
    EXPECT_GE(b_->WaitTold("dialog.html", "JyDialogObj_setNewMessageCount", Holding("itemid", group), 30000, bChat), 0)
        << Trail(*b_);

    // A dissolves it from the groups panel and confirms the prompt.
    const size_t aFrom = a_->ReportCount(), bFrom = b_->ReportCount();
    a_->Call("jy_index.html", {"group", "deleteGroup", group});
    ASSERT_GE(a_->WaitFor([](const ClientDriver::Fields& f) { return f.size() == 2 && f[0] == "load" && f[1] == "norvik_tooltip.html"; },
                          30000, aFrom),
              0);
    a_->Call("norvik_tooltip.html", {"setResult", "ok"});
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(WaitUntil([&] { return Query(stores[i], "SELECT COUNT(*) FROM OaJyGroupInfo WHERE groupID=?", {group}) == "0"; }))
            << i;
    // B: the announcement kept, the recent entry gone, the panel told.
    EXPECT_EQ(Query(stores[1], "SELECT COUNT(*) FROM SystemMsg WHERE ext1='destroy_group' AND ext2=?", {group}), "1");
    EXPECT_EQ(Query(stores[1], "SELECT COUNT(*) FROM JyRecentlyMsg WHERE itemid=? AND ext1<>'1'", {group}), "0")
        << Query(stores[1], "SELECT msgtype || '|' || fromjid || '|' || body || '|' || ext1 || '|' || ext2 FROM JyRecentlyMsg WHERE itemid=?", {group});
    EXPECT_GE(b_->WaitTold("jy_index.html", "JyObject_updateItemInfo",
                           [&](const std::string& t) { return JsonHas(t, "item", group) && JsonHas(t, "optionType", "delete"); },
                           30000, bFrom),
              0)
        << Trail(*b_, 60);
    // The groups panel's list, as its page asks again, has only the seeded groups.
    const size_t bList = b_->ReportCount();
    b_->Call("jy_index.html", {"group", "getJoinInGroupInfo"});
    const int listed = b_->WaitTold("jy_index.html", "JyObject_GetJoinInGroupInfoResult", nullptr, 30000, bList);
    ASSERT_GE(listed, 0);
    const std::string list = b_->Reports()[size_t(listed)][3];
    EXPECT_FALSE(JsonHas(list, "groupID", group)) << list;
    for (const std::string& seeded : s_stack->groups()) EXPECT_TRUE(JsonHas(list, "groupID", seeded)) << list;

    StopCleanly(*a_);
    StopCleanly(*b_);
    for (const std::string& store : stores) EXPECT_EQ(Query(store, "PRAGMA integrity_check"), "ok");
}

// A notice with an attachment from A's notice window to B's department: the
// body and the attachment go up to the transfer server, the notice to the
// notice component, which hands it to B; B's panel lists it, B's store keeps
// it, B opens it and downloads the attachment intact.
TEST_F(GroupsNoticesMail, NoticeWithAttachmentReachesTheDepartment) {
    const std::string alice = s_stack->accounts()[0], bob = s_stack->accounts()[1];
    const std::string aliceJid = s_stack->Jid(alice), bobJid = s_stack->Jid(bob);
    const orgtest::Member* bobRow = s_stack->MemberOf(bob);
    ASSERT_TRUE(bobRow);
    std::string stores[2];
    LogInBoth(stores);
    if (HasFatalFailure()) return;
    ASSERT_NE(s_stack->Control("notice.localhost", "set", "<notice xmlns='urn:vantro:test' clear='1'/>").find("result"),
              std::string::npos);

    // A's notice window: an attachment chosen in the file dialog goes up.
    const std::string attachment = root_ + "/report.txt";
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += "line " + std::to_string(i) + " 报告\n";
    std::ofstream(attachment, std::ios::binary) << bytes;
    a_->Call("jy_index.html", {"showCreateNotice"});
    ASSERT_GE(a_->WaitTold("jy_notice.html", "loadCompleteResult", nullptr, 30000), 0) << Trail(*a_);
    ASSERT_TRUE(a_->ChooseFile(attachment));
    ASSERT_EQ(a_->Call("jy_notice.html", {"openfile"}), "true");
    const int up = a_->WaitTold("jy_notice.html", "openfileResult", Holding("progress", "100"));
    ASSERT_GE(up, 0) << Trail(*a_, 25);
    cJSON* upload = cJSON_Parse(a_->Reports()[size_t(up)][3].c_str());
    const cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItem(upload, "ITEM"), 0);
    const std::string fileId = TextOf(item, "id");
    const std::string fileSize = TextOf(item, "size");
    cJSON_Delete(upload);
    ASSERT_FALSE(fileId.empty());

    // Saved and sent to B's department.
    const std::string title = "季度通知 Q3";
    const std::string body = "<p>Please read the <b>report</b>.</p>";
    const std::string audience = R"({"ITEM":[{"type":"Department","id":")" + bobRow->dept + R"(","name":"dept","parentpath":""}]})";
    const std::string files = R"({"ITEM":[{"id":")" + fileId + R"(","name":"report.txt","size":")" + fileSize + R"("}]})";
    a_->Call("jy_notice.html", {"savenotice", title, body, std::to_string(body.size()), audience, files, body});
    EXPECT_GE(a_->WaitTold("jy_notice.html", "savenoticeResult", Holding("ITEM", "sendok")), 0)
        << LastTold(*a_, "jy_notice.html", "savenoticeResult");

    // What reached the notice component names B's department and the file.
    std::unique_ptr<gloox::Tag> record =
        ParseXml(s_stack->Control("notice.localhost", "get", "<notice xmlns='urn:vantro:test'/>"));
    ASSERT_TRUE(record);
    const gloox::Tag* sent = nullptr;
    if (const gloox::Tag* list = record->findChild("notice"))
        for (const gloox::Tag* iq : list->findChildren("iq"))
            if (const gloox::Tag* n = iq->findTag("iq/query/organization/notice"))
                if (n->findAttribute("type") == "send") sent = n;
    ASSERT_TRUE(sent) << record->xml();
    const gloox::Tag* range = sent->findTag("notice/range/r");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->findAttribute("type"), "Department");
    EXPECT_EQ(range->findAttribute("id"), bobRow->dept);
    const gloox::Tag* file = sent->findTag("notice/file/f");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->findAttribute("id"), fileId);
    const std::string noticeId = sent->findChild("id") ? sent->findChild("id")->cdata() : "";
    ASSERT_FALSE(noticeId.empty());

    // The notice service hands it to the department's members.
    gloox::Tag push("message");
    push.addAttribute("type", "notice");
    push.addAttribute("id", "notice-" + noticeId);
    gloox::Tag* n = sent->clone();
    new gloox::Tag(n, "sendjid", aliceJid);
    new gloox::Tag(n, "sendname", s_stack->MemberOf(alice)->name);
    new gloox::Tag(n, "time", std::to_string(std::time(nullptr)));
    new gloox::Tag(n, "use", "yes");
    push.addChild(n);
    ASSERT_TRUE(s_stack->Deliver(bobJid + "/jypc", "notice.localhost", push.xml()));

    EXPECT_GE(b_->WaitTold("jy_index.html", "JyObject_setNewMessage", Containing(title)), 0)
        << LastTold(*b_, "jy_index.html", "JyObject_setNewMessage");
    EXPECT_TRUE(WaitUntil([&] { return Query(stores[1], "SELECT content FROM OaMsg WHERE messageid=?", {noticeId}) == title; }))
        << Query(stores[1], "SELECT group_concat(messageid || ':' || content, '|') FROM OaMsg");
    // B opens it: the body came down from the transfer server; then the attachment.
    b_->Call("jy_index.html", {"showNoticeInfo", noticeId});
    EXPECT_GE(b_->WaitTold("jy_notice.html", "loadCompleteResult",
                           [&](const std::string& t) { return JsonHas(t, "title", title) && t.find("report") != std::string::npos; }),
              0)
        << LastTold(*b_, "jy_notice.html", "loadCompleteResult");
    b_->Call("jy_notice.html", {"downloadFile", fileId, "report.txt", fileSize});
    const int down = b_->WaitTold("jy_notice.html", "openfileResult",
                                  [](const std::string& t) { return JsonHas(t, "STATE", "DOWN") && JsonHas(t, "progress", "100"); });
    ASSERT_GE(down, 0) << LastTold(*b_, "jy_notice.html", "openfileResult");
    cJSON* got = cJSON_Parse(b_->Reports()[size_t(down)][3].c_str());
    const std::string downloaded = TextOf(cJSON_GetArrayItem(cJSON_GetObjectItem(got, "ITEM"), 0), "path");
    cJSON_Delete(got);
    EXPECT_EQ(downloaded.rfind(b_->home() + "/", 0), 0u) << downloaded;
    EXPECT_TRUE(ReadText(downloaded) == bytes) << downloaded;
    // Under the name the window chose, and nothing left beside it.
    EXPECT_EQ(std::filesystem::path(downloaded).filename(), "report.txt");
    size_t beside = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(downloaded).parent_path(), ec))
        beside += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(beside, 1u) << downloaded;

    StopCleanly(*a_);
    StopCleanly(*b_);
    for (const std::string& store : stores) EXPECT_EQ(Query(store, "PRAGMA integrity_check"), "ok");
}

// A mail dropped into B's mailbox (the account set through the settings
// page, IMAP over TLS) becomes an OA message on B's panel and in B's store.
TEST_F(GroupsNoticesMail, MailBecomesOaMessage) {
    const std::string bob = s_stack->accounts()[1];
    b_ = std::make_unique<ClientDriver>("b", root_ + "/b", TrustedCa());
    b_->SetLeakSuppressions(VANTRO_E2E_DIR "/driver_mail.supp");
    ASSERT_TRUE(b_->Start()) << b_->Log();
    LogIn(*b_, bob);
    WaitForMainPanel(*b_);
    if (HasFatalFailure()) return;
    std::string store;
    ASSERT_TRUE(WaitUntil([&] { return !(store = StoreFile(*b_)).empty(); }));

    // B's mail account, as the settings page saves it; a mail arrives.
    const std::string saved = b_->Call("jy_set.html", {"saveOrUpdateMailConfig", "", bob, s_stack->options().password,
                                                       "localhost", std::to_string(s_stack->dovecot()->imapsPort()),
                                                       "Work", "1", "1", "7"});
    EXPECT_TRUE(JsonHas(saved, "resultVal", "true")) << saved;
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
    const std::string subject = "Budget review";
    ASSERT_TRUE(s_stack->dovecot()->Deliver(bob, "From: Carol <carol@example.org>\r\nTo: " + bob +
                                                     "@localhost\r\nSubject: " + subject + "\r\nDate: " + date +
                                                     "\r\nMessage-ID: <m1@example.org>\r\nMIME-Version: 1.0\r\n"
                                                     "Content-Type: text/html; charset=utf-8\r\n\r\n<p>See you</p>\r\n"));
    EXPECT_GE(b_->WaitTold("jy_index.html", "JyObject_setNewMessage", Containing(subject), 60000), 0)
        << LastTold(*b_, "jy_index.html", "JyObject_setNewMessage") << b_->Log();
    EXPECT_TRUE(WaitUntil([&] { return Query(store, "SELECT COUNT(*) FROM OaMsg WHERE messagetype='745819' AND content=?", {subject}) == "1"; }))
        << Query(store, "SELECT group_concat(messagetype || ':' || content, '|') FROM OaMsg");

    StopCleanly(*b_);
    EXPECT_EQ(Query(store, "PRAGMA integrity_check"), "ok");
}

}  // namespace
