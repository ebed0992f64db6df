// The language of the user's locale, for a start without a setting of its
// own (the client's first start, the uninstaller). Header only: the
// configuration file's helpers, built into every deliverable, use it without
// the texts' library.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>

namespace locale_language {

// "ll_CC.charset@modifier" (or "ll"); true when it names Chinese.
inline bool IsChinese(const std::string& locale) {
    return locale.rfind("zh", 0) == 0 && (locale.size() == 2 || !isalpha(static_cast<unsigned char>(locale[2])));
}

inline bool IsTraditional(const std::string& locale) {
    for (const char* where : {"zh_TW", "zh_HK", "zh_MO", "zh-TW", "zh-HK", "zh-MO"})
        if (locale.rfind(where, 0) == 0) return true;
    return locale.find("Hant") != std::string::npos;
}

}  // namespace locale_language

// The locale is LC_ALL, else LC_MESSAGES, else LANG (the first one set), and
// unless it is "C" or "POSIX" the first entry of LANGUAGE goes before it.
// Chinese of Taiwan, Hong Kong or Macau (or in traditional characters) is
// "zh_tw", other Chinese "zh_cn", anything else, the "C" locale and none at
// all "en_us".
inline const char* LocaleLanguageCode() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (locale.empty() || locale == "C" || locale.rfind("C.", 0) == 0 || locale == "POSIX") return "en_us";
    if (const char* list = getenv("LANGUAGE"); list && *list) {
        const std::string first = std::string(list).substr(0, std::string(list).find(':'));
        if (!first.empty()) locale = first;
    }
    if (!locale_language::IsChinese(locale)) return "en_us";
    return locale_language::IsTraditional(locale) ? "zh_tw" : "zh_cn";
}
