#include "MainCallback.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "CommonWnd.h"
#include "MainWnd.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "UserSet.h"

namespace {

typedef void (*Row)(void* data, int n);

CProgramState& St() { return ProgramState(); }

void ShowMainPanelWnd(void*, int) {
    St().panelMode |= kModeRoundPanel;
    PostMessageW(GetHiddenMainWnd(), kMsgTogglePanel, 0, 0);
}

void ShowTrayWnd(void*, int) {
    if (St().severalUsers) return;
    St().panelMode &= ~kModeRoundPanel;
    PostMessageW(GetHiddenMainWnd(), kMsgTogglePanel, 0, 0);
}

void LoginUserCount(void*, int n) { St().severalUsers = n > 0; }

void IconFlash(void*, int n) { St().flash = n != 0; }

void MsgNumChange(void* data, int n) {
    const char* kind = static_cast<const char*>(data);
    if (!kind) return;
    if (strcmp(kind, "im") == 0)
        St().chatUnread = n;
    else if (strcmp(kind, "oa") == 0)
        St().oaUnread = n;
    else
        return;
    if (!St().loggedIn || St().SelfName().empty()) return;
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray();
    if (tray) tray->SetTip(BuildTrayTip(St().DisplayName()));
}

void ShowMsg(void* data, int) {
    char* copy = CCommonWnd::GetNewString(static_cast<const char*>(data) ? static_cast<const char*>(data) : "");
    if (!PostMessageW(GetHiddenMainWnd(), kMsgShowText, WPARAM(copy), 0)) CCommonWnd::ReleaseCallJsMemory(copy);
}

void HotKeysAffect(void* data, int) {
    const CUserSet* row = static_cast<const CUserSet*>(data);
    if (!row) return;
    CUserSet* copy = new CUserSet(*row);
    if (!PostMessageW(GetHiddenMainWnd(), kMsgHotKeyChanged, WPARAM(copy), 0)) delete copy;
}

const std::unordered_map<std::string, Row>& Rows() {
    static const std::unordered_map<std::string, Row> rows = {
        {"showMainPanelWnd", ShowMainPanelWnd},
        {"show_tray_wnd", ShowTrayWnd},
        {"loginUserCount", LoginUserCount},
        {"iconflash", IconFlash},
        {"msg_num_change", MsgNumChange},
        {"showmsg", ShowMsg},
        {"hotkeys_affect", HotKeysAffect},
    };
    return rows;
}

}  // namespace

int MainCallbackFunc(void* cmd, void* data, int n) {
    if (!cmd) return 0;
    auto it = Rows().find(static_cast<const char*>(cmd));
    if (it != Rows().end()) it->second(data, n);
    return 0;
}
