// The model screen, input state, scripted user answers, the process list and
// the test interface.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "win32_internal.h"
#include "win32_screen.h"

namespace vw32 {

// Treats each wide character as a whole code point, so this relies on a wchar_t wide enough to
// hold one. The lead byte carries the length and each later byte carries six bits: U+20AC takes
// the three-byte branch and becomes E2 82 AC.
std::string Utf8OfWide(const std::wstring& w) {
    std::string out;
    for (wchar_t wc : w) {
        auto c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decodes without ever failing. A bad sequence yields U+FFFD and moves on by one byte, so decoding
// picks up again at the next good lead byte. The bytes E2 82 41 give two U+FFFD and then the
// letter A, because 41 is no continuation byte.
std::wstring WideOfUtf8(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Zero marks a byte that cannot start a sequence, such as a stray continuation byte.
        const int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        // The length test comes before the loop reads ahead, so a sequence cut off by the end of
        // the string counts as bad and is not read past the end.
        bool good = n > 0 && i + size_t(n) <= s.size();
        for (int k = 1; good && k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + size_t(k)]);
            good = (t & 0xC0) == 0x80;
            cp = (cp << 6) | (t & 0x3F);
        }
        out += good ? wchar_t(cp) : wchar_t(0xFFFD);
        i += good ? size_t(n) : 1;
    }
    return out;
}

}  // namespace vw32

// Our shell item list: one path, allocated with CoTaskMemAlloc.
struct ITEMIDLIST {
    // The size includes the terminator, which is why SHBrowseForFolderW turns away answers of
    // MAX_PATH units or more.
    WCHAR path[MAX_PATH];
};

namespace vw32 {

namespace {

const DWORD kForeignThreadBase = 0x40000000;
DWORD g_nextForeignThread = kForeignThreadBase;
// Kept per thread, so CommDlgExtendedError reports on the last file dialog of the calling thread
// only.
thread_local DWORD t_commDlgError = 0;

std::wstring OwnExeName() {
    char buf[PATH_MAX];
    // readlink writes no terminator. One byte of the buffer is held back so that the zero below
    // has room.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return L"vantro";
    buf[n] = 0;
    const char* base = strrchr(buf, '/');
    std::string name = base ? base + 1 : buf;
    return std::wstring(name.begin(), name.end());
}

// Builds a window that belongs to another process, with a thread id of its own. The caller holds
// the state lock. With a known parent the window becomes a child at the front of the parent's list
// and the "after" argument is ignored; otherwise it joins the top-level order. The desktop is made
// while s.desktop is still null, so it is linked into neither.
HWND MakeForeignLocked(State& s, const std::wstring& cls, const std::wstring& title, RECT rect, DWORD style,
                       DWORD exStyle, DWORD pid, HWND after, HWND parent) {
    auto w = std::make_shared<Window>();
    HWND h = NewHandleLocked(s);
    w->handle = h;
    w->className = cls;
    w->text = title;
    w->style = style;
    w->exStyle = exStyle;
    w->rect = rect;
    w->normalRect = rect;
    w->foreign = true;
    w->processId = pid;
    w->threadId = g_nextForeignThread++;
    s.windows[h] = w;
    Window* p = FindLocked(s, parent);
    if (p && h != s.desktop) {
        w->parent = parent;
        w->style |= WS_CHILD;
        p->children.insert(p->children.begin(), h);
    } else if (s.desktop) {
        InsertTopLevelLocked(s, *w, after);
    }
    return h;
}

void DefaultProcessesLocked(State& s) {
    s.processes.clear();
    s.processes[DWORD(getpid())] = OwnExeName();
    s.processes[s.shellPid] = L"explorer.exe";
}

bool IsInput(UINT msg) {
    return (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST);
}

// Gives the answer for a message box that no test scripted: the least committing button the box
// has. The mask strips icon and default-button bits, so MB_YESNO with an icon still gives IDNO,
// while MB_YESNOCANCEL falls to IDCANCEL.
int CancelAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK: return IDOK;
        case MB_YESNO: return IDNO;
        case MB_ABORTRETRYIGNORE: return IDABORT;
        default: return IDCANCEL;
    }
}

