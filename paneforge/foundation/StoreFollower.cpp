#include "StoreFollower.h"

#include <system_error>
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

CStoreFollower::CStoreFollower(Reader reader) : m_reader(std::move(reader)) {}

CStoreFollower::~CStoreFollower() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_ended = true;
    }
    Follow(nullptr);
}

void CStoreFollower::Follow(COADatabase* db) {
    std::lock_guard<std::mutex> one(m_followLock);
    SELF_TOOLKIT::CAutoPtr<COADatabase> next(db), old;
    uint64_t oldToken = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (db && m_db.get() == db) return;
        old = m_db;
        oldToken = m_token;
        m_db = SELF_TOOLKIT::CAutoPtr<COADatabase>();
        m_token = 0;
    }
    // Outside the lock: removing waits for a listener call under way, which
    // takes the lock.
    if (old && oldToken) old->RemoveStateListener(oldToken);
    // What was read of the earlier store is told before the next one's.
    StopReader();
    if (!next) return;
    const uint64_t token =
        next->AddStateListener([this](COADatabase::StateKind kind, const std::string& id) { Note(kind, id); });
    std::lock_guard<std::mutex> g(m_lock);
    m_db = next;
    m_token = token;
}

void CStoreFollower::StopReader() {
    std::thread reader;
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_stopping = true;
        m_pending = Changes();
        m_wake.notify_all();
        m_idle.wait(g, [this] { return !m_running; });
        reader = std::move(m_thread);
    }
    if (reader.joinable()) reader.join();
    std::thread ended;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stopping = false;
        // What the view itself noted meanwhile is still read.
        if (!m_pending.Empty() && !m_ended) ended = StartLocked();
    }
    if (ended.joinable()) ended.join();
}

void CStoreFollower::Note(COADatabase::StateKind kind, const std::string& id) {
    std::thread ended;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pending.Add(kind, id);
        // The reader under way reads it after its gap; a Follow under way
        // starts one once the earlier has ended.
        if (m_running || m_stopping || m_ended) return;
        ended = StartLocked();
    }
    // Outside the lock: it has left its loop already.
    if (ended.joinable()) ended.join();
}

std::thread CStoreFollower::StartLocked() {
    std::thread ended = std::move(m_thread);
    m_running = true;
    try {
        m_thread = std::thread(&CStoreFollower::Run, this);
    } catch (const std::system_error&) {
        // The changes wait for the next one.
        m_running = false;
        m_idle.notify_all();
        SELF_TRACE(1, "store follower: no reader thread could start");
    }
    return ended;
}

void CStoreFollower::Run() {
    for (;;) {
        Changes changes;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_stopping || m_pending.Empty()) {
                m_running = false;
                m_idle.notify_all();
                return;
            }
            std::swap(changes, m_pending);
        }
        if (m_reader) m_reader(changes);
        // What changes meanwhile waits out the gap and is read in one go.
        std::unique_lock<std::mutex> g(m_lock);
        m_wake.wait_for(g, kGap, [this] { return m_stopping; });
    }
}

bool CStoreFollower::Idle() {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_running && m_pending.Empty();
}
