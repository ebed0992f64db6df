// The IQ requests this session sent, so that a result or an error reaches the
// handlers only when it answers one of them from the address it went to. A
// reply is not consumed: paged replies share their request's id.
#include <gloox/jid.h>
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "SelfToolkit.h"
#include "WirelinkInternal.h"

namespace {

struct Sent {
    std::string to;  // as written; normalised when compared
    int64_t sentMs = 0;
};

struct Requests {
    std::mutex lock;
    std::multimap<std::string, Sent> byId;
    std::deque<std::multimap<std::string, Sent>::iterator> order;  // oldest first
};

Requests& requests() {
    static Requests* r = new Requests;  // outlives threads still winding down at exit
    return *r;
}

int64_t NowMs(const wl::Timing& t) {
    if (t.clockMs) return t.clockMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Under the lock: drops what is too old, then the oldest beyond the bound.
void Prune(Requests& r, int64_t now, const wl::Timing& t, size_t room) {
    while (!r.order.empty() && (now - r.order.front()->second.sentMs >= t.iqAnswerWindowMs ||
                                r.order.size() + room > t.iqRequestLimit)) {
        r.byId.erase(r.order.front());
        r.order.pop_front();
    }
}

void Remember(const std::string& id, const std::string& to) {
    const wl::Timing t = wl::GetTiming();
    if (t.iqRequestLimit == 0) return;
    const int64_t now = NowMs(t);
    Requests& r = requests();
    std::lock_guard<std::mutex> g(r.lock);
    Prune(r, now, t, 1);
    r.order.push_back(r.byId.emplace(id, Sent{to, now}));
}

bool SameAddress(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const gloox::JID ja(a), jb(b);
    return ja && jb && ja.full() == jb.full();
}

// Whether an answer from `from` may come for a request that went to `to`,
// for the session of ownBare on domain.
bool AnswersFrom(const std::string& to, const std::string& from, const std::string& ownBare,
                 const std::string& domain) {
    if (to.empty()) {
        // Addressed to the own account: the server answers for it.
        return from.empty() || SameAddress(from, ownBare) || SameAddress(from, domain);
    }
    if (SameAddress(to, from)) return true;
    // The server answers for the own bare JID without a "from".
    return from.empty() && !ownBare.empty() && SameAddress(to, ownBare);
}

class CollectRequests : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override { wl::NoteSentRequest(tag); }
};

}  // namespace

namespace wl {

void NoteSentRequest(const gloox::Tag* stanza) {
    if (!stanza || stanza->name() != "iq") return;
    const std::string& type = stanza->findAttribute("type");
    if (type != "get" && type != "set") return;
    const std::string& id = stanza->findAttribute("id");
    if (id.empty()) return;  // nothing could name it as answered
    Remember(id, stanza->findAttribute("to"));
}

void NoteSentXml(const std::string& xml) {
    if (xml.find("<iq") == std::string::npos) return;
    CollectRequests collect;
    gloox::Parser parser(&collect);
    std::string copy = xml;  // the parser consumes what it reads
    parser.feed(copy);
}

bool AnswersOwnRequest(const gloox::Tag* iq) {
    if (!iq) return false;
    const std::string& id = iq->findAttribute("id");
    if (id.empty()) return false;
    const std::string& from = iq->findAttribute("from");
    std::string ownBare, domain;
    {
        std::lock_guard<std::mutex> g(StateMutex());
        const gloox::JID own(State().sessionJid);
        ownBare = own.bare();
        domain = own.server();
    }
    const Timing t = GetTiming();
    const int64_t now = NowMs(t);
    Requests& r = requests();
    std::lock_guard<std::mutex> g(r.lock);
    Prune(r, now, t, 0);
    const auto range = r.byId.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        if (AnswersFrom(it->second.to, from, ownBare, domain)) return true;
    return false;
}

void ForgetSentRequests() {
    Requests& r = requests();
    std::lock_guard<std::mutex> g(r.lock);
    r.byId.clear();
    r.order.clear();
}

}  // namespace wl
