// The login window: page operations, window messages, the login action and
// the link-status words of the probe and the session.
#include "LoginWndManage.h"

#include <cstdlib>
#include <cstring>
#include <memory>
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

// MoveMyWindows gives the frame and the browser inside it this same size; the band and button
// limits below are measured within it.
constexpr int kWndWidth = 430;
constexpr int kWndHeight = 335;
// The page's drag band and its own buttons at the top right.
constexpr int kDragBandHeight = 110;
constexpr int kButtonsHeight = 30;
constexpr int kButtonsLeft = 340;
// Link-status codes the page is told about.
constexpr int kCodePasswordError = 16;
constexpr int kCodeLocked = 22;
// The page does not hear these two numbers as they stand: ShowLinkCode reports -1 as "other" and
// -3 as "-1".
constexpr int kCodeOther = -1;
constexpr int kCodeNoAddress = -3;
constexpr int kCodeRelogin = -2;
constexpr int kCodeCertificateRefused = -7;

// What failed in the server's certificate, in the interface's language.
std::string CertificateProblemText(const CGlobalization* t) {
    // The problem is a set of bits, so several sentences can apply; they are joined with a space.
    // The sentence for an untrusted certificate also serves when no known bit is set, so the page
    // does not get an empty reason.
    const int problem = wirelink_getCertificateProblem();
    std::unique_ptr<CGlobalization> own;
    if (!t) {
        // Without a loaded interface language, one is made from the configured default. own keeps
        // it alive until the text has been built.
        own.reset(CreateGlobalization(GetSysConfig("default_language").c_str()));
        t = own.get();
    }
    std::wstring text;
    const auto add = [&text](const std::wstring& part) { text += (text.empty() ? L"" : L" ") + part; };
    if (problem & kWirelinkCertOtherName) add(t->CLoginWndManage_ShowLinkCode_2());
    if (problem & kWirelinkCertExpired) add(t->CLoginWndManage_ShowLinkCode_3());
    if ((problem & kWirelinkCertUntrusted) || text.empty()) add(t->CLoginWndManage_ShowLinkCode_1());
    return WideToUtf8(text);
}

// Not freed, so that callbacks arriving while the process exits can still lock it.
std::mutex& InstanceLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
CLoginWndManage* g_instance = nullptr;  // under InstanceLock(); holds one reference

// Reads and wraps the pointer under the lock, so UnLoadLoginWndManageObj cannot clear it in
// between. The result is empty while no window is loaded, and callers must test it.
SELF_TOOLKIT::CAutoPtr<CLoginWndManage> Instance() {
    std::lock_guard<std::mutex> g(InstanceLock());
    return SELF_TOOLKIT::CAutoPtr<CLoginWndManage>(g_instance);
}

// For the word "error" the number travels in the pointer value itself, so such a detail must not
// be dereferenced.
int CodeOf(void* detail) { return static_cast<int>(reinterpret_cast<intptr_t>(detail)); }

const char* TextOf(void* detail) { return detail ? static_cast<const char*>(detail) : ""; }

// Folders of the data root that belong to the program, never to one login.
bool IsProgramFolderName(const std::string& name) {
    // A login named "log" would have a store folder of the same name as the program's own.
    // DeleteUserFolders leaves such a folder alone.
    for (const char* own : {"conf", "log", "img", "tmp", "photo", "mail"})
        if (name == own) return true;
    return false;
}

// Deletes the saved user's store folder and picture folder, named by the
// store's rule and confined to their parent folders.
void DeleteUserFolders(const std::string& jid) {
    // The store folder is named after the part before the "@", the picture folder after the whole
    // jid. For "anna@srv" these are built from "anna" and "anna@srv". An empty jid deletes
    // nothing.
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
    // The first call creates the window object and takes the one reference that g_instance stands
    // for. Later calls return the same object, and the pointer handed out carries no reference of
    // its own.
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
        // The global is cleared under the lock but released outside it, so OnLastRelease does not
        // run with InstanceLock() held. Callbacks arriving from then on find no instance.
        std::lock_guard<std::mutex> g(InstanceLock());
        instance = g_instance;
        g_instance = nullptr;
    }
    // Lists of the main program may still hold it; the last one deletes it.
    if (instance && instance->m_ref.Decrement() == 0) instance->OnLastRelease();
    return 0;
}

