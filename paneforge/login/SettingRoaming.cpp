// Settings roaming: the user's settings and mail accounts copied to the
// server and back over "jabber:iq:setting". Requests carry packet ids; a
// reply counts only for a request still outstanding, from the server.
#include <gloox/tag.h>

#include <cctype>
#include <cjson/cJSON.h>
#include <mutex>

#include "Codecs.h"
#include "Deployment.h"
#include "PageJson.h"
#include "SettingManage.h"
#include "StanzaBuilders.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// kNsSetting goes on the query element, and each of the organization namespaces below goes on the
// organization element inside it. The organization namespace also serves as the operation name:
// SendRequest files the packet id under it, and handleXml compares it with the xmlns of the reply.
constexpr const char* kNsSetting = "jabber:iq:setting";
constexpr const char* kNsGetAll = "organization:setting:getall";
constexpr const char* kNsGetValue = "organization:setting:getvalue";
constexpr const char* kNsAdd = "organization:setting:add";
constexpr const char* kNsDelete = "organization:setting:delete";
constexpr const char* kNsOaTypes = "organization:setting:oa_msg_not_recv:set";
// This pair names the store row that holds the update_time of the last getall reply. The reply
// handler writes it and the next getall request reads it, so both must use the same two strings.
constexpr const char* kStampType = "SETTINGS";
constexpr const char* kStampId = "S_GETALL";
// Requests whose answer never came are forgotten beyond this many.
constexpr size_t kMaxOutstanding = 256;

// Local keys that never roam: machine-local folders, the browser, the
// panel's display type and the hot keys.
const std::vector<std::string>& NeverRoamKeys() {
    // The list is built once, even with several threads calling, and is never freed, so the
    // returned reference stays valid until the process ends.
    static std::once_flag once;
    static std::vector<std::string>* keys = nullptr;
    std::call_once(once, [] {
        keys = new std::vector<std::string>{
            "choose_browser",       "file_path_val",       "attachment_path_val", "norvik_file_path_val",
            "jy_set_PanelShowType", "jy_set_hkScreenShot", "jy_set_hkPanelSwitch", "jy_set_hkFreshen",
            "jy_set_hkShowhide",    "jy_set_hkSendMode"};
    });
    return *keys;
}

// The settings of group "com" kept in the store (the others live in jy.cfg).
bool IsStoredComKey(const std::string& key) {
    return key == "jy_set_loginOutOpenWin" || key == "keepMainWndTop" || key == "jy_set_closeType";
}

// The pointer belongs to the tag, or to the static empty string, so callers copy it into a
// std::string at once. A missing attribute reads as "".
const char* Attr(const gloox::Tag* tag, const char* name) {
    static const std::string empty;
    return tag ? tag->findAttribute(name).c_str() : empty.c_str();
}

// query/organization/settings of a reply, or null.
const gloox::Tag* SettingsOf(const gloox::Tag* stanza) {
    const gloox::Tag* query = stanza ? stanza->findChild("query") : nullptr;
    const gloox::Tag* org = query ? query->findChild("organization") : nullptr;
    return org ? org->findChild("settings") : nullptr;
}

// The caller owns the returned tag until it hands it to SendRequest, which either attaches it to
// the stanza or deletes it.
gloox::Tag* Organization(const char* ns) {
    gloox::Tag* org = new gloox::Tag("organization");
    org->setXmlns(ns);
    return org;
}

// "a@b/pc" gives "a@b". Without a slash, find returns npos and substr keeps the whole text.
std::string BareOf(const std::string& jid) { return jid.substr(0, jid.find('/')); }

