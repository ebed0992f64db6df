// The history window's notice and mail panes against a real store file in a
// temporary data root, with mail bodies and attachment files on disk. The
// window's links are recorded: page calls, main-callback commands, session
// values.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HistoryNoticeMail.h"
#include "OADatabase.h"

using SELF_TOOLKIT::CAutoPtr;
namespace fs = std::filesystem;

namespace {

const char kMail[] = "745819";
const char kNotice[] = "941745";
// The part before the "@" is the folder name used below the mail root, and the whole address
// decides which sent notices count as the user's own.
const char kOwn[] = "alice@localhost";

// Returns an empty text when no folder could be made. SetUp refuses to go on with it and
// RemoveRoot skips its deletion, so no test builds paths straight under "/".
std::string MakeTempRoot() {
    char pattern[] = "/tmp/vantro-hnm-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}
// Created during static initialisation, before main. It has to stay above the code that uses it,
// since objects in one source file are initialised in the order they are written.
const std::string kRoot = MakeTempRoot();

// The temporary root goes when the tests are done.
class RemoveRoot : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        if (!kRoot.empty()) fs::remove_all(kRoot, ignored);
    }
};
::testing::Environment* const kRemoveRoot = ::testing::AddGlobalTestEnvironment(new RemoveRoot);

struct PageCall {
    std::string function, text;
};
// The text is already converted from the command's own data type, and n is the callback's trailing
// number.
struct MainCall {
    std::string command, text;
    int n;
};

// A parsed JSON text that frees itself.
struct Json {
    // Unparsable text leaves root null. The cJSON readers accept that, so a bad answer shows up as
    // "<missing>" or as a size of 0 instead of a crash.
    explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(root); }
    // A copy would own the same tree and free it a second time.
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    cJSON* root;
    // The result points into the tree and dies with this object. A temporary Json may therefore be
    // used only within one expression; anything kept longer needs a named Json.
    cJSON* Msg() const { return cJSON_GetObjectItemCaseSensitive(root, "MSG"); }
};

// Keys are matched with their case, so a misspelt "mailid" for "mailID" is reported as
// "<missing>".
std::string Field(const cJSON* object, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(v) ? v->valuestring : "<missing>";
}

// Every value of the tree is a string.
bool AllStrings(const cJSON* node) {
    // Descends through objects and arrays; empty ones pass. A number, a boolean, a JSON null or a
    // null node from a failed parse gives false.
    if (cJSON_IsObject(node) || cJSON_IsArray(node)) {
        for (const cJSON* c = node->child; c; c = c->next)
            if (!AllStrings(c)) return false;
        return true;
    }
    return cJSON_IsString(node);
}

