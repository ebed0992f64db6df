#include "ShellRun.h"

#include <cstring>
#include <map>
#include <mutex>

#include "ProgramFiles.h"
#include "SelfToolkit.h"

namespace hubstage {
namespace {

std::mutex& ReplacementLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::string>& Replacements() {
    static std::map<std::string, std::string> replacements;
    return replacements;
}

}  // namespace

void SetShellRunProgram(const std::string& file, const std::string& path) {
    std::lock_guard<std::mutex> guard(ReplacementLock());
    if (path.empty())
        Replacements().erase(file);
    else
        Replacements()[file] = path;
}

bool ShellExecuteRunas(const std::string& folder, const char* file, const std::vector<std::string>& args) {
    if (!file || !*file || std::strchr(file, '/') || std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0)
        return false;
    std::string dir = folder.empty() ? GetProgramFolder() : folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string program = dir + file;
    {
        std::lock_guard<std::mutex> guard(ReplacementLock());
        auto it = Replacements().find(file);
        if (it != Replacements().end()) program = it->second;
    }
    pid_t pid = SpawnProgram(program, args, dir);
    if (pid < 0) return false;
    SELF_TRACE(3, "started %s (pid %d)", file, static_cast<int>(pid));
    return true;
}

}  // namespace hubstage