// ---------------------------------------------------------------- life
const CPageOps& CLoginWndManage::PageTable() {
    using W = CLoginWndManage;
    // Built on first use and shared by the objects of this class, so the handlers get their window
    // as w instead of capturing one. In the argument letters, t is read with Text and i with Int.
    // Handlers that touch the frame or call the page hand that work to the window's thread.
    static const TPageOps<W> ops(
        {"CLoginWndManage", "login.html", "CallJsLogin", PageAnswer()},
        {
            {"get", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetConfJson()); }},
            {"close", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 SendMessageW(w.m_mainWnd.load(), WM_QUIT, 0, 0);
                 return PageAnswer();
             }},
            {"min", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.PostToWindow([&w] {
                     // The frame is looked up when the posted task runs, as it may have been
                     // destroyed since the page's call.
                     if (HWND frame = w.Frame()) ShowWindow(frame, SW_HIDE);
                 });
                 return PageAnswer();
             }},
            // Server host, port, language, start with the desktop, first address typed.
            {"setsys", "ttttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 return PageAnswer::Number(w.SetSysCfg(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4)));
             }},
            // Name, password, (unused), remember, log in by itself, open OA,
            // status, the SMS code.
            {"login", "tttiiiit", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The integers become text because the configuration stores them as strings and
                 // SetUsrCfg compares remember with "0". Argument 2 is not read, and the SMS code
                 // travels as windowText.
                 LoginInputs in;
                 in.name = a.Text(0);
                 in.password = a.Text(1);
                 in.remember = std::to_string(a.Int(3));
                 in.selectLogin = std::to_string(a.Int(4));
                 in.openOa = std::to_string(a.Int(5));
                 in.status = std::to_string(a.Int(6));
                 in.windowText = a.Text(7);
                 return PageAnswer::Number(w.Login(in));
             }},
            // The prompt and the removal run on the window's thread.
            {"deleteusr", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The name is copied into the task, which runs after this call has returned. The
                 // 0 only says that the request was taken; the page hears "delete_usr_ok" later.
                 w.PostToWindow([&w, name = a.Text(0)] { w.DeleteSavedUser(name); });
                 return PageAnswer::Number(0);
             }},
            {"deleteip", "t", PageRun::Now,
             [](W& w, const PageArgs& a) { return PageAnswer::Number(w.DeleteIp(a.Text(0))); }},
            // Host and port; the page hears "test" with 0 or -1.
            {"testip", "tt", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 // The name lookup, the connect and the retries can block, so they run on a
                 // worker, and only the answer goes back to the window's thread.
                 const int result = TestLink(a.Text(0), a.Text(1), GetTestLinkTiming());
                 w.PostToWindow([&w, result] { w.CallJsFun("test", std::to_string(result)); });
                 return PageAnswer();
             }},
            // Sent: the page goes on once the frame's timer is set.
            {"showwindows", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.SendToWindow([&w] { w.SetFrameTimer(kTimerLoginShow, kLoginShowDelayMs); });
                 return PageAnswer();
             }},
            {"sendSMSCaptcha", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.SendSMSCaptcha(a.Text(0));
                 return PageAnswer();
             }},
            // The program's name for the page.
            {"loadComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.PostToWindow([&w] {
                     if (w.m_pViewgate2)
                         if (CCefHandler* handler = w.m_pViewgate2->GetCefHandle())
                             if (CefRefPtr<CefBrowser> browser = handler->GetMainBrowser())
                                 browser->GetHost()->SetZoomLevel(0.0);
                 });
                 std::wstring name;
                 {
                     std::lock_guard<std::mutex> g(w.m_lock);
                     name = w.m_displayName;
                 }
                 return PageAnswer::Text(WideToUtf8(name));
             }},
        },
        {
            {"test", PagePayload::Text},  // "0" or "-1"
            {"login", PagePayload::Text},  // the link-status code, "-1" or "other"
            {"passworderror", PagePayload::Text},  // the server's count of failed tries
            {"passwordlock"},
            {"relogin"},
            {"linkip", PagePayload::Text},  // the address tried
            {"certificate", PagePayload::Text},  // why the server's certificate was refused, before "login" "-7"
            {"delete_usr_ok"},
        });
    return ops;
}

CLoginWndManage::CLoginWndManage() : CPageWnd(PageTable()) {}

CLoginWndManage::~CLoginWndManage() = default;

void CLoginWndManage::Init(HWND mainWindow, const std::wstring& displayName, HINSTANCE instance) {
    m_mainWnd = mainWindow;
    m_instance = instance;
    m_frame = m_hWnd;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_displayName = displayName;
    }
    // The callback is registered even when there is no frame to show. It reaches the object
    // through Instance() and not through the pointer given here.
    wirelink_registLinkStatus(10, kHookLinkStatus, &CLoginWndManage::LoginLinkStatusCallback, this);
    HWND frame = Frame();
    if (!frame) return;
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

