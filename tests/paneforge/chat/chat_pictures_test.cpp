// Pictures, the clipboard and voice clips in the chat window against
// prosody (transfer component, "image" and "microtalk" stanzas from a gloox
// peer) and the HTTP test server in mirror mode.
#include <gloox/tag.h>
#include <opencore-amrnb/interf_enc.h>
#include <lame/lame.h>

#include <cmath>
#include <set>

#include "Capture.h"
#include "ChatFilesEnv.h"
#include "ChatHistoryWndManage.h"
#include "gdi.h"
#include "gdiplus.h"
#include "imaging.h"
#include "win32_linux.h"

using SELF_TOOLKIT::CAutoPtr;
namespace fs = std::filesystem;

namespace chattest {
namespace {

// A plain picture file (solid colour, so large ones encode quickly).
void WritePicture(const std::string& path, uint32_t w, uint32_t h, vantro_imaging::Format format,
                  uint32_t argb = 0xFF3080C0u) {
    vantro_imaging::Picture pic;
    // The ASSERT macros leave only this helper. A failed write marks the test as failed, but the
    // caller runs on without its file.
    ASSERT_TRUE(pic.Allocate(w, h));
    std::fill(pic.pixels.begin(), pic.pixels.end(), argb);
    ASSERT_EQ(vantro_imaging::SaveFile(pic, format, 90, path), vantro_imaging::Result::Ok);
}

// Builds the file in memory, for pictures the HTTP server is to hand out. It returns a value, so
// the ASSERT macros, which need a void function, cannot be used in here.
std::vector<uint8_t> PngBytes(uint32_t w, uint32_t h) {
    vantro_imaging::Picture pic;
    pic.Allocate(w, h);
    std::fill(pic.pixels.begin(), pic.pixels.end(), 0xFF20A040u);
    std::vector<uint8_t> out;
    vantro_imaging::Encode(pic, vantro_imaging::Format::Png, 0, out);
    return out;
}

// Makes a file of an exact size in KB without writing data: ftruncate sets the length and the
// content reads as zeros. So a 15 MB file costs next to nothing, but no picture decoder can read
// it.
void Sparse(const std::string& path, off_t kb) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kb * 1024), 0);
    close(fd);
}

// Mono 16-bit samples of a 440 Hz sine at a quarter of full scale. Tone(8000, 0.5) gives 4000
// samples.
std::vector<int16_t> Tone(int rate, double seconds) {
    std::vector<int16_t> pcm(size_t(rate * seconds));
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(i) / rate));
    return pcm;
}

std::string AmrClip() {
    std::vector<int16_t> pcm = Tone(8000, 0.5);
    // The magic line that opens a narrowband AMR file; the encoded frames follow it directly.
    std::string out = "#!AMR\n";
    void* enc = Encoder_Interface_init(0);
    unsigned char frame[64];
    // An AMR frame covers 20 ms, which is 160 samples at 8 kHz, so the 4000 samples make 25
    // frames. A rest shorter than a frame would be left out, because the encoder reads 160 samples
    // each time.
    for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
        int n = Encoder_Interface_Encode(enc, MR122, &pcm[i], frame, 0);
        out.append(reinterpret_cast<char*>(frame), size_t(n));
    }
    Encoder_Interface_exit(enc);
    return out;
}

std::string Mp3Clip() {
    std::vector<int16_t> pcm = Tone(22050, 0.5);
    lame_t lame = lame_init();
    lame_set_in_samplerate(lame, 22050);
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_init_params(lame);
    // Room for both the encode and the flush call. LAME's worst case is 1.25 bytes per sample plus
    // 7200, so twice the sample count plus 7200 leaves a margin: 11025 samples give 29250 bytes.
    std::vector<unsigned char> buf(pcm.size() * 2 + 7200);
    // The right channel may be null because the encoder was set to one channel.
    int n = lame_encode_buffer(lame, pcm.data(), nullptr, int(pcm.size()), buf.data(), int(buf.size()));
    // LAME holds back samples until a frame is full. The flush writes that rest behind the first n
    // bytes; without it the end of the clip would be missing.
    int m = lame_encode_flush(lame, buf.data() + n, int(buf.size()) - n);
    lame_close(lame);
    return std::string(reinterpret_cast<char*>(buf.data()), size_t(n + m));
}

// Shared by the window procedure, which has no access to a fixture, and the tests. It lives as
// long as the process, so a test clears it before counting.
std::vector<std::string>& HistoryNotices() {
    static std::vector<std::string> seen;
    return seen;
}
// Stands in for the history window. The status comes as a char pointer in LPARAM and is copied
// into a std::string at once, so the sender's buffer need not outlive the message.
LRESULT CALLBACK HistoryProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kMsgAudioStatus) HistoryNotices().push_back(reinterpret_cast<const char*>(l));
    return DefWindowProcW(h, m, w, l);
}

class ChatPictures : public ChatFiles {
public:
    // This hides the base class's static function of the same name, and GoogleTest calls only this
    // one, so the base's must be called by hand and first.
    static void SetUpTestSuite() {
        ChatFiles::SetUpTestSuite();
        // Prompt texts are read beside the running program.
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        // Without the variable nothing is copied. With it the file goes into the real folder of
        // the test binary, found through /proc/self/exe, and overwriting lets the suite run again
        // in the same place.
        if (dir)
            fs::copy_file(fs::path(dir) / "jypromptfile.ini", fs::read_symlink("/proc/self/exe").parent_path() /
                          "jypromptfile.ini", fs::copy_options::overwrite_existing);
    }

protected:
    void SetUp() override {
        ChatFiles::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only. Without this
        // check the lines below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        // The tests append file names directly to this string, so it has to end in a separator, as
        // pics_ does.
        imgs_ = chat_->GetThumbnailPath();
        ASSERT_FALSE(imgs_.empty());
        pics_ = (tmp_ / "pics").string() + "/";
        fs::create_directories(pics_);
        // Sounds are recorded instead of played; the voice test reads them back with TakeSounds.
        Win32Model::UseRecordingSound(true);
    }

