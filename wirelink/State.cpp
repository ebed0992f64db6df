// Library state, server information and the exported getters and senders.
#include <gloox/tag.h>

#include "GlooxTask.h"
#include "TrustSettings.h"
#include "WirelinkInternal.h"

namespace wl {

std::mutex& StateMutex() {
    static std::mutex* m = new std::mutex;  // outlives threads still winding down at exit
    return *m;
}

LibraryState& State() {
    // Allocated once and never freed, like the mutex, so a late thread that locks StateMutex()
    // still finds the state alive.
    static LibraryState* s = new LibraryState;
    return *s;
}

// Under StateMutex().
DetachedSender& DetachedSenderSlot() {
    static DetachedSender* slot = new DetachedSender;
    return *slot;
}

// Never null. The functions here that touch the record hold StateMutex() while they do, as this
// accessor takes no lock itself.
ServerInfoRecord* ServerInfo() {
    static ServerInfoRecord* r = new ServerInfoRecord;
    return r;
}

// Maps a field name to the matching member of r through a table of member pointers: "left_time"
// yields &r.left_time, an unknown key yields nullptr. The result points into r, so it is valid
// only as long as r is.
std::string* ServerInfoField(ServerInfoRecord& r, const std::string& key) {
    static const std::map<std::string, std::string ServerInfoRecord::*> fields = {
        {"user", &ServerInfoRecord::user},
        {"jid", &ServerInfoRecord::jid},
        {"version", &ServerInfoRecord::version},
        {"func_version", &ServerInfoRecord::func_version},
        {"uuid", &ServerInfoRecord::uuid},
        {"clientupdateurl", &ServerInfoRecord::clientupdateurl},
        {"pwdcode", &ServerInfoRecord::pwdcode},
        {"openq7toptype", &ServerInfoRecord::openq7toptype},
        {"max_encry_type", &ServerInfoRecord::max_encry_type},
        {"auth_type", &ServerInfoRecord::auth_type},
        {"verify_code", &ServerInfoRecord::verify_code},
        {"ca", &ServerInfoRecord::ca},
        {"ca_factory", &ServerInfoRecord::ca_factory},
        {"ca_filterstr", &ServerInfoRecord::ca_filterstr},
        {"status", &ServerInfoRecord::status},
        {"token", &ServerInfoRecord::token},
        {"left_time", &ServerInfoRecord::left_time},
        {"can_local_auth", &ServerInfoRecord::can_local_auth},
        {"sms_code", &ServerInfoRecord::sms_code},
        {"re_user", &ServerInfoRecord::re_user},
        {"re_pass", &ServerInfoRecord::re_pass},
        {"q7inip", &ServerInfoRecord::q7inip},
        {"q7outip", &ServerInfoRecord::q7outip},
    };
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &(r.*(it->second));
}

void StoreLoginInputs(const LoginInputs& inputs) {
    // Stays ahead of the lock: StateMutex() is not recursive, so code run under it must not take
    // it again.
    EnsureLoaded();
    std::lock_guard<std::mutex> g(StateMutex());
    LibraryState& s = State();
    s.inputs = inputs;
    // The name and port get their own copies, which wirelink_getLoginName() and
    // wirelink_getServerPort() read. The password and typed address are read from inputs itself.
    s.loginName = inputs.loginName;
    s.reportedPort = inputs.port;
}

void SetChosenServer(const std::string& ip) {
    std::lock_guard<std::mutex> g(StateMutex());
    State().serverIp = ip;
}

// All three change under one lock, so a reader holding it cannot see a new jid beside an old
// token.
void SetSessionValues(const std::string& jid, const std::string& token, const std::string& authType) {
    std::lock_guard<std::mutex> g(StateMutex());
    LibraryState& s = State();
    s.sessionJid = jid;
    s.token = token;
    s.authType = authType;
}

// The caller gives the tag up, whatever the result: it goes to the session task, else to the
// detached sender, else it is deleted here. After -1 the caller must not delete it again.
int SendOnSession(gloox::Tag* tag) {
    if (!tag) return -1;
    std::shared_ptr<CGlooxTask> task;
    {
        std::lock_guard<std::mutex> g(StateMutex());
        // The shared_ptr copy keeps the task alive through PostTag() even if another thread
        // replaces State().task, and lets the post run without the lock.
        task = State().task;
    }
    if (!task) {
        DetachedSender detached;
        {
            std::lock_guard<std::mutex> g(StateMutex());
            // Copied so that the call below runs unlocked: the sender may then use functions that
            // take StateMutex(), or be replaced meanwhile.
            detached = DetachedSenderSlot();
        }
        if (detached) {
            NoteSentRequest(tag);
            return detached(tag);
        }
        delete tag;
        return -1;
    }
    NoteSentRequest(tag);  // before it can be answered
    return task->PostTag(tag);
}

// The sender is consulted only while there is no session task. An empty one removes the route, and
// SendOnSession() then returns -1.
void SetDetachedSender(DetachedSender sender) {
    std::lock_guard<std::mutex> g(StateMutex());
    DetachedSenderSlot() = std::move(sender);
}

}  // namespace wl

