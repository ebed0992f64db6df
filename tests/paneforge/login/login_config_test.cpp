// The login window's jy.cfg as files on disk: the first "get", repairs,
// the page's user list, system options, addresses, saved users, a broken
// file, two threads editing at once; and the credential text.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "../foundation/test_env.h"
#include "Codecs.h"
#include "ConfigFile.h"
#include "LoginWndManage.h"
#include "ShellHelpers.h"
#include "globalization.h"

namespace {

// One call of the main callback, copied into strings because the pointers it gets need not outlive
// the call. A null data is stored as "", so a test cannot tell null from an empty text.
struct Raised {
    std::string cmd, data;
    int n;
};
// Held by both RecordMain and Taken, so a callback on another thread cannot grow the list while it
// is being moved out.
std::mutex g_raisedLock;
std::vector<Raised> g_raised;

// Given to the manager as its main callback. A null cmd is not handled, only a null data is.
int RecordMain(void* cmd, void* data, int n) {
    std::lock_guard<std::mutex> g(g_raisedLock);
    g_raised.push_back({static_cast<const char*>(cmd), data ? static_cast<const char*>(data) : "", n});
    return 0;
}

// Hands out what was raised since the last call and leaves the list empty. The std::move is needed
// because a global is not moved by a plain return: a copy would stay behind and be counted again
// by the next call.
std::vector<Raised> Taken() {
    std::lock_guard<std::mutex> g(g_raisedLock);
    return std::move(g_raised);
}

// Frees the whole tree from its root. The plain cJSON pointers in the tests are borrowed from such
// a root and end with it.
struct JsonDeleter {
    void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Gives a null Json when the text does not parse. The cJSON getters accept null and return null,
// so a bad text shows up as absent values further on.
Json Parse(const std::string& text) { return Json(cJSON_Parse(text.c_str())); }

// "SYS" is an array whose first element holds the system options. A missing step gives null, and
// the result still belongs to root.
cJSON* Sys(cJSON* root) { return cJSON_GetArrayItem(cJSON_GetObjectItem(root, "SYS"), 0); }

// A missing key and a value that is not a string both give "<absent>", which keeps them apart from
// a stored "". cJSON_GetObjectItem ignores case, so a key in other letters would match too.
std::string Str(const cJSON* o, const char* key) {
    const char* v = cJSON_GetStringValue(cJSON_GetObjectItem(o, key));
    return v ? v : "<absent>";
}

// The member names in their stored order, so that tests can check the order as well as the set.
// Only for objects: the elements of an array have no name to copy.
std::vector<std::string> Keys(const cJSON* o) {
    std::vector<std::string> keys;
    for (const cJSON* c = o ? o->child : nullptr; c; c = c->next) keys.push_back(c->string);
    return keys;
}

// EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this function has one
// to return.
std::string Scrambled(const std::string& text) {
    std::string out;
    EXPECT_TRUE(ScrambleText(text, out));
    return out;
}

// Puts the manager's life inside that of TempHome: created after the base has set up, deleted
// before the base tears down.
class LoginConfigTest : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // The record is a global of the process, so calls left by an earlier test are dropped
        // here.
        Taken();
        login_ = new CLoginWndManage();
        login_->SetMainCallbackFunc(RecordMain);
    }
    void TearDown() override {
        delete login_;
        TempHome::TearDown();
    }
    std::string ConfigText() { return ReadWholeFile(GetConfigFilePath()); }
    Json Config() { return Parse(ConfigText()); }
    // Makes the folder first, because a test may store its file before any "get" has created one.
    void WriteConfig(const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(GetConfigFilePath()).parent_path());
        WriteWholeFile(GetConfigFilePath(), text);
    }

    CLoginWndManage* login_ = nullptr;
};

