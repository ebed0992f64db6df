// The login window: page operations, window messages, the login action and
// the link-status words of the probe and the session.
#include "LoginWndManage.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "Codecs.h"
#include "ConfigFile.h"
#include "LoginErrorTexts.h"
#include "SafeFileName.h"
#include "ShellHelpers.h"
#include "UserFolders.h"
#include "UsersList.h"
#include "WarnMessage.h"
#include "Viewgate2.h"
#include "CefHandler.h"
#include "WindowHelpers.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

namespace {

constexpr int kWndWidth = 430;
constexpr int kWndHeight = 335;
// The page's drag band and its own buttons at the top right.
constexpr int kDragBandHeight = 110;
constexpr int kButtonsHeight = 30;
constexpr int kButtonsLeft = 340;
// Link-status codes the page is told about.
constexpr int kCodePasswordError = 16;
constexpr int kCodeLocked = 22;
constexpr int kCodeOther = -1;
constexpr int kCodeNoAddress = -3;
constexpr int kCodeRelogin = -2;

std::mutex& InstanceLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
CLoginWndManage* g_instance = nullptr;  // under InstanceLock(); holds one reference

SELF_TOOLKIT::CAutoPtr<CLoginWndManage> Instance() {
    std::lock_guard<std::mutex> g(InstanceLock());
    return SELF_TOOLKIT::CAutoPtr<CLoginWndManage>(g_instance);
}

int CodeOf(void* detail) { return static_cast<int>(reinterpret_cast<intptr_t>(detail)); }

const char* TextOf(void* detail) { return detail ? static_cast<const char*>(detail) : ""; }

// Folders of the data root that belong to the program, never to one login.
bool IsProgramFolderName(const std::string& name) {
    for (const char* own : {"conf", "log", "img", "tmp", "photo", "mail"})
        if (name == own) return true;
    return false;
}

// Deletes the saved user's store folder and picture folder, named by the
// store's rule and confined to their parent folders.
void DeleteUserFolders(const std::string& jid) {
    const std::string user = jid.substr(0, jid.find('@'));
    if (user.empty()) return;
    const std::string root = WideToUtf8(GetAppDataRoot());
    const std::string userFolder = LoginComponent(user);
    if (!root.empty() && !userFolder.empty() && !IsProgramFolderName(userFolder)) {
        const std::string path = JoinFileName(root, userFolder);
        if (!path.empty()) DeleteDirectory("all", path);
    }
    const std::string img = GetImgDir();
    const std::string jidFolder = LoginComponent(jid);
    if (!img.empty() && !jidFolder.empty()) {
        const std::string path = JoinFileName(img, jidFolder);
        if (!path.empty()) DeleteDirectory("all", path);
    }
}

}  // namespace

// ---------------------------------------------------------------- factories
int LoadLoginWndManageObj(CLoginWndManage** out) {
    std::lock_guard<std::mutex> g(InstanceLock());
    if (!g_instance) {
        g_instance = new CLoginWndManage();
        g_instance->m_ref.Increment();
    }
    if (out) *out = g_instance;
    return 0;
}

int UnLoadLoginWndManageObj() {
    CLoginWndManage* instance = nullptr;
    {
        std::lock_guard<std::mutex> g(InstanceLock());
        instance = g_instance;
        g_instance = nullptr;
    }
    // Lists of the main program may still hold it; the last one deletes it.
    if (instance && instance->m_ref.Decrement() == 0) delete instance;
    return 0;
}

// ---------------------------------------------------------------- life
CLoginWndManage::CLoginWndManage() { m_strJsEntry = "CallJsLogin"; }

CLoginWndManage::~CLoginWndManage() = default;

void CLoginWndManage::Init(HWND mainWindow, const std::wstring& displayName, HINSTANCE instance) {
    m_mainWnd = mainWindow;
    m_instance = instance;
    m_frame = m_hWnd;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_displayName = displayName;
    }
    wirelink_registLinkStatus(10, "linkstatus", &CLoginWndManage::LoginLinkStatusCallback, this);
    HWND frame = Frame();
    if (!frame) return;
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

void CLoginWndManage::SetMainCallbackFunc(LoginMainCallbackFunc callback) { m_mainCallback = callback; }

void CLoginWndManage::Logout(bool keep) {
    if (!keep) PostToFrame(kMsgLoginRelogin, 0, 0);
}

