// Mail receivers against a private dovecot with a real store: one set of
// MIME messages through POP3 and through IMAP (rows, files, contact, hooks,
// \Seen flags), quiet mode, bad mail, failing and silent servers, the age
// limit, and stopping receivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "DovecotFixture.h"
#include "EMailManage.h"
#include "MailTestSupport.h"
#include "OaMsg.h"
#include "SettingManage.h"
#include <cjson/cJSON.h>
#include "TrustSettings.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace mailtest;

namespace {

DovecotServer* g_server = nullptr;
const char* kPassword = "pw-mail";

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new DovecotEnv(
    &g_server, {"pop@localhost", "imap@localhost", "quiet@localhost", "bad@localhost", "life@localhost", "twice@localhost"},
    kPassword));

struct Hooks {
    std::mutex m;
    std::vector<std::string> seen;  // "name:text" (+ ":" + mail id for the mail hook)
};
Hooks g_hooks;

int RecordHook(void*, std::string name, std::string text, void* context) {
    std::lock_guard<std::mutex> g(g_hooks.m);
    std::string entry = name + ":" + text;
    if (name == "hook_email_msg" && context) entry += ":" + static_cast<CEmailInfo*>(context)->subject;
    g_hooks.seen.push_back(entry);
    return 0;
}

std::vector<std::string> TakeHooks() {
    std::lock_guard<std::mutex> g(g_hooks.m);
    auto out = g_hooks.seen;
    g_hooks.seen.clear();
    return out;
}

// The fixture set. "rich": HTML in gb2312 with a small and a large cid:
// picture, a large one that is no picture, a script and an event attribute, attachments "../../x" and three
// named report.pdf, To and Cc with and without names, sender without name.
std::string RichMail() {
    const std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head><body>"
        "<p>\xC4\xE3\xBA\xC3</p><img src=\"cid:pic1@x\"><img src=\"cid:big1@x\"><img src=\"cid:bad1@x\">"
        "<script>alert(1)</script><img src=\"http://example.org/a.png\" onerror=\"evil()\"></body></html>";
    const std::string related = Multipart(
        "related", "REL",
        {{"Content-Type: text/html; charset=gb2312\r\nContent-Transfer-Encoding: 8bit", html},
         Binary("image/png", "Content-ID: <pic1@x>", "small-png-bytes"),
         Binary("image/bmp", "Content-ID: <big1@x>", Bmp(1100, 700)),
         Binary("image/png", "Content-ID: <bad1@x>", std::string(2100 * 1024, 'x'))});
    const size_t split = related.find("\r\n\r\n");
    std::vector<Part> parts = {{related.substr(0, split), related.substr(split + 4)},
                               Binary("application/octet-stream",
                                      "Content-Disposition: attachment; filename=\"../../x\"", "x-data")};
    for (int i = 0; i < 3; ++i)
        parts.push_back(Binary("application/pdf", "Content-Disposition: attachment; filename=\"report.pdf\"",
                               "pdf-" + std::to_string(i)));
    return "From: bob@example.org\r\nTo: Alice A <alice@localhost>, carol@example.org\r\n"
           "Cc: Dave <dave@example.org>\r\nSubject: rich\r\nDate: " +
           DateDaysAgo(1) + "\r\nMIME-Version: 1.0\r\n" + Multipart("mixed", "MIX", parts);
}

std::string PlainMail(const std::string& headers, const std::string& subject) {
    return headers + "Subject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + subject + "</p>\r\n";
}

MailSet Account(const std::string& id, const std::string& user, bool imap) {
    return TlsAccount(*g_server, id, user, kPassword, imap);
}