TEST_F(LoginConfigTest, FirstGetWritesAndReturnsTheDefault) {
    const std::string json = login_->GetConfJson();
    EXPECT_EQ(json, MakeDefaultConfigText());
    EXPECT_EQ(ConfigText(), json);
    // The mask leaves the nine access bits, so this demands exactly 0600: the owner reads and
    // writes, nobody else does anything.
    EXPECT_EQ(std::filesystem::status(GetConfigFilePath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(Taken().empty());  // no "language_set_default"
    EXPECT_EQ(login_->GetServerHost(), "");
    EXPECT_EQ(login_->GetServerPort(), 0);
    // The operations that need a file: there is one now.
    EXPECT_EQ(login_->DeleteIp("x:1"), 0);
}

TEST_F(LoginConfigTest, TwoLanguagesAreRepairedAndUsersComeLastLoginFirst) {
    // Scrambled at run time and spliced into the stored text, so the test does not depend on what
    // the scrambler's output looks like.
    const std::string secret = Scrambled("s3cret");
    // Each user stands for one password case: "old" is scrambled with password_savestype "1",
    // "new" has no such member, "tie" has "0". "old" and "tie" share a toptime to test the order
    // of equals, and only "new" has a skin.
    const std::string stored = R"({"SYS":[{"address":[],"default_address":{"ip":"im.example:5333"},
 "language":[{"key":"en_us","value":"English"},{"key":"zh_cn","value":"x"}],"default_language":"en_us",
 "select_windows_run":"0","is_first_link_inputip":"0"}],
 "USR":[{"select_login":"0","select_password":"1","name":"old","password":")" + secret +
                               R"(","password_savestype":"1","login_status":"1","photo":"p1","open_oa":"0",
   "toptime":"2024/01/02 09:00:00","jid":"old@im"},
  {"select_login":"1","select_password":"1","name":"new","password":"kept-as-is","login_status":"3",
   "photo":"p2","open_oa":"1","skin":"red","toptime":"2024/03/01 08:00:00","extra":"x"},
  {"select_login":"0","select_password":"1","name":"tie","password":"plain","password_savestype":"0",
   "login_status":"1","photo":"p3","open_oa":"0","toptime":"2024/01/02 09:00:00"}]})";
    WriteConfig(stored);

    Json page = Parse(login_->GetConfJson());
    ASSERT_TRUE(page);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(Sys(page.get()), "language")), 3);
    cJSON* users = cJSON_GetObjectItem(page.get(), "USR");
    ASSERT_EQ(cJSON_GetArraySize(users), 3);
    // Newest first; equal times keep the file's order.
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 0), "name"), "new");
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 1), "name"), "old");
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 2), "name"), "tie");
    // Saved with the scrambler: plain for the page; otherwise as stored.
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 1), "password"), "s3cret");
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 0), "password"), "kept-as-is");
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 2), "password"), "plain");
    // "old" has no skin in the file, and the page gets an empty one instead of no member.
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 1), "skin"), "");
    // The members the page gets, in this order. "new" also has "extra" in the file, which must not
    // come through.
    const std::vector<std::string> nine = {"select_login", "select_password", "name",   "password", "login_status",
                                           "photo",        "open_oa",         "skin",   "toptime"};
    EXPECT_EQ(Keys(cJSON_GetArrayItem(users, 0)), nine);

    // On disk: three languages, the users exactly as stored.
    Json disk = Config();
    // The users are compared as parsed trees, so a change of spacing by the rewrite does not
    // matter.
    Json before = Parse(stored);
    cJSON* languages = cJSON_GetObjectItem(Sys(disk.get()), "language");
    ASSERT_EQ(cJSON_GetArraySize(languages), 3);
    // The stored name "x" of zh_cn is replaced as well, not only the missing third language added.
    EXPECT_EQ(Str(cJSON_GetArrayItem(languages, 1), "value"), "中文(简体)");
    EXPECT_EQ(Str(cJSON_GetArrayItem(languages, 2), "value"), "中文(繁體)");
    EXPECT_TRUE(cJSON_Compare(cJSON_GetObjectItem(disk.get(), "USR"), cJSON_GetObjectItem(before.get(), "USR"), true));

    // "im.example:5333" is split into host and port, and the "get" alone is enough to set both.
    EXPECT_EQ(login_->GetServerHost(), "im.example");
    EXPECT_EQ(login_->GetServerPort(), 5333);
    auto raised = Taken();
    // A file that was already there raises its language once, with 0 as the number; "setsys"
    // raises it with 1.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].cmd, "language_set_default");
    EXPECT_EQ(raised[0].data, "en_us");
    EXPECT_EQ(raised[0].n, 0);
}

