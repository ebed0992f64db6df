// The clipboard, global memory, window flashing and sound playback. Their
// state has a lock of its own: none of it calls back into windows.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "win32_internal.h"
#include "win32_screen.h"

namespace vw32 {
namespace {

// Keeps the clipboard, the global memory blocks, the flash records and the sound state in one
// process-wide structure behind one mutex. A global handle is the address of a block and counts as
// valid only while that address is in the set of live blocks. SetClipboardData hands a block or
// bitmap over to the offer list; from then on GlobalFree refuses it, and emptying or replacing
// releases it. A thread has to open the clipboard before it empties, sets, gets or enumerates. On
// a real desktop, opening imports what another program copied and closing publishes what changed
// here. The bitmap hooks are called with the mutex released, because the imaging layer may query
// back.
struct GlobalBlock {
    std::vector<uint8_t> bytes;
    // Decides only what GlobalUnlock answers; the bytes keep their size and address from creation
    // until the block is deleted.
    int locks = 0;
};

// One offered format. SetClipboardData replaces an entry in place, so a format keeps its position
// in the enumeration.
struct ClipEntry {
    UINT format = 0;
    HGLOBAL data = nullptr;  // a global block, or for CF_BITMAP a bitmap
};

// The imaging layer says what a bitmap is and frees the ones the clipboard
// lets go; without it no bitmap can be placed.
std::atomic<bool (*)(HANDLE)> g_isBitmap{nullptr};
std::atomic<void (*)(HANDLE)> g_releaseBitmap{nullptr};
// Called with a null buffer to learn the size, then with room for width * height pixels; zero
// means failure.
std::atomic<int (*)(HANDLE, int*, int*, uint32_t*, size_t)> g_readBitmap{nullptr};

struct ExtraState {
    std::mutex mu;
    // The test for a valid handle: an address is dereferenced only after it was found here.
    std::set<GlobalBlock*> blocks;
    DWORD openThread = 0;  // 0: closed
    std::vector<ClipEntry> clip;  // offer order
    std::map<std::wstring, UINT> registered;  // key: lower-case name
    // Counts up to 0xFFFF and then becomes 0, which means no number is left.
    UINT nextFormat = 0xC000;
    std::vector<Win32Model::FlashRecord> flashes;
    // Whether each window is shown flashed at the moment; a window without an entry counts as not
    // flashed.
    std::map<HWND, bool> flashState;
    // While set, PlaySoundA records its calls and leaves the sound device alone.
    bool recordingSound = false;
    // Has a meaning only while recording; otherwise SoundPlaying asks the ALSA player.
    bool soundPlaying = false;
    std::vector<Win32Model::SoundRecord> sounds;
    // Bitmaps the clipboard let go, freed once its lock is released (the
    // imaging layer has a lock of its own that may be held around a query
    // of ours).
    std::vector<HANDLE> released;
    // Changed since it was opened: a real desktop's clipboard follows on close.
    bool changed = false;
};

// Never deleted, so threads and static destructors that still run at exit find a usable mutex.
ExtraState& X() {
    static ExtraState* x = new ExtraState();  // lives to the process end
    return *x;
}

// The cast pointer is only compared, so a stale, null or bitmap handle gives null without being
// read. The caller holds x.mu, as for the Locked helpers.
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

// Leaves the entry itself in the list, now with a dangling handle; the caller has to overwrite or
// clear it before the lock goes.
void FreeEntryLocked(ExtraState& x, const ClipEntry& e) {
    if (e.format == CF_BITMAP)
        x.released.push_back(e.data);
    else
        FreeBlockLocked(x, e.data);
}

// Call it under a ClipLock, not a plain lock guard, or the bitmaps collected here wait until the
// next ClipLock ends.
void EmptyLocked(ExtraState& x) {
    for (auto& e : x.clip) FreeEntryLocked(x, e);
    x.clip.clear();
}

// Takes the lock; frees the released bitmaps after letting it go.
class ClipLock {
public:
    explicit ClipLock(ExtraState& x) : x_(x), lock_(x.mu) {}
    // The list is taken while the mutex is still held and the hook runs after the unlock. Calling
    // it earlier would deadlock when the imaging layer asks Win32ClipboardOwns.
    ~ClipLock() {
        std::vector<HANDLE> released;
        released.swap(x_.released);
        lock_.unlock();
        auto release = g_releaseBitmap.load();
        if (release)
            for (HANDLE h : released) release(h);
    }
    void unlock() { lock_.unlock(); }

private:
    ExtraState& x_;
    std::unique_lock<std::mutex> lock_;
};

// Copies the bytes into a new unlocked block, which lives until FreeBlockLocked removes it.
HGLOBAL NewBlockLocked(ExtraState& x, const std::vector<uint8_t>& bytes) {
    auto* b = new GlobalBlock();
    b->bytes = bytes;
    x.blocks.insert(b);
    return b;
}

// UTF-8 (the ANSI code page here) to wide text; bad bytes become U+FFFD.
std::wstring Utf8ToWideText(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        auto c = uint8_t(s[i]);
        // Number of continuation bytes announced by the lead byte: 0x41 gives 0, 0xC3 gives 1,
        // 0xE2 gives 2. A stray continuation byte such as 0x82 gives -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Payload bits of the lead byte; each continuation byte adds six more. E2 82 AC goes 0x2,
        // 0x82, 0x20AC.
        uint32_t v = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        // The last continuation byte has to lie inside the string, so a sequence cut off at the
        // end is bad and nothing is read past it.
        bool ok = n >= 0 && i + size_t(n) < s.size() + (n == 0 ? 1 : 0);
        for (int k = 1; ok && k <= n; ++k) {
            auto d = uint8_t(s[i + size_t(k)]);
            if ((d >> 6) != 2) ok = false;
            v = (v << 6) | (d & 0x3F);
        }
        if (!ok) {
            out.push_back(L'\xFFFD');
            // Skips just one byte, so the next one is tried as a new lead: C3 41 becomes U+FFFD
            // and then A.
            ++i;
            continue;
        }
        out.push_back(wchar_t(v));
        i += size_t(n) + 1;
    }
    return out;
}

// The owner is a thread, not a window. Call with x.mu held; on false the last error is already
// set.
bool OpenedHere(ExtraState& x) {
    if (x.openThread == Tid()) return true;
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

}  // namespace

// Registered format names keep their numbers, and blocks that are not on the clipboard stay alive
// for whoever holds their handles.
void ResetClipboardAndSound() {
    ExtraState& x = X();
    ClipLock g(x);
    EmptyLocked(x);
    x.openThread = 0;
    x.flashes.clear();
    x.flashState.clear();
    x.recordingSound = false;
    x.soundPlaying = false;
    x.sounds.clear();
    AlsaStop();
}

}  // namespace vw32