void CLoginWndManage::HideWnd() {
    HWND frame = Frame();
    if (!frame) return;
    ShowWindow(frame, SW_HIDE);
    SendMessageW(frame, kMsgLoginCode, 0, 0);
}

void CLoginWndManage::MoveMyWindows() {
    HWND frame = Frame();
    if (!frame) return;
    HDC dc = CreateDisplayDC();
    const int width = GetDeviceCaps(dc, HORZRES);
    const int height = GetDeviceCaps(dc, VERTRES);
    DeleteDC(dc);
    MoveWindow(frame, (width - kWndWidth) / 2, (height - kWndHeight) / 2, kWndWidth, kWndHeight, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWndWidth, kWndHeight, TRUE);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

std::string CLoginWndManage::GetUserLoginInfo(const std::string& what) {
    std::lock_guard<std::mutex> g(m_lock);
    if (what == "name") return m_inputs.name;
    if (what == "password") {
        std::string scrambled;
        if (!ScrambleText(m_inputs.password, scrambled)) return std::string();
        return scrambled;
    }
    return std::string();
}

std::string CLoginWndManage::GetServerHost() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_serverHost;
}

int CLoginWndManage::GetServerPort() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_serverPort;
}

std::string CLoginWndManage::GetSkin() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_skin;
}

void CLoginWndManage::PostToFrame(UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND frame = Frame();
    if (frame && PostMessageW(frame, msg, wParam, lParam)) return;
    // Nobody will receive the copy.
    if (lParam && (msg == kMsgLoginCode || msg == kMsgLoginLinkIp || msg == kMsgLoginDeleteUser))
        ReleaseCallJsMemory(reinterpret_cast<char*>(lParam));
}

void CLoginWndManage::RaiseMain(const char* cmd, void* data, int n) {
    LoginMainCallbackFunc callback = m_mainCallback.load();
    if (callback) callback(const_cast<char*>(cmd), data, n);
}

// ---------------------------------------------------------------- page
void CLoginWndManage::CallJsFun(const std::string& type, const std::string& data) {
    char* copy = GetNewString(data.c_str());
    if (m_pfnCallJs && m_pCallJsHost)
        m_pfnCallJs(m_pCallJsHost, m_hCallJsWnd, type.c_str(), copy, m_strJsEntry.c_str());
    else
        ReleaseCallJsMemory(copy);  // no page to hand it to
    if (type == "login") {
        std::string skin = GetSkin();
        RaiseMain("set_userinfo_skin", const_cast<char*>(skin.c_str()), 0);
    }
}

CefRefPtr<CefV8Value> CLoginWndManage::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                          const CefRefPtr<CefV8Value>* args,
                                                          CefRefPtr<CefV8Value>*) {
    if (argc == 0 || !args) return nullptr;
    auto text = [&](unsigned i) { return i < argc ? ArgString(args[i]) : std::string(); };
    auto number = [&](unsigned i) { return i < argc ? ArgNumber(args[i]) : 0; };
    auto retNumber = [&](int n) -> CefRefPtr<CefV8Value> {
        return m_pfnGetJsValueNumber ? m_pfnGetJsValueNumber(context, n) : CefV8Value::CreateInt(n);
    };
    auto retText = [&](const std::string& s) -> CefRefPtr<CefV8Value> {
        return m_pfnGetJsValueString ? m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Copy(s.c_str()))
                                     : RetString(s.c_str());
    };

    const std::string op = text(0);
    if (op == "get") return retText(GetConfJson());
    if (op == "close") {
        SendMessageW(m_mainWnd.load(), WM_QUIT, 0, 0);
        return nullptr;
    }
    if (op == "min") {
        if (HWND frame = Frame()) ShowWindow(frame, SW_HIDE);
        return nullptr;
    }
    if (op == "setsys") return retNumber(SetSysCfg(text(1), text(2), text(3), text(4), text(5)));
    if (op == "login") {
        LoginInputs in;
        in.name = text(1);
        in.password = text(2);
        in.remember = std::to_string(number(4));
        in.selectLogin = std::to_string(number(5));
        in.openOa = std::to_string(number(6));
        in.status = std::to_string(number(7));
        in.windowText = text(8);
        return retNumber(Login(in));
    }
    if (op == "deleteusr") {
        PostToFrame(kMsgLoginDeleteUser, 0, reinterpret_cast<LPARAM>(GetNewString(text(1).c_str())));
        return retNumber(0);
    }
    if (op == "deleteip") return retNumber(DeleteIp(text(1)));
    if (op == "testip") {
        StartTestLink(text(1), text(2));
        return nullptr;
    }
    if (op == "showwindows") {
        SendMessageW(Frame(), kMsgLoginShowWindows, 0, 0);
        return nullptr;
    }
    if (op == "sendSMSCaptcha") {
        SendSMSCaptcha(text(1));
        return nullptr;
    }
    if (op == "loadComplete") {
        PostToFrame(kMsgLoginZoom, 0, 0);
        std::wstring name;
        {
            std::lock_guard<std::mutex> g(m_lock);
            name = m_displayName;
        }
        return retText(WideToUtf8(name));
    }
    // "wndMoveBegin", "wndMove", "wndMoveEnd": the frame is dragged by MyWebProc.
    return nullptr;
}

