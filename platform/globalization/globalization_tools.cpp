// The uninstaller's texts.
#include <string>

#include "globalization.h"

namespace {

// Plain decimal digits with no thousands separator, so 1200 becomes "1200" in each language. The
// unnamed namespace keeps the helper local to this source file.
std::wstring Number(int n) { return std::to_wstring(n); }

}  // namespace

// ------------------------------------------------------------ the uninstaller
std::wstring CLocalization_zh_cn::Unsetter_Run_1() const { return L"请关闭下列程序"; }
// The name is quoted and followed by a space, so a.exe gives "a.exe" plus a blank that separates
// it from whatever is appended next. The English version differs: it is a whole sentence with no
// closing space.
std::wstring CLocalization_zh_cn::Unsetter_Run_2(const std::wstring& program) const { return L"\"" + program + L"\" "; }
// The letters y and n are the same in all three languages, so the meaning of an answer does not
// depend on the language shown. Change them only together with the code that reads the answer.
std::wstring CLocalization_zh_cn::Unsetter_Run_3() const { return L"确定(y) / 取消(n): "; }
std::wstring CLocalization_zh_cn::Unsetter_Run_4() const { return L"信息提示"; }
// The line break belongs to the text here and in Unsetter_Run_6, which also starts with one. A
// caller that adds its own gets an empty line.
std::wstring CLocalization_zh_cn::Unsetter_Run_5() const { return L"正在卸载......\n"; }
std::wstring CLocalization_zh_cn::Unsetter_Run_6() const { return L"\n卸载操作完成！\n"; }
// The second line states that nothing was deleted, so this text is only true if it is shown before
// any removal has begun.
std::wstring CLocalization_zh_cn::Unsetter_Run_7(const std::wstring& folder) const {
    return L"没有找到vantro的安装：" + folder + L" 中没有 vantro 和 version.ini。\n没有删除任何内容。";
}
// Ends at the colon, without a space or line break. The code that appends the removed items has to
// supply the separator.
std::wstring CLocalization_zh_cn::Unsetter_Run_8() const { return L"卸载vantro成功!\n已删除："; }
// From here to Unsetter_Run_17 each text is one item, a label joined to a path. They carry no full
// stop and no line break, so they can be put into a list such as the one Unsetter_Run_8
// introduces.
std::wstring CLocalization_zh_cn::Unsetter_Run_9(const std::wstring& path) const { return L"安装目录 " + path; }
std::wstring CLocalization_zh_cn::Unsetter_Run_10(const std::wstring& path) const { return L"用户数据 " + path; }
std::wstring CLocalization_zh_cn::Unsetter_Run_11(const std::wstring& path) const { return L"网页数据 " + path; }
std::wstring CLocalization_zh_cn::Unsetter_Run_12(const std::wstring& path) const { return L"网页缓存 " + path; }
std::wstring CLocalization_zh_cn::Unsetter_Run_13(const std::wstring& path) const { return L"会话目录 " + path; }
std::wstring CLocalization_zh_cn::Unsetter_Run_14(const std::wstring& path) const { return L"注册表项 " + path; }
std::wstring CLocalization_zh_cn::Unsetter_Run_15(const std::wstring& path) const { return L"快捷方式 " + path; }
std::wstring CLocalization_zh_cn::Unsetter_Run_16(const std::wstring& path) const { return L"菜单目录 " + path; }
// Here the folder comes first and the label follows, as Chinese word order asks, so the space sits
// at the start of the literal.
std::wstring CLocalization_zh_cn::Unsetter_Run_17(const std::wstring& folder) const { return folder + L" 中的图标"; }
// Chinese needs no plural form, so one sentence serves for any count. Zero is not treated
// specially and would read as "0 items"; whether to show the text at all is up to the caller.
std::wstring CLocalization_zh_cn::Unsetter_Run_18(int count) const {
    return L"有 " + Number(count) + L" 项未能删除（正在使用或没有权限）。";
}
// The reason goes inside full-width brackets in the middle of a sentence, so it must be a fragment
// without its own full stop, as the Unsetter_RefusalReason texts are. Both parameters have the
// same type, so swapping them still compiles.
std::wstring CLocalization_zh_cn::Unsetter_Run_19(const std::wstring& folder, const std::wstring& reason) const {
    return L"不能卸载：" + folder + L"（" + reason + L"）。\n没有删除任何内容。";
}
std::wstring CLocalization_zh_cn::Unsetter_Run_20(const std::wstring& folder) const {
    return L"保留了 " + folder + L"：其中有您的文件。";
}
std::wstring CLocalization_zh_cn::Unsetter_Run_21() const { return L"按回车键关闭。"; }
// Asks the question only; the y and n choices are in Unsetter_Run_3. It names the data and
// settings as well as the folder, so it has to be kept in step with what is really deleted.
std::wstring CLocalization_zh_cn::Unsetter_Run_22(const std::wstring& folder) const {
    return L"将卸载 " + folder + L" 中的vantro，并删除您的数据和设置。是否继续？";
}
std::wstring CLocalization_zh_cn::Unsetter_Run_23() const { return L"已取消：没有删除任何内容。"; }
// The eight reasons are written to fit the brackets of Unsetter_Run_19. Most of them begin with
// "it", meaning the folder that sentence has just named.
std::wstring CLocalization_zh_cn::Unsetter_RefusalReason_1() const { return L"找不到程序所在的目录"; }
std::wstring CLocalization_zh_cn::Unsetter_RefusalReason_2() const { return L"它不是一个目录（或是符号链接）"; }
std::wstring CLocalization_zh_cn::Unsetter_RefusalReason_3() const { return L"它是根目录或层级太浅的目录"; }
std::wstring CLocalization_zh_cn::Unsetter_RefusalReason_4() const { return L"它是或包含用户的主目录"; }
std::wstring CLocalization_zh_cn::Unsetter_RefusalReason_5() const { return L"它是或包含用户数据目录"; }
std::wstring CLocalization_zh_cn::Unsetter_RefusalReason_6() const { return L"它是或包含文档目录"; }
std::wstring CLocalization_zh_cn::Unsetter_RefusalReason_7() const { return L"它是系统目录"; }
std::wstring CLocalization_zh_cn::Unsetter_RefusalReason_8() const { return L"无法打开该目录"; }
// Ends with a line break, so when several folders are reported in turn each stands on its own
// line.
std::wstring CLocalization_zh_cn::Unsetter_DeleteContents_1(const std::wstring& folder) const {
    return L"正在删除目录 " + folder + L"\n";
}

