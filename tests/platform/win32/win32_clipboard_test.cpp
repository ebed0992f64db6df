// The clipboard's formats as other programs offer them, bitmaps owned by the
// clipboard, file lists, and the ALSA sound backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gdi.h"
#include "win32_model.h"
#include "windows_shim.h"

namespace fs = std::filesystem;

namespace {

// The clipboard belongs to the model and outlives a single test, so each test starts from a reset
// model and ends with an emptied clipboard. Handles given to the clipboard are released there, not
// by the test that made them, and nothing one test offers can show up in the next.
class Win32Clipboard : public ::testing::Test {
protected:
    void SetUp() override { Win32Model::Reset(); }
    void TearDown() override {
        Win32Model::ClearClipboard();
        Win32Model::Reset();
    }
};

// Passing 0 asks for the first format, and passing a format asks for the one after it; 0 also
// marks the end. The clipboard must be open, otherwise the first call gives 0 and the result looks
// like an empty clipboard.
std::vector<UINT> WalkFormats() {
    std::vector<UINT> out;
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) out.push_back(f);
    return out;
}

std::vector<std::wstring> DroppedFiles(HDROP drop) {
    std::vector<std::wstring> out;
    // Index 0xFFFFFFFF asks for the number of files, not for a name.
    UINT n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
        // A null buffer gives the length without the terminator, so the copy needs one more place:
        // L"/tmp/a.txt" gives 10 and is read into 11.
        UINT len = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring s(len + 1, L'\0');
        EXPECT_EQ(len, DragQueryFileW(drop, i, s.data(), len + 1));
        // Drops the terminator, which would otherwise count as a character and make the comparison
        // with the expected names fail.
        s.resize(len);
        out.push_back(s);
    }
    return out;
}