// ---------------------------------------------------------------- login
int CLoginWndManage::Login(const LoginInputs& inputs) {
    RaiseMain("loginUserCount", nullptr, GetMemoryUserCount());
    m_sessionUp = false;
    KeepLoginInputs(inputs);
    std::string host;
    int port = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        host = m_serverHost;
        port = m_serverPort;
    }
    const std::string captcha = GetAddressConfig(host + ":" + std::to_string(port), "has_captcha");
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_captcha = captcha;
    }
    if (IsUserExist(host, inputs.name)) {
        PostToFrame(kMsgLoginCode, WPARAM(kLoginCodeAlreadyIn), 0);
        return 0;
    }
    AddMemoryUser(host, inputs.name);
    SaveCfgMemy(inputs.windowText, "");
    return 0;
}

void CLoginWndManage::KeepLoginInputs(const LoginInputs& inputs) {
    std::lock_guard<std::mutex> g(m_lock);
    m_inputs = inputs;
}

void CLoginWndManage::SaveCfgMemy(const std::string& windowText, const std::string& smsAccount) {
    std::string host, name, password;
    int port = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        host = m_serverHost;
        port = m_serverPort;
        name = m_inputs.name;
        password = m_inputs.password;
    }
    std::string inner, outer;
    GetAddressInOut(host + ":" + std::to_string(port), inner, outer);
    inner = inner.substr(0, inner.find(':'));
    outer = outer.substr(0, outer.find(':'));
    const std::string firstInput = GetSysConfig("is_first_link_inputip");
    if (wirelink_GetMyServerInfo(inner, outer, host, port, name, password, windowText, smsAccount, firstInput) == 0)
        return;
    SELF_TRACE(1, "CLoginWndManage: the account probe could not be started");
    if (!smsAccount.empty()) return;
    // The page must not wait for a probe that never runs.
    DeleteMemoryUser(name);
    PostToFrame(kMsgLoginCode, WPARAM(kCodeOther), 0);
}

void CLoginWndManage::SendSMSCaptcha(const std::string& text) { SaveCfgMemy("", text); }

std::string CLoginWndManage::MakeCredentialText(const std::string& ownJid, const std::string& loginName,
                                                const std::string& password, const std::string& canLocalAuth,
                                                const std::string& rePass, const std::string& pwdcode,
                                                const std::string& topType) {
    const std::string jidUser = ownJid.substr(0, ownJid.find('@'));
    if (canLocalAuth == "0") return jidUser + "," + rePass;
    const std::string secret = !rePass.empty() ? rePass : MakePasswordDigest(password, pwdcode, loginName);
    const std::string user = topType == "name" ? loginName : jidUser;
    return user + "," + secret;
}

void CLoginWndManage::OnLinkOk() {
    m_sessionUp = true;
    SetUsrCfg();
    std::string name, password, status;
    {
        std::lock_guard<std::mutex> g(m_lock);
        name = m_inputs.name;
        password = m_inputs.password;
        status = m_inputs.status;
    }
    wirelink_sendPresence(status);
    const std::string jid = wirelink_getJid();
    if (m_mainCallback.load()) {
        std::string text = MakeCredentialText(jid, name, password, wirelink_getServerInfo("can_local_auth"),
                                              wirelink_getServerInfo("re_pass"), wirelink_getServerInfo("pwdcode"),
                                              wirelink_getServerInfo("openq7toptype"));
        std::string encoded = Base64Encode(text);
        RaiseMain("userpwdnamebase64", const_cast<char*>(encoded.c_str()), 0);
        // The credential stays in memory no longer than the call.
        std::fill(text.begin(), text.end(), '\0');
        std::fill(encoded.begin(), encoded.end(), '\0');
    }
    RaiseMain("login_ok", const_cast<char*>(jid.c_str()), 0);
}

