// The chat window's three entry points: the frame's window procedure, the
// browser input window's mouse handling (dragging by the title area) and
// the page dispatcher, with the page work item's worker.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ChatWndManage.h"
#include "ConfigFile.h"
#include "Deployment.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "WarnMessage.h"
#include "WindowHelpers.h"
#include "Wirelink.h"
#include "gdi.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

constexpr WPARAM kVkNext = 0x22;  // Page Down

int StartDetached(SELF_TOOLKIT::ThreadProc proc, void* item) {
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, proc, item) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&thread);  // nobody joins a page worker
    return 0;
}

std::atomic<ChatWorkerStarter> g_workerStarter{&StartDetached};

void FreeText(LPARAM text) { CCommonWnd::ReleaseCallJsMemory(reinterpret_cast<char*>(text)); }

std::string TextOf(WPARAM text) { return text ? std::string(reinterpret_cast<const char*>(text)) : std::string(); }

void DisplaySize(int& width, int& height) {
    HDC dc = CreateDisplayDC();
    width = GetDeviceCaps(dc, HORZRES);
    height = GetDeviceCaps(dc, VERTRES);
    if (dc) DeleteDC(dc);
}

int TaskbarHeight() {
    RECT r{};
    HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!bar || !GetWindowRect(bar, &r)) return 0;
    return r.bottom - r.top;
}