using namespace vw32;

// ------------------------------------------------------------ global memory
HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    (void)flags;  // every block is zero-filled and may move
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    // At least one byte, so that even a request for zero bytes gives a block with a real address;
    // GlobalSize then reports 1.
    return NewBlockLocked(x, std::vector<uint8_t>(std::max<size_t>(bytes, 1), 0));
}

// The pointer is used after the mutex is released. It stays good until the block is freed,
// whatever other blocks come and go.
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

// TRUE means locks remain. After two GlobalLock calls the first unlock gives TRUE and the second
// FALSE; an unknown handle or an unlocked block also gives FALSE.
BOOL GlobalUnlock(HGLOBAL memory) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    GlobalBlock* b = BlockOf(x, memory);
    if (!b || b->locks == 0) return FALSE;
    --b->locks;
    return b->locks > 0;
}

// Zero stands for an unknown handle, since a block made by GlobalAlloc has at least one byte.
size_t GlobalSize(HGLOBAL memory) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    GlobalBlock* b = BlockOf(x, memory);
    return b ? b->bytes.size() : 0;
}

// Null means freed, and the handle itself means refused. The lock count is not considered.
HGLOBAL GlobalFree(HGLOBAL memory) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!BlockOf(x, memory)) return memory;
    // Freeing a block that is on offer would leave its clipboard entry pointing at deleted memory.
    for (auto& e : x.clip)
        if (e.data == memory) return memory;  // the clipboard's own
    FreeBlockLocked(x, memory);
    return nullptr;
}

