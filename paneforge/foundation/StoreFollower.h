// A view that follows the store: the conversations whose unread count,
// preview or name changed and the OA messages whose read state changed
// (OADatabase.h, "What the views show"). The store's listener only gathers
// the changes; the view reads them on a thread of its own, one burst at a
// time, and reads again for whatever changed meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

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
    // Reads the store and tells the view of the changes (on the starter's thread).
    using Reader = std::function<void(const Changes&)>;
    // Runs the work on a thread that may read the store (a worker of the
    // view's window); false when none could start.
    using Starter = std::function<bool(std::function<void()>)>;

    CStoreFollower(Reader reader, Starter starter);
    ~CStoreFollower();
    CStoreFollower(const CStoreFollower&) = delete;
    CStoreFollower& operator=(const CStoreFollower&) = delete;

    // Follows this store from now on (null: none). The earlier store's
    // listener is gone when this returns, and so is a reader under way (it
    // told what it read); changes not read yet are dropped. Never called
    // from the reader.
    void Follow(COADatabase* db);
    // A change to read soon, from the store's listener or from the view
    // itself (a tab it has just opened, say).
    void Note(COADatabase::StateKind kind, const std::string& id);
    // Nothing waits to be read and no reader runs (tests).
    bool Idle();

private:
    void Run();

    Reader m_reader;
    Starter m_starter;
    std::mutex m_lock;  // guards the fields below; never held over the reader or the store
    std::condition_variable m_idle;
    Changes m_pending;
    bool m_running = false;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_db;
    uint64_t m_token = 0;
};
