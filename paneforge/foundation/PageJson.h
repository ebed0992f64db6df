// The small cJSON helpers every manager builds its page texts with: texts
// are printed in cJSON's formatted form, most of them {"MSG":[item]}.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <string_view>
#include <vector>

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

// Writes the text PrintPageJson gives for a tree of objects, arrays and
// strings straight into one buffer, for lists long enough that building the
// tree costs more than the text. Calls follow the tree: Key before each
// member of an object, values in arrays without one.
class PageJsonWriter {
public:
    explicit PageJsonWriter(size_t reserve = 0) { m_out.reserve(reserve); }
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(const char* key);
    // As cJSON_CreateString: the text ends at its first NUL.
    void String(std::string_view value);
    void Text(const char* key, std::string_view value) {
        Key(key);
        String(value);
    }
    // The text so far; complete once every container is closed.
    std::string& Result() { return m_out; }

private:
    void BeforeValue();
    void Indent(size_t depth) { m_out.append(depth, '\t'); }

    struct Open {
        bool object;
        bool any;  // a member or element written
    };
    std::string m_out;
    std::vector<Open> m_open;
};
