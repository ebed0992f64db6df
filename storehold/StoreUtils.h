// Free helpers of the store library.
#pragma once

#include <cstdint>
#include <string>

// Local time of a count of seconds since 1970 (UTC) as
// "YYYY-MM-DD HH:MM:SS" (no line feed); empty when it cannot be converted.
std::string TimeToDateTimeString(int64_t seconds);

// Replaces every occurrence of searched by replacement, in place. An empty
// searched text changes nothing.
void ReplaceAllInPlace(std::string& text, const std::string& searched,
                       const std::string& replacement);

// The LIKE pattern of a keyword for "LIKE ? ESCAPE '*'": "%*" + keyword + "%",
// with every '*', '%' and '_' of the keyword escaped as well, so that the
// keyword matches literally anywhere in the text.
std::string MakeLikePattern(const std::string& keyword);

// The longest search keyword, in bytes: its LIKE pattern (at most twice as
// long) stays well inside SQLite's pattern limit.
constexpr size_t kMaxKeywordBytes = 1000;

// Whether a keyword can be searched for: UTF-8 without NUL, at most
// kMaxKeywordBytes long. A search with any other keyword finds nothing.
bool IsSearchableKeyword(const std::string& keyword);

// A time text with trailing line feeds and carriage returns removed (rows
// written by older versions carry one).
std::string TrimTimeText(const std::string& text);

// The data root ${XDG_DATA_HOME:-$HOME/.local/share}/Vantro/ (with the
// slash); empty when neither variable holds an absolute path.
std::string StoreDataRoot();
