// Shared bits of the window-system tests: a recording window class.
#pragma once

#include <mutex>
#include <vector>

#include "win32_model.h"

namespace w32test {

// Records what test windows receive and opens those windows. MakeWindow registers the window class
// on first use and creates a window whose procedure stores each message, with the thread it ran
// on, in one process-wide log before handing it to DefWindowProcW. Tests read the log by draining
// it, so a read also clears what came before. A mutex guards the list, because window threads
// append while the test thread reads.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// Every message any window of the class "Recorder" receives.
class Log {
public:
    void Add(const Seen& s) {
        std::lock_guard<std::mutex> g(mu_);
        seen_.push_back(s);
    }
    std::vector<Seen> Take() {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<Seen> out;
        out.swap(seen_);
        return out;
    }
    // Messages of the given kinds, in order.
    std::vector<std::pair<HWND, UINT>> Only(std::initializer_list<UINT> kinds) {
        std::vector<std::pair<HWND, UINT>> out;
        // Drains the whole log, so messages of other kinds are dropped as well.
        for (const auto& s : Take())
            for (UINT k : kinds)
                if (s.msg == k) out.emplace_back(s.hwnd, s.msg);
        return out;
    }

private:
    std::mutex mu_;
    std::vector<Seen> seen_;
};

inline Log& TheLog() {
    static Log log;
    return log;
}

inline LRESULT CALLBACK RecorderProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    TheLog().Add(Seen{h, msg, wParam, lParam, GetCurrentThreadId()});
    // Answers without DefWindowProcW, so a sender can tell that this procedure ran: 21 comes back
    // as 42.
    if (msg == WM_USER + 100) return LRESULT(wParam) * 2;
    return DefWindowProcW(h, msg, wParam, lParam);
}

inline void RegisterRecorder() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = RecorderProc;
        wc.cbWndExtra = 16;
        wc.lpszClassName = L"Recorder";
        RegisterClassExW(&wc);
    });
}

inline HWND MakeWindow(RECT r, DWORD style = WS_POPUP | WS_VISIBLE, DWORD exStyle = 0, HWND parent = nullptr,
                       const wchar_t* title = L"") {
    RegisterRecorder();
    return CreateWindowExW(exStyle, L"Recorder", title, style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, nullptr, nullptr, nullptr);
}

}  // namespace w32test