// The Traditional Chinese set uses its own vocabulary as well as its own characters: a folder is
// 資料夾 rather than 目录, and uninstalling is 解除安裝 rather than 卸载. Converting the Simplified texts
// character by character would not produce it, so edit both by hand.
std::wstring CLocalization_zh_tw::Unsetter_Run_1() const { return L"請關閉下列程式"; }
std::wstring CLocalization_zh_tw::Unsetter_Run_2(const std::wstring& program) const { return L"\"" + program + L"\" "; }
std::wstring CLocalization_zh_tw::Unsetter_Run_3() const { return L"確定(y) / 取消(n): "; }
std::wstring CLocalization_zh_tw::Unsetter_Run_4() const { return L"訊息提示"; }
std::wstring CLocalization_zh_tw::Unsetter_Run_5() const { return L"正在解除安裝......\n"; }
std::wstring CLocalization_zh_tw::Unsetter_Run_6() const { return L"\n解除安裝完成！\n"; }
// Keep the file names vantro and version.ini untranslated, since they name what was looked for in
// the folder.
std::wstring CLocalization_zh_tw::Unsetter_Run_7(const std::wstring& folder) const {
    return L"找不到vantro的安裝：" + folder + L" 中沒有 vantro 和 version.ini。\n沒有刪除任何內容。";
}
std::wstring CLocalization_zh_tw::Unsetter_Run_8() const { return L"解除安裝vantro成功!\n已刪除："; }
std::wstring CLocalization_zh_tw::Unsetter_Run_9(const std::wstring& path) const { return L"安裝資料夾 " + path; }
std::wstring CLocalization_zh_tw::Unsetter_Run_10(const std::wstring& path) const { return L"使用者資料 " + path; }
std::wstring CLocalization_zh_tw::Unsetter_Run_11(const std::wstring& path) const { return L"網頁資料 " + path; }
std::wstring CLocalization_zh_tw::Unsetter_Run_12(const std::wstring& path) const { return L"網頁快取 " + path; }
std::wstring CLocalization_zh_tw::Unsetter_Run_13(const std::wstring& path) const { return L"工作階段資料夾 " + path; }
std::wstring CLocalization_zh_tw::Unsetter_Run_14(const std::wstring& path) const { return L"登錄機碼 " + path; }
std::wstring CLocalization_zh_tw::Unsetter_Run_15(const std::wstring& path) const { return L"捷徑 " + path; }
std::wstring CLocalization_zh_tw::Unsetter_Run_16(const std::wstring& path) const { return L"選單資料夾 " + path; }
// Folder first, then the label, as in the Simplified text; the items before it put the label
// first.
std::wstring CLocalization_zh_tw::Unsetter_Run_17(const std::wstring& folder) const { return folder + L" 中的圖示"; }
std::wstring CLocalization_zh_tw::Unsetter_Run_18(int count) const {
    return L"有 " + Number(count) + L" 項未能刪除（正在使用或沒有權限）。";
}
// Supplies the brackets and the full stop around the reason, so the reason must bring neither.
std::wstring CLocalization_zh_tw::Unsetter_Run_19(const std::wstring& folder, const std::wstring& reason) const {
    return L"無法解除安裝：" + folder + L"（" + reason + L"）。\n沒有刪除任何內容。";
}
std::wstring CLocalization_zh_tw::Unsetter_Run_20(const std::wstring& folder) const {
    return L"保留了 " + folder + L"：其中有您的檔案。";
}
std::wstring CLocalization_zh_tw::Unsetter_Run_21() const { return L"按 Enter 鍵關閉。"; }
std::wstring CLocalization_zh_tw::Unsetter_Run_22(const std::wstring& folder) const {
    return L"將解除安裝 " + folder + L" 中的vantro，並刪除您的資料和設定。是否繼續？";
}
std::wstring CLocalization_zh_tw::Unsetter_Run_23() const { return L"已取消：沒有刪除任何內容。"; }
// Fragments without closing punctuation, because Unsetter_Run_19 of this class completes the
// sentence.
std::wstring CLocalization_zh_tw::Unsetter_RefusalReason_1() const { return L"找不到程式所在的資料夾"; }
std::wstring CLocalization_zh_tw::Unsetter_RefusalReason_2() const { return L"它不是資料夾（或是符號連結）"; }
std::wstring CLocalization_zh_tw::Unsetter_RefusalReason_3() const { return L"它是根目錄或層級太淺的資料夾"; }
std::wstring CLocalization_zh_tw::Unsetter_RefusalReason_4() const { return L"它是或包含使用者的主資料夾"; }
std::wstring CLocalization_zh_tw::Unsetter_RefusalReason_5() const { return L"它是或包含使用者資料的資料夾"; }
std::wstring CLocalization_zh_tw::Unsetter_RefusalReason_6() const { return L"它是或包含文件資料夾"; }
std::wstring CLocalization_zh_tw::Unsetter_RefusalReason_7() const { return L"它是系統資料夾"; }
std::wstring CLocalization_zh_tw::Unsetter_RefusalReason_8() const { return L"無法開啟該資料夾"; }
std::wstring CLocalization_zh_tw::Unsetter_DeleteContents_1(const std::wstring& folder) const {
    return L"正在刪除資料夾 " + folder + L"\n";
}

