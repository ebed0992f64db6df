#include "globalization.h"

#include <cstring>

// ---------------------------------------------------------------- zh_cn
const char* CLocalization_zh_cn::GetLanguageCode() const { return "zh_cn"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_1() const { return L"创建群组"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_2() const { return L"群组信息"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_3() const { return L"群组成员"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_4() const { return L"临时群组成员"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_5() const { return L"聊天"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_6() const { return L"设置"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_7() const { return L"聊天记录"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_8() const { return L"圆盘面板"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_9() const { return L"主面板原位打开"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_10() const { return L"主面板右侧滑入"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_11() const { return L"推送消息"; }
std::wstring CLocalization_zh_cn::Hubstage_OpenMain_1() const { return L"系统管理员"; }
std::wstring CLocalization_zh_cn::Hubstage_WinMain_1() const { return L"Vantro 即时通讯"; }

// ---------------------------------------------------------------- zh_tw
const char* CLocalization_zh_tw::GetLanguageCode() const { return "zh_tw"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_1() const { return L"建立群組"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_2() const { return L"群組資訊"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_3() const { return L"群組成員"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_4() const { return L"臨時群組成員"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_5() const { return L"聊天"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_6() const { return L"設定"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_7() const { return L"聊天紀錄"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_8() const { return L"圓盤面板"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_9() const { return L"主面板原位開啟"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_10() const { return L"主面板右側滑入"; }
std::wstring CLocalization_zh_tw::Hubstage_SetPendingLocalizationText_11() const { return L"推播訊息"; }
std::wstring CLocalization_zh_tw::Hubstage_OpenMain_1() const { return L"系統管理員"; }
std::wstring CLocalization_zh_tw::Hubstage_WinMain_1() const { return L"Vantro 即時通訊"; }

// ---------------------------------------------------------------- en_us
const char* CLocalization_en_us::GetLanguageCode() const { return "en_us"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_1() const { return L"Create group"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_2() const { return L"Group details"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_3() const { return L"Group members"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_4() const { return L"Temporary group members"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_5() const { return L"Chat"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_6() const { return L"Settings"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_7() const { return L"Chat history"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_8() const { return L"Round panel"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_9() const { return L"Main panel in place"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_10() const { return L"Main panel slides in"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_11() const { return L"Pushed message"; }
std::wstring CLocalization_en_us::Hubstage_OpenMain_1() const { return L"Administrator"; }
std::wstring CLocalization_en_us::Hubstage_WinMain_1() const { return L"Vantro messenger"; }

// ---------------------------------------------------------------- factory
bool IsKnownLanguageCode(const char* languageCode) {
    return languageCode && (strcmp(languageCode, "zh_cn") == 0 || strcmp(languageCode, "zh_tw") == 0 ||
                            strcmp(languageCode, "en_us") == 0);
}

CGlobalization* CreateGlobalization(const char* languageCode) {
    if (languageCode && strcmp(languageCode, "zh_tw") == 0) return new CLocalization_zh_tw;
    if (languageCode && strcmp(languageCode, "en_us") == 0) return new CLocalization_en_us;
    return new CLocalization_zh_cn;
}
