// Decoding voice clips: round trips from fixtures encoded here, and damaged
// clips that must leave no file behind.
#include <gtest/gtest.h>

#include <lame/lame.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "voxmill.h"

namespace fs = std::filesystem;

namespace {

// Makes its own test clips from a sine tone, writes them to a private folder, runs the decoders on
// them and reads the resulting WAV files back with a small strict parser. Tone gives interleaved
// 16-bit samples, which the two encoders turn into AMR or MP3 bytes. The checks compare format,
// length and loudness instead of samples, since both codecs lose detail. The failure tests look at
// the result code and at the names left in the folder.
std::vector<int16_t> Tone(int rate, int channels, double seconds, double hz = 440.0) {
    size_t n = size_t(rate * seconds);
    std::vector<int16_t> out;
    out.reserve(n * size_t(channels));
    for (size_t i = 0; i < n; ++i) {
        auto v = int16_t(12000 * std::sin(2 * M_PI * hz * double(i) / rate));
        // The same value goes to each channel, so a stereo tone is as loud as a mono one and the
        // same loudness limits fit both.
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

std::vector<uint8_t> EncodeAmrNb(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out{'#', '!', 'A', 'M', 'R', '\n'};
    // The 0 turns off discontinuous transmission, so every 20 ms block is coded as speech and the
    // frame count follows from the input length.
    void* enc = Encoder_Interface_init(0);
    unsigned char frame[64];
    // Takes whole frames of 160 samples, 20 ms at 8 kHz, and drops a shorter rest. One second is
    // 8000 samples and gives exactly 50 frames.
    for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
        int n = Encoder_Interface_Encode(enc, MR122, &pcm[i], frame, 0);
        out.insert(out.end(), frame, frame + n);
    }
    Encoder_Interface_exit(enc);
    return out;
}

std::vector<uint8_t> EncodeMp3(const std::vector<int16_t>& pcm, int rate, int channels) {
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, rate);
    lame_set_num_channels(lame, channels);
    lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
    // Fixed to the input rate, because LAME may otherwise choose another output rate and the rate
    // check after decoding would fail.
    lame_set_out_samplerate(lame, rate);
    lame_set_brate(lame, 128);
    lame_init_params(lame);
    int frames = int(pcm.size()) / channels;
    // LAME's worst case for one call is 1.25 times the samples per channel plus 7200 bytes; the
    // second 7200 is room for the flush. For 44100 samples that makes 69525 bytes.
    std::vector<uint8_t> out(size_t(1.25 * frames) + 7200 + 7200);
    int n = channels == 1
                ? lame_encode_buffer(lame, pcm.data(), pcm.data(), frames, out.data(), int(out.size()))
                : lame_encode_buffer_interleaved(lame, const_cast<short*>(pcm.data()), frames, out.data(), int(out.size()));
    // The encoder holds back its last frames, so the flush is appended behind the n bytes already
    // written. Without it the end of the tone would be lost.
    n += lame_encode_flush(lame, out.data() + n, int(out.size()) - n);
    lame_close(lame);
    out.resize(size_t(n));
    return out;
}

struct Wave {
    uint32_t rate = 0;
    uint16_t channels = 0, bits = 0, format = 0;
    uint32_t riffSize = 0, dataSize = 0;
    std::vector<int16_t> samples;
};

// The top byte is widened before the shift, as shifting it as a signed int could overflow. The
// bytes 40 1F 00 00 give 0x1F40, which is 8000.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Expects the plain 44-byte header, with a 16-byte format block at once followed by the data
// block, and reads at fixed offsets. A shorter or absent file returns an all-zero Wave, which then
// fails the caller's checks on rate and channels.
Wave ReadWave(const fs::path& p) {
    auto b = ReadAll(p);
    Wave w;
    if (b.size() < 44) return w;
    EXPECT_EQ(0, std::memcmp(b.data(), "RIFF", 4));
    EXPECT_EQ(0, std::memcmp(b.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(16u, Le32(&b[16]));
    EXPECT_EQ(0, std::memcmp(b.data() + 36, "data", 4));
    w.riffSize = Le32(&b[4]);
    w.format = Le16(&b[20]);
    w.channels = Le16(&b[22]);
    w.rate = Le32(&b[24]);
    EXPECT_EQ(w.rate * w.channels * 2, Le32(&b[28]));
    EXPECT_EQ(w.channels * 2, Le16(&b[32]));
    w.bits = Le16(&b[34]);
    w.dataSize = Le32(&b[40]);
    // The size in the header must match the bytes really present, so a header that was not updated
    // after decoding is caught.
    EXPECT_EQ(b.size(), 44u + w.dataSize);
    for (size_t i = 44; i + 1 < b.size(); i += 2) w.samples.push_back(int16_t(Le16(&b[i])));
    return w;
}

double Rms(const std::vector<int16_t>& s) {
    double sum = 0;
    // Summed as double, because the squares of many 16-bit samples would overflow an int.
    for (auto v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

void WriteAll(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class VoxmillTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs and different tests out of each other's
        // files.
        dir_ = fs::temp_directory_path() / ("voxmill_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A non-ASCII folder: paths are UTF-8 throughout.
        dir_ /= "声音 clips";
        fs::create_directories(dir_);
    }
    // dir_ is the inner folder, so its parent is removed to take the whole tree away.
    void TearDown() override { fs::remove_all(dir_.parent_path()); }
    // Every name in the folder, so a stray temporary file shows.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before they are compared with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

TEST_F(VoxmillTest, AmrNarrowBandToneRoundTrip) {
    auto pcm = Tone(8000, 1, 1.0);  // 50 frames of 20 ms
    WriteAll(dir_ / "clip.amr", EncodeAmrNb(pcm));
    ASSERT_EQ(VOXMILL_OK, DecodeAMRFileToWAVEFile((dir_ / "clip.amr").c_str(), (dir_ / "clip.wav").c_str()));
    Wave w = ReadWave(dir_ / "clip.wav");
    EXPECT_EQ(1, w.format);
    EXPECT_EQ(8000u, w.rate);
    EXPECT_EQ(1, w.channels);
    EXPECT_EQ(16, w.bits);
    EXPECT_EQ(50u * 160, w.samples.size());
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 + data. With 16000 data bytes it is
    // 16036.
    EXPECT_EQ(36 + w.dataSize, w.riffSize);
    // A 12000-peak sine has an RMS near 8485; the codec keeps it roughly.
    EXPECT_GT(Rms(w.samples), 4000);
    EXPECT_LT(Rms(w.samples), 12000);
    EXPECT_EQ((std::vector<std::string>{"clip.amr", "clip.wav"}), Names());
}

TEST_F(VoxmillTest, AmrWideBandChosenByMagic) {
    // No wide-band encoder in the distribution: "no data" frames (type 15)
    // decode to 20 ms of silence at 16 kHz each.
    std::vector<uint8_t> file{'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
    // The frame type sits in bits 3 to 6 and the quality bit is 0x04, so each byte is 0x7C. 25
    // frames of 320 samples make 8000 samples, half a second.
    for (int i = 0; i < 25; ++i) file.push_back(15 << 3 | 0x04);
    WriteAll(dir_ / "wb.amr", file);
    ASSERT_EQ(VOXMILL_OK, DecodeAMRFileToWAVEFile((dir_ / "wb.amr").c_str(), (dir_ / "wb.wav").c_str()));
    Wave w = ReadWave(dir_ / "wb.wav");
    EXPECT_EQ(16000u, w.rate);
    EXPECT_EQ(1, w.channels);
    EXPECT_EQ(25u * 320, w.samples.size());
}

TEST_F(VoxmillTest, Mp3ToneRoundTrip) {
    struct Case {
        int rate, channels;
    } cases[] = {{22050, 1}, {44100, 2}};
    for (auto c : cases) {
        SCOPED_TRACE(c.rate);
        auto pcm = Tone(c.rate, c.channels, 1.0);
        WriteAll(dir_ / "clip.mp3", EncodeMp3(pcm, c.rate, c.channels));
        // The second round writes over the files of the first, so this also covers replacing an
        // existing target.
        ASSERT_EQ(VOXMILL_OK, DecodeMP3ToWAV((dir_ / "clip.mp3").c_str(), (dir_ / "clip.wav").c_str()));
        Wave w = ReadWave(dir_ / "clip.wav");
        EXPECT_EQ(uint32_t(c.rate), w.rate);
        EXPECT_EQ(c.channels, w.channels);
        EXPECT_EQ(16, w.bits);
        // Encoder delay and padding change the length by a few frames at most.
        double seconds = double(w.samples.size()) / c.channels / c.rate;
        EXPECT_NEAR(1.0, seconds, 0.1);
        // The limits lie around the tone's RMS of about 8485. Output at half the level, about
        // 4240, or at twice, about 16970, falls outside.
        EXPECT_GT(Rms(w.samples), 6000);
        EXPECT_LT(Rms(w.samples), 11000);
    }
}

TEST_F(VoxmillTest, DamagedClipsLeaveNoFile) {
    auto amr = EncodeAmrNb(Tone(8000, 1, 0.5));
    auto mp3 = EncodeMp3(Tone(22050, 1, 0.5), 22050, 1);
    std::vector<uint8_t> garbageAfterMagic{'#', '!', 'A', 'M', 'R', '\n'};
    for (int i = 0; i < 200; ++i) garbageAfterMagic.push_back(uint8_t(0xF7 ^ (i * 37)));
    std::vector<uint8_t> reservedType{'#', '!', 'A', 'M', 'R', '\n', 13 << 3 | 0x04, 0, 0};
    std::vector<uint8_t> noise;
    // Computed, not random, so each run sees the same bytes; they start with neither AMR magic.
    for (int i = 0; i < 4000; ++i) noise.push_back(uint8_t((i * 7919) >> 3));
    // Ten minutes and one frame of "no data" frames, one byte each.
    std::vector<uint8_t> tooLong{'#', '!', 'A', 'M', 'R', '\n'};
    // 30001 frames of 20 ms last 600.02 seconds, so the clip passes the limit by a single frame.
    tooLong.insert(tooLong.end(), 600 * 50 + 1, uint8_t(15 << 3 | 0x04));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int amrResult, mp3Result;  // -1: any failure
    } cases[] = {
        {"amr truncated mid-frame", {amr.begin(), amr.end() - 5}, VOXMILL_BAD_DATA, -1},
        {"amr garbage after magic", garbageAfterMagic, VOXMILL_BAD_DATA, -1},
        {"amr reserved frame type", reservedType, VOXMILL_BAD_DATA, -1},
        {"amr magic only", {'#', '!', 'A', 'M', 'R', '\n'}, VOXMILL_BAD_DATA, -1},
        {"amr over ten minutes", tooLong, VOXMILL_TOO_LONG, -1},
        {"noise", noise, VOXMILL_UNKNOWN_FORMAT, -1},
        {"empty", {}, VOXMILL_UNKNOWN_FORMAT, -1},
        {"mp3 is not amr", mp3, VOXMILL_UNKNOWN_FORMAT, VOXMILL_OK},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir_ / "in.amr", c.bytes);
        EXPECT_EQ(c.amrResult, DecodeAMRFileToWAVEFile((dir_ / "in.amr").c_str(), (dir_ / "out.wav").c_str()));
        EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
        // The player tries MP3 next; only a real MP3 gives a file.
        int mp3Result = DecodeMP3ToWAV((dir_ / "in.amr").c_str(), (dir_ / "out.wav").c_str());
        if (c.mp3Result == -1) {
            EXPECT_NE(VOXMILL_OK, mp3Result);
            // Comparing the full list also catches a temporary file under another name.
            EXPECT_EQ((std::vector<std::string>{"in.amr"}), Names());
        } else {
            EXPECT_EQ(c.mp3Result, mp3Result);
        }
        // The MP3 row leaves a real output file, which must be gone before a later row checks that
        // none exists. Removing a file that is not there is no error.
        fs::remove(dir_ / "out.wav");
    }
    EXPECT_EQ(VOXMILL_CANNOT_READ, DecodeAMRFileToWAVEFile((dir_ / "missing.amr").c_str(), (dir_ / "o.wav").c_str()));
    EXPECT_EQ(VOXMILL_CANNOT_READ, DecodeMP3ToWAV((dir_ / "missing.mp3").c_str(), (dir_ / "o.wav").c_str()));
    EXPECT_EQ(VOXMILL_BAD_ARGUMENT, DecodeMP3ToWAV(nullptr, (dir_ / "o.wav").c_str()));
}

TEST_F(VoxmillTest, FailedDecodeKeepsAnEarlierTargetAndUnwritableFolderFails) {
    WriteAll(dir_ / "clip.amr", EncodeAmrNb(Tone(8000, 1, 0.2)));
    // 0x3C announces a frame of type 7, the 12.2 kbit/s mode, but none of its 31 data bytes
    // follow.
    WriteAll(dir_ / "bad.amr", {'#', '!', 'A', 'M', 'R', '\n', 0x3C});
    ASSERT_EQ(VOXMILL_OK, DecodeAMRFileToWAVEFile((dir_ / "clip.amr").c_str(), (dir_ / "clip.wav").c_str()));
    auto before = ReadAll(dir_ / "clip.wav");
    EXPECT_EQ(VOXMILL_BAD_DATA, DecodeAMRFileToWAVEFile((dir_ / "bad.amr").c_str(), (dir_ / "clip.wav").c_str()));
    // Compared byte by byte: the decoder must not touch the target before the whole clip has been
    // decoded.
    EXPECT_EQ(before, ReadAll(dir_ / "clip.wav"));
    // The input is the clip that decoded well above, so only the absent folder can cause this
    // result.
    EXPECT_EQ(VOXMILL_CANNOT_WRITE,
              DecodeAMRFileToWAVEFile((dir_ / "clip.amr").c_str(), (dir_ / "no such folder" / "x.wav").c_str()));
}

}  // namespace
