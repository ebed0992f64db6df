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
    HotKeyAction action;
};

// The two panel keys are crossed: the exchange setting uses the
// "PanelExchange" atom and the show/hide setting the "PanelSwitch" atom.
// In the order the built-in keys are registered.
const HotKeyDef kHotKeys[] = {
    {"jy_set_hkScreenShot", L"VantroHotKey_Capture", MOD_CONTROL | MOD_ALT, 88, HotKeyAction::Capture},
    {"jy_set_hkShowhide", L"VantroHotKey_PanelSwitch", MOD_ALT, 68, HotKeyAction::ShowHide},
    {"jy_set_hkPanelSwitch", L"VantroHotKey_PanelExchange", MOD_ALT, 81, HotKeyAction::PanelExchange},
    {"jy_set_hkFreshen", L"VantroHotKey_Refresh", MOD_ALT, 82, HotKeyAction::Refresh},
};
constexpr int kCount = sizeof kHotKeys / sizeof kHotKeys[0];

ATOM g_atoms[kCount] = {};  // UI thread

}  // namespace

ParsedHotKey ParseHotKeyString(const std::string& text) {
    ParsedHotKey k;
    size_t d1 = text.find('-');
    if (d1 == std::string::npos) return k;
    k.ctrl = d1 > 0 && text[d1 - 1] == '1';
    size_t d2 = text.find('-', d1 + 1);
    if (d2 == std::string::npos) return k;
    k.shift = text[d2 - 1] == '1';
    size_t d3 = text.find('-', d2 + 1);
    if (d3 == std::string::npos) return k;
    k.alt = text[d3 - 1] == '1';
    size_t d4 = text.find('-', d3 + 1);
    if (d4 == std::string::npos) return k;
    k.vk = atoi(text.substr(d3 + 1, d4 - d3 - 1).c_str());
    return k;
}

BOOL RegisterHotKeys(const CUserSet* row, bool resetAll) {
    HWND hidden = GetHiddenMainWnd();
    if (resetAll) {
        for (ATOM atom : g_atoms) UnregisterHotKey(hidden, atom);
        for (int i = 0; i < kCount; ++i) {
            g_atoms[i] = GlobalAddAtomW(kHotKeys[i].atomName);
            RegisterHotKey(hidden, g_atoms[i], kHotKeys[i].modifiers, kHotKeys[i].vk);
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
        ATOM atom = GlobalAddAtomW(kHotKeys[i].atomName);
        g_atoms[i] = atom;
        if (!atom) return FALSE;
        UnregisterHotKey(hidden, atom);
        return RegisterHotKey(hidden, atom, modifiers, UINT(k.vk));
    }
    return TRUE;
}

void UnregisterAllHotKeys() {
    HWND hidden = GetHiddenMainWnd();
    for (ATOM atom : g_atoms)
        if (atom) UnregisterHotKey(hidden, atom);
}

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
}
