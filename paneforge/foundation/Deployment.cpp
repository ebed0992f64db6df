#include "Deployment.h"

#include <atomic>
#include <cctype>

#include "ConfigFile.h"
#include "Wirelink.h"

namespace {

std::atomic<OwnJidSource> g_source{nullptr};

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string JidDomain(const std::string& jid) {
    size_t at = jid.find('@');
    size_t start = at == std::string::npos ? 0 : at + 1;
    size_t slash = jid.find('/', start);
    return Lower(jid.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
}

std::string GetUserDomain() {
    OwnJidSource source = g_source.load();
    std::string jid = source ? source() : wirelink_getJid();
    if (jid.find('@') == std::string::npos) return std::string();
    return JidDomain(jid);
}

std::string GetComponentDomain(const std::string& component) {
    if (component.empty()) return std::string();
    std::string configured = GetSysConfig(component + "_domain");
    if (!configured.empty()) return Lower(configured);
    std::string user = GetUserDomain();
    if (user.empty()) return std::string();
    return component + "." + user;
}

std::string GetGroupDomain() { return GetComponentDomain("group"); }

std::string GetTransferDomain() { return GetComponentDomain("filetrans"); }

std::string GetPictureUploadJid() {
    std::string configured = GetSysConfig("picture_jid");
    if (!configured.empty()) return Lower(configured);
    std::string user = GetUserDomain();
    return user.empty() ? std::string() : "picture@" + user;
}

bool IsGroupJid(const std::string& jid) {
    if (jid.empty()) return false;
    std::string group = GetGroupDomain();
    return !group.empty() && JidDomain(jid) == group;
}

bool IsServerOwnAddress(const std::string& jid) {
    if (jid.empty()) return true;
    if (jid.find('@') != std::string::npos) return false;
    const std::string domain = JidDomain(jid);
    const std::string user = GetUserDomain();
    if (user.empty() || domain.empty()) return false;
    if (domain == user) return true;
    const std::string suffix = "." + user;
    return domain.size() > suffix.size() && domain.compare(domain.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void SetOwnJidSource(OwnJidSource source) { g_source.store(source); }
