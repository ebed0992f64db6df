// The settings window and settings roaming: one object per process that
// answers the settings page, stores every setting change through one
// operation (SaveSettingParam) and copies the user's settings and mail
// accounts to the server and back over "jabber:iq:setting".
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EMailManage.h"
#include "MailRecords.h"
#include "OADatabase.h"
#include "PageWnd.h"
#include "SelfToolkit.h"

namespace gloox {
class Tag;
}
struct HotKeys;
struct ThreadParam;

inline constexpr int kSettingWndWidth = 608;
inline constexpr int kSettingWndHeight = 410;

class CSettingManage : public CPageWnd {
public:
    CSettingManage();
    ~CSettingManage() override;

    static const CPageOps& PageTable();

    // ---- set-up (main program)
    void Init(HWND mainWindow);
    // A counted reference to the store and the login's name and scrambled
    // password (they address the user's part of jy.cfg).
    void SetDBObj(COADatabase* db, const std::string& userName, const std::string& userPassword);
    // UI thread: hides the frame and lets go of the store.
    void Logout();
    // UI thread: the first call centres the frame (608 x 410); later calls
    // do nothing.
    void MoveMyWnd();
    bool HasSetDefaultLanguage() const { return m_defaultLanguage.load(); }

    // ---- settings
    // "group/key/value": stores it, applies its side effects, raises its
    // hook and, with roam, sends it to the server.
    void SaveSettingParam(const std::string& text, bool roam);
    // The page's list: pieces split at ",", "-," kept inside a value.
    void SaveSettingParamList(const std::string& list);
    void GetSettingParam(const std::string& group, UserSetList& list);
    // {"MSG":[{"pagename":G, key: value, ...}]}, formatted.
    std::string GetSettingParamJson(const std::string& group);

    // ---- roaming
    void LoginOK();
    int sendXmlSettingsGetAll();
    int sendXmlSettingsGetValue(const std::vector<std::string>& keys);
    int sendXmlSettingsAdd(const std::map<std::string, std::string>& rows);
    int sendXmlSettingsDelete(const std::vector<std::string>& keys);
    int sendXmlSettingsOaNotRecvMsgTypes(const std::string& types);
    static int SettingIqCallback(void* user, const gloox::Tag* stanza);
    int handleXml(void* user, const gloox::Tag* stanza);
    void ProcessGetValue(const gloox::Tag* settings);
    void SyncPendSettingsToServer();
    // Sends one mail account to the server (a worker thread).
    void ProcessMailSetSaving(const MailSet& set);
    // The account's JSON for the server: the password as Base64 of the
    // plain password with "use_encrypt" "1".
    static void ParseJsonFromMailSet(const MailSet& set, std::string& text);
    // False (the record untouched) unless the text is an object "MSG" with
    // the nine required string members; absent optional members get "1",
    // "7" and "0", present ones must be strings.
    static bool ParseMailSetFromJson(MailSet& set, const std::string& text);
    void SaveMailSetting(MailSet set);

    // ---- mail accounts
    // The mail manager whose receivers follow the accounts saved here.
    void SetEmailObj(CEMailManage* manager);
    // {"MSG":[...]} of the active accounts, formatted; "mailpassword" is
    // always empty (a saved password never goes back to a page).
    std::string GetMailSetParam();
    // {"MSG":{"resultVal":"true"}}, "false" without a store or when the
    // store write fails. An empty password keeps a stored account's own.
    std::string SaveMailSetParam(const std::string& itemid, const std::string& mailaddress,
                                 const std::string& mailpassword, const std::string& pop3address,
                                 const std::string& pop3port, const std::string& mailname,
                                 const std::string& usessl, const std::string& useimap,
                                 const std::string& recvdays);
    void DeleteMailSetParam(const std::string& id);
    // "" when the account logs in, else why not: "login" (the server
    // refused the login name or password), "connect" (no server answered),
    // "security" (TLS refused or the certificate not trusted) or "error".
    // Without a password, a stored account of that address checked against
    // its own server uses the stored one.
    std::string CheckMailAccount(const std::string& address, const std::string& password, const std::string& server,
                                 const std::string& port, const std::string& usessl, const std::string& useimap);
    // Posts "JySetObj_checkMailConfigRes" with "ok" or "error", and with
    // "error" the reason as "reason".
    void CheckMailConfig(const std::string& address, const std::string& password, const std::string& server,
                         const std::string& port, const std::string& usessl, const std::string& useimap);
    static std::string MailAccountFault(const std::string& address, const std::string& password,
                                        const std::string& server, const std::string& port,
                                        const std::string& usessl, const std::string& useimap);
    static bool IsValidMail(const std::string& address, const std::string& password, const std::string& server,
                            const std::string& port, const std::string& usessl, const std::string& useimap) {
        return MailAccountFault(address, password, server, port, usessl, useimap).empty();
    }
    void DeleteMailSetting(const std::string& address);
    void SaveUserSetting(const std::string& serverKey, const std::string& value);
    void DeleteUserSetting(const std::string& serverKey);
    void UpdateSyncState(const std::string& serverKey);
    static bool CanRoam(const std::string& key);
    static bool IsMailSetting(const std::string& serverKey);
    static std::string GetIdFromKey(const std::string& serverKey);
    static std::string GetKeyForServer(const std::string& key, bool isMail);
    // True for the keys whose change is raised as a hook of that name.
    static bool IsHookedSettingKey(const std::string& key);
    int GetServerVersion() const { return m_version.load(); }
    // Requests sent whose answer has not come yet (tests).
    size_t OutstandingRequests();
    // Replies handled so far (each answered one request of ours).
    uint64_t HandledReplies() const { return m_handled.load(); }

