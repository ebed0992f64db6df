// What every end-to-end test binary shares: one stack of the whole company
// for the binary, two client drivers per test in a folder of their own, and
// the steps a user takes to get to the main panel; reading a user's store.
#pragma once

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
#include <vector>

#include "ClientDriver.h"
#include "Polling.h"
#include "StackFixture.h"

namespace e2e {

// The user's store: the one SQLite file under the driver's data folder that
// holds the directory.
inline std::string StoreFile(const ClientDriver& d) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(d.home() + "/data", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        char head[16] = {};
        in.read(head, sizeof head);
        if (in.gcount() == 16 && std::string(head, 16) == std::string("SQLite format 3\0", 16))
            return it->path().string();
    }
    return std::string();
}

// The first column of the first row of a query on a store, read-only; the
// values are bound in order. "" without a row, "<error>" on failure.
inline std::string Query(const std::string& file, const std::string& sql, const std::vector<std::string>& values = {}) {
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

// One stack of 200 people for the whole binary; a, b: the drivers of a test.
class StackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartStack(2); }
    // A binary that needs more accounts hides SetUpTestSuite with its own.
    static void StartStack(int accounts) {
        TestStack::Options o;
        o.members = 200;
        o.accounts = accounts;
        s_stack = new TestStack(o);
        ASSERT_TRUE(s_stack->Start()) << s_stack->error();
    }
    static void TearDownTestSuite() {
        delete s_stack;
        s_stack = nullptr;
    }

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
    // Whether a user's store holds the whole directory.
    virtual bool DirectoryLoaded(const std::string& store) const {
        return Query(store, "SELECT COUNT(DISTINCT jid) FROM OrgMemberInfo") ==
               std::to_string(s_stack->org().PeopleCount());
    }

    std::unique_ptr<ClientDriver> NewDriver(const std::string& name) {
        auto d = std::make_unique<ClientDriver>(name, root_ + "/" + name, TrustedCa());
        EXPECT_TRUE(d->Start()) << d->Log();
        return d;
    }

    // Ends a driver as a session end does and checks it left nothing behind.
    void StopCleanly(ClientDriver& d) {
        EXPECT_EQ(d.Stop(60000), 0) << d.Log();  // room for the resolver's idle threads
        EXPECT_EQ(d.ThreadsLeft(), 0) << d.Log();
        const std::string log = d.Log();
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }

    // What the login page does for a user of a new computer: it reads the
    // configuration (the first read makes the file, the page reads it
    // again), the user types the server and logs in with "remember me".
    void LogIn(ClientDriver& d, const std::string& account) {
        ASSERT_GE(d.WaitLoad("login.html"), 0) << d.Log();
        d.Call("login.html", {"get"});
        d.Call("login.html", {"get"});
        // The language the program speaks (as the page's choice shows it):
        // another one would restart the program.
        const std::string language = d.Call("login.html", {"getLanguageType"});
        ASSERT_EQ(d.Call("login.html", {"setsys", "127.0.0.1", std::to_string(s_stack->xmppPort()), language, "0", "0"}),
                  "0");
        d.Call("login.html", {"login", account, s_stack->options().password, "", 1, 0, 0, 1, ""});
    }

    // The main panel's page asks for its list once it has the user, as the
    // real page does; the panel then shows and the login window goes.
    void WaitForMainPanel(ClientDriver& d) {
        ASSERT_GE(d.WaitTold("jy_index.html", "JyObject_setCurrentUserInfo", nullptr, 60000), 0) << d.Log();
        d.Call("jy_index.html", {"getHistoryMessage", "ALL"});
        ASSERT_TRUE(WaitUntil([&] { return d.Visible("MainPanelWnd") == "1" && d.Visible("LoginWnd") == "0"; }))
            << "panel " << d.Visible("MainPanelWnd") << ", login " << d.Visible("LoginWnd");
    }

    // A (the first account) and B (the second, or the one given) log in
    // and wait for their whole directory: nobody is looked up before it is
    // there.
    void LogInBoth(std::string stores[2], size_t bAccount = 1) {
        a_ = NewDriver("a");
        b_ = NewDriver("b");
        ClientDriver* drivers[2] = {a_.get(), b_.get()};
        for (int i = 0; i < 2; ++i) LogIn(*drivers[i], s_stack->accounts()[i == 0 ? 0 : bAccount]);
        for (ClientDriver* d : drivers) WaitForMainPanel(*d);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    stores[i] = StoreFile(*drivers[i]);
                    return !stores[i].empty() && DirectoryLoaded(stores[i]);
                },
                60000))
                << drivers[i]->name();
        }
    }

    static inline TestStack* s_stack = nullptr;
    std::string root_;
    std::unique_ptr<ClientDriver> a_, b_;
};

}  // namespace e2e
