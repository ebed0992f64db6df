// Process and port helpers shared by the test-server fixtures: servers run
// without a shell, their output in a file, and die with the test program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testservers {

// The program's path: along PATH, then the system folders (sbin included,
// where some servers live); the name itself when it holds a slash.
std::string FindProgram(const std::string& name);
// Forks and runs the program with its output appended to a file. The child
// is killed when the test program dies, so a crashed test leaves no server
// behind. The pid, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& output);
// Spawns and waits; the exit status, or -1.
int Run(const std::string& program, const std::vector<std::string>& args, const std::string& output);
// SIGTERM, then SIGKILL when the process has not ended within ms.
void Terminate(pid_t pid, int ms = 10000);
// SIGKILL and wait.
void KillNow(pid_t pid);
// True when the process has ended (it is reaped then).
bool Ended(pid_t pid);

// A free TCP port on 127.0.0.1 (nothing listens on it right now).
int FreePort();
// True when something accepts connections on 127.0.0.1:port.
bool PortOpen(int port);

}  // namespace testservers