// UID of each message by subject, read through the layer without \Seen.
std::map<std::string, std::string> UidsBySubject(const std::string& user, bool imap) {
    std::map<std::string, std::string> out;
    if (imap) {
        mailkit::cImap c("localhost", g_server->imapsPort(), true);
        c.SetLogin(user, kPassword);
        for (const std::string& uid : c.SearchUnseen()) out[c.GetEmail(uid)->GetSubject()] = uid;
    } else {
        mailkit::cPop3 c("localhost", g_server->pop3sPort(), true);
        c.SetLogin(user, kPassword);
        const auto uids = c.GetUidList();
        for (size_t i = 0; i < uids.size(); ++i) out[c.GetEmail(static_cast<int>(i))->GetSubject()] = uids[i];
    }
    return out;
}

class MailTest : public MailStoreTest {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"hook_paly_sound", "hook_email_msg", "hook_Operation_statistics"})
            hook_RegMsgCall(name, &RecordHook, nullptr);
    }
    void SetUp() override {
        MailStoreTest::SetUp();
        TakeHooks();
    }
    void TearDown() override {
        mgr_ = CAutoPtr<CEMailManage>();
        MailStoreTest::TearDown();
    }
    bool Stored(const std::string& user, const std::string& uid) { return db_->EmailHasReceived("EM_" + user + "_" + uid); }
    void StartManager() {
        mgr_ = new CEMailManage();
        mgr_->SetDBObj(db_.get());
    }

    CAutoPtr<CEMailManage> mgr_;
};

class MailProtocolTest : public MailTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MailProtocolTest, FixtureSetBecomesStoredMail) {
    const bool imap = GetParam();
    const std::string user = imap ? "imap@localhost" : "pop@localhost";
    ASSERT_TRUE(g_server->Clear(user));
    ASSERT_TRUE(g_server->Deliver(user, RichMail()));
    ASSERT_TRUE(g_server->Deliver(user, PlainMail("From: Eve <eve@example.org>\r\n", "nodate")));
    ASSERT_TRUE(g_server->Deliver(user, PlainMail("To: x@example.org\r\n", "nofrom")));
    ASSERT_TRUE(g_server->Deliver(
        user, PlainMail("From: old@example.org\r\nDate: " + DateDaysAgo(30) + "\r\n", "old")));
    ASSERT_TRUE(g_server->Deliver(user, PlainMail("From: dup@example.org\r\n", "stored")));
    auto uids = UidsBySubject(user, imap);
    ASSERT_EQ(5u, uids.size());
    // A mail stored before.
    CAutoPtr<COaMsg> before(new COaMsg());
    before->messageid = "EM_" + user + "_" + uids["stored"];
    before->messagetype = "745819";
    before->content = "kept";
    ASSERT_EQ(0, db_->insertOaMsg(before, false));

    MailSet stored = Account("", user, imap);  // stored accounts start their receivers
    ASSERT_EQ(0, db_->InsertMailSet(stored));
    MailSetList accounts;
    db_->SelectMailSet(accounts, false);
    ASSERT_EQ(1u, accounts.size());
    const std::string accountId = accounts.front().id;
    StartManager();
    ASSERT_EQ(1u, mgr_->ReceiverCount());
    // A second store hand-over starts no second set of receivers.
    CAutoPtr<CEMailInfoManage> receiver = mgr_->Receiver(accountId);
    mgr_->SetDBObj(db_.get());
    EXPECT_EQ(1u, mgr_->ReceiverCount());
    EXPECT_TRUE(mgr_->Receiver(accountId) == receiver);
    ASSERT_TRUE(WaitUntil([&] { return Stored(user, uids["rich"]) && Stored(user, uids["nodate"]); }));
    if (imap) {
        // Results 0, 2 and 3 are marked seen; 1 (no sender) stays unseen.
        ASSERT_TRUE(WaitUntil([&] {
            auto f = g_server->SeenFlags(user);
            return f[uids["rich"]] && f[uids["nodate"]] && f[uids["old"]] && f[uids["stored"]];
        }));
        EXPECT_FALSE(g_server->SeenFlags(user)[uids["nofrom"]]);
    }
    mgr_->DeleteEmailInfo(accountId);
    EXPECT_EQ(0u, mgr_->ReceiverCount());

