// Results of member photo downloads: the finished file moves to its final
// name in the photo folder and the store records it.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "OrgManage.h"
#include "SafeFileName.h"
#include "TransInfo.h"
#include "UserFolders.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), resolved)) return std::string();
    return resolved;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Runs on the transfer thread: no lock of the manager beyond the short
// reads of the store and the own JID.
void COrgManage::PhotoTransCallbackFunc(std::string kind, void* info, int /*code*/) {
    if (!info) return;
    CAutoPtr<CTransInfo> record(static_cast<CTransInfo*>(info));
    if (record->m_strDirection != "DOWN" || (kind != "RESULT" && kind != "FAILED")) return;

    // The download went to the photo's name plus ".tmp"; the photo keeps its
    // whole name ("john.smith.jpg" stays "john.smith.jpg").
    const std::string& tmpName = record->m_strFileName;
    const std::string suffix = ".tmp";
    if (tmpName.size() <= suffix.size() || tmpName.compare(tmpName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        SELF_TRACE(2, "org: photo result without its temporary name ignored");
        return;
    }
    std::string finalName = tmpName.substr(0, tmpName.size() - suffix.size());
    // Only a plain name in the photo folder is touched.
    std::string photoDir = GetPhotoDir();
    std::string folder = RealPath(record->m_strFolder);
    if (folder.empty() || folder != RealPath(photoDir)) {
        SELF_TRACE(2, "org: photo result outside the photo folder ignored");
        return;
    }
    std::string tmpPath = JoinFileName(photoDir, tmpName);
    std::string finalPath = JoinFileName(photoDir, finalName);
    if (tmpPath.empty() || finalPath.empty()) {
        SELF_TRACE(2, "org: photo result with a name that is no plain file name ignored");
        return;
    }

    CAutoPtr<COADatabase> store = GetDatabase();
    const std::string peer = record->m_strPeerJid;
    const std::string address = "file://" + finalPath;
    if (kind == "RESULT") {
        if (!RenameIntoPlace(tmpPath, finalPath) || !IsRegularFile(finalPath)) {
            SELF_TRACE(2, "org: downloaded photo could not be moved into place");
            return;
        }
        if (!store) return;
        store->UpdatePhotoInfo(peer, address);
        std::string own = GetOwnJid();
        if (!own.empty() && peer == own) {
            store->UpdateSelfPhotoInfo(address);
            mainBus.Call("self_photo_change", const_cast<char*>(address.c_str()), 0);
            return;
        }
    } else {
        // A failed download keeps showing the copy an earlier one left.
        if (!IsRegularFile(finalPath) || !store) return;
        store->UpdatePhotoInfo(peer, address);
    }
    CAutoPtr<CMemberInfo> row = store->selectMemberFistInfoWithJid(peer);
    if (row) mainBus.Call("update_item", row.get(), 0);
}
