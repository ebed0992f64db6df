// Presence lookup: the last presence of every member seen, memory only.
#include "OADatabase.h"

using SELF_TOOLKIT::CMyAutoLock;

namespace {

// A resource holding both "mobile" and "jypc" gives the stored status, while one holding only
// "jyios" gives "5" whatever the status says.
std::string PresenceText(const COADatabase::UserOnlineStatus& seen) {
    // The desktop client wins over a mobile name in the same resource.
    if (seen.resource.find("jypc") != std::string::npos) return seen.status;
    if (seen.resource.find("mobile") != std::string::npos ||
        seen.resource.find("jyios") != std::string::npos ||
        seen.resource.find("jyandroid") != std::string::npos)
        return "5";
    return seen.status;
}

}  // namespace

std::string COADatabase::GetMemberOnlineStatus(const std::string& jid) {
    CMyAutoLock lock(&m_lock);
    // operator[] adds an empty record for an unknown jid, so the answer is then an empty string
    // and the map grows; this read needs the lock as a write does.
    return PresenceText(m_presence[jid]);
}

std::string COADatabase::GetMemberOnlineResources(const std::string& jid) {
    CMyAutoLock lock(&m_lock);
    auto it = m_presence.find(jid);
    if (it == m_presence.end() || it->second.status.empty() || it->second.status == "0") return std::string();
    return it->second.resource;
}

// Takes no lock and adds no record, unlike GetMemberOnlineStatus; the caller has to hold m_lock.
std::string COADatabase::PresenceOf(const std::string& jid) const {
    auto it = m_presence.find(jid);
    return it == m_presence.end() ? std::string() : PresenceText(it->second);
}

std::map<std::string, COADatabase::UserOnlineStatus> COADatabase::GetMemberIsonlineList() {
    CMyAutoLock lock(&m_lock);
    return m_presence;
}

int COADatabase::ClearMemberMemberIsonlineList() {
    CMyAutoLock lock(&m_lock);
    for (auto& entry : m_presence) {
        entry.second.status = "0";
        // The resource goes too: with "jyios" left in it, PresenceText would still answer "5" for
        // a cleared member.
        entry.second.resource.clear();
    }
    return 0;
}