TEST_F(Win32Clipboard, FormatsAreOfferedInTheOrderGivenAndReadByNumber) {
    // "hi" with its terminator in 16-bit little-endian units: six bytes, where the CF_TEXT item
    // holds the same text in three.
    std::vector<uint8_t> utf16{'h', 0, 'i', 0, 0, 0};
    HBITMAP bmp = CreateBitmap(3, 2, 1, 32, nullptr);
    ASSERT_NE(nullptr, bmp);
    struct Case {
        const char* name;
        std::vector<Win32Model::ClipboardItem> items;
    } cases[] = {
        {"editor", {{CF_UNICODETEXT, utf16, nullptr, {}}, {CF_TEXT, {'h', 'i', 0}, nullptr, {}}, {CF_OEMTEXT, {'h', 'i', 0}, nullptr, {}}}},
        {"spreadsheet, unknown format first", {{0xC123, {1, 2, 3}, nullptr, {}}, {49161, {9}, nullptr, {}}, {CF_TEXT, {'a', 0}, nullptr, {}}}},
        {"bitmap then text", {{CF_BITMAP, {}, bmp, {}}, {CF_TEXT, {'t', 0}, nullptr, {}}, {CF_DIB, {1, 2}, nullptr, {}}, {CF_DIBV5, {3}, nullptr, {}}}},
        {"file list", {{CF_HDROP, {}, nullptr, {L"/tmp/a.txt", L"/tmp/文件 b.doc"}}, {CF_TEXT, {'x', 0}, nullptr, {}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Win32Model::PutClipboardItems(c.items);
        ASSERT_TRUE(OpenClipboard(nullptr));
        std::vector<UINT> expected;
        for (auto& i : c.items) expected.push_back(i.format);
        // Equality with this case's list also shows that the previous case's formats are gone. The
        // walk checks what a program sees, the next line what the model itself reports.
        EXPECT_EQ(expected, WalkFormats());
        EXPECT_EQ(expected, Win32Model::ClipboardFormats());
        for (auto& i : c.items) {
            HANDLE h = GetClipboardData(i.format);
            ASSERT_NE(nullptr, h) << i.format;
            EXPECT_TRUE(IsClipboardFormatAvailable(i.format));
            if (i.format == CF_BITMAP) {
                // A bitmap travels as its own handle, not as a block of memory, so the byte
                // comparison below does not apply to it.
                EXPECT_EQ(HANDLE(bmp), h);
                EXPECT_EQ(bmp, Win32Model::ClipboardBitmap());
            } else if (i.format == CF_HDROP) {
                EXPECT_EQ(i.files, DroppedFiles(static_cast<HDROP>(h)));
                DragFinish(static_cast<HDROP>(h));  // not the reader's to free
                EXPECT_EQ(i.files, DroppedFiles(static_cast<HDROP>(GetClipboardData(CF_HDROP))));
            } else {
                // Asserted, not just expected, because the size bounds the range read through the
                // locked pointer.
                ASSERT_EQ(i.bytes.size(), GlobalSize(h));
                auto* p = static_cast<const uint8_t*>(GlobalLock(h));
                EXPECT_EQ(i.bytes, std::vector<uint8_t>(p, p + i.bytes.size()));
                GlobalUnlock(h);
            }
        }
        // CF_DIB + 100 is 108, a number none of the cases offers.
        EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB + 100));
        EXPECT_TRUE(CloseClipboard());
        // The bitmap was the clipboard's: emptying for the next case frees it.
    }
    Win32Model::ClearClipboard();
    // GetObjectType gives 0 for a handle that no longer names an object. The test makes no
    // DeleteObject call, so the clipboard must have freed the bitmap.
    EXPECT_EQ(0u, GetObjectType(bmp));
}

TEST_F(Win32Clipboard, BitmapBelongsToTheClipboardOnceSet) {
    HBITMAP first = CreateBitmap(4, 4, 1, 32, nullptr);
    HBITMAP second = CreateBitmap(2, 2, 1, 32, nullptr);
    // Counted before the test allocates its own block, so that the check at the end measures just
    // that one.
    int blocks = Win32Model::LiveGlobalBlocks();
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    // Only a live bitmap is taken as CF_BITMAP.
    EXPECT_EQ(nullptr, SetClipboardData(CF_BITMAP, GlobalAlloc(GMEM_MOVEABLE, 4)));
    // SetClipboardData returns the handle it accepted; from here on the clipboard owns the bitmap.
    EXPECT_EQ(HANDLE(first), SetClipboardData(CF_BITMAP, first));
    EXPECT_FALSE(DeleteObject(first));  // not the program's to free any more
    EXPECT_EQ(DWORD(OBJ_BITMAP), GetObjectType(first));
    // Replacing the format frees the bitmap it held.
    EXPECT_EQ(HANDLE(second), SetClipboardData(CF_BITMAP, second));
    EXPECT_EQ(0u, GetObjectType(first));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(0u, GetObjectType(second));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(blocks + 1, Win32Model::LiveGlobalBlocks());  // the refused block is still the caller's
}

TEST_F(Win32Clipboard, ProgramMadeFileListReadsThroughDragQueryFile) {
    // A narrow (UTF-8) list as a program would build it.
    std::string list = std::string("/home/u/a.png") + '\0' + "/home/u/照片.jpg" + '\0' + '\0';
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof(DROPFILES) + list.size());
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    // Zeroing the header leaves its wide flag unset, which marks the names as narrow.
    DROPFILES head{};
    // pFiles is the offset from the start of the block to the first name, here straight after the
    // header.
    head.pFiles = sizeof head;
    std::memcpy(p, &head, sizeof head);
    std::memcpy(p + sizeof head, list.data(), list.size());
    GlobalUnlock(h);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Once accepted the block is the clipboard's, so the test does not free it.
    ASSERT_EQ(h, SetClipboardData(CF_HDROP, h));
    auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    EXPECT_EQ((std::vector<std::wstring>{L"/home/u/a.png", L"/home/u/照片.jpg"}), DroppedFiles(drop));
    wchar_t small[5];
    EXPECT_EQ(4u, DragQueryFileW(drop, 0, small, 5));  // cut to the buffer
    EXPECT_EQ(std::wstring(L"/hom"), small);
    // Two names have the indexes 0 and 1; index 2 is past the end and copies nothing.
    EXPECT_EQ(0u, DragQueryFileW(drop, 2, small, 5));
    CloseClipboard();
}

// ------------------------------------------------------------ sound (ALSA)

