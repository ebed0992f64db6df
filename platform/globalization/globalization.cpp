/*
 * Supplies the program's user-visible wording in Simplified Chinese, Traditional Chinese and US
 * English, one class per language, and turns a language code into one of those classes. A caller
 * first asks CreateGlobalization for an object and then works through the common base type, so the
 * rest of the program does not need to know which language is in force. The text methods are
 * const, keep no state and build a new string on each call, which means the order of calls does
 * not matter and a caller may change the result freely. Texts with a variable part take it as an
 * argument and place it where the grammar of that language wants it. A text has to exist in all
 * three classes with the same meaning, or switching the language would change what the user is
 * told.
 */
#include "globalization.h"

#include <cstring>

// ---------------------------------------------------------------- zh_cn
const char* CLocalization_zh_cn::GetLanguageCode() const { return "zh_cn"; }
// The number at the end of a method name only tells apart the texts of one group; it carries no
// value and sets no order. Keep a number on the same meaning in all three classes: if two texts
// were swapped in one language only, the code would still compile and the wrong label would show
// there.
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_1() const { return L"创建群组"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_2() const { return L"群组信息"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_3() const { return L"群组成员"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_4() const { return L"临时群组成员"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_5() const { return L"聊天"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_6() const { return L"设置"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_7() const { return L"聊天记录"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_8() const { return L"圆盘面板"; }
// This and the next text name two ways of opening the main panel: in place, or sliding in from the
// right. They are short phrases without a full stop, so that they can serve as a label or stand
// inside a longer sentence.
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_9() const { return L"主面板原位打开"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_10() const { return L"主面板右侧滑入"; }
std::wstring CLocalization_zh_cn::Hubstage_SetPendingLocalizationText_11() const { return L"推送消息"; }
std::wstring CLocalization_zh_cn::Hubstage_OpenMain_1() const { return L"系统管理员"; }
std::wstring CLocalization_zh_cn::Hubstage_WinMain_1() const { return L"Vantro 即时通讯"; }
std::wstring CLocalization_zh_cn::Hubstage_PopupMenu_1() const { return L"退出"; }
std::wstring CLocalization_zh_cn::Hubstage_PopupMenu_2() const { return L"协同首页"; }
std::wstring CLocalization_zh_cn::Hubstage_PopupMenu_3() const { return L"面板显示方式"; }
std::wstring CLocalization_zh_cn::Hubstage_PopupMenu_4() const { return L"重新登录"; }
std::wstring CLocalization_zh_cn::Hubstage_PopupMenu_5() const { return L"检查更新"; }
// Ends with an opening quotation mark, and the next text is nothing but the closing one, so the
// two only make sense as a pair around a name. With 主面板原位打开 between them the sentence reads
// 面板显示方式已切换为“主面板原位打开”. Editing one half alone leaves the quotation open.
std::wstring CLocalization_zh_cn::Hubstage_NotifyShowModeChange_1() const { return L"面板显示方式已切换为“"; }
std::wstring CLocalization_zh_cn::Hubstage_NotifyShowModeChange_2() const { return L"”"; }
// A bare line break, the same in all three languages, for joining lines of text. It must not be
// trimmed or treated as an empty translation.
std::wstring CLocalization_zh_cn::Hubstage_MainCallbackFunc_2() const { return L"\n"; }
// This and the next label end in a full-width colon, which brings its own white space, so a number
// can follow directly. The English versions need a real space after the colon instead.
std::wstring CLocalization_zh_cn::Hubstage_MainCallbackFunc_3() const { return L"未读协同消息："; }
std::wstring CLocalization_zh_cn::Hubstage_MainCallbackFunc_4() const { return L"未读聊天消息："; }
// Three forms of the exit question. The first offers the tray, the second offers plain minimising
// for the case without a tray, and the third offers no alternative to leaving. The choice offered
// in the words has to match the buttons and the effect, so do not merge them.
std::wstring CLocalization_zh_cn::Hubstage_MyExitProcess_1() const { return L"您是要退出程序还是最小化到托盘？"; }
std::wstring CLocalization_zh_cn::Hubstage_MyExitProcess_2() const { return L"您是要退出程序还是最小化？"; }
std::wstring CLocalization_zh_cn::Hubstage_MyExitProcess_3() const { return L"确定退出程序吗？"; }
std::wstring CLocalization_zh_cn::Hubstage_WndProc_1() const { return L"确定关闭设置窗口吗？"; }
// Tells the user that the earlier key combination stays in force after a failed change. The
// hot-key text that follows covers a different case, where the stored combination itself could not
// be taken and does not work at all.
std::wstring CLocalization_zh_cn::Hubstage_WndProc_2() const { return L"该快捷键已被其他程序占用，仍使用原来的快捷键。"; }
std::wstring CLocalization_zh_cn::Hubstage_RegisterStoredHotKeys_1(const std::wstring& keys) const {
    // The key names go in unchanged, with a space on both sides to set them off from the Chinese
    // text. 设置 is quoted as a place to go and is the same word as
    // Hubstage_SetPendingLocalizationText_6 returns; if that label is renamed, this sentence must
    // follow, or it sends the user to a name that is not on the screen.
    return L"快捷键 " + keys + L" 已被其他程序占用，本程序不能使用。可在“设置”的“快捷键”中换一个。";
}
std::wstring CLocalization_zh_cn::Hubstage_MainCallbackFunc_5(const std::wstring& address, int port) const {
    // The sum runs from left to right and has a std::wstring in each step, which is what makes
    // adding the plain literals legal. The port is written as plain decimal digits without
    // grouping: host and 8080 give 服务器：host:8080. Nothing is checked here, so an empty address
    // gives 服务器：:8080.
    return L"服务器：" + address + L":" + std::to_wstring(port);
}
std::wstring CLocalization_zh_cn::Hubstage_MainCallbackFunc_1(const std::wstring& errorText) const {
    // The reason is appended as it comes, in whatever language it was written. An empty reason
    // leaves a sentence that ends at the colon.
    return L"协同登录失败：" + errorText;
}
// The outcomes of an update check differ in how much choice they leave. This text says that work
// cannot go on without the update, the next one says there is nothing to do, and the one after
// that offers an update the user may decline. Keep the compulsory wording out of the optional one.
std::wstring CLocalization_zh_cn::Hubstage_MainCallbackFunc_6() const { return L"发现新版本，必须升级后才能继续使用，现在升级吗？"; }
std::wstring CLocalization_zh_cn::Hubstage_MainCallbackFunc_7() const { return L"当前已是最新版本。"; }
std::wstring CLocalization_zh_cn::Hubstage_MainCallbackFunc_8() const { return L"发现新版本，是否现在升级？"; }
std::wstring CLocalization_zh_cn::Hubstage_OnManualUpdateOutcome_1() const { return L"更新服务器没有回应，或回应无法使用。请稍后再试。"; }
std::wstring CLocalization_zh_cn::Hubstage_OnManualUpdateOutcome_2() const {
    // The names jy.cfg, SYS and update_allow_http and the value 1 are what the user has to type
    // into the settings file, so they stay as they are in all three languages. The value is shown
    // in quotation marks because it is to be entered as a string. The backslashes only escape the
    // quotes in the source; the user sees plain ones.
    return L"更新服务器的地址是未加密的 http 地址，已拒绝连接。如确需使用，请在 jy.cfg 的 \"SYS\" 中把 \"update_allow_http\" 设为 \"1\"。";
}
std::wstring CLocalization_zh_cn::Hubstage_OpenQ7FirstPage_1() const { return L"无法连接协同服务器，请稍后再试。"; }
std::wstring CLocalization_zh_cn::Hubstage_RequestOaTicket_1() const { return L"服务器没有提供OA首页的地址。"; }
std::wstring CLocalization_zh_cn::Hubstage_IconFlash_1() const { return L"您有新消息"; }
std::wstring CLocalization_zh_cn::Hubstage_RestartProgram_1(const std::wstring& path) const {
    // The path stands in full-width brackets in the middle of the sentence, so the user can see
    // which program failed to start and can start it by hand. An empty path would leave an empty
    // pair of brackets.
    return L"无法重新启动程序（" + path + L"）。请自己再次启动程序。";
}
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_1() const { return L"登录"; }
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_2() const { return L"主面板"; }
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_3() const { return L"人员卡片"; }
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_4() const { return L"新消息"; }
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_5() const { return L"消息列表"; }
// The same words as Hubstage_SetPendingLocalizationText_8, held a second time because this one
// belongs to the window titles. A change of the term has to be made in both places, in each
// language.
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_6() const { return L"圆盘面板"; }
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_7() const { return L"关于"; }
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_8() const { return L"提示"; }
std::wstring CLocalization_zh_cn::Hubstage_SetFrameTitles_9() const { return L"更新信息"; }

// ---------------------------------------------------------------- zh_tw
const char* CLocalization_zh_tw::GetLanguageCode() const { return "zh_tw"; }
// The Traditional texts are translations in their own right, not the Simplified ones with the
// characters converted. 创建 becomes 建立, 信息 becomes 資訊 and 设置 becomes 設定, so running a character
// converter over the Simplified class would give wrong terms here.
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
std::wstring CLocalization_zh_tw::Hubstage_PopupMenu_1() const { return L"結束"; }
std::wstring CLocalization_zh_tw::Hubstage_PopupMenu_2() const { return L"協同首頁"; }
std::wstring CLocalization_zh_tw::Hubstage_PopupMenu_3() const { return L"面板顯示方式"; }
std::wstring CLocalization_zh_tw::Hubstage_PopupMenu_4() const { return L"重新登入"; }
std::wstring CLocalization_zh_tw::Hubstage_PopupMenu_5() const { return L"檢查更新"; }
// Uses the corner brackets usual in Traditional Chinese where the Simplified text has curly
// quotes. The closing bracket is the next text, so a change of style must touch both.
std::wstring CLocalization_zh_tw::Hubstage_NotifyShowModeChange_1() const { return L"面板顯示方式已切換為「"; }
std::wstring CLocalization_zh_tw::Hubstage_NotifyShowModeChange_2() const { return L"」"; }
std::wstring CLocalization_zh_tw::Hubstage_MainCallbackFunc_2() const { return L"\n"; }
std::wstring CLocalization_zh_tw::Hubstage_MainCallbackFunc_3() const { return L"未讀協同訊息："; }
std::wstring CLocalization_zh_tw::Hubstage_MainCallbackFunc_4() const { return L"未讀聊天訊息："; }
std::wstring CLocalization_zh_tw::Hubstage_MyExitProcess_1() const { return L"您要結束程式還是最小化到系統匣？"; }
std::wstring CLocalization_zh_tw::Hubstage_MyExitProcess_2() const { return L"您要結束程式還是最小化？"; }
std::wstring CLocalization_zh_tw::Hubstage_MyExitProcess_3() const { return L"確定結束程式嗎？"; }
std::wstring CLocalization_zh_tw::Hubstage_WndProc_1() const { return L"確定關閉設定視窗嗎？"; }
std::wstring CLocalization_zh_tw::Hubstage_WndProc_2() const { return L"該快速鍵已被其他程式佔用，仍使用原來的快速鍵。"; }
std::wstring CLocalization_zh_tw::Hubstage_RegisterStoredHotKeys_1(const std::wstring& keys) const {
    // 設定 has to stay equal to Hubstage_SetPendingLocalizationText_6 of this class, since the
    // sentence directs the user there by name. The key names are inserted as given, and an empty
    // argument would leave two spaces side by side.
    return L"快速鍵 " + keys + L" 已被其他程式佔用，本程式不能使用。可在「設定」的「快速鍵」中換一個。";
}
std::wstring CLocalization_zh_tw::Hubstage_MainCallbackFunc_5(const std::wstring& address, int port) const {
    // Only the label in front is translated. The address, the colon and the digits of the port are
    // built alike in all three languages, so what a user reads out to support can be compared with
    // the settings whatever the language.
    return L"伺服器：" + address + L":" + std::to_wstring(port);
}
std::wstring CLocalization_zh_tw::Hubstage_MainCallbackFunc_1(const std::wstring& errorText) const {
    return L"協同登入失敗：" + errorText;
}
std::wstring CLocalization_zh_tw::Hubstage_MainCallbackFunc_6() const { return L"發現新版本，必須升級後才能繼續使用，現在升級嗎？"; }
std::wstring CLocalization_zh_tw::Hubstage_MainCallbackFunc_7() const { return L"目前已是最新版本。"; }
std::wstring CLocalization_zh_tw::Hubstage_MainCallbackFunc_8() const { return L"發現新版本，是否現在升級？"; }
std::wstring CLocalization_zh_tw::Hubstage_OnManualUpdateOutcome_1() const { return L"更新伺服器沒有回應，或回應無法使用。請稍後再試。"; }
std::wstring CLocalization_zh_tw::Hubstage_OnManualUpdateOutcome_2() const {
    // The names from the settings file stay in Latin letters here too. Translating or re-spacing
    // one of them would tell the user to write an entry under another name than the one in the
    // other two languages.
    return L"更新伺服器的位址是未加密的 http 位址，已拒絕連線。如確需使用，請在 jy.cfg 的 \"SYS\" 中把 \"update_allow_http\" 設為 \"1\"。";
}
std::wstring CLocalization_zh_tw::Hubstage_OpenQ7FirstPage_1() const { return L"無法連接協同伺服器，請稍後再試。"; }
std::wstring CLocalization_zh_tw::Hubstage_RequestOaTicket_1() const { return L"伺服器沒有提供OA首頁的位址。"; }
std::wstring CLocalization_zh_tw::Hubstage_IconFlash_1() const { return L"您有新訊息"; }
std::wstring CLocalization_zh_tw::Hubstage_RestartProgram_1(const std::wstring& path) const {
    return L"無法重新啟動程式（" + path + L"）。請自己再次啟動程式。";
}
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_1() const { return L"登入"; }
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_2() const { return L"主面板"; }
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_3() const { return L"人員卡片"; }
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_4() const { return L"新訊息"; }
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_5() const { return L"訊息列表"; }
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_6() const { return L"圓盤面板"; }
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_7() const { return L"關於"; }
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_8() const { return L"提示"; }
std::wstring CLocalization_zh_tw::Hubstage_SetFrameTitles_9() const { return L"更新資訊"; }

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
// The English labels are shorter than the Chinese ones: this one drops the word for opening, and
// the next does not mention that the panel comes in from the right. Both still have to be
// distinguishable by themselves.
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_9() const { return L"Main panel in place"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_10() const { return L"Main panel slides in"; }
std::wstring CLocalization_en_us::Hubstage_SetPendingLocalizationText_11() const { return L"Pushed message"; }
std::wstring CLocalization_en_us::Hubstage_OpenMain_1() const { return L"Administrator"; }
std::wstring CLocalization_en_us::Hubstage_WinMain_1() const { return L"Vantro messenger"; }
std::wstring CLocalization_en_us::Hubstage_PopupMenu_1() const { return L"Exit"; }
// Where the Chinese texts say 协同 or 協同, the English ones say OA. The same choice is made for the
// unread count, the login failure and the unreachable server, so use OA again in any new English
// text about that system.
std::wstring CLocalization_en_us::Hubstage_PopupMenu_2() const { return L"OA home page"; }
std::wstring CLocalization_en_us::Hubstage_PopupMenu_3() const { return L"Panel display"; }
std::wstring CLocalization_en_us::Hubstage_PopupMenu_4() const { return L"Log in again"; }
std::wstring CLocalization_en_us::Hubstage_PopupMenu_5() const { return L"Check for updates"; }
// Ends inside an open quotation, as in the Chinese classes, and has a space before the mark
// because English separates words. With the first mode name it reads: Panel display is now “Main
// panel in place”.
std::wstring CLocalization_en_us::Hubstage_NotifyShowModeChange_1() const { return L"Panel display is now “"; }
std::wstring CLocalization_en_us::Hubstage_NotifyShowModeChange_2() const { return L"”"; }
std::wstring CLocalization_en_us::Hubstage_MainCallbackFunc_2() const { return L"\n"; }
// The space after the colon belongs to the text. Without it a count of 3 joined to this label
// would show as messages:3, because a half-width colon brings no gap of its own.
std::wstring CLocalization_en_us::Hubstage_MainCallbackFunc_3() const { return L"Unread OA messages: "; }
std::wstring CLocalization_en_us::Hubstage_MainCallbackFunc_4() const { return L"Unread chats: "; }
std::wstring CLocalization_en_us::Hubstage_MyExitProcess_1() const { return L"Exit the program or minimise it to the tray?"; }
std::wstring CLocalization_en_us::Hubstage_MyExitProcess_2() const { return L"Exit the program or minimise it?"; }
std::wstring CLocalization_en_us::Hubstage_MyExitProcess_3() const { return L"Exit the program?"; }
std::wstring CLocalization_en_us::Hubstage_WndProc_1() const { return L"Close the settings window?"; }
std::wstring CLocalization_en_us::Hubstage_WndProc_2() const { return L"Another program uses this key combination; the previous one is kept."; }
std::wstring CLocalization_en_us::Hubstage_RegisterStoredHotKeys_1(const std::wstring& keys) const {
    // The comma follows the key names directly, without the space that the Chinese versions have
    // at that point. For Ctrl+Alt+A the middle reads: the hot key Ctrl+Alt+A, so it does nothing
    // here.
    return L"Another program uses the hot key " + keys + L", so it does nothing here. Choose another one in Settings, under Hot keys.";
}
std::wstring CLocalization_en_us::Hubstage_MainCallbackFunc_5(const std::wstring& address, int port) const {
    return L"Server: " + address + L":" + std::to_wstring(port);
}
std::wstring CLocalization_en_us::Hubstage_MainCallbackFunc_1(const std::wstring& errorText) const {
    return L"OA login failed: " + errorText;
}
std::wstring CLocalization_en_us::Hubstage_MainCallbackFunc_6() const { return L"A new version is required before you can go on. Update now?"; }
std::wstring CLocalization_en_us::Hubstage_MainCallbackFunc_7() const { return L"You are running the latest version."; }
std::wstring CLocalization_en_us::Hubstage_MainCallbackFunc_8() const { return L"A new version is available. Update now?"; }
std::wstring CLocalization_en_us::Hubstage_OnManualUpdateOutcome_1() const { return L"The update server did not answer, or its answer could not be used. Please try again later."; }
std::wstring CLocalization_en_us::Hubstage_OnManualUpdateOutcome_2() const {
    // Says outright that SYS is an object in jy.cfg, so the entry has to go inside it and not at
    // the top of the file. The names and the quoted 1 must agree with the two Chinese versions.
    return L"The update server's address is plain http and was refused. To allow it, set \"update_allow_http\" to \"1\" in the \"SYS\" object of jy.cfg.";
}
std::wstring CLocalization_en_us::Hubstage_OpenQ7FirstPage_1() const { return L"The OA server cannot be reached. Please try again later."; }
std::wstring CLocalization_en_us::Hubstage_RequestOaTicket_1() const {
    return L"The server gave no address for the OA home page.";
}
std::wstring CLocalization_en_us::Hubstage_IconFlash_1() const { return L"You have new messages"; }
std::wstring CLocalization_en_us::Hubstage_RestartProgram_1(const std::wstring& path) const {
    return L"The program could not be started again (" + path + L"). Please start it again yourself.";
}
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_1() const { return L"Log in"; }
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_2() const { return L"Main panel"; }
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_3() const { return L"Person card"; }
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_4() const { return L"New messages"; }
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_5() const { return L"Message list"; }
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_6() const { return L"Round panel"; }
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_7() const { return L"About"; }
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_8() const { return L"Message"; }
std::wstring CLocalization_en_us::Hubstage_SetFrameTitles_9() const { return L"Update information"; }

// ---------------------------------------------------------------- CLoginWndManage
std::wstring CLocalization_zh_cn::CLoginWndManage_MyWndProc_1(const std::wstring& errorText) const {
    // Holds a statement and a question, parted by a line break so that a long reason does not hide
    // the question. Agreeing means going on to the messaging login although the OA login failed.
    // Hubstage_MainCallbackFunc_1 reports a similar failure but asks nothing, so the two cannot
    // stand in for each other.
    return L"OA系统登录失败：" + errorText + L"\n是否继续登录即时通讯？";
}
std::wstring CLocalization_zh_tw::CLoginWndManage_MyWndProc_1(const std::wstring& errorText) const {
    return L"OA系統登入失敗：" + errorText + L"\n是否繼續登入即時通訊？";
}
std::wstring CLocalization_en_us::CLoginWndManage_MyWndProc_1(const std::wstring& errorText) const {
    // The question is about messaging alone; the word anyway makes clear that the refusal by the
    // OA system remains. The reason is inserted before the line break, and a reason with breaks of
    // its own simply makes the message taller.
    return L"The OA system refused the login: " + errorText + L"\nLog in to messaging anyway?";
}
std::wstring CLocalization_zh_cn::CLoginWndManage_ShowLinkCode_1() const {
    // First of three texts about a server certificate, each for a different cause: an issuer that
    // is not trusted, a name that does not match, and dates that do not fit. Only this one
    // suggests ca_file, because naming another CA file cures neither a wrong name nor a wrong
    // date.
    return L"服务器证书不受信任。如公司使用自己的CA，请在 jy.cfg 的 \"ca_file\" 中填写该CA证书文件。";
}
std::wstring CLocalization_zh_tw::CLoginWndManage_ShowLinkCode_1() const {
    return L"伺服器憑證不受信任。如公司使用自己的CA，請在 jy.cfg 的 \"ca_file\" 中填寫該CA憑證檔案。";
}
std::wstring CLocalization_en_us::CLoginWndManage_ShowLinkCode_1() const {
    return L"The server's certificate is not trusted. For a company's own CA, set \"ca_file\" in jy.cfg to its file.";
}
std::wstring CLocalization_zh_cn::CLoginWndManage_ShowLinkCode_2() const {
    // The certificate was issued for another name than the address the user entered. The words
    // mention both sides because either can be the cause, a mistyped address or a certificate made
    // for a different host.
    return L"服务器证书属于另一个名称，与所填的服务器地址不符。";
}
std::wstring CLocalization_zh_tw::CLoginWndManage_ShowLinkCode_2() const {
    return L"伺服器憑證屬於另一個名稱，與所填的伺服器位址不符。";
}
std::wstring CLocalization_en_us::CLoginWndManage_ShowLinkCode_2() const {
    return L"The server's certificate is for another name than the server address given.";
}
std::wstring CLocalization_zh_cn::CLoginWndManage_ShowLinkCode_3() const {
    // Covers both ends of the validity period in one text. The part in brackets matters: a
    // computer whose clock is set too far back sees a good certificate as not yet valid, and with
    // the word expired alone the user would look in the wrong place.
    return L"服务器证书已过期（或尚未生效）。";
}
std::wstring CLocalization_zh_tw::CLoginWndManage_ShowLinkCode_3() const {
    return L"伺服器憑證已過期（或尚未生效）。";
}
std::wstring CLocalization_en_us::CLoginWndManage_ShowLinkCode_3() const {
    return L"The server's certificate has expired (or is not valid yet).";
}

// ---------------------------------------------------------------- factory
bool IsKnownLanguageCode(const char* languageCode) {
    // The null test comes first and stops the evaluation, since strcmp must not be given a null
    // pointer. The comparison is exact and respects case, so zh_tw is known while zh_TW, zh-tw, en
    // and an empty string are not. A language added to CreateGlobalization needs its code here as
    // well.
    return languageCode && (strcmp(languageCode, "zh_cn") == 0 || strcmp(languageCode, "zh_tw") == 0 ||
                            strcmp(languageCode, "en_us") == 0);
}

// Returns a new object that belongs to the caller, who must release it. The result is not null: an
// unknown code falls through to the default, and plain new throws when memory runs out. A second
// call gives a second, independent object, and language objects already handed out do not change.
CGlobalization* CreateGlobalization(const char* languageCode) {
    // The null test is repeated in front of both comparisons because each is evaluated by itself;
    // a null code fails both and ends at the default.
    if (languageCode && strcmp(languageCode, "zh_tw") == 0) return new CLocalization_zh_tw;
    if (languageCode && strcmp(languageCode, "en_us") == 0) return new CLocalization_en_us;
    // Reached for zh_cn itself and also for null, an empty string and any code not compared above;
    // en_gb, for example, gives Simplified Chinese and not US English. Nothing reports the
    // substitution, so a caller who has to tell the cases apart should ask IsKnownLanguageCode
    // first or compare GetLanguageCode of the result with what was asked for.
    return new CLocalization_zh_cn;
}

// ------------------------------------------------------------ CChatWndManage
std::wstring CLocalization_zh_cn::CChatWndManage_CChatWndManage_1() const { return L"[自动回复] 我现在不在，稍后回复您。"; }
// The mark in square brackets shows the reader that no person typed the answer. It is part of the
// text in both automatic replies and in all three languages, so a translation must keep it. The
// previous text is for being away, this one for being busy.
std::wstring CLocalization_zh_cn::CChatWndManage_CChatWndManage_2() const { return L"[自动回复] 我现在忙，稍后回复您。"; }
std::wstring CLocalization_zh_cn::CChatWndManage_CallJsFunction_SetNewMessageCount_1() const { return L"该用户不存在！"; }
// CChatWndManage, files
std::wstring CLocalization_zh_cn::CChatWndManage_SaveAsGroupFile_1() const { return L"该文件已存在，是否替换？"; }
// Ends in a colon after the question, unlike the save-as text before it, which is a complete
// question. It is worded so that a file name can be put behind it, and a question mark at the end
// would then stand in the wrong place.
std::wstring CLocalization_zh_cn::CChatWndManage_DownLoadGroupFile_1() const { return L"下载文件夹中已有同名文件，是否替换："; }
std::wstring CLocalization_zh_cn::CChatHistoryWndManage_MyWndProc_1() const { return L"该成员不存在。"; }
std::wstring CLocalization_zh_cn::CChatHistoryWndManage_MyWndProc_2() const { return L"该群组不存在。"; }
std::wstring CLocalization_zh_cn::CChatHistoryWndManage_MyWndProc_3() const { return L"文件不存在。"; }
std::wstring CLocalization_zh_cn::CChatHistoryWndManage_MyWndProc_4() const { return L"打开文件失败。"; }
std::wstring CLocalization_zh_cn::CChatHistoryWndManage_ViewImage_1() const { return L"图片不存在。"; }
std::wstring CLocalization_zh_cn::CChatWndManage_OpenExeFile_1() const { return L"提示"; }
std::wstring CLocalization_zh_cn::CChatWndManage_OpenExeFile_2() const { return L"文件或文件夹不存在，可能已被删除或移动。"; }
// The file is there but no program is registered to open it. The next text is for a file or folder
// that is gone. They call for different action, installing a program or looking for the file, so
// keep them apart.
std::wstring CLocalization_zh_cn::CChatHistoryWndManage_OpenExeFile_1() const { return L"没有找到打开该文件的程序。"; }
std::wstring CLocalization_zh_cn::CChatHistoryWndManage_OpenExeFile_2() const { return L"文件或文件夹不存在，可能已被删除或移动。"; }
std::wstring CLocalization_zh_cn::CChatWndManage_CallJsFunction_SetFileNotAccepted_1() const { return L"对方的客户端无法接收文件"; }
// The period of one day is written into the words and is not worked out from any setting. If the
// time allowed for accepting a file changes, this text has to be edited in all three languages.
// Like its neighbours it is a short note and has no full stop.
std::wstring CLocalization_zh_cn::CChatWndManage_CallJsFunction_SetFileNotAccepted_2() const { return L"对方一天内没有接收该文件"; }
// Deliberately says may: the message was recalled, but whether it vanishes on the other side
// depends on that person's client. A firmer wording would promise something this side cannot see.
std::wstring CLocalization_zh_cn::CChatWndManage_CallJsFunction_SetRecallNote_1() const { return L"对方的客户端可能仍显示这条消息"; }
std::wstring CLocalization_zh_tw::CChatWndManage_CChatWndManage_1() const { return L"[自動回覆] 我現在不在，稍後回覆您。"; }
std::wstring CLocalization_zh_tw::CChatWndManage_CChatWndManage_2() const { return L"[自動回覆] 我現在忙碌，稍後回覆您。"; }
std::wstring CLocalization_zh_tw::CChatWndManage_CallJsFunction_SetNewMessageCount_1() const { return L"該使用者不存在！"; }
// CChatWndManage, files
std::wstring CLocalization_zh_tw::CChatWndManage_SaveAsGroupFile_1() const { return L"該檔案已存在，是否取代？"; }
std::wstring CLocalization_zh_tw::CChatWndManage_DownLoadGroupFile_1() const { return L"下載資料夾中已有同名檔案，是否取代："; }
std::wstring CLocalization_zh_tw::CChatHistoryWndManage_MyWndProc_1() const { return L"該成員不存在。"; }
std::wstring CLocalization_zh_tw::CChatHistoryWndManage_MyWndProc_2() const { return L"該群組不存在。"; }
std::wstring CLocalization_zh_tw::CChatHistoryWndManage_MyWndProc_3() const { return L"檔案不存在。"; }
std::wstring CLocalization_zh_tw::CChatHistoryWndManage_MyWndProc_4() const { return L"開啟檔案失敗。"; }
std::wstring CLocalization_zh_tw::CChatHistoryWndManage_ViewImage_1() const { return L"圖片不存在。"; }
std::wstring CLocalization_zh_tw::CChatWndManage_OpenExeFile_1() const { return L"提示"; }
std::wstring CLocalization_zh_tw::CChatWndManage_OpenExeFile_2() const { return L"檔案或資料夾不存在，可能已被刪除或移動。"; }
std::wstring CLocalization_zh_tw::CChatHistoryWndManage_OpenExeFile_1() const { return L"找不到開啟該檔案的程式。"; }
std::wstring CLocalization_zh_tw::CChatHistoryWndManage_OpenExeFile_2() const { return L"檔案或資料夾不存在，可能已被刪除或移動。"; }
std::wstring CLocalization_zh_tw::CChatWndManage_CallJsFunction_SetFileNotAccepted_1() const { return L"對方的用戶端無法接收檔案"; }
std::wstring CLocalization_zh_tw::CChatWndManage_CallJsFunction_SetFileNotAccepted_2() const { return L"對方一天內沒有接收該檔案"; }
std::wstring CLocalization_zh_tw::CChatWndManage_CallJsFunction_SetRecallNote_1() const { return L"對方的用戶端可能仍顯示這則訊息"; }
std::wstring CLocalization_en_us::CChatWndManage_CChatWndManage_1() const { return L"[Auto reply] I am away and will answer later."; }
std::wstring CLocalization_en_us::CChatWndManage_CChatWndManage_2() const { return L"[Auto reply] I am busy and will answer later."; }
std::wstring CLocalization_en_us::CChatWndManage_CallJsFunction_SetNewMessageCount_1() const { return L"This user does not exist."; }
// CChatWndManage, files
std::wstring CLocalization_en_us::CChatWndManage_SaveAsGroupFile_1() const { return L"The file already exists. Replace it?"; }
// The space after the question mark is intended. It matches the colon that ends the Chinese
// versions and keeps whatever is appended from touching the question.
std::wstring CLocalization_en_us::CChatWndManage_DownLoadGroupFile_1() const { return L"The download folder already holds a file of this name. Replace it? "; }
std::wstring CLocalization_en_us::CChatHistoryWndManage_MyWndProc_1() const { return L"This member does not exist."; }
std::wstring CLocalization_en_us::CChatHistoryWndManage_MyWndProc_2() const { return L"This group does not exist."; }
std::wstring CLocalization_en_us::CChatHistoryWndManage_MyWndProc_3() const { return L"The file does not exist."; }
std::wstring CLocalization_en_us::CChatHistoryWndManage_MyWndProc_4() const { return L"The file could not be opened."; }
std::wstring CLocalization_en_us::CChatHistoryWndManage_ViewImage_1() const { return L"The picture does not exist."; }
std::wstring CLocalization_en_us::CChatWndManage_OpenExeFile_1() const { return L"Notice"; }
std::wstring CLocalization_en_us::CChatWndManage_OpenExeFile_2() const { return L"The file or folder does not exist; it may have been deleted or moved."; }
std::wstring CLocalization_en_us::CChatHistoryWndManage_OpenExeFile_1() const { return L"No program was found to open this file."; }
std::wstring CLocalization_en_us::CChatHistoryWndManage_OpenExeFile_2() const { return L"The file or folder does not exist; it may have been deleted or moved."; }
std::wstring CLocalization_en_us::CChatWndManage_CallJsFunction_SetFileNotAccepted_1() const { return L"This person's client cannot receive files"; }
std::wstring CLocalization_en_us::CChatWndManage_CallJsFunction_SetFileNotAccepted_2() const { return L"Not accepted: no answer within a day"; }
std::wstring CLocalization_en_us::CChatWndManage_CallJsFunction_SetRecallNote_1() const { return L"This person's client may still show the message"; }

// ------------------------------------------------------------ the store's word, the settings file set aside
std::wstring CLocalization_zh_cn::CMainPanelWndDLL_StoreWord_1(const std::wstring& folder) const {
    // First of five texts about the message store: disk full, store read-only, store damaged and
    // replaced, store damaged and not movable, disk errors. Each names the folder, because the
    // user has to act there, and each says that unsaved messages are still on the server, so that
    // nobody takes them for lost.
    return L"消息无法保存：" + folder + L" 所在的磁盘已满。请释放空间；未保存的消息仍在服务器上，有空间后会再次收到。";
}
std::wstring CLocalization_zh_cn::CMainPanelWndDLL_StoreWord_2(const std::wstring& folder) const {
    return L"消息无法保存：" + folder + L" 中的消息库是只读的。请使其可写；在此之前未保存的消息仍在服务器上。";
}
// Takes the folder first and the name of the kept copy second. Both are wide strings, so swapping
// them compiles and yields a false message. With data and old.db it begins: data 中的消息库已损坏，已保留为
// old.db. This is the one store text that reports a finished repair and asks the user for nothing.
std::wstring CLocalization_zh_cn::CMainPanelWndDLL_StoreWord_3(const std::wstring& folder, const std::wstring& aside) const {
    return folder + L" 中的消息库已损坏，已保留为 " + aside + L"，并新建了一个消息库；未保存的消息仍在服务器上。";
}
std::wstring CLocalization_zh_cn::CMainPanelWndDLL_StoreWord_4(const std::wstring& folder) const {
    // The damaged store could neither be used nor moved out of the way, so unlike the text before
    // it there is no new store to announce, and the user is asked to look at the folder. The
    // sentence starts with the argument, which works because a std::wstring can have a literal
    // added to it.
    return folder + L" 中的消息库已损坏且无法移开。请检查该文件夹；未保存的消息仍在服务器上。";
}
std::wstring CLocalization_zh_cn::CMainPanelWndDLL_StoreWord_5(const std::wstring& folder) const {
    return L"消息无法保存：" + folder + L" 所在的磁盘报告错误。请检查磁盘；未保存的消息仍在服务器上。";
}
std::wstring CLocalization_zh_cn::CLoginWndManage_ConfigSetAside_1(const std::wstring& name) const {
    // Says two things: the unreadable file is kept under the given name, and the new file holds
    // whatever could be read from it. The user can therefore expect some settings to survive and
    // can look up the rest in the kept file.
    return L"设置文件无法读取，已保留为 " + name + L"，并用其中可读的内容写入了新的设置文件。";
}
std::wstring CLocalization_zh_tw::CMainPanelWndDLL_StoreWord_1(const std::wstring& folder) const {
    return L"訊息無法儲存：" + folder + L" 所在的磁碟已滿。請釋放空間；未儲存的訊息仍在伺服器上，有空間後會再次收到。";
}
std::wstring CLocalization_zh_tw::CMainPanelWndDLL_StoreWord_2(const std::wstring& folder) const {
    return L"訊息無法儲存：" + folder + L" 中的訊息庫是唯讀的。請使其可寫入；在此之前未儲存的訊息仍在伺服器上。";
}
std::wstring CLocalization_zh_tw::CMainPanelWndDLL_StoreWord_3(const std::wstring& folder, const std::wstring& aside) const {
    return folder + L" 中的訊息庫已損毀，已保留為 " + aside + L"，並新建了一個訊息庫；未儲存的訊息仍在伺服器上。";
}
std::wstring CLocalization_zh_tw::CMainPanelWndDLL_StoreWord_4(const std::wstring& folder) const {
    return folder + L" 中的訊息庫已損毀且無法移開。請檢查該資料夾；未儲存的訊息仍在伺服器上。";
}
std::wstring CLocalization_zh_tw::CMainPanelWndDLL_StoreWord_5(const std::wstring& folder) const {
    return L"訊息無法儲存：" + folder + L" 所在的磁碟回報錯誤。請檢查磁碟；未儲存的訊息仍在伺服器上。";
}
std::wstring CLocalization_zh_tw::CLoginWndManage_ConfigSetAside_1(const std::wstring& name) const {
    return L"設定檔無法讀取，已保留為 " + name + L"，並以其中可讀的內容寫入了新的設定檔。";
}
std::wstring CLocalization_en_us::CMainPanelWndDLL_StoreWord_1(const std::wstring& folder) const {
    return L"Messages cannot be saved: the disk holding " + folder + L" is full. Free some space; messages not saved stay on the server and arrive once there is room.";
}
std::wstring CLocalization_en_us::CMainPanelWndDLL_StoreWord_2(const std::wstring& folder) const {
    return L"Messages cannot be saved: the message store in " + folder + L" is read-only. Make it writable; until then messages not saved stay on the server.";
}
std::wstring CLocalization_en_us::CMainPanelWndDLL_StoreWord_3(const std::wstring& folder, const std::wstring& aside) const {
    // The arguments come in the same order as in the Chinese versions, folder and then kept name,
    // and are joined in that order. A translation that wanted them the other way round should
    // change only the expression, not the parameter list, because callers pass them by position.
    return L"The message store in " + folder + L" was damaged. It was kept as " + aside + L" and a fresh one was started; messages not saved stay on the server.";
}
std::wstring CLocalization_en_us::CMainPanelWndDLL_StoreWord_4(const std::wstring& folder) const {
    return L"The message store in " + folder + L" is damaged and could not be set aside. Check that folder; messages not saved stay on the server.";
}
std::wstring CLocalization_en_us::CMainPanelWndDLL_StoreWord_5(const std::wstring& folder) const {
    return L"Messages cannot be saved: the disk holding " + folder + L" reports errors. Check the disk; messages not saved stay on the server.";
}
std::wstring CLocalization_en_us::CLoginWndManage_ConfigSetAside_1(const std::wstring& name) const {
    return L"The settings file could not be read. It was kept as " + name + L" and a fresh one was written with what could be read of it.";
}

// ------------------------------------------------------------ CSettingManage
std::wstring CLocalization_zh_cn::CSettingManage_GetFileSaveDirJson_1() const { return L"请选择文件夹"; }
std::wstring CLocalization_zh_tw::CSettingManage_GetFileSaveDirJson_1() const { return L"請選擇資料夾"; }
std::wstring CLocalization_en_us::CSettingManage_GetFileSaveDirJson_1() const { return L"Choose a folder"; }

std::wstring CLocalization_zh_cn::CKvAdminWnd_GetUnitId_1() const { return L"组织机构"; }
std::wstring CLocalization_zh_tw::CKvAdminWnd_GetUnitId_1() const { return L"組織機構"; }
std::wstring CLocalization_en_us::CKvAdminWnd_GetUnitId_1() const { return L"Organisation"; }
// ------------------------------------------------------------ CFriendsManage, CGroupManage
std::wstring CLocalization_zh_cn::CFriendsManage_loadDb_1() const { return L"我的好友"; }
// Identical to the Simplified text because these characters are the same in both scripts. It still
// needs its own definition, as do the other texts that happen to match, such as 矩形 and 取消.
std::wstring CLocalization_zh_tw::CFriendsManage_loadDb_1() const { return L"我的好友"; }
std::wstring CLocalization_en_us::CFriendsManage_loadDb_1() const { return L"My friends"; }
std::wstring CLocalization_zh_cn::CGroupManage_CreateDeptGroup_1() const { return L"该部门没有成员，无法创建部门群。"; }
std::wstring CLocalization_zh_tw::CGroupManage_CreateDeptGroup_1() const { return L"該部門沒有成員，無法建立部門群組。"; }
std::wstring CLocalization_en_us::CGroupManage_CreateDeptGroup_1() const { return L"This department has no members, so no department group can be made."; }
// Speaks of the user's own department and gives a limit of 200, whereas the next group of texts
// speaks of some other department and gives 199. The figures agree on a total of 200 if the user
// who creates the group is added to a department they are not in: 199 + 1 = 200. By the wording
// exactly 200 is still accepted here and 201 is not.
std::wstring CLocalization_zh_cn::CGroupManage_CreateDeptGroup_2() const { return L"本部门成员超过200人，无法创建部门群。"; }
std::wstring CLocalization_zh_tw::CGroupManage_CreateDeptGroup_2() const { return L"本部門成員超過200人，無法建立部門群組。"; }
std::wstring CLocalization_en_us::CGroupManage_CreateDeptGroup_2() const { return L"Your department has more than 200 members, too many for a department group."; }
std::wstring CLocalization_zh_cn::CGroupManage_CreateDeptGroup_3() const { return L"该部门成员超过199人，无法创建部门群。"; }
std::wstring CLocalization_zh_tw::CGroupManage_CreateDeptGroup_3() const { return L"該部門成員超過199人，無法建立部門群組。"; }
// The limit is part of the sentence, so a different one means editing this text and the one for
// the user's own department in all three languages, six strings together.
std::wstring CLocalization_en_us::CGroupManage_CreateDeptGroup_3() const { return L"This department has more than 199 members, too many for a department group."; }

// Group windows.
std::wstring CLocalization_zh_cn::CGroupMainWnd_OpenCreateGroupWnd_1() const { return L"组织架构尚未加载完成，请稍后再试。"; }
std::wstring CLocalization_zh_tw::CGroupMainWnd_OpenCreateGroupWnd_1() const { return L"組織架構尚未載入完成，請稍後再試。"; }
std::wstring CLocalization_en_us::CGroupMainWnd_OpenCreateGroupWnd_1() const { return L"The organisation is still loading. Please try again shortly."; }
// Leaving affects the user alone, while the next question is about dissolving the group for all
// its members. The verbs 退出 and 解散 carry that difference, so a translation must not use the same
// word for both.
std::wstring CLocalization_zh_cn::CGroupMainWnd_ExitGroup_1() const { return L"确定要退出该群吗？"; }
std::wstring CLocalization_zh_tw::CGroupMainWnd_ExitGroup_1() const { return L"確定要退出該群組嗎？"; }
std::wstring CLocalization_en_us::CGroupMainWnd_ExitGroup_1() const { return L"Do you really want to leave this group?"; }
std::wstring CLocalization_zh_cn::CGroupMainWnd_DeleteGroup_1() const { return L"确定要解散该群吗？"; }
std::wstring CLocalization_zh_tw::CGroupMainWnd_DeleteGroup_1() const { return L"確定要解散該群組嗎？"; }
std::wstring CLocalization_en_us::CGroupMainWnd_DeleteGroup_1() const { return L"Do you really want to dissolve this group?"; }
// The size is fixed in the words as well. The Chinese texts write 3M and the English one 3 MB for
// the same limit, and a picture of just that size is still allowed by the wording.
std::wstring CLocalization_zh_cn::CUpdateGroupWnd_SelectGroupPhoto_1() const { return L"图片不能超过3M，请重新选择。"; }
std::wstring CLocalization_zh_tw::CUpdateGroupWnd_SelectGroupPhoto_1() const { return L"圖片不能超過3M，請重新選擇。"; }
std::wstring CLocalization_en_us::CUpdateGroupWnd_SelectGroupPhoto_1() const { return L"The picture must not be larger than 3 MB. Please choose another."; }
std::wstring CLocalization_zh_cn::CUpdateGroupWnd_SelectGroupPhoto_2() const { return L"提示"; }
std::wstring CLocalization_zh_tw::CUpdateGroupWnd_SelectGroupPhoto_2() const { return L"提示"; }
std::wstring CLocalization_en_us::CUpdateGroupWnd_SelectGroupPhoto_2() const { return L"Notice"; }

// CGroupManage, CNoticeWnd, the capture's save-as dialog, the picture viewer.
std::wstring CLocalization_zh_cn::CGroupManage_HandleError_1() const { return L"当前服务器版本不支持此功能,请升级后使用。"; }
std::wstring CLocalization_zh_tw::CGroupManage_HandleError_1() const { return L"目前伺服器版本不支援此功能，請升級後再使用。"; }
std::wstring CLocalization_en_us::CGroupManage_HandleError_1() const { return L"The server's version does not offer this yet; it must be updated first."; }
std::wstring CLocalization_zh_cn::CNoticeWnd_OpenFile_1() const { return L"所有文件"; }
std::wstring CLocalization_zh_tw::CNoticeWnd_OpenFile_1() const { return L"所有檔案"; }
std::wstring CLocalization_en_us::CNoticeWnd_OpenFile_1() const { return L"All files"; }
// Stands in place of the body when a mail has none. The brackets show that this is a remark by the
// program and not something the sender wrote.
std::wstring CLocalization_zh_cn::CEMailInfoManage_ProcessEmail_1() const { return L"（此邮件没有正文）"; }
std::wstring CLocalization_zh_tw::CEMailInfoManage_ProcessEmail_1() const { return L"（此郵件沒有內文）"; }
std::wstring CLocalization_en_us::CEMailInfoManage_ProcessEmail_1() const { return L"(This mail has no text)"; }
std::wstring CLocalization_zh_cn::CChatWndManage_SendCapture_1() const { return L"另存为"; }
std::wstring CLocalization_zh_tw::CChatWndManage_SendCapture_1() const { return L"另存新檔"; }
std::wstring CLocalization_en_us::CChatWndManage_SendCapture_1() const { return L"Save as"; }
// The label shows its pattern in brackets, so the user can see which ending is meant. Translate
// the words but leave *.png untouched; the label for all files above has no pattern in it.
std::wstring CLocalization_zh_cn::CChatWndManage_SendCapture_2() const { return L"PNG 图片(*.png)"; }
std::wstring CLocalization_zh_tw::CChatWndManage_SendCapture_2() const { return L"PNG 圖片(*.png)"; }
std::wstring CLocalization_en_us::CChatWndManage_SendCapture_2() const { return L"PNG pictures (*.png)"; }
std::wstring CLocalization_zh_cn::CPicture_CreateWndAndWebView_1() const { return L"查看图片"; }
std::wstring CLocalization_zh_tw::CPicture_CreateWndAndWebView_1() const { return L"檢視圖片"; }
std::wstring CLocalization_en_us::CPicture_CreateWndAndWebView_1() const { return L"Picture"; }
// The six texts of this group are the brush, ellipse, rectangle, save-as, cancel and finish
// captions of the capture tools. They are listed here by number and then by language, not by class
// as in the upper part of the code, so a new caption means three neighbouring lines.
std::wstring CLocalization_zh_cn::CCapture_DrawTool_1() const { return L"画笔"; }
std::wstring CLocalization_zh_tw::CCapture_DrawTool_1() const { return L"畫筆"; }
std::wstring CLocalization_en_us::CCapture_DrawTool_1() const { return L"Brush"; }
std::wstring CLocalization_zh_cn::CCapture_DrawTool_2() const { return L"椭圆"; }
std::wstring CLocalization_zh_tw::CCapture_DrawTool_2() const { return L"橢圓"; }
std::wstring CLocalization_en_us::CCapture_DrawTool_2() const { return L"Ellipse"; }
std::wstring CLocalization_zh_cn::CCapture_DrawTool_3() const { return L"矩形"; }
std::wstring CLocalization_zh_tw::CCapture_DrawTool_3() const { return L"矩形"; }
std::wstring CLocalization_en_us::CCapture_DrawTool_3() const { return L"Rectangle"; }
std::wstring CLocalization_zh_cn::CCapture_DrawTool_4() const { return L"另存为"; }
std::wstring CLocalization_zh_tw::CCapture_DrawTool_4() const { return L"另存新檔"; }
// Repeats CChatWndManage_SendCapture_1 word for word in all three languages. One is the caption of
// a tool and the other belongs to the save dialog it leads to, so keep them equal if the term is
// changed.
std::wstring CLocalization_en_us::CCapture_DrawTool_4() const { return L"Save as"; }
std::wstring CLocalization_zh_cn::CCapture_DrawTool_5() const { return L"取消"; }
std::wstring CLocalization_zh_tw::CCapture_DrawTool_5() const { return L"取消"; }
std::wstring CLocalization_en_us::CCapture_DrawTool_5() const { return L"Cancel"; }
std::wstring CLocalization_zh_cn::CCapture_DrawTool_6() const { return L"完成"; }
std::wstring CLocalization_zh_tw::CCapture_DrawTool_6() const { return L"完成"; }
std::wstring CLocalization_en_us::CCapture_DrawTool_6() const { return L"Finish"; }