// The page operations this window answers, by name and argument count (the
// name counted; 0: any count). A name without a branch yet answers nothing.
enum class Op {
    None, TextToClipboard, ShowItemInfo, HideItemInfo, LoadComplete, Nothing, Exit, SetFocus,
    WndMax, WndMin, WndNormal, GetSkin, CloseItemChat, SetCurrentChat, OpenNewChatWnd, OpenLink,
    ShowHistoryWnd, ShowNewHistoryWnd, OpenMessageLink, SetChatWinWidth, SendMsgInfo, SendStyle, SetFontStyle,
    GetOneChatInfo, SaveReadFlag, IsCancelMsg, CancelMsg, HasRemoveMsgPriv, RemoveMessages,
    DownLoadFile, GetAllNotDownFiles, ReUploadFile, ReDownloadFile, SaveAsFile, DownLoadGroupFile, CancelFile,
    SendFileMessage, RescindSendFile, IsRescindSendFile, LoadPhotoError,
    FileToClipboard, SaveAsImg, StartPaste, SendCapture, OpenImage, PlayAudio, StopAudio,
    SendImageMessage, ToAcceptImage, ToUploadImage, ViewImage,
    HistoryCount, GroupHistoryCount, HistoryRecords, GroupHistoryRecords, ImageRecords, GroupImageRecords,
    OaCount, OaRecords, SetUnreadCount,
};
struct OpEntry {
    const char* name;
    unsigned argc;
    Op op;
};
const OpEntry kOps[] = {
    // Compared whatever the count.
    {"textAddToClipboard", 0, Op::TextToClipboard}, {"fileAddToClipboard", 0, Op::FileToClipboard},
    {"saveAsImg", 0, Op::SaveAsImg}, {"showItemInfo", 0, Op::ShowItemInfo}, {"hideItemInfo", 0, Op::HideItemInfo},
    {"getUpdateGroupNick", 0, Op::None}, {"setGroupNick", 0, Op::None}, {"rescindSendFile", 0, Op::RescindSendFile},
    {"isRescindSendFile", 0, Op::IsRescindSendFile}, {"GetIsShowGroupTemp", 0, Op::None}, {"IsCancleMsg", 0, Op::IsCancelMsg},
    {"CancleMsg", 0, Op::CancelMsg},
    // 1
    {"startPaste", 1, Op::StartPaste}, {"sendCapture", 1, Op::SendCapture}, {"loadComplete", 1, Op::LoadComplete},
    {"wndMoveBegin", 1, Op::Nothing}, {"wndMove", 1, Op::Nothing}, {"wndMoveEnd", 1, Op::Nothing},
    {"exit", 1, Op::Exit}, {"setFocus", 1, Op::SetFocus}, {"wndMax", 1, Op::WndMax}, {"wndMin", 1, Op::WndMin},
    {"wndNormal", 1, Op::WndNormal}, {"getskin", 1, Op::GetSkin}, {"showChatWnd", 1, Op::Nothing},
    {"openImage", 1, Op::OpenImage}, {"hasRemoveMsgPriv", 1, Op::HasRemoveMsgPriv},
    // 2
    {"closeItemChat", 2, Op::CloseItemChat}, {"setCurrentChat", 2, Op::SetCurrentChat},
    {"openNewChatWnd", 2, Op::OpenNewChatWnd}, {"openLink", 2, Op::OpenLink}, {"setFontStyle", 2, Op::SetFontStyle},
    {"sendStyle", 2, Op::SendStyle}, {"playAudio", 2, Op::PlayAudio}, {"StopAudio", 2, Op::StopAudio},
    {"downLoadFile", 2, Op::DownLoadFile}, {"getAllNotDownFiles", 2, Op::GetAllNotDownFiles}, {"reUploadFile", 2, Op::ReUploadFile},
    {"reDownloadFile", 2, Op::ReDownloadFile}, {"sendImageMessage", 2, Op::SendImageMessage}, {"toAcceptImage", 2, Op::ToAcceptImage},
    {"toUploadImage", 2, Op::ToUploadImage}, {"viewImage", 2, Op::ViewImage}, {"getMemberInfoWithLike", 2, Op::None},
    {"getGroupInfoWithLike", 2, Op::None}, {"getGroupMembers", 2, Op::None}, {"getGroupButtetion", 2, Op::None},
    {"showUpdateGroupTempMemberInfoWnd", 2, Op::None}, {"saveReadFlag", 2, Op::SaveReadFlag},
    // 3
    {"getOneChatInfo", 3, Op::GetOneChatInfo}, {"setUserUnReadMsgCount", 3, Op::SetUnreadCount}, {"loadPhotoError", 3, Op::LoadPhotoError},
    {"showHistoryWnd", 3, Op::ShowHistoryWnd}, {"setCurrentChatPhoto", 3, Op::Nothing},
    {"showNewHistoryWnd", 3, Op::ShowNewHistoryWnd}, {"openMessageLink", 3, Op::OpenMessageLink},
    {"setChatWinWidth", 3, Op::SetChatWinWidth}, {"cancleFile", 3, Op::CancelFile}, {"openFileOrDis", 3, Op::None},
    {"shotOffGroupMember", 3, Op::None}, {"getGroupMemberInfoWithLike", 3, Op::None},
    {"saveAsFile", 3, Op::SaveAsFile}, {"deleteGroupFile", 3, Op::None},
    // 4
    {"openFile", 4, Op::None}, {"addOrUpdateGroupBulletin", 4, Op::None}, {"downLoadGroupFile", 4, Op::DownLoadGroupFile},
    {"removeOneChatMsg", 4, Op::RemoveMessages}, {"removePersonalMsg", 4, Op::RemoveMessages},
    {"removeOneGroupMsg", 4, Op::RemoveMessages}, {"removeGroupMsg", 4, Op::RemoveMessages},
    // 5
    {"getHistoryCount", 5, Op::HistoryCount}, {"getFileHistoryCount", 5, Op::HistoryCount},
    {"getImageHistoryCount", 5, Op::HistoryCount}, {"getGroupHistoryCount", 5, Op::GroupHistoryCount},
    {"getGroupImageHistoryCount", 5, Op::GroupHistoryCount},
    {"getGroupFiles", 5, Op::None}, {"removeGroupTempMember", 5, Op::None},
    // 6
    {"getHistoryRecords", 6, Op::HistoryRecords}, {"getFileHistoryRecords", 6, Op::HistoryRecords},
    {"getImageHistoryRecords", 6, Op::ImageRecords}, {"getGroupHistoryRecords", 6, Op::GroupHistoryRecords},
    {"getGroupImageHistoryRecords", 6, Op::GroupImageRecords}, {"getOaMessageCount", 6, Op::OaCount},
    // 7, 9, 10
    {"getOaMessageRecords", 7, Op::OaRecords}, {"sendFileMessage", 9, Op::SendFileMessage}, {"sendMsgInfo", 10, Op::SendMsgInfo},
};

Op FindOp(const std::string& name, unsigned argc) {
    for (const OpEntry& e : kOps)
        if (e.argc == 0 && name == e.name) return e.op;
    for (const OpEntry& e : kOps)
        if (e.argc == argc && name == e.name) return e.op;
    return Op::None;
}