std::vector<uint8_t> Wave(uint32_t rate, const std::vector<int16_t>& samples) {
    // Appends the n low bytes of x, lowest first: 8000 (0x1F40) in four bytes becomes 40 1F 00 00.
    auto le = [](std::vector<uint8_t>& v, uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
    };
    std::vector<uint8_t> w{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36. 4000 samples give 8036, in a file of 8044 bytes.
    le(w, uint32_t(36 + samples.size() * 2), 4);
    for (char c : std::string("WAVEfmt ")) w.push_back(uint8_t(c));
    // A 16-byte format chunk: PCM, one channel, the rate, bytes per second, bytes per frame, bits
    // per sample. One 16-bit channel makes a frame 2 bytes, hence rate * 2.
    le(w, 16, 4);
    le(w, 1, 2);
    le(w, 1, 2);
    le(w, rate, 4);
    le(w, rate * 2, 4);
    le(w, 2, 2);
    le(w, 16, 2);
    for (char c : std::string("data")) w.push_back(uint8_t(c));
    le(w, uint32_t(samples.size() * 2), 4);
    // The cast keeps the bit pattern of negative samples: -9000 becomes 0xDCD8, written as D8 DC.
    for (auto s : samples) le(w, uint16_t(s), 2);
    return w;
}

class Win32Sound : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        // The process id keeps test processes running side by side out of each other's files.
        dir_ = fs::temp_directory_path() / ("win32_sound_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Playback is stopped first, before the device is switched back and the directory with its
        // files goes away.
        PlaySoundA(nullptr, nullptr, SND_PURGE);
        Win32Model::UseSoundDevice("default");
        Win32Model::Reset();
        fs::remove_all(dir_);
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream f(dir_ / name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // The stream closes as the function returns, so the file is complete when the caller gets
        // its path.
        return (dir_ / name).string();
    }
    fs::path dir_;
};

TEST_F(Win32Sound, PlayerThreadWritesTheSamplesToTheDevice) {
    std::vector<int16_t> samples;
    // Runs from -9000 to 18993, inside the 16-bit range and with no value twice, so a lost,
    // repeated or swapped sample shows.
    for (int i = 0; i < 4000; ++i) samples.push_back(int16_t(i * 7 - 9000));
    std::string wav = Write("tone.wav", Wave(8000, samples));
    fs::path raw = dir_ / "device.raw";
    // ALSA's file plugin: what reaches the device lands in a file.
    Win32Model::UseSoundDevice("file:FILE=" + raw.string() + ",FORMAT=raw");
    // SND_SYNC returns after the sound has ended, so the device file can be read at once.
    ASSERT_TRUE(PlaySoundA(wav.c_str(), nullptr, SND_FILENAME | SND_SYNC));
    EXPECT_FALSE(Win32Model::SoundPlaying());
    std::ifstream f(raw, std::ios::binary);
    std::vector<uint8_t> got{std::istreambuf_iterator<char>(f), {}};
    std::vector<uint8_t> want(samples.size() * 2);
    std::memcpy(want.data(), samples.data(), want.size());
    EXPECT_EQ(want, got);
}

// The message sound shipped beside the program is a wave the player plays:
// every sample of it reaches the device, and it is not silence.
TEST_F(Win32Sound, TheShippedMessageSoundPlays) {
    const char* program = getenv("VANTRO_PROGRAM_DIR");
    if (!program) GTEST_SKIP() << "run through ctest";
    const std::string wav = std::string(program) + "/res/msg.wav";
    fs::path raw = dir_ / "device.raw";
    Win32Model::UseSoundDevice("file:FILE=" + raw.string() + ",FORMAT=raw");
    ASSERT_TRUE(PlaySoundA(wav.c_str(), nullptr, SND_FILENAME | SND_SYNC));
    std::ifstream f(raw, std::ios::binary);
    std::vector<uint8_t> got{std::istreambuf_iterator<char>(f), {}};
    // 44 bytes is the header Wave writes too; the check holds for a file with no further chunks
    // around its samples.
    EXPECT_EQ(got.size(), fs::file_size(wav) - 44);  // the samples after the header
    int loudest = 0;
    // Two bytes make a sample, low byte first. The bound i + 1 keeps a leftover odd byte from
    // being paired with one past the end.
    for (size_t i = 0; i + 1 < got.size(); i += 2)
        loudest = std::max(loudest, std::abs(int(int16_t(got[i] | (got[i + 1] << 8)))));
    EXPECT_GT(loudest, 8000);
}

TEST_F(Win32Sound, WithoutADeviceNothingPlaysAndNothingFails) {
    std::string wav = Write("tone.wav", Wave(8000, std::vector<int16_t>(800, 1000)));
    std::string notWave = Write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
    // A device name that cannot be opened stands for a machine without sound.
    Win32Model::UseSoundDevice("no_such_device_here");
    EXPECT_TRUE(PlaySoundA(wav.c_str(), nullptr, SND_FILENAME | SND_SYNC));
    // Even a file that is not a wave counts as success here; the return value tells of a missing
    // file, not of silence.
    EXPECT_TRUE(PlaySoundA(notWave.c_str(), nullptr, SND_FILENAME | SND_SYNC));
    EXPECT_FALSE(Win32Model::SoundPlaying());
    EXPECT_TRUE(PlaySoundA(wav.c_str(), nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, SND_PURGE));
    // A missing file is the one failure.
    EXPECT_FALSE(PlaySoundA((dir_ / "missing.wav").c_str(), nullptr, SND_FILENAME | SND_ASYNC));
}

}  // namespace
