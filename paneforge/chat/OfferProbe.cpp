/*
 * Asks each session of a person, by service discovery, whether it takes file offers, and calls
 * back when none says so. Ask files one shared question under a packet id per session, then sends
 * the queries; OnAnswer and the WatchDeadlines thread take those ids away again, and whichever
 * empties the question's waiting set hands it to Conclude. One mutex guards the shared state and
 * is released before sending, joining or calling back. Start has to come before Ask, which refuses
 * while no handler slot is held.
 */
#include "OfferProbe.h"

#include <gloox/tag.h>

#include <vector>

#include "JidParts.h"
#include "Wirelink.h"

namespace {

const char kDiscoInfo[] = "http://jabber.org/protocol/disco#info";
// A person with more sessions than this is not asked (nobody has them).
constexpr size_t kMostSessions = 16;

int OfferProbeIq(void* user, const gloox::Tag* iq) {
    if (user && iq) static_cast<COfferProbe*>(user)->OnAnswer(iq);
    return 0;
}

// Empty pieces are dropped, so "a,,b," gives "a" and "b", and an empty text gives an empty list,
// which Ask refuses.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!part.empty()) out.push_back(part);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

}  // namespace

COfferProbe::COfferProbe(NoCompanyClient cannotReceive, NoCompanyClient recallMayStayShown)
    : m_cannotReceive(std::move(cannotReceive)), m_recallMayStayShown(std::move(recallMayStayShown)) {}

COfferProbe::~COfferProbe() { Stop(); }

void COfferProbe::SetRecallTold(NoCompanyClient recallMayStayShown) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_recallMayStayShown = std::move(recallMayStayShown);
}

void COfferProbe::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_slot >= 0) return;
    // Takes the first id the registration accepts. If all are refused, m_slot stays -1, so Ask
    // returns false and NoteCompanyClients records nothing.
    for (int id = 0; id < 1000; ++id) {
        if (wirelink_registIQ(id, kDiscoInfo, &OfferProbeIq, this) == 0) {
            m_slot = id;
            break;
        }
    }
    m_stopping = false;
    // Assigning to a std::thread that is still joinable ends the process, hence the test. The new
    // thread blocks on m_lock until Start returns, so it sees m_stopping already false.
    if (!m_watcher.joinable()) m_watcher = std::thread([this] { WatchDeadlines(); });
}

// Slot and thread are moved out under the lock, so a second call, such as the destructor's after a
// logout, finds nothing to join or unregister. It must not be called from a callback running on
// the watcher thread, which would then join itself.
void COfferProbe::Stop() {
    int slot;
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        slot = m_slot;
        m_slot = -1;
        m_stopping = true;
        watcher.swap(m_watcher);
    }
    m_wake.notify_all();
    // Outside the lock: an answer being handled, or a deadline being told,
    // is waited for.
    if (watcher.joinable()) watcher.join();
    if (slot >= 0) wirelink_unregistIQ(slot);
    std::lock_guard<std::mutex> lock(m_lock);
    m_byPacket.clear();
    m_companyPeers.clear();
}

void COfferProbe::SetAnswerDeadline(std::chrono::milliseconds deadline) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_deadline = deadline;
    }
    // Due times are worked out from m_deadline on each pass, so the woken watcher applies the new
    // value to questions already open as well.
    m_wake.notify_all();
}

bool COfferProbe::IsCompanyResource(const std::string& resource) {
    // The company's desktop and mobile clients, as the presence names them.
    for (const char* mark : {"jypc", "mobile", "jyios", "jyandroid"})
        if (resource.find(mark) != std::string::npos) return true;
    return false;
}

void COfferProbe::NoteCompanyClients(const std::string& peerJid, const std::string& resources) {
    const std::string bare = JidBare(peerJid);
    if (bare.empty()) return;
    for (const std::string& resource : Split(resources)) {
        if (!IsCompanyResource(resource)) continue;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_slot >= 0) m_companyPeers.insert(bare);  // only while logged in
        return;
    }
}

bool COfferProbe::SawCompanyClient(const std::string& peerJid) {
    const std::string bare = JidBare(peerJid);
    std::lock_guard<std::mutex> lock(m_lock);
    return m_companyPeers.count(bare) != 0;
}

