// Opening files and folders for the user: the desktop's own opener
// (xdg-open) with the path as one argument, never a shell command line.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SpawnSignals.h"
#include "win32_internal.h"
#include "win32_model.h"
#include "win32_linux.h"
#include "windows_shim.h"

extern char** environ;

namespace {

struct ShellExecState {
    std::mutex mu;
    bool recording = false;
    int result = 42;
    std::vector<Win32Model::ShellExecuteRecord> calls;
    std::atomic<ShellOpenFailedHandler> failed{nullptr};
};

ShellExecState& Exec() {
    static ShellExecState* s = new ShellExecState();  // used until the process ends
    return *s;
}

HINSTANCE Result(int code) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code)); }

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR, INT showCmd) {
    const std::wstring verb = operation ? operation : L"";
    const std::wstring target = file ? file : L"";
    const std::wstring params = parameters ? parameters : L"";
    int code;
    if (target.empty()) code = 2;  // ERROR_FILE_NOT_FOUND
    else if ((!verb.empty() && verb != L"open") || !params.empty()) code = SE_ERR_NOASSOC;
    else code = 0;

    ShellExecState& s = Exec();
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (s.recording) {
            if (code == 0) code = s.result;
            s.calls.push_back({verb, target, params, showCmd, code});
            return Result(code);
        }
    }
    if (code != 0) return Result(code);

    // A path that starts with "-" would read as an option of the opener.
    std::string path = vw32::Utf8OfWide(target);
    if (path[0] == '-') path = "./" + path;
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), path.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    SELF_TOOLKIT::SpawnWithDefaultSignals(&attr, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Result(SE_ERR_NOASSOC);
    // The opener is not waited for; its exit is collected so it leaves no zombie.
    std::thread([pid, target] {
        int status = 0;
        pid_t done;
        while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // A signal is the user ending what was opened, not a failure to open.
        if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 0) return;
        if (ShellOpenFailedHandler handler = Exec().failed.load()) handler(target.c_str());
    }).detach();
    return Result(42);
}

void SetShellOpenFailedHandler(ShellOpenFailedHandler handler) { Exec().failed = handler; }

BOOL PathFileExistsW(LPCWSTR path) {
    if (!path || !path[0]) return FALSE;
    std::string p = vw32::Utf8OfWide(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? TRUE : FALSE;
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
    if (!path || !path[0]) return FALSE;
    size_t length = 0;
    size_t last = std::wstring::npos;
    for (; path[length]; ++length)
        if (path[length] == L'/' || path[length] == L'\\') last = length;
    if (last == std::wstring::npos) {
        path[0] = 0;  // a bare name: nothing of a folder is left
        return TRUE;
    }
    // The root keeps its separator.
    size_t cut = last == 0 ? 1 : last;
    if (cut >= length) return FALSE;
    path[cut] = 0;
    return TRUE;
}

namespace Win32Model {

void RecordShellExecute(bool recording, int result) {
    ShellExecState& s = Exec();
    std::lock_guard<std::mutex> g(s.mu);
    s.recording = recording;
    s.result = result;
    s.calls.clear();
}

std::vector<ShellExecuteRecord> TakeShellExecutes() {
    ShellExecState& s = Exec();
    std::lock_guard<std::mutex> g(s.mu);
    std::vector<ShellExecuteRecord> out;
    out.swap(s.calls);
    return out;
}

}  // namespace Win32Model
