// Threads that must never wait for a window's thread. The session thread and
// the probe threads run handlers while the window thread may be stopping the
// session and waiting for them: a send from there deadlocks the quit. Such a
// thread marks itself (Win32MarkThreadNoWait); in debug builds a blocking
// call into another thread's window from it stops the program with the
// caller named, so the call is found by any test that reaches it. The mark
// is the thread's own: threads it starts (workers) are not marked.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32_internal.h"
#include "win32_linux.h"

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out, size_t size) __attribute__((weak));

namespace vw32 {

namespace {

thread_local const char* t_noWaitRole = nullptr;

#ifndef NDEBUG
std::string Describe(void* pc) {
    // A return address: the call itself is the byte before it.
    void* at = static_cast<char*>(pc) - 1;
    if (__sanitizer_symbolize_pc) {
        char text[512] = {};
        __sanitizer_symbolize_pc(at, "%f %s:%l", text, sizeof text);
        if (text[0] && std::strncmp(text, "<null>", 6) != 0) return text;
    }
    Dl_info info{};
    if (dladdr(at, &info) && info.dli_sname) {
        int status = 0;
        char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 && plain ? plain : info.dli_sname;
        std::free(plain);
        return name;
    }
    char text[256];
    std::snprintf(text, sizeof text, "%p in %s", pc, info.dli_fname ? info.dli_fname : "?");
    return text;
}
#endif

}  // namespace

void CheckMayWaitForWindowThread(HWND hwnd, UINT msg, DWORD owner) {
#ifdef NDEBUG
    (void)hwnd;
    (void)msg;
    (void)owner;
#else
    const char* role = t_noWaitRole;
    if (!role) return;

    // The callers outside the window system: the first one made the call.
    void* frames[64];
    const int count = backtrace(frames, 64);
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&CheckMayWaitForWindowThread), &self);
    std::string callers;
    int named = 0;
    for (int i = 1; i < count && named < 4; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) && info.dli_fbase == self.dli_fbase) continue;
        callers += named++ == 0 ? "\n  called by " : "\n  from      ";
        callers += Describe(frames[i]);
    }
    std::fprintf(stderr,
                 "win32: the %s thread made a blocking call into window thread %u (%s to window %p); "
                 "it must never wait for a window thread: post the work with what it needs instead.%s\n",
                 role, unsigned(owner), msg ? "a sent message" : "a window call run on its thread",
                 static_cast<void*>(hwnd), callers.c_str());
    if (msg) std::fprintf(stderr, "  message 0x%04x\n", unsigned(msg));
    if (__sanitizer_print_stack_trace)
        __sanitizer_print_stack_trace();
    else
        backtrace_symbols_fd(frames, count, 2);
    std::fflush(stderr);
    std::abort();
#endif
}

}  // namespace vw32

extern "C" __attribute__((visibility("default"))) void Win32MarkThreadNoWait(const char* role) {
    vw32::t_noWaitRole = role;
}
