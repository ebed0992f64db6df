// The login window's part of jy.cfg: the default content, the JSON for the
// login page, the system options, the saved users and addresses. Every edit
// is a locked read-modify-write of the whole file (EditConfigFile), so edits
// from the page, the session and the main program never lose each other.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Codecs.h"
#include "ConfigFile.h"
#include "LoginWndManage.h"
#include "ShellHelpers.h"
#include "Wirelink.h"
#include "globalization.h"

namespace {

// Frees a whole parsed tree with its root, so the early returns below need no clean-up of their
// own. Items reached through the tree are borrowed and die with it.
struct JsonDeleter {
    void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// cJSON_Print allocates the text and the caller must free it; a failed print gives an empty string
// instead of a null pointer.
std::string Print(const cJSON* root) {
    char* printed = cJSON_Print(root);
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    return text;
}

// The options sit in the first element of the "SYS" array, not in "SYS" itself. Returns a borrowed
// pointer into root, or null when the array is missing, empty or does not begin with an object.
cJSON* SysObject(cJSON* root) {
    cJSON* sys = cJSON_GetObjectItem(root, "SYS");
    cJSON* first = cJSON_IsArray(sys) ? cJSON_GetArrayItem(sys, 0) : nullptr;
    return cJSON_IsObject(first) ? first : nullptr;
}

// A missing member and one that is not a string both read as empty, so a caller cannot tell them
// from a stored empty text.
std::string Member(const cJSON* object, const char* key) {
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(object, key));
    return text ? text : std::string();
}

// Unlike Member, this needs a real string: a missing member does not equal an empty value, and the
// JSON number 1 does not match "1".
bool HasMember(const cJSON* object, const char* key, const std::string& value) {
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(object, key));
    return text && value == text;
}

// Replacing a key: its first item (any spelling) goes, the new one is
// appended at the end of the object.
void Replace(cJSON* object, const char* key, cJSON* item) {
    cJSON_DeleteItemFromObject(object, key);
    cJSON_AddItemToObject(object, key, item);
}

// The text is copied into the new item, so value need not outlive the call.
void Replace(cJSON* object, const char* key, const std::string& value) {
    Replace(object, key, cJSON_CreateString(value.c_str()));
}

// The first entry of a list whose member key equals value.
cJSON* FindEntry(cJSON* list, const char* key, const std::string& value) {
    // Without this check an object would be walked like a list, since cJSON chains the members of
    // both in the same way. The entry returned still belongs to the list.
    if (!cJSON_IsArray(list)) return nullptr;
    cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
        if (cJSON_IsObject(entry) && HasMember(entry, key, value)) return entry;
    }
    return nullptr;
}

// The three languages of the default content.
cJSON* DefaultLanguages() {
    // def frees the parsed tree when this function returns, so the list is handed out as a deep
    // copy. The caller owns it and gives it to a tree through Replace.
    JsonPtr def(cJSON_Parse(MakeDefaultConfigText().c_str()));
    cJSON* languages = def ? cJSON_GetObjectItem(SysObject(def.get()), "language") : nullptr;
    return languages ? cJSON_Duplicate(languages, true) : cJSON_CreateArray();
}

// A list with fewer than three languages counts as damaged. GetConfJson asks twice: once for the
// copy it sends to the page and once more inside the locked edit of the file.
bool LanguagesNeedRepair(cJSON* sys) {
    cJSON* languages = cJSON_GetObjectItem(sys, "language");
    return !cJSON_IsArray(languages) || cJSON_GetArraySize(languages) < 3;
}

// The members of a "USR" entry that go to the page. The stored jid and password_savestype are not
// among them, so a tree built from these must not be written back to the file.
struct SavedUser {
    std::string selectLogin, selectPassword, name, password, loginStatus, photo, openOa, skin, topTime;
};

SavedUser ReadSavedUser(const cJSON* entry) {
    SavedUser u;
    u.selectLogin = Member(entry, "select_login");
    u.selectPassword = Member(entry, "select_password");
    u.name = Member(entry, "name");
    u.password = Member(entry, "password");
    u.loginStatus = Member(entry, "login_status");
    u.photo = Member(entry, "photo");
    u.openOa = Member(entry, "open_oa");
    u.skin = Member(entry, "skin");
    u.topTime = Member(entry, "toptime");
    // Type "1" marks a password that went through ScrambleText, as SetUsrCfg stores it. If it
    // cannot be turned back it becomes empty, so the page does not offer the scrambled text as a
    // password. With another type or none, the stored text is used as it is.
    const cJSON* saveType = cJSON_GetObjectItem(entry, "password_savestype");
    if (saveType && !u.password.empty() && HasMember(entry, "password_savestype", "1")) {
        std::string plain;
        u.password = UnscrambleText(u.password, plain) ? plain : std::string();
    }
    return u;
}

