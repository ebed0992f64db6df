// Steps shared by end-to-end tests that run two client drivers against one
// stack: logging in as a new user would, waiting for the main panel and the
// directory, reading a user's store, ending cleanly.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ClientDriver.h"
#include "Polling.h"
#include "StackFixture.h"

namespace e2e {

// One stack for the binary (made by the test's SetUpTestSuite) and the two
// drivers of a test, each in the test's own temporary folder.
class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!s_stack || !s_stack->error().empty()) GTEST_SKIP() << "no stack";
        char pattern[] = "/tmp/vantro-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        a_.reset();
        b_.reset();
        if (!HasFailure() && !root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }

    // The CA file the drivers' computer trusts (the stack's by default).
    virtual std::string TrustedCa() const { return s_stack->caFile(); }

    std::unique_ptr<ClientDriver> NewDriver(const std::string& name) {
        auto d = std::make_unique<ClientDriver>(name, root_ + "/" + name, TrustedCa());
        EXPECT_TRUE(d->Start()) << d->Log();
        return d;
    }

    // Ends a driver as a session end does and checks it left nothing behind.
    static void StopCleanly(ClientDriver& d) {
        EXPECT_EQ(d.Stop(60000), 0) << d.Log();  // room for the resolver's idle threads
        EXPECT_EQ(d.ThreadsLeft(), 0) << d.Log();
        const std::string log = d.Log();
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }

    // What the login page does for a user of a new computer: it reads the
    // configuration twice (the first read makes the file), the user types
    // the server and logs in with "remember me".
    static void LogIn(ClientDriver& d, const std::string& account) {
        ASSERT_GE(d.WaitLoad("login.html"), 0) << d.Log();
        d.Call("login.html", {"get"});
        d.Call("login.html", {"get"});
        ASSERT_EQ(d.Call("login.html", {"setsys", "127.0.0.1", std::to_string(s_stack->xmppPort()), "zh_cn", "0", "0"}),
                  "0");
        d.Call("login.html", {"login", account, s_stack->options().password, "", 1, 0, 0, 1, ""});
    }

    // The main panel's page asks for its list once it has the user, as the
    // real page does; the panel then shows and the login window goes.
    static void WaitForMainPanel(ClientDriver& d) {
        ASSERT_GE(d.WaitTold("jy_index.html", "JyObject_setCurrentUserInfo", nullptr, 60000), 0) << d.Log();
        d.Call("jy_index.html", {"getHistoryMessage", "ALL"});
        ASSERT_TRUE(WaitUntil([&] { return d.Visible("MainPanelWnd") == "1" && d.Visible("LoginWnd") == "0"; }))
            << "panel " << d.Visible("MainPanelWnd") << ", login " << d.Visible("LoginWnd");
    }

    // A and B log in and wait for their whole directory and the seeded
    // groups: nobody is looked up before it is there.
    void LogInBoth(std::string stores[2]) {
        a_ = NewDriver("a");
        b_ = NewDriver("b");
        ClientDriver* drivers[2] = {a_.get(), b_.get()};
        for (int i = 0; i < 2; ++i) LogIn(*drivers[i], s_stack->accounts()[size_t(i)]);
        for (ClientDriver* d : drivers) WaitForMainPanel(*d);
        const std::string people = std::to_string(s_stack->org().PeopleCount());
        const std::string groups = std::to_string(s_stack->groups().size());
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    stores[i] = StoreFile(*drivers[i]);
                    return !stores[i].empty() &&
                           Query(stores[i], "SELECT COUNT(DISTINCT jid) FROM OrgMemberInfo") == people &&
                           Query(stores[i], "SELECT COUNT(*) FROM OaJyGroupInfo") == groups;
                },
                60000))
                << drivers[i]->name();
        }
    }

    static bool WaitUntil(const std::function<bool()>& pred, int ms = 30000) { return e2e::WaitUntil(pred, ms); }
    static std::string ReadText(const std::string& path) { return e2e::ReadText(path); }

    // The user's store: the one SQLite file under the driver's data folder.
    static std::string StoreFile(const ClientDriver& d) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(d.home() + "/data", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            if (ReadText(it->path().string()).rfind(std::string("SQLite format 3\0", 16), 0) == 0)
                return it->path().string();
        }
        return std::string();
    }

    // The first column of the first row of a query on a store, read-only;
    // the values are bound in order. "" without a row, "<error>" on failure.
    static std::string Query(const std::string& file, const std::string& sql,
                             const std::vector<std::string>& values = {}) {
        sqlite3* db = nullptr;
        std::string out = "<error>";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
                for (size_t i = 0; i < values.size(); ++i)
                    sqlite3_bind_text(st, int(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
                const int rc = sqlite3_step(st);
                if (rc == SQLITE_ROW) {
                    const unsigned char* t = sqlite3_column_text(st, 0);
                    out = t ? reinterpret_cast<const char*>(t) : "";
                } else if (rc == SQLITE_DONE) {
                    out = "";
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }

    // Whether a JSON text holds, at any depth, an object with key = value.
    static bool JsonHas(const std::string& json, const std::string& key, const std::string& value) {
        cJSON* root = cJSON_Parse(json.c_str());
        const bool found = Holds(root, key, value);
        cJSON_Delete(root);
        return found;
    }

    // The driver's latest reports, one a line (for failure messages).
    static std::string Trail(ClientDriver& d, size_t count = 40) {
        const std::vector<ClientDriver::Fields> reports = d.Reports();
        std::string out = "\n--- " + d.name() + ":\n";
        for (size_t i = reports.size() > count ? reports.size() - count : 0; i < reports.size(); ++i) {
            std::string line;
            for (const std::string& f : reports[i]) line += (line.empty() ? "" : " | ") + f.substr(0, 300);
            out += line + "\n";
        }
        return out;
    }

    static TestStack* s_stack;
    std::string root_;
    std::unique_ptr<ClientDriver> a_, b_;

private:
    static bool Holds(const cJSON* node, const std::string& key, const std::string& value) {
        if (!node) return false;
        if (node->string && key == node->string && cJSON_IsString(node) && value == node->valuestring) return true;
        for (const cJSON* c = node->child; c; c = c->next)
            if (Holds(c, key, value)) return true;
        return false;
    }
};

inline TestStack* StackTest::s_stack = nullptr;

}  // namespace e2e
