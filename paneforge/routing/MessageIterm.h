// The new-message popup: OA messages, mails, group events and the server's
// shutdown notice rise one after another above the task bar. One object per
// process, made by its factory exports; its window by the program's creator.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PageWnd.h"
#include "SelfToolkit.h"
#include "StoreFollower.h"

class CChatMsg;
class COADatabase;
class COaMsg;
class COaMsgManage;
class CEmailInfo;
class CSystemMsg;
class CGroupChatMsg;

namespace msgiterm {
constexpr UINT_PTR kTimerDisplay = 2002;
constexpr UINT_PTR kTimerGrow = 2003;
constexpr UINT_PTR kTimerSlide = 2004;
constexpr UINT kGrowPeriodMs = 30;
constexpr UINT kSlidePeriodMs = 4;
constexpr int kWidth = 250;
constexpr int kGrowStep = 8;
constexpr int kSlideStep = 5;
constexpr const char* kUnTop = "JyMsgBox_setUnTop";
// People's conversations waiting behind the entry on screen: the popup's
// list (144 px less the 32 px title) shows two whole rows of 50 px, so a
// flood leaves at most a screenful to rise after the one shown; the rest
// stay counted in the panel and the tray.
constexpr size_t kWaitingConversations = 2;
// Page functions by kind index (0 to 5).
extern const char* const kKinds[6];
int KindIndex(const std::string& kind);
// Display time from the setting's seconds: x 1000 in 64 bits, capped at
// INT_MAX, 0 for a non-number or a negative value.
int DisplayMsOf(const char* seconds);
// Whether a group event of this kind and record rises in the popup.
bool PassesGroupFilter(const std::string& kind, const CSystemMsg& msg, const std::string& groupDomain,
                       const std::string& ownJid);
}  // namespace msgiterm

class CMessageIterm : public CPageWnd {
public:
    struct Entry {
        std::string kind, type, id, json;
        // A person's message: its conversation and message id. The entry
        // lasts while the store keeps the conversation unread and the
        // message not recalled.
        std::string conversation, msgid;
        // What a newer entry of the same kind replaces while this one
        // waits: the conversation, the OA message or mail, the server's
        // word ("" for an event of its own).
        std::string source;
        // A person's message: its conversation's unread count.
        int count = 0;
        // When its source was last heard from (the least recent goes first
        // when too many conversations wait).
        uint64_t heard = 0;
    };

    CMessageIterm();
    ~CMessageIterm() override;

    // "msg_push.html": its operations and the calls the popup makes to it.
    static const CPageOps& PageTable();

    void regOaMsgManage(COaMsgManage* manage);
    // The user's store: the senders' pictures.
    void SetDBObj(COADatabase* db);
    void ShowMsg(std::string word, void* data);
    void IgnoreOAMsgFromID(std::string id);
    void IgnoreOAMsgFromType(std::string types);
    void Logout();
    // HideWnd on the frame's thread (posted there from any other).
    void CloseWnd();
    int GetMsgTime() const { return m_nDisplayMs; }

    // An entry of the kind; one from a source already waiting replaces that
    // entry's text in its place.
    void NewMessage(std::string kind, std::string json, std::string id, std::string type,
                    std::string source = std::string());
    // A person's message of a conversation (kind 1) with the conversation's
    // unread count as the store keeps it (0 unknown: the messages heard).
    // One of a conversation already queued replaces that entry with the
    // newest text and count (the one on screen shows them at once).
    void NewChatMessage(std::string json, std::string conversation, std::string msgid, int unread = 0);
    // The store changed conversations: a person's message whose conversation
    // is read now, or which was recalled, leaves the popup (a worker's thread).
    void FollowStore(const CStoreFollower::Changes& changes);
    // Whether the store's changes are all read and told (tests).
    bool StoreChangesTold() { return m_follower.Idle(); }
    // UI thread only (the slide's end).
    void ShowWnd();
    // UI thread only; other threads use CloseWnd.
    void HideWnd();
    void LoadComplete();
    void MyHookMsg(std::string name, std::string text, void* data);

    static std::string MakeJson(const COaMsg& msg);
    static std::string MakeEmailJson(const CEmailInfo& mail);
    static std::string MakeSystemJson(const CSystemMsg& msg);
    // A person's chat message (kind 1, "JyMsgBox_setNewIMMsg") with the
    // sender's picture (a local path, or empty) and its conversation's
    // unread count as the store keeps it.
    static std::string MakeImJson(const CChatMsg& msg, const std::string& photo = std::string(), int unread = 1);
    static std::string GetMsgItemUnTop();

    // For tests and the frame work.
    std::vector<Entry> Queue();
    bool IsPinned() const { return m_bPinned; }
    bool PopupsEnabled() const { return m_nPopups == 1; }

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    // The OA manager, or none before login.
    SELF_TOOLKIT::CAutoPtr<COaMsgManage> OaManage();
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    void ShowNoActivate();
    void MoveToRest();
    // Where a popup rests and rises from: its left and the screen's bottom
    // edge above the task bar, read from the screen, not from where a window
    // manager left the hidden window.
    static int RestLeft();
    static int RestBottom();
    void Queue(Entry entry);
    // The entry on screen shown again with its newest text (frame's thread).
    void RefreshFront();
    void Grow();
    void Slide();
    // Runs an open operation unless another one runs.
    template <class F>
    void RunOpen(F&& f);

    std::recursive_mutex m_lock;  // guards the queue
    std::deque<Entry> m_queue;
    uint64_t m_nHeard = 0;         // under m_lock
    bool m_bFrontOnPage = false;   // under m_lock: the first entry was handed to the page
    bool m_bRefreshPosted = false; // under m_lock: RefreshFront is on its way
    bool m_bSlidingAway = false;   // under m_lock: the last one slides off; the next waits for its end
    std::mutex m_refLock;
    SELF_TOOLKIT::CAutoPtr<COaMsgManage> m_pOaManage;  // under m_refLock
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;          // under m_refLock

    std::atomic<bool> m_bPinned{false};
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bHooksRegistered{false};
    std::atomic<int> m_nDisplayMs{5000};
    std::atomic<int> m_nPopups{1};
    // The server's group-chat switch as this login last saw it (on until
    // heard otherwise): the popup speaks of it only when it changes.
    std::mutex m_switchLock;
    std::string m_strGroupSwitch = "open_groupChat";

    // Growth height, the rise's bottom and the slide's left (UI thread only).
    int m_nGrowHeight = 0;
    int m_nGrowBottom = 0;
    int m_nSlideLeft = 0;

    // Conversations read or recalled, read on a worker; after the fields its reader uses.
    CStoreFollower m_follower;

    // Last: its handlers use the fields above.
    CHookSlots m_hooks;
};

SELF_TOOLKIT::CAutoPtr<CMessageIterm> GetMessageItermObj();
extern "C" int LoadMessageItermWndManageObj(CMessageIterm** out);
extern "C" int UnLoadMessageItermWndManageObj();