// Where a press may start dragging the frameless window (relative to the
// input window of that width).
bool InDragArea(int x, int y, int width) {
    if (!(y < 80 && x > 160)) return false;
    if (x > 170 && x < 200 && y > 12 && y < 52) return false;
    if (x > 170 && x < 315 && y > 52) return false;
    if (x > width - 84 && y < 30) return false;
    return true;
}

}  // namespace

void CChatWndManage::SetWorkerStarter(ChatWorkerStarter starter) {
    g_workerStarter = starter ? starter : &StartDetached;
}

// ------------------------------------------------------------ window procedure
LRESULT CChatWndManage::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE: {
            CAutoPtr<COADatabase> db = GetDatabase();
            if (db && db->hasTempGroupMember()) ShowWindow(hwnd, SW_RESTORE);
            PostPageCall("JyDialogObj_wndClose", std::string());
            return 0;  // the window stays
        }
        case WM_QUIT:
            WndExit();
            break;
        case WM_SHOWWINDOW:
            if (wParam == 1) SetTimer(hwnd, kTimerFocus, 500, nullptr);
            break;
        case WM_TIMER:
            if (wParam == kTimerOnTime) OnTime();
            else if (wParam == kTimerRepeatMsg) RepeatMsg();
            else if (wParam == kTimerFocus) FocusChat();
            else if (wParam == kTimerClipEnd) ClipEnded();
            break;
        case kMsgNewMessage:
            CallJsFunction_SetNewMessage();
            break;
        case kMsgMsgStatus:
            // The text goes on to the page; the host frees it after the call.
            if (!PostMessageW(hwnd, kMsgCallJs, WPARAM("JyDialogObj_updateMsgStatus"), lParam)) FreeText(lParam);
            break;
        case kMsgRemoveMessages: {
            // The main program removes and answers; the item is ours again
            // once the call returns.
            auto* item = reinterpret_cast<ThreadParam*>(wParam);
            if (item) CallMain("remove_chat_message", item, 1);
            delete item;
            break;
        }
        case kMsgOpenChat:
            OpenChat(TextOf(WPARAM(lParam)), int(wParam));
            FreeText(lParam);
            break;
        case kMsgShowHistory:
            CallJsFunction_ShowHistoryWnd(wParam != 0, TextOf(WPARAM(lParam)));
            FreeText(lParam);
            break;
        case kMsgGroupNotice:
            CallJsFunction_SetGroupNotice(TextOf(WPARAM(lParam)));
            FreeText(lParam);
            break;
        case kMsgGroupMembers:
            CallJsFunction_SetGroupMemberResult(TextOf(WPARAM(lParam)));
            FreeText(lParam);
            break;
        case kMsgGroupFiles:
            CallJsFunction_SetGroupFileResult(TextOf(WPARAM(lParam)));
            FreeText(lParam);
            break;
        case kMsgLoadGroupMembers:
            StartGroupLoader(&CChatWndManage::LoadGroupMembersThread, reinterpret_cast<char*>(lParam));
            break;
        case kMsgLoadGroupBulletin:
            StartGroupLoader(&CChatWndManage::LoadGroupBulletinThread, reinterpret_cast<char*>(lParam));
            break;
        case kMsgOpenFileOrDis:
            OpenFileOrFolder(TextOf(wParam), TextOf(WPARAM(lParam)));
            FreeText(LPARAM(wParam));
            FreeText(lParam);
            break;
        case kMsgChooseFiles:
            OpenFile();
            break;
        case kMsgItemChanged:
        case kMsgUserOut: {
            // The text goes on to the page; the host frees it after the call.
            const char* function = msg == kMsgItemChanged ? "JyDialogObj_updateItemInfo" : "JyDialogObj_userOutMsg";
            if (!PostMessageW(hwnd, kMsgCallJs, WPARAM(function), lParam)) FreeText(lParam);
            break;
        }
        case kMsgRelogin:
            PostPageCall("relogin", std::string());
            break;
        case kMsgChangeIcon:
            ChangeCharNewUser(TextOf(WPARAM(lParam)), TextOf(wParam));
            FreeText(LPARAM(wParam));
            FreeText(lParam);
            break;
        case kMsgWndSize:
            WndSize(int(wParam));
            break;
        case kMsgOwnTimer:
            if (lParam > 0)
                SetTimer(hwnd, UINT_PTR(wParam), UINT(lParam), nullptr);
            else
                KillTimer(hwnd, UINT_PTR(wParam));
            break;
        case kMsgDropFiles:
            OnDropFiles(hwnd, reinterpret_cast<HDROP>(wParam));
            return 0;
        case kMsgTransProcess: {
            auto* result = reinterpret_cast<ResultInfo*>(lParam);
            CallJsFunction_SetTransProcess(result);
            DropHandedOver(result);
            break;
        }
        case kMsgFileResult: {
            auto* t = reinterpret_cast<CTransInfo*>(lParam);
            if (t)
                CallJsFunction_SetFileResultMessage(t->m_strPeerJid, t->m_strFileId, t->m_strFileName,
                                                    t->m_strFileSize, t->m_strFileState);
            DropHandedOver(t);
            break;
        }
        case kMsgSaveAsGroupFile:
            if (wParam == 1)
                SaveAsPersonFile(TextOf(WPARAM(lParam)));
            else
                SaveAsGroupFile(TextOf(WPARAM(lParam)));
            FreeText(lParam);
            break;
        case kMsgDownLoadGroupFile: {
            auto* item = reinterpret_cast<ThreadParam*>(lParam);
            if (item && item->name == "group") DownLoadGroupFile(item->arg2, item->arg1, item->arg3);
            delete item;
            break;
        }
        case kMsgViewImage:
            ViewImage(TextOf(wParam));
            FreeText(LPARAM(wParam));
            break;
        case kMsgAudioStatus: {
            // wParam: the clip the notice is about (a copy), when known.
            const char* status = reinterpret_cast<const char*>(lParam);
            if (wParam)
                NotifyAudioPlayStatus(status, TextOf(wParam));
            else
                NotifyAudioPlayStatus(status);
            FreeText(LPARAM(wParam));
            break;
        }
        case kMsgOpenImage:
            OpenImage();
            break;
        case kMsgSendCapture:
            SendCapture();
            break;
        case kMsgPaste:
            if (wParam == 0) PasteClipboard();
            break;
        case kMsgSaveAsImg:
            SaveAsImgFile(TextOf(WPARAM(lParam)));
            FreeText(lParam);
            break;
        case kMsgCloseViewer:
            CloseViewer();
            break;
        case kMsgWarn: {
            std::string text;
            {
                CMyAutoLock lock(&m_lockState);
                text = m_strWarnText;  // UTF-8 already
            }
            CWarnMessage::CreateWarnMessge(m_hInstance, hwnd, text, 1, 2);
            break;
        }
        default:
            break;
    }
    return 1;
}

