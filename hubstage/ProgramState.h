// What the hidden main window, the tray icon, the main callback bus and the
// login set-up share: flags and counters (atomics: several threads read and
// write them), kept texts (copies under a lock), the current user's store,
// and the calls into panel windows that their own code wires in.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "EMailManage.h"
#include "OADatabase.h"
#include "SelfToolkit.h"
#include "TrayIcon.h"
#include "windows_shim.h"

// Panel display mode bits.
enum : int { kModeInPlace = 1, kModeSlide = 2, kModeRoundPanel = 4 };

// Calls into panel windows; an empty entry does nothing. Each window's own
// code fills its entries when it is created.
struct PanelCalls {
    std::function<void(bool)> trayPanelShow;          // the floating tray panel's ShowWnd
    std::function<void()> trayPanelHide;              // its HideWnd
    std::function<void()> trayPanelRefreshBackground; // its RefreshBackGround
    std::function<void(bool)> mainPanelSetMovable;    // the main panel may be dragged
    std::function<void(int)> mainPanelSetLinkStatus;  // the main panel's link state
};

class CProgramState {
public:
    std::atomic<bool> loggedIn{false};
    std::atomic<bool> administrator{false};
    std::atomic<bool> exiting{false};
    std::atomic<bool> mainWindowOpened{false};
    std::atomic<bool> severalUsers{false};
    std::atomic<bool> flash{false};
    // The blink (timer 2001) runs from the panel's first showing to the
    // logout, and ticks only while there is something to blink.
    std::atomic<bool> blinkOn{false};
    std::atomic<bool> trayFlashingEnabled{false};
    std::atomic<bool> updateAccepted{false};
    std::atomic<bool> panelTouched{false};
    // The user was told of hot keys another program holds (once a run).
    std::atomic<bool> hotKeysTold{false};
    std::atomic<int> chatUnread{0};
    std::atomic<int> oaUnread{0};
    std::atomic<int> panelMode{kModeInPlace};

    // Set once at start-up, before other threads look.
    std::atomic<HICON> offlineIcon{nullptr};
    std::atomic<HICON> logoIcon{nullptr};
    std::atomic<HICON> programIcon{nullptr};

    std::string OwnJid() const;
    void SetOwnJid(const std::string& jid);
    // The user's own name from the directory ("" while it is not known).
    std::string SelfName() const;
    void SetSelfName(const std::string& name);
    std::wstring DisplayName() const;
    void SetDisplayName(const std::wstring& name);
    std::string ClientVersion() const;
    void SetClientVersion(const std::string& version);

    SELF_TOOLKIT::CAutoPtr<COADatabase> Store() const;
    void SetStore(COADatabase* store);

    // The stored credential text the login window hands over: memory only,
    // never traced; logout clears it.
    std::string Credential() const;
    void SetCredential(const std::string& text);
    void ClearCredential();
    // The OA web base address (scheme, host and port, no trailing "/").
    std::string OaWebBase() const;
    void SetOaWebBase(const std::string& address);

    // The mail manager (empty until the main panel first shows).
    SELF_TOOLKIT::CAutoPtr<CEMailManage> Mail() const;
    void SetMail(CEMailManage* mail);

    // The icon in the notification area (empty before start-up and after teardown).
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> Tray() const;
    void SetTray(CTrayIcon* tray);

    PanelCalls Calls() const;
    void SetCalls(const PanelCalls& calls);

    // Everything back to the start values (teardown and tests).
    void Reset();

private:
    mutable std::mutex m_lock;
    std::string m_ownJid;
    std::string m_selfName;
    std::wstring m_displayName = L"Vantro";
    std::string m_clientVersion = "1.0.0.0";
    std::string m_credential;
    std::string m_oaWebBase;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_store;
    SELF_TOOLKIT::CAutoPtr<CEMailManage> m_mail;
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> m_tray;
    PanelCalls m_calls;
};

CProgramState& ProgramState();
