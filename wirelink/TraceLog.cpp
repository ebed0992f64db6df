// The library's trace log and its one setter of the shared configuration
// file.
#include <mutex>

#include "ConfigFile.h"
#include "SelfToolkit.h"
#include "TextHelpers.h"
#include "TraceOwnLog.h"
#include "UserFolders.h"
#include "WirelinkInternal.h"

namespace {

// The data root's "log/wirelink.log", emptied at each load: every line of
// the library (level mask 7), beside the program's own log, which keeps
// the program's configuration.
void InitWirelinkLog() {
    SELF_TOOLKIT::TraceReadConfiguration();
    const std::string folder = GetAppDataSubDir("log/");
    if (folder.empty()) return;
    const std::string path = folder + "wirelink.log";
    if (!SELF_TOOLKIT::TraceSetOwnLog(path.c_str(), 7)) SELF_TRACE(1, "the session log %s cannot be written", path.c_str());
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
