// The page-call fuzzer picks operation names from PageOps.inc: each entry's
// list must be its window's table, or the fuzzer calls names no window
// answers and misses those it does. fuzz/protocol/make_page_ops.py writes
// the file from the tables.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "ChatHistoryWndManage.h"
#include "ChatWndManage.h"
#include "MainPanelWnd.h"
#include "SettingManage.h"

namespace {

#include "PageOps.inc"

// The words a page passes as operation names: a row's name, both words of a
// prefix row; a prefix's "*" row names nothing.
std::set<std::string> TableNames(const CPageOps& table) {
    std::set<std::string> names;
    for (const PageOpInfo& op : table.Ops()) {
        std::istringstream words(op.name);
        for (std::string w; words >> w;)
            if (w != "*") names.insert(w);
    }
    return names;
}

template <size_t N>
std::set<std::string> ListNames(const char* const (&list)[N]) {
    return std::set<std::string>(list, list + N);
}

TEST(FuzzPageOps, EachEntryListsItsWindowsTable) {
    struct Entry {
        const char* name;
        std::set<std::string> listed;
        const CPageOps& table;
    } entries[] = {
        {"kChatOps", ListNames(kChatOps), CChatWndManage::PageTable()},
        {"kHistoryOps", ListNames(kHistoryOps), CChatHistoryWndManage::PageTable()},
        {"kPanelOps", ListNames(kPanelOps), CMainPanelWndDLL::PageTable()},
        {"kSettingOps", ListNames(kSettingOps), CSettingManage::PageTable()},
    };
    for (const Entry& e : entries)
        EXPECT_EQ(e.listed, TableNames(e.table))
            << e.name << " differs from " << e.table.Info().window
            << "'s table: run fuzz/protocol/make_page_ops.py and corpus/make_page_seeds.py";
}

}  // namespace