// ---------------------------------------------------------------- link status
int CLoginWndManage::LoginLinkStatusCallback(void* context, std::string word, void* detail) {
    SELF_TOOLKIT::CAutoPtr<CLoginWndManage> instance = Instance();
    if (instance) instance->RegGlooxCallFum(context, word, detail);
    return 0;
}

int CLoginWndManage::RegGlooxCallFum(void* context, const std::string& word, void* detail) {
    HWND frame = Frame();
    if (m_sessionUp && !(frame && IsWindowVisible(frame))) return 0;
    std::string name;
    {
        std::lock_guard<std::mutex> g(m_lock);
        name = m_inputs.name;
    }
    // Words come from the probe and session threads. Texts go to the frame
    // as heap copies in posted messages: a send could meet a UI thread that
    // waits for this very thread (wirelink_stop) and never return.
    if (word == "ok") {
        OnLinkOk();
    } else if (word == "error") {
        const int code = CodeOf(detail);
        DeleteMemoryUser(name);
        if (code == kCodeRelogin)
            PostToFrame(kMsgLoginRelogin, 0, 0);
        else
            PostToFrame(kMsgLoginCode, WPARAM(INT_PTR(code)), 0);
    } else if (word == "ip") {
        PostToFrame(kMsgLoginLinkIp, 0, reinterpret_cast<LPARAM>(GetNewString(TextOf(detail))));
    } else if (word == "pwderror") {
        DeleteMemoryUser(name);
        PostToFrame(kMsgLoginCode, WPARAM(kCodePasswordError), reinterpret_cast<LPARAM>(GetNewString(TextOf(detail))));
    } else if (word == "pwdloak") {
        DeleteMemoryUser(name);
        PostToFrame(kMsgLoginCode, WPARAM(kCodeLocked), 0);
    } else if (word == "SMSCapt") {
        // The SMS code is on its way; the page waits for the user.
    } else if (word == "link_q7error") {
        OnOaError(static_cast<const ServerInfoRecord*>(detail));
    } else {
        DeleteMemoryUser(name);
        PostToFrame(kMsgLoginCode, WPARAM(INT_PTR(kCodeOther)), 0);
    }
    (void)context;
    return 0;
}

void CLoginWndManage::OnOaError(const ServerInfoRecord* record) {
    const std::string code = record ? record->status : std::string();
    std::string captcha;
    {
        std::lock_guard<std::mutex> g(m_lock);
        captcha = m_captcha;
    }
    if (code == "9" && captcha != "1") {
        m_continue = false;
    } else {
        // The answer decides what follows, so this one waits for the prompt.
        SendMessageW(Frame(), kMsgLoginOaError, 0, reinterpret_cast<LPARAM>(record));
    }
    if (m_continue) {
        hook_RunHookMsg("linkstatus", "link_ok", const_cast<ServerInfoRecord*>(record));
        return;
    }
    RegGlooxCallFum(nullptr, "error", reinterpret_cast<void*>(static_cast<intptr_t>(code == "9" ? 9 : -6)));
}

void CLoginWndManage::ShowOaErrorPrompt(const ServerInfoRecord* record) {
    if (!record || record->status == "0") return;
    const char* language = GetGlobalization();
    std::string languageCode = language ? language : GetSysConfig("default_language");
    const std::string errorText = GetLoginErrorText(record->status, languageCode);
    std::wstring prompt;
    if (CGlobalization* texts = GetGlobalizationObj()) {
        prompt = texts->CLoginWndManage_MyWndProc_1(Utf8ToWide(errorText));
    } else {
        CGlobalization* fallback = CreateGlobalization(languageCode.c_str());
        prompt = fallback->CLoginWndManage_MyWndProc_1(Utf8ToWide(errorText));
        delete fallback;
    }
    const int answer = CWarnMessage::CreateWarnMessge(m_instance.load(), Frame(), WideToUtf8(prompt), 2, 2);
    m_continue = answer == 0;
}