std::wstring CLocalization_en_us::Unsetter_Run_1() const { return L"Please close this program"; }
// A full sentence about one program, matching the singular heading in Unsetter_Run_1. Several of
// these in a row need a separator from the caller, as there is no trailing space.
std::wstring CLocalization_en_us::Unsetter_Run_2(const std::wstring& program) const {
    return L"\"" + program + L"\" is still running: close it, then go on.";
}
std::wstring CLocalization_en_us::Unsetter_Run_3() const { return L"OK (y) / Cancel (n): "; }
std::wstring CLocalization_en_us::Unsetter_Run_4() const { return L"Information"; }
std::wstring CLocalization_en_us::Unsetter_Run_5() const { return L"Uninstalling...\n"; }
std::wstring CLocalization_en_us::Unsetter_Run_6() const { return L"\nUninstalling is done.\n"; }
std::wstring CLocalization_en_us::Unsetter_Run_7(const std::wstring& folder) const {
    return L"No installation of vantro was found: " + folder + L" holds no vantro and version.ini.\nNothing was removed.";
}
std::wstring CLocalization_en_us::Unsetter_Run_8() const { return L"Vantro was uninstalled.\nRemoved:"; }
// The items start in lower case with "the" or "your" because they are written to continue after
// "Removed:" and not to open a sentence.
std::wstring CLocalization_en_us::Unsetter_Run_9(const std::wstring& path) const { return L"the installation folder " + path; }
std::wstring CLocalization_en_us::Unsetter_Run_10(const std::wstring& path) const { return L"your data " + path; }
std::wstring CLocalization_en_us::Unsetter_Run_11(const std::wstring& path) const { return L"the page engine's data " + path; }
std::wstring CLocalization_en_us::Unsetter_Run_12(const std::wstring& path) const { return L"the page engine's cache " + path; }
std::wstring CLocalization_en_us::Unsetter_Run_13(const std::wstring& path) const { return L"the session folder " + path; }
std::wstring CLocalization_en_us::Unsetter_Run_14(const std::wstring& path) const { return L"the registry key " + path; }
std::wstring CLocalization_en_us::Unsetter_Run_15(const std::wstring& path) const { return L"the shortcut " + path; }
std::wstring CLocalization_en_us::Unsetter_Run_16(const std::wstring& path) const { return L"the menu folder " + path; }
std::wstring CLocalization_en_us::Unsetter_Run_17(const std::wstring& folder) const { return L"the icons in " + folder; }
// English needs a singular, so 1 selects the fixed sentence, while 3 gives "3 items could not be
// removed" and 0 also takes the plural branch. The explicit std::wstring gives both branches of
// the conditional the same type.
std::wstring CLocalization_en_us::Unsetter_Run_18(int count) const {
    return count == 1 ? std::wstring(L"1 item could not be removed (in use, or no right to remove it).")
                      : Number(count) + L" items could not be removed (in use, or no right to remove them).";
}
std::wstring CLocalization_en_us::Unsetter_Run_19(const std::wstring& folder, const std::wstring& reason) const {
    return L"Cannot uninstall " + folder + L" (" + reason + L").\nNothing was removed.";
}
std::wstring CLocalization_en_us::Unsetter_Run_20(const std::wstring& folder) const {
    return L"Kept " + folder + L": it holds your files.";
}
std::wstring CLocalization_en_us::Unsetter_Run_21() const { return L"Press Enter to close."; }
std::wstring CLocalization_en_us::Unsetter_Run_22(const std::wstring& folder) const {
    return L"Vantro in " + folder + L" will be uninstalled, and your data and settings removed. Go on?";
}
std::wstring CLocalization_en_us::Unsetter_Run_23() const { return L"Cancelled: nothing was removed."; }
// Lower case and no full stop, since each reason lands inside the brackets of Unsetter_Run_19. A
// new reason needs a text in all three classes, written in the same form.
std::wstring CLocalization_en_us::Unsetter_RefusalReason_1() const { return L"the program's folder cannot be found"; }
std::wstring CLocalization_en_us::Unsetter_RefusalReason_2() const { return L"it is not a folder, or it is a link"; }
std::wstring CLocalization_en_us::Unsetter_RefusalReason_3() const { return L"it is the root folder or too near it"; }
std::wstring CLocalization_en_us::Unsetter_RefusalReason_4() const { return L"it is or holds your home folder"; }
std::wstring CLocalization_en_us::Unsetter_RefusalReason_5() const { return L"it is or holds your data folder"; }
std::wstring CLocalization_en_us::Unsetter_RefusalReason_6() const { return L"it is or holds your documents folder"; }
std::wstring CLocalization_en_us::Unsetter_RefusalReason_7() const { return L"it is a system folder"; }
std::wstring CLocalization_en_us::Unsetter_RefusalReason_8() const { return L"it cannot be opened"; }
// The folder is followed directly by the line break, with no full stop that could be taken for
// part of the path.
std::wstring CLocalization_en_us::Unsetter_DeleteContents_1(const std::wstring& folder) const {
    return L"Removing the folder " + folder + L"\n";
}
