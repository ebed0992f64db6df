// The four OA type groups, the process-wide group-4 list and the history
// window's type codes. The main panel's type map, OtherOaTypeList and
// HistoryOaTypeCodes change together under OaTypeLock().
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct NorVikTypeGroup {
    const char* groupId;   // the OA manager's map value, the recent-list item id
    const char* label;     // the main panel's map value, the page's "type" word
    const char* typeList;  // the store's type list; group 4 uses GetOtherOaTypeList()
    std::vector<const char*> codes;
};

// Groups 1 to 4 in order, with the fixed codes of each.
const std::vector<NorVikTypeGroup>& NorVikTypeGroups();

// "norviktype1" .. "norviktype3" for the group ids of groups 1 to 3, else
// "norviktype4".
std::string NorVikLabelOfGroupId(const std::string& groupId);

// The only codes ever learned (entered in a map, a list or the setting):
// 1 to 32 characters of [A-Za-z0-9_.-]. They arrive in stanzas and in a
// roamed setting, and the lists reach SQL.
bool IsSafeOaTypeCode(const std::string& code);

// The codes of the other-products setting: each piece after a "," up to the
// next one or the end; the text before the first "," is not a code. Pieces
// that are not safe codes are skipped with a trace.
std::vector<std::string> SplitOtherOaTypes(const std::string& value);

// The setting that adds codes of other OA products to group 4.
extern const char* const kOther3rdPartyMsgTypesKey;  // "jy_set_Other3rdParty_MsgTypes"
extern const char* const kOther3rdPartyMsgTypesGroup;  // "msg"

// Guards the main panel's type map, OtherOaTypeList and HistoryOaTypeCodes.
// Only the setting's store calls run under it (the store never calls back).
std::mutex& OaTypeLock();

// Group 4's type list: starts with the fixed group-4 codes and grows by one
// entry per learned code; never shortened during the process.
std::string GetOtherOaTypeList();
// Every code of the main panel's map in ascending order, without the mail
// and notice types; rebuilt at each login.
std::vector<std::string> GetHistoryOaTypeCodes();

namespace oatypes {
// Under OaTypeLock(): appends a safe code to OtherOaTypeList once; bare when
// the store reads it as a plain decimal (no sign, at most 18 digits), else
// in single quotes.
void AppendOtherOaTypeLocked(const std::string& code);
// Under OaTypeLock(): rebuilds HistoryOaTypeCodes from a map.
void RebuildHistoryLocked(const std::map<std::string, std::string>& typeMap);
}  // namespace oatypes
