// Starting a program of the program folder with the same rights as this
// process: the Linux form of the shell's "run as" start. No shell: an
// argument vector, the folder as working folder, never elevated.
#pragma once

#include <string>
#include <vector>

namespace hubstage {

// Starts folder + file with the argument vector {path, args...} in folder
// (empty: the program folder). file is a bare program name ("vantro",
// "swapstart", "ZERirezi"); a null or empty file, or one naming a path, is
// refused. True when the program was started.
bool ShellExecuteRunas(const std::string& folder, const char* file, const std::vector<std::string>& args = {},
                       const std::vector<std::string>& extraEnv = {});

// The program ShellExecuteRunas would start for file in folder ("" when file
// is refused).
std::string ShellRunPath(const std::string& folder, const char* file);

// Tests: start path instead of file wherever file is asked for ("" takes the
// replacement back). The folder still becomes the working folder.
void SetShellRunProgram(const std::string& file, const std::string& path);

}  // namespace hubstage
