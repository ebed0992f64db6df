// Organisation directory: the member search.
#include <sqlite3.h>

#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "StoreRows.h"
#include "StoreUtils.h"
#include "TextHelpers.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

bool HasAnyOf(const std::string& text, const std::string& chars) {
    return !chars.empty() && text.find_first_of(chars) != std::string::npos;
}

// The order of the result. The phone comparator is no strict weak ordering,
// so it is only ever used by the merge below, which needs nothing more than
// "a goes before b".
struct SearchOrder {
    const std::string& keyword;
    bool phone;
    template <class Record>
    bool Before(const Record& a, const Record& b) const {
        if (!phone) return a.spellingname < b.spellingname;
        if (HasAnyOf(a.telephone, keyword)) return a.telephone < b.telephone;
        return HasAnyOf(a.mobile, keyword) && a.mobile < b.mobile;
    }
};

// Stable merge sort: an entry of the right run goes first only when it is
// before the left one.
template <class Entry>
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

// The result of the rows found, in their statement order: one entry per
// member, the main post preferred, in member id order; then sorted, and the
// entries that begin with the keyword moved first.
template <class Entry>
std::vector<Entry> OrderFound(const std::vector<Entry>& found, const std::string& keyword, bool phone) {
    // The records outlive the map: the keys may point into them.
    std::map<std::string_view, Entry> kept;
    for (const Entry& entry : found) {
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
    std::vector<Entry> out;
    out.reserve(items.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), items.begin() + std::ptrdiff_t(i), items.end());
    out.insert(out.end(), held.begin(), held.end());
    return out;
}

}  // namespace

int COADatabase::selectMemberInfoWithLike(MemberInfoList& list, std::string keyword) {
    using Entry = CAutoPtr<CMemberInfo>;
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

    std::vector<Entry> found(list.begin(), list.end());
    list.clear();
    for (Entry& e : OrderFound(found, keyword, phone)) list.push_back(e);
    return result;
}

int COADatabase::selectMemberSearchWithLike(MemberSearchRows& rows, std::string keyword) {
    rows.clear();
    // Number hits need the whole record for the units' privileges: the full
    // read, cut down. So does a file whose table lacks a column read here.
    auto fromFullRead = [&] {
        MemberInfoList full;
        int result = selectMemberInfoWithLike(full, keyword);
        rows.reserve(full.size());
        CMyAutoLock lock(&m_lock);
        for (const CAutoPtr<CMemberInfo>& m : full)
            rows.push_back(CMemberSearchRow{m->jid, m->memberid, m->name, m->postname, m->posttype,
                                            m->spellingname, m->telephone, m->mobile, m->extend2,
                                            m->extend6, PresenceOf(m->jid)});
        return result;
    };
    const bool phone = keyword.size() >= 3 && IsIntegerString(keyword.substr(0, 3));
    if (phone || !IsSearchableKeyword(keyword)) return fromFullRead();

    CMyAutoLock lock(&m_lock);
    // The keyword matches literally; an empty one keeps the shape "%*%".
    const std::string pattern = keyword.empty() ? std::string("%*%") : MakeLikePattern(keyword);
    int result = -1;
    std::vector<CMemberSearchRow> found;
    {
        CStoreStmt stmt(this,
                        "SELECT jid, memberid, name, postname, posttype, spellingname, telephone, "
                        "mobile, extend2, extend6 FROM OrgMemberInfo WHERE visible = '0' AND "
                        "(name LIKE ?1 ESCAPE '*' OR spellingname LIKE ?1 ESCAPE '*' OR "
                        "abbreviationname LIKE ?1 ESCAPE '*')");
        sqlite3_stmt* row = stmt.Get();
        if (!row) return fromFullRead();
        stmt.Text(pattern);
        while (stmt.Step() == SQLITE_ROW) {
            result = 0;
            CMemberSearchRow& r = found.emplace_back();
            std::string* fields[] = {&r.jid,          &r.memberid,  &r.name,   &r.postname, &r.posttype,
                                     &r.spellingname, &r.telephone, &r.mobile, &r.extend2,  &r.extend6};
            int column = 0;
            for (std::string* field : fields) {
                if (const unsigned char* text = sqlite3_column_text(row, column))
                    field->assign(reinterpret_cast<const char*>(text),
                                  size_t(sqlite3_column_bytes(row, column)));
                ++column;
            }
        }
    }
    std::vector<CMemberSearchRow*> entries;
    entries.reserve(found.size());
    for (CMemberSearchRow& r : found) entries.push_back(&r);
    std::vector<CMemberSearchRow*> ordered = OrderFound(entries, keyword, false);
    rows.reserve(ordered.size());
    // Each member is in the order once: its row can be moved out.
    for (CMemberSearchRow* r : ordered) {
        r->online = PresenceOf(r->jid);
        rows.push_back(std::move(*r));
    }
    return result;
}
