// The library's trace log and its one setter of the shared configuration file.
#include <mutex>

#include "ConfigFile.h"
#include "SelfToolkit.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "WirelinkInternal.h"

namespace {

// The data root's "log/wirelink.log", emptied at each load; trace lines go to
// the debugger output and this file.
void InitWirelinkLog() {
    SELF_TOOLKIT::TraceSetDefaults();
    const std::string folder = GetAppDataSubDir("log/");
    if (folder.empty()) return;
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
    SetAddressMembers(ip, {{key, value}});
    return std::string();
}

}  // namespace wl