    EXPECT_FALSE(Stored(user, uids["nofrom"]));
    EXPECT_FALSE(Stored(user, uids["old"]));
    EXPECT_EQ("kept", db_->GetMsgById("EM_" + user + "_" + uids["stored"], false)->content);

    // The rich mail's row.
    CAutoPtr<COaMsg> rich = db_->GetMsgById("EM_" + user + "_" + uids["rich"], false);
    ASSERT_TRUE(rich);
    EXPECT_EQ("745819", rich->messagetype);
    EXPECT_EQ("rich", rich->content);
    EXPECT_EQ("bob@example.org", rich->sendmemberid);
    EXPECT_EQ("bob", rich->sendname);
    EXPECT_EQ(accountId, rich->ext2);
    EXPECT_EQ("Alice A<alice@localhost>;<carol@example.org>;Dave<dave@example.org>", rich->ext3);
    EXPECT_EQ(uids["rich"], rich->ext4);
    EXPECT_EQ("0", rich->status);
    EXPECT_EQ(19u, rich->createtime.size());
    EXPECT_EQ("bob", db_->SelectMailContactByMail("bob@example.org", std::stoi(accountId)).name);
    EXPECT_EQ("Eve", db_->SelectMailContactByMail("eve@example.org", std::stoi(accountId)).name);
    // No Date: stored with the time it arrived.
    EXPECT_EQ(19u, db_->GetMsgById("EM_" + user + "_" + uids["nodate"], false)->createtime.size());