// A copy of the process list taken at one moment, plus the reading position. Later changes to the
// list do not show in it.
struct Snapshot {
    std::vector<std::pair<DWORD, std::wstring>> entries;
    size_t next = 0;
};
std::map<HANDLE, std::shared_ptr<Snapshot>> g_snapshots;  // guarded by State::mu
// Only counts upward, so the handle of a closed snapshot does not come to name a newer one.
uintptr_t g_nextSnapshot = 0x5004;

// Hands out the entry at the reading position. The position moves only on success, so a call
// refused for its size field loses no entry.
BOOL FillEntryLocked(Snapshot& snap, PROCESSENTRY32W* entry) {
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (snap.next >= snap.entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    auto& [pid, name] = snap.entries[snap.next++];
    // The size is carried over the memset because the caller passes the same struct to the next
    // call, which checks dwSize again.
    DWORD size = entry->dwSize;
    memset(entry, 0, sizeof *entry);
    entry->dwSize = size;
    entry->th32ProcessID = pid;
    entry->cntThreads = 1;
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::copy_n(name.c_str(), n, entry->szExeFile);
    entry->szExeFile[n] = 0;
    return TRUE;
}

// On a real desktop the user answers in a file chooser, unless a test
// scripted the answer.
void AskRealUser(std::deque<std::wstring>& answers, HWND owner, vgtk::ChooserKind kind, bool multi,
                 LPCWSTR title, const std::wstring& folder, const std::wstring& name) {
    // Without a real desktop nothing is asked, and the caller goes on with the scripted answer or,
    // lacking one, a cancel.
    if (!Win32ScreenIsReal()) return;
    {
        // The lock covers only this look at the queue. The chooser below waits for a person, and
        // other calls need the state meanwhile.
        Lock lk(S().mu);
        if (!answers.empty()) return;
    }
    std::wstring answer;
    // A cancelled chooser adds nothing, so the dialog function finds the queue empty and reports a
    // cancel in the usual way.
    if (!vgtk::ChooseFile(owner, kind, multi, title ? title : L"", folder, name, &answer)) return;
    Lock lk(S().mu);
    // Goes to the front so that the dialog now running takes it, even if a test queued an answer
    // while the chooser was open.
    answers.push_front(answer);
}

bool IsFolder(const std::wstring& path) {
    struct stat st;
    return !path.empty() && stat(vw32::Utf8OfWide(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's documents folder (as the desktop names it), else the home.
std::wstring DocumentsFolder() {
    const char* home = getenv("HOME");
    const char* documents = getenv("XDG_DOCUMENTS_DIR");
    std::wstring folder = documents && *documents ? vw32::WideOfUtf8(documents)
                          : home && *home         ? vw32::WideOfUtf8(std::string(home) + "/Documents")
                                                  : std::wstring();
    // The folder is checked on disk because the variable, or the Documents folder under the home,
    // may name something that does not exist.
    if (IsFolder(folder)) return folder;
    return home && *home ? vw32::WideOfUtf8(home) : L"/";
}

// Where a file dialog opens: the folder of the offered file's path when it
// has one; else, once the user chose a file in a dialog, the folder of that
// choice (as Windows keeps the last one of the program); else the initial
// folder the caller gave; else the documents folder (never the process's
// working folder). name: the offered file's name.
std::wstring DialogFolderLocked(State& s, const OPENFILENAMEW& ofn, std::wstring* name) {
    const std::wstring given = ofn.lpstrInitialDir ? ofn.lpstrInitialDir : L"";
    const std::wstring file = ofn.lpstrFile ? ofn.lpstrFile : L"";
    // Both separators count, since callers may offer Windows-style or Unix-style paths.
    const size_t slash = file.find_last_of(L"/\\");
    *name = slash == std::wstring::npos ? file : file.substr(slash + 1);
    // The folder is tested with its slash and returned without it, except at the root:
    // "/home/u/a.txt" gives "/home/u", while "/a.txt" has its slash at 0 and the minimum of 1
    // keeps "/".
    if (slash != std::wstring::npos && IsFolder(file.substr(0, slash + 1))) return file.substr(0, std::max<size_t>(slash, 1));
    if (IsFolder(s.lastDialogFolder)) return s.lastDialogFolder;
    if (IsFolder(given)) return given;
    return DocumentsFolder();
}

// Runs both file dialogs in three steps: work out the folder, let a real user add an answer to the
// queue, then take one answer and write it into the caller's struct. An empty answer is a cancel.
// A null struct still uses up an answer and is logged, but returns FALSE.
BOOL FileDialog(OPENFILENAMEW* ofn, const char* kind) {
    std::wstring openIn, name;
    if (ofn) {
        {
            // Held just for the folder choice and released before AskRealUser, which takes the
            // lock itself.
            Lock lk(S().mu);
            openIn = DialogFolderLocked(S(), *ofn, &name);
        }
        bool save = std::string(kind) == "SaveFile";
        AskRealUser(S().fileAnswers, ofn->hwndOwner, save ? vgtk::ChooserKind::Save : vgtk::ChooserKind::Open,
                    (ofn->Flags & OFN_ALLOWMULTISELECT) != 0, ofn->lpstrTitle, openIn, save ? name : L"");
    }
    State& s = S();
    Lock lk(s.mu);
    // Cleared on each call, so after a plain cancel CommDlgExtendedError gives 0 and not the error
    // of an earlier dialog.
    t_commDlgError = 0;
    std::wstring answer;
    if (!s.fileAnswers.empty()) {
        answer = s.fileAnswers.front();
        s.fileAnswers.pop_front();
    }
    Win32Model::DialogCall call;
    call.kind = kind;
    call.folder = openIn;
    if (ofn) {
        call.owner = ofn->hwndOwner;
        if (ofn->lpstrTitle) call.caption = ofn->lpstrTitle;
        call.flags = ofn->Flags;
    }
    BOOL ok = FALSE;
    // A zero unit inside the answer marks the form that ScriptFileDialogAnswers builds: "/d" with
    // names "a" and "b" arrives as "/d", zero, "a", zero, "b" and splits into three parts.
    if (ofn && answer.find(L'\0') != std::wstring::npos) {
        // A multi-select answer: folder, then names.
        std::vector<std::wstring> parts;
        size_t at = 0;
        for (size_t zero; (zero = answer.find(L'\0', at)) != std::wstring::npos; at = zero + 1)
            parts.push_back(answer.substr(at, zero - at));
        parts.push_back(answer.substr(at));
        const std::wstring& folder = parts[0];
        // The list layout needs both the caller's flag and at least two names, so more than two
        // parts counting the folder.
        const bool several = (ofn->Flags & OFN_ALLOWMULTISELECT) != 0 && parts.size() > 2;
        if (!several) {
            bool slash = !folder.empty() && (folder.back() == L'/' || folder.back() == L'\\');
            // One name, or a caller that takes only one, gets an ordinary full path from the first
            // name. It then falls through to the single-path code below. The slash test keeps a
            // folder of "/" from giving "//a".
            answer = folder + (slash ? L"" : L"/") + parts[1];
        } else {
            std::wstring buffer;
            for (const std::wstring& part : parts) {
                buffer += part;
                buffer += L'\0';
            }
            // The buffer already ends in one zero and the extra unit is the second, which closes
            // the list. "/d", "a" and "b" make 7 units, so nMaxFile must be at least 8.
            if (!ofn->lpstrFile || buffer.size() + 1 > ofn->nMaxFile) {
                t_commDlgError = FNERR_BUFFERTOOSMALL;
            } else {
                std::copy_n(buffer.c_str(), buffer.size() + 1, ofn->lpstrFile);
                // Points at the first name, just past the folder's terminator: 3 for the folder
                // "/d".
                ofn->nFileOffset = WORD(folder.size() + 1);
                ofn->nFileExtension = 0;
                ok = TRUE;
                s.lastDialogFolder = folder;
            }
            // Emptied so that the single-path branch below does not run over the list, or over the
            // error just set.
            answer.clear();
        }
    }
    if (ofn && !answer.empty()) {
        // The path must fit with its terminator. If not, the caller's buffer stays untouched and
        // the dialog fails with an error code.
        if (!ofn->lpstrFile || answer.size() + 1 > ofn->nMaxFile) {
            t_commDlgError = FNERR_BUFFERTOOSMALL;
        } else {
            std::copy_n(answer.c_str(), answer.size() + 1, ofn->lpstrFile);
            size_t slash = answer.find_last_of(L"/\\");
            size_t nameAt = slash == std::wstring::npos ? 0 : slash + 1;
            // A dot counts as an extension only inside the name. "/d/a.txt" has its name at 3 and
            // its extension at 5, while "/d.x/a" gets 0 because its dot lies in the folder.
            size_t dot = answer.find_last_of(L'.');
            ofn->nFileOffset = WORD(nameAt);
            ofn->nFileExtension = WORD(dot != std::wstring::npos && dot >= nameAt ? dot + 1 : 0);
            ok = TRUE;
            // Remembered only when a file was delivered, and used by DialogFolderLocked next time.
            // A bare name leaves the old folder in place, and a file in the root stores "/".
            if (nameAt > 0) s.lastDialogFolder = answer.substr(0, std::max<size_t>(nameAt - 1, 1));
        }
    }
    // Cancelled and failed dialogs are logged too, with answer 0.
    call.answer = ok;
    s.dialogCalls.push_back(call);
    return ok;
}

}  // namespace

// Order matters here. The shell's process id comes first because the process list and the windows
// use it, and the desktop comes before the others because MakeForeignLocked places top-level
// windows only once s.desktop is set.
void InitModelScreenLocked(State& s) {
    s.shellPid = 0x7000;
    // Both ids are keys in the process list, so an equal pair would leave one entry instead of
    // two.
    if (s.shellPid == DWORD(getpid())) s.shellPid++;
    DefaultProcessesLocked(s);
    RECT screen{0, 0, s.screenWidth, s.screenHeight};
    s.desktop = MakeForeignLocked(s, L"#32769", L"", screen, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                                  s.shellPid, HWND_TOP, nullptr);
    s.progman = MakeForeignLocked(s, L"Progman", L"Program Manager", screen, WS_POPUP | WS_VISIBLE, 0,
                                  s.shellPid, HWND_BOTTOM, nullptr);
    s.workerw = MakeForeignLocked(s, L"WorkerW", L"", screen, WS_POPUP | WS_VISIBLE, 0, s.shellPid,
                                  HWND_BOTTOM, nullptr);
    // Starts with an empty rectangle; the layout call below gives it its place.
    s.taskbar = MakeForeignLocked(s, L"Shell_TrayWnd", L"", RECT{}, WS_POPUP | WS_VISIBLE,
                                  WS_EX_TOOLWINDOW | WS_EX_TOPMOST, s.shellPid, HWND_TOPMOST, nullptr);
    LayoutDesktopLocked(s);
}

// Must run after any change to the screen size or the taskbar height. The taskbar is a strip along
// the bottom: at 1080 high with a 40 high taskbar its top is at 1040. The normal rectangle is set
// as well, so the two agree.
void LayoutDesktopLocked(State& s) {
    RECT screen{0, 0, s.screenWidth, s.screenHeight};
    for (HWND h : {s.desktop, s.progman, s.workerw})
        if (Window* w = FindLocked(s, h)) w->rect = w->normalRect = screen;
    if (Window* t = FindLocked(s, s.taskbar))
        t->rect = t->normalRect = RECT{0, s.screenHeight - s.taskbarHeight, s.screenWidth, s.screenHeight};
}

}  // namespace vw32

using namespace vw32;

// ------------------------------------------------------------------ screen and input

int GetSystemMetrics(int index) {
    State& s = S();
    Lock lk(s.mu);
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
        case SM_CXFULLSCREEN: return s.screenWidth;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN: return s.screenHeight;
        // The taskbar takes height only, which is why the full-screen width above is the whole
        // screen width.
        case SM_CYFULLSCREEN: return s.screenHeight - s.taskbarHeight;
        case SM_XVIRTUALSCREEN:
        case SM_YVIRTUALSCREEN: return 0;
        case SM_CMONITORS: return 1;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR: return 32;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        case SM_CYCAPTION: return 23;
        default: return 0;
    }
}

BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID data, UINT) {
    State& s = S();
    Lock lk(s.mu);
    if (action == SPI_GETWORKAREA && data) {
        *static_cast<RECT*>(data) = RECT{0, 0, s.screenWidth, s.screenHeight - s.taskbarHeight};
        return TRUE;
    }
    // Here param is the buffer size in characters. Zero is refused because the subtraction below
    // would wrap round.
    if (action == SPI_GETDESKWALLPAPER && data && param > 0) {
        auto* buf = static_cast<WCHAR*>(data);
        // A path that is too long is cut, with one unit kept for the terminator.
        size_t n = std::min<size_t>(s.wallpaper.size(), param - 1);
        std::copy_n(s.wallpaper.c_str(), n, buf);
        buf[n] = 0;
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) return FALSE;
    Lock lk(S().mu);
    *point = S().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    Lock lk(S().mu);
    S().cursor = POINT{x, y};
    return TRUE;
}

