// What the protocol fuzz targets share: a network of their own, the received
// bytes parsed into an element by gloox's own parser, and a private data
// root per process.
#pragma once

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace protofuzz {

// The managers reach out where a fuzzed stanza or page call names an address
// (downloads, mail checks, HTTP links): the process moves into a network
// namespace of its own, with only a loopback interface (up when asked), so
// that nothing leaves the machine. Without the rights for it (neither root
// nor user namespaces) the run goes on with a warning; false then.
inline bool IsolateNetwork(bool loopbackUp) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNET) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "protocol fuzz: no network namespace of our own (%s); run it under unshare -n\n",
                         std::strerror(errno));
            return false;
        }
        auto put = [](const char* path, const std::string& text) {
            FILE* f = std::fopen(path, "w");
            if (!f) return;
            std::fputs(text.c_str(), f);
            std::fclose(f);
        };
        put("/proc/self/setgroups", "deny");
        put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    if (!loopbackUp) return true;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return true;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        ioctl(s, SIOCSIFFLAGS, &request);
    }
    close(s);
    return true;
}

// The first complete top-level element of text, or null.
inline std::unique_ptr<gloox::Tag> ParseElement(const std::string& text) {
    struct Keep : gloox::TagHandler {
        std::unique_ptr<gloox::Tag> tag;
        void handleTag(gloox::Tag* t) override {
            if (!tag && t) tag.reset(t->clone());
        }
    } keep;
    gloox::Parser parser(&keep);
    std::string copy = text;
    parser.feed(copy);
    return std::move(keep.tag);
}

// HOME and the XDG folders point into a fresh temporary folder that is
// removed when the process ends normally.
inline const std::string& PrivateRoot() {
    static const std::string root = [] {
        // In memory where there is such a folder: the store syncs every write.
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vantro-fuzz-XXXXXX" : "/tmp/vantro-fuzz-XXXXXX";
        std::string dir = mkdtemp(pattern.data()) ? pattern : "";
        if (dir.empty()) abort();
        std::filesystem::create_directories(dir + "/data/Vantro");
        std::filesystem::create_directories(dir + "/docs");
        std::filesystem::create_directories(dir + "/run");
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (dir + "/docs").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        static struct Cleanup {
            std::string dir;
            ~Cleanup() {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        } cleanup{dir};
        return dir;
    }();
    return root;
}

// Reads the input front to back: a selector byte, then the rest.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // Up to the next NUL byte (or the end).
    std::string Piece() {
        size_t start = m_pos;
        while (m_pos < m_size && m_data[m_pos] != 0) ++m_pos;
        std::string out(reinterpret_cast<const char*>(m_data + start), m_pos - start);
        if (m_pos < m_size) ++m_pos;
        return out;
    }
    std::string Rest() {
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), m_size - m_pos);
        m_pos = m_size;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace protofuzz
