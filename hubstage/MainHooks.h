// The main program's hook handlers (link states, settings, named events)
// and the callbacks it hands to managers: transfer results and the two
// organisation callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "MainCallback.h"
#include "Wirelink.h"
#include "windows_shim.h"

// The tray menu's update check calls MainHookCallbackFunc with this address
// as `user`; the pointer, not its text, marks a manual check.
extern const char kManualUpdateCheckMarker[];

// Start-up, after the windows exist: the main program's hook registrations
// (kept for the life of the process).
void RegisterMainHooks();

// "linkstatus", "open_msg_chat", "jy_set_autoFlashing", "hook_open_url_link".
int MainHookCallbackFunc(void* user, std::string name, std::string data, void* p);
// "choose_browser", "norvik_file_path_val": the copies are read again from the store.
int SettingHookCallbackFunc(void* user, std::string name, std::string data, void* p);

// Thread procedure of the OA address test; `address` is a NUL-terminated
// text the thread owns for its run. Raises "sethttpq7url" when it answers.
uint32_t TestQ7HttpLinkThread(const char* address);
// Teardown and tests: waits for the OA address tests still running.
void JoinOaTestThreads();

// Transfer reports of the chat manager's transfers, routed by the record.
int MainFileTransCallbackFunc(const char* kind, void* info, int code);
// Organisation reports of the message dispatcher and the organisation manager.
void OrgCallbackFunc(std::string kind, std::string a, std::string b, void* context);
// The main panel's tree asks for a unit, department or people refresh.
void OrgUpdateNewOrgCallbackFunc(std::string kind, std::string a, std::string b);

// A manual update check has been answered: the next "link_ok" is a first
// connection again.
void EndManualUpdateCheck();
// The last account information kept from "link_ok" (copy).
ServerInfoRecord LinkInformation();
// 1301 on the hidden main window.
void ShowTrayLogoIcon();
// The settings the browser choice reads ("choose_browser", "norvik_file_path_val"):
// ReadBrowserSettings reads them again from the current user's store (the
// second only when the first is "2"); the accessors give the copies.
void ReadBrowserSettings();
std::string ChooseBrowserSetting();
std::string BrowserPathSetting();
// Tests: the main callback the handlers raise on (null: MainCallbackFunc).
void SetHookMainCallback(MainCallbackFuncType callback);
// Tests: the link information, the copies and the threads back to the start.
void ResetMainHooks();