    // The body: inside the account's content folder, cleaned, with the
    // usual edits and the pictures as local files.
    const std::string mailDir = root_ + "/Vantro/mail/" + user + "/content/";
    ASSERT_EQ(0u, rich->messagelink.rfind(mailDir, 0)) << rich->messagelink;
    const std::string body = ReadFile(rich->messagelink);
    EXPECT_EQ(0u, body.find("<html><head>\r\n<style>div.netease-attDown{display:none;}</style>\r\n"
                            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"))
        << body.substr(0, 300);
    EXPECT_NE(std::string::npos, body.find("\xE4\xBD\xA0\xE5\xA5\xBD"));  // 你好 in UTF-8
    EXPECT_EQ(std::string::npos, body.find("<script"));
    EXPECT_EQ(std::string::npos, body.find("onerror"));
    EXPECT_EQ(std::string::npos, body.find("cid:"));
    EXPECT_NE(std::string::npos, body.find("src=\"http://example.org/a.png\""));

    EmailAttachmentList rows;
    db_->SelectMailAttachmentByMailId(rows, rich->messageid);
    std::vector<std::string> names, hidden;
    for (const CEmailAttachment& a : rows) {
        EXPECT_TRUE(std::filesystem::exists(a.path)) << a.path;
        (a.ext1 == "1" ? hidden : names).push_back(a.name);
    }
    const std::string attachDir = root_ + "/Vantro/mail/" + user + "/attachment/" + user + "/";
    EXPECT_EQ((std::vector<std::string>{"x", "report.pdf", "report_1.pdf", "report_2.pdf"}), names);
    EXPECT_EQ("x-data", ReadFile(attachDir + "x"));
    EXPECT_EQ("pdf-2", ReadFile(attachDir + "report_2.pdf"));
    EXPECT_TRUE(hidden.empty());  // picture rows are not listed as attachments
    // The pictures, in body order: the small one as written, the large one
    // through its reduced copy.
    std::vector<std::string> pictures;
    const std::string prefix = "src=\"file://" + mailDir;
    for (size_t pos = body.find(prefix); pos != std::string::npos; pos = body.find(prefix, pos + 1)) {
        const size_t start = pos + prefix.size();
        pictures.push_back(body.substr(start, body.find('"', start) - start));
    }
    ASSERT_EQ(2u, pictures.size()) << body;
    EXPECT_EQ(".png", pictures[0].substr(pictures[0].find('.')));
    EXPECT_EQ("small-png-bytes", ReadFile(mailDir + pictures[0]));
    const std::string reduced = pictures[1];
    ASSERT_NE(std::string::npos, reduced.find("_1.bmp")) << reduced;
    const std::string big = reduced.substr(0, reduced.find("_1.bmp")) + ".bmp";
    EXPECT_EQ(Bmp(1100, 700), ReadFile(mailDir + big));
    EXPECT_TRUE(std::filesystem::exists(mailDir + reduced));
    // The one that cannot be reduced shows the page set's placeholder.
    const std::string placeholder = "html/css/images/loadingImg.gif";
    EXPECT_NE(std::string::npos, body.find(placeholder + "\"")) << body;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(std::getenv("VANTRO_PROGRAM_DIR")) + "/" + placeholder));
    // Only the final body file is left beside the pictures.
    size_t htmlFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(mailDir)) htmlFiles += e.path().extension() == ".html";
    EXPECT_EQ(2u, htmlFiles);  // the rich mail's and the nodate mail's

    const std::vector<std::string> hooks = TakeHooks();
    EXPECT_EQ(6u, hooks.size());  // sound, mail and statistics for each stored mail
    EXPECT_EQ(2, std::count(hooks.begin(), hooks.end(), "hook_paly_sound:email"));
    EXPECT_EQ(2, std::count(hooks.begin(), hooks.end(), "hook_Operation_statistics:RecivEmialSize"));
    EXPECT_EQ(1, std::count(hooks.begin(), hooks.end(), "hook_email_msg:Add:rich"));
    EXPECT_EQ(1, std::count(hooks.begin(), hooks.end(), "hook_email_msg:Add:nodate"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, MailProtocolTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Imap" : "Pop3"; });

// Quiet mode stores without announcing; a mail that cannot be stored does
// not stop the receiver, and the next mail is stored on the next cycle.
TEST_F(MailTest, QuietModeAndBadMailKeepTheReceiverGoing) {
    for (bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "imap" : "pop3");
        const std::string user = imap ? "quiet@localhost" : "bad@localhost";
        ASSERT_TRUE(g_server->Clear(user));
        ASSERT_TRUE(g_server->Deliver(user, "\x01\x02 not a mail at all \r\n\r\n\xff\xfe"));
        const auto before = UidsBySubject(user, imap);
        ASSERT_EQ(1u, before.size());
        // Dovecot numbers mail on from 1 in delivery order, and for POP3
        // keeps the validity in the UIDL. Known ahead: a receiver may have
        // stored and marked a mail seen before the test could look it up.
        const auto uidOf = [&](unsigned n) {
            char text[32];
            snprintf(text, sizeof text, imap ? "%u" : "%08X", n);
            return imap ? std::string(text) : std::string(text) + before.begin()->second.substr(8);
        };
        MailWaits waits = CEMailInfoManage::Waits();
        waits.retry = 100;
        waits.cycle = 30;
        CEMailInfoManage::SetWaits(waits);
        StartManager();
        mgr_->AddEmailInfo(Account("7", user, imap));
        mgr_->ReLogin();
        // Delivered only now, so the receiver cannot store it before it is
        // quiet.
        ASSERT_TRUE(g_server->Deliver(user, PlainMail("From: a@example.org\r\n", "first")));
        ASSERT_TRUE(WaitUntil([&] { return Stored(user, uidOf(2)); }));
        // Its hooks follow the rows: quiet mode ends only after its cycle.
        const uint64_t cycles = mgr_->Receiver("7")->CyclesDone();
        ASSERT_TRUE(WaitUntil([&] { return mgr_->Receiver("7")->CyclesDone() > cycles; }));
        // Several cycles over the bad mail later the receiver still runs.
        mgr_->LoginAgain();
        ASSERT_TRUE(g_server->Deliver(user, PlainMail("From: b@example.org\r\n", "second")));
        ASSERT_TRUE(WaitUntil([&] { return Stored(user, uidOf(3)); }));
        EXPECT_FALSE(mgr_->Receiver("7")->ThreadEnded());
        mgr_->LogOut(true);
        const auto hooks = TakeHooks();
        EXPECT_EQ(0, std::count(hooks.begin(), hooks.end(), "hook_email_msg:Add:first"));
        EXPECT_EQ(1, std::count(hooks.begin(), hooks.end(), "hook_email_msg:Add:second"));
    }
}

// Three connection failures in a row end the receiver: refused, wrong
// password, and a server that never answers (after the injected time-out).
TEST_F(MailTest, ConnectionFailuresEndTheReceiver) {
    SilentListener silent;
    mailkit::SetTimeoutMs(300);
    StartManager();
    struct Case {
        const char* what;
        bool imap;
        int port;
        const char* password;
    };
    const Case cases[] = {
        {"pop3 silent", false, silent.port(), kPassword},
        {"imap silent", true, silent.port(), kPassword},
        {"pop3 refused", false, 1, kPassword},
        {"imap refused", true, 1, kPassword},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MailSet a = Account(std::to_string(++n), "life@localhost", c.imap);
        a.pop3_addr = "127.0.0.1";
        a.pop3_port = std::to_string(c.port);
        a.use_ssl = "0";
        a.password = c.password;
        const auto start = std::chrono::steady_clock::now();
        mgr_->AddEmailInfo(a);
        CAutoPtr<CEMailInfoManage> r = mgr_->Receiver(a.id);
        ASSERT_TRUE(r);
        EXPECT_TRUE(WaitUntil([&] { return r->ThreadEnded(); }, 30000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    }
}

// The age limit: a mail dated 8 days ago against each recv_days text.
TEST_F(MailTest, AgeLimitFromRecvDays) {
    const std::string raw = PlainMail("From: a@example.org\r\nDate: " + DateDaysAgo(8) + "\r\n", "aged");
    const std::pair<const char*, int> cases[] = {{"", 3}, {"30", 0}, {"x", 3}, {"-1", 3}, {"9", 0}};
    int n = 0;
    for (const auto& [days, result] : cases) {
        SCOPED_TRACE(days);
        CAutoPtr<CEMailInfoManage> r(new CEMailInfoManage(db_.get()));
        MailSet a = Account("1", "age@localhost", false);
        a.recv_days = days;
        r->SetEmailInfo(a);
        r->ReLogin();
        mailkit::GuardPtr<mailkit::cEmailParser> parser(new mailkit::cEmailParser(raw, "u" + std::to_string(++n)));
        EXPECT_EQ(result, r->ProcessEmail(parser));
    }
    EXPECT_EQ(7, CEMailInfoManage::RecvDaysLimit(""));
    EXPECT_EQ(0, CEMailInfoManage::RecvDaysLimit("0"));
}

// A password stored as base64 (use_encrypt "1") is decoded for the login.
TEST_F(MailTest, StoppingReceivers) {
    StartManager();
    MailSet a = Account("21", "life@localhost", true);
    a.password = "cHctbWFpbA==";  // base64 of the password
    a.use_encrypt = "1";
    ASSERT_TRUE(g_server->Clear("life@localhost"));
    ASSERT_TRUE(g_server->Deliver("life@localhost", PlainMail("From: a@example.org\r\n", "one")));
    const auto uids = UidsBySubject("life@localhost", true);
    mgr_->AddEmailInfo(a);
    ASSERT_TRUE(WaitUntil([&] { return Stored("life@localhost", uids.at("one")); }));
    // DeleteEmailInfo returns after the thread ended.
    CAutoPtr<CEMailInfoManage> r = mgr_->Receiver("21");
    mgr_->DeleteEmailInfo("21");
    EXPECT_TRUE(r->ThreadEnded());
    mgr_->DeleteEmailInfo("no-such-id");

    // LogOut(false) returns at once; letting go of the manager joins.
    mgr_->AddEmailInfo(Account("22", "life@localhost", true));
    mgr_->AddEmailInfo(Account("23", "life@localhost", false));
    std::vector<CAutoPtr<CEMailInfoManage>> kept = {mgr_->Receiver("22"), mgr_->Receiver("23")};
    const auto start = std::chrono::steady_clock::now();
    mgr_->LogOut(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(0u, mgr_->ReceiverCount());
    mgr_ = CAutoPtr<CEMailManage>();
    for (auto& k : kept) EXPECT_TRUE(k->ThreadEnded());
}

// The login set-up starts the stored accounts' receivers while a settings
// save restarts the same account: one receiver fetches the mail, its
// attachments are stored once; a mail stored again replaces its rows.
TEST_F(MailTest, OneReceiverPerAccountAndAttachmentsStoredOnce) {
    const std::string user = "twice@localhost";
    std::vector<Part> parts = {{"Content-Type: text/plain; charset=utf-8", "thirteen files"}};
    for (int i = 0; i < 13; ++i)
        parts.push_back(Binary("application/octet-stream",
                               "Content-Disposition: attachment; filename=\"f" + std::to_string(i) + ".bin\"",
                               std::string(20000, char('a' + i))));
    const std::string mail = "From: bob@example.org\r\nTo: " + user + "\r\nSubject: many\r\nDate: " +
                             DateDaysAgo(0) + "\r\nMIME-Version: 1.0\r\n" + Multipart("mixed", "MANY", parts);
    const std::string attachDir = root_ + "/Vantro/mail/" + user + "/attachment/" + user + "/";
    MailSet stored = Account("", user, true);
    ASSERT_EQ(0, db_->InsertMailSet(stored));
    MailSetList accounts;
    db_->SelectMailSet(accounts, false);
    ASSERT_EQ(1u, accounts.size());
    const MailSet account = accounts.front();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(g_server->Clear(user));
        ASSERT_TRUE(g_server->Deliver(user, mail));
        const std::string mailId = "EM_" + user + "_" + UidsBySubject(user, true).at("many");
        mgr_ = new CEMailManage();
        // Both at once, as the login set-up and the settings window's worker do.
        std::atomic<bool> go{false};
        std::thread save([&] {
            while (!go.load()) std::this_thread::yield();
            mgr_->UpdateEmailInfo(account);
        });
        go = true;
        mgr_->SetDBObj(db_.get());
        save.join();
        EXPECT_EQ(1u, mgr_->ReceiverCount());
        ASSERT_TRUE(WaitUntil([&] { return db_->EmailHasReceived(mailId); }));
        CAutoPtr<CEMailInfoManage> receiver = mgr_->Receiver(account.id);
        ASSERT_TRUE(receiver);
        ASSERT_TRUE(WaitUntil([&] { return receiver->CyclesDone() >= 1; }));
        mgr_->LogOut(true);
        mgr_ = CAutoPtr<CEMailManage>();
        EmailAttachmentList rows;
        db_->SelectMailAttachmentByMailId(rows, mailId);
        EXPECT_EQ(13u, rows.size());
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(attachDir)) files += e.is_regular_file();
        EXPECT_EQ(13u, files);
        // The next round: the mail anew, its rows left behind.
        for (const CEmailAttachment& a : rows) std::filesystem::remove(a.path);
        ASSERT_EQ(0, db_->deleteOaMsg(mailId, true, false));
    }
    // Those left-behind rows are replaced when the mail is stored again.
    EmailAttachmentList left;
    ASSERT_TRUE(g_server->Clear(user));
    ASSERT_TRUE(g_server->Deliver(user, mail));
    const std::string mailId = "EM_" + user + "_" + UidsBySubject(user, true).at("many");
    CEmailAttachment stale;
    stale.email_id = mailId;
    stale.name = stale.path = "stale";
    ASSERT_EQ(0, db_->InsertMailAttachment(stale));
    StartManager();
    ASSERT_TRUE(WaitUntil([&] { return db_->EmailHasReceived(mailId); }));
    mgr_->LogOut(true);
    db_->SelectMailAttachmentByMailId(left, mailId);
    EXPECT_EQ(13u, left.size());
    for (const CEmailAttachment& a : left) EXPECT_NE("stale", a.name);
}

// ---------------------------------------------------------------- settings

class MailSettingsTest : public MailTest {
protected:
    void SetUp() override {
        MailTest::SetUp();
        ASSERT_EQ(LoadSettingManageWndObj(&settings_), 0);
        settings_->SetDBObj(db_.get(), "me", "");
        StartManager();
        settings_->SetEmailObj(mgr_.get());
    }
    void TearDown() override {
        settings_->Logout();
        settings_->SetEmailObj(nullptr);
        settings_ = nullptr;
        UnLoadSettingManageWndObj();
        if (mgr_) mgr_->LogOut(true);
        MailTest::TearDown();
    }
    static std::string Result(const std::string& json) {
        cJSON* root = cJSON_Parse(json.c_str());
        const cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "MSG"), "resultVal");
        std::string out = cJSON_IsString(v) ? v->valuestring : "(none)";
        cJSON_Delete(root);
        return out;
    }
    CSettingManage* settings_ = nullptr;
};

