// Shared by the fuzz targets: one private temporary folder per process (made
// on first use, removed at exit) that HOME and the XDG folders point into,
// and writing the fuzzed bytes to a file there.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// The process's folder, ending with "/". HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR point into it, so the readers find their files there and
// nothing of the real user is touched.
inline const std::string& TempRoot() {
    static const std::string root = [] {
        char pattern[] = "/tmp/vantro-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        std::string dir = std::string(pattern) + "/";
        std::filesystem::create_directories(dir + "home/Vantro");
        std::filesystem::create_directories(dir + "run");
        std::filesystem::permissions(dir + "run", std::filesystem::perms::owner_all);
        setenv("HOME", (dir + "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "run").c_str(), 1);
        static std::string removeAtExit;
        removeAtExit = dir;
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return dir;
    }();
    return root;
}

// Replaces path with the bytes; false when it cannot be written.
inline bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

// Empties a folder (the folder itself stays).
inline void ClearFolder(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace fuzzsupport