// What a mail account's fields can hold: an address, a host name, a display
// name, the password as Base64 with its line breaks, short numbers and
// flags. A received account past them is not stored.
bool MailFieldsWithinBounds(const MailSet& set) {
    // The limits count bytes and are inclusive: a user_name of 320 bytes passes, one of 321 fails.
    // The table covers the same twelve fields that ParseMailSetFromJson fills, so a member added
    // there needs a bound here.
    struct Bound {
        const std::string MailSet::*field;
        size_t bytes;
    };
    static const Bound bounds[] = {
        {&MailSet::user_name, 320}, {&MailSet::password, 4096}, {&MailSet::pop3_addr, 255},
        {&MailSet::smtp_addr, 255}, {&MailSet::alias, 256},     {&MailSet::pop3_port, 16},
        {&MailSet::stmp_port, 16},  {&MailSet::use_ssl, 16},    {&MailSet::in_use, 16},
        {&MailSet::use_imap, 16},   {&MailSet::recv_days, 16},  {&MailSet::use_encrypt, 16},
    };
    for (const Bound& b : bounds)
        if ((set.*b.field).size() > b.bytes) return false;
    return true;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and bytes above 0x7F are negative
    // where char is signed, hence the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// ---------------------------------------------------------------- keys
bool CSettingManage::CanRoam(const std::string& key) {
    // Takes the bare local key and compares it exactly. A server key must first go through
    // GetIdFromKey, because "Setting&choose_browser" would not match the list.
    for (const std::string& k : NeverRoamKeys())
        if (k == key) return false;
    return true;
}

bool CSettingManage::IsMailSetting(const std::string& serverKey) {
    const size_t amp = serverKey.find('&');
    // The text before the first "&" must be exactly "Email", in that case: "Email&a@b" is a mail
    // row, "Setting&x" and "Email" alone are not.
    return amp != std::string::npos && serverKey.compare(0, amp, "Email") == 0 && amp == 5;
}

std::string CSettingManage::GetIdFromKey(const std::string& serverKey) {
    // Cuts at the first "&" only, so an id may contain further ones: "Setting&a&b" gives "a&b". A
    // key without "&" is returned whole.
    const size_t amp = serverKey.find('&');
    return amp == std::string::npos ? serverKey : serverKey.substr(amp + 1);
}

std::string CSettingManage::GetKeyForServer(const std::string& key, bool isMail) {
    // The inverse of GetIdFromKey: keepMainWndTop becomes "Setting&keepMainWndTop".
    return std::string(isMail ? "Email" : "Setting") + "&" + key;
}

// ---------------------------------------------------------------- sending
int CSettingManage::SendRequest(const char* op, const char* type, gloox::Tag* organization) {
    // Takes over organization on every path. The operation is compared as a std::string because
    // comparing the two pointers would test addresses, not text.
    const bool getAll = std::string(op) == kNsGetAll;
    if (!getAll && m_version.load() <= 0) {
        // Before the server's first answer only getall goes out; the rows
        // concerned stay pending and are pushed after that answer.
        delete organization;
        // The result is 0 here as well as after a send, so it doesn't tell a caller whether a
        // stanza went out.
        return 0;
    }
    const std::string id = wirelink_getPackId();
    gloox::Tag* iq = MakeIqTag(type, id, "", "");
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns(kNsSetting);
    // From here the query owns organization and the iq owns the query, so neither is deleted
    // separately.
    query->addChild(organization);
    {
        // The id is recorded before the send, since a reply that arrived before it was recorded
        // would be dropped as unknown. The inner block releases the lock before TakeOutstanding
        // below takes the same non-recursive mutex. When the queue is full the oldest id goes
        // first, and a late reply to that one is then ignored.
        std::lock_guard<std::mutex> g(m_requestLock);
        m_outstanding.emplace_back(id, op);
        while (m_outstanding.size() > kMaxOutstanding) m_outstanding.pop_front();
    }
    if (wirelink_sendTag(iq) != 0) TakeOutstanding(id, op);  // no session: lost
    return 0;
}

bool CSettingManage::TakeOutstanding(const std::string& id, const std::string& op) {
    if (id.empty()) return false;
    std::lock_guard<std::mutex> g(m_requestLock);
    for (auto it = m_outstanding.begin(); it != m_outstanding.end(); ++it) {
        if (it->first != id) continue;
        // A known id with the wrong operation leaves the entry in place, so the proper reply can
        // still claim it.
        if (it->second != op) return false;
        // Removing the entry means that one request accepts one reply; a repeat of the same reply
        // finds nothing.
        m_outstanding.erase(it);
        return true;
    }
    return false;
}

size_t CSettingManage::OutstandingRequests() {
    std::lock_guard<std::mutex> g(m_requestLock);
    return m_outstanding.size();
}

// Starts the whole exchange: the getall reply sets the version, which opens the other requests,
// then its rows are applied and the pending local ones are pushed.
void CSettingManage::LoginOK() { sendXmlSettingsGetAll(); }

int CSettingManage::sendXmlSettingsGetAll() {
    std::string stamp;
    // Without a store the stamp stays empty and the request still goes out.
    if (CAutoPtr<COADatabase> db = Store()) stamp = db->selectUpdateTimeWithtptd(kStampType, kStampId);
    gloox::Tag* org = Organization(kNsGetAll);
    new gloox::Tag(org, "update_time", stamp);
    return SendRequest(kNsGetAll, "get", org);
}

int CSettingManage::sendXmlSettingsGetValue(const std::vector<std::string>& keys) {
    gloox::Tag* org = Organization(kNsGetValue);
    gloox::Tag* settings = new gloox::Tag(org, "settings");
    // Constructing a tag with a parent attaches it to that parent, so the new "s" elements are
    // freed with the stanza.
    for (const std::string& k : keys) (new gloox::Tag(settings, "s"))->addAttribute("K", k);
    return SendRequest(kNsGetValue, "get", org);
}

// The map keys are full server keys such as "Setting&keepMainWndTop". The values are
// "group/key/value" text or, for an "Email&" key, the account's JSON.
int CSettingManage::sendXmlSettingsAdd(const std::map<std::string, std::string>& rows) {
    gloox::Tag* org = Organization(kNsAdd);
    gloox::Tag* settings = new gloox::Tag(org, "settings");
    for (const auto& [k, v] : rows) {  // ascending byte order of the key
        gloox::Tag* s = new gloox::Tag(settings, "s");
        s->addAttribute("K", k);
        s->addAttribute("V", v);
    }
    return SendRequest(kNsAdd, "set", org);
}

int CSettingManage::sendXmlSettingsDelete(const std::vector<std::string>& keys) {
    gloox::Tag* org = Organization(kNsDelete);
    gloox::Tag* settings = new gloox::Tag(org, "settings");
    for (const std::string& k : keys) (new gloox::Tag(settings, "s"))->addAttribute("K", k);
    return SendRequest(kNsDelete, "set", org);
}

int CSettingManage::sendXmlSettingsOaNotRecvMsgTypes(const std::string& types) {
    gloox::Tag* org = Organization(kNsOaTypes);
    new gloox::Tag(org, "type", types);
    return SendRequest(kNsOaTypes, "set", org);
}

// ---------------------------------------------------------------- replies
int CSettingManage::SettingIqCallback(void* user, const gloox::Tag* stanza) {
    // user is the CSettingManage object itself. The callback returns 0 whatever handleXml gives,
    // so the -1 for an error reply ends here.
    if (user) static_cast<CSettingManage*>(user)->handleXml(user, stanza);
    return 0;
}

bool CSettingManage::AcceptedSender(const gloox::Tag* stanza) {
    const std::string from = stanza->findAttribute("from");
    // A stanza without "from" is taken as coming from the server.
    if (from.empty()) return true;
    const std::string own = Lower(BareOf(wirelink_getJid()));
    // Bare addresses are compared without regard to case, so "A@b/pc" matches the own address
    // "a@b". The empty test matters while the own address is unknown: a "from" of "/x" has an
    // empty bare part and would otherwise match.
    if (!own.empty() && Lower(BareOf(from)) == own) return true;
    return IsServerOwnAddress(from);
}

int CSettingManage::handleXml(void*, const gloox::Tag* stanza) {
    if (!stanza) return 0;
    const std::string type = stanza->findAttribute("type");
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* org = query ? query->findChild("organization") : nullptr;
    const std::string ns = org ? org->xmlns() : std::string();
    // Every IQ of the namespace reaches this handler, from anyone.
    if (type != "result" && type != "error") {
        SELF_TRACE(1, "settings: an iq of type '%s' is not a reply; dropped", type.c_str());
        return 0;
    }
    if (!AcceptedSender(stanza)) {
        SELF_TRACE(1, "settings: a reply from another address; dropped");
        return 0;
    }
    // An error answers its request too: its id is forgotten, nothing else.
    if (type == "error") {
        // An error is matched by id alone, without the operation, and before the organization
        // check below, because an error reply need not carry the organization element.
        std::lock_guard<std::mutex> g(m_requestLock);
        for (auto it = m_outstanding.begin(); it != m_outstanding.end(); ++it)
            if (it->first == stanza->findAttribute("id")) {
                m_outstanding.erase(it);
                break;
            }
        return -1;
    }
    if (!org) {
        SELF_TRACE(1, "settings: a reply without query/organization; dropped");
        return 0;
    }
    // The id is taken before any handler runs, and m_requestLock is free again by then. The getall
    // handler needs that, since its push goes through SendRequest, which locks it too.
    if (!TakeOutstanding(stanza->findAttribute("id"), ns)) {
        SELF_TRACE(1, "settings: a reply to no request of ours (%s); dropped", ns.c_str());
        return 0;
    }
    // A reply to the kNsOaTypes request matches no branch: its id is taken and it is counted,
    // nothing more.
    if (ns == kNsGetAll)
        handleSettingsGetAll(stanza);
    else if (ns == kNsGetValue)
        handleSettingsGetValue(stanza);
    else if (ns == kNsAdd)
        handleSettingsAdd(stanza);
    else if (ns == kNsDelete)
        handleSettingsDelete(stanza);
    // Raised after the handler returns, so whoever sees the count grow finds the rows of that
    // reply already processed.
    ++m_handled;
    return 0;
}

void CSettingManage::handleSettingsGetAll(const gloox::Tag* stanza) {
    const gloox::Tag* settings = SettingsOf(stanza);
    if (!settings) {
        SELF_TRACE(1, "settings: a getall reply without settings; dropped");
        return;
    }
    // The leading decimal digits of "version"; 0 without any.
    const std::string text = settings->findAttribute("version");
    int64_t version = 0;
    // "12a7" gives 12 and "a12" gives 0. The value is capped at INT32_MAX, so 2147483648 becomes
    // 2147483647; the check after each digit keeps the 64-bit product far from overflow.
    for (char c : text) {
        if (c < '0' || c > '9') break;
        version = version * 10 + (c - '0');
        if (version > INT32_MAX) {
            version = INT32_MAX;
            break;
        }
    }
    // Must be set before SyncPendSettingsToServer below, because SendRequest discards an add while
    // the version is 0.
    m_version = int32_t(version);
    if (CAutoPtr<COADatabase> db = Store()) {
        CAutoPtr<CUpdateTime> stamp(new CUpdateTime());
        stamp->type = kStampType;
        stamp->typeid_ = kStampId;
        stamp->updateTime = settings->findAttribute("update_time");
        db->insertUpdateTime(stamp.get());
    }
    // The server's rows are applied before the push reads the store, so the push sends what is
    // still pending after them.
    ProcessGetValue(settings);
    SyncPendSettingsToServer();
}

void CSettingManage::handleSettingsGetValue(const gloox::Tag* stanza) {
    // Unlike getall, this leaves the version and the stored stamp alone and pushes nothing.
    if (const gloox::Tag* settings = SettingsOf(stanza)) ProcessGetValue(settings);
}

void CSettingManage::handleSettingsAdd(const gloox::Tag* stanza) {
    const gloox::Tag* settings = SettingsOf(stanza);
    if (!settings) return;
    // Only the keys listed in the reply reach UpdateSyncState; a row that was sent but is not
    // listed keeps its state.
    for (const gloox::Tag* s : settings->findChildren("s")) UpdateSyncState(s->findAttribute("K"));
}

void CSettingManage::handleSettingsDelete(const gloox::Tag*) {}

// ---------------------------------------------------------------- applying rows
void CSettingManage::ProcessGetValue(const gloox::Tag* settings) {
    if (!settings) return;
    for (const gloox::Tag* s : settings->findChildren("s")) {
        const std::string k = Attr(s, "K");
        const std::string v = Attr(s, "V");
        const std::string use = Attr(s, "USE");
        // Only the "Email&" prefix selects the mail path. Any other key, even one without a
        // prefix, is handled as a setting.
        if (IsMailSetting(k))
            ApplyMailRow(k, v, use);
        else
            ApplySettingRow(k, v, use);
    }
}

void CSettingManage::ApplySettingRow(const std::string& k, const std::string& v, const std::string& use) {
    const std::string key = GetIdFromKey(k);
    // Checked before the USE test, so a received row can neither overwrite nor delete a
    // machine-local key.
    if (!CanRoam(key)) {
        SELF_TRACE(1, "settings: the received key '%s' never roams; skipped", key.c_str());
        return;
    }
    // Anything but exactly "yes", a missing USE included, removes the local setting.
    if (use != "yes") {
        DeleteUserSetting(k);
        return;
    }
    // The value names its own key; it must be the row's, and a row may not
    // reach jy.cfg, the hot keys or anything else outside the roamed store.
    const Split parts = SplitSettingText(v);
    // The value needs at least two slashes. With K "Setting&keepMainWndTop",
    // "com/keepMainWndTop/1" passes. "com/keepMainWndTop" fails for want of a value part, and
    // "com/choose_browser/x" fails because its key is not the row's. Without that key comparison a
    // harmless K could carry a value for a key that never roams.
    const bool valid = v.find('/') != std::string::npos && v.find('/', v.find('/') + 1) != std::string::npos &&
                       parts.key == key && parts.group != "hotKey" &&
                       (parts.group != "com" || IsStoredComKey(key));
    if (!valid) {
        SELF_TRACE(1, "settings: the received row '%s' does not match its value; skipped", key.c_str());
        return;
    }
    SaveUserSetting(k, v);
}

void CSettingManage::ApplyMailRow(const std::string& k, const std::string& v, const std::string& use) {
    const std::string address = GetIdFromKey(k);
    if (use != "yes") {
        DeleteMailSetting(address);
        return;
    }
    MailSet set;
    // The address inside the JSON must equal the one in the row's key exactly, because
    // SaveMailSetting looks up the account by user_name and a mismatch would change a different
    // account. use_encrypt is limited to the two values that say how the password is stored.
    if (!ParseMailSetFromJson(set, v) || set.user_name != address ||
        (set.use_encrypt != "0" && set.use_encrypt != "1") || !MailFieldsWithinBounds(set)) {
        SELF_TRACE(1, "settings: a received mail account that is not well formed; skipped");
        return;
    }
    SaveMailSetting(set);
}

bool CSettingManage::ParseMailSetFromJson(MailSet& set, const std::string& text) {
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if (!root) return false;
    const cJSON* msg = cJSON_GetObjectItemCaseSensitive(root, "MSG");
    // Work goes into a copy, so a failure halfway leaves the caller's record as it was, and on
    // success fields without a JSON member, such as id, keep their earlier value.
    MailSet parsed = set;
    bool ok = cJSON_IsObject(msg);
    struct Member {
        const char* name;
        std::string MailSet::*field;
        const char* fallback;  // null: required
    };
    static const Member members[] = {
        {"user_name", &MailSet::user_name, nullptr}, {"password", &MailSet::password, nullptr},
        {"pop3_addr", &MailSet::pop3_addr, nullptr}, {"pop3_port", &MailSet::pop3_port, nullptr},
        {"smtp_addr", &MailSet::smtp_addr, nullptr}, {"stmp_port", &MailSet::stmp_port, nullptr},
        {"alias", &MailSet::alias, nullptr},         {"use_ssl", &MailSet::use_ssl, nullptr},
        {"in_use", &MailSet::in_use, nullptr},       {"use_imap", &MailSet::use_imap, "1"},
        {"recv_days", &MailSet::recv_days, "7"},     {"use_encrypt", &MailSet::use_encrypt, "0"},
    };
    for (const Member& m : members) {
        if (!ok) break;
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(msg, m.name);
        // The fallback covers absence only. "recv_days": 7 as a number is present but not a
        // string, so it fails the whole record. A missing required member ends in the same branch,
        // since cJSON_IsString is false for null.
        if (!item && m.fallback) {
            parsed.*m.field = m.fallback;
        } else if (cJSON_IsString(item) && item->valuestring) {
            parsed.*m.field = item->valuestring;
        } else {
            ok = false;
        }
    }
    // Reached on success and failure alike, because the loop breaks instead of returning. The
    // strings were copied out of the tree before it is freed.
    cJSON_Delete(root);
    if (ok) set = parsed;
    return ok;
}

void CSettingManage::ParseJsonFromMailSet(const MailSet& set, std::string& text) {
    // Other clients read the password as Base64 of the plain text.
    std::string password = set.password;
    std::string encrypt = set.use_encrypt;
    // "1" means the password is Base64 already, and encoding it again would leave the reader with
    // Base64 instead of the password. With "0", "abc" is sent as "YWJj" and the flag as "1"; the
    // record itself is not changed.
    if (encrypt != "1") {
        password = Base64Encode(set.password);
        encrypt = "1";
    }
    cJSON* msg = cJSON_CreateObject();
    // Every member is written as text, numbers and flags too, since ParseMailSetFromJson refuses
    // other types. The local id and sync_server are not sent.
    JsonAddText(msg, "user_name", set.user_name);
    JsonAddText(msg, "password", password);
    JsonAddText(msg, "pop3_addr", set.pop3_addr);
    JsonAddText(msg, "pop3_port", set.pop3_port);
    JsonAddText(msg, "smtp_addr", set.smtp_addr);
    JsonAddText(msg, "stmp_port", set.stmp_port);
    JsonAddText(msg, "alias", set.alias);
    JsonAddText(msg, "use_ssl", set.use_ssl);
    JsonAddText(msg, "in_use", set.in_use);
    JsonAddText(msg, "use_imap", set.use_imap);
    JsonAddText(msg, "recv_days", set.recv_days);
    JsonAddText(msg, "use_encrypt", encrypt);
    text = PrintAndDelete(MakeMsgObject(msg));
}

// Takes the record by value because it sets sync_server and id on its own copy.
void CSettingManage::SaveMailSetting(MailSet set) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    set.sync_server = "1";
    MailSet stored = db->SelectMailSetByMail(set.user_name);
    // An empty id means no account with that address is stored. Otherwise the stored id replaces
    // whatever the record carried, so the update addresses the existing account and no second one
    // is inserted.
    if (!stored.id.empty()) {
        set.id = stored.id;
        db->UpdateMailSet(set);
    } else {
        db->InsertMailSet(set);
    }
}