void CChatWndManage::FocusChat() {
    HWND frame = m_hWnd;
    if (frame) KillTimer(frame, kTimerFocus);
    HWND child = m_hBrowserChildWnd;
    if (child) {
        PostMessageW(child, WM_LBUTTONDOWN, 0, 0);
        PostMessageW(child, WM_LBUTTONUP, 0, 0);
    }
    PostPageCall("JyDialogObj_setFocusWnd", PrintAndDelete(MakeMsgObject(cJSON_CreateObject())));
    if (child) {
        PostMessageW(child, WM_KEYDOWN, kVkNext, 0);
        PostMessageW(child, WM_KEYUP, kVkNext, 0);
    }
}

void CChatWndManage::WndSize(int how) {
    HWND frame = m_hWnd;
    if (!frame) return;
    if (how == 1) {
        m_bMaximized = true;
        int width = 0, height = 0;
        DisplaySize(width, height);
        height -= TaskbarHeight();
        ShowWindow(frame, SW_HIDE);
        SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOZORDER);
        if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, width, height, SWP_NOZORDER);
        ShowWindow(frame, SW_SHOW);
        SetForegroundWindow(frame);
    } else if (how == 2) {
        ShowWindow(frame, SW_MINIMIZE);
    } else if (how == 3) {
        MoveMyWnd();
    }
}

// ------------------------------------------------------------ browser input
LRESULT CChatWndManage::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The title area drags the frameless window (not while maximised).
    const CWindowDrag::Band band = [this](int x, int y, int w, int) {
        return !m_bMaximized && InDragArea(x, y, w);
    };
    if (m_drag.OnInput(hwnd, msg, m_hWnd, m_hBrowserWnd, band)) return 0;
    switch (msg) {
        case WM_DROPFILES:
            OnDropFiles(hwnd, reinterpret_cast<HDROP>(wParam));  // frees the drop
            return 0;
        default:
            break;
    }
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}

// ------------------------------------------------------------ page dispatch
std::string CChatWndManage::ArgText(unsigned argc, const CefRefPtr<CefV8Value>* args, unsigned i) {
    return i < argc ? ArgString(args[i]) : std::string();
}