    // The page's answer of "openImage" for a chosen path: (path, id).
    std::pair<std::string, std::string> Choose(const std::string& path) {
        // Counts the earlier answers first, so that the wait below ends on a new one and not on
        // the answer to a previous choice.
        size_t before = Received("JyDialogObj_sendImgResult").size();
        // The dialog's answer has to be in place before "openImage" runs, since the call opens the
        // dialog.
        Win32Model::ScriptFileDialogAnswer(Wide(path));
        EXPECT_EQ(Call({"openImage"}), "0");
        auto results = WaitPage("JyDialogObj_sendImgResult", before + 1);
        // An empty path is a real answer of the page for a refused picture, so a missing answer
        // gets a marker that cannot be mistaken for it.
        if (results.size() <= before) return {"<none>", "<none>"};
        auto f = HeaderOf(results.back().text);
        return {f["path"], f["id"]};
    }

    // Bob sends a picture message.
    void BobSendsImage(const std::string& id, const std::string& name) {
        // The id goes in twice, as the stanza's attribute and as the image's own child. Both
        // arguments are inserted as they are, so they must not contain characters that XML
        // reserves.
        s_bob->SendXml("<message type='image' from='bob@localhost' to='alice@localhost' id='" + id +
                       "'><name>Bob</name><toname>Alice</toname><image xmlns='image'><id>" + id + "</id><name>" +
                       name + "</name><size>1</size><hash>bob@localhost</hash><date>2024/01/01 10:00:00</date>"
                       "<desc>d</desc></image></message>");
    }

    // The image stanza Bob receives for a file id.
    std::string BobGetsImage(const std::string& fileId) {
        // Compares the stanza's id attribute, which carries the server's file id and not the local
        // id from the page. Callers check the returned text for being empty before they search it.
        return s_bob->WaitFor([&](const gloox::Tag* t) {
            return t->name() == "message" && t->findAttribute("type") == "image" && t->findAttribute("id") == fileId;
        });
    }

    std::string imgs_, pics_;
};

// Choosing pictures: the thumbnail in the picture folder and serial ids;
// the size, name-length and shortcut checks.
TEST_F(ChatPictures, ChoosingPictures) {
    OpenBob();
    WritePicture(pics_ + "photo.jpg", 300, 200, vantro_imaging::Format::Jpeg);
    auto first = Choose(pics_ + "photo.jpg");
    // The page is given the thumbnail's path, not that of the chosen file: photo.jpg turns into
    // photo_1.jpg in the picture folder.
    EXPECT_EQ(first.first, imgs_ + "photo_1.jpg");
    EXPECT_TRUE(fs::exists(first.first));
    auto second = Choose(pics_ + "photo.jpg");
    // Choosing the same file again gives the next number and a second entry in the list of
    // pictures to send; entries are not merged by path.
    EXPECT_EQ(std::stoll(second.second), std::stoll(first.second) + 1);
    EXPECT_EQ(chat_->PicturesToSendCount(), 2u);

    // Refusals and limits: the page answer (empty or a thumbnail) and the
    // warning, if any.
    const std::string name100 = std::string(96, 'n') + ".png";
    // 97 letters and ".png" make 101 characters, one more than the longest accepted name; name100
    // sits exactly on the limit.
    const std::string name101 = std::string(97, 'n') + ".png";
    WritePicture(pics_ + name100, 10, 10, vantro_imaging::Format::Png);
    WritePicture(pics_ + name101, 10, 10, vantro_imaging::Format::Png);
    WritePicture(pics_ + "x.lnk.png", 10, 10, vantro_imaging::Format::Png);
    // 15360 KB is exactly 15 MB and still passes the size check; the next file is 1 KB longer and
    // fails it.
    Sparse(pics_ + "edge.png", 15360);
    Sparse(pics_ + "over.png", 15361);
    // pageCalled says whether the page gets an answer at all, thumbnail whether the path in it is
    // filled. The name and shortcut checks stop before the page is called, while the other
    // refusals answer with an empty path. "x.lnk.png" is refused although it ends in ".png".
    struct Case {
        std::string file;
        bool pageCalled, thumbnail;
        std::string warning;  // prompt key
    } cases[] = {
        {name100, true, true, ""},
        {name101, false, false, "FileNameSizeTooLength"},
        {"x.lnk.png", false, false, "pic_ext_error"},
        // Accepted by size; not a picture, so only a file could send it.
        {"edge.png", true, false, "pic_send_by_file"},
        {"over.png", true, false, "ImageTooSize"},
    };
    // Declared outside the loop because the check after it reads the warning of the last row.
    // "over.png" therefore has to stay last in the table.
    std::vector<std::string> last;
    TakeWarnings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        size_t before = Received("JyDialogObj_sendImgResult").size();
        Win32Model::ScriptFileDialogAnswer(Wide(pics_ + c.file));
        Call({"openImage"});
        // Some rows expect that nothing happens, so there is no event to wait for. A fixed number
        // of pump rounds gives a wrong call the chance to show up.
        for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
        auto results = Received("JyDialogObj_sendImgResult");
        // Has to be an ASSERT: with no new answer, back() below would read the answer of an
        // earlier row.
        ASSERT_EQ(results.size(), before + (c.pageCalled ? 1 : 0));
        if (c.pageCalled) {
            EXPECT_EQ(HeaderOf(results.back().text)["path"].empty(), !c.thumbnail);
        }
        last = TakeWarnings();
        // Comparing whole lists demands exactly one warning or none, so a second warning fails the
        // row too.
        EXPECT_EQ(last, c.warning.empty() ? std::vector<std::string>{} : std::vector{chat_->PromptText(c.warning)});
        if (!c.warning.empty()) {
            // If the key had no text in the prompt file, an empty warning would equal an empty
            // expectation and the comparison above would prove nothing.
            EXPECT_FALSE(chat_->PromptText(c.warning).empty());
        }
    }
    ASSERT_EQ(last.size(), 1u);
    EXPECT_NE(last[0].find("15"), std::string::npos) << "the limit in MB is put in";
}

