// The real sound backend: one player thread that plays PCM WAV files through
// ALSA. A machine without an audio device plays nothing and reports nothing:
// the call that started the sound has already succeeded.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32_internal.h"

namespace vw32 {
namespace {

// Callers and the one player thread share this state under mu. A start raises generation and
// leaves its path in pending; the thread takes it, plays it with the lock released, then writes
// the generation it took to finished. There is a single slot, so a newer start replaces a path not
// yet taken. The condition variable works both ways: it wakes the thread for work and synchronous
// callers when a sound is done.
struct Player {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    std::string device = "default";
    std::string pending;
    bool hasPending = false;
    bool playing = false;
    uint64_t generation = 0;  // raised by every start and stop
    uint64_t finished = 0;    // the last generation the thread let go
};

Player& P() {
    static Player* p = new Player();  // the detached thread outlives statics
    return *p;
}

// Replaces ALSA's default handler, which prints errors to stderr.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct WaveFormat {
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    long dataOffset = 0;
    uint32_t dataBytes = 0;
};

// Built from single bytes, so host byte order and alignment don't matter: 44 AC 00 00 gives 0x44 +
// 0xAC00 = 44100. The top byte is widened to unsigned first, since shifting it as an int could
// reach the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// RIFF/WAVE with PCM 8- or 16-bit samples, one or two channels.
bool ReadWaveFormat(FILE* f, WaveFormat& w) {
    uint8_t riff[12];
    if (std::fread(riff, 1, 12, f) != 12 || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4)) return false;
    bool haveFmt = false;
    for (int chunks = 0; chunks < 64; ++chunks) {
        uint8_t head[8];
        if (std::fread(head, 1, 8, f) != 8) return false;
        uint32_t size = Le32(head + 4);
        if (!std::memcmp(head, "fmt ", 4)) {
            uint8_t fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, f) != 16) return false;
            if (Le16(fmt) != 1) return false;  // PCM only
            w.channels = Le16(fmt + 2);
            w.rate = Le32(fmt + 4);
            w.bits = Le16(fmt + 14);
            if (w.channels < 1 || w.channels > 2 || (w.bits != 8 && w.bits != 16) || w.rate < 4000 || w.rate > 192000)
                return false;
            haveFmt = true;
            // Only the bytes already read are taken off, so the seek below skips the rest of a
            // longer chunk: a size of 18 leaves 2.
            size -= 16;
        } else if (!std::memcmp(head, "data", 4)) {
            // Success leaves the file at the first sample, and PlayFile reads on from there
            // without seeking.
            if (!haveFmt) return false;
            w.dataOffset = std::ftell(f);
            w.dataBytes = size;
            return true;
        }
        // Chunks are padded to an even length: a size of 5 skips 6 bytes.
        if (std::fseek(f, long(size) + (size & 1), SEEK_CUR) != 0) return false;
    }
    return false;
}

template <typename Cancelled>
void PlayFile(const std::string& device, const std::string& path, Cancelled cancelled) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return;
    WaveFormat w;
    if (!ReadWaveFormat(f, w)) {
        std::fclose(f);
        return;
    }
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking so a busy device is a failure, not a wait.
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        std::fclose(f);
        return;
    }
    // Blocking again, so that snd_pcm_writei waits for room in the buffer and paces the loop
    // below.
    snd_pcm_nonblock(pcm, 0);
    snd_pcm_format_t format = w.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, w.channels, w.rate, 1, 100000) < 0) {
        snd_pcm_close(pcm);
        std::fclose(f);
        return;
    }
    const size_t frameBytes = size_t(w.channels) * (w.bits / 8);
    // At 44100 Hz this is 2205 frames, or 8820 bytes in 16-bit stereo. The minimum rate of 4000
    // keeps it above zero.
    const size_t blockFrames = w.rate / 20;  // 50 ms between looks at a stop
    std::vector<uint8_t> block(blockFrames * frameBytes);
    uint64_t left = w.dataBytes;
    bool stopped = false;
    while (left >= frameBytes) {
        if (cancelled()) {
            stopped = true;
            break;
        }
        size_t want = size_t(std::min<uint64_t>(block.size(), left));
        want -= want % frameBytes;
        size_t got = std::fread(block.data(), 1, want, f);
        got -= got % frameBytes;
        if (got == 0) break;
        left -= got;
        snd_pcm_uframes_t frames = got / frameBytes;
        const uint8_t* p = block.data();
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, p, frames);
            // A recovered underrun turns n into 0, so nothing advances and the same frames are
            // written again. An error that stays negative ends the sound.
            if (n < 0) n = snd_pcm_recover(pcm, int(n), 1);
            if (n < 0) {
                stopped = true;
                break;
            }
            frames -= snd_pcm_uframes_t(n);
            p += size_t(n) * frameBytes;
        }
        if (stopped) break;
    }
    // Drop discards what is still queued; drain waits until it has been played.
    if (stopped)
        snd_pcm_drop(pcm);
    else
        snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    std::fclose(f);
}

void PlayerLoop() {
    Player& p = P();
    std::unique_lock<std::mutex> lock(p.mu);
    for (;;) {
        p.cv.wait(lock, [&] { return p.hasPending; });
        std::string path = std::move(p.pending);
        std::string device = p.device;
        p.hasPending = false;
        uint64_t gen = p.generation;
        p.playing = true;
        // Must be released here: the cancel check below locks mu itself, and starts and stops need
        // it to raise generation.
        lock.unlock();
        PlayFile(device, path, [&] {
            std::lock_guard<std::mutex> g(p.mu);
            return p.generation != gen;
        });
        lock.lock();
        p.playing = false;
        // Also reached when the file or device could not be opened, so a waiting AlsaPlay is let
        // go then too.
        p.finished = gen;
        p.cv.notify_all();
    }
}

}  // namespace

bool AlsaPlay(const std::string& path, DWORD flags) {
    Player& p = P();
    std::unique_lock<std::mutex> lock(p.mu);
    if ((flags & SND_NOSTOP) && (p.playing || p.hasPending)) return false;
    if (!p.started) {
        snd_lib_error_set_handler(&QuietAlsa);
        std::thread(PlayerLoop).detach();
        p.started = true;
    }
    uint64_t gen = ++p.generation;
    p.pending = path;
    p.hasPending = true;
    p.cv.notify_all();
    // A start replaced before the thread took it never finishes under its own number, hence >=: a
    // caller waiting for 5 is released when 6 finishes.
    if (!(flags & SND_ASYNC)) p.cv.wait(lock, [&] { return p.finished >= gen; });
    return true;
}

// Does not wait for silence. The thread sees the raised generation at its next check between
// blocks; a path not yet taken is discarded here.
void AlsaStop() {
    Player& p = P();
    std::lock_guard<std::mutex> g(p.mu);
    ++p.generation;
    p.hasPending = false;
}

// A waiting path counts too, so this is already true between an asynchronous start and the thread
// waking up.
bool AlsaPlaying() {
    Player& p = P();
    std::lock_guard<std::mutex> g(p.mu);
    return p.playing || p.hasPending;
}

// The thread copies the name when it takes a path, so a sound already playing keeps its device.
void SetAlsaDevice(const std::string& device) {
    Player& p = P();
    std::lock_guard<std::mutex> g(p.mu);
    p.device = device.empty() ? "default" : device;
}

}  // namespace vw32
