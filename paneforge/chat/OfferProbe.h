// Whether a person's clients are the company's. The company's clients
// announce its file feature in their service discovery
// (kWirelinkFileOfferFeature); a standard XMPP client answers without it,
// never shows a file offer and keeps showing a recalled message. Each
// session of a person not known to run a company client is asked; when
// none announced the feature (an error answer, or no answer within the
// deadline, counts as without it), the person has no company client. A
// session that could not be asked at all (no session of ours) decides
// nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace gloox {
class Tag;
}

class COfferProbe {
public:
    // What a question is about: a file offer (key: its file id) or the
    // recall of a message (key: the message id).
    enum class Topic { FileOffer, Recall };
    // Told with no lock of the probe held, on the session thread (the last
    // answer) or on the probe's own thread (the deadline).
    using NoCompanyClient = std::function<void(const std::string& key, const std::string& peerJid)>;

    explicit COfferProbe(NoCompanyClient cannotReceive, NoCompanyClient recallMayStayShown = {});
    // Who hears about recalls (set before the first recall is asked about).
    void SetRecallTold(NoCompanyClient recallMayStayShown);
    ~COfferProbe();
    COfferProbe(const COfferProbe&) = delete;
    COfferProbe& operator=(const COfferProbe&) = delete;

    // At login: the answers' handler and the deadline's thread. At logout:
    // both gone, with every question still open (once Stop returns nothing
    // is told any more).
    void Start();
    void Stop();

    // Asks the person's sessions (their resources, comma-separated, as the
    // directory's presence names them); false when nothing was asked: no
    // session known, or a company client among them (its desktop or mobile
    // resource), which is remembered for the login.
    bool Ask(const std::string& key, const std::string& peerJid, const std::string& resources,
             Topic topic = Topic::FileOffer);
    // An answer (result or error) to one of the questions.
    void OnAnswer(const gloox::Tag* iq);

    // A company client of that person was seen in this login.
    bool SawCompanyClient(const std::string& peerJid);
    void NoteCompanyClients(const std::string& peerJid, const std::string& resources);

    // How long a session may take to answer (tests shorten it).
    void SetAnswerDeadline(std::chrono::milliseconds deadline);

    size_t OpenQuestions();
    static bool IsCompanyResource(const std::string& resource);

private:
    struct Question {
        Topic topic = Topic::FileOffer;
        std::string key, peer;
        std::set<std::string> waiting;  // packet ids not answered yet
        bool able = false;              // a session announced the feature
        bool unknown = false;           // a session could not be asked
        bool decided = false;           // told, or found able
        std::chrono::steady_clock::time_point asked;
    };

    // The question is over: tell when nobody announced the feature.
    void Conclude(const std::shared_ptr<Question>& question);
    void WatchDeadlines();

    NoCompanyClient m_cannotReceive;
    NoCompanyClient m_recallMayStayShown;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<std::string, std::shared_ptr<Question>> m_byPacket;
    std::set<std::string> m_companyPeers;
    std::chrono::milliseconds m_deadline{10000};
    bool m_stopping = false;
    std::thread m_watcher;
    int m_slot = -1;
};