HWND SetCapture(HWND hwnd) {
    State& s = S();
    HWND prev;
    {
        Lock lk(s.mu);
        // An unknown window leaves the present capture as it was.
        if (!FindLocked(s, hwnd)) return nullptr;
        prev = s.capture;
        s.capture = hwnd;
    }
    // Sent after the lock is released, because the window procedure may call back into these
    // functions. Setting the same window again sends nothing.
    if (prev && prev != hwnd) CallProc(prev, WM_CAPTURECHANGED, 0, LPARAM(reinterpret_cast<uintptr_t>(hwnd)));
    return prev;
}

BOOL ReleaseCapture() {
    State& s = S();
    HWND prev;
    {
        Lock lk(s.mu);
        // The capture is cleared before the message goes out, so a procedure that calls GetCapture
        // while handling it sees none.
        prev = s.capture;
        s.capture = nullptr;
    }
    if (prev) CallProc(prev, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    Lock lk(S().mu);
    return S().capture;
}

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
    if (!enabled) return HRESULT(0x80070057L);  // E_INVALIDARG
    *enabled = Win32ScreenIsReal() ? BOOL(vgtk::ScreenComposites()) : TRUE;
    return S_OK;
}

BOOL GetLastInputInfo(LASTINPUTINFO* info) {
    if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A real desktop knows the user's input better than our messages do.
    if (uint64_t idle = 0; Win32ScreenIsReal() && vgtk::RealIdleMilliseconds(&idle)) {
        uint64_t now = NowMs();
        // Turns an idle span into a moment on the clock. An idle time longer than the clock has
        // run gives 0, as the unsigned difference would wrap.
        info->dwTime = DWORD(now > idle ? now - idle : 0);
        return TRUE;
    }
    Lock lk(S().mu);
    info->dwTime = DWORD(S().lastInput);
    return TRUE;
}

