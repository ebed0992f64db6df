// Member photos and their thumbnails, shared by every window that shows people.
#include <climits>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "CommonWnd.h"
#include "MakeThumbnail.h"
#include "OADatabase.h"
#include "OrgRecords.h"
#include "UserFolders.h"

namespace {

const char kFilePrefix[] = "file:///";
constexpr int kThumbnailLimitKB = 100;

// The local path of a "file:///" location (always absolute).
std::string LocalPath(const std::string& location) {
    std::string path = location;
    size_t at = path.find(kFilePrefix);
    if (at != std::string::npos) path.erase(at, sizeof(kFilePrefix) - 1);
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    return path;
}

// Schemes are matched without regard to case, as the page's engine does.
bool HasFileScheme(const std::string& location) {
    std::string lower = location;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower.find("file:") != std::string::npos;
}

std::string LocationOf(const std::string& path) { return "file://" + path; }

// Photos are only ever read from the user's photo folder: a location that
// resolves anywhere else is not used.
bool InsidePhotoFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::weakly_canonical(GetPhotoDir(), ec);
    if (ec || folder.empty()) return false;
    std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    auto rel = file.lexically_relative(folder);
    if (rel.empty()) return false;
    auto first = *rel.begin();
    return first != ".." && first != ".";
}

std::mutex& MakerLock() {
    static std::mutex m;
    return m;
}

bool MakeSmallPicture(const std::string& photo, const std::string& thumb) {
    // One maker for the life of the process, made on first use.
    static CMakeThumbnail maker;
    std::lock_guard<std::mutex> g(MakerLock());
    return maker.MakeThumbnail(Utf8ToWide(photo), Utf8ToWide(thumb), 1);
}

}  // namespace

std::string CCommonWnd::GetThumbnailPhotoPath(COADatabase* db, const std::string& jid, const std::string& photo) {
    if (photo.empty()) return std::string();
    std::string path = LocalPath(photo);
    int kb = GetFileSizeKB(Utf8ToWide(path));
    if (kb < 0) kb = INT_MAX;  // unreadable: larger than any limit
    if (kb > kThumbnailLimitKB) {
        if (path.rfind('/') == std::string::npos) return std::string();
        std::string thumb = MakeThumbnailName(path);
        if (!MakeSmallPicture(path, thumb)) return std::string();
        if (db) db->UpdateThumbnailPhotoInfo(jid, true);
        return LocationOf(thumb);
    }
    if (db) db->UpdateThumbnailPhotoInfo(jid, false);
    if (kb == 0) return std::string();
    return photo;
}

std::string CCommonWnd::GetPhotoPath(CMemberInfo* member, COADatabase* db) {
    if (!member) return std::string();
    return GetPhotoPath(member->jid, member->extend2, member->extend6, db);
}

std::string CCommonWnd::GetPhotoPath(const std::string& jid, const std::string& photo, const std::string& flag,
                                     COADatabase* db) {
    if (!HasFileScheme(photo)) return photo;
    if (!InsidePhotoFolder(LocalPath(photo))) return std::string();

    std::string choice;
    if (flag == "0")
        choice = photo;
    else if (flag == "1")
        choice = MakeThumbnailName(photo);  // the name the thumbnail was made with
    else
        choice = GetThumbnailPhotoPath(db, jid, photo);

    if (!choice.empty() && IsFileExistA(Utf8ToAnsi(LocalPath(choice)))) return choice;
    if (flag == "1") return GetThumbnailPhotoPath(db, jid, photo);
    if (flag == "0") return photo;
    return std::string();
}