TEST_F(LoginConfigTest, SetsysRefreshesOrAppendsAnAddressAndDeleteipClearsTheDefault) {
    // Without a file: -1, but the address is kept for the login.
    EXPECT_EQ(login_->SetSysCfg("im.example", "5222", "zh_tw", "0", "1"), -1);
    EXPECT_EQ(login_->GetServerHost(), "im.example");
    EXPECT_EQ(login_->GetServerPort(), 5222);
    EXPECT_TRUE(Taken().empty());

    // Creates the default file, after which the same call succeeds.
    login_->GetConfJson();
    EXPECT_EQ(login_->SetSysCfg("im.example", "5222", "zh_tw", "0", "1"), 0);
    Json cfg = Config();
    cJSON* sys = Sys(cfg.get());
    cJSON* list = cJSON_GetObjectItem(sys, "address");
    ASSERT_EQ(cJSON_GetArraySize(list), 1);
    // A new address gets these three members, with the captcha mark at "0".
    EXPECT_EQ(Keys(cJSON_GetArrayItem(list, 0)), (std::vector<std::string>{"ip", "toptime", "has_captcha"}));
    EXPECT_EQ(Str(cJSON_GetArrayItem(list, 0), "has_captcha"), "0");
    EXPECT_EQ(Str(cJSON_GetObjectItem(sys, "default_address"), "ip"), "im.example:5222");
    EXPECT_EQ(Str(sys, "default_language"), "zh_tw");
    EXPECT_EQ(Str(sys, "select_windows_run"), "0");
    EXPECT_EQ(Str(sys, "is_first_link_inputip"), "1");
    auto raised = Taken();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].cmd, "language_set_default");
    EXPECT_EQ(raised[0].data, "zh_tw");
    EXPECT_EQ(raised[0].n, 1);

    // A known address only gets a new time (the session's marks stay).
    ASSERT_TRUE(SetAddressMembers("im.example:5222", {{"toptime", "2000/01/01 00:00:00"}, {"has_captcha", "1"}}));
    // A second address, so that the next call has to find the first one by its text and not just
    // take the last entry.
    EXPECT_EQ(login_->SetSysCfg("second", "5223", "zh_tw", "0", "1"), 0);
    EXPECT_EQ(login_->SetSysCfg("im.example", "5222", "en_us", "0", "0"), 0);
    // Assigning cfg frees the old tree, so list, and later sys, must be fetched again before use.
    cfg = Config();
    list = cJSON_GetObjectItem(Sys(cfg.get()), "address");
    ASSERT_EQ(cJSON_GetArraySize(list), 2);
    // The refreshed entry keeps its place at index 0; only the time set to the year 2000 above is
    // replaced.
    EXPECT_NE(Str(cJSON_GetArrayItem(list, 0), "toptime"), "2000/01/01 00:00:00");
    EXPECT_EQ(Str(cJSON_GetArrayItem(list, 0), "has_captcha"), "1");

    // The last "setsys" made this address the default one, so removing it must empty the default
    // too.
    EXPECT_EQ(login_->DeleteIp("im.example:5222"), 0);
    cfg = Config();
    sys = Sys(cfg.get());
    list = cJSON_GetObjectItem(sys, "address");
    ASSERT_EQ(cJSON_GetArraySize(list), 1);
    EXPECT_EQ(Str(cJSON_GetArrayItem(list, 0), "ip"), "second:5223");
    EXPECT_EQ(Str(cJSON_GetObjectItem(sys, "default_address"), "ip"), "");
}

