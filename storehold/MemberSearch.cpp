// Organisation directory: the member search.
#include <sqlite3.h>

#include <map>
#include <vector>

#include "StoreRows.h"
#include "StoreUtils.h"
#include "TextHelpers.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

using Entry = CAutoPtr<CMemberInfo>;

bool HasAnyOf(const std::string& text, const std::string& chars) {
    return !chars.empty() && text.find_first_of(chars) != std::string::npos;
}

// The order of the result. The phone comparator is no strict weak ordering,
// so it is only ever used by the merge below, which needs nothing more than
// "a goes before b".
struct SearchOrder {
    const std::string& keyword;
    bool phone;
    bool Before(const CMemberInfo& a, const CMemberInfo& b) const {
        if (!phone) return a.spellingname < b.spellingname;
        if (HasAnyOf(a.telephone, keyword)) return a.telephone < b.telephone;
        return HasAnyOf(a.mobile, keyword) && a.mobile < b.mobile;
    }
};

// Stable merge sort: an entry of the right run goes first only when it is
// before the left one.
void MergeSort(std::vector<Entry>& items, const SearchOrder& order) {
    std::vector<Entry> buffer(items.size());
    for (size_t width = 1; width < items.size(); width *= 2) {
        for (size_t lo = 0; lo < items.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, items.size());
            size_t hi = std::min(lo + 2 * width, items.size());
            size_t i = lo, j = mid, out = lo;
            while (i < mid && j < hi) {
                if (order.Before(*items[j], *items[i]))
                    buffer[out++] = items[j++];
                else
                    buffer[out++] = items[i++];
            }
            while (i < mid) buffer[out++] = items[i++];
            while (j < hi) buffer[out++] = items[j++];
        }
        items.swap(buffer);
    }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int COADatabase::selectMemberInfoWithLike(MemberInfoList& list, std::string keyword) {
    if (!IsSearchableKeyword(keyword)) return -1;
    CMyAutoLock lock(&m_lock);
    const bool phone = keyword.size() >= 3 && IsIntegerString(keyword.substr(0, 3));
    // The keyword matches literally; an empty one keeps the shape "%*%".
    const std::string pattern = keyword.empty() ? std::string("%*%") : MakeLikePattern(keyword);

    int result = -1;
    {
        // The last column tells whether a number column matched, exactly as
        // the condition does.
        CStoreStmt stmt(this,
                        phone ? "SELECT *, (telephone LIKE ?1 ESCAPE '*' OR mobile LIKE ?1 "
                                "ESCAPE '*') FROM OrgMemberInfo WHERE visible = '0' AND "
                                "(name LIKE ?1 ESCAPE '*' OR spellingname LIKE ?1 ESCAPE '*' OR "
                                "abbreviationname LIKE ?1 ESCAPE '*' OR telephone LIKE ?1 "
                                "ESCAPE '*' OR mobile LIKE ?1 ESCAPE '*')"
                              : "SELECT * FROM OrgMemberInfo WHERE visible = '0' AND "
                                "(name LIKE ?1 ESCAPE '*' OR spellingname LIKE ?1 ESCAPE '*' OR "
                                "abbreviationname LIKE ?1 ESCAPE '*')");
        stmt.Text(pattern);
        // Privileges and the own profile are read once per call, when a
        // number is in play at all.
        std::map<std::string, CAutoPtr<COrgAddrPriv>> privileges;
        bool viewerRead = false;
        CAutoPtr<CSelfInfo> viewer;
        while (stmt.Step() == SQLITE_ROW) {
            result = 0;
            Entry record(new CMemberInfo(stmt.Get()));
            // A unit that hides its numbers hides them from the search too,
            // whichever number column the keyword was found in.
            const bool numberHit =
                phone && sqlite3_column_int(stmt.Get(), sqlite3_column_count(stmt.Get()) - 1) != 0;
            if (numberHit) {
                auto it = privileges.find(record->orgAccountid);
                if (it == privileges.end())
                    it = privileges.emplace(record->orgAccountid,
                                            SelectAddrPriv(record->orgAccountid)).first;
                if (it->second) {
                    if (!viewerRead) {
                        viewer = selectMyMainInfo();
                        viewerRead = true;
                    }
                    COrgAddrPriv rule = *it->second;
                    ApplyAddrPrivRule(rule, *record, viewer.get());
                    if (rule.myisseemobile == 1) continue;
                }
            }
            list.push_back(record);
        }
    }

    // One entry per member, the main post preferred, in member id order.
    std::map<std::string, Entry> kept;
    for (Entry& entry : list) {
        auto it = kept.find(entry->memberid);
        if (it == kept.end()) {
            kept.emplace(entry->memberid, entry);
        } else if (entry->posttype == "Main" || it->second->posttype != "Main") {
            it->second = entry;
        }
    }
    std::vector<Entry> items;
    items.reserve(kept.size());
    for (auto& pair : kept) items.push_back(pair.second);

    MergeSort(items, SearchOrder{keyword, phone});

    // Entries that begin with the keyword come first: the walk moves the
    // others aside until the second such entry.
    std::vector<Entry> head, held;
    size_t i = 0;
    int matches = 0;
    for (; i < items.size(); ++i) {
        const std::string& text = phone ? items[i]->telephone : items[i]->name;
        if (StartsWith(text, keyword)) {
            if (++matches == 2) break;
            head.push_back(items[i]);
        } else {
            held.push_back(items[i]);
        }
    }
    list.clear();
    for (Entry& e : head) list.push_back(e);
    for (; i < items.size(); ++i) list.push_back(items[i]);
    for (Entry& e : held) list.push_back(e);
    return result;
}