// ------------------------------------------------------------ clipboard
// A picture as a CF_DIB block: a 32-bit BI_RGB header and the rows
// bottom-up (pixels given top-down, 0xAARRGGBB).
static std::vector<uint8_t> DibOf(int width, int height, const std::vector<uint32_t>& pixels) {
    constexpr size_t kHeader = 40;  // BITMAPINFOHEADER
    // 32-bit rows are always a multiple of four bytes, so they need no padding. A 2 x 2 picture
    // takes 16 bytes after the header.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    std::vector<uint8_t> out(kHeader + bytes, 0);
    // Writes the low n bytes of v, lowest first, whatever the byte order of the host: put(14, 32,
    // 2) stores 0x20 0x00. Header fields not put stay zero.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0, kHeader, 4);
    put(4, uint32_t(width), 4);
    put(8, uint32_t(height), 4);  // positive: the rows bottom-up
    put(12, 1, 2);                // planes
    put(14, 32, 2);               // bits per pixel; compression 0 (BI_RGB)
    put(20, uint32_t(bytes), 4);
    uint8_t* row = out.data() + kHeader;
    // The source is read from its last row upwards while the output moves forward.
    for (int y = height - 1; y >= 0; --y, row += size_t(width) * 4)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            // Blue, green, red, alpha in memory: 0x80FF0000 becomes 00 00 FF 80.
            row[x * 4] = uint8_t(p);
            row[x * 4 + 1] = uint8_t(p >> 8);
            row[x * 4 + 2] = uint8_t(p >> 16);
            row[x * 4 + 3] = uint8_t(p >> 24);
        }
    return out;
}