TEST_F(LoginConfigTest, SavedUsersAreWrittenAsTheLoginSays) {
    login_->GetConfJson();
    struct Case {
        const char* name;
        const char* password;
        const char* remember;
        bool scrambled;  // else stored as ""
    };
    // A password is stored only if it was typed and remember is "1". In the other two cases the
    // stored text is empty.
    const Case cases[] = {
        {"kept", "pw one", "1", true},
        {"forgotten", "pw two", "0", false},
        {"empty", "", "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoginWndManage::LoginInputs in;
        in.name = c.name;
        in.password = c.password;
        in.remember = c.remember;
        in.selectLogin = "1";
        in.openOa = "0";
        in.status = "2";
        // KeepLoginInputs hands over the inputs and SetUsrCfg writes them, so the order matters.
        // Each name is new here, so each round appends an entry.
        login_->KeepLoginInputs(in);
        login_->SetUsrCfg();
        const std::string stored = GetUserConfig(c.name, "password");
        if (c.scrambled) {
            std::string plain;
            ASSERT_TRUE(UnscrambleText(stored, plain));
            EXPECT_EQ(plain, c.password);
        } else {
            EXPECT_EQ(stored, "");
        }
        // Set to "1" in all three cases, even when the stored password is empty.
        EXPECT_EQ(GetUserConfig(c.name, "password_savestype"), "1");
        EXPECT_EQ(GetUserConfig(c.name, "photo"), "css/images/person");
        EXPECT_EQ(login_->GetSkin(), "blue");
    }
    // Searches the whole file, so the typed text may not stand under another member either.
    EXPECT_EQ(ConfigText().find("pw one"), std::string::npos);

    // An existing entry: refreshed in place, its skin taken over.
    login_->SetUserSkin("kept", "green");
    // The other inputs stay at their defaults; name, password and remember are what this step is
    // about.
    CLoginWndManage::LoginInputs in;
    in.name = "kept";
    in.password = "pw one";
    in.remember = "0";
    login_->KeepLoginInputs(in);
    login_->SetUsrCfg();
    EXPECT_EQ(login_->GetSkin(), "green");
    // Logging in with remember "0" also clears the password that the first login had stored.
    EXPECT_EQ(GetUserConfig("kept", "password"), "");
    Json cfg = Config();
    // Three as before: "kept" was updated and not added again. It was written first, so it is
    // still at index 0.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cfg.get(), "USR")), 3);
    EXPECT_EQ(Keys(cJSON_GetArrayItem(cJSON_GetObjectItem(cfg.get(), "USR"), 0)).back(), "jid");
}

TEST_F(LoginConfigTest, DeleteUsrOfADoubledNameRemovesTheFirst) {
    // The member "n" tells the twins apart: with "1" gone, "other" moves to index 0 and the twin
    // with "2" to index 1.
    WriteConfig(R"({"SYS":[{}],"USR":[{"name":"twin","n":"1"},{"name":"other"},{"name":"twin","n":"2"}]})");
    EXPECT_EQ(login_->DeleteUsr("twin"), 0);
    Json cfg = Config();
    cJSON* users = cJSON_GetObjectItem(cfg.get(), "USR");
    ASSERT_EQ(cJSON_GetArraySize(users), 2);
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 0), "name"), "other");
    EXPECT_EQ(Str(cJSON_GetArrayItem(users, 1), "n"), "2");
}