    // ---- window
    void WebLoadComplete();
    void ShowWnd(bool show);
    void SetWindowState(const std::string& state);
    // What "reinit" carries: whether a tray shows the program.
    static std::string ReinitJson();
    // UI thread: a direct page call without argument.
    void CallJs(const char* name);
    void GetFileSaveDirJson(const char* function);
    void GetSavePathJson();
    void ProcessHotKeysInfo(const HotKeys* keys);
    // A changed hot key that could not be registered: the page gets the
    // key, the combination it keeps ("" for none) and the words to show
    // ("JySetObj_setHotKeyRefused").
    void HotKeyRefused(const std::string& key, const std::string& held, const std::string& text);
    // Empties the own picture folder (files only; folders stay).
    void ClearDb();

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The top 40 px, short of the buttons in the last 35 px.
    bool InDragBand(int x, int y, int width, int height) const override;

private:
    struct Split {
        std::string group, key, value;
    };
    static Split SplitSettingText(const std::string& text);
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    SELF_TOOLKIT::CAutoPtr<CEMailManage> MailManage();
    std::string UserName();
    std::string UserPassword();
    // Any thread: a client-to-page call on the window's own thread.
    void PostJs(const char* function, const std::string& json);
    // Sends an iq of the namespace; the packet id is kept under op while
    // the reply is outstanding. All requests but getall need a version > 0.
    int SendRequest(const char* op, const char* type, gloox::Tag* organization);
    // True (and the id forgotten) when id is outstanding for op.
    bool TakeOutstanding(const std::string& id, const std::string& op);
    bool AcceptedSender(const gloox::Tag* stanza);
    void handleSettingsGetAll(const gloox::Tag* stanza);
    void handleSettingsGetValue(const gloox::Tag* stanza);
    void handleSettingsAdd(const gloox::Tag* stanza);
    void handleSettingsDelete(const gloox::Tag* stanza);
    void ApplySettingRow(const std::string& k, const std::string& v, const std::string& use);
    void ApplyMailRow(const std::string& k, const std::string& v, const std::string& use);
    // A mail account's work item on a worker (taken over).
    void StartWorker(ThreadParam* item);
    void AsyncCall(ThreadParam* item);

    std::atomic<HWND> m_mainWnd{nullptr};

    // The store and the login texts (their own lock; never held while
    // calling out).
    std::mutex m_refLock;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    SELF_TOOLKIT::CAutoPtr<CEMailManage> m_mailManage;
    std::string m_userName;
    std::string m_userPassword;

    // The page flags.
    std::mutex m_pageLock;
    bool m_pageLoaded = false;
    bool m_showRequested = false;

    std::atomic<bool> m_firstPlacement{true};
    std::atomic<bool> m_defaultLanguage{false};

    // Roaming.
    int m_iqId = -1;
    std::atomic<int32_t> m_version{0};
    std::atomic<uint64_t> m_handled{0};
    std::mutex m_requestLock;
    std::deque<std::pair<std::string, std::string>> m_outstanding;  // (packet id, operation)
};

extern "C" int LoadSettingManageWndObj(CSettingManage** out);
extern "C" int UnLoadSettingManageWndObj();