bool COfferProbe::Ask(const std::string& key, const std::string& peerJid, const std::string& resources, Topic topic) {
    const std::string bare = JidBare(peerJid);
    const std::vector<std::string> sessions = Split(resources);
    if (key.empty() || bare.empty() || bare.find('@') == std::string::npos || sessions.empty() ||
        sessions.size() > kMostSessions)
        return false;
    std::vector<std::string> addresses;
    for (const std::string& resource : sessions) {
        if (IsCompanyResource(resource)) {
            NoteCompanyClients(bare, resource);
            return false;
        }
        JidParts parts;
        const std::string full = bare + "/" + resource;
        // The resource must come back from parsing unchanged; one that does not makes the whole
        // question fail before anything is filed or sent.
        if (!ParseJid(full, &parts) || parts.resource != resource) return false;
        addresses.push_back(full);
    }
    auto question = std::make_shared<Question>();
    question->topic = topic;
    question->key = key;
    question->peer = bare;
    question->asked = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> sends;  // packet id, address
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_slot < 0) return false;  // nobody would hear the answers
        for (const std::string& to : addresses) {
            const std::string id = wirelink_getPackId();
            question->waiting.insert(id);
            // Every id is filed before the first query leaves. Otherwise a quick answer from the
            // first of three sessions could empty the waiting set and conclude the question with
            // two sessions unheard.
            m_byPacket[id] = question;
            sends.emplace_back(id, to);
        }
    }
    m_wake.notify_all();  // a new deadline to watch
    for (const auto& [id, to] : sends) {
        auto* iq = new gloox::Tag("iq");
        iq->addAttribute("type", "get");
        iq->addAttribute("to", to);
        iq->addAttribute("id", id);
        // Building the tag with iq as parent attaches it there, and iq then owns it.
        auto* query = new gloox::Tag(iq, "query");
        query->addAttribute("xmlns", kDiscoInfo);
        if (wirelink_sendTag(iq) != 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            question->unknown = true;  // never asked: it decides nothing
            question->waiting.erase(id);
            m_byPacket.erase(id);
        }
    }
    return true;
}

void COfferProbe::OnAnswer(const gloox::Tag* iq) {
    const std::string& type = iq->findAttribute("type");
    if (type != "result" && type != "error") return;
    std::shared_ptr<Question> question;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_byPacket.find(iq->findAttribute("id"));
        // An id no longer filed is an answer after the deadline, or one made needless by an able
        // session.
        if (it == m_byPacket.end()) return;
        // Only the session it went to answers (the server answers for a
        // session that is gone, from the session's own address).
        if (JidBare(iq->findAttribute("from")) != it->second->peer) return;
        // Copied before the erase, which may drop the map's last reference to the question.
        question = it->second;
        m_byPacket.erase(it);
        question->waiting.erase(iq->findAttribute("id"));
        // An error, or an answer that is no feature list, announces nothing.
        if (type == "result") {
            if (const gloox::Tag* query = iq->findChild("query", "xmlns", kDiscoInfo))
                for (const gloox::Tag* feature : query->findChildren("feature"))
                    if (feature->findAttribute("var") == kWirelinkFileOfferFeature) question->able = true;
        }
        if (question->able) {
            // One session takes it: the others need not be heard.
            for (const std::string& id : question->waiting) m_byPacket.erase(id);
            question->waiting.clear();
            question->decided = true;
            m_companyPeers.insert(question->peer);
            return;
        }
        // With two sessions, a first error leaves one id waiting and returns here; the second
        // empties the set and goes on to Conclude, which takes m_lock itself and so is called
        // after the block.
        if (!question->waiting.empty()) return;
    }
    Conclude(question);
}

void COfferProbe::Conclude(const std::shared_ptr<Question>& question) {
    NoCompanyClient tell;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Testing and setting decided under one lock lets a question be told once at most. A
        // session that could not be asked silences it for good.
        if (question->decided || question->able || question->unknown) return;
        question->decided = true;
        // The callback is copied, so SetRecallTold may replace the member while the copy runs
        // unlocked.
        tell = question->topic == Topic::Recall ? m_recallMayStayShown : m_cannotReceive;
    }
    if (tell) tell(question->key, question->peer);
}

void COfferProbe::WatchDeadlines() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        std::vector<std::shared_ptr<Question>> overdue;
        for (auto it = m_byPacket.begin(); it != m_byPacket.end();) {
            const auto due = it->second->asked + m_deadline;
            if (due <= now) {
                // No answer in time: that session announced nothing.
                std::shared_ptr<Question> q = it->second;
                q->waiting.erase(it->first);
                // Two sessions asked together fall due together: the first entry leaves one id
                // waiting, the second empties the set, so the question is listed once.
                if (q->waiting.empty()) overdue.push_back(q);
                it = m_byPacket.erase(it);
            } else {
                next = std::min(next, due);
                ++it;
            }
        }
        if (!overdue.empty()) {
            lock.unlock();
            for (auto& q : overdue) Conclude(q);
            lock.lock();
            // The map and m_stopping may have changed while the lock was released, so both are
            // looked at afresh before any wait.
            continue;
        }
        // Nothing is open, so only a notify ends this wait. A spurious wake merely repeats the
        // scan.
        if (next == std::chrono::steady_clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}

size_t COfferProbe::OpenQuestions() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Counts packet ids still filed: one question put to three sessions counts as 3 until answers
    // or the deadline remove them.
    return m_byPacket.size();
}