void CSettingManage::DeleteMailSetting(const std::string& address) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    MailSet stored = db->SelectMailSetByMail(address);
    // Deletion goes by the stored id, so an unknown address changes nothing.
    if (!stored.id.empty()) db->DeleteMailSet(stored.id);
}

void CSettingManage::SaveUserSetting(const std::string& serverKey, const std::string& value) {
    if (value.find('/') == std::string::npos) return;
    // value is the complete "group/key/value" text, not just the last part. roam is false, as
    // otherwise each received row would be sent straight back to the server. The state is updated
    // after the save, when the row has been written.
    SaveSettingParam(value, false);
    UpdateSyncState(serverKey);
}

void CSettingManage::DeleteUserSetting(const std::string& serverKey) {
    // The store is addressed by key alone; the setting's group plays no part.
    if (CAutoPtr<COADatabase> db = Store()) db->DeleteUserSet(GetIdFromKey(serverKey));
}

void CSettingManage::UpdateSyncState(const std::string& serverKey) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    const std::string id = GetIdFromKey(serverKey);
    // The id is a mail address in the first case and a setting's key in the second, so the prefix
    // has to be tested on the full server key.
    if (IsMailSetting(serverKey))
        db->UpdateMailSetState(id);
    else
        db->UpdateUserSetState(id);
}