// Uses the local calendar day. The formatted text must fit in 32 bytes with its terminator,
// because strftime leaves the buffer unspecified when it does not.
std::string Today(const char* format) {
    char text[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(text, sizeof text, format, &local);
    return text;
}

// Drives the pane directly, without a window: SetUp builds a store and fills the links with
// lambdas that record into this object, and the helpers run the pane's methods with the arguments
// in the page's order. Calls return only when the pane is done, so the tests read the records
// without waiting.
class HistoryNoticeMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(kRoot.empty());
        // Each test gets a folder named after itself, so rows and files from one test cannot turn
        // up in the counts of another.
        home_ = kRoot + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(home_ + "/data/Vantro");
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase(kOwn, &raw), 0);
        db_ = CAutoPtr<COADatabase>(raw);
        mailDir_ = home_ + "/data/Vantro/mail/";
        fs::create_directories(mailDir_ + "alice/content");
        fs::create_directories(mailDir_ + "alice/attachment");

        HistoryNoticeMailLinks links;
        // With storeOn_ off the pane gets an empty pointer, which stands for the time before
        // login, while the test can still look into the store through db_.
        links.store = [this] {
            std::lock_guard<std::mutex> g(m_);
            return storeOn_ ? db_ : CAutoPtr<COADatabase>();
        };
        links.callPage = [this](const char* f, const std::string& t) {
            std::lock_guard<std::mutex> g(m_);
            pages_.push_back({f, t});
        };
        // The command decides how data is read: "openMailFirstPage" passes wide text, the others a
        // narrow C string. A link for a command with another data type needs its own branch here.
        links.callMain = [this](const char* c, void* data, int n) {
            std::string text;
            if (std::string(c) == "openMailFirstPage") {
                const std::wstring w = static_cast<const wchar_t*>(data);
                text.assign(w.begin(), w.end());
            } else {
                text = static_cast<const char*>(data);
            }
            std::lock_guard<std::mutex> g(m_);
            mains_.push_back({c, text, n});
            return 0;
        };
        // Looking up an unset key creates an empty entry, so a test only sets the values it cares
        // about.
        links.serverInfo = [this](const std::string& key) {
            std::lock_guard<std::mutex> g(m_);
            return info_[key];
        };
        links.ownJid = [] { return std::string(kOwn); };
        links.showWindow = [this] {
            std::lock_guard<std::mutex> g(m_);
            ++shown_;
        };
        pane_ = std::make_unique<CHistoryNoticeMail>(std::move(links));
    }
    void TearDown() override {
        // The links hold a pointer to this fixture and hand out its store, so the pane goes first,
        // while both still exist.
        pane_.reset();
        db_ = CAutoPtr<COADatabase>();
    }

    // A mail of account 1 from bob; n orders them (higher is newer).
    std::string AddMail(int n, const std::string& subject = "", const std::string& account = "1",
                        const std::string& body = "") {
        CAutoPtr<COaMsg> m(new COaMsg());
        char id[64], when[32];
        snprintf(id, sizeof id, "EM_alice@example.com_%05d", n);
        // n counts seconds from midnight, so n = 25 gives 00:00:25 and n = 99 gives 00:01:39. Time
        // filters in the tests rely on this, and n must stay below 86400.
        snprintf(when, sizeof when, "2026-01-01 %02d:%02d:%02d", n / 3600, n / 60 % 60, n % 60);
        m->messageid = id;
        m->messagetype = kMail;
        m->content = subject.empty() ? "subject " + std::to_string(n) : subject;
        m->messagelink = body;
        m->createtime = when;
        m->sendmemberid = "bob@example.com";
        m->sendname = "Bob";
        // The account a mail belongs to; the lists, counts and contacts are asked for by this
        // value.
        m->ext2 = account;
        m->ext3 = "alice@example.com";
        m->ext5 = "0";
        EXPECT_EQ(db_->insertOaMsg(m, false), 0);
        return id;
    }
    // sent chooses between received and sent notices, and status means something different in
    // each: "2" marks a draft among the sent ones, while a received notice with "2" is left out of
    // the count.
    void AddNotice(const std::string& id, bool sent, const std::string& status,
                   const std::string& sender, const std::string& when,
                   const std::string& content = "notice") {
        CAutoPtr<COaMsg> m(new COaMsg());
        m->messageid = id;
        m->messagetype = kNotice;
        m->content = content;
        m->createtime = when;
        m->sendmemberid = sender;
        m->sendname = "name of " + sender;
        m->status = status;
        m->ext2 = "[\"everyone\"]";
        // ASSERT leaves only this helper, not the calling test, which goes on and then fails on
        // its own checks as well.
        ASSERT_EQ(db_->insertOaMsg(m, sent), 0);
    }
    std::string WriteFile(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "bytes";
        return path;
    }
    // Only records the path and does not create the file, so paths that do not exist or lie
    // outside the mail folders can be recorded too. ext1 "1" marks a file embedded in the mail
    // body, which is not listed as an attachment.
    void AddAttachment(const std::string& mailId, const std::string& path, const std::string& ext1) {
        CEmailAttachment a;
        a.email_id = mailId;
        a.name = fs::path(path).filename();
        a.path = path;
        a.size = "5";
        a.ext1 = ext1;
        ASSERT_EQ(db_->InsertMailAttachment(a), 0);
    }

    std::vector<PageCall> Pages(const std::string& function) {
        std::lock_guard<std::mutex> g(m_);
        std::vector<PageCall> out;
        for (const PageCall& p : pages_)
            if (p.function == function) out.push_back(p);
        return out;
    }
    // The text of the only call of function since the last Clear.
    std::string Last(const std::string& function) {
        // When several calls are recorded the newest one is returned, so a test can read one list
        // after another without calling Clear in between.
        std::vector<PageCall> p = Pages(function);
        return p.empty() ? std::string() : p.back().text;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_);
        pages_.clear();
        mains_.clear();
    }
    // What the history window's worker rows of these panes run (their
    // arguments in the page's order).
    void Work(const std::string& name, std::vector<std::string> a) {
        // Arguments that the test leaves out become empty texts, so every index up to 5 can be
        // read.
        a.resize(6);
        if (name == "getAllMailContacts") pane_->SelectMailContacts(a[0]);
        else if (name == "openMailContent") pane_->SelectMailContent(a[0], a[1]);
        else if (name == "getAllMailListCount") pane_->SelectMailListCount(a[0], a[1], a[2], a[3], a[4]);
        else if (name == "openMailListInfo") pane_->SelectMailList(a[0], a[1], a[2], a[3], a[4], atoi(a[5].c_str()));
        else if (name == "openMailFirstPage") pane_->OpenMailFirstPage(a[0]);
        else if (name == "cancelNotice") pane_->CancelNotice(a[0]);
        else if (name == "deleteDraftNotice") pane_->DeleteDraftNotice(a[0]);
        else FAIL() << name;
    }
    // What the window's immediate rows of these panes answer (arguments as
    // texts, numbers read with atoi).
    bool Answer(const std::vector<std::string>& call, std::string& answer) {
        // The command's name is at index 0, so the arguments start at 1; one that is not given
        // reads as an empty text.
        auto text = [&](size_t i) { return i < call.size() ? call[i] : std::string(); };
        const std::string& name = call[0];
        // The page and the pane order their arguments differently. For the count the page sends
        // start, end, keyword, kind, but the pane takes the kind before the keyword, hence index 4
        // before 3. For the records the page number stands between keyword and kind, so the pane's
        // order is 1, 2, 5, 3, 4.
        if (name == "getMailAccount") answer = pane_->SelectMailAccount();
        else if (name == "getNoticeMessageTypes") answer = pane_->GetNoticeMessageTypes();
        else if (name == "getNoticeMod") answer = pane_->GetNoticeMod();
        else if (name == "getNoticePriv") answer = pane_->GetNoticePriv();
        else if (name == "getNoticeMessageCount") answer = pane_->GetNoticeMessageCount(text(1), text(2), text(4), text(3));
        else if (name == "getNoticeMessageRecords")
            answer = pane_->GetNoticeMessageRecords(text(1), text(2), text(5), text(3), atoi(text(4).c_str()));
        else if (name == "showNoticeInfo") pane_->ShowNoticeInfo(text(1)), answer.clear();
        else return false;
        return true;
    }
    // An unknown name is reported as a failure but the test carries on with an empty answer.
    std::string AnswerText(const std::vector<std::string>& call) {
        std::string answer;
        EXPECT_TRUE(Answer(call, answer)) << call[0];
        return answer;
    }
    // Lists the mails of account 1 (page p) and opens one from the list.
    std::pair<std::string, std::string> PrevNext(const std::string& mailId) {
        Clear();
        Work("openMailContent", {mailId, "list"});
        const std::string text = Last("JyMailObj_setMailContent");
        if (text.empty()) return {"<none>", "<none>"};
        Json j(text);
        return {Field(j.Msg(), "prevMailid"), Field(j.Msg(), "nextMailid")};
    }

    std::string home_, mailDir_;
    CAutoPtr<COADatabase> db_;
    std::unique_ptr<CHistoryNoticeMail> pane_;
    std::mutex m_;
    bool storeOn_ = true;
    std::vector<PageCall> pages_;
    std::vector<MainCall> mains_;
    std::map<std::string, std::string> info_;
    int shown_ = 0;
};