BOOL OpenClipboard(HWND owner) {
    (void)owner;
    // What another program copied on a real desktop comes in first: a
    // picture as CF_DIB, text as CF_UNICODETEXT.
    if (Win32ScreenIsReal()) {
        std::vector<Win32Model::ClipboardItem> items;
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        if (vgtk::ForeignClipboardImage(&width, &height, &pixels)) {
            Win32Model::ClipboardItem dib;
            dib.format = CF_DIB;
            dib.bytes = DibOf(width, height, pixels);
            items.push_back(std::move(dib));
        }
        if (std::u16string text; vgtk::ForeignClipboardText(&text)) {
            Win32Model::ClipboardItem unicode;
            unicode.format = CF_UNICODETEXT;
            // One unit more than the text, zero-filled, is the terminator: two characters take 6
            // bytes.
            unicode.bytes.assign((text.size() + 1) * 2, 0);
            std::memcpy(unicode.bytes.data(), text.data(), text.size() * 2);
            items.push_back(std::move(unicode));
        }
        // The contents are not replaced while any thread has the clipboard open, this one
        // included. The mutex is let go again because PutClipboardItems takes it and it is not
        // recursive.
        bool free = false;
        {
            std::lock_guard<std::mutex> g(X().mu);
            free = !X().openThread;
        }
        // With nothing to import, our own contents stay. The import does not set the changed flag,
        // so closing does not publish it back to the desktop.
        if (free && !items.empty()) Win32Model::PutClipboardItems(items);
    }
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    // Opening again from the same thread succeeds but is not counted; a single CloseClipboard
    // closes it.
    if (x.openThread && x.openThread != Tid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    x.openThread = Tid();
    return TRUE;
}

// Works in three steps: find our bitmap under the lock, read its pixels without it, then close and
// collect the text under the lock again. Publishing comes last, with the lock released.
BOOL CloseClipboard() {
    ExtraState& x = X();
    // A picture of ours is read while the clipboard is still open here (so
    // nobody empties it) and without our lock (the imaging layer takes its
    // own, and asks ours).
    HANDLE bitmap = nullptr;
    {
        std::lock_guard<std::mutex> g(x.mu);
        if (!OpenedHere(x)) return FALSE;
        if (x.changed && Win32ScreenIsReal())
            for (auto& e : x.clip)
                if (e.format == CF_BITMAP) bitmap = e.data;
    }
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // The first call asks only for the size, so that the buffer can be allocated for the second.
    if (auto read = g_readBitmap.load(); bitmap && read && read(bitmap, &width, &height, nullptr, 0) &&
                                        width > 0 && height > 0) {
        pixels.resize(size_t(width) * size_t(height));
        // Without pixels the publishing below falls back to the text.
        if (!read(bitmap, &width, &height, pixels.data(), pixels.size())) pixels.clear();
    }
    std::u16string text;
    // Stays false when nothing was changed, so a program that only reads does not take over the
    // desktop's clipboard.
    bool publish = false;
    {
        std::lock_guard<std::mutex> g(x.mu);
        // Checked again because the mutex was free while the bitmap was read.
        if (!OpenedHere(x)) return FALSE;
        x.openThread = 0;
        if (x.changed && Win32ScreenIsReal()) {
            publish = true;
            // The UTF-16 text, else the text of the ANSI code page (UTF-8).
            std::string narrow;
            for (auto& e : x.clip) {
                GlobalBlock* b = BlockOf(x, e.data);
                if (!b || e.format == CF_BITMAP) continue;
                if (e.format == CF_UNICODETEXT && text.empty()) {
                    // Pairs of bytes, low byte first, up to a zero unit or the end of the block;
                    // an odd last byte is ignored.
                    for (size_t i = 0; i + 1 < b->bytes.size(); i += 2) {
                        char16_t c = char16_t(b->bytes[i] | (b->bytes[i + 1] << 8));
                        if (!c) break;
                        text.push_back(c);
                    }
                } else if (e.format == CF_TEXT && narrow.empty()) {
                    // The block need not hold a terminator, so the search for one stops at its
                    // size.
                    narrow.assign(reinterpret_cast<const char*>(b->bytes.data()),
                                  strnlen(reinterpret_cast<const char*>(b->bytes.data()), b->bytes.size()));
                }
            }
            if (text.empty())
                for (wchar_t c : Utf8ToWideText(narrow)) {
                    // Beyond 16 bits a character needs a surrogate pair: U+1F600 leaves v =
                    // 0xF600, which gives D83D and DE00.
                    if (uint32_t(c) >= 0x10000) {
                        const uint32_t v = uint32_t(c) - 0x10000;
                        text.push_back(char16_t(0xD800 + (v >> 10)));
                        text.push_back(char16_t(0xDC00 + (v & 0x3FF)));
                    } else {
                        text.push_back(char16_t(c));
                    }
                }
        }
        // Each open and close cycle starts afresh, whether or not this one was published.
        x.changed = false;
    }
    // Our picture, else our text, becomes the desktop's; the other formats
    // stay ours.
    if (publish && !pixels.empty())
        vgtk::PublishClipboardImage(width, height, std::move(pixels));
    else if (publish)
        vgtk::PublishClipboardText(text);
    return TRUE;
}

// Counts as a change even when the clipboard was empty already, so closing then publishes an empty
// text.
BOOL EmptyClipboard() {
    ExtraState& x = X();
    ClipLock g(x);
    if (!OpenedHere(x)) return FALSE;
    EmptyLocked(x);
    x.changed = true;
    return TRUE;
}

// On success the handle belongs to the clipboard; on null it is still the caller's to free.
HANDLE SetClipboardData(UINT format, HANDLE data) {
    auto isBitmap = g_isBitmap.load();
    // Asked before taking our lock: the imaging layer takes its own.
    bool bitmap = format == CF_BITMAP && data && isBitmap && isBitmap(data);
    ExtraState& x = X();
    ClipLock g(x);
    // Format 0 is refused because EnumClipboardFormats uses it for both the start and the end.
    if (!OpenedHere(x) || format == 0) return nullptr;
    // A null handle fails here too, so a format cannot be announced now and filled in later.
    if (format == CF_BITMAP ? !bitmap : !BlockOf(x, data)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    x.changed = true;
    for (auto& e : x.clip) {
        if (e.format != format) continue;
        // Setting the same handle again must not free it, or the entry would keep a dead handle.
        if (e.data != data) FreeEntryLocked(x, e);
        e.data = data;
        return data;
    }
    x.clip.push_back(ClipEntry{format, data});
    return data;
}

// The handle stays the clipboard's: the caller must not free it, and it dies when the entry is
// emptied or replaced.
HANDLE GetClipboardData(UINT format) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (!OpenedHere(x)) return nullptr;
    for (auto& e : x.clip)
        if (e.format == format) return e.data;
    return nullptr;
}

// Works without opening the clipboard. Only the exact format counts: CF_TEXT on offer does not
// make CF_UNICODETEXT available.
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
    // The end of the list and a failure both return 0; the cleared error lets the caller tell them
    // apart.
    SetLastError(ERROR_SUCCESS);
    if (format == 0) return x.clip.empty() ? 0 : x.clip.front().format;
    // With CF_DIB and CF_UNICODETEXT on offer, 0 gives CF_DIB, CF_DIB gives CF_UNICODETEXT, and
    // that gives 0. A format not on offer ends the walk as well.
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
    // Looked up before the range check, so known names still resolve once the numbers have run
    // out.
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
    // The first call for a window creates its entry as false.
    bool before = x.flashState[hwnd];
    // A true invert toggles and a false one restores the normal look. Calls with TRUE, TRUE, FALSE
    // on a fresh window return FALSE, TRUE, FALSE, the state before each.
    x.flashState[hwnd] = invert ? !before : false;
    x.flashes.push_back(Win32Model::FlashRecord{hwnd, invert});
    return before ? TRUE : FALSE;
}

