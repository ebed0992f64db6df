// The small cJSON helpers every manager builds its page texts with: texts
// are printed in cJSON's formatted form, most of them {"MSG":[item]}.
#pragma once

#include <cjson/cJSON.h>

#include <string>

// Formatted text of the tree ("" when it cannot be printed); the tree stays
// the caller's.
std::string PrintPageJson(const cJSON* root);
// {"MSG":[item]}, taking the item over (null: an empty list).
cJSON* MakeMsgList(cJSON* item);
// {"MSG":item}, taking the item over.
cJSON* MakeMsgObject(cJSON* item);
// Adds a string member (a null text counts as "").
void JsonAddText(cJSON* object, const char* key, const std::string& value);
// The formatted text of the tree, then the tree is deleted.
std::string PrintAndDelete(cJSON* root);