// ---------------------------------------------------------------- pushing
void CSettingManage::SyncPendSettingsToServer() {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    // Mail accounts and settings share one map and go out in a single add request. Their prefixes
    // keep an account and a setting of the same name apart.
    std::map<std::string, std::string> rows;
    MailSetList mails;
    db->SelectPendSyncMailSet(mails);
    for (const MailSet& m : mails) {
        std::string json;
        ParseJsonFromMailSet(m, json);
        rows[GetKeyForServer(m.user_name, true)] = json;
    }
    UserSetList sets;
    db->SelectPendSyncUserSet(sets);
    for (const CAutoPtr<CUserSet>& s : sets) {
        // A pending row that may not roam is passed over here and its state is left as it is.
        if (!CanRoam(s->styleKey)) continue;
        // The same form ApplySettingRow demands of a received row, for example
        // "com/keepMainWndTop/1" under "Setting&keepMainWndTop".
        rows[GetKeyForServer(s->styleKey, false)] = s->setGroup + "/" + s->styleKey + "/" + s->value;
    }
    // Sending does not change the rows' sync state; that happens when the add reply names them.
    // Rows whose request was dropped or lost are therefore still there for the next push.
    if (!rows.empty()) sendXmlSettingsAdd(rows);
}

void CSettingManage::ProcessMailSetSaving(const MailSet& set) {
    std::string json;
    ParseJsonFromMailSet(set, json);
    // SendRequest may discard this while the version is 0. The mail manager is told either way,
    // and it gets the record as passed in, not the Base64 form made for the server.
    sendXmlSettingsAdd({{GetKeyForServer(set.user_name, true), json}});
    if (CAutoPtr<CEMailManage> mail = MailManage()) mail->UpdateEmailInfo(set);
}
