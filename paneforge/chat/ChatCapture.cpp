// Screen capture and the clipboard: starting a capture and preparing its
// picture, pasting text, pictures or files, and copying texts and
// pictures to the clipboard.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Capture.h"
#include "ChatWndManage.h"
#include "ConfigFile.h"
#include "MakeThumbnail.h"
#include "PageJson.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "gdi.h"
#include "gdiplus.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

constexpr WPARAM kVkNext = 0x22;  // Page Down
// A registered format some spreadsheets offer beside a bitmap; the number
// is what the clipboard gives it.
constexpr UINT kSpreadsheetFormat = 49161;

// The bytes of a clipboard format (empty when none or of size 0).
std::string ClipBytes(UINT format) {
    // The clipboard must be open. The handle stays the clipboard's, so the bytes are copied out
    // while it is locked and it is never freed here.
    HANDLE h = GetClipboardData(format);
    if (!h) return std::string();
    size_t size = GlobalSize(h);
    const char* p = static_cast<const char*>(GlobalLock(h));
    std::string out;
    if (p && size) out.assign(p, size);
    if (p) GlobalUnlock(h);
    return out;
}

// A text format's contents up to its first zero.
std::string ClipText(UINT format) {
    // The block may be larger than its text, so whatever follows the first zero is dropped.
    // Contents without a zero are fine too, because c_str() adds one.
    std::string bytes = ClipBytes(format);
    return bytes.substr(0, std::min(bytes.size(), std::strlen(bytes.c_str())));
}

// CF_UNICODETEXT holds UTF-16 (two bytes a unit, little-endian) up to its
// first zero unit, whatever the size of wchar_t here.
std::string ClipWideText(UINT format) {
    std::string bytes = ClipBytes(format);
    std::wstring wide;
    auto unit = [&](size_t i) {
        return char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    // An odd last byte is ignored, as it makes no whole unit.
    for (size_t i = 0; i + 2 <= bytes.size(); i += 2) {
        const char16_t c = unit(i);
        if (c == 0) break;
        // A high half followed by a low half becomes one character: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. The length is tested before the second unit is read, and the
        // extra step of 2 passes over that unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 4 <= bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            wide.push_back(wchar_t(0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(unit(i + 2)) - 0xDC00)));
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            wide.push_back(L'\xFFFD');  // half a pair
        } else {
            wide.push_back(wchar_t(c));
        }
    }
    return WideToUtf8(wide);
}

// The path is UTF-8. The result is false for a null bitmap, when no PNG encoder is found or when
// the save fails.
bool SaveBitmapAsPng(HBITMAP bitmap, const std::string& path) {
    if (!bitmap) return false;
    CLSID png{};
    if (CCapture::GetEncoderClsid(L"image/png", &png) < 0) return false;
    Gdiplus::Bitmap picture(bitmap, nullptr);
    return picture.Save(Utf8ToWide(path).c_str(), &png) == Gdiplus::Ok;
}

}  // namespace

