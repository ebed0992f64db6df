// The version check before a session starts (and when the user asks for it
// from the tray menu) and the hand-over of an update to the outside updater
// `ZERirezi` in the program folder. What the updater downloads and runs is
// its own business; this side only makes sure it is handed an https address
// on the update server's own host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Wirelink.h"
#include "windows_shim.h"

// jy.cfg ("SYS") keys: an update address naming the first host is sent to
// the second instead (both empty by default: no replacement).
constexpr const char* kUpdateDefaultHostSetting = "update_default_host";
constexpr const char* kUpdateAlternateHostSetting = "update_alternate_host";
// jy.cfg ("SYS"): "1" lets the check and the download use plain http
// addresses (refused by default).
constexpr const char* kUpdateAllowHttpSetting = "update_allow_http";

// The account service's update address, read with libcurl's URL parser.
struct UpdateAddress {
    bool ok = false;
    std::string scheme;  // lower case
    std::string host;    // without brackets
    int port = -1;       // -1 when none is given
    std::string path;    // what follows the first "/" after the host (query included)
    std::string base;    // scheme "://" host [":" port]
};
UpdateAddress ParseUpdateAddress(const std::string& url);

// Result codes of a check.
enum : int { kCheckNoUpdate = 0, kCheckRecommendedStarted = 1, kCheckCompulsory = 2, kCheckNoAnswer = -1 };

// What a check learnt, for the caller.
struct VersionCheckOutcome {
    int code = kCheckNoUpdate;
    bool upToDate = false;      // "lastversion" equals the running version
    bool updateFound = false;   // a newer version with an acceptable download address
    std::string updateAddress;  // the address handed to the updater
    bool refused = false;       // a plain http address was refused (kUpdateAllowHttpSetting)
};

// Starts the check on a worker and waits for it at most 5000 ms (on the
// check clock); kCheckNoAnswer when the worker has not ended by then (it
// goes on, and may still start the updater for a recommended update).
// A manual check never starts the updater itself.
int StartVersionCheck(const UpdateAddress& address, const std::string& serverVersion,
                      const std::string& clientVersion, bool manual, VersionCheckOutcome* outcome = nullptr);

// The clock of the 5000 ms wait, in ms (null: the monotonic clock).
typedef uint64_t (*VersionCheckClock)();
void SetVersionCheckClock(VersionCheckClock clock);
// Tests: waits until no check worker runs; false when ms passed first.
bool WaitVersionChecksIdle(int ms);

// Starts `ZERirezi` of the program folder with {address, "zh_CN", "true" or
// "false"}; no shell, same rights. False when it could not be started.
bool LaunchUpdater(const std::string& address, bool compulsory);

// The version steps of a first connection, between choosing the OA address
// and starting the session: the check, and for a compulsory update the
// prompt (posted to the hidden main window), the updater and the end of the
// program. A manual check's outcome is posted to the UI thread
// (OnManualUpdateOutcome). True when the caller goes on.
bool RunLinkOkUpdateSteps(const ServerInfoRecord& record, bool manual);

// A compulsory update's prompt, posted to the hidden main window
// (kMsgUpdateConfirm, lParam this): its text and the updater's address.
struct CompulsoryUpdateAsk {
    std::string text;
    std::string address;
};
// The hidden main window's part (its thread): asks through confirm (0 takes
// the update), hands over to the updater when taken, and ends the program's
// loop either way. Takes the ask over; null does nothing.
void AnswerCompulsoryUpdate(CompulsoryUpdateAsk* ask, const std::function<int(const std::string&)>& confirm);

// Tray menu entry 405: a worker runs the manual check (one at a time).
// False when one is running already or no worker could start.
bool StartManualUpdateCheck();
bool ManualUpdateCheckRunning();

enum ManualOutcome : int { kManualUpToDate = 0, kManualUpdateFound = 1, kManualNoAnswer = 2, kManualRefused = 3 };
// UI thread, a manual check's outcome: "up to date", the question whether
// to update now (one such question at a time, address the update's), no
// usable answer, or a plain http address refused.
void OnManualUpdateOutcome(int outcome, const std::string& address);

// The box the manual outcome shows (default CWarnMessage::CreateWarnMessge);
// tests put their own in place (null: the default).
typedef int (*UpdatePromptFunc)(HWND parent, const std::string& text, int kind, int tipType);
void SetUpdatePrompt(UpdatePromptFunc prompt);
