#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "ConfigFile.h"
#include "ShellHelpers.h"
#include "UserFolders.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// A file as the login window writes it: one address, two users.
const char* const kSample = R"({
  "SYS": [{
    "address": [
      {"ip": "im.example:5222", "toptime": "2026/01/02 03:04:05", "has_captcha": "0"},
      {"ip": "other:5222", "toptime": "2026/01/01 00:00:00", "has_captcha": "1", "inip": "i0", "outip": "o0"},
      {"ip": "other:5222", "toptime": "2026/01/01 00:00:00", "has_captcha": "1", "inip": "i1", "outip": "o1"}
    ],
    "default_address": {"ip": "im.example:5222"},
    "language": [],
    "default_language": "en_us",
    "select_windows_run": "0",
    "is_first_link_inputip": "0"
  }],
  "USR": [
    {"name": "li", "select_password": "0", "password": "", "skin": "blue", "photo": "p"},
    {"name": "Li", "select_password": "0", "password": "", "skin": "red"}
  ]
})";

// A file whose only setting is the language.
std::string SysSample(const char* language) {
    return std::string(R"({"SYS":[{"default_language":")") + language + R"("}],"USR":[]})";
}

class ConfigFile : public TempHome {
protected:
    // A Chinese desktop unless a test says otherwise: the language a first
    // start takes is the locale's.
    void SetUp() override {
        TempHome::SetUp();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        setenv("LANG", "zh_CN.UTF-8", 1);
    }
    std::string CfgPath() { return GetConfigFilePath(); }
    // Member names of an object, in order.
    std::string Keys(const std::string& name) {
        std::string text = ReadWholeFile(CfgPath());
        cJSON* root = cJSON_Parse(text.c_str());
        std::string keys;
        cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItem(root, "USR")) {
            if (name != cJSON_GetStringValue(cJSON_GetObjectItem(entry, "name"))) continue;
            for (cJSON* m = entry->child; m; m = m->next) keys += std::string(m->string) + ",";
            break;
        }
        cJSON_Delete(root);
        return keys;
    }
};

// Without the file a setting still makes the folders it lives in, also
// when they went after an earlier read.
TEST_F(ConfigFile, MissingFileMakesFolders) {
    const std::string conf = Path("data") + "/Vantro/conf";
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(Path("data") + "/Vantro");
        EXPECT_EQ(GetSysConfig("default_language"), "zh_cn") << round;
        EXPECT_TRUE(fs::is_directory(conf)) << round;
        EXPECT_EQ(GetSysConfig("select_windows_run"), "") << round;
        EXPECT_FALSE(fs::exists(conf + "/jy.cfg")) << round;
    }
}

// A first start (no file yet) speaks the desktop's language where the
// client has it: English under C, POSIX, an English or any other locale,
// Chinese under zh_* (traditional for Taiwan and Hong Kong); the default
// file says so, and so does the setting without a file.
TEST_F(ConfigFile, FirstStartTakesTheLocalesLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"C.UTF-8", "en_us"}, {"C", "en_us"},         {"POSIX", "en_us"},       {"en_GB.UTF-8", "en_us"},
        {"de_DE.UTF-8", "en_us"}, {"zh_CN.UTF-8", "zh_cn"}, {"zh_TW.UTF-8", "zh_tw"}, {"zh_HK.UTF-8", "zh_tw"},
    };
    for (const auto& [lang, code] : cases) {
        setenv("LANG", lang, 1);
        fs::remove(CfgPath());
        EXPECT_EQ(GetSysConfig("default_language"), code) << lang;
        ASSERT_EQ(EnsureConfigFile(), 1) << lang;
        EXPECT_EQ(GetSysConfig("default_language"), code) << lang;
        // Written once, it stays what it is under another locale.
        setenv("LANG", std::string(code) == "en_us" ? "zh_CN.UTF-8" : "C.UTF-8", 1);
        EXPECT_EQ(GetSysConfig("default_language"), code) << lang;
    }
}