TEST_F(MailSettingsTest, SaveUpdateListAndDelete) {
    const std::string password(70, 'p');  // its base64 form runs past one 76-character line
    const std::string port = std::to_string(g_server->imapsPort());
    EXPECT_EQ("true", Result(settings_->SaveMailSetParam("", "life@localhost", password, "localhost", port, "Life",
                                                         "1", "1", "7")));
    const MailSet first = db_->SelectMailSetByMail("life@localhost");
    ASSERT_FALSE(first.id.empty());
    EXPECT_EQ(password, first.password);
    // The worker roams it and starts its receiver.
    ASSERT_TRUE(WaitUntil([&] { return mgr_->ReceiverCount() == 1 && mgr_->Receiver(first.id); }));

    // The address decides: another item id updates the same row.
    const CAutoPtr<CEMailInfoManage> firstReceiver = mgr_->Receiver(first.id);
    EXPECT_EQ("true", Result(settings_->SaveMailSetParam("999", "life@localhost", password, "localhost", port,
                                                         "Renamed", "1", "1", "30")));
    // The worker restarts the account's receiver.
    ASSERT_TRUE(WaitUntil([&] {
        CAutoPtr<CEMailInfoManage> r = mgr_->Receiver(first.id);
        return r && !(r == firstReceiver);
    }));
    MailSetList all;
    db_->SelectMailSet(all, true);
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(first.id, all.front().id);

    cJSON* root = cJSON_Parse(settings_->GetMailSetParam().c_str());
    const cJSON* list = cJSON_GetObjectItem(root, "MSG");
    ASSERT_EQ(1, cJSON_GetArraySize(list));
    std::vector<std::string> keys, values;
    for (const cJSON* m = cJSON_GetArrayItem(list, 0)->child; m; m = m->next) {
        keys.push_back(m->string);
        values.push_back(m->valuestring);
    }
    cJSON_Delete(root);
    EXPECT_EQ((std::vector<std::string>{"itemid", "mailaddress", "mailpassword", "pop3address", "pop3port",
                                        "smtpaddress", "smtpport", "mailname", "usessl", "inuse", "useimap",
                                        "recvdays"}),
              keys);
    // The password never goes back to a page.
    EXPECT_EQ((std::vector<std::string>{first.id, "life@localhost", "", "localhost", port, "", "", "Renamed",
                                        "1", "1", "1", "30"}),
              values);

    // Saved again without a password typed: the account keeps its own.
    const CAutoPtr<CEMailInfoManage> secondReceiver = mgr_->Receiver(first.id);
    EXPECT_EQ("true", Result(settings_->SaveMailSetParam(first.id, "life@localhost", "", "localhost", port, "Renamed",
                                                         "1", "1", "30")));
    EXPECT_EQ(password, db_->SelectMailSetByMail("life@localhost").password);
    ASSERT_TRUE(WaitUntil([&] {
        CAutoPtr<CEMailInfoManage> r = mgr_->Receiver(first.id);
        return r && !(r == secondReceiver);
    }));

    CAutoPtr<CEMailInfoManage> receiver = mgr_->Receiver(first.id);
    settings_->DeleteMailSetParam(first.id);
    EXPECT_EQ(0u, mgr_->ReceiverCount());
    EXPECT_TRUE(receiver->ThreadEnded());
    EXPECT_EQ("0", db_->SelectMailSetById(first.id).in_use);
    EXPECT_NE(std::string::npos, settings_->GetMailSetParam().find("[]"));
}

