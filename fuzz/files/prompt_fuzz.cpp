// The prompt file "jypromptfile.ini" as found beside the program: sections
// and keys looked up the way the windows ask for their texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ConfigFile.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::TempRoot() + "jypromptfile.ini";
    if (!fuzzsupport::WriteBytes(path, data, size)) return 0;
    for (const char* section : {"zh_cn", "en_us", "zh_tw", ""})
        for (const char* key : {"ImageTooSize", "notice_name", "file_down_error", ""}) ReadIniString(path, section, key);
    return 0;
}