// ---- Notices ---------------------------------------------------------------------

TEST_F(HistoryNoticeMailTest, NoticeRightsTestNoDifferently) {
    struct Case {
        const char* value;
        std::vector<std::string> kinds;
        const char* priv;
    } cases[] = {
        {"", {"0"}, "false"},
        {"no", {"0"}, "true"},  // the kinds list takes "no" as no right, the flag does not
        {"yes", {"2", "0", "1"}, "true"},
    };
    for (const Case& c : cases) {
        info_["notice_privilige_key"] = c.value;
        Json j(AnswerText({"getNoticeMessageTypes"}));
        std::vector<std::string> kinds;
        const cJSON* item;
        cJSON_ArrayForEach(item, j.Msg()) kinds.push_back(Field(item, "typeid"));
        // The vectors are compared whole, so the order matters too: with the right to send, kind
        // "2" comes first, then "0" and "1".
        EXPECT_EQ(kinds, c.kinds) << c.value;
        EXPECT_EQ(AnswerText({"getNoticePriv"}), c.priv) << c.value;
    }
    // This flag depends on a key of its own; the value "yes" left in the other key by the loop
    // does not turn it on.
    EXPECT_EQ(AnswerText({"getNoticeMod"}), "false");
    info_["oa_norvik_broadcast"] = "1";
    EXPECT_EQ(AnswerText({"getNoticeMod"}), "true");
}

