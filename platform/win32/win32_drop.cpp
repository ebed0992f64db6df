// Dropped files: drop handles and the model's drop of paths on a window.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32_internal.h"
#include "win32_model.h"
#include "windows_shim.h"

namespace {

// Hands out drop handles for lists of paths and answers queries about them. DropFiles stores a
// list and posts its handle to a window, whose code reads it with DragQueryFileW and ends it with
// DragFinish.
struct Drops {
    std::mutex mu;
    std::map<HDROP, std::vector<std::wstring>> live;
    uintptr_t next = 0x7d000;
};

Drops& D() {
    static Drops d;
    return d;
}

}  // namespace

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
    Drops& d = D();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.live.find(drop);
    std::vector<std::wstring> block;
    // An unknown handle may be CF_HDROP clipboard data. This takes the clipboard's lock while ours
    // is held, so never nest them the other way round.
    if (it == d.live.end() && !vw32::ReadDropFilesBlock(drop, block)) return 0;
    const auto& paths = it == d.live.end() ? block : it->second;
    if (index == 0xFFFFFFFFu) return UINT(paths.size());
    if (index >= paths.size()) return 0;
    const std::wstring& path = paths[index];
    if (!buffer) return UINT(path.size());
    if (size == 0) return 0;
    // Leaves room for the terminator: a size of 4 copies at most 3 characters.
    size_t n = std::min<size_t>(path.size(), size - 1);
    std::copy_n(path.c_str(), n, buffer);
    buffer[n] = 0;
    return UINT(n);
}

void DragFinish(HDROP drop) {
    Drops& d = D();
    std::lock_guard<std::mutex> g(d.mu);
    d.live.erase(drop);
}

namespace Win32Model {

BOOL DropFiles(HWND hwnd, const std::vector<std::wstring>& paths) {
    Drops& d = D();
    HDROP drop;
    {
        std::lock_guard<std::mutex> g(d.mu);
        // A running number, not an address, so a finished handle does not return.
        d.next += 16;
        drop = reinterpret_cast<HDROP>(d.next);
        d.live[drop] = paths;
    }
    if (PostMessageW(hwnd, WM_DROPFILES, WPARAM(drop), 0)) return TRUE;
    // Nobody will receive the handle, so its list is dropped here.
    DragFinish(drop);
    return FALSE;
}

int LiveDropCount() {
    Drops& d = D();
    std::lock_guard<std::mutex> g(d.mu);
    return int(d.live.size());
}

}  // namespace Win32Model
