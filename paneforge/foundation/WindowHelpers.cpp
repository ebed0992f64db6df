/*
 * Answers one-off questions about windows, processes and input through Win32 calls and keeps no
 * state between them, so an answer is a snapshot that may be out of date by the time the caller
 * acts on it.
 */
#include "WindowHelpers.h"

#include <string>

int GetIdleMilliseconds() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    if (!GetLastInputInfo(&info)) return 0;
    // Both ticks are unsigned 32-bit values, so the difference survives the tick count wrapping:
    // 0x00000010 - 0xFFFFFFF0 gives 32.
    return int(GetTickCount() - info.dwTime);
}

DWORD GetProcessIdAtPoint(POINT point) {
    HWND hwnd = WindowFromPoint(point);
    if (!hwnd) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

bool IsExplorerProcess(DWORD processId) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE || !snap) return false;
    bool result = false;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize holds the structure's size beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
        if (entry.th32ProcessID != processId) continue;
        std::wstring name;
        for (const WCHAR* p = entry.szExeFile; p < entry.szExeFile + MAX_PATH && *p; ++p) {
            WCHAR c = *p;
            if (c >= L'A' && c <= L'Z') c = WCHAR(c - L'A' + L'a');
            name.push_back(c);
        }
        result = name.find(L"explorer.exe") != std::wstring::npos;
        // Process ids are unique within a snapshot, so the walk ends at the match.
        break;
    }
    CloseHandle(snap);
    return result;
}

HWND FindDesktopWorkerW() {
    HWND desktop = GetDesktopWindow();
    if (!desktop) return nullptr;
    // Passing the previous window as the child-after argument resumes the search behind it.
    for (HWND w = FindWindowExW(desktop, nullptr, L"WorkerW", nullptr); w;
         w = FindWindowExW(desktop, w, L"WorkerW", nullptr)) {
        if (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) return w;
    }
    return nullptr;
}

BOOL SetWindowPosition(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    return SetWindowPos(hwnd, insertAfter, x, y, width, height, flags);
}

HDC CreateDisplayDC() { return CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr); }
