// The library's trace log and its one setter of the shared configuration file.
#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "ConfigFile.h"
#include "SelfToolkit.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "WirelinkInternal.h"

namespace {

// Creates the folder and any missing parents (0700); true when it exists.
bool MakeFolders(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i < path.size(); ++i) {
        partial += path[i];
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The data root's "log/wirelink.log", emptied at each load; trace lines go to
// the debugger output and this file.
void InitWirelinkLog() {
    SELF_TOOLKIT::TraceSetDefaults();
    const std::string root = WideToUtf8(GetAppDataRoot());
    if (root.empty()) return;
    const std::string folder = root + "log/";
    if (!MakeFolders(folder)) return;
    const std::string path = folder + "wirelink.log";
    SELF_TOOLKIT::TraceSetFile(path.c_str());
}

}  // namespace

namespace wl {

void EnsureLoaded() {
    // Before the first export does anything (not at load time itself, so a
    // process can point the data root elsewhere before using the library).
    static std::once_flag once;
    std::call_once(once, InitWirelinkLog);
}

std::string SetAddressConfigItem(const std::string& ip, const std::string& key, const std::string& value) {
    EnsureLoaded();
    EditConfigFile([&](cJSON* root) {
        cJSON* sys = cJSON_GetObjectItemCaseSensitive(root, "SYS");
        cJSON* first = cJSON_IsArray(sys) ? cJSON_GetArrayItem(sys, 0) : nullptr;
        cJSON* addresses = cJSON_IsObject(first) ? cJSON_GetObjectItemCaseSensitive(first, "address") : nullptr;
        if (!cJSON_IsArray(addresses)) return true;  // written back formatted, nothing changed
        cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, addresses) {
            if (!cJSON_IsObject(entry)) continue;
            const cJSON* entryIp = cJSON_GetObjectItemCaseSensitive(entry, "ip");
            if (!cJSON_IsString(entryIp) || ip != entryIp->valuestring) continue;
            cJSON_DeleteItemFromObjectCaseSensitive(entry, key.c_str());
            cJSON_AddItemToObject(entry, key.c_str(), cJSON_CreateString(value.c_str()));
        }
        return true;
    });
    return std::string();
}

}  // namespace wl