// Builds the page's view of one user. The password in it is already plain, and the caller owns the
// object until it is added to an array.
cJSON* SavedUserObject(const SavedUser& u) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "select_login", u.selectLogin.c_str());
    cJSON_AddStringToObject(o, "select_password", u.selectPassword.c_str());
    cJSON_AddStringToObject(o, "name", u.name.c_str());
    cJSON_AddStringToObject(o, "password", u.password.c_str());
    cJSON_AddStringToObject(o, "login_status", u.loginStatus.c_str());
    cJSON_AddStringToObject(o, "photo", u.photo.c_str());
    cJSON_AddStringToObject(o, "open_oa", u.openOa.c_str());
    cJSON_AddStringToObject(o, "skin", u.skin.c_str());
    cJSON_AddStringToObject(o, "toptime", u.topTime.c_str());
    return o;
}

}  // namespace

std::string CLoginWndManage::GetDefaultCfg() {
    // Also keeps an unreadable file aside instead of overwriting it.
    EnsureConfigFile();
    return MakeDefaultConfigText();
}

// Returns the JSON unchanged when no file was set aside, no interface texts are loaded, or the
// text does not parse to an object. The page therefore gets its configuration even when the notice
// cannot be added.
std::string CLoginWndManage::SetAsideWord(std::string json) {
    // An unreadable file kept aside is said on the page, with its name.
    const std::string aside = ConfigSetAsideName();
    CGlobalization* texts = GetGlobalizationObj();
    if (aside.empty() || !texts) return json;
    JsonPtr root(cJSON_Parse(json.c_str()));
    if (!cJSON_IsObject(root.get())) return json;
    cJSON_AddStringToObject(root.get(), "cfg_set_aside",
                            WideToUtf8(texts->CLoginWndManage_ConfigSetAside_1(Utf8ToWide(aside))).c_str());
    return Print(root.get());
}

// Builds the page's JSON from a parsed copy of the file: languages repaired, passwords readable,
// users sorted. As side effects it takes the default address as the current server and reports the
// default language to the main program. The early returns with default content skip both.
std::string CLoginWndManage::GetConfJson() {
    const int ensured = EnsureConfigFile();
    if (ensured < 0) return SetAsideWord(MakeDefaultConfigText());
    std::string text;
    if (ReadTextFile(GetConfigFilePath(), text) != 0) return SetAsideWord(MakeDefaultConfigText());
    // Written afresh with nothing kept (a first start, or nothing could be
    // read of an unreadable file): the default as it is. Else the file is
    // read as any other: it keeps what could be read of an unreadable one.
    if (ensured == 1 && text == MakeDefaultConfigText()) return SetAsideWord(text);
    JsonPtr root(cJSON_Parse(text.c_str()));
    if (!cJSON_IsObject(root.get())) return MakeDefaultConfigText();

    cJSON* sys = SysObject(root.get());
    const std::string defaultAddress = sys ? Member(cJSON_GetObjectItem(sys, "default_address"), "ip") : "";
    const bool repair = sys && LanguagesNeedRepair(sys);
    if (repair) Replace(sys, "language", DefaultLanguages());

    // Times are compared as text in the sort below, so the order follows the clock only while the
    // stored form sorts that way. An entry without a toptime sorts last.
    std::vector<SavedUser> users;
    cJSON* list = cJSON_GetObjectItem(root.get(), "USR");
    cJSON* entry = nullptr;
    // A missing "USR" list runs this loop zero times, and the page then gets an empty array.
    cJSON_ArrayForEach(entry, list) {
        if (cJSON_IsObject(entry)) users.push_back(ReadSavedUser(entry));
    }
    // The last login first; equal times keep the file's order.
    std::stable_sort(users.begin(), users.end(),
                     [](const SavedUser& a, const SavedUser& b) { return a.topTime > b.topTime; });
    cJSON* sorted = cJSON_CreateArray();
    for (const SavedUser& u : users) cJSON_AddItemToArray(sorted, SavedUserObject(u));
    // From here the tree holds readable passwords. It is only printed for the page; the repair
    // further down edits the file's own content instead of saving this tree.
    Replace(root.get(), "USR", sorted);
    std::string json = SetAsideWord(Print(root.get()));
    // Overwrites the decoded passwords in the vector before its memory is given back.
    for (SavedUser& u : users) std::fill(u.password.begin(), u.password.end(), '\0');

    if (!defaultAddress.empty()) {
        // Splits "host:port" at the first colon: "srv:7222" gives the host "srv" and the port
        // 7222.
        const size_t colon = defaultAddress.find(':');
        std::lock_guard<std::mutex> g(m_lock);
        m_serverHost = defaultAddress.substr(0, colon);
        m_serverPort = std::atoi(colon == std::string::npos ? defaultAddress.c_str()
                                                            : defaultAddress.c_str() + colon + 1);
    }
    if (repair) {
        // Only the language list changes on disk; the saved users stay as stored.
        EditConfigFile([](cJSON* current) {
            // Tested again because the file may have been edited between the read above and this
            // locked edit; a list that is complete by now is left alone.
            cJSON* s = SysObject(current);
            if (!s || !LanguagesNeedRepair(s)) return false;
            Replace(s, "language", DefaultLanguages());
            return true;
        });
    }
    // sys still points into root, which lives until the return; only its language list and the
    // user list were replaced.
    const std::string language = sys ? Member(sys, "default_language") : std::string();
    CallMain("language_set_default", const_cast<char*>(language.c_str()), 0);
    return json;
}

