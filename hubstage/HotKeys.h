// The four global hot keys, registered on the hidden main window under
// global atoms, and the setting texts that describe them ("1-0-1-88-X":
// ctrl, shift, alt, virtual-key code, letter). UI thread.
#pragma once

#include <string>

#include "UserSet.h"
#include "windows_shim.h"

struct ParsedHotKey {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int vk = 0;
};
ParsedHotKey ParseHotKeyString(const std::string& text);
// The combination of a setting text as a keyboard names it ("Ctrl+Alt+X";
// the key's own name is the text's last part).
std::string HotKeyDisplayText(const std::string& text);

// resetAll: the four built-in keys again. Otherwise the one setting in row
// (null: nothing). The result of the registration, TRUE for the rest; a
// refused combination leaves the key with the one it held before.
BOOL RegisterHotKeys(const CUserSet* row, bool resetAll);
void UnregisterAllHotKeys();
// The setting text of the combination a key holds now ("" for none), and
// of its built-in one.
std::string HeldHotKeyText(const std::string& settingKey);
std::string BuiltInHotKeyText(const std::string& settingKey);

// What a WM_HOTKEY id stands for.
enum class HotKeyAction { None, Capture, PanelExchange, ShowHide, Refresh };
HotKeyAction HotKeyActionOf(WPARAM id);
// The atom kept for a setting key (0 when none).
ATOM HotKeyAtomOf(const std::string& settingKey);
void ResetHotKeyAtoms();