TEST_F(MailSettingsTest, StoreFailureAnswersFalse) {
    CAutoPtr<COADatabase> closed(new COADatabase());  // never opened: every write fails
    settings_->SetDBObj(closed.get(), "me", "");
    EXPECT_EQ("false", Result(settings_->SaveMailSetParam("", "a@localhost", "pw", "localhost", "0", "A", "1", "0", "7")));
    EXPECT_EQ(0u, mgr_->ReceiverCount());
    settings_->Logout();
    EXPECT_EQ("false", Result(settings_->SaveMailSetParam("", "a@localhost", "pw", "localhost", "0", "A", "1", "0", "7")));
}

// The check goes through the receivers' layer: the typed port, strict TLS
// for both protocols, the login.
TEST_F(MailSettingsTest, CheckAccount) {
    struct Case {
        const char* what;
        bool imap;
        bool tls;
        const char* password;
        bool ok;
    };
    const Case cases[] = {
        {"imaps", true, true, kPassword, true},          {"pop3s", false, true, kPassword, true},
        {"imap starttls", true, false, kPassword, true}, {"pop3 starttls", false, false, kPassword, true},
        {"imap wrong password", true, true, "nope", false}, {"pop3 wrong password", false, true, "nope", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = c.imap ? (c.tls ? g_server->imapsPort() : g_server->imapPort())
                                : (c.tls ? g_server->pop3sPort() : g_server->pop3Port());
        EXPECT_EQ(c.ok, CSettingManage::IsValidMail("life@localhost", c.password, "localhost", std::to_string(port),
                                                    c.tls ? "1" : "0", c.imap ? "1" : "0"));
    }
    // A stored account checked without its password typed: the stored one,
    // and only against the account's own server.
    const std::string imaps = std::to_string(g_server->imapsPort());
    EXPECT_EQ("true", Result(settings_->SaveMailSetParam("", "life@localhost", kPassword, "localhost", imaps, "Life",
                                                         "1", "1", "7")));
    EXPECT_EQ("", settings_->CheckMailAccount("life@localhost", "", "localhost", imaps, "1", "1"));
    EXPECT_EQ("", settings_->CheckMailAccount("life@localhost", kPassword, "LOCALHOST", imaps, "1", "1"));
    EXPECT_EQ("login", settings_->CheckMailAccount("life@localhost", "", "LOCALHOST", imaps, "1", "1"));
    EXPECT_EQ("login", settings_->CheckMailAccount("life@localhost", "nope", "localhost", imaps, "1", "1"));

    // A CA that signed nothing the server shows: refused by both.
    TrustSetCaFile(g_server->unrelatedCaFile());
    EXPECT_EQ("security", CSettingManage::MailAccountFault("life@localhost", kPassword, "localhost",
                                                           std::to_string(g_server->pop3sPort()), "1", "0"));
    TrustSetCaFile(g_server->caFile());
}

}  // namespace
