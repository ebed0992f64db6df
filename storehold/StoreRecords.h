// Records shared by several store families, and the visibility markers of
// the store library.
#pragma once

#include <cstdint>
#include <string>

#include "SelfToolkit.h"

// Functions the store library keeps to itself.
#define STOREHOLD_HIDDEN __attribute__((visibility("hidden")))

struct sqlite3;
struct sqlite3_stmt;

// Member and online counters of one unit or department, memory only.
class CUnitAndDepartmentOnlineSize : public SELF_TOOLKIT::CBaseRef {
public:
    std::string id;
    std::string path;
    int32_t memberCount = 0;
    int32_t onlineCount = 0;
    int32_t status = 0;
};
