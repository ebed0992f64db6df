// The history window's notice and mail panes: the page operations behind
// them, their store queries, the texts sent to the page and the commands
// handed to the main program. The history window manager owns one object
// and reaches it from its page table's rows (renderer thread, workers) and
// its own thread; every method may run on any of those threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "SelfToolkit.h"

class COADatabase;
class COaMsg;

// What the panes need of their window; each link may be empty.
struct HistoryNoticeMailLinks {
    // The store of the logged-in user, or null before login and after logout.
    std::function<SELF_TOOLKIT::CAutoPtr<COADatabase>()> store;
    // Posts a client-to-page call (to the window's page, in order).
    std::function<void(const char* function, const std::string& text)> callPage;
    // The main program's command bus; never called with a lock held.
    std::function<int(const char* command, void* data, int n)> callMain;
    // A session value ("notice_privilige_key", ...).
    std::function<std::string(const std::string& key)> serverInfo;
    // The own bare JID.
    std::function<std::string()> ownJid;
    // Brings the history window to the front (an empty JID and 0).
    std::function<void()> showWindow;
};

class CHistoryNoticeMail {
public:
    explicit CHistoryNoticeMail(HistoryNoticeMailLinks links);
    CHistoryNoticeMail(const CHistoryNoticeMail&) = delete;
    CHistoryNoticeMail& operator=(const CHistoryNoticeMail&) = delete;

    // "editDraftNotice", on the window's thread.
    void EditDraftNotice(const std::string& noticeId);
    // Logout: forgets the last mail list.
    void Reset();

    // ---- Notices (answers are page texts) ----
    std::string GetNoticeMessageTypes();
    std::string GetNoticeMod();
    std::string GetNoticePriv();
    std::string GetNoticeMessageCount(const std::string& start, const std::string& end,
                                      const std::string& kind, const std::string& keyword);
    std::string GetNoticeMessageRecords(const std::string& start, const std::string& end,
                                        const std::string& kind, const std::string& keyword,
                                        int page);
    void ShowNoticeInfo(const std::string& noticeId);
    void CancelNotice(const std::string& noticeId);
    void DeleteDraftNotice(const std::string& noticeId);

    // ---- Mail ----
    std::string SelectMailAccount();
    void SelectMailList(const std::string& account, const std::string& sender,
                        const std::string& after, const std::string& before,
                        const std::string& keyword, int page);
    void SelectMailListCount(const std::string& account, const std::string& sender,
                             const std::string& after, const std::string& before,
                             const std::string& keyword);
    void SelectMailContacts(const std::string& account);
    void SelectMailContent(const std::string& mailId, const std::string& openType);
    void SetMailAsRead(const std::string& mailId);
    void DeleteMail(const std::string& mailId, bool deleteFiles);
    void OpenMailContent(const std::string& mailId, const std::string& account,
                         const std::string& sender);
    void OpenMailFirstPage(const std::string& mailId);

    // The web-mail address for a mail id, or "" when none can be formed.
    static std::string WebMailAddress(const std::string& mailId);

private:
    // The last mail list that found mails: its filters and the ids seen of
    // it so far with their positions. A mail's neighbours are read from the
    // store as the mail view needs them, so a list request costs one page
    // however long the list.
    struct MailList {
        uint64_t ticket = 0;  // of the list request that made it
        bool valid = false;
        bool complete = false;  // every id of the list is known
        int pageSize = 14;
        std::string account, sender, after, before, keyword;
        std::map<int64_t, std::string> ids;                  // position -> id
        std::unordered_map<std::string, int64_t> positions;  // id -> first position
    };

    SELF_TOOLKIT::CAutoPtr<COADatabase> Store() const;
    void CallPage(const char* function, const std::string& text) const;
    int CallMain(const char* command, void* data, int n) const;
    std::string ServerInfo(const std::string& key) const;
    // With m_mailLock held: records ids of the last list from a position on.
    void Remember(int64_t first, const std::vector<std::string>& ids);
    // With m_mailLock held: the id next to a mail at a position of the last
    // list, the older one or the newer one ("" at the list's ends); read
    // from the store when it is not known yet.
    std::string NeighbourOf(COADatabase* db, const std::string& mailId, int64_t position, bool older);
    // With m_mailLock held: the position of an id in the last list, -1 when
    // it is not there.
    int64_t MailPosition(COADatabase* db, const std::string& mailId);
    // The user's folders that mail files may be deleted from.
    std::vector<std::string> MailFileRoots(COADatabase* db) const;

    const HistoryNoticeMailLinks m_links;
    // Guards m_mailList only. Held across the store's page reads (the store
    // never calls back), never across a page call or the main callback.
    SELF_TOOLKIT::CLockObj m_mailLock;
    MailList m_mailList;
    // Orders list requests: a slower older one never replaces a newer list.
    std::atomic<uint64_t> m_nextTicket{0};
};

// True when path names an entry (not a folder) whose folder resolves inside
// one of roots; symbolic links in the folder part are followed, the entry
// itself is not.
bool IsPathInsideFolders(const std::string& path, const std::vector<std::string>& roots);
