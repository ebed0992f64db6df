// Decoders for voice clips. Clips come from peers: every length is checked,
// and nothing reaches the target name unless the whole clip decoded.
#include "voxmill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <mpg123.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrwb/dec_if.h>

namespace {

// Far beyond ten minutes of any clip, so a huge source is refused unread.
constexpr off_t kMaxSourceBytes = 64 * 1024 * 1024;
// Ten minutes of 48 kHz stereo 16-bit PCM.
constexpr uint64_t kMaxOutputBytes = uint64_t(VOXMILL_MAX_SECONDS) * 48000 * 2 * 2;

bool ReadSource(const char* path, std::vector<uint8_t>& out, int& error) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = VOXMILL_CANNOT_READ;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = VOXMILL_CANNOT_READ;
        return false;
    }
    if (st.st_size > kMaxSourceBytes) {
        ::close(fd);
        error = VOXMILL_TOO_LONG;
        return false;
    }
    out.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    out.resize(done);
    return true;
}

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Writes header + samples to a temporary file beside the target, then renames
// it over the target.
int WriteWave(const std::string& target, uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples) {
    if (samples.empty()) return VOXMILL_BAD_DATA;
    uint64_t dataBytes = uint64_t(samples.size()) * 2;
    if (dataBytes > kMaxOutputBytes) return VOXMILL_TOO_LONG;

    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, uint32_t(36 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);  // PCM
    PutLe16(h + 22, channels);
    PutLe32(h + 24, rate);
    PutLe32(h + 28, rate * channels * 2);
    PutLe16(h + 32, uint16_t(channels * 2));
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, uint32_t(dataBytes));

    std::vector<uint8_t> body(static_cast<size_t>(dataBytes));
    for (size_t i = 0; i < samples.size(); ++i) PutLe16(body.data() + 2 * i, uint16_t(samples[i]));

    std::string temp = target + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return VOXMILL_CANNOT_WRITE;
    auto writeAll = [fd](const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    };
    bool ok = writeAll(h, sizeof h) && writeAll(body.data(), body.size());
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(name.data(), target.c_str()) == 0) return VOXMILL_OK;
    ::unlink(name.data());
    return VOXMILL_CANNOT_WRITE;
}

// Payload bytes after the one-byte frame header, by frame type; -1 marks the
// reserved types, which no encoder writes.
constexpr int kNbPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, -1, -1, -1, 0};
constexpr int kWbPayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, 0, 0};

struct AmrKind {
    const char* magic;
    const int* payload;
    uint32_t rate;
    size_t samplesPerFrame;
};
constexpr AmrKind kNb{"#!AMR\n", kNbPayload, 8000, 160};
constexpr AmrKind kWb{"#!AMR-WB\n", kWbPayload, 16000, 320};

int DecodeAmr(const AmrKind& kind, const std::vector<uint8_t>& src, const std::string& target) {
    const size_t maxFrames = size_t(VOXMILL_MAX_SECONDS) * 50;  // 20 ms frames
    bool wide = kind.rate == 16000;
    void* state = wide ? D_IF_init() : Decoder_Interface_init();
    if (!state) return VOXMILL_BAD_DATA;
    std::vector<int16_t> samples;
    short frame[320];
    size_t pos = std::strlen(kind.magic);
    int result = VOXMILL_OK;
    size_t frames = 0;
    while (pos < src.size()) {
        uint8_t header = src[pos];
        int type = (header >> 3) & 0x0F;
        int payload = kind.payload[type];
        // The top bit is padding in the storage format; a set bit or a
        // reserved type is not a frame of this file.
        if ((header & 0x80) || payload < 0 || pos + 1 + size_t(payload) > src.size()) {
            result = VOXMILL_BAD_DATA;
            break;
        }
        if (++frames > maxFrames) {
            result = VOXMILL_TOO_LONG;
            break;
        }
        // The decoders read a whole frame buffer whatever the type, so hand
        // them a padded copy.
        unsigned char in[64] = {};
        std::memcpy(in, &src[pos], size_t(payload) + 1);
        if (wide)
            D_IF_decode(state, in, frame, 0);
        else
            Decoder_Interface_Decode(state, in, frame, 0);
        samples.insert(samples.end(), frame, frame + kind.samplesPerFrame);
        pos += 1 + size_t(payload);
    }
    if (wide)
        D_IF_exit(state);
    else
        Decoder_Interface_exit(state);
    if (result != VOXMILL_OK) return result;
    return WriteWave(target, kind.rate, 1, samples);
}