// Sending: "sendImageMessage" twice sends once; both uploads reach the
// server; the peer gets the image stanza with its children in order and no
// "excelstr" without the paste mark. A refused upload stores "-1" and sends
// no stanza.
TEST_F(ChatPictures, SendingPictures) {
    OpenBob();
    WritePicture(pics_ + "sunset.png", 400, 300, vantro_imaging::Format::Png);
    auto chosen = Choose(pics_ + "sunset.png");
    ASSERT_FALSE(chosen.second.empty());
    Call({"sendImageMessage", chosen.second});
    Call({"sendImageMessage", chosen.second});
    // Checked before either upload is waited for: a picture leaves the list when it is sent, not
    // when its upload ends.
    EXPECT_EQ(chat_->PicturesToSendCount(), 0u);
    auto big = WaitReport(chosen.second, "RESULT");
    // The thumbnail is an upload of its own. It reports under the local id with "_1" added and
    // gets its own file id from the server.
    auto small = WaitReport(chosen.second + "_1", "RESULT");
    ASSERT_EQ(big.code, 0);
    ASSERT_EQ(small.code, 0);
    // The full upload must match the chosen file byte for byte, the small one the thumbnail; this
    // would also catch the two being swapped.
    EXPECT_EQ(ReadAll(s_http->folder() + "/files/down/" + big.fileId), ReadAll(pics_ + "sunset.png"));
    EXPECT_EQ(ReadAll(s_http->folder() + "/files/down/" + small.fileId), ReadAll(chosen.first));
    std::string stanza = BobGetsImage(big.fileId);
    ASSERT_FALSE(stanza.empty());
    // Each search starts where the last match was found, which is what proves the order:
    // "<name>sunset.png" has to come after "<id>", so the sender's name earlier in the stanza
    // cannot satisfy it. After a miss the position stays put and the remaining children are still
    // checked.
    size_t at = 0;
    for (const char* child : {"<name", "<toname>", "<image", "<id>", "<name>sunset.png", "<size>", "<hash>alice@localhost",
                              "<date>", "<desc>you need download this image</desc>"}) {
        size_t next = stanza.find(child, at);
        EXPECT_NE(next, std::string::npos) << child << " in order in " << stanza;
        if (next != std::string::npos) at = next;
    }
    EXPECT_EQ(stanza.find("excelstr"), std::string::npos);
    EXPECT_EQ(StoredState(big.fileId), "2");
    EXPECT_EQ(Component("", false).find("get_picture_upload_url") != std::string::npos, true);
    // Only finished uploads under the plain local id count. The thumbnail reports with "_1" and so
    // does not raise the number, which leaves 1 for a picture sent once.
    size_t uploads = 0;
    for (auto& r : TransferReports::Get().Snapshot())
        if (r.kind == "RESULT" && r.direction == "UP" && r.webId == chosen.second) ++uploads;
    EXPECT_EQ(uploads, 1u) << "sent once";

    // The server refuses the upload: "-1", no stanza.
    WritePicture(pics_ + "err803.png", 20, 20, vantro_imaging::Format::Png);
    auto refused = Choose(pics_ + "err803.png");
    size_t caught = chat_->CatchListSize();
    Call({"sendImageMessage", refused.second});
    EXPECT_EQ(WaitReport(refused.second, "RESULT").code, -7);
    // The result of the wait is not used on purpose: on a timeout the next line fails and prints
    // the state actually stored.
    Until([&] { return StoredState(refused.second) == "-1"; });
    EXPECT_EQ(StoredState(refused.second), "-1");
    // The first picture's receipt may still take its entry off meanwhile.
    EXPECT_LE(chat_->CatchListSize(), caught) << "a refused picture awaits no receipt";
}