// ------------------------------------------------------------------ the user's answers

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    State& s = S();
    Lock lk(s.mu);
    // No box is shown and nothing waits: the answer is the next scripted one, or else the
    // cancelling one. The call is logged either way for TakeDialogCalls.
    int answer = CancelAnswer(type);
    if (!s.boxAnswers.empty()) {
        answer = s.boxAnswers.front();
        s.boxAnswers.pop_front();
    }
    Win32Model::DialogCall call;
    call.kind = "MessageBox";
    call.owner = owner;
    if (text) call.text = text;
    if (caption) call.caption = caption;
    call.flags = type;
    call.answer = answer;
    s.dialogCalls.push_back(call);
    return answer;
}

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return FileDialog(ofn, "OpenFile"); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return FileDialog(ofn, "SaveFile"); }
DWORD CommDlgExtendedError() { return t_commDlgError; }

// Takes its answer like the file dialogs, but from the folder queue. It returns null on a cancel;
// otherwise the caller owns the item list and frees it with CoTaskMemFree or ILFree.
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info) {
    AskRealUser(S().folderAnswers, info ? info->hwndOwner : nullptr, vgtk::ChooserKind::Folder, false,
                info ? info->lpszTitle : nullptr, DocumentsFolder(), L"");
    State& s = S();
    Lock lk(s.mu);
    std::wstring answer;
    if (!s.folderAnswers.empty()) {
        answer = s.folderAnswers.front();
        s.folderAnswers.pop_front();
    }
    // A path that cannot fit the item list with its terminator counts as a cancel, and is logged
    // as one.
    if (answer.size() >= MAX_PATH) answer.clear();
    Win32Model::DialogCall call;
    call.kind = "Folder";
    if (info) {
        call.owner = info->hwndOwner;
        if (info->lpszTitle) call.caption = info->lpszTitle;
        call.flags = info->ulFlags;
    }
    call.answer = answer.empty() ? 0 : 1;
    s.dialogCalls.push_back(call);
    if (answer.empty()) return nullptr;
    auto* list = static_cast<ITEMIDLIST*>(calloc(1, sizeof(ITEMIDLIST)));
    if (!list) return nullptr;
    std::copy_n(answer.c_str(), answer.size() + 1, list->path);
    if (info && info->pszDisplayName) {
        // Trailing separators are dropped so that the last part is a real name: "/home/u/" shows
        // "u". A lone "/" is kept and gives an empty name.
        std::wstring trimmed = answer;
        while (trimmed.size() > 1 && (trimmed.back() == L'/' || trimmed.back() == L'\\')) trimmed.pop_back();
        size_t slash = trimmed.find_last_of(L"/\\");
        std::wstring name = slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
        // There is no length argument, so the caller's buffer must have room for MAX_PATH
        // characters.
        std::copy_n(name.c_str(), name.size() + 1, info->pszDisplayName);
    }
    return list;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path) {
    if (!list || !path) return FALSE;
    // The output buffer must hold MAX_PATH characters. The bounded length leaves room for the
    // terminator.
    size_t n = wcsnlen(list->path, MAX_PATH - 1);
    std::copy_n(list->path, n, path);
    path[n] = 0;
    return TRUE;
}