TEST_F(HistoryNoticeMailTest, NoticeKindsCountsAndPages) {
    // Received: 15 shown, 1 with status "2" not counted. Sent: 2 by the
    // user, 1 by someone else; 3 drafts.
    for (int i = 0; i < 15; ++i) {
        char id[16], when[32];
        snprintf(id, sizeof id, "R%02d", i);
        snprintf(when, sizeof when, "2026-02-01 10:00:%02d", i);
        AddNotice(id, false, "0", "bob@localhost", when);
    }
    AddNotice("Rhidden", false, "2", "bob@localhost", "2026-02-01 09:00:00");
    AddNotice("S1", true, "1", kOwn, "2026-02-02 10:00:00");
    AddNotice("S2", true, "0", kOwn, "2026-02-02 11:00:00");
    AddNotice("S3", true, "0", "carol@localhost", "2026-02-02 12:00:00");
    for (const char* id : {"D1", "D2", "D3"}) AddNotice(id, true, "2", kOwn, "2026-02-03 10:00:00");

    // Kind "0" counts the 15 received ones, which need two pages of 14. Kind "1" counts S1 and S2
    // but not carol's S3, and kind "2" the three drafts. Kind "9" counts everything on the sent
    // side: three sent and three drafts make 6.
    struct Case {
        const char* kind;
        const char* count;
        const char* pages;
    } cases[] = {{"0", "15", "2"}, {"1", "2", "1"}, {"2", "3", "1"}, {"9", "6", "1"}};
    for (const Case& c : cases) {
        // Count: start, end, keyword, kind.
        Json j(AnswerText({"getNoticeMessageCount", "", "x", "", c.kind}));
        const cJSON* item = cJSON_GetArrayItem(j.Msg(), 0);
        EXPECT_EQ(Field(item, "count"), c.count) << c.kind;
        EXPECT_EQ(Field(item, "pages"), c.pages) << c.kind;
    }
    // None at all, and exactly 14.
    {
        // The start lies after every notice. No notices means 0 pages, unlike the mail count,
        // which reports 1 page for an empty list.
        Json j(AnswerText({"getNoticeMessageCount", "2030-01-01 00:00:00", "x", "", "0"}));
        EXPECT_EQ(Field(cJSON_GetArrayItem(j.Msg(), 0), "count"), "0");
        EXPECT_EQ(Field(cJSON_GetArrayItem(j.Msg(), 0), "pages"), "0");
    }
    {
        // The start itself is excluded: R00 was created at exactly this time and drops out, which
        // leaves 14 of 15 and just fills one page.
        Json j(AnswerText({"getNoticeMessageCount", "2026-02-01 10:00:00", "x", "", "0"}));
        EXPECT_EQ(Field(cJSON_GetArrayItem(j.Msg(), 0), "count"), "14");
        EXPECT_EQ(Field(cJSON_GetArrayItem(j.Msg(), 0), "pages"), "1");
    }

    // Records: start, end, keyword, page, kind; newest first, 14 a page.
    Json page2(AnswerText({"getNoticeMessageRecords", "", "x", "", "2", "0"}));
    const cJSON* body = cJSON_GetObjectItem(cJSON_GetArrayItem(page2.Msg(), 0), "body");
    // Page 1 takes R14 down to R01, so only R00 is left for page 2.
    ASSERT_EQ(cJSON_GetArraySize(body), 1);
    const cJSON* oldest = cJSON_GetArrayItem(body, 0);
    EXPECT_EQ(Field(oldest, "itemid"), "R00");
    EXPECT_EQ(Field(oldest, "datetime"), "2026-02-01 10:00:00");
    EXPECT_EQ(Field(oldest, "fromjid"), "bob@localhost");
    EXPECT_EQ(Field(oldest, "fromname"), "name of bob@localhost");
    EXPECT_EQ(Field(oldest, "unreadmsg"), "0");
    EXPECT_EQ(Field(oldest, "ranges"), "[\"everyone\"]");
    EXPECT_EQ(Field(oldest, "messagetype"), kNotice);
    EXPECT_EQ(Field(oldest, "timestamp"), "");  // as the notice query gives it
    EXPECT_TRUE(AllStrings(page2.root));
    // Beyond the last page, and an empty end: every notice of the kind.
    EXPECT_EQ(cJSON_GetArraySize(Json(AnswerText({"getNoticeMessageRecords", "", "x", "", "3", "0"})).Msg()), 0);
    // Three drafts have no page 7. Getting all of them shows that the page number is not applied
    // when the end is empty.
    Json all(AnswerText({"getNoticeMessageRecords", "", "", "", "7", "2"}));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetArrayItem(all.Msg(), 0), "body")), 3);
    // Sent by the user only.
    Json sent(AnswerText({"getNoticeMessageRecords", "", "x", "", "1", "1"}));
    const cJSON* sentBody = cJSON_GetObjectItem(cJSON_GetArrayItem(sent.Msg(), 0), "body");
    ASSERT_EQ(cJSON_GetArraySize(sentBody), 2);
    // S2 was sent an hour after S1 and so comes first; the even newer S3 is missing because carol
    // sent it.
    EXPECT_EQ(Field(cJSON_GetArrayItem(sentBody, 0), "itemid"), "S2");
}

TEST_F(HistoryNoticeMailTest, NoticeOfTodayShowsItsTimeOfDay) {
    // The date is dropped only from a time of today written with slashes: T1 is shown as
    // "08:09:10", while T2, with the same moment written with dashes, keeps its full text.
    const std::string today = Today("%Y/%m/%d") + " 08:09:10";
    AddNotice("T1", false, "0", "bob@localhost", today);
    AddNotice("T2", false, "0", "bob@localhost", Today("%Y-%m-%d") + " 08:09:10");
    Json j(AnswerText({"getNoticeMessageRecords", "", "", "", "1", "0"}));
    std::map<std::string, std::string> shown;
    const cJSON* item;
    cJSON_ArrayForEach(item, cJSON_GetObjectItem(cJSON_GetArrayItem(j.Msg(), 0), "body"))
        shown[Field(item, "itemid")] = Field(item, "datetime");
    EXPECT_EQ(shown["T1"], "08:09:10");
    EXPECT_EQ(shown["T2"], Today("%Y-%m-%d") + " 08:09:10");  // other separators: whole
}

