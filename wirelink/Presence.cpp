// Own presence by status code, the mood publication and packet ids.
#include <gloox/tag.h>

#include <cstdio>

#include "SelfToolkit.h"
#include "TextHelpers.h"
#include "WirelinkInternal.h"

namespace {

constexpr const char* kPubSubNs = "http://jabber.org/protocol/pubsub";
constexpr const char* kMoodNs = "http://jabber.org/protocol/mood";

// An unknown or empty code gives an empty word, so the presence still goes out with an empty
// status text, while ShowWord falls back to "chat" for the same code.
std::string StatusWord(const std::string& code) {
    if (code == "1") return "available";
    if (code == "2") return "away";
    if (code == "3") return "busy";
    if (code == "4") return "nodisturb";
    return std::string();
}

// The same choice as XMPP's "show", for clients of other makes, which do not
// read the status word.
const char* ShowWord(const std::string& code) {
    if (code == "2") return "away";
    if (code == "3" || code == "4") return "dnd";
    return "chat";
}

// Created on first use and not destroyed, so threads still running while the process exits can
// take it.
SELF_TOOLKIT::CLockObj& packetLock() {
    static SELF_TOOLKIT::CLockObj* lock = new SELF_TOOLKIT::CLockObj;
    return *lock;
}

uint32_t g_packetCounter = 0;  // under packetLock(); wraps instead of overflowing

}  // namespace

// An empty code repeats the last one: after "3", a call with "" sends busy with dnd and returns
// "3". For the administrator it returns the word "available" rather than a code, and neither reads
// nor changes the remembered one.
std::string wirelink_sendPresence(std::string code) {
    wl::EnsureLoaded();
    std::string word;
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        wl::LibraryState& s = wl::State();
        if (s.loginName == "opsroot") return "available";  // the administrator shows no presence
        if (code.empty())
            code = s.lastPresence;
        else
            s.lastPresence = code;
    }
    word = StatusWord(code);

    // The state lock is already released here, so it is not held while the stanza is built and
    // sent. Each child attaches itself to the tag given as its parent, which then owns it.
    auto* presence = new gloox::Tag("presence");
    presence->addAttribute("xmlns", "jabber:client");
    presence->addAttribute("type", "available");
    presence->addAttribute("id", "clent_per");
    new gloox::Tag(presence, "status", word);
    new gloox::Tag(presence, "show", ShowWord(code));
    new gloox::Tag(presence, "priority", "0");
    // The send result is dropped, so the returned code tells what was asked for, not that it went
    // out.
    wl::SendOnSession(presence);
    return code;
}

std::string wirelink_getPresence() {
    wl::EnsureLoaded();
    std::lock_guard<std::mutex> g(wl::StateMutex());
    return wl::State().lastPresence;
}

int wirelink_setMood(std::string text) {
    wl::EnsureLoaded();
    auto* iq = new gloox::Tag("iq");
    iq->addAttribute("xmlns", "jabber:client");
    iq->addAttribute("type", "set");
    iq->addAttribute("id", "publish1");
    auto* pubsub = new gloox::Tag(iq, "pubsub", "xmlns", kPubSubNs);
    auto* publish = new gloox::Tag(pubsub, "publish", "node", kMoodNs);
    auto* item = new gloox::Tag(publish, "item");
    auto* mood = new gloox::Tag(item, "mood", "xmlns", kMoodNs);
    new gloox::Tag(mood, "text", text);
    // Every nonzero send result is folded into -1.
    return wl::SendOnSession(iq) == 0 ? 0 : -1;
}

std::string wirelink_getPackId() {
    wl::EnsureLoaded();
    const wl::Timing t = wl::GetTiming();
    char buffer[128];
    SELF_TOOLKIT::CMyAutoLock lock(&packetLock());
    // The counter keeps ids apart within one tick: the first two calls at tick 5000 give "0_5000"
    // and "1_5000". It counts unsigned and is only printed as signed, so 2147483647 is followed by
    // a negative number.
    const auto n = static_cast<int32_t>(g_packetCounter++);
    const int32_t tick = t.tick ? t.tick() : static_cast<int32_t>(FoundationTickCount());
    std::snprintf(buffer, sizeof buffer, "%d_%d", n, tick);
    return buffer;
}
