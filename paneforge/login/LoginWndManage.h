// The login window's manager: answers the login page, keeps the remembered
// addresses, users and system options in jy.cfg, tests a server address,
// starts the session's account probe and turns its link-status words into
// calls of the page's "CallJsLogin". One instance for the life of the
// process (LoadLoginWndManageObj).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "PageWnd.h"

struct ServerInfoRecord;

// The frame's timer that centres and shows it after "showwindows".
constexpr UINT_PTR kTimerLoginShow = 2000;
// Its delay. The page is laid out at the frame's 1 x 1 pixels until the tick
// sizes it, so a longer wait paints nothing ahead: it only delays the window
// (300 ms here was most of the start's lead over a bare WebKit window).
constexpr UINT kLoginShowDelayMs = 20;
// Link-status code of a user already logged in on this computer.
constexpr int kLoginCodeAlreadyIn = 101;

class CLoginWndManage : public CPageWnd {
public:
    CLoginWndManage();
    ~CLoginWndManage() override;

    static const CPageOps& PageTable();

    // UI thread, once the frame exists: registers the link-status handler and
    // shows the frame.
    void Init(HWND mainWindow, const std::wstring& displayName, HINSTANCE instance);
    // keep false: the page shows its form again ("relogin").
    void Logout(bool keep);
    void HideWnd();
    // 430 x 335 centred on the display, shown in front.
    void MoveMyWindows();
    // "name": the login name; "password": the typed password scrambled.
    std::string GetUserLoginInfo(const std::string& what);

    static int LoginLinkStatusCallback(void* context, std::string word, void* detail);
    // One link-status word of the probe or the session (their threads).
    int RegGlooxCallFum(void* context, const std::string& word, void* detail);
    // UI thread: one call of the page's "CallJsLogin".
    void CallJsFun(const std::string& type, const std::string& data);
    void SendSMSCaptcha(const std::string& text);

    // Saved users and system options (jy.cfg).
    std::string GetDefaultCfg();
    std::string GetConfJson();
    // json with the word of an unreadable jy.cfg kept aside, when there is one.
    std::string SetAsideWord(std::string json);
    int SetSysCfg(const std::string& host, const std::string& port, const std::string& language,
                  const std::string& autostart, const std::string& firstInput);
    // The file part of a login that came up.
    void SetUsrCfg();
    void SetUserPhoto(const std::string& name, const std::string& photo);
    void SetUserSkin(const std::string& name, const std::string& skin);
    int DeleteUsr(const std::string& name);
    int DeleteIp(const std::string& address);

    // The credential text of a login (before Base64): user part, ",", secret.
    static std::string MakeCredentialText(const std::string& ownJid, const std::string& loginName,
                                          const std::string& password, const std::string& canLocalAuth,
                                          const std::string& rePass, const std::string& pwdcode,
                                          const std::string& topType);

    // The server test. Times are settable for tests.
    struct TestLinkTiming {
        int connectMs = 5000;  // wait for the connection
        int retryMs = 50;      // between receive attempts
        int retries = 100;     // receive attempts
    };
    static void SetTestLinkTiming(const TestLinkTiming& timing);
    static TestLinkTiming GetTestLinkTiming();
    // Connects, sends the stream header and reads the answer: 0 when it
    // begins with "<?xml", else -1. Any thread; blocks.
    static int TestLink(const std::string& host, const std::string& port, const TestLinkTiming& timing);

    // What the page set last (tests and the main program).
    std::string GetServerHost();
    int GetServerPort();
    std::string GetSkin();
    bool IsSessionUp() const { return m_sessionUp.load(); }
    bool GetContinueFlag() const { return m_continue.load(); }

    // The arguments of the page's "login" (numbers as decimal text).
    struct LoginInputs {
        std::string name, password, remember, selectLogin, openOa, status, windowText;
    };
    void KeepLoginInputs(const LoginInputs& inputs);

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The band at the top of the page, short of its own buttons at the right.
    bool InDragBand(int x, int y, int width, int height) const override;

private:
    int Login(const LoginInputs& inputs);
    // Starts the account probe for the kept inputs.
    void SaveCfgMemy(const std::string& windowText, const std::string& smsAccount);
    void OnLinkOk();
    void OnOaError(const ServerInfoRecord* record);
    void ShowOaErrorPrompt(const ServerInfoRecord* record);
    void DeleteSavedUser(const std::string& name);
    // UI thread: a link-status code (and its detail) told to the page.
    void ShowLinkCode(int code, const std::string& text);
    HWND Frame() const { return m_frame.load(); }

    std::atomic<HWND> m_frame{nullptr};
    std::atomic<HWND> m_mainWnd{nullptr};
    std::atomic<HINSTANCE> m_instance{nullptr};
    std::atomic<bool> m_sessionUp{false};
    std::atomic<bool> m_continue{false};

    // The login inputs and the rest the page and the session threads share.
    std::mutex m_lock;
    LoginInputs m_inputs;
    std::string m_serverHost;
    int m_serverPort = 0;
    std::string m_skin = "blue";
    std::string m_captcha;
    std::wstring m_displayName;
};

int LoadLoginWndManageObj(CLoginWndManage** out);
int UnLoadLoginWndManageObj();
