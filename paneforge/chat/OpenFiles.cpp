/*
 * Decides whether a path may be opened for the user and hands it to the shell. UserFolders
 * resolves the permitted roots, ConfinedPath resolves the wanted path and compares the two as
 * text, and OpenUserPath opens only what comes back from that, replacing a program by its folder.
 * The code keeps no state, so the caller passes the folder list in. ChooseFiles stands apart from
 * this and unpacks the file dialog's buffer into a folder and names.
 */
#include "OpenFiles.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "OADatabase.h"
#include "TextHelpers.h"
#include "UserFolders.h"

namespace openfiles {

namespace {

std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// realpath resolves links and ".." and fails when an element is missing, so an empty result also
// means that the path does not exist.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), buf)) return std::string();
    return buf;
}

void AddFolder(std::vector<std::string>& out, const std::string& folder) {
    // Only absolute folders: a relative one would name a place by the
    // current folder of the process.
    if (folder.empty() || folder[0] != '/') return;
    std::string real = RealPath(Slashed(folder));
    if (real.empty()) return;
    // The closing slash makes the prefix test in ConfinedPath stop at a whole element: "/u/file/"
    // does not match "/u/file2/x".
    if (real.back() != '/') real += '/';
    // "/" itself would let every path through.
    if (real == "/") return;
    for (const std::string& known : out)
        if (known == real) return;
    out.push_back(real);
}

std::string Setting(COADatabase* db, const char* key) {
    std::string value;
    if (db && db->SelectUserSetValueWithKey(key, value) != 0) value.clear();
    return value;
}

// The capture window's folder: the documents folder's "picture/".
std::string CaptureFolder() {
    const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/picture/";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    return std::string(home) + "/Documents/picture/";
}

// A folder usually has execute bits too, so the regular-file test comes first and lets a folder be
// opened as it is.
bool IsDesktopEntryOrProgram(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 0111) != 0) return true;
    const std::string suffix = ".desktop";
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<std::string> UserFolders(COADatabase* db) {
    std::vector<std::string> out;
    std::string received = Setting(db, "file_path_val");
    AddFolder(out, received.empty() ? GetFileDir() : received);
    AddFolder(out, GetImgDir());
    AddFolder(out, CaptureFolder());
    AddFolder(out, Setting(db, "attachment_path_val"));
    AddFolder(out, GetMailDir());
    const std::string root = WideToUtf8(GetAppDataRoot());
    if (!root.empty()) AddFolder(out, root + "notice/");
    return out;
}

std::string ConfinedPath(const std::string& path, const std::vector<std::string>& folders) {
    const std::string p = Slashed(path);
    // A relative path (a bare name a peer offered) is no path of ours.
    if (p.empty() || p[0] != '/') return std::string();
    std::string real = RealPath(p);
    if (real.empty()) return std::string();
    for (const std::string& folder : folders) {
        // realpath gives no closing slash, so the folder itself, "/u/img", equals the entry
        // "/u/img/" only once one is added.
        if (real + "/" == folder) return real;
        if (real.compare(0, folder.size(), folder) == 0) return real;
    }
    return std::string();
}

std::string FolderOf(const std::string& path) {
    std::wstring wide = Utf8ToWide(path);
    if (wide.empty()) return std::string();
    PathRemoveFileSpecW(wide.data());
    // PathRemoveFileSpecW shortens the text in place by writing a terminator; the string's own
    // size must be cut to match.
    wide.resize(wcslen(wide.c_str()));
    return Slashed(WideToUtf8(wide));
}

OpenResult OpenUserPath(HWND owner, const std::string& path, const std::vector<std::string>& folders) {
    std::string target = ConfinedPath(path, folders);
    if (target.empty() || !PathFileExistsW(Utf8ToWide(target).c_str())) return OpenResult::Missing;
    // Programs and desktop entries are shown in their folder, never run.
    if (IsDesktopEntryOrProgram(target)) target = FolderOf(target);
    HINSTANCE r = ShellExecuteW(owner, L"open", Utf8ToWide(target).c_str(), nullptr, nullptr, SW_SHOW);
    return reinterpret_cast<intptr_t>(r) <= 32 ? OpenResult::ShellFailed : OpenResult::Opened;
}

bool ChooseFiles(HWND owner, ChosenFiles* out) {
    if (!out) return false;
    // The dialog's own limit; a choice that needs more is refused by it.
    std::vector<wchar_t> buffer(20800, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = L"All Files\0*.*\0\0";
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = DWORD(buffer.size());
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameW(&ofn)) return false;
    // nFileOffset is the index of the first name. One file reads "/d/a", several read "/d", NUL,
    // "a", NUL, "b", NUL, NUL; both give offset 3, and dropping the character before it leaves
    // "/d".
    const size_t offset = ofn.nFileOffset;
    if (offset == 0 || offset >= buffer.size()) return false;
    // The folder is held whole, however long.
    std::wstring folder(buffer.data(), offset - 1);
    if (folder.empty() || (folder.back() != L'/' && folder.back() != L'\\')) folder += L'/';
    out->folder = Slashed(WideToUtf8(folder));
    out->names.clear();
    out->wideNames.clear();
    // An empty name, which is the second of two terminators in a row, ends the list.
    for (size_t at = offset; at < buffer.size() && buffer[at];) {
        std::wstring name(buffer.data() + at);
        at += name.size() + 1;
        out->names.push_back(WideToUtf8(name));
        out->wideNames.push_back(name);
    }
    return !out->names.empty();
}

size_t Utf16Length(const std::wstring& text) {
    size_t n = 0;
    // A wchar_t above 0xFFFF holds a whole code point, which takes a surrogate pair in UTF-16.
    for (wchar_t c : text) n += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return n;
}

}  // namespace openfiles
