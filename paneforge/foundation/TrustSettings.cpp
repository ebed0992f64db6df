/*
 * Holds one CA file path behind a mutex; the getter returns a copy, so callers never read the
 * string while it changes.
 */
#include "TrustSettings.h"

#include <mutex>

namespace {

std::mutex& TrustMutex() {
    static std::mutex m;
    return m;
}

std::string& CaFile() {
    static std::string path;
    return path;
}

}  // namespace

void TrustSetCaFile(const std::string& path) {
    std::lock_guard<std::mutex> g(TrustMutex());
    CaFile() = path;
}

std::string TrustCaFile() {
    std::lock_guard<std::mutex> g(TrustMutex());
    return CaFile();
}
