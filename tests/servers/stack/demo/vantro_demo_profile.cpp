// Prepares a client's own configuration for the demo company, as a user
// would through the login page: the demo server's address as the default
// one, the demo CA named as the company's CA, the demo's cloud service, and
// the demo user remembered.
// Runs with the client's HOME and XDG folders, so the file and its key
// table are the ones the client will read.
//
//   vantro_demo_profile --info DEMO_INFO --user NAME [--remember]
//   vantro_demo_profile --server HOST[:PORT]       (a company's server)
//
// --remember also stores the password (scrambled, as the login page's
// "remember password" does) and turns on automatic login: for a client that
// runs where nobody can type.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "Codecs.h"
#include "ConfigFile.h"
#include "TextHelpers.h"

namespace {

std::string Option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return std::string();
}

bool Flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

std::map<std::string, std::string> ReadInfo(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Sets a string member, replacing one of any case.
void Set(cJSON* object, const char* key, const std::string& value) {
    cJSON* old = nullptr;
    cJSON* item = nullptr;
    cJSON_ArrayForEach(item, object) {
        if (item->string && strcasecmp(item->string, key) == 0) old = item;
    }
    if (old) cJSON_DeleteItemFromObjectCaseSensitive(object, old->string);
    cJSON_AddStringToObject(object, key, value.c_str());
}

std::string Get(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    return cJSON_IsString(item) ? item->valuestring : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string infoFile = Option(argc, argv, "--info");
    const std::string server = Option(argc, argv, "--server");
    const std::string user = Option(argc, argv, "--user");
    const bool remember = Flag(argc, argv, "--remember") && !user.empty();
    if (infoFile.empty() == server.empty() || (!infoFile.empty() && user.empty())) {
        std::fprintf(stderr,
                     "usage: vantro_demo_profile --info DEMO_INFO --user NAME [--remember]\n"
                     "       vantro_demo_profile --server HOST[:PORT]\n");
        return 2;
    }
    std::map<std::string, std::string> info;
    if (!infoFile.empty()) {
        info = ReadInfo(infoFile);
        if (info["host"].empty() || info["port"].empty() || info["ca"].empty()) {
            std::fprintf(stderr, "vantro_demo_profile: %s is not a demo server's info file\n", infoFile.c_str());
            return 1;
        }
    } else {
        const size_t colon = server.rfind(':');
        info["host"] = server.substr(0, colon);
        info["port"] = colon == std::string::npos ? "5222" : server.substr(colon + 1);
        if (info["host"].empty() || info["port"].empty() ||
            info["port"].find_first_not_of("0123456789") != std::string::npos) {
            std::fprintf(stderr, "vantro_demo_profile: --server takes HOST or HOST:PORT\n");
            return 2;
        }
    }
    const int made = EnsureConfigFile();
    if (made < 0) {
        std::fprintf(stderr, "vantro_demo_profile: cannot make %s\n", GetConfigFilePath().c_str());
        return 1;
    }
    std::string stored;
    if (remember && !ScrambleText(info["password"], stored)) {
        std::fprintf(stderr, "vantro_demo_profile: cannot store the password\n");
        return 1;
    }
    const std::string address = info["host"] + ":" + info["port"];
    const std::string now = GetNowTimeString();
    const bool ok = EditConfigFile([&](cJSON* root) {
        cJSON* sys = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "SYS"), 0);
        cJSON* users = cJSON_GetObjectItem(root, "USR");
        if (!cJSON_IsObject(sys) || !cJSON_IsArray(users)) return false;
        // The address list keeps other servers; the demo's own entry is
        // replaced (its port changes from run to run).
        cJSON* list = cJSON_GetObjectItem(sys, "address");
        if (!cJSON_IsArray(list)) {
            cJSON_DeleteItemFromObject(sys, "address");
            list = cJSON_AddArrayToObject(sys, "address");
        }
        for (int i = cJSON_GetArraySize(list) - 1; i >= 0; --i) {
            const std::string ip = Get(cJSON_GetArrayItem(list, i), "ip");
            if (ip.rfind(info["host"] + ":", 0) == 0) cJSON_DeleteItemFromArray(list, i);
        }
        cJSON* entry = cJSON_CreateObject();
        Set(entry, "ip", address);
        Set(entry, "toptime", now);
        Set(entry, "has_captcha", "0");
        cJSON_AddItemToArray(list, entry);
        cJSON* def = cJSON_GetObjectItem(sys, "default_address");
        if (!cJSON_IsObject(def)) {
            cJSON_DeleteItemFromObject(sys, "default_address");
            def = cJSON_AddObjectToObject(sys, "default_address");
        }
        Set(def, "ip", address);
        if (!info["ca"].empty()) Set(sys, "ca_file", info["ca"]);
        // The demo's stand-in for the maker's cloud service.
        if (!info["cloud"].empty()) Set(sys, "cloud_service_url", info["cloud"]);
        if (made == 1) {
            // A new file (in the desktop's language, as the client's own
            // first start makes it): not among the programs started with
            // the desktop. Later runs keep what the user chose.
            Set(sys, "select_windows_run", "0");
        }

        if (user.empty()) return true;
        cJSON* mine = nullptr;
        cJSON* item = nullptr;
        cJSON_ArrayForEach(item, users) {
            if (Get(item, "name") == user) mine = item;
        }
        if (!mine) {
            mine = cJSON_CreateObject();
            // The members the login writes for a new user.
            Set(mine, "name", user);
            Set(mine, "password_savestype", "1");
            Set(mine, "login_status", "1");
            Set(mine, "photo", "css/images/person");
            Set(mine, "open_oa", "0");
            Set(mine, "skin", "blue");
            Set(mine, "jid", "");
            cJSON_AddItemToArray(users, mine);
        }
        Set(mine, "select_login", remember ? "1" : "0");
        Set(mine, "select_password", remember ? "1" : "0");
        Set(mine, "password", stored);
        Set(mine, "toptime", now);
        return true;
    });
    std::fill(stored.begin(), stored.end(), '\0');
    if (!ok) {
        std::fprintf(stderr, "vantro_demo_profile: cannot write %s\n", GetConfigFilePath().c_str());
        return 1;
    }
    std::printf("%s\n", GetConfigFilePath().c_str());
    return 0;
}
