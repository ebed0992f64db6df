/*
 * Builds the path of a program from a folder and a bare file name, and starts it without a shell.
 * ShellExecuteRunas takes the path from ShellRunPath, which looks first in the replacement table
 * filled by SetShellRunProgram. That table is shared and guarded by one lock.
 */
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

namespace {

std::string FolderOf(const std::string& folder) {
    std::string dir = folder.empty() ? GetProgramFolder() : folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

std::string ShellRunPath(const std::string& folder, const char* file) {
    // Only a bare name passes, so the result cannot leave the folder.
    if (!file || !*file || std::strchr(file, '/') || std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0)
        return std::string();
    std::lock_guard<std::mutex> guard(ReplacementLock());
    auto it = Replacements().find(file);
    // A replacement is used whole and ignores folder. Otherwise "/opt/app" and "vantro" give
    // "/opt/app/vantro".
    return it != Replacements().end() ? it->second : FolderOf(folder) + file;
}

bool ShellExecuteRunas(const std::string& folder, const char* file, const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv) {
    const std::string program = ShellRunPath(folder, file);
    if (program.empty()) return false;
    // Worked out apart from the program path, so that a replacement still runs in the folder asked
    // for.
    const std::string dir = FolderOf(folder);
    pid_t pid = SpawnProgram(program, args, dir, extraEnv);
    if (pid < 0) return false;
    SELF_TRACE(2, "started %s (pid %d)", file, static_cast<int>(pid));
    // Tells only that the start worked; the pid is not kept, so how the program ends is not known
    // here.
    return true;
}

}  // namespace hubstage
