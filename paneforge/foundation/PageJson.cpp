#include "PageJson.h"

#include <cstdlib>

std::string PrintPageJson(const cJSON* root) {
    if (!root) return std::string();
    char* text = cJSON_Print(root);
    if (!text) return std::string();
    std::string out(text);
    cJSON_free(text);
    return out;
}

cJSON* MakeMsgList(cJSON* item) {
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_CreateArray();
    if (item) cJSON_AddItemToArray(list, item);
    cJSON_AddItemToObject(root, "MSG", list);
    return root;
}

cJSON* MakeMsgObject(cJSON* item) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", item ? item : cJSON_CreateObject());
    return root;
}

void JsonAddText(cJSON* object, const char* key, const std::string& value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateString(value.c_str()));
}

std::string PrintAndDelete(cJSON* root) {
    std::string out = PrintPageJson(root);
    cJSON_Delete(root);
    return out;
}

// ---- PageJsonWriter: the layout of cJSON's formatted printing --------------------------
// An object: "{", a line per member indented one tab deeper than the
// object, members joined by ","; the closing "}" on its own line at the
// object's depth (an empty object is "{\n}" plus that indent). An array:
// "[" elements joined by ", " "]". Arrays count in the depth as objects do.

void PageJsonWriter::BeforeValue() {
    // A value in an array; in an object the key has placed it.
    if (m_open.empty() || m_open.back().object) return;
    if (m_open.back().any) m_out += ", ";
    m_open.back().any = true;
}

void PageJsonWriter::BeginObject() {
    BeforeValue();
    m_out += "{\n";
    m_open.push_back({true, false});
}

void PageJsonWriter::EndObject() {
    if (m_open.back().any) m_out += '\n';
    m_open.pop_back();
    Indent(m_open.size());
    m_out += '}';
}

void PageJsonWriter::BeginArray() {
    BeforeValue();
    m_out += '[';
    m_open.push_back({false, false});
}

void PageJsonWriter::EndArray() {
    m_open.pop_back();
    m_out += ']';
}

void PageJsonWriter::Key(const char* key) {
    if (m_open.back().any) m_out += ",\n";
    m_open.back().any = true;
    Indent(m_open.size());
    String(key);
    m_out += ":\t";
}

void PageJsonWriter::String(std::string_view value) {
    BeforeValue();
    value = value.substr(0, value.find('\0'));
    m_out += '"';
    size_t plain = 0;  // start of the run not yet copied
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c >= 32 && c != '"' && c != '\\') continue;
        m_out.append(value, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': m_out += "\\\""; break;
            case '\\': m_out += "\\\\"; break;
            case '\b': m_out += "\\b"; break;
            case '\f': m_out += "\\f"; break;
            case '\n': m_out += "\\n"; break;
            case '\r': m_out += "\\r"; break;
            case '\t': m_out += "\\t"; break;
            default: {
                static const char kHex[] = "0123456789abcdef";
                m_out += "\\u00";
                m_out += kHex[c >> 4];
                m_out += kHex[c & 15];
            }
        }
    }
    m_out.append(value, plain, value.size() - plain);
    m_out += '"';
}
