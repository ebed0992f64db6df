// File names that come from outside (a peer, a server, a page, a mail) are
// never paths: these helpers turn such a name into one plain entry of one of
// our folders, create it exclusively and rename finished files into place.
#pragma once

#include <sys/stat.h>

#include <string>

#include "TextHelpers.h"

// Longest name kept, in bytes (room is left for a "(n)" counter and for a
// temporary suffix under the file system's 255-byte limit).
inline constexpr size_t kSafeFileNameMax = 200;

// The last component of name (after the last "/" or "\"), without control
// characters, with invalid UTF-8 bytes replaced by "_", cut to
// kSafeFileNameMax bytes (the extension kept). Empty when nothing usable is
// left ("", ".", "..", only control characters).
FOUNDATION_LOCAL std::string SanitizeFileName(const std::string& name);

// folder + name when name is one plain entry (no "/" or "\", no control
// character, valid UTF-8, not "." or "..", at most 255 bytes) and no symbolic
// link stands at that path; empty otherwise. When seen is given it gets what
// stands at the path (st_mode 0: nothing), from the same look.
FOUNDATION_LOCAL std::string JoinFileName(const std::string& folder, const std::string& name,
                                          struct stat* seen = nullptr);

// JoinFileName(folder, SanitizeFileName(outsideName)).
FOUNDATION_LOCAL std::string SafeFilePath(const std::string& folder, const std::string& outsideName);

// Creates path, which must not exist yet (no link followed); returns the
// open descriptor (write only, close-on-exec) or -1.
FOUNDATION_LOCAL int CreateFileExclusive(const std::string& path, int mode = 0600);

// Creates a new file for an outside name in folder: the sanitised name, or
// that name with "(n)" as MakeUniqueFileName forms it, whichever is free at
// the moment of creation. Returns the name chosen (empty on failure) and the
// open descriptor in *fd.
FOUNDATION_LOCAL std::string CreateUniqueFileIn(const std::string& folder, const std::string& outsideName,
                                                int* fd, int mode = 0600);

// Moves a finished file into place. With replace false an existing target is
// kept and the move fails.
FOUNDATION_LOCAL bool RenameIntoPlace(const std::string& from, const std::string& to, bool replace = true);

// Writes data to path through a temporary file beside it (named
// "." + the file's name + "." + six random characters), with mode, flushed
// and renamed into place: a reader sees the old file or the new one whole.
// With replace false an existing file is kept and the call fails. A failed
// call leaves no temporary file behind.
FOUNDATION_LOCAL bool WriteFileAtomically(const std::string& path, const std::string& data, int mode = 0600,
                                          bool replace = true);
// Removes the temporary copies of path that writers killed before their
// rename left behind. Only for a caller that holds the lock every writer of
// path holds: a live writer's copy would go too.
FOUNDATION_LOCAL void RemoveStaleTempCopies(const std::string& path);

// Exclusive advisory lock (flock) on lockPath, created 0600 when missing (no
// link followed), waited for at most waitMs. Each holder opens the file
// itself, so threads of one process exclude each other as processes do; the
// kernel drops the lock of a process that dies. The destructor closes only
// this holder's descriptor: a lock never obtained releases nothing.
class FOUNDATION_LOCAL FileLock {
public:
    FileLock(const std::string& lockPath, int waitMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};
