// The one work item of every window manager: a page call packed for a
// worker thread, the manager's own window or the main program. Exactly one
// party holds it at a time and that party destroys it; it is never copied.
#pragma once

#include <cstdint>
#include <string>

struct ThreadParam {
    ThreadParam() = default;
    ThreadParam(const ThreadParam&) = delete;
    ThreadParam& operator=(const ThreadParam&) = delete;

    void* owner = nullptr;  // the manager that made it (the consumer knows its class)
    std::string name;       // the page operation's name
    std::string arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10;
    int32_t number1 = 0;
    int32_t number2 = 0;
};
