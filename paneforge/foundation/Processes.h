// The running processes and starting programs: what the Windows process
// snapshot and the shell's start call gave. Shared by the main program and
// the two small programs beside it (launcher, uninstaller).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TextHelpers.h"

// True when a running process of this machine that we may look at runs the
// program file at path (an absolute path): the same file, or that path when
// the file was replaced or deleted since it started. Other programs count
// for nothing, whatever their names; so do processes of other users that
// we may not inspect (root sees them all). Not reaped zombies do not count.
FOUNDATION_LOCAL bool IsProgramFileRunning(const std::string& path);

// Starts program (a path) with the argument vector {program, args...}, in
// folder (empty: ours), with our environment (each "NAME=value" of extraEnv
// added or put in place of NAME) and our own rights, never through a shell.
// Signals start with their default handling, unblocked. The child's pid, or
// -1 when it could not be started.
FOUNDATION_LOCAL pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& folder, const std::vector<std::string>& extraEnv = {});

// Swapping in an update file the updater left beside a program: the file
// "<name>.tmp" replaces "<name>" when no process runs that program file.
enum class SwapResult {
    Swapped,
    NothingPending,  // no "<name>.tmp"
    Running,         // a process runs "<name>" of that folder: both files stay
    Refused,         // "<name>.tmp" is not a regular file we may trust: both stay
    Failed,          // the copy failed: both files stay
};

// In folder (ending with "/"). The new file is written beside the target,
// flushed, given the old file's mode (0755 when there was none) and renamed
// over it; only then is "<name>.tmp" deleted. A ".tmp" that is a link, not a
// regular file, not owned by this user or root, or writable by others is
// left alone.
FOUNDATION_LOCAL SwapResult SwapUpdateFile(const std::string& folder, const std::string& name);
