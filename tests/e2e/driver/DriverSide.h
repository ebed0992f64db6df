// The driver's side of the socket to its test, shared by the client drivers:
// reports out, orders in on a thread of their own, the answers that need no
// page, and the program run as it always runs.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../DriverProtocol.h"
#include "PageFrames.h"
#include "Program.h"
#include "ProgramFiles.h"
#include "Viewgate2.h"
#include "win32_model.h"

namespace e2e::side {

inline int g_fd = -1;
inline std::atomic<bool> g_ended{false};

inline void Report(const std::vector<std::string>& fields) {
    static std::mutex writeLock;
    const std::string line = JoinLine(fields);
    std::lock_guard<std::mutex> g(writeLock);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = send(g_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

inline int ThreadCount() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Whether the program's frame of that window name is shown ("-" when none).
inline std::string Visible(const std::string& windowName) {
    HWND frame = FindPageFrame(windowName.c_str());
    if (!frame) return "-";
    return IsWindowVisible(frame) ? "1" : "0";
}

// What the user picks in the next file dialog the program opens (the
// window system's answer, not the program's business).
inline void Choose(const std::string& id, const std::string& path) {
    std::wstring wide;
    for (size_t i = 0; i < path.size();) {
        // UTF-8 to code points; wchar_t holds one each here.
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n && i + size_t(k) < path.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(path[i + size_t(k)]) & 0x3F);
        wide += static_cast<wchar_t>(cp);
        i += size_t(n);
    }
    Win32Model::ScriptFileDialogAnswer(wide);
    Report({"chosen", id, path});
}

inline std::string Option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return std::string();
}

// Each order line, split, to handle (on the reader thread). When the test
// is gone the program ends the way a session end does.
inline void ReadOrders(const std::function<void(const std::vector<std::string>&)>& handle) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(g_fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::vector<std::string> f = SplitLine(pending.substr(0, end));
            pending.erase(0, end + 1);
            handle(f);
        }
    }
    if (!g_ended) kill(getpid(), SIGTERM);
}

// The socket (--fd) and the program folder (--program) from the command
// line; the folder, or "" after printing the usage.
inline std::string TakeOptions(int argc, char** argv, const char* usage) {
    g_fd = std::atoi(Option(argc, argv, "--fd").c_str());
    const std::string program = Option(argc, argv, "--program");
    if (g_fd > 0 && !program.empty()) return program;
    std::fprintf(stderr, "usage: %s\n", usage);
    return std::string();
}

// Where an installation would be.
inline void SetProgramFolder(const std::string& program) {
    hubstage::SetProgramFolder(program);
    Viewgate2::SetProgramFolder(std::filesystem::path(program).wstring());
}

// The termination signals, blocked on the calling thread and every thread
// it starts after.
inline void BlockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Orders are read beside the program; signals stay with the program's own
// handler (the reader blocks them, so a signal that comes before WinMain
// catches them waits for it). Reports "started".
inline void StartReading(std::function<void(const std::vector<std::string>&)> handle) {
    BlockTerminationSignals();
    std::thread([handle = std::move(handle)] { ReadOrders(handle); }).detach();
    Report({"started"});
}

// The program's own start-up and run; its exit code.
inline int RunProgram() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterProgramResources(instance);
    const int code = WinMain(instance, nullptr, const_cast<LPWSTR>(L""), SW_SHOWDEFAULT);
    g_ended = true;
    return code;
}

}  // namespace e2e::side