TEST_F(HistoryNoticeMailTest, NoticeCommandsGoToTheMainProgram) {
    std::string answer;
    ASSERT_TRUE(Answer({"showNoticeInfo", "N1"}, answer));
    EXPECT_EQ(answer, "");
    Work("cancelNotice", {"N2"});
    Work("deleteDraftNotice", {"N3"});
    pane_->EditDraftNotice("N4");
    // The size is asserted before the loop indexes the records, and the loop compares position by
    // position, so the order of the commands is checked as well.
    ASSERT_EQ(mains_.size(), 4u);
    const char* expected[][2] = {{"show_notice_wnd", "N1"},
                                 {"cancel_notice", "N2"},
                                 {"delete_draft_notice", "N3"},
                                 {"edit_draft_notice_wnd", "N4"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(mains_[i].command, expected[i][0]);
        EXPECT_EQ(mains_[i].text, expected[i][1]);
        EXPECT_EQ(mains_[i].n, 0);
    }
}

// ---- Before login ------------------------------------------------------------------

TEST_F(HistoryNoticeMailTest, WithoutAStoreNothingIsAnsweredOrPosted) {
    AddMail(1);
    storeOn_ = false;
    EXPECT_EQ(AnswerText({"getMailAccount"}), "");
    EXPECT_EQ(AnswerText({"getNoticeMessageCount", "", "x", "", "0"}), "");
    EXPECT_EQ(AnswerText({"getNoticeMessageRecords", "", "x", "", "1", "0"}), "");
    Work("openMailListInfo", {"1", "", "", "x", "", "1"});
    Work("getAllMailListCount", {"1", "", "", "x", ""});
    Work("getAllMailContacts", {"1"});
    Work("openMailContent", {"EM_alice@example.com_00001", "OpenFromMain"});
    pane_->DeleteMail("EM_alice@example.com_00001", true);
    EXPECT_TRUE(pages_.empty());
    storeOn_ = true;
    // The deletion above ran while the pane had no store. The mail is still there, so the request
    // was dropped and not carried out or kept for later.
    EXPECT_EQ(db_->GetMsgById("EM_alice@example.com_00001", false)->messageid,
              "EM_alice@example.com_00001");
}

// ---- Mail lists ----------------------------------------------------------------------

TEST_F(HistoryNoticeMailTest, MailCountPages) {
    struct Case {
        int mails;
        const char* pages;
    } cases[] = {{0, "1"}, {14, "1"}, {15, "2"}};
    // Mails are added up to each case's number and never removed, so the cases have to stay in
    // ascending order.
    int added = 0;
    for (const Case& c : cases) {
        while (added < c.mails) AddMail(++added);
        Clear();
        Work("getAllMailListCount", {"1", "", "", "x", ""});
        Json j(Last("JyMailObj_setMailListCount"));
        EXPECT_EQ(Field(cJSON_GetArrayItem(j.Msg(), 0), "count"), std::to_string(c.mails));
        EXPECT_EQ(Field(cJSON_GetArrayItem(j.Msg(), 0), "pages"), c.pages) << c.mails;
    }
}

TEST_F(HistoryNoticeMailTest, ListPageAndPreviousNextAcrossTheWholeList) {
    std::vector<std::string> ids;  // newest first
    // AddMail gets 1 to 30 in turn, which collects the ids oldest first; the reversal below makes
    // ids[0] mail 30 and ids[k] mail 30 - k.
    for (int n = 30; n >= 1; --n) ids.push_back(AddMail(31 - n));
    std::reverse(ids.begin(), ids.end());
    AddMail(99, "", "2");  // another account's
    AddAttachment(ids[0], WriteFile(mailDir_ + "alice/attachment/a.txt"), "");

    Work("openMailListInfo", {"1", "", "", "x", "", "1"});
    Json page(Last("JyMailObj_setMailListInfo"));
    ASSERT_EQ(cJSON_GetArraySize(page.Msg()), 14);
    const cJSON* first = cJSON_GetArrayItem(page.Msg(), 0);
    EXPECT_EQ(Field(first, "mailId"), ids[0]);
    EXPECT_EQ(Field(first, "hasAttachment"), "1");
    EXPECT_EQ(Field(cJSON_GetArrayItem(page.Msg(), 1), "hasAttachment"), "0");
    EXPECT_EQ(Field(first, "mailSummary"), "");
    EXPECT_EQ(Field(first, "readed"), "0");
    EXPECT_TRUE(AllStrings(page.root));

    using PN = std::pair<std::string, std::string>;
    // "0" stands for no neighbour on that side: the newest mail has no previous one and the oldest
    // no next one.
    EXPECT_EQ(PrevNext(ids[0]), PN("0", ids[1]));
    EXPECT_EQ(PrevNext(ids[13]), PN(ids[12], ids[14]));  // next is on page 2
    EXPECT_EQ(PrevNext(ids[14]), PN(ids[13], ids[15]));
    EXPECT_EQ(PrevNext(ids[29]), PN(ids[28], "0"));      // never shown on a page
    // This mail is in the store but belongs to account "2". Opened with "list", a mail outside the
    // kept list gets no answer at all.
    EXPECT_EQ(PrevNext("EM_alice@example.com_00099"), PN("<none>", "<none>"));

    // A list on the last page; an empty list keeps it.
    Work("openMailListInfo", {"1", "", "", "x", "", "3"});
    Work("openMailListInfo", {"1", "", "", "", "", "1"});  // an empty "before" finds nothing
    EXPECT_EQ(cJSON_GetArraySize(Json(Last("JyMailObj_setMailListInfo")).Msg()), 0);
    // The empty result above did not clear the kept list, so the neighbours from the last list
    // that had mails are still found.
    EXPECT_EQ(PrevNext(ids[29]), PN(ids[28], "0"));
    EXPECT_EQ(PrevNext(ids[28]), PN(ids[27], ids[29]));

    // A filtered list replaces it: only the mails after a time.
    Work("openMailListInfo", {"1", "", "2026-01-01 00:00:25", "x", "", "1"});
    // Mail n was created n seconds after midnight and the limit itself is excluded, so 25 seconds
    // leaves mails 26 to 30, which are ids[4] to ids[0].
    EXPECT_EQ(cJSON_GetArraySize(Json(Last("JyMailObj_setMailListInfo")).Msg()), 5);
    EXPECT_EQ(PrevNext(ids[4]), PN(ids[3], "0"));
    EXPECT_EQ(PrevNext(ids[5]), PN("<none>", "<none>"));  // not in the last list
}

TEST_F(HistoryNoticeMailTest, OneMailItsAccountAttachmentsAndRead) {
    MailSet account;
    account.user_name = "alice@example.com";
    account.alias = "";
    ASSERT_EQ(db_->InsertMailSet(account), 0);
    const std::string body = WriteFile(mailDir_ + "alice/content/1.html");
    const std::string id = AddMail(1, "hello", account.id, body);
    AddAttachment(id, mailDir_ + "alice/attachment/shown.pdf", "");
    AddAttachment(id, mailDir_ + "alice/content/inline.png", "1");

    Work("openMailContent", {id, "OpenFromMain"});
    Json j(Last("JyMailObj_setMailContent"));
    const cJSON* m = j.Msg();
    ASSERT_TRUE(cJSON_IsObject(m));
    EXPECT_EQ(Field(m, "mailOpenType"), "OpenFromMain");
    // The account has an empty alias, so the receiver's name falls back to its address.
    EXPECT_EQ(Field(m, "receiverName"), "alice@example.com");  // no alias
    EXPECT_EQ(Field(m, "receiverEmail"), "alice@example.com");
    EXPECT_EQ(Field(m, "senderEmail"), "bob@example.com");
    EXPECT_EQ(Field(m, "mailContent"), body);
    EXPECT_EQ(Field(m, "mailTitle"), "hello");
    EXPECT_EQ(Field(m, "prevMailid"), "0");
    EXPECT_EQ(Field(m, "hasAttachment"), "1");
    const cJSON* atts = cJSON_GetObjectItem(m, "MailAttachmentList");
    ASSERT_EQ(cJSON_GetArraySize(atts), 1);  // the embedded picture is not listed
    EXPECT_EQ(Field(cJSON_GetArrayItem(atts, 0), "attName"), "shown.pdf");
    EXPECT_TRUE(AllStrings(j.root));
    // Opening the mail also marked it as read in the store; AddMail leaves the status unset.
    EXPECT_EQ(db_->GetMsgById(id, false)->status, "1");

    // Not a mail, or missing: no answer.
    CAutoPtr<COaMsg> oa(new COaMsg());
    // A row of another message type, whose id exists in the store. It shows that the pane checks
    // the type and not just whether the row is found.
    oa->messageid = "OA1";
    oa->messagetype = "4";
    ASSERT_EQ(db_->insertOaMsg(oa, false), 0);
    Clear();
    Work("openMailContent", {"OA1", "OpenFromMain"});
    Work("openMailContent", {"EM_nobody_1", "OpenFromMain"});
    EXPECT_TRUE(Pages("JyMailObj_setMailContent").empty());

    // Opened from the main panel: the page is told and the window shown.
    pane_->OpenMailContent(id, account.id, "bob@example.com");
    Json open(Last("JyMailObj_openMailForMain"));
    EXPECT_EQ(Field(open.Msg(), "mailID"), id);
    EXPECT_EQ(Field(open.Msg(), "mailAccountID"), account.id);
    EXPECT_EQ(Field(open.Msg(), "senderID"), "bob@example.com");
    EXPECT_EQ(shown_, 1);
}

TEST_F(HistoryNoticeMailTest, AccountsAndContacts) {
    MailSet a, b;
    a.user_name = "zed@example.com";
    a.alias = "Zed";
    b.user_name = "amy@example.com";
    ASSERT_EQ(db_->InsertMailSet(a), 0);
    ASSERT_EQ(db_->InsertMailSet(b), 0);
    ASSERT_EQ(db_->DeleteMailSet(b.id), 0);  // no longer in use, still listed
    Json accounts(AnswerText({"getMailAccount"}));
    ASSERT_EQ(cJSON_GetArraySize(accounts.Msg()), 2);
    // Amy's account was added second and has since been deleted, yet it is listed, and before
    // Zed's, so the list does not follow the order of insertion.
    EXPECT_EQ(Field(cJSON_GetArrayItem(accounts.Msg(), 0), "email"), "amy@example.com");
    EXPECT_EQ(Field(cJSON_GetArrayItem(accounts.Msg(), 1), "alias"), "Zed");

    CEmailContact same, named;
    same.email_set_id = a.id;
    // A contact whose name is just its address is shown with the part before the "@", here
    // "carol". A real name such as "Dan D" is passed on unchanged.
    same.email = same.name = "carol@example.com";
    named.email_set_id = a.id;
    named.email = "dan@example.com";
    named.name = "Dan D";
    ASSERT_EQ(db_->InsertMailContact(same), 0);
    ASSERT_EQ(db_->InsertMailContact(named), 0);
    Work("getAllMailContacts", {a.id});
    Json contacts(Last("JyMailObj_setAllMailContacts"));
    // Collected by address because the order of the contacts is not part of what is tested.
    std::map<std::string, std::string> names;
    const cJSON* item;
    cJSON_ArrayForEach(item, contacts.Msg()) {
        names[Field(item, "email")] = Field(item, "name");
        EXPECT_EQ(Field(item, "mailAccountID"), a.id);
        EXPECT_EQ(Field(item, "photo"), "");
    }
    EXPECT_EQ(names["carol@example.com"], "carol");
    EXPECT_EQ(names["dan@example.com"], "Dan D");
}

// ---- Deleting mail -----------------------------------------------------------------

TEST_F(HistoryNoticeMailTest, DeleteModesAndConfinedFiles) {
    const std::string outside = WriteFile(home_ + "/elsewhere/keep.txt");
    struct Case {
        const char* mode;
        bool attachmentGoes;
    } cases[] = {{"0", false}, {"1", true}, {"2", true}};
    // Gives each case its own mail id and file names, so what one case left on disk or in the
    // store cannot decide the next.
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        const std::string tag = std::to_string(n);
        const std::string body = WriteFile(mailDir_ + "alice/content/" + tag + ".html");
        const std::string att = WriteFile(mailDir_ + "alice/attachment/" + tag + ".pdf");
        const std::string inl = WriteFile(mailDir_ + "alice/content/" + tag + ".png");
        const std::string id = AddMail(n, "", "1", body);
        AddAttachment(id, att, "");
        AddAttachment(id, inl, "1");
        AddAttachment(id, outside, "");  // recorded outside the mail folders
        Clear();
        pane_->DeleteMail(id, std::string(c.mode) != "0");  // the page's mode "0" keeps the files

        EXPECT_EQ(Field(Json(Last("JyMailObj_setDeleteMailResult")).Msg(), "result"), "0");
        EXPECT_FALSE(fs::exists(body)) << c.mode;
        EXPECT_EQ(fs::exists(att), !c.attachmentGoes) << c.mode;
        EXPECT_TRUE(fs::exists(inl)) << c.mode;  // embedded files are never deleted by path
        EXPECT_TRUE(fs::exists(outside)) << c.mode;
        EXPECT_TRUE(db_->GetMsgById(id, false)->messageid.empty()) << c.mode;
        EmailAttachmentList left;
        db_->SelectMailAttachmentByMailId(left, id);
        // Three attachments were recorded. Two records stay when the files are kept and none when
        // they go, so the record of the outside file is removed although the file itself stays.
        EXPECT_EQ(left.size(), c.attachmentGoes ? 0u : 2u) << c.mode;
    }
}

