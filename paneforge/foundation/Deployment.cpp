/*
 * Derives the deployment's addresses from two inputs, the session's JID and the "SYS" object of
 * jy.cfg, and sorts JIDs by comparing against them. Nothing is cached: each call reads both
 * afresh, so a login or an edited setting counts from the next call. While no user domain is
 * known, derived names come back empty, and the tests check for that first.
 */
#include "Deployment.h"

#include <atomic>
#include <cctype>

#include "ConfigFile.h"
#include "JidParts.h"
#include "Wirelink.h"

namespace {

// Atomic, so the source can be replaced while other threads ask for the domain; null means the
// session library.
std::atomic<OwnJidSource> g_source{nullptr};

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string JidDomain(const std::string& jid) {
    JidParts parts;
    return ParseJid(jid, &parts) ? parts.domain : std::string();
}

std::string GetUserDomain() {
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // replaces it between them.
    OwnJidSource source = g_source.load();
    std::string jid = source ? source() : wirelink_getJid();
    JidParts parts;
    if (!ParseJid(jid, &parts) || parts.local.empty()) return std::string();
    return parts.domain;
}

std::string GetComponentDomain(const std::string& component) {
    if (component.empty()) return std::string();
    std::string configured = GetSysConfig(component + "_domain");
    // Lower-cased because the JID tests compare with ==, against domains that parsing has
    // lower-cased.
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
    // Without the empty check, text that is no address would match an unknown group domain, both
    // being empty.
    return !group.empty() && JidDomain(jid) == group;
}

bool IsServerOwnAddress(const std::string& jid) {
    if (jid.empty()) return true;
    JidParts parts;
    if (!ParseJid(jid, &parts) || !parts.local.empty()) return false;
    const std::string user = GetUserDomain();
    return !user.empty() && parts.domain == user;
}

bool IsComponentAddress(const std::string& jid, const std::string& component) {
    JidParts parts;
    if (!ParseJid(jid, &parts) || !parts.local.empty()) return false;
    const std::string domain = GetComponentDomain(component);
    return !domain.empty() && parts.domain == domain;
}

void SetOwnJidSource(OwnJidSource source) { g_source.store(source); }
