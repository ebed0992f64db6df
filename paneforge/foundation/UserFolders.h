// The user's folders (data root, documents root, program folder) and small
// file helpers on paths under them. Paths use "/" and folders end with "/".
#pragma once

#include <string>

#include "TextHelpers.h"

// ${XDG_DATA_HOME:-$HOME/.local/share}/Vantro/ (not created here). Both roots
// are empty when there is neither the variable nor a home folder, so nothing
// is ever made at the file-system root.
FOUNDATION_LOCAL std::wstring GetAppDataRoot();
// The environment GetAppDataRoot works from, as one text: equal texts give
// the same root (the password database's home aside, which does not change).
FOUNDATION_LOCAL std::string AppDataRootInputs();
// ${XDG_DOCUMENTS_DIR:-$HOME/Documents}/norvik directory/ (not created here).
FOUNDATION_LOCAL std::wstring GetDocumentsRoot();
// The folder of the running executable, or empty when it cannot be found.
FOUNDATION_LOCAL std::wstring GetModuleDir();

// $HOME, else the home folder of the password database; empty (with a trace)
// when neither gives an absolute folder other than "/".
FOUNDATION_LOCAL std::string GetHomeDir();
// Creates base (with any missing parent; existing ones are taken as they
// are) and below it each folder of the relative path sub, new ones 0700.
// Every folder of sub must be a real folder owned by this user, never a
// link. base + "/" + sub ending with "/", or empty when refused or failed.
FOUNDATION_LOCAL std::string MakeFolderTree(const std::string& base, const std::string& sub);

// The per-session folder of this user: $XDG_RUNTIME_DIR/vantro/ (fallback
// /tmp/vantro-<uid>/), created 0700, ending with "/"; empty when it cannot be
// made safely (not a folder of this user, or open to others and not ours to fix).
FOUNDATION_LOCAL std::string GetRuntimeDir();

// Sub-folders: created through MakeFolderTree (so "Vantro/", "norvik
// directory/" and the sub-folder itself must be real folders of this user)
// and returned as UTF-8; empty when refused or without a root.
// The data root's sub-folder of that name ("log/", ...).
FOUNDATION_LOCAL std::string GetAppDataSubDir(const std::string& name);
FOUNDATION_LOCAL std::string GetTmpDir();
FOUNDATION_LOCAL std::string GetImgDir();
FOUNDATION_LOCAL std::string GetMailDir();
FOUNDATION_LOCAL std::string GetConfDir();
FOUNDATION_LOCAL std::string GetPhotoDir();
FOUNDATION_LOCAL std::string GetFileDir();

// True when something exists at the path (a folder too, a dangling link too);
// a path with "*" or "?" is true when anything matches it.
FOUNDATION_LOCAL bool IsFileExistA(const std::string& path);
FOUNDATION_LOCAL bool IsFileExistW(const std::wstring& path);
FOUNDATION_LOCAL bool IsDirectoryA(const std::string& path);
FOUNDATION_LOCAL bool IsDirectoryW(const std::wstring& path);

// 0 copied; -1 source cannot be opened; -2 target cannot be opened;
// -3 a write (or the final flush) failed.
FOUNDATION_LOCAL int CopyFileUtf8(const std::string& source, const std::string& target);

// -1 missing or not a regular file (never opened, so a FIFO cannot block),
// 0 empty, 1 for 1..1023 bytes, otherwise size / 1024.
FOUNDATION_LOCAL int GetFileSizeKB(const std::wstring& path);

// name, or name with "(n)" before its first "." (appended without one), for
// the smallest n that does not exist in folder (which ends with "/").
FOUNDATION_LOCAL std::string MakeUniqueFileName(const std::string& folder, const std::string& name);

// mode "all": delete the folder's contents and the folder; "file": the
// contents only (sub-folders are emptied and kept). Symbolic links are
// removed as entries, never followed. False for another mode or when the
// final removal fails.
FOUNDATION_LOCAL bool DeleteDirectory(const std::string& mode, const std::string& path);