TEST_F(HistoryNoticeMailTest, DeleteFollowsNoLinkOutOfTheMailFolder) {
    const std::string secret = WriteFile(home_ + "/secret/data.txt");
    fs::create_directory_symlink(home_ + "/secret", mailDir_ + "alice/attachment/link");
    const std::string id = AddMail(1);
    AddAttachment(id, mailDir_ + "alice/attachment/link/data.txt", "");
    // Five steps up from "attachment" pass alice, mail, Vantro and data and end in the test's home
    // folder, so this path names the same secret file as the link above. As text it still begins
    // with the mail folder, which is why comparing prefixes would not be enough.
    AddAttachment(id, mailDir_ + "alice/attachment/../../../../../secret/data.txt", "");
    pane_->DeleteMail(id, true);
    EXPECT_TRUE(fs::exists(secret));
    // A refused file does not stop the rest: the mail's row is deleted all the same.
    EXPECT_TRUE(db_->GetMsgById(id, false)->messageid.empty());
}

TEST_F(HistoryNoticeMailTest, DeleteInTheAttachmentSettingFolder) {
    const std::string folder = home_ + "/Attachments/";
    // The folder lies outside the mail root, so the file below it can be deleted only because this
    // setting names the folder.
    ASSERT_EQ(db_->InsertUserSetValue("attachment_path_val", folder, "file"), 0);
    const std::string att = WriteFile(folder + "alice/report.pdf");
    const std::string id = AddMail(1);
    AddAttachment(id, att, "");
    pane_->DeleteMail(id, true);
    EXPECT_FALSE(fs::exists(att));
}

