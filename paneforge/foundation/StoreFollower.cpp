#include "StoreFollower.h"

#include <utility>

bool CStoreFollower::Changes::Empty() const {
    return !allConversations && !allOaMessages && conversations.empty() && oaMessages.empty();
}

void CStoreFollower::Changes::Add(COADatabase::StateKind kind, const std::string& id) {
    if (kind == COADatabase::StateKind::Conversation) {
        if (id.empty())
            allConversations = true;
        else
            conversations.insert(id);
    } else {
        if (id.empty())
            allOaMessages = true;
        else
            oaMessages.insert(id);
    }
}

CStoreFollower::CStoreFollower(Reader reader, Starter starter)
    : m_reader(std::move(reader)), m_starter(std::move(starter)) {}

CStoreFollower::~CStoreFollower() { Follow(nullptr); }

void CStoreFollower::Follow(COADatabase* db) {
    SELF_TOOLKIT::CAutoPtr<COADatabase> next(db), old;
    uint64_t oldToken = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_db.get() == db) return;
        old = m_db;
        oldToken = m_token;
        m_db = SELF_TOOLKIT::CAutoPtr<COADatabase>();
        m_token = 0;
        m_pending = Changes();
    }
    // Outside the lock: removing waits for a listener call under way, which
    // takes the lock.
    if (old && oldToken) old->RemoveStateListener(oldToken);
    {
        // What was read of the earlier store is told before the next one's.
        std::unique_lock<std::mutex> g(m_lock);
        m_idle.wait(g, [this] { return !m_running; });
    }
    if (!next) return;
    const uint64_t token =
        next->AddStateListener([this](COADatabase::StateKind kind, const std::string& id) { Note(kind, id); });
    std::lock_guard<std::mutex> g(m_lock);
    m_db = next;
    m_token = token;
}

void CStoreFollower::Note(COADatabase::StateKind kind, const std::string& id) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pending.Add(kind, id);
        if (m_running) return;  // the reader under way reads it next
        m_running = true;
    }
    if (m_starter && m_starter([this] { Run(); })) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_running = false;
    m_idle.notify_all();
}

void CStoreFollower::Run() {
    for (;;) {
        Changes changes;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_pending.Empty()) {
                m_running = false;
                m_idle.notify_all();
                return;
            }
            std::swap(changes, m_pending);
        }
        if (m_reader) m_reader(changes);
    }
}

bool CStoreFollower::Idle() {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_running && m_pending.Empty();
}