// The edits refuse a file they cannot parse and leave it as it is. Only the "get" moves it aside
// and writes a new one.
TEST_F(LoginConfigTest, ABrokenFileIsKeptAsideNeverLost) {
    WriteConfig("{\"SYS\": [ broken");
    EXPECT_EQ(login_->SetSysCfg("h", "1", "zh_cn", "0", "0"), -1);
    EXPECT_EQ(login_->DeleteUsr("x"), -1);
    EXPECT_EQ(login_->DeleteIp("h:1"), -1);
    // Checked before the "get", because that call replaces the file.
    EXPECT_EQ(ConfigText(), "{\"SYS\": [ broken");

    EXPECT_EQ(login_->GetConfJson(), MakeDefaultConfigText());
    EXPECT_EQ(ConfigText(), MakeDefaultConfigText());
    int aside = 0;
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(GetConfigFilePath()).parent_path()))
        if (e.path().filename().string().rfind("jy.cfg.broken-", 0) == 0) {
            ++aside;
            EXPECT_EQ(ReadWholeFile(e.path().string()), "{\"SYS\": [ broken");
        }
    // Exactly one copy: the three refused edits made none of their own.
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(Taken().empty());
}

// A settings file that cannot be read, as the demo's set-up wrote it (its
// server, its CA, the login) and then damaged: the login page says where it
// was kept, and the fresh file keeps what could still be read of it.
TEST_F(LoginConfigTest, AnUnreadableFileIsSaidOnThePageAndWhatCouldBeReadIsKept) {
    const std::string demo = R"({
	"SYS":	[{
			"address":	[{
					"ip":	"localhost:40231",
					"toptime":	"2026-01-01 10:00:00",
					"has_captcha":	"0"
				}],
			"default_address":	{
				"ip":	"localhost:40231"
			},
			"default_language":	"en_us",
			"select_windows_run":	"0",
			"ca_file":	"/home/demo/run/demo/ca.pem"
		}],
	"USR":	[{
			"name":	"alice",
			"select_login":	"1",
			"skin":	"blue"
		}]
})";
    // The damage is placed by searching for names in the text, so it stays at the right spot when
    // the sample above is edited.
    const size_t users = demo.find("\"USR\"");
    std::string junkOverUsers = demo;
    // Bytes from 0x80 to 0xE3 (128 + 99), so no quote, bracket or other ASCII character is left
    // after the "SYS" part.
    for (size_t i = users; i < junkOverUsers.size(); ++i) junkOverUsers[i] = char(0x80 + i % 100);
    // The flags say which parts must survive. The half-written case cuts 8 characters from the
    // start of "alice" with its quotes, 7 for the name and one for the comma, so the user's name
    // is still complete while the rest of the entry is gone.
    const struct {
        const char* what;
        std::string text;  // "<dir>": a folder in its place
        bool server, ca, user;
    } cases[] = {
        {"half written", demo.substr(0, demo.find("\"alice\"") + 8), true, true, true},
        {"junk over the users", junkOverUsers, true, true, false},
        {"garbage", std::string("\x01\x02\xff garbage \"x", 14), false, false, false},
        {"empty", "", false, false, false},
        {"a folder", "<dir>", false, false, false},
    };
    std::unique_ptr<CGlobalization> texts(CreateGlobalization("en_us"));
    // The manager gets a plain pointer while texts owns the object. It is set back to null at the
    // end, because texts dies with the test body and the manager only in TearDown.
    login_->SetGlobalization(texts.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the whole folder, or the copies set aside by earlier cases would be counted
        // again.
        std::filesystem::remove_all(std::filesystem::path(GetConfigFilePath()).parent_path());
        if (c.text == "<dir>")
            std::filesystem::create_directories(GetConfigFilePath());
        else
            WriteConfig(c.text);

        Json page = Parse(login_->GetConfJson());
        std::vector<std::string> kept;
        for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(GetConfigFilePath()).parent_path()))
            if (e.path().filename().string().rfind("jy.cfg.broken-", 0) == 0) kept.push_back(e.path().string());
        // ASSERT, because kept[0] is read next.
        ASSERT_EQ(kept.size(), 1u);
        const std::string aside = kept[0];
        // A folder has no text to compare; for that case only its being set aside is checked.
        if (c.text != "<dir>") {
            EXPECT_EQ(ReadWholeFile(aside), c.text) << "kept as it was";
        }
        const std::string word = Str(page.get(), "cfg_set_aside");
        EXPECT_NE(word.find(aside), std::string::npos) << word;

        Json fresh = Config();
        ASSERT_TRUE(fresh);
        cJSON* sys = Sys(fresh.get());
        // What could not be recovered has the default's value: an empty address here, an empty
        // list below.
        EXPECT_EQ(Str(cJSON_GetObjectItem(sys, "default_address"), "ip"), c.server ? "localhost:40231" : "");
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(sys, "address")), c.server ? 1 : 0);
        EXPECT_EQ(Str(sys, "ca_file"), c.ca ? "/home/demo/run/demo/ca.pem" : "<absent>");
        cJSON* saved = cJSON_GetObjectItem(fresh.get(), "USR");
        EXPECT_EQ(cJSON_GetArraySize(saved), c.user ? 1 : 0);
        if (c.user) {
            EXPECT_EQ(Str(cJSON_GetArrayItem(saved, 0), "name"), "alice");
        }
        // The page shows what the fresh file holds.
        EXPECT_EQ(Str(cJSON_GetObjectItem(Sys(page.get()), "default_address"), "ip"), c.server ? "localhost:40231" : "");
    }
    login_->SetGlobalization(nullptr);
}