// With keep set nothing happens; otherwise the page is told to log in again.
void CLoginWndManage::Logout(bool keep) {
    if (!keep) PostToWindow([this] { CallJsFun("relogin", ""); });
}

void CLoginWndManage::HideWnd() {
    HWND frame = Frame();
    if (!frame) return;
    ShowWindow(frame, SW_HIDE);
    // Code 0 matches no special case in ShowLinkCode, so the page hears "login" with "0". It is
    // sent, not posted, so the call is done before HideWnd returns.
    SendToWindow([this] { ShowLinkCode(0, ""); });
}

// Centres the window on the screen: at 1920 by 1080 the left edge is (1920 - 430) / 2 = 745 and
// the top (1080 - 335) / 2 = 372. The browser window fills the frame from its corner.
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

// Gives out the password in scrambled form only. A failed scramble and an unknown key both return
// an empty string.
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

// ---------------------------------------------------------------- page
void CLoginWndManage::CallJsFun(const std::string& type, const std::string& data) {
    CallPage(type, data);
    // A "login" word also passes the current skin to the main program. GetSkin returns a copy, so
    // m_lock is not held during that call.
    if (type == "login") {
        std::string skin = GetSkin();
        CallMain("set_userinfo_skin", const_cast<char*>(skin.c_str()));
    }
}

// ---------------------------------------------------------------- login
int CLoginWndManage::Login(const LoginInputs& inputs) {
    // Counted before AddMemoryUser below, so the number does not include this attempt.
    CallMain("loginUserCount", nullptr, GetMemoryUserCount());
    // Reset before the probe starts: while it is set, RegGlooxCallFum drops words that arrive when
    // the login window is hidden.
    m_sessionUp = false;
    KeepLoginInputs(inputs);
    std::string host;
    int port = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        host = m_serverHost;
        port = m_serverPort;
    }
    // Kept for OnOaError, which reads it later on the probe's thread.
    const std::string captcha = GetAddressConfig(host + ":" + std::to_string(port), "has_captcha");
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_captcha = captcha;
    }
    // A user already on the list gets a code on the page, and no second probe is started.
    if (IsUserExist(host, inputs.name)) {
        PostToWindow([this] { ShowLinkCode(kLoginCodeAlreadyIn, ""); });
        return 0;
    }
    // Listed before the probe starts, because a failure word may come from another thread at once
    // and must find the name to remove. In the other order the name could stay listed and block
    // the next try.
    AddMemoryUser(host, inputs.name);
    SaveCfgMemy(inputs.windowText, "");
    return 0;
}

void CLoginWndManage::KeepLoginInputs(const LoginInputs& inputs) {
    std::lock_guard<std::mutex> g(m_lock);
    m_inputs = inputs;
}

// Starts the account probe for the remembered inputs. Login passes the text typed in the window,
// SendSMSCaptcha only the account that wants a code; the other argument is empty.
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
    // Only the host parts go to the probe: "srv:7222" becomes "srv", and a text without a colon
    // stays whole.
    inner = inner.substr(0, inner.find(':'));
    outer = outer.substr(0, outer.find(':'));
    const std::string firstInput = GetSysConfig("is_first_link_inputip");
    if (wirelink_GetMyServerInfo(inner, outer, host, port, name, password, windowText, smsAccount, firstInput) == 0)
        return;
    SELF_TRACE(1, "CLoginWndManage: the account probe could not be started");
    // A code request that cannot start changes neither the user list nor the page; only a real
    // login attempt is undone below.
    if (!smsAccount.empty()) return;
    // The page must not wait for a probe that never runs.
    DeleteMemoryUser(name);
    PostToWindow([this] { ShowLinkCode(kCodeOther, ""); });
}

void CLoginWndManage::SendSMSCaptcha(const std::string& text) { SaveCfgMemy("", text); }

// Builds "user,secret" for the main program. Take the jid "anna@srv", the login name "Anna B" and
// an empty rePass: with topType "name" the user is "Anna B", otherwise "anna", and the secret is
// the digest of the password. A non-empty rePass replaces the digest. With canLocalAuth "0" the
// result is the jid's user and rePass, whatever the other arguments say.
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