// A picture just sent: the store goes over to the server's id before the
// page is told, so a click in between names it by its local id. Either id
// shows it (viewer, path for saving, clipboard); an unknown one warns.
TEST_F(ChatPictures, ASentPictureOpensByEitherId) {
    OpenBob();
    WritePicture(pics_ + "beach.png", 64, 48, vantro_imaging::Format::Png);
    auto chosen = Choose(pics_ + "beach.png");
    ASSERT_FALSE(chosen.second.empty());
    Call({"sendImageMessage", chosen.second});
    auto big = WaitReport(chosen.second, "RESULT");
    ASSERT_EQ(big.code, 0);
    // If both ids were equal, opening by either one would prove nothing.
    ASSERT_NE(big.fileId, chosen.second);
    // State "2" under the server's id shows that the row has changed over. Only then does it make
    // sense to check that the local id has no row left.
    ASSERT_TRUE(Until([&] { return StoredState(big.fileId) == "2"; }));
    EXPECT_EQ(StoredState(chosen.second), "<none>") << "the stored row went over to the server's id";
    TakeWarnings();

    for (const std::string& id : {chosen.second, big.fileId}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(chat_->FindImagePath(id), pics_ + "beach.png");
    }
    Call({"viewImage", chosen.second});
    for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
    EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});
    EXPECT_NE(FindWindowW(L"MyPic", nullptr), nullptr) << "the viewer is shown";

    // Empties the clipboard first, so a bitmap found afterwards can only come from the call below.
    Win32Model::ClearClipboard();
    Call({"fileAddToClipboard", chosen.second});
    EXPECT_TRUE(Until([] { return Win32Model::ClipboardBitmap() != nullptr; }));

    Call({"viewImage", "no-such-picture"});
    for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
    EXPECT_EQ(TakeWarnings(), std::vector<std::string>{chat_->PromptText("view_pic_error")});
}

// Receiving: the id names the file (a peer's name never becomes a path),
// the thumbnail lies beside it, the store and the page know both; two
// pictures with one name keep both files.
TEST_F(ChatPictures, ReceivedPicturesAreNamedByTheirIds) {
    OpenBob();
    // The large picture has the same 4:3 shape as the small one but is far above thumbnail size,
    // so the thumbnail's measurements checked at the end show real scaling.
    const std::vector<uint8_t> large = PngBytes(4000, 3000);
    const std::vector<uint8_t> small = PngBytes(40, 30);
    ASSERT_TRUE(s_http->AddFile("down/rx1", std::string(large.begin(), large.end())));
    ASSERT_TRUE(s_http->AddFile("down/rx2", std::string(small.begin(), small.end())));
    ASSERT_TRUE(s_http->AddFile("down/rx3", std::string(small.begin(), small.end())));
    // The peer's name tries to climb out of the picture folder. Only its extension may survive, so
    // the stored file is rx1.png.
    BobSendsImage("rx1", "../../x.png");
    BobSendsImage("rx2", "image.png");
    BobSendsImage("rx3", "image.png");
    for (const char* id : {"rx1", "rx2", "rx3"}) {
        ASSERT_EQ(WaitEnd(id).code, 0) << id;
        // The checks below read the store, so each picture has to reach state "1" first; the
        // transfer report alone does not promise that.
        Until([&] { return StoredState(id) == "1"; });  // the relay runs after the report is seen
    }

    EXPECT_FALSE(fs::exists(tmp_ / "x.png"));
    EXPECT_FALSE(fs::exists(fs::path(imgs_).parent_path().parent_path() / "x.png"));
    for (const char* id : {"rx1", "rx2", "rx3"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fs::exists(imgs_ + id + ".png"));
        std::string name, folder;
        db_->selectMsgFilePath(id, name, folder);
        EXPECT_EQ(name, std::string(id) + ".png");
        EXPECT_EQ(folder, imgs_);
        EXPECT_EQ(StoredState(id), "1");
    }
    // Both were sent as "image.png" with the same bytes. Two full files under different names show
    // that neither replaced the other.
    EXPECT_EQ(ReadAll(imgs_ + "rx2.png"), ReadAll(imgs_ + "rx3.png"));

    // The page hears of the picture once its thumbnail is made.
    Until([&] { return !Progress("rx1").empty() && Progress("rx1").back().find("RESULT") != std::string::npos; });
    EXPECT_NE(Progress("rx1").back().find(imgs_ + "rx1_1.png"), std::string::npos);
    vantro_imaging::Picture thumb;
    ASSERT_EQ(vantro_imaging::LoadFile(imgs_ + "rx1_1.png", thumb), vantro_imaging::Result::Ok);
    // 4000 by 3000 shrinks by 40 to 100 by 75: the longer side becomes 100 and the proportions are
    // kept.
    EXPECT_EQ(thumb.width, 100u);
    EXPECT_EQ(thumb.height, 75u);

}

