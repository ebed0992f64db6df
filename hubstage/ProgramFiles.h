// The main program's own files, folders and texts. Where it behaves like
// the foundation (configuration file, INI reads, URL encoding, login error
// texts, the autostart entry) it uses the foundation's functions; these are
// the differences. Every installation file is looked up in the program
// folder, never in the current directory.
#pragma once

#include <cstdio>
#include <string>

#include "Processes.h"
#include "windows_shim.h"

namespace hubstage {

// The data root (XDG data folder + "Vantro/"), UTF-8, ending with "/".
std::string GetAppDataRoot();
// The running executable's folder, ending with "/"; settable for tests
// ("" goes back to the executable's folder).
std::string GetProgramFolder();
void SetProgramFolder(const std::string& folder);
// Data root + "mail/My Attachment/", each level created 0700.
std::string GetDefaultAttachmentDir();
// Data root + "conf/" (created) and the configuration file in it.
std::string GetConfDir();
std::string GetCfgPath();

// Creates target and copies the open source stream into it; 0, -2 when the
// target cannot be created, -3 on a short write. Closes source in every case.
int CopyStreamToFile(const std::string& target, FILE* source);

// The prompt text of key for the configured language from
// "jypromptfile.ini" in the program folder, else its "en_us" text; "" when
// absent there too.
std::string GetPromptText(const std::string& key);

// Standard base64 with "=" padding and no line breaks.
std::string Base64Encode(const unsigned char* bytes, size_t count);
// Skips CR and LF, ends a group at "="; the number of bytes decoded.
int Base64Decode(const std::string& text, std::string& out);

// "1000001", "1000002", ... from any thread.
std::string NextRequestId();

// The foundation's process list (/proc).
using ::IsProgramFileRunning;

// Sends msg to the hidden main window.
LRESULT SendToMainWindow(UINT msg, WPARAM wParam);

// The "ANSI code page" is UTF-8: nothing to convert.
inline std::string AnsiToUtf8(const std::string& text) { return text; }

// "version.ini" in the program folder, section and key "version"; "1.0.0.0"
// when the file or the value is missing.
std::string ReadClientVersion();

// The first whitespace-delimited word of "oemres/name.txt", cut to 99 bytes
// at a character boundary; "Vantro" without the file or a word.
std::wstring ReadDisplayName();

// "oemres/<name>" when it exists, else "res/<name>", loaded as an icon file;
// null when neither loads.
HICON LoadBrandIcon(const std::string& name);

}  // namespace hubstage
