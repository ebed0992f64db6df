// The shell's notification area, popup menus, global atoms and hot keys,
// icons loaded from files, and module resources (strings, icons, dialogs).
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <vector>

#include "win32_internal.h"
#include "win32_screen.h"

namespace vw32 {

namespace {

// Models the shell side of the window system in s.shell: tray icons, menus, atoms, hot keys, icon
// handles and module resources, all guarded by the state lock. The API functions change these
// tables, and the Win32Model functions at the end script answers, simulate the user and read back
// what happened. Steps that wait for a user, call a dialog procedure or read an icon file run with
// the lock released, so the code copies what it needs first and locks again to store the result.
// When the screen is a real one, tray changes, menus and hot keys are also passed on to vgtk.
// Resources must be registered for a module before its strings, icons and dialogs can be loaded.
bool SameName(const std::wstring& a, const std::wstring& b) { return Lower(a) == Lower(b); }

// Stops at max, so a fixed array filled to the end without a zero is not read past its end.
std::wstring Text(const WCHAR* buffer, size_t max) {
    size_t n = 0;
    while (n < max && buffer[n]) ++n;
    return std::wstring(buffer, n);
}

// The pointer leads into the tray vector: use it only under the lock and before an icon is added
// or removed.
Win32Model::TrayIconState* FindIconLocked(State& s, HWND owner, UINT id) {
    for (auto& icon : s.shell.tray)
        if (icon.owner == owner && icon.id == id) return &icon;
    return nullptr;
}

// Copies just the fields whose flag is set; the others keep their values, which lets NIM_MODIFY
// change a tip without touching the icon.
void ApplyLocked(State& s, Win32Model::TrayIconState& icon, const NOTIFYICONDATAW& d) {
    if (d.uFlags & NIF_MESSAGE) icon.callbackMessage = d.uCallbackMessage;
    if (d.uFlags & NIF_ICON) {
        icon.icon = d.hIcon;
        // Removing the icon leaves shown alone and notes the time, so a later change can be
        // recognised as the same icon coming back.
        if (d.hIcon)
            icon.shown = d.hIcon;
        else
            icon.emptiedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    }
    if (d.uFlags & NIF_TIP) icon.tip = Text(d.szTip, 128);
    if (d.uFlags & NIF_INFO) {
        icon.balloon = Text(d.szInfo, 256);
        icon.balloonTimeout = d.uTimeout;
        s.shell.balloons.push_back(icon.balloon);
    }
}

// Builds a copy of the tree that stays valid after the menu is changed or destroyed.
std::vector<Win32Model::MenuItemRecord> MenuTreeLocked(State& s, HMENU menu, int depth) {
    std::vector<Win32Model::MenuItemRecord> out;
    auto it = s.shell.menus.find(menu);
    // A popup destroyed on its own yields an empty submenu. The root has depth 0, so nine levels
    // are followed, which also ends the walk for a menu that contains itself.
    if (it == s.shell.menus.end() || depth > 8) return out;
    for (const MenuItem& item : it->second) {
        Win32Model::MenuItemRecord r;
        r.text = item.text;
        r.checked = (item.flags & MF_CHECKED) != 0;
        r.separator = (item.flags & MF_SEPARATOR) != 0;
        if (item.flags & MF_POPUP)
            r.submenu = MenuTreeLocked(s, reinterpret_cast<HMENU>(item.id), depth + 1);
        else if (!r.separator)
            r.id = UINT(item.id);
        out.push_back(std::move(r));
    }
    return out;
}

// A command id anywhere in the menu tree.
MenuItem* FindItemLocked(State& s, HMENU menu, UINT id, int depth) {
    auto it = s.shell.menus.find(menu);
    if (it == s.shell.menus.end() || depth > 8) return nullptr;
    // Depth first in item order, so the first match wins when an id occurs twice. A popup entry is
    // not matched itself, because its id field holds the submenu's handle.
    for (MenuItem& item : it->second) {
        if (item.flags & MF_POPUP) {
            if (MenuItem* m = FindItemLocked(s, reinterpret_cast<HMENU>(item.id), id, depth + 1)) return m;
        } else if (!(item.flags & MF_SEPARATOR) && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

void DestroyMenuLocked(State& s, HMENU menu, int depth) {
    auto it = s.shell.menus.find(menu);
    if (it == s.shell.menus.end() || depth > 8) return;
    // The items are moved out and the entry erased before recursing: the recursion changes the
    // map, and a menu that contains itself is then found already gone.
    std::vector<MenuItem> items = std::move(it->second);
    s.shell.menus.erase(it);
    for (const MenuItem& item : items)
        if (item.flags & MF_POPUP) DestroyMenuLocked(s, reinterpret_cast<HMENU>(item.id), depth + 1);
}

// Checks the header and directory of an icon file, not its images. The path is turned into UTF-8
// first.
bool IsIconFile(const std::wstring& path) {
    std::string narrow;
    for (wchar_t c : path) {
        // Paths reach us as UTF-16 of UTF-8 text.
        if (c < 0x80) {
            narrow += char(c);
        } else if (c < 0x800) {
            narrow += char(0xC0 | (c >> 6));
            narrow += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            narrow += char(0xE0 | (c >> 12));
            narrow += char(0x80 | ((c >> 6) & 0x3F));
            narrow += char(0x80 | (c & 0x3F));
        } else {
            narrow += char(0xF0 | (c >> 18));
            narrow += char(0x80 | ((c >> 12) & 0x3F));
            narrow += char(0x80 | ((c >> 6) & 0x3F));
            narrow += char(0x80 | (c & 0x3F));
        }
    }
    std::ifstream in(narrow, std::ios::binary);
    unsigned char header[6];
    if (!in.read(reinterpret_cast<char*>(header), 6)) return false;
    // The header is three little-endian 16-bit values: bytes 01 00 give 1.
    int reserved = header[0] | header[1] << 8;
    int type = header[2] | header[3] << 8;
    int count = header[4] | header[5] << 8;
    // An icon file has 0 in the first field, type 1 and at least one image.
    if (reserved != 0 || type != 1 || count < 1) return false;
    // A directory entry takes 16 bytes, so a count of 2 needs 32 more bytes after the header; a
    // file cut short there is refused.
    std::vector<char> dir(size_t(count) * 16);
    return bool(in.read(dir.data(), std::streamsize(dir.size())));
}

// The caller holds the lock. Handles count up in steps of 4 and are not reused, so a destroyed
// icon's handle does not come to mean another icon.
HICON AddIconLocked(State& s, const std::wstring& source) {
    HICON h = reinterpret_cast<HICON>(s.shell.nextIcon);
    s.shell.nextIcon += 4;
    s.shell.icons[h] = source;
    return h;
}

// Default handling is enough, as DialogBoxParamW calls the dialog procedure directly.
LRESULT CALLBACK DialogWndProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

}  // namespace

// The caller holds the lock. Menus, icon handles, atoms, registered hot keys and resources stay,
// since their owners may still use them.
void ResetShellLocked(State& s) {
    ShellState& sh = s.shell;
    sh.tray.clear();
    sh.balloons.clear();
    sh.menuChoices.clear();
    sh.menuRecords.clear();
    sh.occupied.clear();
    sh.dialogAnswers.clear();
}

}  // namespace vw32

using namespace vw32;

// ------------------------------------------------------------ notification area
namespace {
// blinkStep: the change only took the icon away or brought back the one it had.
BOOL NotifyIconModel(DWORD message, PNOTIFYICONDATAW data, bool* blinkStep) {
    *blinkStep = false;
    if (!data) return FALSE;
    State& s = S();
    Lock lk(s.mu);
    Win32Model::TrayIconState* icon = FindIconLocked(s, data->hWnd, data->uID);
    switch (message) {
        case NIM_ADD: {
            // An owner and id pair can be added once, and the owner must be an existing window.
            if (icon || !FindLocked(s, data->hWnd)) return FALSE;
            Win32Model::TrayIconState added;
            added.owner = data->hWnd;
            added.id = data->uID;
            ApplyLocked(s, added, *data);
            s.shell.tray.push_back(added);
            return TRUE;
        }
        case NIM_MODIFY:
            if (!icon) return FALSE;
            *blinkStep = data->uFlags == NIF_ICON && (!data->hIcon || data->hIcon == icon->shown);
            // Must follow the blinkStep test, because it overwrites the shown icon that test
            // compares with.
            ApplyLocked(s, *icon, *data);
            return TRUE;
        case NIM_DELETE:
            if (!icon) return FALSE;
            // The pointer's distance from the start of the vector is the icon's index.
            s.shell.tray.erase(s.shell.tray.begin() + (icon - s.shell.tray.data()));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    bool blinkStep = false;
    // The model's lock is released again on return, so vgtk is told of the change without it.
    BOOL ok = NotifyIconModel(message, data, &blinkStep);
    // On a real desktop the icons follow as indicators.
    if (ok && Win32ScreenIsReal()) vgtk::TrayChanged(blinkStep);
    return ok;
}

// ------------------------------------------------------------ menus
HMENU CreatePopupMenu() {
    State& s = S();
    Lock lk(s.mu);
    HMENU h = reinterpret_cast<HMENU>(s.shell.nextMenu);
    s.shell.nextMenu += 4;
    // Indexing creates the empty item list, which is what makes the handle a live menu.
    s.shell.menus[h];
    return h;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    State& s = S();
    Lock lk(s.mu);
    auto it = s.shell.menus.find(menu);
    if (it == s.shell.menus.end()) return FALSE;
    // A submenu must exist before it is attached. Its handle is stored in the item's id field.
    if ((flags & MF_POPUP) && !s.shell.menus.count(reinterpret_cast<HMENU>(idOrPopup))) return FALSE;
    MenuItem item;
    item.flags = flags;
    item.id = idOrPopup;
    if (text && !(flags & MF_SEPARATOR)) item.text = text;
    it->second.push_back(std::move(item));
    return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT idOrPosition, UINT flags) {
    State& s = S();
    Lock lk(s.mu);
    MenuItem* item = nullptr;
    // A position counts in this menu alone, while a command id is searched for in its submenus
    // too.
    if (flags & MF_BYPOSITION) {
        auto it = s.shell.menus.find(menu);
        if (it != s.shell.menus.end() && idOrPosition < it->second.size()) item = &it->second[idOrPosition];
    } else {
        item = FindItemLocked(s, menu, idOrPosition, 0);
    }
    // Not found is -1, as 0 already means the item was unchecked.
    if (!item) return DWORD(-1);
    DWORD previous = item->flags & MF_CHECKED;
    // Replaces the check bit and keeps the other flags.
    item->flags = (item->flags & ~UINT(MF_CHECKED)) | (flags & MF_CHECKED);
    return previous;
}

BOOL DestroyMenu(HMENU menu) {
    State& s = S();
    Lock lk(s.mu);
    if (!s.shell.menus.count(menu)) return FALSE;
    // Takes the attached submenus along; their handles are invalid afterwards.
    DestroyMenuLocked(s, menu, 0);
    return TRUE;
}

// Works in three steps: copy the menu and take a scripted choice under the lock, let the user
// choose without it, then lock again to record the outcome.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    UINT chosen = 0;
    bool scripted = false;
    Win32Model::MenuRecord record;
    State& s = S();
    {
        Lock lk(s.mu);
        if (!s.shell.menus.count(menu) || !FindLocked(s, owner)) return FALSE;
        if (!s.shell.menuChoices.empty()) {
            chosen = s.shell.menuChoices.front();
            s.shell.menuChoices.pop_front();
            // Tells a scripted 0, a dismissal, from having no script, so that a dismissal does not
            // open a real menu.
            scripted = true;
        }
        record.owner = owner;
        record.at = POINT{x, y};
        record.flags = flags;
        // Copied before the choice, so the record shows the menu as it was offered.
        record.items = MenuTreeLocked(s, menu, 0);
    }
    // On a real desktop the user chooses in a GTK menu.
    if (!scripted && Win32ScreenIsReal() && !vgtk::AnswerTrayMenu(owner, record.items, &chosen))
        vgtk::ChooseFromMenu(owner, POINT{x, y}, record.items, &chosen);
    {
        Lock lk(s.mu);
        record.chosen = chosen;
        s.shell.menuRecords.push_back(std::move(record));
    }
    // The caller gets the command as the return value and no message is posted; 0 means dismissed.
    if (flags & TPM_RETURNCMD) return BOOL(chosen);
    // Posted rather than sent, so the owner handles the command after this call has returned. A
    // dismissal posts nothing.
    if (chosen) PostMessageW(owner, WM_COMMAND, chosen, 0);
    return TRUE;
}

// ------------------------------------------------------------ atoms and hot keys
ATOM GlobalAddAtomW(LPCWSTR name) {
    if (!name || !*name || wcslen(name) > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = S();
    Lock lk(s.mu);
    for (auto& [atom, entry] : s.shell.atoms) {
        // Names match without regard to case, and adding a known name raises its count instead of
        // making a second atom.
        if (SameName(entry.name, name)) {
            ++entry.count;
            return atom;
        }
    }
    // The table is full when every value of the range is taken.
    if (s.shell.atoms.size() >= 0x4000) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // The size check above leaves at least one value free in 0xC000..0xFFFF, so the search for it
    // ends.
    ATOM atom = s.shell.nextAtom;
    while (s.shell.atoms.count(atom)) atom = atom == 0xFFFF ? 0xC000 : ATOM(atom + 1);
    // The next search starts after this value and wraps: after 0xFFFF comes 0xC000.
    s.shell.nextAtom = atom == 0xFFFF ? 0xC000 : ATOM(atom + 1);
    s.shell.atoms[atom] = ShellState::Atom{name, 1};
    return atom;
}

// Returns 0 on success and the atom itself on failure.
ATOM GlobalDeleteAtom(ATOM atom) {
    State& s = S();
    Lock lk(s.mu);
    auto it = s.shell.atoms.find(atom);
    if (it == s.shell.atoms.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    // A name added twice needs two deletes before its atom goes.
    if (--it->second.count <= 0) s.shell.atoms.erase(it);
    return 0;
}

// Looks the name up without raising its count, so no delete is owed for it.
ATOM GlobalFindAtomW(LPCWSTR name) {
    if (!name) return 0;
    State& s = S();
    Lock lk(s.mu);
    for (auto& [atom, entry] : s.shell.atoms)
        if (SameName(entry.name, name)) return atom;
    return 0;
}

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
    State& s = S();
    Lock lk(s.mu);
    if (hwnd && !FindLocked(s, hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Other bits such as MOD_NOREPEAT are dropped, so they do not make a different combination.
    UINT mods = modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN);
    for (auto& [m, v] : s.shell.occupied) {
        if (m == mods && v == vk) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    }
    for (auto& k : s.shell.hotKeys) {
        // Refuses a combination already held, and also a second use of the same window and id,
        // since UnregisterHotKey finds the entry by that pair.
        if ((k.modifiers == mods && k.vk == vk) || (k.hwnd == hwnd && k.id == id)) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    }
    // On a real desktop the X server says whether another program holds it.
    if (Win32ScreenIsReal() && !vgtk::GrabHotKey(mods, vk)) {
        SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
        return FALSE;
    }
    // Stored after the grab has succeeded, so an entry on a real screen has a grab to release.
    s.shell.hotKeys.push_back(Win32Model::HotKeyState{hwnd, id, mods, vk});
    return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
    State& s = S();
    Lock lk(s.mu);
    for (auto it = s.shell.hotKeys.begin(); it != s.shell.hotKeys.end(); ++it) {
        if (it->hwnd == hwnd && it->id == id) {
            // Comes before the erase, because the entry holds the combination to release.
            if (Win32ScreenIsReal()) vgtk::UngrabHotKey(it->modifiers, it->vk);
            s.shell.hotKeys.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
}

// ------------------------------------------------------------ icons and resources
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT flags) {
    if (type != IMAGE_ICON || !name) return nullptr;
    if (flags & LR_LOADFROMFILE) {
        // The file is read here, before the lock is taken. A path loads without a module; a
        // resource id is refused.
        if (instance || IS_INTRESOURCE(name) || !IsIconFile(name)) return nullptr;
        State& s = S();
        Lock lk(s.mu);
        // Each load from a file gives a separate handle, which DestroyIcon frees.
        return AddIconLocked(s, name);
    }
    return LoadIconW(instance, name);
}

BOOL DestroyIcon(HICON icon) {
    State& s = S();
    Lock lk(s.mu);
    for (auto& [key, shared] : s.shell.sharedIcons)
        if (shared == icon) return TRUE;  // shared icons stay with their module
    // Handles not found among the shared icons are freed here; an unknown or already destroyed one
    // gives FALSE.
    return s.shell.icons.erase(icon) ? TRUE : FALSE;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    // Resources are known by number; names given as text are refused.
    if (!name || !IS_INTRESOURCE(name)) return nullptr;
    int id = int(reinterpret_cast<uintptr_t>(name));
    std::wstring file;
    State& s = S();
    {
        Lock lk(s.mu);
        auto key = std::make_pair(instance, id);
        auto shared = s.shell.sharedIcons.find(key);
        // Repeated loads of one resource return the same handle.
        if (shared != s.shell.sharedIcons.end()) return shared->second;
        if (!instance) {
            // Stock icons of the system.
            HICON h = AddIconLocked(s, L"");
            s.shell.sharedIcons[key] = h;
            return h;
        }
        auto it = s.shell.iconFiles.find(key);
        if (it == s.shell.iconFiles.end()) {
            SetLastError(ERROR_RESOURCE_NOT_FOUND);
            return nullptr;
        }
        // The path is copied so that the file can be read after the lock is released.
        file = it->second;
    }
    if (!IsIconFile(file)) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    Lock lk(s.mu);
    auto key = std::make_pair(instance, id);
    // Looked up again because another thread may have loaded the icon while the lock was free.
    // Without this, the second handle would replace the first and the two callers would hold
    // different ones.
    auto shared = s.shell.sharedIcons.find(key);
    if (shared != s.shell.sharedIcons.end()) return shared->second;
    HICON h = AddIconLocked(s, file);
    s.shell.sharedIcons[key] = h;
    return h;
}

BOOL RegisterModuleResources(HINSTANCE instance, const RESOURCE_ENTRY* entries, int count) {
    if (!instance || (count > 0 && !entries)) return FALSE;
    State& s = S();
    Lock lk(s.mu);
    for (int i = 0; i < count; ++i) {
        const RESOURCE_ENTRY& e = entries[i];
        auto key = std::make_pair(instance, e.id);
        switch (e.kind) {
            case RESOURCE_STRING:
                // Registering an id again replaces its text; a null text is stored as an empty
                // string.
                s.shell.strings[key] = e.text ? e.text : L"";
                break;
            case RESOURCE_ICON:
                s.shell.iconFiles[key] = e.text ? e.text : L"";
                // Forgets the shared handle, so the next LoadIconW reads the new file instead of
                // returning the old icon.
                s.shell.sharedIcons.erase(key);
                break;
            case RESOURCE_DIALOG:
                s.shell.dialogs[key] = true;
                break;
        }
    }
    return TRUE;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount) {
    if (!buffer || maxCount <= 0) return 0;
    State& s = S();
    Lock lk(s.mu);
    auto it = s.shell.strings.find(std::make_pair(instance, int(id)));
    if (it == s.shell.strings.end()) {
        // Leaves an empty string for callers that ignore the return value.
        buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return 0;
    }
    // Leaves room for the closing zero: "Hello" with maxCount 4 copies "Hel" and returns 3.
    int n = std::min<int>(int(it->second.size()), maxCount - 1);
    std::copy_n(it->second.c_str(), n, buffer);
    buffer[n] = 0;
    return n;
}

INT_PTR DialogBoxW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc) {
    return DialogBoxParamW(instance, templateName, owner, proc, 0);
}

// Runs a dialog without showing it: the procedure gets WM_INITDIALOG and then one scripted
// command, and its EndDialog call supplies the result. Returns -1 when the dialog cannot be run or
// is not ended.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param) {
    if (!proc || !IS_INTRESOURCE(templateName)) return -1;
    int id = int(reinterpret_cast<uintptr_t>(templateName));
    int answer = IDCANCEL;
    {
        State& s = S();
        Lock lk(s.mu);
        if (!s.shell.dialogs.count(std::make_pair(instance, id))) {
            SetLastError(ERROR_RESOURCE_NOT_FOUND);
            return -1;
        }
        // With no answer scripted, the dialog is cancelled.
        if (!s.shell.dialogAnswers.empty()) {
            answer = s.shell.dialogAnswers.front();
            s.shell.dialogAnswers.pop_front();
        }
    }
    // Registers the window class on the first dialog; a class that is already there counts as
    // success.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DialogWndProc;
        wc.lpszClassName = L"#32770";
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return -1;
    // Created without WS_VISIBLE; it gives the procedure a real window handle to work with.
    HWND dialog = CreateWindowExW(0, L"#32770", L"", WS_POPUP, 0, 0, 100, 100, owner, nullptr, instance, nullptr);
    if (!dialog) return -1;
    // Collects the result EndDialog stored for this window and removes it, so the entry does not
    // outlast the dialog.
    auto ended = [dialog](INT_PTR* result) {
        State& s = S();
        Lock lk(s.mu);
        auto it = s.shell.dialogEnds.find(dialog);
        if (it == s.shell.dialogEnds.end()) return false;
        *result = it->second;
        s.shell.dialogEnds.erase(it);
        return true;
    };
    INT_PTR result = -1;
    // Called without the lock, as the procedure may call EndDialog, which takes it.
    proc(dialog, WM_INITDIALOG, 0, param);
    // A procedure that ends the dialog during WM_INITDIALOG gets no command, though a scripted
    // answer has been used up by then.
    if (!ended(&result)) {
        proc(dialog, WM_COMMAND, MAKEWPARAM(answer, 0), 0);
        if (!ended(&result)) {
            // A procedure that never ends its dialog would hold the user for good.
            Lock lk(S().mu);
            TraceLocked(S(), "DialogBoxW: the dialog procedure did not end the dialog");
            result = -1;
        }
    }
    // EndDialog just stores a result, so the window is destroyed here, after the procedure has
    // returned.
    DestroyWindow(dialog);
    {
        State& s = S();
        Lock lk(s.mu);
        Win32Model::DialogCall call;
        call.kind = "Dialog";
        call.owner = owner;
        call.caption = std::to_wstring(id);
        // Holds what the dialog returned, which may differ from the scripted command id; a dialog
        // that was not ended is recorded with -1.
        call.answer = int(result);
        s.dialogCalls.push_back(call);
    }
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    State& s = S();
    Lock lk(s.mu);
    if (!FindLocked(s, dialog)) return FALSE;
    // A second call before the dialog procedure returns replaces the first result.
    s.shell.dialogEnds[dialog] = result;
    return TRUE;
}

// ------------------------------------------------------------ test interface
namespace Win32Model {

std::vector<TrayIconState> TrayIcons() {
    Lock lk(S().mu);
    return S().shell.tray;
}

std::vector<std::wstring> TrayBalloonHistory() {
    Lock lk(S().mu);
    return S().shell.balloons;
}

BOOL ClickTrayIcon(HWND owner, UINT id, UINT mouseMsg) {
    UINT message = 0;
    {
        State& s = S();
        Lock lk(s.mu);
        TrayIconState* icon = FindIconLocked(s, owner, id);
        if (!icon) return FALSE;
        // Copied so that the lock is released before the message is injected.
        message = icon->callbackMessage;
    }
    return InjectMessage(owner, message, id, LPARAM(mouseMsg));
}

void RestartShell() {
    Lock lk(S().mu);
    // Owners must add their icons again, since NIM_MODIFY fails until they do. The balloon history
    // is kept.
    S().shell.tray.clear();
}

void ScriptMenuChoice(UINT command) {
    Lock lk(S().mu);
    S().shell.menuChoices.push_back(command);
}

std::vector<MenuRecord> TakeMenus() {
    Lock lk(S().mu);
    // Hands over the records and leaves the list empty, so the next call returns just the menus
    // tracked since.
    std::vector<MenuRecord> out = std::move(S().shell.menuRecords);
    S().shell.menuRecords.clear();
    return out;
}

int LiveMenuCount() {
    Lock lk(S().mu);
    // Submenus count as menus of their own: a menu with one popup gives 2.
    return int(S().shell.menus.size());
}

std::vector<HotKeyState> HotKeys() {
    Lock lk(S().mu);
    return S().shell.hotKeys;
}

void OccupyHotKey(UINT modifiers, UINT vk) {
    Lock lk(S().mu);
    // Affects later registrations; a hot key already held stays registered.
    S().shell.occupied.emplace_back(modifiers, vk);
}

BOOL PressHotKey(UINT modifiers, UINT vk) {
    HotKeyState held;
    {
        State& s = S();
        Lock lk(s.mu);
        bool found = false;
        for (auto& k : s.shell.hotKeys) {
            if (k.modifiers == modifiers && k.vk == vk) {
                // Copied out, as the entry may be gone once the lock is released.
                held = k;
                found = true;
                break;
            }
        }
        if (!found) return FALSE;
    }
    // Modifiers go in the low word and the key in the high word: MOD_CONTROL (2) with key 0x41
    // gives 0x410002.
    LPARAM l = LPARAM((LPARAM(vk) << 16) | LPARAM(modifiers));
    if (held.hwnd) return InjectMessage(held.hwnd, WM_HOTKEY, WPARAM(held.id), l);
    // A hot key registered without a window is found, but no message is posted for it.
    return FALSE;
}

int AtomCount(ATOM atom) {
    Lock lk(S().mu);
    auto it = S().shell.atoms.find(atom);
    return it == S().shell.atoms.end() ? 0 : it->second.count;
}

std::wstring IconSource(HICON icon) {
    Lock lk(S().mu);
    auto it = S().shell.icons.find(icon);
    return it == S().shell.icons.end() ? std::wstring() : it->second;
}

int LiveIconCount() {
    Lock lk(S().mu);
    // Includes the shared icons, which DestroyIcon leaves in place.
    return int(S().shell.icons.size());
}

void ScriptDialogAnswer(int id) {
    Lock lk(S().mu);
    S().shell.dialogAnswers.push_back(id);
}

}  // namespace Win32Model
