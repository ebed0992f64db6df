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