// Pairs with the calloc in SHBrowseForFolderW; a change of allocator there must be made here and
// in ILFree too.
void CoTaskMemFree(LPVOID block) { free(block); }
void ILFree(LPITEMIDLIST list) { free(list); }

// ------------------------------------------------------------------ set-up calls

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

HRESULT OleInitialize(LPVOID) { return S_OK; }
void OleUninitialize() {}

// ------------------------------------------------------------------ processes

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    // Process lists are the only kind of snapshot kept here, so a request without that flag fails.
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    State& s = S();
    Lock lk(s.mu);
    auto snap = std::make_shared<Snapshot>();
    for (auto& [pid, name] : s.processes) snap->entries.emplace_back(pid, name);
    HANDLE h = reinterpret_cast<HANDLE>(g_nextSnapshot);
    g_nextSnapshot += 4;
    g_snapshots[h] = snap;
    return h;
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    Lock lk(S().mu);
    auto it = g_snapshots.find(snapshot);
    if (it == g_snapshots.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Rewinds, so the same snapshot can be walked more than once.
    it->second->next = 0;
    return FillEntryLocked(*it->second, entry);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    Lock lk(S().mu);
    auto it = g_snapshots.find(snapshot);
    if (it == g_snapshots.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Carries on from the stored position. On a new snapshot that is the first entry, even if
    // Process32FirstW was not called.
    return FillEntryLocked(*it->second, entry);
}

BOOL CloseHandle(HANDLE handle) {
    Lock lk(S().mu);
    // Snapshots are the only handles known here. Closing one twice fails the second time, since
    // the first call erased it.
    if (g_snapshots.erase(handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// ------------------------------------------------------------------ test interface

namespace Win32Model {

void SetScreenSize(int width, int height) {
    State& s = S();
    Lock lk(s.mu);
    s.screenWidth = std::max(1, width);
    s.screenHeight = std::max(1, height);
    LayoutDesktopLocked(s);
}

void SetTaskbarHeight(int height) {
    State& s = S();
    Lock lk(s.mu);
    // Limited by the screen height at the time of the call, so a test that sets both sets the
    // screen size first.
    s.taskbarHeight = std::clamp(height, 0, s.screenHeight);
    LayoutDesktopLocked(s);
}

HWND TaskbarWindow() {
    Lock lk(S().mu);
    return S().taskbar;
}

HWND ProgmanWindow() {
    Lock lk(S().mu);
    return S().progman;
}

HWND WorkerWWindow() {
    Lock lk(S().mu);
    return S().workerw;
}

DWORD ShellProcessId() {
    Lock lk(S().mu);
    return S().shellPid;
}

HWND CreateForeignWindow(const ForeignWindow& spec) {
    State& s = S();
    Lock lk(s.mu);
    DWORD pid = spec.processId ? spec.processId : s.nextForeignPid++;
    // A process already in the list keeps its name when it gets another window. The name in the
    // spec counts only for a new id.
    if (!spec.processId || !s.processes.count(pid)) s.processes[pid] = spec.exeName;
    HWND after = spec.insertAfter;
    DWORD ex = spec.exStyle;
    // Keeps the style bit in step with the window's place among the topmost windows.
    if (after == HWND_TOPMOST) ex |= WS_EX_TOPMOST;
    // A sibling that does not exist cannot fix a position, so the window goes to the top instead.
    if (after != HWND_TOP && after != HWND_BOTTOM && after != HWND_TOPMOST && !FindLocked(s, after))
        after = HWND_TOP;
    return MakeForeignLocked(s, spec.className, spec.title, spec.rect, spec.style, ex, pid, after, spec.parent);
}

BOOL DestroyForeignWindow(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    // Refuses the program's own windows and the four shell windows, whose handles the layout code
    // and Reset go on using.
    if (!w || !w->foreign || hwnd == s.desktop || hwnd == s.taskbar || hwnd == s.progman || hwnd == s.workerw)
        return FALSE;
    RemoveWindowLocked(s, hwnd);
    return TRUE;
}

std::vector<MSG> TakeForeignMessages(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    std::vector<MSG> out;
    // The swap empties the inbox, so each message is handed out once. An unknown window gives an
    // empty list.
    if (w) out.swap(w->inbox);
    return out;
}

void SetProcessName(DWORD processId, const std::wstring& exeName) {
    Lock lk(S().mu);
    S().processes[processId] = exeName;
}

void SetCursorPosition(POINT point) {
    Lock lk(S().mu);
    S().cursor = point;
}

void SetIdleMilliseconds(uint32_t ms) {
    Lock lk(S().mu);
    uint64_t now = NowMs();
    // Stores the moment of the last input, not the span, so the idle time grows as the clock runs.
    // At clock 10000 with 3000 idle it stores 7000.
    S().lastInput = now > ms ? now - ms : 0;
}

BOOL InjectMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only keyboard and mouse messages count as user activity; others leave the idle time alone.
    // The lock ends with this block, before the message is posted.
    if (IsInput(msg)) {
        Lock lk(S().mu);
        S().lastInput = NowMs();
    }
    return PostMessageW(hwnd, msg, wParam, lParam);
}

void ScriptMessageBoxAnswer(int answer) {
    Lock lk(S().mu);
    // Answers are used in the order they were queued, one for each box.
    S().boxAnswers.push_back(answer);
}

void ScriptFileDialogAnswer(const std::wstring& path) {
    Lock lk(S().mu);
    // Open and save dialogs share this queue, so answers must be scripted in the order the dialogs
    // will appear. An empty path acts as a cancel.
    S().fileAnswers.push_back(path);
}

void ScriptFileDialogAnswers(const std::wstring& folder, const std::vector<std::wstring>& names) {
    // Held as the folder and the names, each after a zero unit.
    std::wstring answer = folder;
    for (const std::wstring& name : names) {
        answer += L'\0';
        answer += name;
    }
    // A folder without names is no choice at all, so it is queued as a cancel.
    if (names.empty()) answer.clear();
    Lock lk(S().mu);
    S().fileAnswers.push_back(answer);
}

void ScriptFolderDialogAnswer(const std::wstring& path) {
    Lock lk(S().mu);
    S().folderAnswers.push_back(path);
}

void SetWallpaperPath(const std::wstring& path) {
    Lock lk(S().mu);
    S().wallpaper = path;
}

void SetDesktopColour(uint32_t argb) {
    Lock lk(S().mu);
    S().desktopColour = argb;
    // With a zero picture size Win32ReadScreenPixels finds no pixel inside the picture and uses
    // the colour everywhere.
    S().desktopWidth = S().desktopHeight = 0;
    S().desktopPixels.clear();
}

void SetDesktopPicture(int width, int height, const std::vector<uint32_t>& pixels) {
    // Win32ReadScreenPixels indexes the pixels by this width and height, so the count must match
    // exactly. A mismatch leaves the old background.
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height)) return;
    Lock lk(S().mu);
    S().desktopWidth = width;
    S().desktopHeight = height;
    S().desktopPixels = pixels;
}

std::vector<DialogCall> TakeDialogCalls() {
    Lock lk(S().mu);
    std::vector<DialogCall> out;
    out.swap(S().dialogCalls);
    return out;
}

std::vector<std::string> TakeTraces() {
    Lock lk(S().mu);
    std::vector<std::string> out;
    out.swap(S().traces);
    return out;
}

// Returns the model to its starting state between tests. The shell windows keep their handles and
// are only put back in shape; other top-level foreign windows are removed. The program's own
// windows are not in the removal list.
void Reset() {
    // Comes first so that the last input time below is read from the real clock.
    UseRealClock();
    State& s = S();
    Lock lk(s.mu);
    s.screenWidth = 1920;
    s.screenHeight = 1080;
    s.taskbarHeight = 40;
    // Handles are gathered first, so that removal does not alter the map while it is being walked.
    std::vector<HWND> foreign;
    for (auto& [h, w] : s.windows)
        if (w->foreign && !w->parent && h != s.desktop && h != s.taskbar && h != s.progman && h != s.workerw)
            foreign.push_back(h);
    for (HWND h : foreign) RemoveWindowLocked(s, h);
    for (HWND h : {s.desktop, s.taskbar, s.progman, s.workerw}) {
        if (Window* w = FindLocked(s, h)) {
            w->style = WS_POPUP | WS_VISIBLE;
            w->inbox.clear();
        }
    }
    // Tests may have moved the shell windows in the stacking order, so each goes back to where
    // InitModelScreenLocked put it.
    if (Window* t = FindLocked(s, s.taskbar)) ReorderLocked(s, *t, HWND_TOPMOST);
    if (Window* p = FindLocked(s, s.progman)) ReorderLocked(s, *p, HWND_BOTTOM);
    if (Window* w = FindLocked(s, s.workerw)) ReorderLocked(s, *w, HWND_BOTTOM);
    LayoutDesktopLocked(s);
    DefaultProcessesLocked(s);
    s.cursor = POINT{0, 0};
    // Dropped without WM_CAPTURECHANGED, unlike ReleaseCapture.
    s.capture = nullptr;
    s.lastInput = NowMs();
    s.wallpaper.clear();
    s.desktopColour = 0xFF3A6EA5;
    s.desktopWidth = s.desktopHeight = 0;
    s.desktopPixels.clear();
    s.boxAnswers.clear();
    s.fileAnswers.clear();
    s.folderAnswers.clear();
    s.dialogCalls.clear();
    s.lastDialogFolder.clear();
    s.traces.clear();
    ResetShellLocked(s);
    // The clipboard and sound reset runs outside the state lock.
    lk.unlock();
    ResetClipboardAndSound();
}

}  // namespace Win32Model

// Fills out with cx times cy pixels, row by row, so the caller must provide that much room. A real
// screen is tried first; if it cannot be read, the pixels come from the model's background, and
// windows are not drawn into it.
extern "C" void Win32ReadScreenPixels(int x, int y, int cx, int cy, uint32_t* out) {
    if (!out || cx <= 0 || cy <= 0) return;
    if (Win32ScreenIsReal() && vgtk::ReadRealScreen(x, y, cx, cy, out)) return;
    State& s = S();
    Lock lk(s.mu);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i) {
            int px = x + i, py = y + j;
            bool onScreen = px >= 0 && py >= 0 && px < s.screenWidth && py < s.screenHeight;
            uint32_t v = 0;
            // The picture lies unscaled at the top left and the plain colour fills the rest. With
            // a picture 100 wide, the point (10, 2) reads element 210. Points off the screen stay
            // 0.
            if (onScreen)
                v = px < s.desktopWidth && py < s.desktopHeight ? s.desktopPixels[size_t(py) * s.desktopWidth + px]
                                                                : s.desktopColour;
            out[size_t(j) * cx + i] = v;
        }
}
