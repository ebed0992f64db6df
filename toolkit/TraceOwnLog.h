// A deliverable's own trace log, beside the program's one (Trace.cpp).
#pragma once

#include <cstdint>

#include "SelfToolkit.h"

namespace SELF_TOOLKIT {

// The file at path, emptied now, takes every line of this deliverable whose
// level shares a bit with mask (no filter applies) for the rest of the
// process, whatever the program's configuration says of its own outputs.
// 1 when it was opened; 0 (none kept) otherwise. TraceReset closes it.
SELF_TOOLKIT_LOCAL int TraceSetOwnLog(const char* path, uint32_t mask);

}  // namespace SELF_TOOLKIT