// The paste walk over offer orders: which text or picture reaches the page
// and what the paste mark says.
TEST_F(ChatPictures, PasteWalk) {
    OpenBob();
    // Makes a new handle on each call, so every offer that needs a bitmap has one of its own.
    auto bitmap = [] {
        vantro_imaging::Picture pic;
        pic.Allocate(30, 20);
        std::fill(pic.pixels.begin(), pic.pixels.end(), 0xFF808080u);
        Gdiplus::Bitmap b(pic);
        HBITMAP h = nullptr;
        b.GetHBITMAP(Gdiplus::Color(0, 0, 0), &h);
        return h;
    };
    auto bytes = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end() + 1); };
    // UTF-16LE units as a desktop puts text on the clipboard, with its zero.
    auto utf16 = [](const std::u16string& t) {
        std::vector<uint8_t> out;
        // Low byte first. U+4E2D becomes 2D 4E, and a character beyond 16 bits arrives here as two
        // units: U+1F600 is D83D DE00 and becomes 3D D8 00 DE.
        for (char16_t c : t) {
            out.push_back(uint8_t(c & 0xFF));
            out.push_back(uint8_t(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    };
    // Lies in the range from 0xC000 that Windows gives to registered formats, so it is none of the
    // predefined ones.
    const UINT kUnknown = 0xC0AB;
    const std::string file = pics_ + "notes.txt";
    std::ofstream(file) << "notes";
    using Item = Win32Model::ClipboardItem;
    // The order within an offer decides the outcome. A bitmap followed by the unknown format is
    // taken as a picture and sets the mark; with the unknown format in front, or with text
    // straight after the bitmap, the text wins and the mark stays off. A filled extension means
    // that a new picture file is expected in the folder.
    struct Case {
        const char* what;
        std::vector<Item> offer;
        std::string type;  // "text", "image" or "files"
        std::string content, extension, excel;
        bool markAfter;
    } cases[] = {
        {"text editor", {{CF_TEXT, bytes("hello"), nullptr, {}}, {CF_UNICODETEXT, {}, nullptr, {}}}, "text", "hello",
         "", "", false},
        {"another program's text (UTF-16)", {{CF_UNICODETEXT, utf16(u"中文 text \U0001F600"), nullptr, {}}}, "text",
         "中文 text \U0001F600", "", "", false},
        {"screenshot", {{CF_BITMAP, {}, bitmap(), {}}}, "image", "", ".png", "false", false},
        {"spreadsheet, unknown format first",
         {{kUnknown, bytes("<xml/>"), nullptr, {}}, {CF_BITMAP, {}, bitmap(), {}}, {CF_TEXT, bytes("a\tb"), nullptr, {}}},
         "text", "a\tb", "", "", false},
        {"spreadsheet, bitmap first",
         {{CF_BITMAP, {}, bitmap(), {}}, {kUnknown, bytes("<xml/>"), nullptr, {}}, {CF_TEXT, bytes("c\td"), nullptr, {}}},
         "image", "", ".png", "true", true},
        {"bitmap then text", {{CF_BITMAP, {}, bitmap(), {}}, {CF_TEXT, bytes("caption"), nullptr, {}}}, "text",
         "caption", "", "", false},
        {"file list", {{CF_HDROP, {}, nullptr, {Wide(file)}}}, "files", "", "", "", false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Win32Model::PutClipboardItems(c.offer);
        // Counts and file names are taken anew for each row, because the page's messages and the
        // folder's files pile up over the whole table.
        const size_t pastes = Received("JyDialogObj_setPasteContent").size();
        const size_t drops = Received("JyDialogObj_draFileEnd").size();
        const size_t pending = chat_->PicturesToSendCount();
        std::set<std::string> before;
        for (auto& e : fs::directory_iterator(imgs_)) before.insert(e.path().filename().string());
        Call({"startPaste"});
        for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
        auto shown = Received("JyDialogObj_setPasteContent");
        if (c.type == "files") {
            EXPECT_EQ(shown.size(), pastes);
            ASSERT_EQ(Received("JyDialogObj_draFileEnd").size(), drops + 1);
            EXPECT_NE(Received("JyDialogObj_draFileEnd").back().text.find("notes.txt"), std::string::npos);
            // Files reach the page through another call and set no paste content, so the checks
            // below do not apply to this row.
            continue;
        }
        ASSERT_EQ(shown.size(), pastes + 1);
        auto item = HeaderOf(shown.back().text);
        EXPECT_EQ(item["type"], c.type);
        EXPECT_EQ(chat_->PasteMark(), c.markAfter);
        if (c.type == "text") {
            EXPECT_EQ(item["content"], c.content);
            // Matters most for "bitmap then text": a picture file has been written by then, but it
            // must not be left waiting to be sent.
            EXPECT_EQ(chat_->PicturesToSendCount(), pending) << "no picture waits to be sent";
        } else {
            // The page gets the mark as the word "true" or "false", not as a number.
            EXPECT_EQ(item["excelstr"], c.excel);
            EXPECT_EQ(chat_->PicturesToSendCount(), pending + 1);
            EXPECT_TRUE(fs::exists(item["imagepath"]));
        }
        std::vector<std::string> added;
        for (auto& e : fs::directory_iterator(imgs_))
            if (!before.count(e.path().filename().string())) added.push_back(e.path().filename().string());
        // "bitmap then text" has no extension in its row, since the page gets text, yet the bitmap
        // is saved before the text is reached. It is therefore named here by its title.
        if (!c.extension.empty() || std::string(c.what) == "bitmap then text") {
            // The tick-count file (and its thumbnail when prepared).
            ASSERT_FALSE(added.empty());
            bool tick = false;
            // True for digits followed by ".png": in "12345.png" the first character that is no
            // digit is at 5, which is the length 9 less 4. The thumbnail "12345_1.png" fails,
            // because its underscore is at 5 and not at 7. One matching file is enough.
            for (auto& a : added)
                tick |= a.size() > 4 && a.compare(a.size() - 4, 4, ".png") == 0 &&
                        a.find_first_not_of("0123456789") == a.size() - 4;
            EXPECT_TRUE(tick);
        }
    }
    // The paste text travels with the picture: stored and in the stanza;
    // choosing a picture clears the mark.
    EXPECT_EQ(chat_->PasteText(), "");
    // No paste text is left over from the table at this point, so the "x\ty" found below can only
    // come from this offer.
    Win32Model::PutClipboardItems({{CF_BITMAP, {}, bitmap(), {}},
                                   {kUnknown, bytes("<xml/>"), nullptr, {}},
                                   {CF_TEXT, bytes("x\ty"), nullptr, {}}});
    const size_t earlier = Received("JyDialogObj_setPasteContent").size();
    Call({"startPaste"});
    auto shown = WaitPage("JyDialogObj_setPasteContent", earlier + 1);
    // Without the mark the picture would go out with no "excelstr", and the checks below would
    // fail for a less obvious reason.
    ASSERT_TRUE(chat_->PasteMark());
    const std::string id = HeaderOf(shown.back().text)["imageid"];
    Call({"sendImageMessage", id});
    auto up = WaitReport(id, "RESULT");
    ASSERT_EQ(up.code, 0);
    EXPECT_NE(BobGetsImage(up.fileId).find("<excelstr>x\ty</excelstr>"), std::string::npos);
    std::string excel;
    db_->selectMsgImgExcelStr(up.fileId, excel);
    EXPECT_EQ(excel, "x\ty");
    // Its text copied by the id the page may still hold (the local one).
    Win32Model::ClearClipboard();
    Call({"textAddToClipboard", "img", id});
    // The length 4 is given explicitly so that the closing zero is part of the comparison; without
    // it the string would stop after "y".
    EXPECT_TRUE(Until([] {
        bool found = false;
        auto bytes = Win32Model::ClipboardBytes(CF_TEXT, &found);
        return found && std::string(bytes.begin(), bytes.end()) == std::string("x\ty\0", 4);
    }));
    // An empty answer stands for a cancelled dialog. The mark is cleared all the same, so opening
    // the dialog is enough and no file has to be chosen.
    Win32Model::ScriptFileDialogAnswer(L"");
    Call({"openImage"});
    EXPECT_FALSE(chat_->PasteMark());
}

// BMP files from DIBs, byte for byte: a 24-bit DIB of odd width (padded
// rows) and a V5 DIB whose masks live in its header.
TEST(Dib, SavedAsBmpByteExact) {
    // The process id in the name keeps test runs at the same time out of each other's files.
    auto dir = fs::temp_directory_path() / ("dib_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Appends the low n bytes of v, lowest first, as BMP headers need them: 54 in four bytes
    // becomes 36 00 00 00.
    auto le = [](std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    // The offset is where the pixels start in the file: 14 bytes of file header plus the DIB
    // header, so 54 and 138, and 66 where 12 bytes of masks follow a 40-byte header. Rows are
    // padded to 4 bytes: three 24-bit pixels take 9 bytes, stored as 12.
    struct Case {
        const char* name;
        uint32_t headerSize, bits, compression, width, height, pixelBytes;
        uint32_t offset;
    } cases[] = {
        {"odd24.bmp", 40, 24, BI_RGB, 3, 2, 2 * 12, 54},
        {"v5.bmp", 124, 32, BI_BITFIELDS, 2, 1, 8, 138},
        {"masks.bmp", 40, 16, BI_BITFIELDS, 1, 1, 4, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dib;
        le(dib, c.headerSize, 4);
        le(dib, c.width, 4);
        le(dib, c.height, 4);
        le(dib, 1, 2);
        le(dib, c.bits, 2);
        le(dib, c.compression, 4);
        le(dib, c.pixelBytes, 4);
        // The fields above fill 24 bytes. The rest of the header, 16 bytes or 100 for V5, is zero.
        dib.resize(c.headerSize, '\0');
        // With a 40-byte header and BI_BITFIELDS, three 4-byte masks stand between header and
        // pixels. A V5 header contains them, so nothing is added there.
        if (c.compression == BI_BITFIELDS && c.headerSize == 40) dib.append(12, '\x0F');
        for (uint32_t i = 0; i < c.pixelBytes; ++i) dib.push_back(char(i * 7));
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(SaveDibAsBmp(Wide(path), dib.data(), dib.size()));
        std::string expected = "BM";
        // The size field counts the whole file, including the 14 bytes in front: for odd24.bmp
        // that is 14 + 40 + 24 = 78.
        le(expected, uint32_t(14 + dib.size()), 4);
        le(expected, 0, 4);
        le(expected, c.offset, 4);
        expected += dib;
        EXPECT_EQ(ReadAll(path), expected);
    }
    // Two bytes cannot even hold the header's size field, so the data has to be refused.
    EXPECT_FALSE(SaveDibAsBmp(Wide((dir / "short.bmp").string()), "BM", 2));
    fs::remove_all(dir);
}

// Copying a stored picture: the clipboard gets an opaque bitmap whose
// transparent parts are black.
TEST_F(ChatPictures, CopyingAPictureToTheClipboard) {
    vantro_imaging::Picture pic;
    ASSERT_TRUE(pic.Allocate(2, 1));
    // The first pixel is red with alpha 0, the second opaque green. If the alpha were simply
    // dropped, the first would show up as red instead of black.
    pic.pixels = {0x00FF0000u, 0xFF00FF00u};
    ASSERT_EQ(vantro_imaging::SaveFile(pic, vantro_imaging::Format::Png, 0, imgs_ + "cp1.png"),
              vantro_imaging::Result::Ok);
    // The row is put into the store by hand, so the command has to find the file through its id
    // alone, by way of the stored folder and name.
    CAutoPtr<CChatMsg> m = new CChatMsg();
    m->fromJid = Bob();
    m->otherJid = Bob();
    m->toJid = Alice();
    m->msgType = "image";
    m->msgFileId = "cp1";
    m->msgFileName = "cp1.png";
    m->msgFilePath = imgs_;
    m->dateTime = "2024/01/01 10:00:00";
    ASSERT_EQ(db_->insertChatMsg(m.get()), 0);
    Win32Model::ClearClipboard();
    Call({"fileAddToClipboard", "cp1"});
    ASSERT_TRUE(Until([] { return Win32Model::ClipboardBitmap() != nullptr; }));
    Gdiplus::Bitmap copy(Win32Model::ClipboardBitmap(), nullptr);
    Gdiplus::Color a, b;
    copy.GetPixel(0, 0, &a);
    copy.GetPixel(1, 0, &b);
    EXPECT_EQ(a.GetValue(), 0xFF000000u);
    EXPECT_EQ(b.GetValue(), 0xFF00FF00u);
}

// Voice clips: the notices of a run as a table, decoding (AMR, MP3 in an
// ".amr", garbage) and a clip fetched over "microtalk" that then plays.
TEST_F(ChatPictures, VoiceClips) {
    OpenBob();
    // A window class of its own, so that the status messages meant for the history window arrive
    // in HistoryProc.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HistoryProc;
    wc.lpszClassName = L"ChatTestHistory";
    RegisterClassExW(&wc);
    HistoryNotices().clear();
    HWND history = CreateWindowExW(0, L"ChatTestHistory", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                   nullptr);
    chat_->SetHistoryWndHWnd(history);
    // Writes the clip under the name playback looks for, so these clips are already present and no
    // transfer is needed.
    auto put = [&](const std::string& id, const std::string& bytes) {
        std::ofstream(imgs_ + FileNameFromId(id) + ".amr", std::ios::binary) << bytes;
    };
    put("va1", AmrClip());
    put("va2", Mp3Clip());
    put("va3", "not a clip at all");
    put("../x", AmrClip());
    Win32Model::TakeSounds();
    // The rows build on each other, as each start first stops the clip before it. va3 cannot be
    // decoded: it stops va2, plays nothing and never becomes a clip to be stopped, which is why
    // the next row expects "stop:va2" once more.
    struct Step {
        std::string id;
        int mode;
        std::vector<std::string> chatNotices;  // "status:id"
        bool wave;
    } steps[] = {
        {"va1", 0, {"playing:va1"}, true},
        {"va2", 0, {"stop:va1", "playing:va2"}, true},
        {"va3", 1, {"stop:va2"}, false},
        {"../x", 0, {"stop:va2", "playing:../x"}, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.id);
        const size_t before = Received("JYAudio_setPlayStatus").size();
        // Mode 0 is what the page's own call uses. Mode 1 sends the clip's notices to the history
        // window, so va3 shows no "playing" on the page.
        if (st.mode == 0)
            Call({"playAudio", st.id});
        else
            chat_->PlayAudio(st.id, st.mode);
        for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
        auto notices = Received("JYAudio_setPlayStatus");
        std::vector<std::string> seen;
        for (size_t i = before; i < notices.size(); ++i) {
            auto n = HeaderOf(notices[i].text);
            seen.push_back(n["processType"] + ":" + n["audioID"]);
        }
        EXPECT_EQ(seen, st.chatNotices);
        const std::string wave = imgs_ + FileNameFromId(st.id) + ".wav";
        EXPECT_EQ(fs::exists(wave), st.wave);
        auto sounds = Win32Model::TakeSounds();
        if (st.wave) {
            ASSERT_FALSE(sounds.empty());
            EXPECT_EQ(sounds.back().path, wave);
        } else {
            EXPECT_TRUE(sounds.empty()) << "nothing plays without a wave";
        }
    }
    EXPECT_TRUE(fs::exists(imgs_ + FileNameFromId("../x") + ".wav"));
    EXPECT_FALSE(fs::exists(fs::path(imgs_).parent_path() / "x.wav"));
    EXPECT_EQ(HistoryNotices(), std::vector<std::string>{"playing"}) << "the history window hears its clip";

    // A clip that plays to its end (half a second) tells its page "stop",
    // as stopping it does; a stopped clip's end tells nothing more.
    auto noticesFrom = [&](size_t before) {
        for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
        std::vector<std::string> seen;
        // Returns everything since the given count, not just what is new since the last call.
        // Asking twice with the same count and getting the same list therefore proves that nothing
        // was added.
        auto notices = Received("JYAudio_setPlayStatus");
        for (size_t i = before; i < notices.size(); ++i) {
            auto n = HeaderOf(notices[i].text);
            seen.push_back(n["processType"] + ":" + n["audioID"]);
        }
        return seen;
    };
    size_t before = Received("JYAudio_setPlayStatus").size();
    Call({"playAudio", "va1"});
    EXPECT_EQ(noticesFrom(before), (std::vector<std::string>{"stop:../x", "playing:va1"}));
    before = Received("JYAudio_setPlayStatus").size();
    // The clip lasts 500 ms. After 300 it must still be playing; another 300 makes 600, which is
    // past its end.
    Win32Model::AdvanceClock(300);
    EXPECT_TRUE(noticesFrom(before).empty()) << "still playing";
    Win32Model::AdvanceClock(300);
    EXPECT_EQ(noticesFrom(before), std::vector<std::string>{"stop:va1"});
    Call({"playAudio", "va2"});
    // Counted after va2 has started, so the notices of that start stay out of the list.
    before = Received("JYAudio_setPlayStatus").size();
    Call({"StopAudio", "va2"});
    EXPECT_EQ(noticesFrom(before), std::vector<std::string>{"stop:va2"});
    // Moves the clock well past the end of the stopped clip; a second "stop" would now appear in
    // the list.
    Win32Model::AdvanceClock(1000);
    EXPECT_EQ(noticesFrom(before), std::vector<std::string>{"stop:va2"});
    // The history window hears the end of its clip.
    HistoryNotices().clear();
    chat_->PlayAudio("va1", 1);
    Win32Model::AdvanceClock(600);
    for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
    EXPECT_EQ(HistoryNotices(), (std::vector<std::string>{"playing", "stop"}));
    DestroyWindow(history);

    // A clip Bob sends: fetched when played, then played without another
    // page call.
    const std::string clip = AmrClip();
    ASSERT_TRUE(s_http->AddFile("down/vb1", clip));
    s_bob->SendXml("<message type='microtalk' from='bob@localhost' to='alice@localhost' id='vb1'><name>Bob</name>"
                   "<toname>Alice</toname><microtalk><id>vb1</id><name>vb1.amr</name><size>1</size>"
                   "<hash>0</hash><date>2024/01/01 10:00:00</date><desc>d</desc></microtalk></message>");
    // The message only registers the transfer. The clip has to be waiting under its id before the
    // page asks to play it.
    ASSERT_TRUE(Until([&] { return bool(chat_->WaitingTransfer("vb1")); }));
    Call({"playAudio", "vb1"});
    ASSERT_EQ(WaitEnd("vb1").code, 0);
    ASSERT_TRUE(Until([&] { return fs::exists(imgs_ + "vb1.wav"); }));
    EXPECT_EQ(ReadAll(imgs_ + "vb1.amr"), clip);
    ASSERT_TRUE(Until([&] {
        // Each poll takes the sounds recorded up to then, so the whole batch has to be searched
        // before the next poll.
        for (auto& s : Win32Model::TakeSounds())
            if (s.path == imgs_ + "vb1.wav") return true;
        return false;
    }));
    EXPECT_EQ(chat_->CurrentClip(), "vb1");
}

// File names from ids: plain ids as they are, anything else as its SHA-1.
TEST(FileNames, FromIds) {
    EXPECT_EQ(FileNameFromId("abc_DEF-123"), "abc_DEF-123");
    EXPECT_EQ(FileNameFromId(std::string(128, 'a')), std::string(128, 'a'));
    // Each id breaks one rule: too long by one character, a path, a space, a dot, or empty. The
    // dot counts because callers add their own extension to the result.
    for (const std::string& id : {std::string(129, 'a'), std::string("../x"), std::string("a b"), std::string("x.amr"),
                                  std::string("")}) {
        SCOPED_TRACE(id);
        std::string name = FileNameFromId(id);
        // A SHA-1 has 20 bytes, written as 40 lowercase hex digits, so the name holds neither a
        // separator nor a dot.
        EXPECT_EQ(name.size(), 40u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // The same id must always give the same name, since a clip is saved in one call and looked up
    // again in later ones.
    EXPECT_EQ(FileNameFromId("../x"), FileNameFromId("../x"));
    EXPECT_NE(FileNameFromId("../x"), FileNameFromId("../y"));
    EXPECT_EQ(SafeExtensionOf("../../x.png"), ".png");
    // The dot belongs to the folder part; the last part, "c", has no extension.
    EXPECT_EQ(SafeExtensionOf("a.b/c"), "");
    EXPECT_EQ(SafeExtensionOf("noext"), "");
    // Only the last dot separates the extension, so the mark goes in front of ".png" and not
    // behind "a".
    EXPECT_EQ(ThumbnailNameOf("a.b.png"), "a.b_1.png");
    EXPECT_EQ(ThumbnailNameOf("plain"), "plain_1");
}

// A capture from the chat: the toolbar's buttons tell their tools in the
// user's language.
TEST_F(ChatPictures, CaptureToolbarTipsInTheUsersLanguage) {
    // Kept to be put back at the end, because the two text objects below are local and the chat
    // must not go on pointing to them.
    CGlobalization* before = chat_->GetGlobalizationObj();
    const CLocalization_zh_tw zhTw;
    const CLocalization_en_us enUs;
    for (const CGlobalization* texts : {static_cast<const CGlobalization*>(&zhTw), static_cast<const CGlobalization*>(&enUs)}) {
        SCOPED_TRACE(texts->GetLanguageCode());
        // Has to come before the capture starts, so that its toolbar is built with these texts.
        chat_->SetGlobalization(const_cast<CGlobalization*>(texts));
        chat_->SendCapture();
        CCapture* capture = nullptr;
        LoadCaptureWndObj(&capture);
        ASSERT_TRUE(capture && capture->IsOpen());
        HWND wnd = capture->GetCaptureWnd();
        // Sets the cursor as well as sending the message, so the window sees the same point
        // whether it reads the message or asks for the cursor.
        const auto mouse = [&](UINT msg, int x, int y, WPARAM keys) {
            Win32Model::SetCursorPosition(POINT{x, y});
            SendMessageW(wnd, msg, keys, MAKELPARAM(x, y));
        };
        // Drags a selection from (100, 100) to (400, 250). The toolbar is placed by its lower
        // right corner, which the positions below are counted from.
        mouse(WM_LBUTTONDOWN, 100, 100, MK_LBUTTON);
        mouse(WM_MOUSEMOVE, 400, 250, MK_LBUTTON);
        mouse(WM_LBUTTONUP, 400, 250, 0);
        const std::wstring expected[6] = {texts->CCapture_DrawTool_1(), texts->CCapture_DrawTool_2(),
                                          texts->CCapture_DrawTool_3(), texts->CCapture_DrawTool_4(),
                                          texts->CCapture_DrawTool_5(), texts->CCapture_DrawTool_6()};
        // Each button's middle, under the selection (right edge 400).
        const int middles[6] = {400 - 181, 400 - 145, 400 - 115, 400 - 85, 400 - 55, 400 - 25};
        // The height 270 is 20 below the selection's lower edge. The first button is met at x =
        // 219, the last at 375.
        for (int i = 0; i < 6; ++i) {
            mouse(WM_MOUSEMOVE, middles[i], 270, 0);
            EXPECT_EQ(Win32Model::WindowToolTip(wnd), expected[i]) << i;
        }
        // Closes this capture so that the next language starts with a new one.
        capture->Exit();
    }
    chat_->SetGlobalization(before);
}

}  // namespace
}  // namespace chattest
