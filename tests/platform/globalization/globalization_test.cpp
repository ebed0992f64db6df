/*
 * Checks how a language is chosen, from a code or from the locale variables, and that the texts of
 * the three languages are complete and kept apart. One table, AllTexts, pairs the name of each
 * text with a call that fetches it from a given language object. The names are compared with the
 * declarations read from the interface's header, and the calls are run against all three languages
 * to look at the characters they return. Those two tests read files from the source tree, so they
 * are skipped unless VANTRO_SOURCE_DIR is set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "globalization.h"

namespace {

// The code must match exactly: "EN_US" is not "en_us" and falls back to zh_cn, as do an unknown,
// an empty and a null code. The caller therefore gets an object in all of these cases.
TEST(Globalization, FactoryGivesTheObjectOfEachCodeAndZhCnOtherwise) {
    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {{"zh_cn", "zh_cn"}, {"zh_tw", "zh_tw"}, {"en_us", "en_us"},
                 {"fr_fr", "zh_cn"}, {"", "zh_cn"},      {nullptr, "zh_cn"},
                 {"EN_US", "zh_cn"}};
    for (const auto& c : cases) {
        // The factory hands over ownership, so the object is held in a unique_ptr.
        std::unique_ptr<CGlobalization> g(CreateGlobalization(c.code));
        ASSERT_NE(g, nullptr);
        // A null code is replaced before printing, since a null char pointer must not be streamed.
        EXPECT_STREQ(g->GetLanguageCode(), c.expected) << (c.code ? c.code : "(null)");
    }
    EXPECT_TRUE(IsKnownLanguageCode("zh_tw"));
    // The beginning of a known code is not enough.
    EXPECT_FALSE(IsKnownLanguageCode("zh"));
    EXPECT_FALSE(IsKnownLanguageCode(nullptr));
}

// Programs without a setting of their own speak the locale's language.
TEST(Globalization, TheLocaleNamesTheLanguage) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        const char* expected;
    } cases[] = {
        {"", "", "", "", "en_us"},
        {"", "", "C.UTF-8", "zh_CN", "en_us"},  // LANGUAGE counts for nothing in "C"
        {"", "", "POSIX", "", "en_us"},
        {"", "", "en_US.UTF-8", "", "en_us"},
        {"", "", "de_DE.UTF-8", "", "en_us"},
        {"", "", "zh_CN.UTF-8", "", "zh_cn"},
        {"", "", "zh_SG", "", "zh_cn"},
        {"", "", "zh_TW.UTF-8", "", "zh_tw"},
        {"", "", "zh_HK.Big5", "", "zh_tw"},
        {"", "", "en_US.UTF-8", "zh_TW:en", "zh_tw"},
        {"", "", "zh_CN.UTF-8", "en", "en_us"},
        {"", "zh_CN.UTF-8", "en_US.UTF-8", "", "zh_cn"},
        {"en_US.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8", "", "en_us"},
        {"", "", "zhx_XX", "", "en_us"},
    };
    for (const Case& c : cases) {
        // All four variables are written for each row, so neither the previous row nor the
        // environment of the test run can leak into a case.
        const std::pair<const char*, const char*> vars[] = {
            {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}, {"LANGUAGE", c.language}};
        for (const auto& [name, value] : vars) {
            // An empty cell means that the variable is absent, not that it is set to an empty
            // text.
            if (*value) setenv(name, value, 1);
            else unsetenv(name);
        }
        EXPECT_STREQ(LocaleLanguageCode(), c.expected) << c.lcAll << "|" << c.lcMessages << "|" << c.lang << "|" << c.language;
    }
}

// Every text of the interface, called as the client calls it.
struct Text {
    // The method's name as written in the source, which is what the header comparison and the
    // failure messages use.
    const char* name;
    // Takes the language as an argument, so one entry serves all three objects.
    std::function<std::wstring(const CGlobalization&)> get;
};
// Name and call come from the same token, so they cannot drift apart, and an entry for a method
// that the interface lacks does not compile.
#define NO_ARGS(m) Text{#m, [](const CGlobalization& g) { return g.m(); }}
// For methods with parameters. The sample values are plain ASCII without a percent sign, so a
// character that fails a check below comes from the text itself.
#define WITH_ARGS(m, ...) Text{#m, [](const CGlobalization& g) { return g.m(__VA_ARGS__); }}
const std::vector<Text>& AllTexts() {
    // Built at the first call and then shared, so the reference stays valid for the rest of the
    // run.
    static const std::vector<Text> texts = {
        NO_ARGS(Hubstage_SetPendingLocalizationText_1),
        NO_ARGS(Hubstage_SetPendingLocalizationText_2),
        NO_ARGS(Hubstage_SetPendingLocalizationText_3),
        NO_ARGS(Hubstage_SetPendingLocalizationText_4),
        NO_ARGS(Hubstage_SetPendingLocalizationText_5),
        NO_ARGS(Hubstage_SetPendingLocalizationText_6),
        NO_ARGS(Hubstage_SetPendingLocalizationText_7),
        NO_ARGS(Hubstage_SetPendingLocalizationText_8),
        NO_ARGS(Hubstage_SetPendingLocalizationText_9),
        NO_ARGS(Hubstage_SetPendingLocalizationText_10),
        NO_ARGS(Hubstage_SetPendingLocalizationText_11),
        NO_ARGS(Hubstage_OpenMain_1),
        NO_ARGS(Hubstage_WinMain_1),
        NO_ARGS(Hubstage_PopupMenu_1),
        NO_ARGS(Hubstage_PopupMenu_2),
        NO_ARGS(Hubstage_PopupMenu_3),
        NO_ARGS(Hubstage_PopupMenu_4),
        NO_ARGS(Hubstage_PopupMenu_5),
        NO_ARGS(Hubstage_NotifyShowModeChange_1),
        NO_ARGS(Hubstage_NotifyShowModeChange_2),
        NO_ARGS(Hubstage_MainCallbackFunc_2),
        NO_ARGS(Hubstage_MainCallbackFunc_3),
        NO_ARGS(Hubstage_MainCallbackFunc_4),
        NO_ARGS(Hubstage_WndProc_1),
        NO_ARGS(Hubstage_WndProc_2),
        WITH_ARGS(Hubstage_RegisterStoredHotKeys_1, L"Alt+D"),
        NO_ARGS(Hubstage_MyExitProcess_1),
        NO_ARGS(Hubstage_MyExitProcess_2),
        NO_ARGS(Hubstage_MyExitProcess_3),
        WITH_ARGS(Hubstage_MainCallbackFunc_5, L"x", 5222),
        WITH_ARGS(Hubstage_MainCallbackFunc_1, L"x"),
        NO_ARGS(Hubstage_MainCallbackFunc_6),
        NO_ARGS(Hubstage_MainCallbackFunc_7),
        NO_ARGS(Hubstage_MainCallbackFunc_8),
        NO_ARGS(Hubstage_OnManualUpdateOutcome_1),
        NO_ARGS(Hubstage_OnManualUpdateOutcome_2),
        NO_ARGS(Hubstage_OpenQ7FirstPage_1),
        NO_ARGS(Hubstage_RequestOaTicket_1),
        NO_ARGS(Hubstage_IconFlash_1),
        WITH_ARGS(Hubstage_RestartProgram_1, L"x"),
        WITH_ARGS(CMainPanelWndDLL_StoreWord_1, L"x"),
        WITH_ARGS(CMainPanelWndDLL_StoreWord_2, L"x"),
        WITH_ARGS(CMainPanelWndDLL_StoreWord_3, L"x", L"y"),
        WITH_ARGS(CMainPanelWndDLL_StoreWord_4, L"x"),
        WITH_ARGS(CMainPanelWndDLL_StoreWord_5, L"x"),
        WITH_ARGS(CLoginWndManage_ConfigSetAside_1, L"x"),
        NO_ARGS(Hubstage_SetFrameTitles_1),
        NO_ARGS(Hubstage_SetFrameTitles_2),
        NO_ARGS(Hubstage_SetFrameTitles_3),
        NO_ARGS(Hubstage_SetFrameTitles_4),
        NO_ARGS(Hubstage_SetFrameTitles_5),
        NO_ARGS(Hubstage_SetFrameTitles_6),
        NO_ARGS(Hubstage_SetFrameTitles_7),
        NO_ARGS(Hubstage_SetFrameTitles_8),
        NO_ARGS(Hubstage_SetFrameTitles_9),
        NO_ARGS(CChatWndManage_CChatWndManage_1),
        NO_ARGS(CChatWndManage_CChatWndManage_2),
        NO_ARGS(CChatWndManage_CallJsFunction_SetNewMessageCount_1),
        NO_ARGS(CChatWndManage_SaveAsGroupFile_1),
        NO_ARGS(CChatWndManage_DownLoadGroupFile_1),
        NO_ARGS(CChatHistoryWndManage_MyWndProc_1),
        NO_ARGS(CChatHistoryWndManage_MyWndProc_2),
        NO_ARGS(CChatHistoryWndManage_MyWndProc_3),
        NO_ARGS(CChatHistoryWndManage_MyWndProc_4),
        NO_ARGS(CChatHistoryWndManage_ViewImage_1),
        NO_ARGS(CChatWndManage_OpenExeFile_1),
        NO_ARGS(CChatWndManage_OpenExeFile_2),
        NO_ARGS(CChatHistoryWndManage_OpenExeFile_1),
        NO_ARGS(CChatHistoryWndManage_OpenExeFile_2),
        NO_ARGS(CChatWndManage_CallJsFunction_SetFileNotAccepted_1),
        NO_ARGS(CChatWndManage_CallJsFunction_SetFileNotAccepted_2),
        NO_ARGS(CChatWndManage_CallJsFunction_SetRecallNote_1),
        WITH_ARGS(CLoginWndManage_MyWndProc_1, L"x"),
        NO_ARGS(CLoginWndManage_ShowLinkCode_1),
        NO_ARGS(CLoginWndManage_ShowLinkCode_2),
        NO_ARGS(CLoginWndManage_ShowLinkCode_3),
        NO_ARGS(CSettingManage_GetFileSaveDirJson_1),
        NO_ARGS(CKvAdminWnd_GetUnitId_1),
        NO_ARGS(CFriendsManage_loadDb_1),
        NO_ARGS(CGroupManage_CreateDeptGroup_1),
        NO_ARGS(CGroupManage_CreateDeptGroup_2),
        NO_ARGS(CGroupManage_CreateDeptGroup_3),
        NO_ARGS(CGroupMainWnd_OpenCreateGroupWnd_1),
        NO_ARGS(CGroupMainWnd_ExitGroup_1),
        NO_ARGS(CGroupMainWnd_DeleteGroup_1),
        NO_ARGS(CUpdateGroupWnd_SelectGroupPhoto_1),
        NO_ARGS(CUpdateGroupWnd_SelectGroupPhoto_2),
        NO_ARGS(CGroupManage_HandleError_1),
        NO_ARGS(CNoticeWnd_OpenFile_1),
        NO_ARGS(CEMailInfoManage_ProcessEmail_1),
        NO_ARGS(CChatWndManage_SendCapture_1),
        NO_ARGS(CChatWndManage_SendCapture_2),
        NO_ARGS(CPicture_CreateWndAndWebView_1),
        NO_ARGS(CCapture_DrawTool_1),
        NO_ARGS(CCapture_DrawTool_2),
        NO_ARGS(CCapture_DrawTool_3),
        NO_ARGS(CCapture_DrawTool_4),
        NO_ARGS(CCapture_DrawTool_5),
        NO_ARGS(CCapture_DrawTool_6),
        NO_ARGS(Unsetter_Run_1),
        WITH_ARGS(Unsetter_Run_2, L"x"),
        NO_ARGS(Unsetter_Run_3),
        NO_ARGS(Unsetter_Run_4),
        NO_ARGS(Unsetter_Run_5),
        NO_ARGS(Unsetter_Run_6),
        WITH_ARGS(Unsetter_Run_7, L"x"),
        NO_ARGS(Unsetter_Run_8),
        WITH_ARGS(Unsetter_Run_9, L"x"),
        WITH_ARGS(Unsetter_Run_10, L"x"),
        WITH_ARGS(Unsetter_Run_11, L"x"),
        WITH_ARGS(Unsetter_Run_12, L"x"),
        WITH_ARGS(Unsetter_Run_13, L"x"),
        WITH_ARGS(Unsetter_Run_14, L"x"),
        WITH_ARGS(Unsetter_Run_15, L"x"),
        WITH_ARGS(Unsetter_Run_16, L"x"),
        WITH_ARGS(Unsetter_Run_17, L"x"),
        WITH_ARGS(Unsetter_Run_18, 2),
        WITH_ARGS(Unsetter_Run_19, L"x", L"y"),
        WITH_ARGS(Unsetter_Run_20, L"x"),
        NO_ARGS(Unsetter_Run_21),
        WITH_ARGS(Unsetter_Run_22, L"x"),
        NO_ARGS(Unsetter_Run_23),
        NO_ARGS(Unsetter_RefusalReason_1),
        NO_ARGS(Unsetter_RefusalReason_2),
        NO_ARGS(Unsetter_RefusalReason_3),
        NO_ARGS(Unsetter_RefusalReason_4),
        NO_ARGS(Unsetter_RefusalReason_5),
        NO_ARGS(Unsetter_RefusalReason_6),
        NO_ARGS(Unsetter_RefusalReason_7),
        NO_ARGS(Unsetter_RefusalReason_8),
        WITH_ARGS(Unsetter_DeleteContents_1, L"x"),
    };
    return texts;
}
#undef NO_ARGS
#undef WITH_ARGS

// A file that cannot be opened gives an empty string and no error, which is why the tests below
// check that what they read is not empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The ranges take in more than ideographs: the ideographic full stop U+3002 is in the first and
// the full-width comma U+FF0C in the last, so Chinese punctuation left in an English text is found
// too.
bool IsCjk(wchar_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

// UTF-8 of up to three bytes a character (the list's), as wide text.
std::wstring Wide(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The first byte tells how many follow: from 0xE0 two, from 0xC0 one, below that none. A
        // four byte character would be decoded wrongly, so the list must not hold one.
        int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t u = extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        // Each following byte adds six bits: E4 B8 AD starts as 4, becomes 0x138 and ends as
        // 0x4E2D. The size check stops a sequence cut off at the end of the text from reading past
        // it.
        for (int k = 1; k <= extra && i + k < s.size(); ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += static_cast<wchar_t>(u);
        // Steps over the whole character, the first byte and those that followed it.
        i += size_t(extra) + 1;
    }
    return out;
}

// The table above names every text the interface declares, so a new text
// is checked as soon as it exists.
TEST(Globalization, TheTableHoldsEveryTextOfTheInterface) {
    const char* source = getenv("VANTRO_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "run through ctest";
    const std::string header = ReadFile(std::string(source) + "/platform/globalization/globalization.h");
    // Cuts the header before the first language class, so that the names come from the interface's
    // own part.
    const std::string base = header.substr(0, header.find("class CLocalization_zh_cn"));
    std::set<std::string> declared, tested;
    // Matches the declaration as plain text, with single spaces and on one line; a text declared
    // in another layout would not be seen here. The group holds the method's name.
    const std::regex method(R"(virtual std::wstring (\w+)\()");
    // The iterator refers to base and method without copying them, so both are named variables
    // that outlive the loop.
    for (auto it = std::sregex_iterator(base.begin(), base.end(), method); it != std::sregex_iterator(); ++it)
        declared.insert((*it)[1]);
    for (const Text& t : AllTexts()) tested.insert(t.name);
    // Without this, an unreadable header would show up merely as a difference between the two
    // sets.
    EXPECT_FALSE(declared.empty());
    // Equality works in both directions: it fails for a declared text that the table lacks and for
    // a table entry that the pattern did not find.
    EXPECT_EQ(declared, tested);
}

// Each language has each text; the English ones hold no Chinese, the
// traditional ones no simplified-only character; none is a format.
TEST(Globalization, EveryLanguageSpeaksOnlyItsOwnWords) {
    const char* source = getenv("VANTRO_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "run through ctest";
    // Collects the listed characters into one string, which is then searched for each character of
    // the traditional texts.
    std::wstring simplified;
    std::istringstream lines(ReadFile(std::string(source) + "/tests/platform/globalization/simplified_only.txt"));
    // Blank lines and lines starting with '#' are skipped; a remark after characters on the same
    // line would be taken as part of the list.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') simplified += Wide(line);
    // With a missing or nearly empty list the search below would find nothing and pass for the
    // wrong reason.
    EXPECT_GT(simplified.size(), 100u);
    // The classes are created directly, so a mistake in the factory cannot make two languages look
    // alike here.
    const CLocalization_zh_cn zhCn;
    const CLocalization_zh_tw zhTw;
    const CLocalization_en_us enUs;
    for (const Text& t : AllTexts()) {
        const std::wstring cn = t.get(zhCn), tw = t.get(zhTw), en = t.get(enUs);
        for (const std::wstring* text : {&cn, &tw, &en}) {
            EXPECT_FALSE(text->empty()) << t.name;
            // Even a literal percent sign is refused, so a text handed to a formatting function by
            // mistake holds no conversion.
            EXPECT_EQ(text->find(L'%'), std::wstring::npos) << t.name << ": texts are never formats";
        }
        // Checked one character at a time, so a text with several wrong characters reports each of
        // them.
        for (wchar_t c : en) EXPECT_FALSE(IsCjk(c)) << t.name << " in en_us: " << en;
        for (wchar_t c : tw)
            EXPECT_EQ(simplified.find(c), std::wstring::npos) << t.name << " in zh_tw: " << tw;
    }
    // The checks above would also pass if zh_cn returned another language's words, so one text is
    // compared to show that zh_cn differs from both others.
    EXPECT_NE(zhCn.Hubstage_SetPendingLocalizationText_1(), enUs.Hubstage_SetPendingLocalizationText_1());
    EXPECT_NE(zhCn.Hubstage_SetPendingLocalizationText_1(), zhTw.Hubstage_SetPendingLocalizationText_1());
}

}  // namespace
