// The clipboard, global memory, window flashing and sound playback. Their
// state has a lock of its own: none of it calls back into windows.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "win32_internal.h"

namespace vw32 {
namespace {

struct GlobalBlock {
    std::vector<uint8_t> bytes;
    int locks = 0;
};

struct ClipEntry {
    UINT format = 0;
    HGLOBAL data = nullptr;
};

struct ExtraState {
    std::mutex mu;
    std::set<GlobalBlock*> blocks;
    DWORD openThread = 0;  // 0: closed
    std::vector<ClipEntry> clip;  // offer order
    std::map<std::wstring, UINT> registered;  // key: lower-case name
    UINT nextFormat = 0xC000;
    std::vector<Win32Model::FlashRecord> flashes;
    std::map<HWND, bool> flashState;
    bool recordingSound = false;
    bool soundPlaying = false;
    std::vector<Win32Model::SoundRecord> sounds;
};

ExtraState& X() {
    static ExtraState* x = new ExtraState();  // lives to the process end
    return *x;
}

GlobalBlock* BlockOf(ExtraState& x, HGLOBAL h) {
    auto* b = static_cast<GlobalBlock*>(h);
    return x.blocks.count(b) ? b : nullptr;
}

void FreeBlockLocked(ExtraState& x, HGLOBAL h) {
    if (GlobalBlock* b = BlockOf(x, h)) {
        x.blocks.erase(b);
        delete b;
    }
}

void EmptyLocked(ExtraState& x) {
    for (auto& e : x.clip) FreeBlockLocked(x, e.data);
    x.clip.clear();
}

HGLOBAL NewBlockLocked(ExtraState& x, const std::vector<uint8_t>& bytes) {
    auto* b = new GlobalBlock();
    b->bytes = bytes;
    x.blocks.insert(b);
    return b;
}

bool OpenedHere(ExtraState& x) {
    if (x.openThread == Tid()) return true;
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

}  // namespace

void ResetClipboardAndSound() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    EmptyLocked(x);
    x.openThread = 0;
    x.flashes.clear();
    x.flashState.clear();
    x.recordingSound = false;
    x.soundPlaying = false;
    x.sounds.clear();
}

}  // namespace vw32

using namespace vw32;

// ------------------------------------------------------------ global memory
HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    (void)flags;  // every block is zero-filled and may move
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    return NewBlockLocked(x, std::vector<uint8_t>(std::max<size_t>(bytes, 1), 0));
}

LPVOID GlobalLock(HGLOBAL memory) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    GlobalBlock* b = BlockOf(x, memory);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++b->locks;
    return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL memory) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    GlobalBlock* b = BlockOf(x, memory);
    if (!b || b->locks == 0) return FALSE;
    --b->locks;
    return b->locks > 0;
}

size_t GlobalSize(HGLOBAL memory) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    GlobalBlock* b = BlockOf(x, memory);
    return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!BlockOf(x, memory)) return memory;
    for (auto& e : x.clip)
        if (e.data == memory) return memory;  // the clipboard's own
    FreeBlockLocked(x, memory);
    return nullptr;
}

// ------------------------------------------------------------ clipboard
BOOL OpenClipboard(HWND owner) {
    (void)owner;
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (x.openThread && x.openThread != Tid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    x.openThread = Tid();
    return TRUE;
}

BOOL CloseClipboard() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!OpenedHere(x)) return FALSE;
    x.openThread = 0;
    return TRUE;
}

BOOL EmptyClipboard() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!OpenedHere(x)) return FALSE;
    EmptyLocked(x);
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!OpenedHere(x) || format == 0 || !BlockOf(x, data)) return nullptr;
    for (auto& e : x.clip) {
        if (e.format != format) continue;
        if (e.data != data) FreeBlockLocked(x, e.data);
        e.data = data;
        return data;
    }
    x.clip.push_back(ClipEntry{format, data});
    return data;
}

HANDLE GetClipboardData(UINT format) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!OpenedHere(x)) return nullptr;
    for (auto& e : x.clip)
        if (e.format == format) return e.data;
    return nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    for (auto& e : x.clip)
        if (e.format == format) return TRUE;
    return FALSE;
}

UINT EnumClipboardFormats(UINT format) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!OpenedHere(x)) return 0;
    SetLastError(ERROR_SUCCESS);
    if (format == 0) return x.clip.empty() ? 0 : x.clip.front().format;
    for (size_t i = 0; i < x.clip.size(); ++i)
        if (x.clip[i].format == format) return i + 1 < x.clip.size() ? x.clip[i + 1].format : 0;
    return 0;
}

UINT RegisterClipboardFormatW(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    std::wstring key = Lower(name);
    auto it = x.registered.find(key);
    if (it != x.registered.end()) return it->second;
    if (x.nextFormat == 0) return 0;  // the range is used up
    UINT f = x.nextFormat++;
    if (x.nextFormat > 0xFFFF) x.nextFormat = 0;
    x.registered[key] = f;
    return f;
}

// ------------------------------------------------------------ attention and sound
BOOL FlashWindow(HWND hwnd, BOOL invert) {
    if (!IsWindow(hwnd)) return FALSE;
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    bool before = x.flashState[hwnd];
    x.flashState[hwnd] = invert ? !before : false;
    x.flashes.push_back(Win32Model::FlashRecord{hwnd, invert});
    return before ? TRUE : FALSE;
}

BOOL PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags) {
    (void)module;
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!sound || (flags & SND_PURGE)) {
        x.soundPlaying = false;
        return TRUE;
    }
    if (!(flags & SND_FILENAME)) return FALSE;  // only files are known here
    struct stat st;
    if (stat(sound, &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
    if ((flags & SND_NOSTOP) && x.soundPlaying) return FALSE;
    if (!x.recordingSound) return TRUE;  // silence
    x.sounds.push_back(Win32Model::SoundRecord{sound, flags});
    // A synchronous sound has ended when the call returns.
    x.soundPlaying = (flags & SND_ASYNC) != 0;
    return TRUE;
}

// ------------------------------------------------------------ test interface
namespace Win32Model {

std::vector<UINT> ClipboardFormats() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    std::vector<UINT> out;
    for (auto& e : x.clip) out.push_back(e.format);
    return out;
}

std::vector<uint8_t> ClipboardBytes(UINT format, bool* found) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (found) *found = false;
    for (auto& e : x.clip) {
        if (e.format != format) continue;
        if (found) *found = true;
        GlobalBlock* b = BlockOf(x, e.data);
        return b ? b->bytes : std::vector<uint8_t>();
    }
    return {};
}

void PutClipboardBytes(UINT format, const std::vector<uint8_t>& bytes) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    EmptyLocked(x);
    x.clip.push_back(ClipEntry{format, NewBlockLocked(x, bytes)});
}

void ClearClipboard() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    EmptyLocked(x);
}

int LiveGlobalBlocks() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    return int(x.blocks.size());
}

std::vector<FlashRecord> TakeFlashes() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    std::vector<FlashRecord> out;
    out.swap(x.flashes);
    return out;
}

void UseRecordingSound(bool recording) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    x.recordingSound = recording;
    x.soundPlaying = false;
}

std::vector<SoundRecord> TakeSounds() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    std::vector<SoundRecord> out;
    out.swap(x.sounds);
    return out;
}

bool SoundPlaying() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    return x.soundPlaying;
}

void EndSound() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    x.soundPlaying = false;
}

}  // namespace Win32Model
