#include "OfferProbe.h"

#include <gloox/tag.h>

#include <vector>

#include "JidParts.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CMyAutoLock;

namespace {

const char kDiscoInfo[] = "http://jabber.org/protocol/disco#info";
// Answers that never came are forgotten after this (the session hands
// none over later either).
constexpr auto kAnswerWindow = std::chrono::minutes(5);
// A person with more sessions than this is not asked (nobody has them).
constexpr size_t kMostSessions = 16;

int OfferProbeIq(void* user, const gloox::Tag* iq) {
    if (user && iq) static_cast<COfferProbe*>(user)->OnAnswer(iq);
    return 0;
}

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

COfferProbe::COfferProbe(CannotReceive cannotReceive) : m_cannotReceive(std::move(cannotReceive)) {}

COfferProbe::~COfferProbe() { Stop(); }

void COfferProbe::Start() {
    CMyAutoLock lock(&m_lock);
    if (m_slot >= 0) return;
    for (int id = 0; id < 1000; ++id) {
        if (wirelink_registIQ(id, kDiscoInfo, &OfferProbeIq, this) == 0) {
            m_slot = id;
            return;
        }
    }
}

void COfferProbe::Stop() {
    int slot;
    {
        CMyAutoLock lock(&m_lock);
        slot = m_slot;
        m_slot = -1;
        m_byPacket.clear();
    }
    // Outside the lock: an answer being handled is waited for.
    if (slot >= 0) wirelink_unregistIQ(slot);
}

bool COfferProbe::IsCompanyResource(const std::string& resource) {
    // The company's desktop and mobile clients, as the presence names them.
    for (const char* mark : {"jypc", "mobile", "jyios", "jyandroid"})
        if (resource.find(mark) != std::string::npos) return true;
    return false;
}

bool COfferProbe::Ask(const std::string& fileId, const std::string& peerJid, const std::string& resources) {
    const std::string bare = JidBare(peerJid);
    const std::vector<std::string> sessions = Split(resources);
    if (fileId.empty() || bare.empty() || bare.find('@') == std::string::npos || sessions.empty() ||
        sessions.size() > kMostSessions)
        return false;
    std::vector<std::string> addresses;
    for (const std::string& resource : sessions) {
        if (IsCompanyResource(resource)) return false;
        JidParts parts;
        const std::string full = bare + "/" + resource;
        if (!ParseJid(full, &parts) || parts.resource != resource) return false;
        addresses.push_back(full);
    }
    auto question = std::make_shared<Question>();
    question->fileId = fileId;
    question->peer = bare;
    question->asked = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> sends;  // packet id, address
    {
        CMyAutoLock lock(&m_lock);
        if (m_slot < 0) return false;  // nobody would hear the answers
        for (auto it = m_byPacket.begin(); it != m_byPacket.end();) {
            if (question->asked - it->second->asked > kAnswerWindow)
                it = m_byPacket.erase(it);
            else
                ++it;
        }
        for (const std::string& to : addresses) {
            const std::string id = wirelink_getPackId();
            question->waiting.insert(id);
            m_byPacket[id] = question;
            sends.emplace_back(id, to);
        }
    }
    for (const auto& [id, to] : sends) {
        auto* iq = new gloox::Tag("iq");
        iq->addAttribute("type", "get");
        iq->addAttribute("to", to);
        iq->addAttribute("id", id);
        auto* query = new gloox::Tag(iq, "query");
        query->addAttribute("xmlns", kDiscoInfo);
        if (wirelink_sendTag(iq) != 0) {
            CMyAutoLock lock(&m_lock);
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
    bool cannot = false;
    std::shared_ptr<Question> question;
    {
        CMyAutoLock lock(&m_lock);
        auto it = m_byPacket.find(iq->findAttribute("id"));
        if (it == m_byPacket.end()) return;
        question = it->second;
        m_byPacket.erase(it);
        question->waiting.erase(iq->findAttribute("id"));
        if (type == "error") {
            question->unknown = true;
        } else {
            const gloox::Tag* query = iq->findChild("query", "xmlns", kDiscoInfo);
            if (!query) {
                question->unknown = true;
            } else {
                for (const gloox::Tag* feature : query->findChildren("feature"))
                    if (feature->findAttribute("var") == kWirelinkFileOfferFeature) question->able = true;
            }
        }
        cannot = question->waiting.empty() && !question->able && !question->unknown;
    }
    if (cannot && m_cannotReceive) m_cannotReceive(question->fileId, question->peer);
}

size_t COfferProbe::OpenQuestions() {
    CMyAutoLock lock(&m_lock);
    return m_byPacket.size();
}
