/*
 * Turns the stored hot key texts into system registrations, and a WM_HOTKEY id back into an
 * action. A text is parsed into modifiers and a key code, registered under the key's atom, and
 * noted in g_held only once the system has accepted it. kHotKeys, g_atoms and g_held share one
 * index. An atom has to be in g_atoms before its key can be registered or recognised, and
 * ResetHotKeyAtoms belongs after UnregisterAllHotKeys, which works from those atoms.
 */
#include "HotKeys.h"

#include <cstdlib>

#include "ChatWnd.h"
#include "PageWindows.h"

namespace {

struct HotKeyDef {
    const char* settingKey;
    const wchar_t* atomName;
    UINT modifiers;
    UINT vk;
    const char* text;  // the built-in combination as a setting text
    HotKeyAction action;
};

// The two panel keys are crossed: the exchange setting uses the
// "PanelExchange" atom and the show/hide setting the "PanelSwitch" atom.
// In the order the built-in keys are registered.
const HotKeyDef kHotKeys[] = {
    {"jy_set_hkScreenShot", L"VantroHotKey_Capture", MOD_CONTROL | MOD_ALT, 88, "1-0-1-88-X", HotKeyAction::Capture},
    {"jy_set_hkShowhide", L"VantroHotKey_PanelSwitch", MOD_ALT, 68, "0-0-1-68-D", HotKeyAction::ShowHide},
    {"jy_set_hkPanelSwitch", L"VantroHotKey_PanelExchange", MOD_ALT, 81, "0-0-1-81-Q", HotKeyAction::PanelExchange},
    {"jy_set_hkFreshen", L"VantroHotKey_Refresh", MOD_ALT, 82, "0-0-1-82-R", HotKeyAction::Refresh},
};
constexpr int kCount = sizeof kHotKeys / sizeof kHotKeys[0];

// What each key holds now (UI thread): a refused change falls back to it.
struct Held {
    bool on = false;
    UINT modifiers = 0;
    UINT vk = 0;
    std::string text;
};

ATOM g_atoms[kCount] = {};  // UI thread
Held g_held[kCount];        // UI thread

// Needs g_atoms[i] to be set. A refusal leaves g_held[i] as it was, so the caller decides what the
// key holds then.
bool Register(int i, HWND hidden, UINT modifiers, UINT vk, const std::string& text) {
    if (!RegisterHotKey(hidden, g_atoms[i], modifiers, vk)) return false;
    g_held[i] = Held{true, modifiers, vk, text};
    return true;
}

}  // namespace

ParsedHotKey ParseHotKeyString(const std::string& text) {
    ParsedHotKey k;
    size_t d1 = text.find('-');
    if (d1 == std::string::npos) return k;
    // Only the character right before a dash is read, and anything but '1' means off. The d1 check
    // covers a text that starts with a dash; the later dashes have a character before them in any
    // case.
    k.ctrl = d1 > 0 && text[d1 - 1] == '1';
    size_t d2 = text.find('-', d1 + 1);
    if (d2 == std::string::npos) return k;
    k.shift = text[d2 - 1] == '1';
    size_t d3 = text.find('-', d2 + 1);
    if (d3 == std::string::npos) return k;
    k.alt = text[d3 - 1] == '1';
    size_t d4 = text.find('-', d3 + 1);
    if (d4 == std::string::npos) return k;
    // The code counts only when a fourth dash closes it: "1-0-1-88-" gives 88, while "1-0-1-88"
    // leaves vk at 0 with ctrl and alt already set.
    k.vk = atoi(text.substr(d3 + 1, d4 - d3 - 1).c_str());
    return k;
}

