// The notice protocol client against prosody's notice component: request
// shapes, rights and new ids, withdrawals, forged and stale replies, stored
// paths outside the notice folders, the login import. A real store in a
// temporary data root, the real hook registry, an observer that drives the
// component and plays the foreign sender.
#include <gtest/gtest.h>

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NoticeManage.h"
#include "ProsodyFixture.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

const std::string kDataHome = UseTemporaryDataHome();

struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;  // "name=text|context"
};
// Global because RecordHook is registered once for the suite and gets no fixture; SetUp empties
// the list before each test.
Seen g_seen;

int RecordHook(void*, std::string name, std::string text, void* context) {
    std::lock_guard<std::mutex> g(g_seen.m);
    // context is read as a C string, so only hooks that pass one, or null, may be registered with
    // this recorder. A successful send of N1 becomes "notice_send=send_ok|N1", and a null context
    // leaves nothing after the bar.
    g_seen.events.push_back(name + "=" + text + "|" + (context ? static_cast<const char*>(context) : ""));
    g_seen.cv.notify_all();
    return 0;
}

// Waits for an event that starts with prefix; the event, or "" after 15 s.
std::string WaitEvent(const std::string& prefix) {
    std::unique_lock<std::mutex> g(g_seen.m);
    std::string found;
    g_seen.cv.wait_for(g, std::chrono::seconds(15), [&] {
        // Scans from the oldest event and removes nothing, so an event that came before the call
        // also counts. Before waiting twice for the same prefix, call TakeEvents or use a longer
        // prefix, or the first answer is found again.
        for (auto& e : g_seen.events)
            if (e.rfind(prefix, 0) == 0) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}
std::vector<std::string> TakeEvents() {
    std::lock_guard<std::mutex> g(g_seen.m);
    // Move-constructing the result leaves the global vector empty, so one call both hands over the
    // events and resets the list.
    return std::move(g_seen.events);
}

class Collect : public gloox::TagHandler {
public:
    // The parser keeps ownership of the tag it passes in, so the handler has to clone it to use it
    // after the parse. A later tag replaces an earlier one.
    void handleTag(gloox::Tag* tag) override { root.reset(tag->clone()); }
    std::unique_ptr<gloox::Tag> root;
};

// Takes the text by value because feed wants a modifiable string. The result is null when no
// complete element was parsed, for instance from an empty reply, so callers check it.
std::unique_ptr<gloox::Tag> Parse(std::string xml) {
    Collect c;
    gloox::Parser parser(&c);
    parser.feed(xml);
    return std::move(c.root);
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
// symlink_status looks at the path itself and does not follow a link, so a link with a missing
// target still counts as existing.
bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

class NoticeProtocolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ProsodyServer::Options o;
        o.components = {{"notice.localhost", {"vantro_notice"}}};
        s_server = new ProsodyServer(o);
        ASSERT_TRUE(s_server->AddUser("alice", "secret"));
        ASSERT_TRUE(s_server->AddUser("observer", "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        // The recorder goes in before wirelink_start, so the "ok" callback awaited below cannot
        // slip past it. Timing, TLS and session settings are likewise in place before the start.
        LinkRecorder::Get().Install();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        ConfigureSession(s_server->port(), "alice@localhost", "alice", "", "secret", "2");
        ASSERT_EQ(wirelink_start(), 0);
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        // A second, independent login: it carries the control requests to the component and can
        // send alice stanzas as a foreign user.
        s_observer = new TestPeer("observer", "secret", s_server->port());
        ASSERT_TRUE(s_observer->Login());
        for (const char* name : {"notice_send", "notice_msgid", "notice_cancel_msg", "hook_Operation_statistics"})
            hook_RegMsgCall(name, &RecordHook, nullptr);
    }
    static void TearDownTestSuite() {
        // The client and the observer are taken down while the server still runs. Deleting a null
        // pointer does nothing, so this also works when the suite setup stopped early.
        wirelink_stop();
        delete s_observer;
        s_observer = nullptr;
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        // The component lives as long as the suite, so answers switched on by one test would reach
        // the next. Each test starts from these values and changes only what it needs.
        Control("clear='1' send_error='0' delete_error='0' delete_silent='0' access_type='1' fileNum='-' "
                "fileSize='-' noticeid='N100'");
        // A data root of its own: the store, the notice folders.
        const std::string root =
            kDataHome + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(root + "/Vantro");
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
        db_ = CAutoPtr<COADatabase>(raw);
        mgr_ = new CNoticeManage();
        ASSERT_GE(mgr_->Slot(), 0);
        // The folders depend on the data root, so they are asked for after XDG_DATA_HOME is set.
        // Tests append file names directly, so the paths must end in a separator.
        content_ = GetNoticeDir("content");
        attachments_ = GetNoticeDir("attachment");
        ASSERT_FALSE(content_.empty());
        TakeEvents();
    }
    void TearDown() override {
        // The manager may still hold the bare database pointer from LoginOk, so it is logged out
        // and released first.
        mgr_->Logout();
        mgr_ = CAutoPtr<CNoticeManage>();
        db_ = CAutoPtr<COADatabase>();
    }

    // Hands the store to the manager and waits until the login traffic is over, so a test starts
    // with an empty event list. Tests of plain sending and of rights do without it.
    void Login() {
        mgr_->LoginOk("alice@localhost", db_.get());
        ASSERT_TRUE(Settle());  // the rights request of the login is answered
        TakeEvents();
    }

    static std::string Control(const std::string& attributes, const std::string& children = "") {
        static int n = 0;
        const std::string id = "ctl" + std::to_string(++n);
        // Returns only after the component has answered, so the new settings hold before the
        // test's next request. The counter gives each request its own id (ctl1, ctl2), by which
        // its reply is found. Attributes and children go in unescaped and must be valid XML.
        std::string xml = s_observer->Request("<iq type='set' id='" + id +
                                                  "' to='notice.localhost'><notice xmlns='urn:vantro:test' " +
                                                  attributes + ">" + children + "</notice></iq>",
                                              id);
        EXPECT_FALSE(xml.empty());
        return xml;
    }
    // The requests the component received, in order.
    static std::vector<std::unique_ptr<gloox::Tag>> Recorded() {
        static int n = 0;
        const std::string id = "rec" + std::to_string(++n);
        // A get in the same namespace reads what the component recorded, where Control uses a set
        // to change it.
        auto root = Parse(s_observer->Request(
            "<iq type='get' id='" + id + "' to='notice.localhost'><notice xmlns='urn:vantro:test'/></iq>", id));
        std::vector<std::unique_ptr<gloox::Tag>> out;
        const gloox::Tag* notice = root ? root->findChild("notice") : nullptr;
        // The tags belong to root, which is freed on return, so each request is cloned into the
        // result.
        if (notice)
            for (const gloox::Tag* iq : notice->findChildren("iq")) out.emplace_back(iq->clone());
        return out;
    }
    // The last withdrawal request the component received.
    static std::unique_ptr<gloox::Tag> Withdrawal() {
        std::unique_ptr<gloox::Tag> last;
        for (auto& iq : Recorded()) {
            const gloox::Tag* q = iq->findChild("query");
            const gloox::Tag* org = q ? q->findChild("organization") : nullptr;
            // Withdrawals are told from other requests by the namespace of organization. Later
            // matches overwrite earlier ones, and null comes back when there is none.
            if (org && org->xmlns() == "organization:notice:delete") last = std::move(iq);
        }
        return last;
    }
    // A round trip through the component: everything it sent alice before
    // has been handled once the new id arrives.
    bool Settle() {
        mgr_->SendXMLGetNoticeId();
        const bool ok = !WaitEvent("notice_msgid=").empty();
        // Leaves the list empty, so the next wait for a new id cannot be met by this answer.
        TakeEvents();
        return ok;
    }

    // A stored notice; sender alice unless said otherwise.
    void Store(const std::string& id, bool sent, const std::string& link, std::vector<std::string> files = {},
               const std::string& sender = "alice@localhost") {
        NoticeMsg n;
        n.id = id;
        n.title = "t-" + id;
        n.link = link;
        n.sendjid = sender;
        n.use = "0";
        n.downstate = "0";
        for (auto& path : files) {
            CAutoPtr<NoticeFile> f = new NoticeFile();
            f->id = "f-" + path;
            f->name = "a.txt";
            f->path = path;
            f->size = "1";
            n.filelist.push_back(f);
        }
        // sent chooses between the sent and the received copies, which are separate: the same id
        // can be stored in both, as W1 is below.
        ASSERT_EQ(db_->UpdateNoticeMsg(n, sent), 0);
    }

    static ProsodyServer* s_server;
    static TestPeer* s_observer;
    CAutoPtr<COADatabase> db_;
    CAutoPtr<CNoticeManage> mgr_;
    std::string content_, attachments_;
};
ProsodyServer* NoticeProtocolTest::s_server = nullptr;
TestPeer* NoticeProtocolTest::s_observer = nullptr;

TEST_F(NoticeProtocolTest, SendShapesEmptyListsAndAudienceIds) {
    CAutoPtr<NoticeMsg> bare = new NoticeMsg();
    bare->id = "N1";
    bare->title = "Title";
    bare->body = "body-file-id";
    bare->bodysize = "12";
    mgr_->SendXMLNotice(bare);
    EXPECT_EQ(WaitEvent("notice_send="), "notice_send=send_ok|N1");

    CAutoPtr<NoticeMsg> full = new NoticeMsg();
    full->id = "N2";
    // The part from '@' on is cut only when something stands before it: "name@domain" is sent as
    // "name", while "@x" and "x" go out unchanged.
    for (const char* id : {"name@domain", "@x", "x"}) {
        CAutoPtr<NoticeRange> r = new NoticeRange();
        r->id = id;
        r->type = "Staff";
        full->rangelist.push_back(r);
    }
    CAutoPtr<NoticeFile> f = new NoticeFile();
    f->id = "F1";
    f->name = "a.doc";
    f->size = "3";
    full->filelist.push_back(f);
    // Switched on only after the first notice has been confirmed, so the error hits N2 alone.
    Control("send_error='1'");
    mgr_->SendXMLNotice(full);
    // Needs the longer prefix: the send_ok of N1 is still in the list and would satisfy
    // "notice_send=".
    EXPECT_EQ(WaitEvent("notice_send=send_error"), "notice_send=send_error|N2");

    auto recorded = Recorded();
    ASSERT_EQ(recorded.size(), 2u);
    const gloox::Tag* n1 = recorded[0]->findChild("query")->findChild("organization")->findChild("notice");
    ASSERT_TRUE(n1);
    EXPECT_EQ(recorded[0]->findAttribute("id"), "N1");
    EXPECT_EQ(recorded[0]->findAttribute("to"), "notice.localhost");
    EXPECT_EQ(n1->findAttribute("type"), "send");
    std::vector<std::string> names;
    for (const gloox::Tag* c : n1->children()) names.push_back(c->name());
    // The children are compared in order, and range and file must be there even though this notice
    // has no audience and no attachments.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "title", "body", "bodysize", "range", "file"}));
    EXPECT_EQ(n1->findChild("body")->cdata(), "body-file-id");
    EXPECT_TRUE(n1->findChild("range")->children().empty());
    EXPECT_TRUE(n1->findChild("file")->children().empty());

    const gloox::Tag* n2 = recorded[1]->findChild("query")->findChild("organization")->findChild("notice");
    std::vector<std::string> ids;
    for (const gloox::Tag* r : n2->findChild("range")->findChildren("r")) ids.push_back(r->findAttribute("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"name", "@x", "x"}));
    EXPECT_EQ(n2->findChild("file")->findChild("f")->findAttribute("name"), "a.doc");

    // Each comparison adds 0 or 1. The total is 2 because the failed send is counted in the
    // statistics as well.
    size_t statistics = 0;
    for (auto& e : TakeEvents()) statistics += e == "hook_Operation_statistics=SendNoticeSize|";
    EXPECT_EQ(statistics, 2u);
}

TEST_F(NoticeProtocolTest, RightsDefaultsAndLocalNoticeId) {
    // Neither limit is a usable number here, so the client falls back to 5 files and a size of 50.
    // The second round sends 3 and 9, which must replace them.
    Control("access_type='7' fileNum='0' fileSize='-'");
    mgr_->SendXMLAccess();
    // The rights answer raises no event this test waits for, so the round trip for a new id shows
    // that it has been handled.
    ASSERT_TRUE(Settle());
    EXPECT_EQ(mgr_->GetNoticeAcc(), "7");
    EXPECT_EQ(wirelink_getServerInfo("notice_privilige_key"), "7");
    EXPECT_EQ(mgr_->GetFileNumber(), 5);
    EXPECT_EQ(mgr_->GetFileSize(), 50);

    Control("fileNum='3' fileSize='9'");
    mgr_->SendXMLAccess();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(mgr_->GetFileNumber(), 3);
    EXPECT_EQ(mgr_->GetFileSize(), 9);

    Control("noticeid=''");
    mgr_->SendXMLGetNoticeId();
    const std::string e = WaitEvent("notice_msgid=");
    // The id travels in the context, after the bar. With an empty id from the component the client
    // makes its own, starting with NT_; the rest varies, so only the start is compared.
    EXPECT_EQ(e.rfind("notice_msgid=|NT_", 0), 0u) << e;
}

TEST_F(NoticeProtocolTest, WithdrawalRemovesReceivedCopyAndMarksSentOne) {
    Login();
    const std::string body = content_ + "W1";
    const std::string file = attachments_ + "w1.txt";
    WriteFile(body, "body");
    WriteFile(file, "att");
    // Both copies of W1 name the same body file. The withdrawal deletes the received row and the
    // files, while the sent row stays and gets use "2".
    Store("W1", false, body, {file});
    Store("W1", true, body);

    mgr_->SendXMLDelete("W1");
    EXPECT_EQ(WaitEvent("notice_cancel_msg="), "notice_cancel_msg=success|");
    EXPECT_FALSE(db_->SelectNoticeInfo("W1", false));
    ASSERT_TRUE(db_->SelectNoticeInfo("W1", true));
    EXPECT_EQ(db_->SelectNoticeInfo("W1", true)->use, "2");
    EXPECT_FALSE(Exists(body));
    EXPECT_FALSE(Exists(file));
    // The server lower-cases the notice's own address.
    EXPECT_EQ(Withdrawal()->findAttribute("to"), "w1@notice.localhost");

    // An error changes nothing.
    TakeEvents();
    Store("W2", false, content_ + "W2");
    Control("delete_error='1'");
    mgr_->SendXMLDelete("W2");
    // The list was emptied after the first withdrawal; otherwise this wait would return the old
    // success.
    EXPECT_EQ(WaitEvent("notice_cancel_msg="), "notice_cancel_msg=fail|");
    EXPECT_TRUE(db_->SelectNoticeInfo("W2", false));
}

TEST_F(NoticeProtocolTest, ForgedAndStaleWithdrawalRepliesDeleteNothing) {
    Login();
    const std::string body = content_ + "F1";
    WriteFile(body, "body");
    Store("F1", false, body, {}, "bob@localhost");
    // The component records the withdrawal but does not answer, so the client keeps waiting for
    // this id and the test can supply replies of its own.
    Control("delete_silent='1' clear='1'");
    mgr_->SendXMLDelete("F1");
    std::string packet;
    // SendXMLDelete does not wait for the component, so the record is polled up to 100 times, 20
    // ms apart, until the packet id appears.
    for (int i = 0; i < 100 && packet.empty(); ++i) {
        if (auto w = Withdrawal()) packet = w->findAttribute("id");
        else usleep(20000);
    }
    ASSERT_FALSE(packet.empty());
    const std::string reply = "<query xmlns='jabber:iq:notice'><organization xmlns='organization:notice:delete'>"
                              "<notice><id>F1</id></notice></organization></query>";
    // Another user's forgery with the right id, and the component's reply
    // with an id we never sent: both dropped.
    s_observer->SendXml("<iq type='result' id='" + packet + "' to='alice@localhost/jypc'>" + reply + "</iq>");
    Control("", "<stale to='alice@localhost/jypc' id='stale-1' ns='organization:notice:delete' noticeid='F1'/>");
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(db_->SelectNoticeInfo("F1", false));
    EXPECT_TRUE(Exists(body));
    for (auto& e : TakeEvents()) EXPECT_NE(e.rfind("notice_cancel_msg", 0), 0u) << e;

    // The notice's own address on the component with the awaited id is heard.
    Control("", "<stale to='alice@localhost/jypc' id='" + packet +
                    "' from='f1@notice.localhost' ns='organization:notice:delete' noticeid='F1'/>");
    // Also shows that the dropped replies did not use up the pending request: the same packet id
    // is accepted once it comes from the notice's own address.
    EXPECT_EQ(WaitEvent("notice_cancel_msg="), "notice_cancel_msg=success|");
    EXPECT_FALSE(db_->SelectNoticeInfo("F1", false));
    EXPECT_FALSE(Exists(body));
}

TEST_F(NoticeProtocolTest, DeleteNoticeKeepsFilesOutsideItsFolders) {
    Login();
    const std::string outside = kDataHome + "/canary.txt";
    const std::string linkTarget = kDataHome + "/canary2.txt";
    WriteFile(outside, "keep");
    WriteFile(linkTarget, "keep");
    const std::string link = content_ + "linked";
    // create_symlink throws when the path already exists, so a leftover is removed first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(linkTarget, link);
    const std::string inside = attachments_ + "mine.txt";
    WriteFile(inside, "x");
    // The body path begins with the content folder but climbs out through "..", so comparing
    // prefixes would not be enough. The attachments cover a plain outside path, a link inside the
    // folder to an outside file, and a file that really belongs to the notice.
    Store("D1", false, content_ + "../../../canary.txt", {outside, link, inside}, "bob@localhost");

    mgr_->DeleteNotice("D1", false);
    EXPECT_FALSE(db_->SelectNoticeInfo("D1", false));  // the row goes as designed
    EXPECT_TRUE(Exists(outside));
    EXPECT_TRUE(Exists(linkTarget));
    EXPECT_FALSE(Exists(inside));

    // A draft: the body, its draft twin and the attachments go.
    const std::string draftDir = GetNoticeDir("draft");
    WriteFile(content_ + "D2", "b");
    WriteFile(draftDir + "D2", "d");
    // The row names only the content copy. The draft twin has the same file name in another folder
    // and must go although no stored path leads to it.
    Store("D2", true, content_ + "D2");
    mgr_->DeleteNotice("D2", true);
    EXPECT_FALSE(Exists(content_ + "D2"));
    EXPECT_FALSE(Exists(draftDir + "D2"));
    EXPECT_FALSE(db_->SelectNoticeInfo("D2", true));
}

TEST_F(NoticeProtocolTest, LoginImportRunsOnlyOnAnEmptySentTable) {
    // A received notice sent by alice herself, stored while the sent table is still empty: the
    // login copies it there, so the count becomes 1.
    Store("I1", false, "", {}, "alice@localhost");
    Login();
    EXPECT_EQ(db_->GetOaSendMsgCount(), 1);
    EXPECT_TRUE(db_->SelectNoticeInfo("I1", true));

    // Same kind of row as I1, but the sent table now holds I1, so the second login imports nothing
    // and the count stays at 1.
    Store("I2", false, "", {}, "alice@localhost");
    mgr_->Logout();
    Login();
    EXPECT_EQ(db_->GetOaSendMsgCount(), 1);
    EXPECT_FALSE(db_->SelectNoticeInfo("I2", true));
}

}  // namespace
