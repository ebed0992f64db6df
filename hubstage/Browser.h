// Opening web addresses outside the client's own windows, in the browser
// the user chose ("choose_browser": "0" and "1" the desktop's default
// browser, any other value the user's program "norvik_file_path_val").
// Only http and https addresses are opened; the browser is started with an
// argument vector, never through a shell, and a failed start is traced.
#pragma once

#include <string>

// The two settings are the copies the setting hooks keep
// (ChooseBrowserSetting, BrowserPathSetting).

// The desktop's opener: the first "xdg-open" of the search path (else
// "/usr/bin/xdg-open"), as files are opened; tests put a recording program
// in its place ("" goes back to the default). A browser that cannot be
// started, or ends with a failure, is told to the user (a warning box).
void SetDefaultBrowserOpener(const std::string& path);
std::string GetDefaultBrowserOpener();

// True for an http or https address (scheme in any case, "//" after it).
bool IsBrowsableUrl(const std::string& url);

// Starts the chosen browser with url as its one argument. False when the
// address was refused or nothing could be started.
bool OpenUrlInBrowser(const std::wstring& url);
bool OpenUrlInBrowser(const std::string& urlUtf8);
// The desktop's default browser: there is no registry of browsers here, so
// the desktop's opener stands for it.
bool OpenWithDefaultBrowser(const std::string& urlUtf8);
// Where the default browser's command would be looked up: the opener.
std::string GetChromePath();