// Stores the page's connection settings, first in memory and then in the file. When the edit fails
// the result is -1, the new address still serves this run, and neither the language nor the
// autostart setting is applied.
int CLoginWndManage::SetSysCfg(const std::string& host, const std::string& port, const std::string& language,
                               const std::string& autostart, const std::string& firstInput) {
    // The port is normalised through a number before it becomes part of the address: "07222" and
    // "7222" both give 7222, so they share one entry.
    const int portNumber = std::atoi(port.c_str());
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_serverHost = host;
        m_serverPort = portNumber;
    }
    // The same text the login looks its address entry up with.
    const std::string address = host + ":" + std::to_string(portNumber);
    const std::string now = GetNowTimeString();
    const bool ok = EditConfigFile([&](cJSON* root) {
        cJSON* sys = SysObject(root);
        if (!sys) return false;
        cJSON* list = cJSON_GetObjectItem(sys, "address");
        if (!cJSON_IsArray(list)) {
            list = cJSON_CreateArray();
            Replace(sys, "address", list);
        }
        // A known address only gets a new time and keeps its other members, among them the
        // has_captcha value that Login looks up. A new address starts with "0" there.
        if (cJSON* entry = FindEntry(list, "ip", address)) {
            Replace(entry, "toptime", now);
        } else {
            cJSON* added = cJSON_CreateObject();
            cJSON_AddStringToObject(added, "ip", address.c_str());
            cJSON_AddStringToObject(added, "toptime", now.c_str());
            cJSON_AddStringToObject(added, "has_captcha", "0");
            cJSON_AddItemToArray(list, added);
        }
        cJSON* def = cJSON_GetObjectItem(sys, "default_address");
        // An existing object is reused, so members other than "ip" survive the change.
        if (!cJSON_IsObject(def)) {
            def = cJSON_CreateObject();
            Replace(sys, "default_address", def);
        }
        Replace(def, "ip", address);
        Replace(sys, "default_language", language);
        Replace(sys, "select_windows_run", autostart);
        Replace(sys, "is_first_link_inputip", firstInput);
        return true;
    });
    if (!ok) return -1;
    CallMain("language_set_default", const_cast<char*>(language.c_str()), 1);
    SetAutoRun(autostart == "1");
    return 0;
}

