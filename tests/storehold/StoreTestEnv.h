// Test helpers: a private data root per test, raw SQLite access to the
// store's file, and XML fixtures parsed by gloox.
#pragma once

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OADatabase.h"

// HOME and XDG_DATA_HOME point into a fresh temporary folder; the product
// folder exists unless asked otherwise.
class StoreEnv : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/storehold-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_tmp = pattern;
        m_dataHome = m_tmp + "/data";
        ASSERT_EQ(mkdir(m_dataHome.c_str(), 0700), 0);
        setenv("HOME", m_tmp.c_str(), 1);
        setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
        if (MakeProductFolder()) {
            ASSERT_EQ(mkdir(Root().c_str(), 0700), 0);
        }
    }
    void TearDown() override {
        for (COADatabase* db : m_stores) UnLoadOADatabase(db);
        std::error_code ec;
        std::filesystem::remove_all(m_tmp, ec);
    }
    virtual bool MakeProductFolder() { return true; }

    std::string Root() const { return m_dataHome + "/Vantro/"; }

    // A loaded store that the fixture unloads at the end.
    COADatabase* Load(const std::string& login = "alice@example.com") {
        COADatabase* db = nullptr;
        EXPECT_EQ(LoadOADatabase(login, &db), 0);
        m_stores.push_back(db);
        return db;
    }
    void Unload(COADatabase* db) {
        std::erase(m_stores, db);
        UnLoadOADatabase(db);
    }

    std::string m_tmp;
    std::string m_dataHome;
    std::vector<COADatabase*> m_stores;
};

// A second, raw connection to a store file.
class RawDb {
public:
    explicit RawDb(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~RawDb() { sqlite3_close(m_db); }
    bool Ok() const { return m_db != nullptr; }
    bool Exec(const std::string& sql) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // First column of every row, as text ("" for NULL).
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(stmt, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::string One(const std::string& sql) {
        auto rows = Column(sql);
        return rows.empty() ? std::string("<none>") : rows.front();
    }

private:
    sqlite3* m_db = nullptr;
};

// One element from XML text.
inline std::unique_ptr<gloox::Tag> ParseXml(const std::string& xml) {
    struct Handler : gloox::TagHandler {
        void handleTag(gloox::Tag* tag) override { parsed.reset(tag->clone()); }
        std::unique_ptr<gloox::Tag> parsed;
    } handler;
    gloox::Parser parser(&handler);
    std::string copy = xml;
    EXPECT_LT(parser.feed(copy), 0) << "bad fixture: " << xml;
    return std::move(handler.parsed);
}
