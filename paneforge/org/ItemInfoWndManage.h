// The person card: a small window with its own page that shows a member's
// photo, name, department, post, mood, phones, mail and unit while the mouse
// rests on the member in the main panel or a chat. Requesters place the card
// and call RequestCard with the JID; a worker builds the card from the store and
// posts it to the card's thread, which hands it to the page; a 500 ms timer
// shows the card while it is current and hides it once the cursor has left.
//
// Threads: window messages and the timer on the UI thread; page operations
// on the renderer thread; one worker per accepted request. The requested
// JID, the shown JID, the flags, the own JID, the skin and the store are
// guarded by one small lock, never held while calling out.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "OADatabase.h"
#include "PageWnd.h"
#include "SelfToolkit.h"

namespace itemcard {
constexpr UINT_PTR kTimerShowHide = 2000;
constexpr UINT kTimerPeriodMs = 500;
constexpr int kWidth = 291;
constexpr int kHeight = 215;
constexpr const char* kMaskedPhone = "******";
// The table's name of the card's one call to the page (its text goes in the
// call's place).
constexpr const char* kCardCall = "card";
}  // namespace itemcard

class CItemInfoWndManage : public CPageWnd {
public:
    CItemInfoWndManage();
    ~CItemInfoWndManage() override;

    // The page's operations ("getskin", "setmood", "hideItemInfo",
    // "showItemInfo") and its one call, the card.
    static const CPageOps& PageTable();

    void SetDBObj(COADatabase* database);
    void Logout();
    void SetMyJid(std::string jid);
    void SetSkin(std::string skin);
    std::string GetSkin();
    // The window whose rectangle must hold the cursor for the next request
    // to count; unset, the card's owner window is used.
    void SetMouseHoverHwnd(HWND hwnd);
    void SetShowState(bool show);
    bool GetShowState();

    // Any thread, after placing the card: the card of jid is asked for on
    // the card's own thread (counted only while the cursor is on the hover
    // window, see SetMouseHoverHwnd). False without a frame.
    // Virtual, as a stand-in card records what a requester asks.
    virtual bool RequestCard(std::string jid);
    // Any thread: the card hides once the cursor is off it. False without a frame.
    virtual bool DismissCard();

    // Worker: builds the card of jid and posts it to the page when it is
    // still the one asked for.
    void BuildAndPost(const std::string& jid);
    // The printed card JSON ({"MSG":[card]} or {"MSG":[]}), not escaped: the
    // host writes it into the script as a string literal.
    std::string GetMyJson();
    std::string GetOtherJson(const std::string& jid);
    // Whether the card hides the member's telephone from this viewer.
    static bool HidesTelephone(const COrgAddrPriv* priv, const CMemberInfo& member, const CMemberInfo* viewer);
    // A member's presence changed: the card of that member, when it is the
    // one asked for and shown, is built again (any thread).
    void PresenceChanged(const std::string& jid);
    // The JID of the last accepted request and of the last card pushed.
    std::string RequestedJid();
    std::string ShownJid();

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    std::string MyJid();
    HWND TakeHoverWindow();
    void OnRequest(const std::string& jid);
    void OnDismiss();
    void OnTimer(HWND hwnd);
    static bool CursorIn(HWND hwnd);
    std::string UnitNameOf(COADatabase* db, const CMemberInfo& member);
    void SetCardReady(bool ready);
    // Starts the worker that builds the card of jid; false when none started.
    bool StartBuild(const std::string& jid);
    // The card texts; found tells whether the member had a row.
    std::string BuildMyCard(bool* found);
    std::string BuildOtherCard(const std::string& jid, bool* found);

    std::mutex m_lock;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_database;
    std::string m_ownJid;
    std::string m_skin;
    std::string m_requestedJid;
    std::string m_shownJid;
    bool m_showRequested = false;
    bool m_cardReady = false;
    std::atomic<HWND> m_hoverWnd{nullptr};
};

// The process-wide card (empty before the first load and after the unload);
// the holder keeps the object alive while it uses it.
SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage> GetItemInfoWndManageObj();

// Factory exports: the first load creates the card, every load hands it
// out; the unload lets go of it and clears the pointer. Both return 0.
extern "C" int LoadItemInfoWndManageObj(CItemInfoWndManage** out);
extern "C" int UnLoadItemInfoWndManageObj();