// Saves the user of the current login once the link is up. The inputs are copied under the lock
// first, so m_lock is not held during the file edit.
void CLoginWndManage::SetUsrCfg() {
    LoginInputs in;
    {
        std::lock_guard<std::mutex> g(m_lock);
        in = m_inputs;
    }
    std::string stored;
    // The stored password stays empty when it is not to be remembered, when none was typed, or
    // when scrambling fails. Plain text is not written in its place.
    if (in.remember != "0" && !in.password.empty() && !ScrambleText(in.password, stored)) stored.clear();
    const std::string jid = wirelink_getJid();
    const std::string now = GetNowTimeString();
    bool matched = false;
    bool hasSkin = false;
    std::string skin;
    const bool ok = EditConfigFile([&](cJSON* root) {
        // Cleared at the start of the edit, so that the results read after it describe this pass
        // over the file alone.
        matched = hasSkin = false;
        cJSON* list = cJSON_GetObjectItem(root, "USR");
        cJSON* entry = nullptr;
        // There is no break, so duplicates of the name are updated together, whereas FindEntry
        // stops at the first. Replace changes an entry's members and not the list, which keeps the
        // walk valid.
        cJSON_ArrayForEach(entry, list) {
            if (!cJSON_IsObject(entry) || !HasMember(entry, "name", in.name)) continue;
            matched = true;
            Replace(entry, "select_login", in.selectLogin);
            Replace(entry, "select_password", in.remember);
            Replace(entry, "password", stored);
            Replace(entry, "password_savestype", std::string("1"));
            Replace(entry, "login_status", in.status);
            Replace(entry, "open_oa", in.openOa);
            // The saved skin is carried out of the edit for m_skin. An entry without one leaves
            // m_skin as it was.
            if (cJSON_GetObjectItem(entry, "skin")) {
                hasSkin = true;
                skin = Member(entry, "skin");
            }
            Replace(entry, "toptime", now);
            Replace(entry, "jid", jid);
        }
        if (!matched) {
            cJSON* added = cJSON_CreateObject();
            // Only a new entry gets the default photo and skin; an existing one keeps what the
            // user chose.
            const std::pair<const char*, std::string> members[] = {
                {"select_login", in.selectLogin}, {"select_password", in.remember},
                {"name", in.name},                {"password", stored},
                {"password_savestype", "1"},      {"login_status", in.status},
                {"photo", "css/images/person"},   {"open_oa", in.openOa},
                {"skin", "blue"},                 {"toptime", now},
                {"jid", jid}};
            for (const auto& m : members) cJSON_AddStringToObject(added, m.first, m.second.c_str());
            cJSON_AddItemToArray(list, added);
        }
        return true;
    });
    // Both password copies are overwritten before the result is tested, so a failed edit clears
    // them too.
    std::fill(stored.begin(), stored.end(), '\0');
    std::fill(in.password.begin(), in.password.end(), '\0');
    if (!ok) return;
    std::lock_guard<std::mutex> g(m_lock);
    if (!matched)
        m_skin = "blue";
    else if (hasSkin)
        m_skin = skin;
}

// Changes the first entry with this name; an unknown name adds nothing.
void CLoginWndManage::SetUserPhoto(const std::string& name, const std::string& photo) {
    EditConfigFile([&](cJSON* root) {
        cJSON* entry = FindEntry(cJSON_GetObjectItem(root, "USR"), "name", name);
        if (!entry) return false;
        Replace(entry, "photo", photo);
        return true;
    });
}

// Changes the file only. m_skin keeps its value here, and SetUsrCfg takes over the saved skin at a
// login.
void CLoginWndManage::SetUserSkin(const std::string& name, const std::string& skin) {
    EditConfigFile([&](cJSON* root) {
        cJSON* entry = FindEntry(cJSON_GetObjectItem(root, "USR"), "name", name);
        if (!entry) return false;
        Replace(entry, "skin", skin);
        return true;
    });
}

// Removing a name that has no entry still counts as success; -1 means that the edit itself failed.
int CLoginWndManage::DeleteUsr(const std::string& name) {
    const bool ok = EditConfigFile([&](cJSON* root) {
        cJSON* list = cJSON_GetObjectItem(root, "USR");
        // The entry is unlinked before it is freed; freeing it in place would leave the list
        // pointing at released memory.
        if (cJSON* entry = FindEntry(list, "name", name)) cJSON_Delete(cJSON_DetachItemViaPointer(list, entry));
        return true;
    });
    return ok ? 0 : -1;
}

// Takes the address in the "host:port" form that SetSysCfg stores. The current server in memory is
// not changed.
int CLoginWndManage::DeleteIp(const std::string& address) {
    const bool ok = EditConfigFile([&](cJSON* root) {
        cJSON* sys = SysObject(root);
        if (!sys) return false;
        cJSON* list = cJSON_GetObjectItem(sys, "address");
        if (cJSON* entry = FindEntry(list, "ip", address)) cJSON_Delete(cJSON_DetachItemViaPointer(list, entry));
        cJSON* def = cJSON_GetObjectItem(sys, "default_address");
        // A deleted address must not remain the default. With an empty "ip", GetConfJson leaves
        // the current host and port alone.
        if (cJSON_IsObject(def) && HasMember(def, "ip", address)) Replace(def, "ip", std::string());
        return true;
    });
    return ok ? 0 : -1;
}