// ---------------------------------------------------------------- frame
void CLoginWndManage::DeleteSavedUser(const std::string& name) {
    std::string prompt = GetPromptText("delete_usr");
    const size_t at = prompt.find("%s");
    if (at != std::string::npos) prompt.replace(at, 2, name);
    if (CWarnMessage::CreateWarnMessge(m_instance.load(), Frame(), prompt, 2, 3) == 0) {
        const std::string jid = GetUserConfig(name, "jid");
        DeleteUsr(name);
        DeleteUserFolders(jid);
    }
    CallJsFun("delete_usr_ok", "");
}

LRESULT CLoginWndManage::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            SendMessageW(m_mainWnd.load(), WM_QUIT, 0, 0);
            return 1;
        case WM_TIMER:
            MoveMyWindows();
            KillTimer(hwnd, kTimerLoginShow);
            return 0;
        case kMsgLoginTestResult:
            CallJsFun("test", std::to_string(static_cast<int>(static_cast<INT_PTR>(wParam))));
            return 0;
        case kMsgLoginCode: {
            const int code = static_cast<int>(static_cast<INT_PTR>(wParam));
            char* text = reinterpret_cast<char*>(lParam);
            if (code == kCodeLocked)
                CallJsFun("passwordlock", "");
            else if (code == kCodePasswordError)
                CallJsFun("passworderror", text ? text : "");
            else if (code == kCodeOther)
                CallJsFun("login", "other");
            else if (code == kCodeNoAddress)
                CallJsFun("login", "-1");
            else
                CallJsFun("login", std::to_string(code));
            ReleaseCallJsMemory(text);
            return 0;
        }
        case kMsgLoginRelogin: CallJsFun("relogin", ""); return 0;
        case kMsgLoginShowWindows: SetTimer(hwnd, kTimerLoginShow, 300, nullptr); return 0;
        case kMsgLoginLinkIp: {
            char* text = reinterpret_cast<char*>(lParam);
            CallJsFun("linkip", text ? text : "");
            ReleaseCallJsMemory(text);
            return 0;
        }
        case kMsgLoginDeleteUser: {
            char* name = reinterpret_cast<char*>(lParam);
            DeleteSavedUser(name ? name : "");
            ReleaseCallJsMemory(name);
            return 0;
        }
        case kMsgLoginOaError: ShowOaErrorPrompt(reinterpret_cast<const ServerInfoRecord*>(lParam)); return 0;
        case kMsgLoginZoom:
            if (m_pViewgate2)
                if (CCefHandler* handler = m_pViewgate2->GetCefHandle())
                    if (CefRefPtr<CefBrowser> browser = handler->GetMainBrowser())
                        browser->GetHost()->SetZoomLevel(0.0);
            return 0;
        case WM_NCDESTROY: {
            // Texts still queued for a frame that is going away are ours.
            MSG queued;
            for (UINT m : {kMsgLoginCode, kMsgLoginLinkIp, kMsgLoginDeleteUser})
                while (PeekMessageW(&queued, hwnd, m, m, PM_REMOVE))
                    ReleaseCallJsMemory(reinterpret_cast<char*>(queued.lParam));
            m_frame = nullptr;
            return 1;
        }
        default: return 1;
    }
}

LRESULT CLoginWndManage::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND frame = Frame();
    switch (msg) {
        case WM_LBUTTONDOWN: {
            const int x = GET_X_LPARAM(lParam);
            const int y = GET_Y_LPARAM(lParam);
            if (!frame || y >= kDragBandHeight || (y < kButtonsHeight && x > kButtonsLeft)) break;
            m_dragging = true;
            SetForegroundWindow(frame);
            SetCapture(hwnd);
            GetCursorPos(&m_dragCursor);
            GetWindowRect(frame, &m_dragRect);
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (!m_dragging || !frame) break;
            POINT now{0, 0};
            GetCursorPos(&now);
            const int width = m_dragRect.right - m_dragRect.left;
            const int height = m_dragRect.bottom - m_dragRect.top;
            MoveWindow(frame, m_dragRect.left + now.x - m_dragCursor.x, m_dragRect.top + now.y - m_dragCursor.y, width,
                       height, TRUE);
            if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, width, height, TRUE);
            return 0;
        }
        case WM_LBUTTONUP:
            if (!m_dragging) break;
            m_dragging = false;
            ReleaseCapture();
            return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            if (m_dragging) return 0;
            break;
        default: break;
    }
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}