TEST_F(ConfigFile, MissingFileDefaults) {
    EXPECT_EQ(CfgPath(), Path("data") + "/Vantro/conf/jy.cfg");
    EXPECT_EQ(GetSysConfig("default_language"), "zh_cn");
    EXPECT_EQ(GetSysConfig("select_windows_run"), "");
    EXPECT_EQ(GetUserConfig("li", "skin"), "");
    EXPECT_EQ(SetUserConfig("li", "skin", "x", ""), -1);
    EXPECT_EQ(SetAddressConfig("a", "b", "c"), "");
    EXPECT_FALSE(fs::exists(CfgPath()));  // setters never create it

    EXPECT_EQ(EnsureConfigFile(), 1);
    EXPECT_EQ(EnsureConfigFile(), 0);
    EXPECT_EQ(GetSysConfig("default_language"), "zh_cn");
    EXPECT_EQ(GetSysConfig("select_windows_run"), "1");
    struct stat st;
    ASSERT_EQ(stat(CfgPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(GetConfDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string text = ReadWholeFile(CfgPath());
    EXPECT_NE(text.find("中文(简体)"), std::string::npos);
    EXPECT_NE(text.find("\t"), std::string::npos);  // the formatted print
}

TEST_F(ConfigFile, EditRules) {
    WriteWholeFile(CfgPath(), kSample);
    // Lookups: member names without regard to case, values exactly.
    EXPECT_EQ(GetSysConfig("Default_Language"), "en_us");
    EXPECT_EQ(GetUserConfig("Li", "skin"), "red");
    EXPECT_EQ(GetUserConfig("li", "SKIN"), "blue");
    EXPECT_EQ(GetUserConfig("LI", "skin"), "");
    EXPECT_EQ(GetUserConfig("li", "default_language"), "en_us");

    // "select_password" also replaces "password"; both move to the end.
    ASSERT_EQ(SetUserConfig("li", "select_password", "1", "c2NyYW1ibGVk"), 0);
    EXPECT_EQ(Keys("li"), "name,skin,photo,select_password,password,");
    EXPECT_EQ(GetUserConfig("li", "password"), "c2NyYW1ibGVk");
    EXPECT_EQ(GetUserConfig("Li", "password"), "");

    // The two computer-wide keys go to "SYS"; SetUserConfigItem does not forward.
    ASSERT_EQ(SetUserConfig("li", "default_language", "zh_tw", ""), 0);
    EXPECT_EQ(GetSysConfig("default_language"), "zh_tw");
    ASSERT_EQ(SetUserConfigItem("li", "default_language", "x", ""), 0);
    EXPECT_EQ(GetSysConfig("default_language"), "zh_tw");
    EXPECT_EQ(GetUserConfig("li", "login_status"), "");
    ASSERT_EQ(SetUserConfigItem("li", "login_status", "away", ""), 0);
    EXPECT_EQ(GetUserConfig("li", "login_status"), "away");

    // Unknown name: reported as a failure, the file untouched.
    std::string before = ReadWholeFile(CfgPath());
    EXPECT_EQ(SetUserConfig("nobody", "skin", "x", ""), -1);
    EXPECT_EQ(SetUserConfigItem("nobody", "login_status", "away", ""), -1);
    EXPECT_EQ(SetUserConfig("nobody", "select_password", "1", "secret"), -1);
    EXPECT_EQ(ReadWholeFile(CfgPath()), before);
    EXPECT_EQ(GetUserConfig("nobody", "password"), "");

    // A key spelled in another case replaces every spelling of it.
    WriteWholeFile(CfgPath(), R"({"SYS":[{"Default_Language":"en_us","DEFAULT_LANGUAGE":"zh_tw"}],"USR":[]})");
    ASSERT_EQ(SetSysConfig("default_language", "zh_cn"), 0);
    EXPECT_EQ(GetSysConfig("DEFAULT_language"), "zh_cn");
    EXPECT_EQ(ReadWholeFile(CfgPath()).find("en_us"), std::string::npos);
    WriteWholeFile(CfgPath(), kSample);

    // Addresses: every matching entry is set, the last one is read.
    std::string in = "keep", out = "keep";
    GetAddressInOut("none:1", in, out);
    EXPECT_EQ(in + out, "keepkeep");
    GetAddressInOut("other:5222", in, out);
    EXPECT_EQ(in + out, "i1o1");
    SetAddressConfig("other:5222", "I", "O");
    GetAddressInOut("other:5222", in, out);
    EXPECT_EQ(in + out, "IO");
    EXPECT_EQ(GetAddressConfig("im.example:5222", "has_captcha"), "0");
    EXPECT_EQ(GetAddressConfig("im.example:5222", "inip"), "");

    // The autostart choice also switches the desktop entry.
    ASSERT_EQ(SetSysConfig("select_windows_run", "1"), 0);
    EXPECT_TRUE(fs::exists(GetUserAutostartPath()));
    ASSERT_EQ(SetSysConfig("select_windows_run", "0"), 0);
    EXPECT_FALSE(fs::exists(GetUserAutostartPath()));
    EXPECT_EQ(GetSysConfig("select_windows_run"), "0");
}

// Lookups keep the file they read; every change of the file is seen, also
// one that keeps its size and modification time, or comes within the clock
// tick of the read before.
TEST_F(ConfigFile, KeptReadsSeeEveryChange) {
    const auto backdate = [&] {
        const timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, CfgPath().c_str(), old, 0), 0);
    };
    WriteWholeFile(CfgPath(), SysSample("en_us"));
    EXPECT_EQ(GetSysConfig("default_language"), "en_us");
    WriteWholeFile(CfgPath(), SysSample("zh_tw"));  // at once, same size, same file
    EXPECT_EQ(GetSysConfig("default_language"), "zh_tw");

    backdate();
    EXPECT_EQ(GetSysConfig("default_language"), "zh_tw");
    WriteWholeFile(CfgPath(), SysSample("en_us"));
    backdate();  // the same stamp again: only the change time tells
    EXPECT_EQ(GetSysConfig("default_language"), "en_us");

    ASSERT_EQ(SetSysConfig("default_language", "zh_tw"), 0);  // a new file renamed into place
    EXPECT_EQ(GetSysConfig("default_language"), "zh_tw");
    fs::remove(CfgPath());
    EXPECT_EQ(GetSysConfig("default_language"), "zh_cn");
}

// The kept copy follows the data root the environment names, also back to
// a root whose file changed while another was read, and a conf folder
// removed and made again.
TEST_F(ConfigFile, KeptReadsFollowTheRootAndItsFolder) {
    const std::string first = getenv("XDG_DATA_HOME");
    const std::string firstPath = CfgPath();
    WriteWholeFile(firstPath, SysSample("en_us"));
    EXPECT_EQ(GetSysConfig("default_language"), "en_us");

    setenv("XDG_DATA_HOME", Path("other").c_str(), 1);
    WriteWholeFile(CfgPath(), SysSample("zh_tw"));
    EXPECT_EQ(GetSysConfig("default_language"), "zh_tw");
    WriteWholeFile(firstPath, SysSample("zh_cn"));
    EXPECT_EQ(GetSysConfig("default_language"), "zh_tw");

    setenv("XDG_DATA_HOME", first.c_str(), 1);
    EXPECT_EQ(GetSysConfig("default_language"), "zh_cn");
    fs::remove_all(GetConfDir());
    WriteWholeFile(CfgPath(), SysSample("en_us"));
    EXPECT_EQ(GetSysConfig("default_language"), "en_us");
}

// A child made by fork reads the file for itself and leaves its parent's
// news of changes to the parent.
TEST_F(ConfigFile, AForkedChildLeavesTheParentsWatchAlone) {
    WriteWholeFile(CfgPath(), SysSample("en_us"));
    EXPECT_EQ(GetSysConfig("default_language"), "en_us");
    WriteWholeFile(CfgPath(), SysSample("zh_tw"));
    const pid_t pid = fork();
    if (pid == 0) _exit(GetSysConfig("default_language") == "zh_tw" ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetSysConfig("default_language"), "zh_tw");
}

TEST_F(ConfigFile, ByteOrderMarkIsSkipped) {
    WriteWholeFile(CfgPath(), "\xEF\xBB\xBF" + std::string(kSample));
    EXPECT_EQ(GetUserConfig("Li", "skin"), "red");
    ASSERT_EQ(SetUserConfig("Li", "skin", "green", ""), 0);
    std::string text = ReadWholeFile(CfgPath());
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");  // written without a mark
    EXPECT_EQ(GetUserConfig("Li", "skin"), "green");
    EXPECT_EQ(GetUserConfig("li", "skin"), "blue");
}

TEST_F(ConfigFile, UnparsableFileIsKeptAside) {
    const std::string broken = "{\"USR\": [ {\"name\": \"li\", \"password\": \"x\"";
    WriteWholeFile(CfgPath(), broken);
    EXPECT_EQ(GetUserConfig("li", "password"), "");
    EXPECT_EQ(GetSysConfig("default_language"), "");
    EXPECT_EQ(SetUserConfig("li", "skin", "x", ""), -1);
    EXPECT_EQ(ReadWholeFile(CfgPath()), broken);  // setters leave it alone

    EXPECT_EQ(EnsureConfigFile(), 1);
    EXPECT_EQ(GetSysConfig("default_language"), "zh_cn");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(GetConfDir())) {
        std::string name = e.path().filename().string();
        if (name.rfind("jy.cfg.broken-", 0) == 0) {
            ++aside;
            EXPECT_EQ(ReadWholeFile(e.path().string()), broken);
        }
    }
    EXPECT_EQ(aside, 1);
    // A second broken file gets a name of its own.
    WriteWholeFile(CfgPath(), "not json");
    EXPECT_EQ(EnsureConfigFile(), 1);
    aside = 0;
    for (const auto& e : fs::directory_iterator(GetConfDir()))
        if (e.path().filename().string().rfind("jy.cfg.broken-", 0) == 0) ++aside;
    EXPECT_EQ(aside, 2);
}

