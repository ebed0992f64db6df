/*
 * Holds the fixed grouping of OA type codes and the two lists that grow out of codes learned at
 * run time. Codes from outside pass IsSafeOaTypeCode before SplitOtherOaTypes returns them or
 * AppendOtherOaTypeLocked adds them to the group-4 list. The getters take OaTypeLock() themselves,
 * while the functions in oatypes expect the caller to hold it, so that several changes can be made
 * as one.
 */
#include "OaTypeGroups.h"

#include <set>

#include "SelfToolkit.h"

const char* const kOther3rdPartyMsgTypesKey = "jy_set_Other3rdParty_MsgTypes";
const char* const kOther3rdPartyMsgTypesGroup = "msg";

namespace {

const char* const kInitialOtherList =
    "'u8','nc',12,13,15,17,27,35,36,41,42,18,25,28,33,101,941745,745819,941746";

struct TypeLists {
    std::string other = kInitialOtherList;
    // Knows just the codes appended at run time, not those already in the initial list.
    std::set<std::string> appended;  // codes already added to `other`
    std::vector<std::string> history;
};

TypeLists& Lists() {
    static TypeLists* lists = new TypeLists();  // lives for the process
    return *lists;
}

// What the store's type-list parser takes bare: digits only, no leading zero,
// at most 18 of them. Anything else (a sign, a long number) goes quoted so
// that one learned code can never make the store refuse the whole list.
bool IsPlainDecimal(const std::string& code) {
    // Eighteen digits at most fit a signed 64-bit number. "745" is plain, while "007", "0" and
    // "-5" are not.
    if (code.empty() || code.size() > 18 || code[0] == '0') return false;
    for (char c : code)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

const std::vector<NorVikTypeGroup>& NorVikTypeGroups() {
    // The order is part of the contract: NorVikLabelOfGroupId takes the first three entries as
    // groups 1 to 3 and the fourth as the fallback.
    static const std::vector<NorVikTypeGroup> groups = {
        {"OaMsg_NorVik_Type_1", "norviktype1", "1,2,4,16,19,20,21,22,23,24,34,26,32",
         {"1", "2", "4", "16", "19", "20", "21", "22", "23", "24", "26", "32", "34"}},
        {"OaMsg_NorVik_Type_2", "norviktype2", "6,29,11,30,5,14", {"5", "6", "11", "14", "29", "30"}},
        {"OaMsg_NorVik_Type_3", "norviktype3", "7,8,9,10,31,3,40", {"3", "7", "8", "9", "10", "31", "40"}},
        {"OaMsg_NorVik_Type_4", "norviktype4", nullptr,
         {"u8", "nc", "12", "13", "15", "17", "18", "25", "27", "28", "33", "35", "36", "41", "42", "101",
          "745819", "941745", "941746"}},
    };
    return groups;
}

std::string NorVikLabelOfGroupId(const std::string& groupId) {
    const auto& groups = NorVikTypeGroups();
    // An empty id, or the label "norviktype4" that the OA manager keeps for codes of the setting,
    // matches none of the three and falls through to group 4.
    for (size_t i = 0; i < 3; ++i)
        if (groupId == groups[i].groupId) return groups[i].label;
    return groups[3].label;
}

bool IsSafeOaTypeCode(const std::string& code) {
    if (code.empty() || code.size() > 32) return false;
    for (char c : code) {
        // Quotes, commas and blanks are left out on purpose: the codes are joined with commas and
        // set in single quotes without escaping.
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> SplitOtherOaTypes(const std::string& value) {
    std::vector<std::string> codes;
    // For "x,u9,,77" the commas are at 1, 4 and 5: "x" is passed over, "u9" is taken, the empty
    // piece is dropped without a trace, and "77" runs to the end.
    size_t comma = value.find(',');
    while (comma != std::string::npos) {
        size_t next = value.find(',', comma + 1);
        std::string piece = value.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        if (IsSafeOaTypeCode(piece))
            codes.push_back(piece);
        else if (!piece.empty())
            SELF_TRACE(1, "other-products OA type of %zu bytes skipped", piece.size());
        comma = next;
    }
    return codes;
}

std::mutex& OaTypeLock() {
    // Never deleted, so the lock can still be used while other static objects are being destroyed.
    static std::mutex* lock = new std::mutex();
    return *lock;
}

std::string GetOtherOaTypeList() {
    // Returns a copy made under the lock. A caller that already holds OaTypeLock() must not come
    // here, since std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> g(OaTypeLock());
    return Lists().other;
}

std::vector<std::string> GetHistoryOaTypeCodes() {
    std::lock_guard<std::mutex> g(OaTypeLock());
    return Lists().history;
}

namespace oatypes {

void AppendOtherOaTypeLocked(const std::string& code) {
    if (!IsSafeOaTypeCode(code)) return;
    TypeLists& lists = Lists();
    // insert reports false for a code added before, which keeps repeated logins from lengthening
    // the list. A new "77" adds ,77 and a new "u9" adds ,'u9'.
    if (!lists.appended.insert(code).second) return;
    if (IsPlainDecimal(code))
        lists.other += "," + code;
    else
        lists.other += ",'" + code + "'";
}

void RebuildHistoryLocked(const std::map<std::string, std::string>& typeMap) {
    std::vector<std::string> history;
    // The map is ordered by text, not by number, so "101" comes before "12".
    for (const auto& entry : typeMap)
        if (entry.first != "745819" && entry.first != "941745") history.push_back(entry.first);
    Lists().history = std::move(history);
}

}  // namespace oatypes