std::string CChatWndManage::ArgTextOrNumber(unsigned argc, const CefRefPtr<CefV8Value>* args, unsigned i) {
    std::string text = ArgText(argc, args, i);
    if (text.empty() && i < argc) text = std::to_string(ArgNumber(args[i]));
    return text;
}

int CChatWndManage::ArgInt(unsigned argc, const CefRefPtr<CefV8Value>* args, unsigned i) {
    return i < argc ? ArgNumber(args[i]) : 0;
}

CefRefPtr<CefV8Value> CChatWndManage::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                         const CefRefPtr<CefV8Value>* args,
                                                         CefRefPtr<CefV8Value>*) {
    if (argc == 0 || !args) return nullptr;
    const std::string name = ArgString(args[0]);
    HWND frame = m_hWnd;
    // The group panel and file opening answer their own names (the table
    // below keeps them as the index of every name).
    bool handled = false;
    CefRefPtr<CefV8Value> answer = GroupPanelCall(context, name, argc, args, &handled);
    if (handled) return answer;
    switch (FindOp(name, argc)) {
        case Op::None:
        case Op::Nothing:
            return nullptr;
        case Op::TextToClipboard: {
            std::string kind = ArgText(argc, args, 1);
            std::string text = ArgText(argc, args, 2);
            ReplaceString(text, "\xC2\xA0", " ", false);  // no-break spaces
            if (text.empty()) return nullptr;
            auto* item = new ThreadParam();
            item->owner = this;
            item->name = name;
            item->arg1 = kind;
            item->arg2 = Utf8ToAnsi(text);
            HandOverWorkItem(item);
            return nullptr;
        }
        case Op::FileToClipboard: {
            auto* item = new ThreadParam();
            item->owner = this;
            item->name = name;
            item->arg1 = ArgTextOrNumber(argc, args, 1);
            HandOverWorkItem(item);
            return nullptr;
        }
        case Op::SaveAsImg: {
            char* copy = GetNewString(FindImagePath(ArgTextOrNumber(argc, args, 1)).c_str());
            if (!frame || !PostMessageW(frame, kMsgSaveAsImg, 0, LPARAM(copy))) FreeText(LPARAM(copy));
            return nullptr;
        }
        case Op::StartPaste:
            if (frame) PostMessageW(frame, kMsgPaste, 0, 0);
            return nullptr;
        case Op::SendCapture:
            if (frame) PostMessageW(frame, kMsgSendCapture, 0, 0);
            return PageValue(context, "0");
        case Op::OpenImage:
            m_bPasteMark = false;
            {
                CMyAutoLock lock(&m_lockState);
                m_strPasteText.clear();
            }
            if (frame) PostMessageW(frame, kMsgOpenImage, 0, 0);
            return PageValue(context, "0");
        case Op::PlayAudio:
            PlayAudio(ArgTextOrNumber(argc, args, 1), 0);
            return nullptr;
        case Op::StopAudio:
            StopAudio(ArgTextOrNumber(argc, args, 1));
            return nullptr;
        case Op::SendImageMessage:
            hook_RunHookMsg("hook_Operation_statistics", "sendMsg", nullptr);
            SendImage(ArgTextOrNumber(argc, args, 1));
            return nullptr;
        case Op::ToAcceptImage:
            ReDownloadImage(ArgTextOrNumber(argc, args, 1));
            return nullptr;
        case Op::ToUploadImage:
            ReUploadImage(ArgTextOrNumber(argc, args, 1));
            return nullptr;
        case Op::ViewImage: {
            char* copy = GetNewString(ArgTextOrNumber(argc, args, 1).c_str());
            if (!frame || !PostMessageW(frame, kMsgViewImage, WPARAM(copy), 0)) FreeText(LPARAM(copy));
            return PageValue(context, "0");
        }
        case Op::ShowItemInfo:
            ShowItemInfo(ArgText(argc, args, 1), ArgInt(argc, args, 2));
            return nullptr;
        case Op::HideItemInfo:
            if (CCommonWnd* card = m_pItemInfoManage.load())
                if (card->m_hWnd) PostMessageW(card->m_hWnd, kMsgHideItemInfo, 0, 0);
            return nullptr;
        case Op::LoadComplete:
            WebLoadComplete();
            return nullptr;
        case Op::Exit:
            Exit();
            return nullptr;
        case Op::SetFocus:
            ChatTimer(kTimerFocus, 500);
            return nullptr;
        case Op::WndMax:
        case Op::WndMin:
        case Op::WndNormal: {
            WPARAM how = name == "wndMax" ? 1 : name == "wndMin" ? 2 : 3;
            if (frame) PostMessageW(frame, kMsgWndSize, how, 0);
            return nullptr;
        }
        case Op::GetSkin:
            return PageValue(context, GetSkin());
        case Op::CloseItemChat:
            return CloseItemChat(context, ArgTextOrNumber(argc, args, 1));
        case Op::SetCurrentChat:
            return SetCurrentChat(ArgTextOrNumber(argc, args, 1));
        case Op::OpenNewChatWnd: {
            char* copy = GetNewString(ArgTextOrNumber(argc, args, 1).c_str());
            if (!frame || !PostMessageW(frame, kMsgOpenChat, 0, LPARAM(copy))) ReleaseCallJsMemory(copy);
            return PageValue(context, "0");
        }
        case Op::OpenLink: {
            // Which addresses may open is the main program's rule.
            std::string address = ArgText(argc, args, 1);
            hook_RunHookMsg("hook_open_url_link", std::string(), const_cast<char*>(address.c_str()));
            return nullptr;
        }
        case Op::ShowHistoryWnd: {
            std::string option = ArgTextOrNumber(argc, args, 1);
            char* copy = GetNewString(ArgTextOrNumber(argc, args, 2).c_str());
            if (frame)
                SendMessageW(frame, kMsgShowHistory, option == "Show" ? 1 : 0, LPARAM(copy));
            else
                ReleaseCallJsMemory(copy);
            return PageValue(context, "0");
        }
        case Op::ShowNewHistoryWnd: {
            std::string jid = ArgTextOrNumber(argc, args, 1);
            CallMain("showChatHistoryWnd", const_cast<char*>(jid.c_str()), ArgInt(argc, args, 2));
            return nullptr;
        }
        case Op::OpenMessageLink: {
            std::string a = ArgText(argc, args, 1);
            std::string b = ArgText(argc, args, 2);
            hook_RunHookMsg("hook_open_oa_msg", a, const_cast<char*>(b.c_str()));
            return nullptr;
        }
        case Op::SendMsgInfo:
            return SendFromPage(context, argc, args);
        case Op::SendStyle: {
            CAutoPtr<COADatabase> db = GetDatabase();
            if (db) db->InsertUserSetValue("jy_set_hkSendMode", ArgTextOrNumber(argc, args, 1), "hotKey");
            return nullptr;
        }
        case Op::SetFontStyle: {
            std::string style = ArgText(argc, args, 1);
            CallMain("chat_set_font_style", const_cast<char*>(style.c_str()), 0);
            return nullptr;
        }
        case Op::GetOneChatInfo: {
            // The tab the page shows: open and current here too.
            std::string jid = ArgTextOrNumber(argc, args, 1);
            KeepOpenChat(jid, true, 0);
            // The main panel selects it too; no lock is held over the call.
            CallMain("select_new_chat_user", const_cast<char*>(jid.c_str()), 0);
            return GetOneChatInfo(context, jid, ArgInt(argc, args, 2));
        }
        case Op::SetUnreadCount: {
            // A tab the page opened for a message that came in: an open
            // chat here too, with the count its tab shows.
            const std::string jid = ArgTextOrNumber(argc, args, 1);
            if (jid.find('@') != std::string::npos) KeepOpenChat(jid, false, std::max(0, ArgInt(argc, args, 2)));
            return nullptr;
        }
        case Op::SaveReadFlag:
            hook_RunHookMsg("hook_read_oa_msg", ArgTextOrNumber(argc, args, 1), nullptr);
            return nullptr;
        case Op::IsCancelMsg:
            return PageValue(context, IsCancelMsg(ArgText(argc, args, 1)) ? "true" : "false");
        case Op::CancelMsg:
            CancelMsg(ArgText(argc, args, 1), ArgText(argc, args, 2), ArgText(argc, args, 3), ArgText(argc, args, 4));
            return nullptr;
        case Op::HasRemoveMsgPriv:
            return PageValue(context, std::atoi(wirelink_getServerInfo("func_version").c_str()) >= 9 ? "true" : "false");
        case Op::RemoveMessages:
            PostRemoval(name, argc, args);
            return nullptr;
        case Op::DownLoadFile:
            // "-1": nothing to download (the page must not say it downloads).
            return PageValue(context, DownLoadFile(ArgTextOrNumber(argc, args, 1)) ? "0" : "-1");
        case Op::GetAllNotDownFiles:
            return GetAllNotDownFilesInfo(context, ArgText(argc, args, 1));
        case Op::ReUploadFile:
            ReUploadFile(context, ArgTextOrNumber(argc, args, 1));
            return nullptr;
        case Op::ReDownloadFile:
            ReDownloadFile(context, ArgTextOrNumber(argc, args, 1));
            return nullptr;
        case Op::SaveAsFile: {
            // The save dialog belongs to the window's thread (a desktop's
            // file chooser opens nowhere else): both forms go there.
            std::string fileId = ArgTextOrNumber(argc, args, 1);
            const bool group = IsGroupJid(ArgText(argc, args, 2));
            if (!group && !WaitingTransfer(fileId) && !StoredOfferRecord(fileId)) return PageValue(context, "-1");
            char* copy = GetNewString(fileId.c_str());
            if (!frame || !PostMessageW(frame, kMsgSaveAsGroupFile, group ? 0 : 1, LPARAM(copy))) {
                FreeText(LPARAM(copy));
                return PageValue(context, "-1");
            }
            return PageValue(context, "0");
        }
        case Op::DownLoadGroupFile: {
            auto* item = new ThreadParam();
            item->owner = this;
            item->name = "group";
            item->arg1 = ArgTextOrNumber(argc, args, 1);
            item->arg2 = ArgText(argc, args, 2);
            item->arg3 = ArgText(argc, args, 3);
            if (!frame || !PostMessageW(frame, kMsgDownLoadGroupFile, 0, LPARAM(item))) delete item;
            return nullptr;
        }
        case Op::CancelFile:
            CancelFile(ArgText(argc, args, 1), ArgTextOrNumber(argc, args, 2));
            return nullptr;
        case Op::SendFileMessage: {
            CAutoPtr<CTransInfo> t = new CTransInfo();
            t->m_strTransType = "filetrans";
            const bool offer = ArgText(argc, args, 2) == "send";
            if (offer) {
                t->m_strDirection = "UP";
                t->m_strWebId = ArgTextOrNumber(argc, args, 1);
                t->m_strFileId = ArgTextOrNumber(argc, args, 8);
                hook_RunHookMsg("hook_Operation_statistics", "sendMsg", nullptr);
            } else {
                t->m_strDirection = "DOWN";
                t->m_strFileId = ArgTextOrNumber(argc, args, 1);
            }
            t->m_strToName = ArgText(argc, args, 3);
            t->m_strPeerJid = ArgText(argc, args, 4);
            t->m_strFileState = ArgText(argc, args, 5);
            t->m_strFileName = ArgText(argc, args, 6);
            t->m_strFileSize = ArgTextOrNumber(argc, args, 7);
            SendReceivedFileResultMsg(t);
            return nullptr;
        }
        case Op::RescindSendFile: {
            if (argc < 8) return nullptr;
            const std::string to = ArgText(argc, args, 1);
            std::string sender = ArgText(argc, args, 7);
            if (CAutoPtr<COADatabase> db = GetDatabase())
                if (CAutoPtr<CMemberInfo> m = db->selectMemberFistInfoWithJid(to)) sender = m->name;
            SendXmlCancelFile(ArgTextOrNumber(argc, args, 3), to, ArgText(argc, args, 4),
                              ArgTextOrNumber(argc, args, 5), ArgText(argc, args, 6), sender);
            return nullptr;
        }
        case Op::IsRescindSendFile:
            return PageValue(context, std::atoi(wirelink_getServerInfo("func_version").c_str()) >= 5 ? "true" : "false");
        case Op::LoadPhotoError:
            LoadPhotoError(ArgTextOrNumber(argc, args, 1));
            return nullptr;
        case Op::HistoryCount:
        case Op::GroupHistoryCount: {
            const std::string kind = name == "getFileHistoryCount" ? "filetrans"
                                     : name.find("Image") != std::string::npos ? "image" : "all";
            const std::string jid = ArgText(argc, args, 1);
            const std::string lower = ArgText(argc, args, 2), upper = ArgText(argc, args, 3);
            const std::string keyword = ArgText(argc, args, 4);
            return name.find("Group") == std::string::npos
                       ? GetHistoryCount(context, jid, kind, lower, upper, keyword)
                       : GetGroupHistoryCount(context, jid, kind, lower, upper, keyword);
        }
        case Op::HistoryRecords:
            return GetHistoryRecords(context, ArgText(argc, args, 1), name == "getFileHistoryRecords" ? "filetrans" : "all",
                                     ArgText(argc, args, 2), ArgText(argc, args, 3), ArgInt(argc, args, 5),
                                     ArgText(argc, args, 4));
        case Op::GroupHistoryRecords:
            return GetGroupHistoryRecords(context, ArgText(argc, args, 1), "all", ArgText(argc, args, 2),
                                          ArgText(argc, args, 3), ArgInt(argc, args, 5), ArgText(argc, args, 4));
        case Op::ImageRecords:
            return GetHistoryImageRecords(context, ArgText(argc, args, 1), ArgText(argc, args, 2),
                                          ArgText(argc, args, 3), ArgInt(argc, args, 5), ArgText(argc, args, 4));
        case Op::GroupImageRecords:
            return GetGroupHistoryImageRecords(context, ArgText(argc, args, 1), ArgText(argc, args, 2),
                                               ArgText(argc, args, 3), ArgInt(argc, args, 5), ArgText(argc, args, 4));
        case Op::OaCount:
            return GetOaMessageCount(context, ArgText(argc, args, 1), ArgText(argc, args, 2), ArgText(argc, args, 3),
                                     ArgText(argc, args, 4), ArgTextOrNumber(argc, args, 5));
        case Op::OaRecords:
            return GetOaMessageRecords(context, ArgText(argc, args, 1), ArgText(argc, args, 2),
                                       ArgText(argc, args, 3), ArgText(argc, args, 4),
                                       ArgTextOrNumber(argc, args, 5), ArgInt(argc, args, 6));
        case Op::SetChatWinWidth: {
            int width = ArgInt(argc, args, 1);
            int centre = ArgInt(argc, args, 2);
            if (!frame) return nullptr;
            if (centre == 0) {
                UINT flags = SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER;
                SetWindowPos(frame, nullptr, 0, 0, width, kHeight, flags);
                if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, width, kHeight, flags);
            } else {
                m_nWndLeft = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
                SetWindowPos(frame, HWND_TOP, m_nWndLeft, m_nWndTop, 0, 0, SWP_NOSIZE);
            }
            return nullptr;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------ work items
void CChatWndManage::HandOverWorkItem(ThreadParam* item) {
    // The worker keeps this object alive until it ends.
    m_ref.Increment();
    if (g_workerStarter.load()(&CChatWndManage::AsyncCallViewThread, item) == 0) return;
    // No worker: the item and the reference come back here.
    delete item;
    if (m_ref.Decrement() == 0) delete this;
}

uint32_t CChatWndManage::AsyncCallViewThread(void* param) {
    auto* item = static_cast<ThreadParam*>(param);
    if (!item) return 0;
    auto* owner = static_cast<CChatWndManage*>(item->owner);
    if (owner) owner->AsyncCallView(item);
    delete item;
    if (owner && owner->m_ref.Decrement() == 0) delete owner;
    return 0;
}

void CChatWndManage::AsyncCallView(ThreadParam* item) {
    if (!item) return;
    if (item->name == "fileAddToClipboard") {
        std::string folder, name;
        StoredFilePath(item->arg1, &folder, &name);
        if (!(folder + name).empty()) CopyFileToClipboard(folder + name);
        return;
    }
    if (item->name != "textAddToClipboard") return;
    if (item->arg1 == "chat") {
        ClipboardText(item->arg2);
    } else if (item->arg1 == "img") {
        CAutoPtr<COADatabase> db = GetDatabase();
        std::string text;
        if (db) db->selectMsgImgExcelStr(item->arg2, text);
        if (!text.empty()) ClipboardText(Utf8ToAnsi(text));
    }
}

void CChatWndManage::ClipboardText(const std::string& text) {
    if (!OpenClipboard(nullptr)) return;
    if (!EmptyClipboard()) {
        CloseClipboard();
        return;
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
    if (memory) {
        if (void* bytes = GlobalLock(memory)) {
            std::memcpy(bytes, text.data(), text.size());
            GlobalUnlock(memory);
        }
        // The clipboard owns the memory once it took it.
        if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
    }
    CloseClipboard();
}