// Completes a login on the thread that reported "ok". The user is saved first and "login_ok" comes
// last, so the saved entry, the presence and the credential have been dealt with before the main
// program hears of the login.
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
    // Without a receiver the credential is not even put together.
    if (MainCallbackSet()) {
        std::string text = MakeCredentialText(jid, name, password, wirelink_getServerInfo("can_local_auth"),
                                              wirelink_getServerInfo("re_pass"), wirelink_getServerInfo("pwdcode"),
                                              wirelink_getServerInfo("openq7toptype"));
        std::string encoded = Base64Encode(text);
        CallMain("userpwdnamebase64", const_cast<char*>(encoded.c_str()));
        // The credential stays in memory no longer than the call.
        std::fill(text.begin(), text.end(), '\0');
        std::fill(encoded.begin(), encoded.end(), '\0');
    }
    CallMain("login_ok", const_cast<char*>(jid.c_str()));
}

// ---------------------------------------------------------------- link status
int CLoginWndManage::LoginLinkStatusCallback(void* context, std::string word, void* detail) {
    // Holds the object through a pointer of its own for the whole call, so an unload on another
    // thread does not pull it away. After an unload the word is dropped.
    SELF_TOOLKIT::CAutoPtr<CLoginWndManage> instance = Instance();
    if (instance) instance->RegGlooxCallFum(context, word, detail);
    return 0;
}