BOOL PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags) {
    (void)module;
    ExtraState& x = X();
    std::unique_lock<std::mutex> g(x.mu);
    // A null name or SND_PURGE is a request to stop, and succeeds even when nothing plays.
    if (!sound || (flags & SND_PURGE)) {
        x.soundPlaying = false;
        if (!x.recordingSound) AlsaStop();
        return TRUE;
    }
    if (!(flags & SND_FILENAME)) return FALSE;  // only files are known here
    struct stat st;
    // Checked in both modes, so a recorded call fails for a missing file or a directory too.
    if (stat(sound, &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
    if (!x.recordingSound) {
        std::string path = sound;
        g.unlock();  // a synchronous sound waits for the player
        return AlsaPlay(path, flags) ? TRUE : FALSE;
    }
    // Only a recorded asynchronous sound can still be playing here; without SND_NOSTOP the new
    // sound takes its place.
    if ((flags & SND_NOSTOP) && x.soundPlaying) return FALSE;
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

// found tells a missing format from one without bytes; a bitmap entry is found but returns none.
std::vector<uint8_t> ClipboardBytes(UINT format, bool* found) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    if (found) *found = false;
    for (auto& e : x.clip) {
        if (e.format != format) continue;
        if (found) *found = true;
        GlobalBlock* b = e.format == CF_BITMAP ? nullptr : BlockOf(x, e.data);
        return b ? b->bytes : std::vector<uint8_t>();
    }
    return {};
}

// Replaces the whole clipboard, not just this format.
void PutClipboardBytes(UINT format, const std::vector<uint8_t>& bytes) {
    ClipboardItem item;
    item.format = format;
    item.bytes = bytes;
    PutClipboardItems({item});
}

// Header, then each path with its zero, then one more zero. Characters have the size of wchar_t,
// as ReadDropFilesBlock expects: with 4 bytes each, the single path /a adds 16 bytes to the
// header.
std::vector<uint8_t> DropFilesBytes(const std::vector<std::wstring>& files) {
    DROPFILES head{};
    head.pFiles = sizeof(DROPFILES);
    head.fWide = TRUE;
    std::vector<uint8_t> out(sizeof head);
    std::memcpy(out.data(), &head, sizeof head);
    auto put = [&](wchar_t c) {
        const auto* p = reinterpret_cast<const uint8_t*>(&c);
        out.insert(out.end(), p, p + sizeof c);
    };
    for (const auto& f : files) {
        for (wchar_t c : f) put(c);
        put(0);
    }
    put(0);
    return out;
}

// Replaces the contents without the clipboard being open, and leaves its owner and the changed
// flag alone. Bitmaps the hook does not accept are left out.
void PutClipboardItems(const std::vector<ClipboardItem>& items) {
    auto isBitmap = g_isBitmap.load();
    ExtraState& x = X();
    std::vector<bool> usable;
    // Asked before the lock is taken, since the imaging layer takes its own.
    for (const auto& item : items) usable.push_back(item.format != CF_BITMAP || (isBitmap && isBitmap(item.bitmap)));
    ClipLock g(x);
    EmptyLocked(x);
    for (size_t i = 0; i < items.size(); ++i) {
        const ClipboardItem& item = items[i];
        if (!usable[i]) continue;
        if (item.format == CF_BITMAP)
            x.clip.push_back(ClipEntry{item.format, item.bitmap});
        else if (item.format == CF_HDROP && !item.files.empty())
            x.clip.push_back(ClipEntry{item.format, NewBlockLocked(x, DropFilesBytes(item.files))});
        else
            x.clip.push_back(ClipEntry{item.format, NewBlockLocked(x, item.bytes)});
    }
}

// Lends the handle; the clipboard goes on owning it.
HBITMAP ClipboardBitmap() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    for (auto& e : x.clip)
        if (e.format == CF_BITMAP) return static_cast<HBITMAP>(e.data);
    return nullptr;
}

void ClearClipboard() {
    ExtraState& x = X();
    ClipLock g(x);
    EmptyLocked(x);
}

// Includes the blocks the clipboard owns.
int LiveGlobalBlocks() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    return int(x.blocks.size());
}