TEST_F(HistoryNoticeMailTest, DeleteResultTellsAFailedRowAndAMissingMail) {
    // A mail that is not in the store counts as deleted, so the result is "0" and not an error.
    pane_->DeleteMail("EM_none_1", true);
    EXPECT_EQ(Field(Json(Last("JyMailObj_setDeleteMailResult")).Msg(), "result"), "0");

    const std::string id = AddMail(1);
    // Another connection makes the store refuse to delete mail rows.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((home_ + "/data/Vantro/alice/alice@localhost").c_str(), &other), SQLITE_OK);
    // The trigger is stored in the database file itself, so it also applies to the connection the
    // pane uses and stays after this one is closed. It aborts each delete on the table, which must
    // come back as "-1".
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER keep BEFORE DELETE ON OaMsg "
                           "BEGIN SELECT RAISE(ABORT, 'kept'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    Clear();
    pane_->DeleteMail(id, true);
    EXPECT_EQ(Field(Json(Last("JyMailObj_setDeleteMailResult")).Msg(), "result"), "-1");
}

// ---- Web mail ------------------------------------------------------------------------

TEST_F(HistoryNoticeMailTest, WebMailAddressFromTheMailId) {
    struct Case {
        const char* id;
        const char* address;  // "" : nothing opened
    } cases[] = {
        {"EM_alice@example.com_17", "https://mail.example.com"},
        {"EM_a_b@corp-1.example.org_123456", "https://mail.corp-1.example.org"},
        {"EM_nodomain_5", "https://mail.nodomain"},
        {"EM_x@evil.com/path_1", ""},
        {"EM_x@evil.com:8080_1", ""},
        {"EM_x@ex ample.com_1", ""},
        {"plainid", ""},
    };
    // The domain is what follows the "@" up to the last underscore, so the underscore in "a_b"
    // does no harm; without an "@" the text between "EM_" and the last underscore is used. A
    // slash, a colon or a space in it means that nothing is opened.
    for (const Case& c : cases) {
        Clear();
        Work("openMailFirstPage", {c.id});
        if (*c.address == '\0') {
            EXPECT_TRUE(mains_.empty()) << c.id;
            continue;
        }
        ASSERT_EQ(mains_.size(), 1u) << c.id;
        EXPECT_EQ(mains_[0].command, "openMailFirstPage");
        EXPECT_EQ(mains_[0].text, c.address);
        EXPECT_EQ(mains_[0].n, 0);
    }
}