std::string HotKeyDisplayText(const std::string& text) {
    const ParsedHotKey k = ParseHotKeyString(text);
    std::string out = std::string(k.ctrl ? "Ctrl+" : "") + (k.shift ? "Shift+" : "") + (k.alt ? "Alt+" : "");
    // "c-s-a-code-name": the name after the fourth dash, else the code's letter.
    size_t at = std::string::npos;
    // For "1-0-1-88-X" the loop ends with at on the dash at index 8, so the name is "X". With an
    // empty name, as in "1-0-1-88-", code 88 supplies the same letter.
    for (size_t from = 0, dashes = 0; dashes < 4; ++dashes, from = at + 1)
        if ((at = text.find('-', from)) == std::string::npos) break;
    std::string name = at == std::string::npos ? std::string() : text.substr(at + 1);
    if (name.empty() && k.vk > 32 && k.vk < 127) name = std::string(1, char(k.vk));
    return out + name;
}

BOOL RegisterHotKeys(const CUserSet* row, bool resetAll) {
    HWND hidden = GetHiddenMainWnd();
    // A refused key is not reported here: its g_held entry was just cleared, so HeldHotKeyText
    // answers "" for it.
    if (resetAll) {
        UnregisterAllHotKeys();
        for (int i = 0; i < kCount; ++i) {
            g_atoms[i] = GlobalAddAtomW(kHotKeys[i].atomName);
            Register(i, hidden, kHotKeys[i].modifiers, kHotKeys[i].vk, kHotKeys[i].text);
        }
        return TRUE;
    }
    if (!row) return TRUE;
    if (row->styleKey == "jy_set_hkSendMode") {
        // Not a key: the chat page reads the user's settings again.
        if (auto chat = ChatManager()) chat->CallJsFunction_SetCurrentUser();
        return TRUE;
    }
    ParsedHotKey k = ParseHotKeyString(row->value);
    UINT modifiers = (k.ctrl ? MOD_CONTROL : 0) | (k.shift ? MOD_SHIFT : 0) | (k.alt ? MOD_ALT : 0);
    for (int i = 0; i < kCount; ++i) {
        if (row->styleKey != kHotKeys[i].settingKey) continue;
        // The same name gives the same atom, so this is also the id of an earlier registration,
        // which is let go before the new combination takes its place.
        ATOM atom = GlobalAddAtomW(kHotKeys[i].atomName);
        g_atoms[i] = atom;
        if (!atom) return FALSE;
        UnregisterHotKey(hidden, atom);
        const Held before = g_held[i];
        // Off until a registration succeeds: if the old combination is refused too, the key counts
        // as holding none.
        g_held[i].on = false;
        if (Register(i, hidden, modifiers, UINT(k.vk), row->value)) return TRUE;
        // Refused (another program holds it): the key keeps what it had.
        if (before.on) Register(i, hidden, before.modifiers, before.vk, before.text);
        return FALSE;
    }
    return TRUE;
}

std::string HeldHotKeyText(const std::string& settingKey) {
    for (int i = 0; i < kCount; ++i)
        if (settingKey == kHotKeys[i].settingKey) return g_held[i].on ? g_held[i].text : std::string();
    return std::string();
}

std::string BuiltInHotKeyText(const std::string& settingKey) {
    for (const HotKeyDef& k : kHotKeys)
        if (settingKey == k.settingKey) return k.text;
    return std::string();
}

void UnregisterAllHotKeys() {
    HWND hidden = GetHiddenMainWnd();
    for (int i = 0; i < kCount; ++i) {
        // The atoms stay in g_atoms, so HotKeyAtomOf still answers and a key can be registered
        // again.
        if (g_atoms[i]) UnregisterHotKey(hidden, g_atoms[i]);
        g_held[i] = Held();
    }
}

// Zero atoms are passed over, or an id of 0 would match a key that has no atom yet.
HotKeyAction HotKeyActionOf(WPARAM id) {
    for (int i = 0; i < kCount; ++i)
        if (g_atoms[i] && WPARAM(g_atoms[i]) == id) return kHotKeys[i].action;
    return HotKeyAction::None;
}

ATOM HotKeyAtomOf(const std::string& settingKey) {
    for (int i = 0; i < kCount; ++i)
        if (settingKey == kHotKeys[i].settingKey) return g_atoms[i];
    return 0;
}

void ResetHotKeyAtoms() {
    for (ATOM& atom : g_atoms) atom = 0;
    for (Held& held : g_held) held = Held();
}
