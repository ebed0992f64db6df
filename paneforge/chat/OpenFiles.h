// Opening received files (or the folders that hold them) for the user, and
// the file chooser for sending. One helper for the chat and history windows:
// a path is opened only when it resolves inside the user's own folders, and
// programs or desktop entries are shown in their folder, never run.
#pragma once

#include <string>
#include <vector>

#include "windows_shim.h"

class COADatabase;

namespace openfiles {

// The folders a path may be opened from, as real paths ending with "/"
// (folders that do not exist are left out): received files (setting
// "file_path_val", else the documents' "file/" folder), the chat pictures
// (the data root's "img/"), the capture folder, the mail attachment folder
// (setting "attachment_path_val"), and the data root's "mail/" and
// "notice/" folders. db may be null (no settings are read then).
std::vector<std::string> UserFolders(COADatabase* db);

// The real path of path ("\" read as "/") when it exists and lies inside
// one of the folders (a folder itself counts); empty otherwise.
std::string ConfinedPath(const std::string& path, const std::vector<std::string>& folders);

// The path without its last element, as PathRemoveFileSpecW leaves it
// ("\" read as "/"): "a/b/c" -> "a/b", "/c" -> "/", "c" -> "".
std::string FolderOf(const std::string& path);

enum class OpenResult {
    Opened,       // the shell took it
    Missing,      // not there, or not inside the user's folders
    ShellFailed,  // the shell answered 32 or less
};

// Opens path (UTF-8) with the shell's "open" verb, owner window owner.
// Outside the folders or missing: Missing, nothing is started. A regular
// file with an execute bit, or a desktop entry, opens its folder instead.
OpenResult OpenUserPath(HWND owner, const std::string& path, const std::vector<std::string>& folders);

// The chosen files of one open-file dialog: the folder (UTF-8, ending with
// "/") and the names in the dialog's order (UTF-8 and as chosen).
struct ChosenFiles {
    std::string folder;
    std::vector<std::string> names;
    std::vector<std::wstring> wideNames;
};

// Shows the multi-select open-file dialog ("All Files", "*.*"; files and
// their folder must exist) owned by owner. False when it was cancelled or
// failed.
bool ChooseFiles(HWND owner, ChosenFiles* out);

// The length of a name in UTF-16 units (the chooser's 100-unit check).
size_t Utf16Length(const std::wstring& text);

}  // namespace openfiles
