// jy.cfg as another program may have left it: the foundation's readers and
// editors and the login window's reading of the saved users.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ConfigFile.h"
#include "FuzzSupport.h"
#include "LoginWndManage.h"
#include "UserFolders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string conf = [] {
        fuzzsupport::TempRoot();
        return GetConfDir();
    }();
    static CLoginWndManage* login = new CLoginWndManage();
    if (conf.empty()) return 0;
    fuzzsupport::ClearFolder(conf);
    const std::string path = conf + "jy.cfg";
    if (!fuzzsupport::WriteBytes(path, data, size)) return 0;

    GetSysConfig("default_language");
    GetUserConfig("alice", "password");
    GetAddressConfig("10.0.0.1", "inip");
    std::string inner, outer;
    GetAddressInOut("10.0.0.1", inner, outer);
    login->GetConfJson();  // keeps a broken file aside and writes the default

    // The editors on the same bytes again.
    if (!fuzzsupport::WriteBytes(path, data, size)) return 0;
    SetUserConfigItem("alice", "select_password", "1", "secret");
    SetAddressMembers("10.0.0.1", {{"inip", "10.1.1.1"}, {"outip", "192.0.2.1"}});
    EnsureConfigFile();
    GetUserConfig("alice", "select_password");
    return 0;
}
