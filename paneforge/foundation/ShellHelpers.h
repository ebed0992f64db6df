// Start-with-desktop entry, the password digest of the OA pages and URL
// percent-encoding.
#pragma once

#include <string>

#include "TextHelpers.h"

// Writes an XDG desktop entry at link that starts target (its folder as the
// working folder). False when target is not a usable path or the entry
// cannot be written.
FOUNDATION_LOCAL bool CreateShortcut(const std::string& target, const std::string& link);

// The autostart entry "vantro.desktop" for the running program:
// on: in ${XDG_CONFIG_HOME:-~/.config}/autostart/ only, whoever runs it
// (never a system-wide entry); off: removed from there and from the first
// folder of ${XDG_CONFIG_DIRS:-/etc/xdg} + /autostart/ (failures ignored).
FOUNDATION_LOCAL void SetAutoRun(bool on);
// The two places SetAutoRun uses.
FOUNDATION_LOCAL std::string GetUserAutostartPath();
FOUNDATION_LOCAL std::string GetCommonAutostartPath();

// base64(SHA-1(name bytes + SHA-1(password bytes))); charset "utf8",
// "ISO-8859-1" (per UTF-16 unit) or anything else (the ANSI code page).
FOUNDATION_LOCAL std::string MakePasswordDigest(const std::string& password, const std::string& charset,
                                                const std::string& name);

// Letters, digits and "-_.~" kept, space as "+", every other byte "%XX".
FOUNDATION_LOCAL std::string UrlEncode(const std::string& text);
