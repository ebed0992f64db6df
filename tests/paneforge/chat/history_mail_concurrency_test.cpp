// The mail list kept by the history window's mail pane is written by list
// requests and read by mail requests, each on its own worker: threads doing
// both at once on a real store must neither race nor mix two lists, and a
// logout in the middle only forgets the list.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HistoryNoticeMail.h"
#include "OADatabase.h"

using SELF_TOOLKIT::CAutoPtr;
namespace fs = std::filesystem;

namespace {

TEST(HistoryMailConcurrency, ListsAndMailsFromManyWorkers) {
    char pattern[] = "/tmp/vantro-hmc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    fs::create_directories(root + "/Vantro");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    COADatabase* raw = nullptr;
    ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
    CAutoPtr<COADatabase> db(raw);
    // Two accounts of 40 mails; a mail's id tells its account.
    for (int account = 1; account <= 2; ++account) {
        for (int n = 0; n < 40; ++n) {
            CAutoPtr<COaMsg> m(new COaMsg());
            m->messageid = "EM_a" + std::to_string(account) + "@x.org_" + std::to_string(100 + n);
            m->messagetype = "745819";
            m->createtime = "2026-01-01 10:00:" + std::to_string(10 + n);
            m->ext2 = std::to_string(account);
            m->ext5 = "0";
            ASSERT_EQ(db->insertOaMsg(m, false), 0);
        }
    }

    std::mutex m;
    std::vector<std::string> mails;  // texts of "JyMailObj_setMailContent"
    HistoryNoticeMailLinks links;
    links.store = [&] { return db; };
    links.callPage = [&](const char* function, const std::string& text) {
        if (std::string(function) != "JyMailObj_setMailContent") return;
        std::lock_guard<std::mutex> g(m);
        mails.push_back(text);
    };
    CHistoryNoticeMail pane(links);

    // The history window's worker rows "openMailListInfo" and "openMailContent".
    auto work = [&](const std::string& name, std::vector<std::string> a) {
        a.resize(6);
        if (name == "openMailListInfo") pane.SelectMailList(a[0], a[1], a[2], a[3], a[4], atoi(a[5].c_str()));
        else pane.SelectMailContent(a[0], a[1]);
    };
    work("openMailListInfo", {"1", "", "", "x", "", "1"});
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i)
                work("openMailListInfo", {std::to_string(t + 1), "", "", "x", "", std::to_string(i % 3 + 1)});
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int account = (i + t) % 2 + 1;
                work("openMailContent",
                     {"EM_a" + std::to_string(account) + "@x.org_" + std::to_string(100 + i % 40), "list"});
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
            pane.Reset();
            std::this_thread::yield();
        }
    });
    for (std::thread& th : threads) th.join();

    // Every mail shown has neighbours of its own account (never of the other list).
    for (const std::string& text : mails) {
        cJSON* root = cJSON_Parse(text.c_str());
        const cJSON* msg = cJSON_GetObjectItem(root, "MSG");
        const std::string id = cJSON_GetObjectItem(msg, "mailID")->valuestring;
        for (const char* key : {"prevMailid", "nextMailid"}) {
            const std::string other = cJSON_GetObjectItem(msg, key)->valuestring;
            if (other != "0") {
                EXPECT_EQ(other.substr(0, 5), id.substr(0, 5)) << text;
            }
        }
        cJSON_Delete(root);
    }
    // Afterwards the pane still works as one list at a time.
    work("openMailListInfo", {"2", "", "", "x", "", "2"});
    work("openMailContent", {"EM_a2@x.org_125", "list"});
    ASSERT_FALSE(mails.empty());
    EXPECT_NE(mails.back().find("EM_a2@x.org_126"), std::string::npos) << mails.back();
    db = CAutoPtr<COADatabase>();
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
