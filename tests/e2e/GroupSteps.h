// What the group, notice and mail tests add to the end-to-end steps: the
// directory counts as loaded with the seeded groups in it; JSON look-ups and
// a driver's latest reports for failure messages.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "E2eSteps.h"

namespace e2e {

class GroupStackTest : public StackTest {
protected:
    bool DirectoryLoaded(const std::string& store) const override {
        return StackTest::DirectoryLoaded(store) &&
               Query(store, "SELECT COUNT(*) FROM OaJyGroupInfo") == std::to_string(s_stack->groups().size());
    }

    // Whether a JSON text holds, at any depth, an object with key = value.
    static bool JsonHas(const std::string& json, const std::string& key, const std::string& value) {
        cJSON* root = cJSON_Parse(json.c_str());
        const bool found = Holds(root, key, value);
        cJSON_Delete(root);
        return found;
    }

    // The driver's latest reports, one a line (for failure messages).
    static std::string Trail(ClientDriver& d, size_t count = 40) {
        const std::vector<ClientDriver::Fields> reports = d.Reports();
        std::string out = "\n--- " + d.name() + ":\n";
        for (size_t i = reports.size() > count ? reports.size() - count : 0; i < reports.size(); ++i) {
            std::string line;
            for (const std::string& f : reports[i]) line += (line.empty() ? "" : " | ") + f.substr(0, 300);
            out += line + "\n";
        }
        return out;
    }

private:
    static bool Holds(const cJSON* node, const std::string& key, const std::string& value) {
        if (!node) return false;
        if (node->string && key == node->string && cJSON_IsString(node) && value == node->valuestring) return true;
        for (const cJSON* c = node->child; c; c = c->next)
            if (Holds(c, key, value)) return true;
        return false;
    }
};

}  // namespace e2e
