// The configuration file "jy.cfg" (remembered users and addresses, language,
// start with the desktop) in the data root's "conf/" folder, and the prompt
// texts of "jypromptfile.ini" beside the program.
//
// Every read-modify-write of jy.cfg holds an advisory lock (flock on
// "jy.cfg.lock" beside it), and the new text goes to a temporary file that is
// flushed and renamed over the old one, so two writers in any processes never
// lose each other's changes and a crash never leaves half a file.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TextHelpers.h"

struct cJSON;

// GetConfDir() + "jy.cfg"; empty when the data root cannot be found.
FOUNDATION_LOCAL std::string GetConfigFilePath();

// Appends the file's text to out (a UTF-8 byte-order mark skipped); 0, or -1
// when the file cannot be read.
FOUNDATION_LOCAL int ReadTextFile(const std::string& path, std::string& out);
// Replaces the file with text (0600, written to a temporary file, flushed,
// renamed into place); 0, or -1 for an empty path, a null text or a failure.
FOUNDATION_LOCAL int WriteTextFile(const std::string& path, const char* text);

// Locked read-modify-write of jy.cfg: edit gets the parsed tree and returns
// true to have it written back. False when the file is missing or is not the
// configuration object (one JSON object, nothing after it, with the lists
// "SYS" and "USR"), the lock cannot be had in time, edit declines, or the
// write fails. Temporary copies left by killed writers are removed first.
// Member keys match without regard to case in every edit.
FOUNDATION_LOCAL bool EditConfigFile(const std::function<bool(cJSON* root)>& edit);

// The default file's text (formatted JSON, UTF-8).
FOUNDATION_LOCAL std::string MakeDefaultConfigText();
// Writes the default file when there is none; a file that is not the
// configuration object is first kept aside as "jy.cfg.broken-<time>" (never
// overwritten). 0 when the file was usable already, 1 when the default was
// written, -1 on failure.
// The fresh file keeps what could still be read of the unreadable one: the
// "key": "value" pairs of the "SYS" object, its default address and address
// entries, and the saved users.
FOUNDATION_LOCAL int EnsureConfigFile();
// The name this process kept an unreadable jy.cfg under ("" when none).
FOUNDATION_LOCAL std::string ConfigSetAsideName();

// Values of the first "SYS" object. Without a file: the locale's language
// (LocaleLanguageCode) for "default_language", empty otherwise.
FOUNDATION_LOCAL std::string GetSysConfig(const std::string& key);
// "select_windows_run" also switches the autostart entry ("1" on). 0 when
// the file was rewritten, -1 otherwise.
FOUNDATION_LOCAL int SetSysConfig(const std::string& key, const std::string& value);

// Members of the first "USR" entry whose "name" equals name; the keys
// "select_windows_run" and "default_language" go to the "SYS" object.
FOUNDATION_LOCAL std::string GetUserConfig(const std::string& name, const std::string& key);
// key "select_password" also replaces the entry's "password" with password.
// 0 when the entry was changed; -1 when no entry has the name (the file is
// left alone) or the file cannot be edited.
FOUNDATION_LOCAL int SetUserConfig(const std::string& name, const std::string& key, const std::string& value,
                                   const std::string& password);
// The same without forwarding the two "SYS" keys.
FOUNDATION_LOCAL int SetUserConfigItem(const std::string& name, const std::string& key, const std::string& value,
                                       const std::string& password);

// Address entries ("SYS"/"address"); the last entry with the "ip" counts.
FOUNDATION_LOCAL std::string GetAddressConfig(const std::string& ip, const std::string& key);
// Sets inner/outer from "inip"/"outip"; an output stays when there is no value.
FOUNDATION_LOCAL void GetAddressInOut(const std::string& ip, std::string& inner, std::string& outer);
// Sets "inip" and "outip" of every entry with the "ip"; always empty.
FOUNDATION_LOCAL std::string SetAddressConfig(const std::string& ip, const std::string& inner,
                                              const std::string& outer);
// Sets the members (key, value) in every address entry with the "ip", each
// moved to the end of its entry; the file is written back also when no entry
// has the ip. False when the file is not usable or cannot be written.
FOUNDATION_LOCAL bool SetAddressMembers(const std::string& ip,
                                        const std::vector<std::pair<std::string, std::string>>& members);

// The prompt text of key in the section of the current language, from
// "jypromptfile.ini" in the program folder, in the language of "jy.cfg";
// a key that language lacks is read from "en_us"; empty when absent there too.
FOUNDATION_LOCAL std::string GetPromptText(const std::string& key);
// INI lookup (sections and keys without regard to case, values trimmed and
// unquoted, at most 1023 bytes); empty when absent.
FOUNDATION_LOCAL std::string ReadIniString(const std::string& path, const std::string& section,
                                           const std::string& key);
