// Handler registries: IQ handlers by namespace, message handlers, and the one
// link-status slot. Dispatch walks a snapshot taken under the lock and calls
// outside it, so a handler may register or unregister (itself included).
#include <gloox/tag.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SelfToolkit.h"
#include "WirelinkInternal.h"

namespace {

struct Record {
    int id = 0;
    std::string ns;  // IQ records only
    StanzaCallBackFun callback = nullptr;
    void* user = nullptr;
    std::atomic<bool> alive{true};  // cleared on unregistration
    std::atomic<int> inFlight{0};   // calls in progress
};
using RecordList = std::vector<std::shared_ptr<Record>>;
// A list is replaced, never changed: a dispatch takes it with no copy.
using SharedList = std::shared_ptr<const RecordList>;

struct Registry {
    std::mutex lock;
    std::condition_variable idle;
    SharedList iqs = std::make_shared<const RecordList>();
    SharedList messages = std::make_shared<const RecordList>();
    LinkStatusCallBackFun linkStatus = nullptr;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Depth of record calls on this thread: an unregistration from inside a
// handler must not wait for the call it runs in.
thread_local int t_dispatchDepth = 0;

// A call is counted before the record is checked, and an unregistration
// clears the record before it counts the calls: one of the two sees the
// other, so no call starts after the unregistration returns.
void CallRecords(const RecordList& snapshot, const gloox::Tag* stanza) {
    Registry& r = registry();
    ++t_dispatchDepth;
    for (const auto& rec : snapshot) {
        rec->inFlight.fetch_add(1);
        if (rec->alive.load()) {
            try {
                rec->callback(rec->user, stanza);
            } catch (...) {
                SELF_TRACE(2, "wirelink handler %d threw; dropped", rec->id);
            }
        }
        if (rec->inFlight.fetch_sub(1) == 1 && !rec->alive.load()) {
            std::lock_guard<std::mutex> g(r.lock);  // the waiter is waiting or sees the count
            r.idle.notify_all();
        }
    }
    --t_dispatchDepth;
}

int Register(SharedList& list, int id, const std::string& ns, StanzaCallBackFun callback, void* user) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (const auto& rec : *list)
        if (rec->id == id) return -1;
    auto rec = std::make_shared<Record>();
    rec->id = id;
    rec->ns = ns;
    rec->callback = callback;
    rec->user = user;
    auto next = std::make_shared<RecordList>(*list);
    next->push_back(rec);
    list = std::move(next);
    return 0;
}

void Unregister(SharedList& list, int id) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.lock);
    for (auto it = list->begin(); it != list->end(); ++it) {
        if ((*it)->id != id) continue;
        std::shared_ptr<Record> rec = *it;
        rec->alive.store(false);
        auto next = std::make_shared<RecordList>(*list);
        next->erase(next->begin() + (it - list->begin()));
        list = std::move(next);
        if (t_dispatchDepth == 0) r.idle.wait(lock, [&rec] { return rec->inFlight.load() == 0; });
        return;
    }
}

}  // namespace

namespace wl {

void RaiseLinkStatus(const std::string&, const std::string& word, void* detail) {
    LinkStatusCallBackFun callback = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        callback = r.linkStatus;
    }
    if (!callback) return;
    try {
        callback(nullptr, word, detail);
    } catch (...) {
        SELF_TRACE(2, "wirelink link-status callback threw; dropped");
    }
}

size_t IqHandlerCount() {
    std::lock_guard<std::mutex> g(registry().lock);
    return registry().iqs->size();
}

size_t MessageHandlerCount() {
    std::lock_guard<std::mutex> g(registry().lock);
    return registry().messages->size();
}

bool IqNamespaceRegistered(const std::string& ns) {
    if (ns.empty()) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (const auto& rec : *r.iqs)
        if (rec->ns == ns) return true;
    return false;
}

void DispatchIq(const gloox::Tag* iq) {
    if (!iq || iq->children().empty()) return;
    const std::string& type = iq->findAttribute("type");
    if (type == "result" || type == "error") {
        if (!AnswersOwnRequest(iq)) {
            SELF_TRACE(2, "wirelink: dropped an IQ %s that answers no request of ours", type.c_str());
            return;
        }
    } else if (type != "get" && type != "set") {
        SELF_TRACE(2, "wirelink: dropped an IQ without a valid type");
        return;
    }
    // The payload is the first child, whatever its name.
    const std::string& ns = iq->children().front()->xmlns();
    SharedList all;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        all = r.iqs;
    }
    RecordList snapshot;
    for (const auto& rec : *all)
        if (rec->ns == ns) snapshot.push_back(rec);
    CallRecords(snapshot, iq);
}

void DispatchMessage(const gloox::Tag* message) {
    if (!message) return;
    SharedList snapshot;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        snapshot = r.messages;
    }
    CallRecords(*snapshot, message);
}

}  // namespace wl

int wirelink_registIQ(int id, const std::string& xmlns, StanzaCallBackFun callback, void* user) {
    wl::EnsureLoaded();
    if (!callback) return -1;
    return Register(registry().iqs, id, xmlns, callback, user);
}

int wirelink_unregistIQ(int id) {
    wl::EnsureLoaded();
    Unregister(registry().iqs, id);
    return 0;
}

int wirelink_registMessage(int id, StanzaCallBackFun callback, void* user) {
    wl::EnsureLoaded();
    if (!callback) return -1;
    return Register(registry().messages, id, std::string(), callback, user);
}

int wirelink_unregistMessage(int id) {
    wl::EnsureLoaded();
    Unregister(registry().messages, id);
    return 0;
}

int wirelink_registLinkStatus(int, const std::string&, LinkStatusCallBackFun callback, void*) {
    wl::EnsureLoaded();
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.linkStatus = callback;
    return 0;
}
