// The library's trace configuration (the program's one) and its one setter
// of the shared configuration file.
#include <mutex>

#include "ConfigFile.h"
#include "SelfToolkit.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "WirelinkInternal.h"

namespace wl {

void EnsureLoaded() {
    // Before the first export does anything (not at load time itself, so a
    // process can point the data root elsewhere before using the library):
    // the program's trace configuration, read once.
    SELF_TOOLKIT::TraceReadConfiguration();
}

std::string SetAddressConfigItem(const std::string& ip, const std::string& key, const std::string& value) {
    EnsureLoaded();
    SetAddressMembers(ip, {{key, value}});
    return std::string();
}

}  // namespace wl