using wl::State;
using wl::StateMutex;

// Needs a session task: unlike SendOnSession(), it does not fall back to the detached sender, and
// without a task the text is not noted as sent.
int wirelink_sendXML(const std::string& xml) {
    wl::EnsureLoaded();
    std::shared_ptr<CGlooxTask> task;
    {
        std::lock_guard<std::mutex> g(StateMutex());
        task = State().task;
    }
    if (!task) return -1;
    wl::NoteSentXml(xml);  // before it can be answered
    return task->PostXml(xml);
}

int wirelink_sendTag(gloox::Tag* tag) {
    wl::EnsureLoaded();
    return wl::SendOnSession(tag);
}

std::string wirelink_getJid() {
    wl::EnsureLoaded();
    std::lock_guard<std::mutex> g(StateMutex());
    // The returned copy is made before the guard unlocks, so the caller's string is independent of
    // later changes.
    return State().sessionJid;
}

std::string wirelink_getLoginName() {
    wl::EnsureLoaded();
    std::lock_guard<std::mutex> g(StateMutex());
    return State().loginName;
}

std::string wirelink_getServerIp() {
    wl::EnsureLoaded();
    std::lock_guard<std::mutex> g(StateMutex());
    return State().serverIp;
}

int wirelink_getServerPort() {
    wl::EnsureLoaded();
    std::lock_guard<std::mutex> g(StateMutex());
    return State().reportedPort;
}

std::string wirelink_getUserInputIp() {
    wl::EnsureLoaded();
    std::lock_guard<std::mutex> g(StateMutex());
    return State().inputs.typedIp;
}

// Fixed names are tested first and win over extraServerInfo. They differ in places from those of
// ServerInfoField(): "linkQ7Status" reads the status field, while "status" is looked up in the
// map.
std::string wirelink_getServerInfo(std::string key) {
    wl::EnsureLoaded();
    std::lock_guard<std::mutex> g(StateMutex());
    const ServerInfoRecord& r = *wl::ServerInfo();
    const wl::LibraryState& s = State();
    if (key == "pwdcode") return r.pwdcode;
    if (key == "func_version") return r.func_version;
    if (key == "openq7toptype") return r.openq7toptype;
    if (key == "uuid") return r.uuid;
    if (key == "clientupdateurl") return r.clientupdateurl;
    if (key == "linkQ7Status") return r.status;
    if (key == "Password") return s.inputs.password;
    if (key == "inputip") return s.inputs.typedIp;
    if (key == "re_user") return r.re_user;
    if (key == "re_pass") return r.re_pass;
    if (key == "can_local_auth") return r.can_local_auth;
    auto it = s.extraServerInfo.find(key);
    // An unknown key gives the same empty string as a key stored with an empty value.
    return it == s.extraServerInfo.end() ? std::string() : it->second;
}

// Only "linkQ7Status" reaches the record; other keys are added to the map or overwrite their entry
// there. The result is always empty and tells nothing about success.
std::string wirelink_setServerInfo(std::string key, const std::string& value) {
    wl::EnsureLoaded();
    std::lock_guard<std::mutex> g(StateMutex());
    if (key == "linkQ7Status")
        wl::ServerInfo()->status = value;
    else
        State().extraServerInfo[key] = value;
    return std::string();
}

void wirelink_setTlsSettings(const WirelinkTlsSettings& settings) {
    wl::EnsureLoaded();
    // The CA file is the process's one trust setting, shared with HTTP.
    TrustSetCaFile(settings.caFile);
    std::lock_guard<std::mutex> g(StateMutex());
    State().tls = settings;
}

WirelinkTlsSettings wirelink_getTlsSettings() {
    wl::EnsureLoaded();
    WirelinkTlsSettings settings;
    {
        std::lock_guard<std::mutex> g(StateMutex());
        settings = State().tls;
    }
    // Replaces the stored path with the shared setting, so a change made there since
    // wirelink_setTlsSettings() shows up.
    settings.caFile = TrustCaFile();
    return settings;
}

std::string wirelink_getBareFrom(const gloox::Tag* stanza) {
    return WlBareFrom(stanza);
}

std::string wirelink_getBareTo(const gloox::Tag* stanza) {
    return WlBareTo(stanza);
}

std::string wirelink_getBody(const gloox::Tag* stanza) {
    return WlBody(stanza);
}
