// What the protocol fuzz targets share: the received bytes parsed into an
// element by gloox's own parser, and a private data root per process.
#pragma once

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace fuzzsupport {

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

}  // namespace fuzzsupport