// Every edit adds an entry with a name of its own. If two edits read the same old file, the later
// write would drop the earlier entry, and a count would fall below 15.
TEST_F(LoginConfigTest, UserAndSystemEditsFromTwoThreadsLoseNothing) {
    login_->GetConfJson();
    // A manager of its own for the second thread, so the edits must be kept apart across objects
    // and not just within one.
    CLoginWndManage other;
    constexpr int kEach = 15;
    std::thread users([&] {
        for (int i = 0; i < kEach; ++i) {
            CLoginWndManage::LoginInputs in;
            in.name = "user" + std::to_string(i);
            in.password = "pw";
            in.remember = "1";
            other.KeepLoginInputs(in);
            other.SetUsrCfg();
        }
    });
    for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(login_->SetSysCfg("host" + std::to_string(i), "5222", "zh_cn", "0", "0"), 0);
    // Joined before the file is read, and before other, which the thread uses, goes out of scope.
    users.join();
    Json cfg = Config();
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cfg.get(), "USR")), kEach);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(Sys(cfg.get()), "address")), kEach);
}

TEST(LoginCredentialTest, TheThreeServerValueCases) {
    // The digest is made with the typed name, also in the case where the credential carries the
    // JID's user.
    const std::string digest = MakePasswordDigest("typed pw", "utf8", "alice");
    struct Case {
        const char* canLocalAuth;
        const char* rePass;
        const char* topType;
        std::string expected;
    };
    // The typed name is used only when canLocalAuth is "1" and topType is "name"; otherwise it is
    // the part of the JID before the "@". Independently of that, a non-empty rePass is taken as it
    // is, and an empty one gives way to the digest.
    const Case cases[] = {
        {"0", "srv-secret", "name", "a.jid,srv-secret"},  // the server's secret with the JID's user
        {"1", "srv-secret", "name", "alice,srv-secret"},
        {"1", "srv-secret", "", "a.jid,srv-secret"},
        {"1", "", "name", "alice," + digest},  // no server secret: the digest of the typed password
        {"", "", "", "a.jid," + digest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CLoginWndManage::MakeCredentialText("a.jid@im.example", "alice", "typed pw", c.canLocalAuth,
                                                      c.rePass, "utf8", c.topType),
                  c.expected);
    }
}

}  // namespace