// ---- Store input -------------------------------------------------------------------

TEST_F(HistoryNoticeMailTest, SearchKeywordsMatchLiterally) {
    // "%" and "_" are wildcards in an SQL LIKE and "*" is one in GLOB. As plain characters "%"
    // finds only "50% off", "_" only "a_b" and "*" nothing; as a wildcard "%" would match all
    // five.
    const char* subjects[] = {"50% off", "a_b", "it's \"quoted\"", "plain ab", "5 off"};
    int n = 0;
    for (const char* s : subjects) {
        AddMail(++n, s);
        // The same subjects are stored as notices too, so one expected number serves all three
        // queries. The last digit of the time is n itself, which allows at most nine subjects.
        AddNotice("N" + std::to_string(n), false, "0", "bob@localhost",
                  "2026-03-01 10:00:0" + std::to_string(n), s);
    }
    struct Case {
        const char* keyword;
        int matches;
    } cases[] = {{"%", 1}, {"_", 1}, {"'", 1}, {"\"quoted\"", 1}, {"0%", 1}, {"a_b", 1}, {"*", 0}, {"off", 2}};
    for (const Case& c : cases) {
        Clear();
        Work("getAllMailListCount", {"1", "", "", "x", c.keyword});
        EXPECT_EQ(Field(cJSON_GetArrayItem(Json(Last("JyMailObj_setMailListCount")).Msg(), 0), "count"),
                  std::to_string(c.matches))
            << c.keyword;
        Work("openMailListInfo", {"1", "", "", "x", c.keyword, "1"});
        EXPECT_EQ(cJSON_GetArraySize(Json(Last("JyMailObj_setMailListInfo")).Msg()), c.matches) << c.keyword;
        Json count(AnswerText({"getNoticeMessageCount", "", "x", c.keyword, "0"}));
        EXPECT_EQ(Field(cJSON_GetArrayItem(count.Msg(), 0), "count"), std::to_string(c.matches)) << c.keyword;
    }
}

// ---- Paths -----------------------------------------------------------------------------

TEST(HistoryPathConfinement, InsideTheFoldersOnly) {
    const std::string root = kRoot + "/confine";
    fs::create_directories(root + "/in/sub");
    fs::create_directories(root + "/out");
    fs::create_directories(root + "/inner");
    std::ofstream(root + "/in/sub/f") << "x";
    std::ofstream(root + "/out/f") << "x";
    std::ofstream(root + "/inner/f") << "x";
    // Two links that leave the folder, with different outcomes: a linked folder on the way to the
    // file is followed and so leads outside, while a link as the last part of the path is judged
    // by where the link itself lies.
    fs::create_directory_symlink(root + "/out", root + "/in/tunnel");
    fs::create_symlink(root + "/out/f", root + "/in/filelink");
    // The folder is "in", and its sibling "inner" begins with the same letters, so the check must
    // compare whole path parts and not just leading characters.
    const std::vector<std::string> roots = {root + "/in/"};
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {root + "/in/sub/f", true},
        {root + "/in/filelink", true},  // the entry itself (a link) is what would go
        {root + "/in/tunnel/f", false},
        {root + "/in/../out/f", false},
        {root + "/inner/f", false},  // a sibling whose name starts the same
        {root + "/in/sub", false},   // a folder
        {root + "/in/missing", false},
        {"in/sub/f", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPathInsideFolders(c.path, roots), c.inside) << c.path;
}

}  // namespace
