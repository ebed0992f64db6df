// The logged-in users lists (the computer's and a server's) as another
// program may have left them: counting, testing, adding and removing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Codecs.h"
#include "FuzzSupport.h"
#include "UsersList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        fuzzsupport::TempRoot();
        return GetUsersListDir();
    }();
    static const std::string server = "im.example.org";
    if (dir.empty()) return 0;
    fuzzsupport::ClearFolder(dir);
    fuzzsupport::WriteBytes(dir + "VantroUsersInMyPc.json", data, size);
    fuzzsupport::WriteBytes(dir + Sha1Hex(server) + ".json", data, size);

    GetMemoryUserCount();
    IsUserExist(server, "alice");
    AddMemoryUser(server, "alice");
    IsUserExist(server, "alice");
    DeleteMemoryUser("alice");
    GetMemoryUserCount();
    return 0;
}