// Turns one word into page calls and keeps the list of logged-in users in step. What detail points
// to depends on the word: a number for "error", text for "ip" and "pwderror", a ServerInfoRecord
// for "link_q7error".
int CLoginWndManage::RegGlooxCallFum(void* context, const std::string& word, void* detail) {
    HWND frame = Frame();
    // Once a login has gone through, words count only while the login window is visible. Before
    // that they are handled whether it is visible or not.
    if (m_sessionUp && !(frame && IsWindowVisible(frame))) return 0;
    std::string name;
    {
        std::lock_guard<std::mutex> g(m_lock);
        name = m_inputs.name;
    }
    // Words come from the probe and session threads. They go to the frame
    // posted: a send could meet a UI thread that waits for this very thread
    // (wirelink_stop) and never return.
    if (word == "ok") {
        OnLinkOk();
    } else if (word == "error") {
        const int code = CodeOf(detail);
        // A failed attempt takes the name off the list; otherwise the next try would be answered
        // with kLoginCodeAlreadyIn. The words "ip" and "SMSCapt" leave it there because the
        // attempt is still running.
        DeleteMemoryUser(name);
        if (code == kCodeRelogin)
            PostToWindow([this] { CallJsFun("relogin", ""); });
        else
            PostToWindow([this, code] { ShowLinkCode(code, ""); });
    } else if (word == "ip") {
        // The text is copied before posting, as the caller's buffer need not outlive this call.
        PostToWindow([this, address = std::string(TextOf(detail))] { CallJsFun("linkip", address); });
    } else if (word == "pwderror") {
        DeleteMemoryUser(name);
        PostToWindow([this, tries = std::string(TextOf(detail))] { ShowLinkCode(kCodePasswordError, tries); });
    } else if (word == "pwdloak") {  // spelt so by the session
        DeleteMemoryUser(name);
        PostToWindow([this] { ShowLinkCode(kCodeLocked, ""); });
    } else if (word == "SMSCapt") {
        // The SMS code is on its way; the page waits for the user.
    } else if (word == "link_q7error") {
        OnOaError(static_cast<const ServerInfoRecord*>(detail));
    } else {
        // An unknown word is treated as a failure, so the page is not left waiting.
        DeleteMemoryUser(name);
        PostToWindow([this] { ShowLinkCode(kCodeOther, ""); });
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
    // Status "9" at an address whose has_captcha is not "1" ends the attempt at once with code 9.
    // With "1" the user is asked first, like for the other statuses.
    if (code == "9" && captcha != "1") {
        m_continue = false;
        RegGlooxCallFum(nullptr, "error", reinterpret_cast<void*>(static_cast<intptr_t>(9)));
        return;
    }
    // The user's answer decides what follows. This is the probe thread, which
    // a quit stops and waits for: it never waits for the prompt. The prompt
    // is posted with its own copy of the record (the given one lives for this
    // call only) and the answer goes on from the window's thread.
    PostToWindow([this, copy = record ? *record : ServerInfoRecord()] {
        ShowOaErrorPrompt(&copy);
        // A refusal goes through the same "error" path as a failed probe, which also removes the
        // name from the list: code 9 for status "9", otherwise -6.
        if (!m_continue) {
            RegGlooxCallFum(nullptr, "error", reinterpret_cast<void*>(static_cast<intptr_t>(copy.status == "9" ? 9 : -6)));
            return;
        }
        // The login goes on as after a good probe: the version check and the
        // session start are slow work, off the window's thread.
        RunOnWorker("oa_error_continue", [copy] {
            // The worker's closure has its own copy of the record, so the pointer stays valid for
            // the whole hook call. The cast is needed because a captured copy is const here.
            hook_RunHookMsg(kHookLinkStatus, "link_ok", const_cast<ServerInfoRecord*>(&copy));
        });
    });
}

void CLoginWndManage::ShowOaErrorPrompt(const ServerInfoRecord* record) {
    if (!record || record->status == "0") return;
    // The language in use goes first, the configured default second; the error text and the
    // fallback prompt then share the same language.
    const char* language = GetGlobalization();
    std::string languageCode = language ? language : GetSysConfig("default_language");
    const std::string errorText = GetLoginErrorText(record->status, languageCode);
    std::wstring prompt;
    if (CGlobalization* texts = GetGlobalizationObj()) {
        prompt = texts->CLoginWndManage_MyWndProc_1(Utf8ToWide(errorText));
    } else {
        // This object belongs to the function and is deleted once the prompt has been copied out
        // of it.
        CGlobalization* fallback = CreateGlobalization(languageCode.c_str());
        prompt = fallback->CLoginWndManage_MyWndProc_1(Utf8ToWide(errorText));
        delete fallback;
    }
    const int answer = CWarnMessage::CreateWarnMessge(m_instance.load(), Frame(), WideToUtf8(prompt), 2, 2);
    // Answer 0 means going on. The task posted by OnOaError reads the flag right after this
    // returns.
    m_continue = answer == 0;
}

// ---------------------------------------------------------------- frame
void CLoginWndManage::DeleteSavedUser(const std::string& name) {
    std::string prompt = GetPromptText("delete_usr");
    // The name is put in by plain replacement and not by formatting, so a percent sign in it has
    // no effect. A prompt without "%s" is shown as it is.
    const size_t at = prompt.find("%s");
    if (at != std::string::npos) prompt.replace(at, 2, name);
    if (CWarnMessage::CreateWarnMessge(m_instance.load(), Frame(), prompt, 2, 3) == 0) {
        // The jid is stored in the entry that DeleteUsr removes, so it must be read first. If it
        // is empty, DeleteUserFolders does nothing.
        const std::string jid = GetUserConfig(name, "jid");
        DeleteUsr(name);
        DeleteUserFolders(jid);
    }
    // Sent whether the user agreed or declined, so the page gets an answer either way.
    CallJsFun("delete_usr_ok", "");
}

// Translates a code into the page's words. The text is used only for a wrong password, where it
// carries the count of failed tries; other codes go out as "login" with the number, so 9 becomes
// "9".
void CLoginWndManage::ShowLinkCode(int code, const std::string& text) {
    if (code == kCodeLocked)
        CallJsFun("passwordlock", "");
    else if (code == kCodePasswordError)
        CallJsFun("passworderror", text);
    else if (code == kCodeOther)
        CallJsFun("login", "other");
    else if (code == kCodeNoAddress)
        CallJsFun("login", "-1");
    else {
        // The reason goes out before the code, so the page already has it when "login" "-7"
        // arrives.
        if (code == kCodeCertificateRefused) CallJsFun("certificate", CertificateProblemText(GetGlobalizationObj()));
        CallJsFun("login", std::to_string(code));
    }
}

LRESULT CLoginWndManage::OnWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            SendMessageW(m_mainWnd.load(), WM_QUIT, 0, 0);
            return 1;
        case WM_TIMER:
            // Only the timer set by "showwindows" is handled here. It brings up the centred
            // window, and its interval is then set to 0.
            if (wParam != kTimerLoginShow) return 1;
            MoveMyWindows();
            SetFrameTimer(kTimerLoginShow, 0);
            return 0;
        case WM_NCDESTROY:
            // The handle is invalid after this message, so it is cleared to keep later calls from
            // using it.
            m_frame = nullptr;
            return 1;
        default: return 1;
    }
}

// Tells whether a point drags the window. At y 20, x 200 drags but x 400 lies on the page's
// buttons; at y 50, x 400 drags again, and from y 110 down nothing does.
bool CLoginWndManage::InDragBand(int x, int y, int, int) const {
    return y < kDragBandHeight && !(y < kButtonsHeight && x > kButtonsLeft);
}
