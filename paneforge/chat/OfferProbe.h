// Whether a person's clients can take a file offer. The company's clients
// announce its file feature in their service discovery
// (kWirelinkFileOfferFeature); a standard XMPP client answers without it
// and never shows an offer. Each session of a person not known to run a
// company client is asked; when every one answered without the feature,
// the person cannot receive files. A session that does not answer or
// answers with an error decides nothing: the offer then waits as any does.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "SelfToolkit.h"

namespace gloox {
class Tag;
}

class COfferProbe {
public:
    // Told on the session thread, with no lock of the probe held.
    using CannotReceive = std::function<void(const std::string& fileId, const std::string& peerJid)>;

    explicit COfferProbe(CannotReceive cannotReceive);
    ~COfferProbe();
    COfferProbe(const COfferProbe&) = delete;
    COfferProbe& operator=(const COfferProbe&) = delete;

    // At login: the answers' handler. At logout: gone, with every question
    // still open (once Stop returns no answer is being handled).
    void Start();
    void Stop();

    // Asks the person's sessions (their resources, comma-separated, as the
    // directory's presence names them) about the offer of fileId; false
    // when nothing was asked: no session known, or a company client among
    // them (its desktop or mobile resource).
    bool Ask(const std::string& fileId, const std::string& peerJid, const std::string& resources);
    // An answer (result or error) to one of the questions.
    void OnAnswer(const gloox::Tag* iq);

    size_t OpenQuestions();
    static bool IsCompanyResource(const std::string& resource);

private:
    struct Question {
        std::string fileId, peer;
        std::set<std::string> waiting;  // packet ids not answered yet
        bool able = false;              // a session announced the feature
        bool unknown = false;           // a session could not be asked
        std::chrono::steady_clock::time_point asked;
    };

    CannotReceive m_cannotReceive;
    SELF_TOOLKIT::CLockObj m_lock;
    std::map<std::string, std::shared_ptr<Question>> m_byPacket;
    int m_slot = -1;
};