bool StartsWith(const std::vector<uint8_t>& data, const char* magic) {
    size_t n = std::strlen(magic);
    return data.size() >= n && std::memcmp(data.data(), magic, n) == 0;
}

struct Mpg123Lib {
    bool ok;
    Mpg123Lib() : ok(mpg123_init() == MPG123_OK) {}
};

}  // namespace

extern "C" int DecodeAMRFileToWAVEFile(const char* amrPath, const char* wavPath) {
    if (!amrPath || !wavPath || !*amrPath || !*wavPath) return VOXMILL_BAD_ARGUMENT;
    std::vector<uint8_t> src;
    int error = 0;
    if (!ReadSource(amrPath, src, error)) return error;
    // The wide-band magic starts like the narrow-band one only up to "#!AMR".
    if (StartsWith(src, kWb.magic)) return DecodeAmr(kWb, src, wavPath);
    if (StartsWith(src, kNb.magic)) return DecodeAmr(kNb, src, wavPath);
    return VOXMILL_UNKNOWN_FORMAT;
}

extern "C" int DecodeMP3ToWAV(const char* mp3Path, const char* wavPath) {
    if (!mp3Path || !wavPath || !*mp3Path || !*wavPath) return VOXMILL_BAD_ARGUMENT;
    static Mpg123Lib lib;
    if (!lib.ok) return VOXMILL_BAD_DATA;
    std::vector<uint8_t> src;
    int error = 0;
    if (!ReadSource(mp3Path, src, error)) return error;

    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return VOXMILL_BAD_DATA;
    // 16-bit output at the stream's own rate; a lost sync is an error, not
    // something to skip over.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC, 0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    std::vector<int16_t> samples;
    long rate = 0;
    int channels = 0;
    int result = VOXMILL_OK;
    if (mpg123_open_feed(mh) != MPG123_OK || mpg123_feed(mh, src.data(), src.size()) != MPG123_OK) {
        result = VOXMILL_BAD_DATA;
    } else {
        std::vector<unsigned char> buf(64 * 1024);
        for (;;) {
            size_t got = 0;
            int rc = mpg123_read(mh, buf.data(), buf.size(), &got);
            if (rc == MPG123_NEW_FORMAT) {
                long r = 0;
                int c = 0, enc = 0;
                mpg123_getformat(mh, &r, &c, &enc);
                // A WAV file has one format: a change half-way is damage.
                if (enc != MPG123_ENC_SIGNED_16 || (rate != 0 && (r != rate || c != channels))) {
                    result = VOXMILL_BAD_DATA;
                    break;
                }
                rate = r;
                channels = c;
                continue;
            }
            if (got > 0) {
                if (rate == 0) {
                    result = VOXMILL_BAD_DATA;
                    break;
                }
                size_t n = got / 2;
                const auto* p = reinterpret_cast<const int16_t*>(buf.data());
                samples.insert(samples.end(), p, p + n);
                if (uint64_t(samples.size()) > uint64_t(VOXMILL_MAX_SECONDS) * uint64_t(rate) * uint64_t(channels)) {
                    result = VOXMILL_TOO_LONG;
                    break;
                }
            }
            if (rc == MPG123_OK) continue;
            if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;  // all input used
            result = VOXMILL_BAD_DATA;
            break;
        }
    }
    mpg123_delete(mh);
    if (result != VOXMILL_OK) return result;
    if (rate <= 0 || channels <= 0) return VOXMILL_UNKNOWN_FORMAT;
    return WriteWave(wavPath, uint32_t(rate), uint16_t(channels), samples);
}
