// Opening a received file, or its folder, from the history page. Paths come
// from the store or the page; either way one is opened only when it lies
// inside the user's own folders (the shared opening helper decides).
#include "ChatHistoryWndManage.h"
#include "OpenFiles.h"
#include "TextHelpers.h"

using SELF_TOOLKIT::CAutoPtr;

void CChatHistoryWndManage::OpenFileOrFolder(const std::string& fileId, const std::string& mode) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    std::string name, folder;
    if (db->selectMsgFilePath(fileId, name, folder) != 0) return;
    // A stored name of an offer not yet downloaded came from the peer: no path.
    if (folder.empty()) {
        ShowWarn(LocalText(6));
        return;
    }
    OpenExeFile(mode == "0" ? folder + name : folder);
}

bool CChatHistoryWndManage::OpenExeFile(const std::string& path) {
    CAutoPtr<COADatabase> db = GetDatabase();
    switch (openfiles::OpenUserPath(nullptr, path, openfiles::UserFolders(db.get()))) {
        case openfiles::OpenResult::Missing:
            ShowWarn(LocalText(6));
            return false;
        case openfiles::OpenResult::ShellFailed:
            ShowWarn(LocalText(7));
            return true;
        case openfiles::OpenResult::Opened:
            break;
    }
    return true;
}

void CChatHistoryWndManage::OpenFile(const std::string& kind, const std::string& path) {
    std::string target = path;
    for (char& c : target)
        if (c == '\\') c = '/';
    if (kind == "opendir") target = openfiles::FolderOf(target);
    CAutoPtr<COADatabase> db = GetDatabase();
    int warning = 0;  // the text of the box on the window's thread
    if (target.empty() || !db) {
        warning = 3;
    } else {
        switch (openfiles::OpenUserPath(nullptr, target, openfiles::UserFolders(db.get()))) {
            case openfiles::OpenResult::Missing: warning = 3; break;
            case openfiles::OpenResult::ShellFailed: warning = 4; break;
            case openfiles::OpenResult::Opened: break;
        }
    }
    if (warning) PostToWindow([this, warning] { ShowWarn(LocalText(warning)); });
}