// ------------------------------------------------------------ files
bool SaveDibAsBmp(const std::wstring& path, const void* dib, size_t dibSize) {
    // A clipboard DIB is a BMP file without its first 14 bytes, so this works out that file header
    // and puts it in front of the unchanged data.
    if (!dib || dibSize < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER head;
    // Copied out, so the caller's bytes need no particular alignment.
    std::memcpy(&head, dib, sizeof head);
    if (head.biSize < sizeof head || head.biSize > dibSize) return false;
    // The size of the colour table, 4 bytes an entry. With no count given, up to 8 bits a pixel
    // means a full table: 8 bits give 256 entries, 1024 bytes. It is 64 bits wide so that a huge
    // count in the header cannot wrap round and pass the check below.
    uint64_t table = 0;
    if (head.biClrUsed)
        table = uint64_t(head.biClrUsed) * 4;
    else if (head.biBitCount <= 8)
        table = (uint64_t(1) << head.biBitCount) * 4;
    // The three masks follow a plain header; a larger header holds them.
    if (head.biCompression == BI_BITFIELDS && head.biSize == sizeof head) table += 12;
    // Where the pixels start in the file: 14 + 40 = 54 for a plain 24-bit picture, 54 + 1024 =
    // 1078 for an 8-bit one with a full table, and 54 + 12 = 66 with the three masks.
    const uint64_t offset = 14 + uint64_t(head.biSize) + table;
    const uint64_t total = 14 + uint64_t(dibSize);
    // Refuses a header whose table would reach past the data, and a file too large for the 32-bit
    // size field.
    if (offset > total || total > 0xFFFFFFFFull) return false;
    std::string data(14, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    data[0] = 'B';
    data[1] = 'M';
    put32(2, uint32_t(total));
    put32(10, uint32_t(offset));
    data.append(static_cast<const char*>(dib), dibSize);
    return WriteFileAtomically(WideToUtf8(path), data, 0600, true);
}

// Creates an empty file in the thumbnail folder to reserve its name. Returns the name without the
// folder, and the open descriptor in fd, which the caller must close. On failure the name is empty
// and fd is -1.
std::string CChatWndManage::NewPasteFile(const char* extension, int* fd) {
    const std::string folder = GetThumbnailPath();
    *fd = -1;
    if (folder.empty()) return std::string();
    // The tick count names the file; a name already taken gets the next number.
    uint32_t tick = GetTickCount();
    // If 5000.png exists, 5001.png is tried next, up to 1000 names. Only a taken name is worth
    // another try; any other error ends the search at once.
    for (int attempt = 0; attempt < 1000; ++attempt, ++tick) {
        std::string name = std::to_string(long(tick)) + extension;
        int f = CreateFileExclusive(folder + name);
        if (f >= 0) {
            *fd = f;
            return name;
        }
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

// ------------------------------------------------------------ capture
void CChatWndManage::SendCapture() {
    CAutoPtr<CCapture> capture;
    {
        // The capture object is loaded on first use and kept for later captures. The lock covers
        // only this; the local pointer serves for the rest, so the window is created without
        // holding it.
        CMyAutoLock lock(&m_lockPicture);
        if (!m_pCapture) {
            CCapture* one = nullptr;
            LoadCaptureWndObj(&one);
            m_pCapture = one;
        }
        capture = m_pCapture;
    }
    if (!capture) return;
    std::string moduleDir;
    {
        CMyAutoLock lock(&m_lockState);
        moduleDir = m_strModuleDir;
    }
    // Only the presence of the file counts, not its contents. The folder is joined without a
    // separator, so it must end in one.
    capture->SetIsCompatibleMode(IsFileExistA(moduleDir + "compatible.cfg"));
    capture->SetCallBackFun(&CaptureDoneCallback);
    CGlobalization* g = GetGlobalizationObj();
    // Without a language object the texts come from this local Chinese set, so it has to live
    // until the last text is read.
    const CLocalization_zh_cn fallback;
    const CGlobalization& texts = g ? *g : static_cast<const CGlobalization&>(fallback);
    capture->SetSaveAsTexts(texts.CChatWndManage_SendCapture_1(), texts.CChatWndManage_SendCapture_2());
    capture->SetToolTips({texts.CCapture_DrawTool_1(), texts.CCapture_DrawTool_2(), texts.CCapture_DrawTool_3(),
                          texts.CCapture_DrawTool_4(), texts.CCapture_DrawTool_5(), texts.CCapture_DrawTool_6()});
    capture->CreateWndAndWebView(m_hInstance, m_hWnd);
}

// Finds the manager through the global pointer and does nothing when there is none. If either name
// is missing both are cleared, and the call below then returns without telling the page.
int CaptureDoneCallback(std::string folder, std::string file) {
    CChatWndManage* mgr = g_pChatWndManage.load();
    if (!mgr) return 0;
    if (folder.empty() || file.empty()) folder.clear(), file.clear();
    mgr->CallJsFunction_SendCaptureBack(folder, file);
    return 0;
}

void CChatWndManage::CallJsFunction_SendCaptureBack(const std::string& folder, const std::string& file) {
    if (folder.empty() || file.empty()) return;
    // Drops what an earlier paste left behind, so that its text is not taken as belonging to this
    // capture.
    m_bPasteMark = false;
    {
        CMyAutoLock lock(&m_lockState);
        m_strPasteText.clear();
    }
    CMyAutoLock lock(&m_lockPictures);
    std::string thumb, id;
    PrepareFailure why = PrepareFailure::None;
    // The result is not tested here: the page gets its callback with whatever path and id were
    // filled in, whereas PasteImage stays silent on failure.
    PreparePicture(PictureSource::Capture, folder, file, &thumb, &id, &why);
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "path", thumb);
    JsonAddText(item, "id", id);
    PostToPage("JyDialogObj_sendCaptureCallBack", PrintAndDelete(MakeMsgList(item)));
    // These messages are posted, not sent, so this returns before the child handles them; they
    // queue up in this order, click first and Page Down after.
    if (HWND child = m_hBrowserChildWnd) {
        PostMessageW(child, WM_LBUTTONDOWN, 0, 0);
        PostMessageW(child, WM_LBUTTONUP, 0, 0);
        PostMessageW(child, WM_KEYDOWN, kVkNext, 0);
        PostMessageW(child, WM_KEYUP, kVkNext, 0);
    }
    SetFrameTimer(kTimerFocus, 500);
}

// ------------------------------------------------------------ paste
void CChatWndManage::PasteClipboard() {
    ThumbnailMaker();  // the imaging layer runs
    m_bPasteMark = false;
    {
        CMyAutoLock lock(&m_lockState);
        m_strPasteText.clear();
    }
    // The walk over the formats only collects text and a picture; they go to the page after the
    // clipboard is closed. A file list wins over both, and text wins over a picture unless
    // fallback says that they belong together.
    std::string text, picture;
    bool fallback = false;
    const std::string folder = GetThumbnailPath();
    // NewPasteFile only reserves the name. Its descriptor is closed at once because the picture is
    // saved by path, over the empty file.
    auto savePng = [&](const char* extension) {
        int fd = -1;
        std::string name = NewPasteFile(extension, &fd);
        if (fd >= 0) close(fd);
        if (name.empty()) return;
        auto* bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
        SaveBitmapAsPng(bitmap, folder + name);
        picture = name;  // also when saving failed
    };
    // Unlike savePng, this sets picture only when the file was written, and otherwise removes the
    // reserved file. An earlier picture's name then stays in place.
    auto saveDib = [&](UINT format) {
        std::string dib = ClipBytes(format);
        if (dib.empty()) return;
        int fd = -1;
        std::string name = NewPasteFile(".bmp", &fd);
        if (fd >= 0) close(fd);
        if (name.empty()) return;
        if (SaveDibAsBmp(Utf8ToWide(folder + name), dib.data(), dib.size()))
            picture = name;
        else
            unlink((folder + name).c_str());
    };
    // True ends the walk. Text found earlier is kept, and a format without bytes is passed over.
    auto otherFormat = [&](UINT format) {
        // A format we do not know: its text is taken when it comes with one.
        if (ClipBytes(format).empty() || !text.empty()) return false;
        if (!IsClipboardFormatAvailable(CF_TEXT)) return false;
        text = AnsiToUtf8(ClipText(CF_TEXT));
        // Marks the text as a companion of another format, so that a picture saved as well is
        // pasted along with it and not dropped in favour of the text.
        fallback = true;
        return true;
    };
    bool files = false;
    if (OpenClipboard(nullptr)) {
        UINT format = 0;
        bool end = false;
        // Zero asks for the first format, each later call for the one after the last, and a zero
        // result means the end.
        while (!end && (format = EnumClipboardFormats(format)) != 0) {
            // Asked on the first round, before any format is handled, so no picture file is
            // created when the clipboard holds files, wherever they stand in the order.
            if (IsClipboardFormatAvailable(CF_HDROP)) {
                files = true;
                break;
            }
            switch (format) {
                case CF_TEXT:
                    if (GetClipboardData(CF_TEXT)) {
                        text = AnsiToUtf8(ClipText(CF_TEXT));
                        end = true;
                    }
                    break;
                // A picture does not end the walk, since text may still follow. With CF_BITMAP and
                // then CF_TEXT, the picture is saved but the text is what gets pasted, because
                // fallback stays false.
                case CF_BITMAP:
                    savePng(".png");
                    break;
                case CF_DIB:
                    saveDib(CF_DIB);
                    // With text beside the DIB this ends the walk with both picture and text set,
                    // and fallback makes them one paste.
                    end = otherFormat(format);
                    break;
                case CF_OEMTEXT: {
                    std::string t = ClipText(CF_OEMTEXT);
                    if (!t.empty()) {
                        text = AnsiToUtf8(t);
                        end = true;
                    }
                    break;
                }
                case CF_UNICODETEXT: {
                    std::string t = ClipWideText(CF_UNICODETEXT);
                    if (!t.empty()) {
                        text = t;
                        end = true;
                    }
                    break;
                }
                case CF_HDROP:
                    end = true;
                    break;
                case CF_DIBV5:
                    saveDib(CF_DIBV5);
                    break;
                case kSpreadsheetFormat:
                    // The bitmap is preferred and the text is taken only without one. The walk
                    // goes on either way, so a later format can still replace or add to the
                    // result.
                    if (IsClipboardFormatAvailable(CF_BITMAP))
                        savePng(".PNG");
                    else if (GetClipboardData(CF_TEXT))
                        text = AnsiToUtf8(ClipText(CF_TEXT));
                    break;
                default:
                    end = otherFormat(format);
                    break;
            }
        }
        if (files) {
            auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
            // Read once, so that all the files go to the same chat even if the user switches
            // meanwhile.
            const std::string current = GetCurrentChatJid();
            // The index 0xFFFFFFFF asks for the number of files. Without a handle the count is 0
            // and an empty list is offered.
            UINT count = drop ? DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0) : 0;
            std::list<CAutoPtr<CTransInfo>> pasted;
            for (UINT i = 0; i < count; ++i) {
                // Room for 260 characters and the closing zero. The call returns the length
                // without that zero, and the string is cut to it.
                std::wstring wide(261, L'\0');
                UINT n = DragQueryFileW(drop, i, wide.data(), UINT(wide.size()));
                wide.resize(n);
                int sizeKB = GetFileSizeKB(wide);
                const std::string path = WideToUtf8(wide);
                size_t slash = path.rfind('/');
                // Entries whose size cannot be had, or without a folder part, are left out; the
                // others still go.
                if (sizeKB < 0 || slash == std::string::npos) continue;
                CAutoPtr<CTransInfo> t = new CTransInfo();
                t->m_strDirection = "UP";
                t->m_strTransType = "filetrans";
                t->m_strPeerJid = current;
                // The folder keeps its last slash: "/tmp/a.txt" gives "/tmp/" and "a.txt".
                t->m_strFolder = path.substr(0, slash + 1);
                t->m_strFileName = path.substr(slash + 1);
                t->m_strFileSize = std::to_string(sizeKB);
                pasted.push_back(t);
            }
            OfferFiles(std::move(pasted), current);
        }
        CloseClipboard();
    }
    if (files) return;
    if (fallback) {
        // The mark and the text are set before the page hears of the paste. With no picture the
        // mark is cleared again right after the text is posted; with one it stays until the next
        // paste or capture clears it.
        m_bPasteMark = true;
        {
            CMyAutoLock lock(&m_lockState);
            m_strPasteText = text;
        }
        if (picture.empty()) {
            PasteText(text);
            m_bPasteMark = false;
        } else {
            PasteImage(Utf8ToWide(picture));
        }
        return;
    }
    if (!text.empty())
        PasteText(text);
    else if (!picture.empty())
        PasteImage(Utf8ToWide(picture));
}

void CChatWndManage::PasteText(const std::string& text) {
    if (text.empty()) return;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "type", "text");
    JsonAddText(item, "content", text);
    PostToPage("JyDialogObj_setPasteContent", PrintAndDelete(MakeMsgList(item)));
}

// Takes a bare file name in the thumbnail folder, as NewPasteFile returns it. When the picture
// cannot be prepared, the page is told nothing.
void CChatWndManage::PasteImage(const std::wstring& fileName) {
    CMyAutoLock lock(&m_lockPictures);
    std::string thumb, id;
    PrepareFailure why = PrepareFailure::None;
    if (!PreparePicture(PictureSource::Paste, GetThumbnailPath(), WideToUtf8(fileName), &thumb, &id, &why)) return;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "type", "image");
    JsonAddText(item, "imageid", id);
    JsonAddText(item, "imagepath", thumb);
    // The page gets the words "true" or "false" as text, not a JSON boolean.
    JsonAddText(item, "excelstr", PasteText().empty() ? "false" : "true");
    PostToPage("JyDialogObj_setPasteContent", PrintAndDelete(MakeMsgList(item)));
}

// ------------------------------------------------------------ copying
void CChatWndManage::CopyFileToClipboard(const std::string& path) {
    ThumbnailMaker();  // the imaging layer runs
    Gdiplus::Bitmap picture(Utf8ToWide(path).c_str());
    // A file that cannot be read as a picture leaves the clipboard as it was.
    if (picture.GetLastStatus() != Gdiplus::Ok || picture.GetWidth() == 0) return;
    // Transparent parts become opaque black, as on a display bitmap.
    HBITMAP bitmap = nullptr;
    // The new bitmap belongs to this function until the clipboard accepts it, so each failure
    // after this point has to delete it.
    if (picture.GetHBITMAP(Gdiplus::Color(0, 0, 0), &bitmap) != Gdiplus::Ok || !bitmap) return;
    // Opened only once the bitmap is ready, so a failed conversion does not cost the user the old
    // contents.
    if (!OpenClipboard(nullptr)) {
        DeleteObject(bitmap);
        return;
    }
    // Without this, formats of the previous copy could stay beside the new picture, and a paste
    // might pick one of them.
    EmptyClipboard();
    if (!SetClipboardData(CF_BITMAP, bitmap)) DeleteObject(bitmap);  // else the clipboard's
    CloseClipboard();
}