// Hands the records over and leaves the list empty, so each flash is reported once.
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
    std::unique_lock<std::mutex> g(x.mu);
    if (x.recordingSound) return x.soundPlaying;
    // The player is asked without our lock, so a slow answer does not hold up clipboard calls.
    g.unlock();
    return AlsaPlaying();
}

void UseSoundDevice(const std::string& device) {
    SetAlsaDevice(device);
}

// Plays the part of a recorded asynchronous sound running out, after which SND_NOSTOP no longer
// refuses.
void EndSound() {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    x.soundPlaying = false;
}

}  // namespace Win32Model

// ------------------------------------------------------------ imaging bridge
extern "C" void Win32SetClipboardBitmapHooks(bool (*isBitmap)(HANDLE), void (*release)(HANDLE)) {
    g_isBitmap.store(isBitmap);
    g_releaseBitmap.store(release);
}

// Without a reader, closing publishes text even when a bitmap is on offer.
extern "C" void Win32SetClipboardBitmapReader(int (*read)(HANDLE, int*, int*, uint32_t*, size_t)) {
    g_readBitmap.store(read);
}

// The handle is only compared, so a block, a bitmap or a stale value may be passed.
extern "C" int Win32ClipboardOwns(HANDLE h) {
    if (!h) return 0;
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    for (auto& e : x.clip)
        if (e.data == h) return 1;
    return 0;
}

namespace vw32 {

// The paths of a DROPFILES block (CF_HDROP data), for DragQueryFileW.
bool ReadDropFilesBlock(HANDLE h, std::vector<std::wstring>& out) {
    ExtraState& x = X();
    std::lock_guard<std::mutex> g(x.mu);
    GlobalBlock* b = BlockOf(x, h);
    // A handle that is not a live block, or one too short for the header, leaves out untouched.
    if (!b || b->bytes.size() < sizeof(DROPFILES)) return false;
    DROPFILES head;
    std::memcpy(&head, b->bytes.data(), sizeof head);
    // An offset from the start of the block. The loop condition checks it, so one beyond the end
    // yields no paths.
    size_t pos = head.pFiles;
    const size_t unit = head.fWide ? sizeof(wchar_t) : 1;
    out.clear();
    std::wstring cur;
    std::string narrow;
    while (pos + unit <= b->bytes.size()) {
        uint32_t c = 0;
        if (head.fWide) {
            wchar_t w;
            // Copied rather than read in place, because the offset need not be aligned for
            // wchar_t.
            std::memcpy(&w, &b->bytes[pos], sizeof w);
            c = uint32_t(w);
        } else {
            c = b->bytes[pos];
        }
        pos += unit;
        if (c == 0) {
            // An empty string ends the list, so a block with no paths is still a valid, empty
            // answer.
            if (head.fWide ? cur.empty() : narrow.empty()) return true;  // the double terminator
            if (!head.fWide) cur = Utf8ToWideText(narrow);
            out.push_back(cur);
            cur.clear();
            narrow.clear();
            continue;
        }
        if (head.fWide)
            cur.push_back(wchar_t(c));
        else
            narrow.push_back(char(c));
    }
    return !out.empty();  // unterminated: what was complete
}

}  // namespace vw32
