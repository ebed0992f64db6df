// A view that follows the store: the conversations whose unread count,
// preview or name changed and the OA messages whose read state changed
// (OADatabase.h, "What the views show"). The store's listener only gathers
// the changes; the view reads them on a reader thread of the follower's own,
// at once for a change that comes alone, and at most once a gap while the
// changes keep coming (a login's offline messages change the listing
// thousands of times in a row: one read of all of it per write held the
// store from the writes and started a thread each time).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "OADatabase.h"
#include "SelfToolkit.h"

class CStoreFollower {
public:
    struct Changes {
        std::set<std::string> conversations;
        std::set<std::string> oaMessages;
        bool allConversations = false;  // any of them (a whole table at once)
        bool allOaMessages = false;
        bool Empty() const;
        bool AnyConversation() const { return allConversations || !conversations.empty(); }
        bool AnyOaMessage() const { return allOaMessages || !oaMessages.empty(); }
        bool Conversation(const std::string& id) const { return allConversations || conversations.count(id) > 0; }
        void Add(COADatabase::StateKind kind, const std::string& id);
    };
    // Reads the store and tells the view of the changes (on the reader thread).
    using Reader = std::function<void(const Changes&)>;
    // The least time between the end of one read and the start of the next.
    static constexpr std::chrono::milliseconds kGap{40};

    explicit CStoreFollower(Reader reader);
    // Ends the reader thread (as Follow(nullptr) does).
    ~CStoreFollower();
    CStoreFollower(const CStoreFollower&) = delete;
    CStoreFollower& operator=(const CStoreFollower&) = delete;

    // Follows this store from now on (null: none). The earlier store's
    // listener is gone when this returns, and so is the reader thread (a
    // read under way told what it read); changes not read yet are dropped.
    // Never called from the reader.
    void Follow(COADatabase* db);
    // A change to read soon, from the store's listener or from the view
    // itself (a tab it has just opened, say).
    void Note(COADatabase::StateKind kind, const std::string& id);
    // Nothing waits to be read and no reader runs (tests).
    bool Idle();

private:
    void Run();
    // Starts the reader thread for what is pending (m_lock held); gives
    // back the earlier one, which has ended, to join outside the lock.
    std::thread StartLocked();
    // Ends the reader thread: a read under way ends first.
    void StopReader();

    Reader m_reader;
    std::mutex m_followLock;  // one Follow at a time
    std::mutex m_lock;        // guards the fields below; never held over the reader or the store
    std::condition_variable m_wake;  // the reader's gap ends early: it is to stop
    std::condition_variable m_idle;
    Changes m_pending;
    bool m_running = false;   // the reader thread reads or waits out its gap
    bool m_stopping = false;  // the reader ends; no reader starts
    bool m_ended = false;     // the follower goes: no reader starts again
    std::thread m_thread;     // the reader thread, joined before the next starts
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_db;
    uint64_t m_token = 0;
};
