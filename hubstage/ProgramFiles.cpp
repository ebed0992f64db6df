/*
 * Locates the program's files and folders, reads its prompt, version and branding texts, and
 * provides base64, stream copying and request ids. Installation files are looked up through
 * GetProgramFolder, so one SetProgramFolder call redirects prompts, version, name and icons
 * together. The state kept here is that folder override, guarded by g_folderLock, and the atomic
 * request counter.
 */
#include "ProgramFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "ConfigFile.h"
#include "PageWindows.h"
#include "TextHelpers.h"
#include "UserFolders.h"

namespace hubstage {

namespace {

std::mutex g_folderLock;
std::string g_programFolder;  // set for tests; empty: the executable's

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

bool MakeFolder(const std::string& path) {
    // Creates one level only, so parents must be made first. An existing folder counts as success
    // and keeps its mode; errno is tested before stat can change it.
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    // strchr would match the terminator for a zero character and give 64, hence the guard.
    // Characters outside the alphabet become 0, the same as "A".
    const char* p = c ? strchr(kBase64, c) : nullptr;
    return p ? int(p - kBase64) : 0;
}

}  // namespace

// The leading :: reaches the foundation's function; without it this function would call itself.
std::string GetAppDataRoot() { return WideToUtf8(::GetAppDataRoot()); }

std::string GetProgramFolder() {
    {
        std::lock_guard<std::mutex> g(g_folderLock);
        if (!g_programFolder.empty()) return g_programFolder;
    }
    return WithSlash(WideToUtf8(GetModuleDir()));
}

void SetProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_folderLock);
    // WithSlash leaves "" empty, which is how an empty argument removes the override.
    g_programFolder = WithSlash(folder);
}

std::string GetDefaultAttachmentDir() {
    std::string root = GetAppDataRoot();
    if (root.empty()) return std::string();
    std::string path;
    // Parents come before children because MakeFolder makes a single level. The first failure
    // returns "", so a caller never gets a path whose folder is missing.
    for (const std::string& level : {root, root + "mail/", root + "mail/My Attachment/"}) {
        path = level;
        if (!MakeFolder(path.substr(0, path.size() - 1))) return std::string();
    }
    return path;
}

std::string GetConfDir() { return ::GetConfDir(); }
std::string GetCfgPath() { return GetConfigFilePath(); }

int CopyStreamToFile(const std::string& target, FILE* source) {
    FILE* out = target.empty() ? nullptr : fopen(target.c_str(), "wb");
    if (!out) {
        if (source) fclose(source);
        return -2;
    }
    int result = 0;
    char piece[256];
    size_t n;
    // A null source skips the loop and leaves an empty target with result 0.
    while (source && (n = fread(piece, 1, sizeof piece, source)) > 0) {
        if (fwrite(piece, 1, n, out) != n) {
            result = -3;
            break;
        }
    }
    // Buffered bytes may reach the disk only at the close, so a failing fclose counts as a short
    // write too.
    if (fclose(out) != 0 && result == 0) result = -3;
    if (source) fclose(source);
    return result;
}

std::string GetPromptText(const std::string& key) {
    const std::string file = GetProgramFolder() + "jypromptfile.ini";
    std::string text = ReadIniString(file, GetSysConfig("default_language"), key);
    // A key the language lacks speaks English rather than showing an empty box.
    return text.empty() ? ReadIniString(file, "en_us", key) : text;
}

std::string Base64Encode(const unsigned char* bytes, size_t count) {
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        // Packs up to three bytes into 24 bits, with missing ones left zero. The single byte 0x41
        // gives v = 0x410000, two 6-bit values of 16, and so "QQ==".
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < count) v |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < count) v |= bytes[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < count ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < count ? kBase64[v & 63] : '=';
    }
    return out;
}

// Appends to out without clearing it; the result counts just the bytes added by this call.
// Decoding goes on after "=", so joined padded texts decode one after another.
int Base64Decode(const std::string& text, std::string& out) {
    int produced = 0;
    char group[4];
    int have = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // One step past the end acts as "=", which flushes an unpadded last group.
        char c = i < text.size() ? text[i] : '=';
        if (c == '\r' || c == '\n') continue;
        if (c != '=') {
            group[have++] = c;
            if (have < 4) continue;
        }
        // A full group, or a group ended by "=" (or the end of the text).
        if (have >= 2) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) v = (v << 6) | uint32_t(k < have ? Base64Value(group[k]) : 0);
            // Four characters give 3 bytes, three give 2 and two give 1. "QUI=" stops with have at
            // 3 and v = 0x414200, and yields 0x41 and 0x42.
            int bytes = have == 4 ? 3 : have - 1;
            for (int k = 0; k < bytes; ++k) out += char((v >> (16 - 8 * k)) & 0xFF);
            produced += bytes;
        }
        // A lone leftover character carries 6 bits, less than a byte, and is dropped here.
        have = 0;
    }
    return produced;
}

std::string NextRequestId() {
    static std::atomic<uint32_t> counter{1000001};
    // fetch_add returns the value before the increment, so two threads cannot draw the same
    // number. The count starts again with each run.
    return std::to_string(counter.fetch_add(1));
}

LRESULT SendToMainWindow(UINT msg, WPARAM wParam) { return SendMessageW(GetHiddenMainWnd(), msg, wParam, 0); }

std::string ReadClientVersion() {
    std::wstring version = Utf8ToWide(ReadIniString(GetProgramFolder() + "version.ini", "version", "version"));
    if (version.size() > 127) version.resize(127);
    return version.empty() ? std::string("1.0.0.0") : WideToUtf8(version);
}

std::wstring ReadDisplayName() {
    std::ifstream in(GetProgramFolder() + "oemres/name.txt", std::ios::binary);
    std::string word;
    if (!in || !(in >> word)) return L"Vantro";
    if (word.size() > 99) {
        // word[99] is the first byte to go. If a three-byte character fills bytes 98 to 100, the
        // loop steps back to 98 and the whole character is dropped.
        size_t cut = 99;
        // Never cut inside a character: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
        word.resize(cut);
    }
    std::wstring name = Utf8ToWide(AnsiToUtf8(word));
    return name.empty() ? L"Vantro" : name;
}

HICON LoadBrandIcon(const std::string& name) {
    std::string oem = GetProgramFolder() + "oemres/" + name;
    struct stat st;
    // Existence alone decides: an oemres file that is present is the one loaded.
    std::string path = stat(oem.c_str(), &st) == 0 ? oem : GetProgramFolder() + "res/" + name;
    return static_cast<HICON>(
        LoadImageW(nullptr, Utf8ToWide(path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
}

}  // namespace hubstage