// Text that starts like JSON but is not the configuration object is never
// taken as usable: readers see nothing, edits fail and leave it alone, and
// the default only replaces it after it was kept aside unchanged.
TEST_F(ConfigFile, ShapesThatAreNotTheConfigurationAreKeptAside) {
    const std::string valid = R"({"SYS":[{"default_language":"en_us"}],"USR":[{"name":"li","skin":"blue"}]})";
    // language: what the fresh file keeps of what could be read ("zh_cn":
    // nothing, the default).
    const struct {
        const char* what;
        std::string text;
        const char* language;
    } cases[] = {
        {"empty object", "{}", "zh_cn"},
        {"array", "[{\"SYS\":[],\"USR\":[]}]", "zh_cn"},
        {"string", "\"SYS USR\"", "zh_cn"},
        {"number then binary", std::string("1\0\xff\xfe\x01\x02" "binary", 12), "zh_cn"},
        {"object then junk", valid + "\n\x7f\x45\x4c\x46junk", "en_us"},
        {"two objects", valid + valid, "en_us"},
        {"object, NUL, junk", valid + std::string("\0{\"x\":1}", 8), "en_us"},
        {"SYS not a list", R"({"SYS":{"default_language":"en_us"},"USR":[]})", "zh_cn"},
        {"USR missing", R"({"SYS":[{"default_language":"en_us"}]})", "en_us"},
        {"USR not a list", R"({"SYS":[{}],"USR":"li"})", "zh_cn"},
        {"empty file", "", "zh_cn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(GetConfDir());
        WriteWholeFile(CfgPath(), c.text);
        EXPECT_EQ(GetSysConfig("default_language"), "");
        EXPECT_EQ(GetUserConfig("li", "skin"), "");
        EXPECT_EQ(SetUserConfig("li", "skin", "red", ""), -1);
        EXPECT_EQ(SetSysConfig("default_language", "zh_tw"), -1);
        EXPECT_EQ(SetAddressMembers("a:1", {{"has_captcha", "1"}}), false);
        EXPECT_EQ(ReadWholeFile(CfgPath()), c.text);

        EXPECT_EQ(EnsureConfigFile(), 1);
        EXPECT_EQ(GetSysConfig("default_language"), c.language);
        int aside = 0;
        for (const auto& e : fs::directory_iterator(GetConfDir())) {
            if (e.path().filename().string().rfind("jy.cfg.broken-", 0) != 0) continue;
            ++aside;
            EXPECT_EQ(ReadWholeFile(e.path().string()), c.text);
            EXPECT_EQ(ConfigSetAsideName(), e.path().string());
        }
        EXPECT_EQ(aside, 1);
    }
    // The real thing, blanks after it included, is used as it is.
    fs::remove_all(GetConfDir());
    WriteWholeFile(CfgPath(), valid + " \r\n\t\n");
    EXPECT_EQ(EnsureConfigFile(), 0);
    EXPECT_EQ(GetUserConfig("li", "skin"), "blue");
    EXPECT_EQ(SetUserConfig("li", "skin", "red", ""), 0);
    EXPECT_EQ(GetUserConfig("li", "skin"), "red");
}

// A writer killed between creating its temporary copy and renaming it left
// the copy (with a remembered password) behind: the next locked access
// removes it, and only it.
TEST_F(ConfigFile, StaleTemporaryCopiesAreRemovedUnderTheLock) {
    WriteWholeFile(CfgPath(), kSample);
    const std::string dir = GetConfDir();
    const std::string stale[] = {dir + ".jy.cfg.a1B2c3", dir + ".jy.Zz9y8X"};  // this build's and earlier builds'
    const std::string kept[] = {dir + ".jy.cfg.toolongname", dir + ".scramble.key.a1B2c3", dir + "jy.cfg.lock"};
    for (const std::string& p : stale) WriteWholeFile(p, "{\"USR\":[{\"password\":\"secret\"}]}");
    for (const std::string& p : kept) WriteWholeFile(p, "other");
    fs::create_directory(dir + ".jy.cfg.folder");  // not a file of ours

    ASSERT_EQ(SetUserConfig("li", "skin", "green", ""), 0);
    for (const std::string& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const std::string& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(dir + ".jy.cfg.folder"));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(ReadWholeFile(e.path().string()).find("secret"), std::string::npos) << e.path();

    // The first access of a session (making sure there is a file) does it too.
    WriteWholeFile(stale[0], "secret");
    EXPECT_EQ(EnsureConfigFile(), 0);
    EXPECT_FALSE(fs::exists(stale[0]));
}

TEST_F(ConfigFile, TextFilesAndPrompts) {
    std::string out = "pre:";
    EXPECT_EQ(ReadTextFile(Path("none"), out), -1);
    EXPECT_EQ(WriteTextFile("", "x"), -1);
    EXPECT_EQ(WriteTextFile(Path("t.txt"), nullptr), -1);
    EXPECT_EQ(WriteTextFile(Path("t.txt"), "body"), 0);
    EXPECT_EQ(ReadTextFile(Path("t.txt"), out), 0);
    EXPECT_EQ(out, "pre:body");  // appended

    WriteWholeFile(Path("p.ini"),
                   "\xEF\xBB\xBF; comment\n[zh_cn]\nnotice_send=已发送\r\n[EN_US]\n  Notice_Send = \"Sent \" \r\n"
                   "empty=\n");
    EXPECT_EQ(ReadIniString(Path("p.ini"), "zh_cn", "notice_send"), "已发送");
    EXPECT_EQ(ReadIniString(Path("p.ini"), "en_us", "notice_send"), "Sent ");
    EXPECT_EQ(ReadIniString(Path("p.ini"), "en_us", "empty"), "");
    EXPECT_EQ(ReadIniString(Path("p.ini"), "zh_tw", "notice_send"), "");
    EXPECT_EQ(ReadIniString(Path("none.ini"), "zh_cn", "x"), "");
    WriteWholeFile(Path("long.ini"), "[a]\nk=" + std::string(3000, 'v') + "\n");
    EXPECT_EQ(ReadIniString(Path("long.ini"), "a", "k").size(), 1023u);
}

// Each language's section holds every key the program reads and every key
// of the others; the English texts hold no Chinese, the traditional ones no
// simplified-only character (the list the globalization test reads).
TEST(PromptFile, ShippedTextsForEveryLanguage) {
    const char* program = getenv("VANTRO_PROGRAM_DIR");
    const char* source = getenv("VANTRO_SOURCE_DIR");
    if (!program || !source) GTEST_SKIP() << "run through ctest";
    std::string file = std::string(program) + "/jypromptfile.ini";
    std::set<std::string> keys = {"ImageTooSize", "pic_send_by_file", "view_pic_error", "file_delete_error",
                                  "FileNameSizeTooLength", "pic_ext_error", "delete_usr", "file_up_error", "notice_send",
                                  "notice_name", "notice_edit", "not_up_null_file", "file_size_too", "file_down_error",
                                  "not_find_open_exe", "not_find_file_or_dir", "replace_connection", "user_delete",
                                  "user_disable", "server_sync", "server_sync_login", "server_kick"};
    std::istringstream lines(ReadWholeFile(file));
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (!line.empty() && line[0] != ';' && line[0] != '[' && eq != std::string::npos) keys.insert(line.substr(0, eq));
    }
    std::string simplified;
    std::istringstream list(ReadWholeFile(std::string(source) + "/tests/platform/globalization/simplified_only.txt"));
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#') simplified += line;
    ASSERT_GT(simplified.size(), 300u);
    for (const std::string& key : keys) {
        for (const char* language : {"zh_cn", "zh_tw", "en_us"})
            EXPECT_NE(ReadIniString(file, language, key), "") << language << " " << key;
        // Every character of these texts is ASCII or three bytes of UTF-8
        // (CJK and its punctuation start with 0xE2 to 0xEF).
        const std::string en = ReadIniString(file, "en_us", key), tw = ReadIniString(file, "zh_tw", key);
        EXPECT_TRUE(std::none_of(en.begin(), en.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0xE3 && static_cast<unsigned char>(c) <= 0xE9;
        })) << "Chinese in en_us " << key << ": " << en;
        for (size_t i = 0; i + 3 <= tw.size(); ++i) {
            if ((static_cast<unsigned char>(tw[i]) & 0xF0) != 0xE0) continue;
            const std::string c = tw.substr(i, 3);
            for (size_t k = 0; k + 3 <= simplified.size(); k += 3)
                EXPECT_NE(simplified.compare(k, 3, c), 0) << "simplified " << c << " in zh_tw " << key << ": " << tw;
            i += 2;
        }
    }
}

}  // namespace
