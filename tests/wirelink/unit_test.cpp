// The session library without a server: state and server information,
// registries and dispatch, presence codes, packet ids, the client's error
// codes, helpers and the address entries of jy.cfg.
#include <gtest/gtest.h>

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <cjson/cJSON.h>

#include "ConfigFile.h"
#include "Wirelink.h"
#include "WlClient.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"

namespace {

// Namespace-scope variables of one source file are initialised from top to bottom, so this path
// exists before the initialisers below use it, and all of them run before the first test. Moving
// it below them would let them build paths from an empty string.
const std::string kDataHome = UseTemporaryDataHome();
// The program's log in that data root, with the session's steps: set before
// the library reads the trace configuration at its first export.
const bool kTraceToTheLog = [] {
    // The last argument 1 overwrites a value already in the environment, so a developer's own
    // trace settings cannot send the lines somewhere the log test does not look.
    setenv("VANTRO_TRACE_OUTPUT", "file", 1);
    setenv("VANTRO_TRACE_LEVEL", "3", 1);
    return true;
}();
// A session log of an earlier run, which the library's load empties.
const bool kEarlierSessionLog = [] {
    // An ofstream creates a file but no directories, so without this step the line below would be
    // lost silently and the test of the emptied log would prove nothing.
    std::filesystem::create_directories(kDataHome + "/Vantro/log");
    std::ofstream(kDataHome + "/Vantro/log/wirelink.log") << "a line of an earlier run\n";
    return true;
}();

// The complete element of xml, as the parser of a client stream makes it.
class TagCollector : public gloox::TagHandler {
public:
    // The parser owns the tag it hands over and frees it after the callback, so a deep copy is
    // kept. Each further element replaces the one before; after a single stanza, that stanza is
    // what remains.
    void handleTag(gloox::Tag* tag) override {
        if (tag) last.reset(tag->clone());
    }
    std::unique_ptr<gloox::Tag> last;
};

// The stanza is fed inside an open stream header, which gives it the default namespace
// jabber:client and declares the stream prefix that the stream error cases use. Parser::feed takes
// a non-const reference, hence the named string instead of a temporary.
std::unique_ptr<gloox::Tag> ParseStanza(const std::string& xml) {
    TagCollector collector;
    gloox::Parser parser(&collector);
    std::string data =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>" + xml;
    parser.feed(data);
    // The explicit move is needed: last is a member of a local object, not a local itself, so a
    // plain return would try to copy the unique_ptr and not compile.
    return std::move(collector.last);
}

// Fills the record directly and the map through the setter, then reads both through the one
// getter. The pwdcode case sets different values in both places, so "utf8" shows that the record
// wins over "in-the-map".
TEST(WirelinkStateTest, ServerInfoKeysReachRecordFieldsOrTheMap) {
    {
        // The record is shared state and is written only under its mutex. The inner block ends the
        // lock before the exported functions are called, because a std::mutex must not be locked
        // twice by one thread.
        std::lock_guard<std::mutex> g(wl::StateMutex());
        ServerInfoRecord& r = *wl::ServerInfo();
        r.pwdcode = "utf8";
        r.version = "9.1";
        r.status = "0";
        r.re_pass = "rp";
    }
    wirelink_setServerInfo("newkey", "newvalue");
    wirelink_setServerInfo("pwdcode", "in-the-map");
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"pwdcode", "utf8"},         // the record field, not the map entry of the same name
        {"version", ""},             // a record field the function does not reach
        {"linkQ7Status", "0"},       {"re_pass", "rp"}, {"newkey", "newvalue"},
        {"NEWKEY", ""},              // keys compare exactly
        {"absent", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, wirelink_getServerInfo(c.key)) << c.key;
    // This key is the record's status under another name: the table above read the "0" stored in
    // r.status, and the setter must reach the value that the getter reads. The setter's own result
    // is empty, not the new value.
    EXPECT_EQ("", wirelink_setServerInfo("linkQ7Status", "215"));
    EXPECT_EQ("215", wirelink_getServerInfo("linkQ7Status"));
    EXPECT_EQ("", wirelink_getServerInfo("absent"));  // the lookup added nothing
}

TEST(WirelinkStateTest, NothingIsSentWithoutASession) {
    // The sender takes over the tag even when it fails, so the caller must not delete it after a
    // -1.
    EXPECT_EQ(-1, wirelink_sendTag(new gloox::Tag("message")));  // freed: the leak check would see it
    EXPECT_EQ(-1, wirelink_sendTag(nullptr));
    EXPECT_EQ(-1, wirelink_sendXML("<presence/>"));
    EXPECT_EQ(-1, wirelink_setMood("calm"));
    EXPECT_EQ(-1, wirelink_stop());
}

TEST(WirelinkStateTest, PresenceCodesAreKeptAndTheAdministratorShowsNone) {
    wl::LoginInputs inputs;
    inputs.loginName = "alice";
    inputs.typedIp = "10.0.0.1";
    // The stored login name decides how the next presence code is treated, so it is set before any
    // code is sent.
    wl::StoreLoginInputs(inputs);
    EXPECT_EQ("3", wirelink_sendPresence("3"));
    EXPECT_EQ("3", wirelink_getPresence());
    // An empty code stands for a repeat: the result is the kept "3", and the kept code is not
    // overwritten with an empty one.
    EXPECT_EQ("3", wirelink_sendPresence(""));  // the last code again
    EXPECT_EQ("7", wirelink_sendPresence("7"));  // no word, still kept
    EXPECT_EQ("7", wirelink_getPresence());

    inputs.loginName = "opsroot";
    wl::StoreLoginInputs(inputs);
    // For this login name the call answers "available" in place of the code and leaves the stored
    // one alone, so the next line still reads the "7" sent as alice.
    EXPECT_EQ("available", wirelink_sendPresence("2"));
    EXPECT_EQ("7", wirelink_getPresence());
    EXPECT_EQ("10.0.0.1", wirelink_getUserInputIp());
    // The login inputs outlive the test, so the name is cleared to keep later tests from running
    // as the administrator.
    inputs.loginName.clear();
    wl::StoreLoginInputs(inputs);
}

TEST(WirelinkPacketIdTest, CounterAndTickAreFormatted) {
    wl::Timing t;
    // The tick is a signed 32-bit count of milliseconds: 2147483648 ms divided by 86400000 ms a
    // day is about 24.8 days, after which it turns negative. The id must then carry the minus
    // sign, as in "12_-5".
    t.tick = [] { return static_cast<int32_t>(-5); };  // past 24.8 days of uptime
    wl::SetTiming(t);
    const std::string a = wirelink_getPackId();
    const std::string b = wirelink_getPackId();
    wl::ResetTiming();
    // Other tests in the process may have drawn ids already, so the start value is read from the
    // first id instead of assumed. If a is "12_-5", then b must be "13_-5".
    const int n = std::stoi(a.substr(0, a.find('_')));
    EXPECT_EQ(std::to_string(n) + "_-5", a);
    EXPECT_EQ(std::to_string(n + 1) + "_-5", b);
}

TEST(WirelinkPacketIdTest, IdsFromEightThreadsAreUnique) {
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    // One list for each thread, created before the threads start: a thread appends only to its own
    // list, so the lists need no lock and the outer vector never reallocates under them.
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&ids, i] {
            for (int k = 0; k < kEach; ++k) ids[i].push_back(wirelink_getPackId());
        });
    for (auto& t : threads) t.join();
    // Only the part before the underscore is compared. Whole ids could differ just by their tick,
    // which would hide two threads drawing the same counter.
    std::set<std::string> counters;
    for (const auto& list : ids)
        for (const std::string& id : list) counters.insert(id.substr(0, id.find('_')));
    // The set drops duplicates, so 8 threads with 2000 ids each must leave exactly 16000 entries;
    // one counter drawn twice gives 15999.
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), counters.size());
}

// Handlers that note who was called.
struct Calls {
    std::mutex m;
    std::vector<std::string> names;
    void Add(const std::string& n) {
        std::lock_guard<std::mutex> g(m);
        names.push_back(n);
    }
    // Hands out the names noted so far and leaves the list empty in one step under the lock, so
    // each expectation sees only the calls made since the previous Take.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(names, {});
    }
};
Calls g_calls;

// The user pointer given at registration comes back here and must point to a zero-terminated name.
// One function can thus serve several registrations and still show which of them was called.
int Note(void* user, const gloox::Tag*) {
    g_calls.Add(static_cast<const char*>(user));
    return 0;
}
int Throw(void*, const gloox::Tag*) {
    throw std::runtime_error("broken handler");
}

TEST(WirelinkRegistryTest, IqDispatchByPayloadNamespaceInRegistrationOrder) {
    // The user argument is a void pointer, which does not accept string literals, hence writable
    // arrays. They are static so that the registered pointers stay valid beyond this function.
    static char a1[] = "a1", a2[] = "a2", b[] = "b";
    ASSERT_EQ(0, wirelink_registIQ(1, "urn:a", Note, a1));
    ASSERT_EQ(0, wirelink_registIQ(2, "urn:a", Throw, nullptr));
    ASSERT_EQ(0, wirelink_registIQ(3, "urn:a", Note, a2));
    ASSERT_EQ(0, wirelink_registIQ(4, "urn:b", Note, b));
    // Ids are unique over all namespaces: id 1 is taken under urn:a, so using it for urn:b fails
    // as well. The dispatch of the urn:b payload below shows a single "b", so neither failed call
    // left an entry.
    EXPECT_EQ(-1, wirelink_registIQ(1, "urn:b", Note, b));  // duplicate id: the first stays
    EXPECT_EQ(-1, wirelink_registIQ(5, "urn:b", nullptr, b));
    EXPECT_TRUE(wl::IqNamespaceRegistered("urn:a"));
    EXPECT_FALSE(wl::IqNamespaceRegistered("urn:c"));
    EXPECT_FALSE(wl::IqNamespaceRegistered(""));

    wl::DispatchIq(ParseStanza("<iq type='get' id='1'><query xmlns='urn:a'/></iq>").get());
    EXPECT_EQ((std::vector<std::string>{"a1", "a2"}), g_calls.Take());  // the throw stopped nothing
    // The payload counts whatever its name.
    wl::DispatchIq(ParseStanza("<iq type='set' id='2'><data xmlns='urn:b'/><query xmlns='urn:a'/></iq>").get());
    // Only the first child selects the handlers: data with urn:b comes first, so the query with
    // urn:a behind it reaches neither a1 nor a2.
    EXPECT_EQ((std::vector<std::string>{"b"}), g_calls.Take());
    // Neither an answer to nothing we asked nor an IQ without a valid type.
    wl::DispatchIq(ParseStanza("<iq type='result' id='3'><query xmlns='urn:a'/></iq>").get());
    wl::DispatchIq(ParseStanza("<iq id='4'><query xmlns='urn:a'/></iq>").get());
    EXPECT_TRUE(g_calls.Take().empty());

    // Unregistering is idempotent and answers 0 for an unknown id too, so cleanup code need not
    // track what is still registered.
    EXPECT_EQ(0, wirelink_unregistIQ(1));
    EXPECT_EQ(0, wirelink_unregistIQ(1));   // gone already
    EXPECT_EQ(0, wirelink_unregistIQ(99));  // never there
    wl::DispatchIq(ParseStanza("<iq type='get' id='5'><query xmlns='urn:a'/></iq>").get());
    EXPECT_EQ((std::vector<std::string>{"a2"}), g_calls.Take());
    // The registry belongs to the process, not to the test, so the remaining ids are removed here;
    // handlers left behind would be called by later dispatches.
    for (int id : {2, 3, 4}) wirelink_unregistIQ(id);
    EXPECT_FALSE(wl::IqNamespaceRegistered("urn:a"));
}

// An answer counts only for a request we sent, from where it went, within
// the window; paged replies with one id all count.
TEST(WirelinkRegistryTest, AnswersCountOnlyForOurRequestsFromTheirAddress) {
    // A static can be read in the lambda without a capture. The clock moves only when the test
    // changes this variable, so the window is checked without sleeping.
    static int64_t now = 0;
    // Starts from the current timing and changes only the clock, the window and the limit; the
    // other entries keep their values until ResetTiming at the end.
    wl::Timing t = wl::GetTiming();
    t.clockMs = [] { return now; };
    t.iqAnswerWindowMs = 1000;
    t.iqRequestLimit = 3;
    wl::SetTiming(t);
    // The own address decides which senders may answer a request without an addressee, so it must
    // be set before the answers are judged. Requests left by earlier tests are dropped because
    // they would take up places of the three.
    wl::SetSessionValues("me@example.com", "", "");
    wl::ForgetSentRequests();

    // One string may hold several stanzas, and each request in it is noted. r2 has no addressee,
    // so it accepts an answer without a sender, from the own bare address or from the own domain,
    // as the cases below show.
    wl::NoteSentXml("<iq type='get' id='r1' to='group.example.com'><query xmlns='urn:g'/></iq>"
                    "<iq type='set' id='r2'><query xmlns='urn:s'/></iq>");
    auto* tag = new gloox::Tag("iq");
    tag->addAttribute("type", "get");
    tag->addAttribute("id", "r3");
    tag->addAttribute("to", "Me@Example.com");
    // Noting a request only reads the tag; ownership stays with the caller, which therefore
    // deletes it. The addressee differs from the own address only in case and must still be
    // recognised as the own bare address.
    wl::NoteSentRequest(tag);
    delete tag;
    // Neither a message nor an outgoing result is a request, and neither may take a place: with a
    // limit of three, one more entry would push out r1, which the first cases still need.
    wl::NoteSentXml("<message id='m1' to='peer@example.com'/><iq type='result' id='r4' to='peer@example.com'/>");

    struct Case {
        const char* answer;
        bool passes;
    };
    const Case cases[] = {
        {"<iq type='result' id='r1' from='group.example.com'/>", true},
        {"<iq type='error' id='r1' from='GROUP.example.com'/>", true},  // the same address
        {"<iq type='result' id='r1' from='group.example.com'/>", true},  // the next page
        {"<iq type='result' id='r1' from='mallory@example.com/x'/>", false},
        {"<iq type='result' id='r1'/>", false},  // the server is not the group service
        {"<iq type='result' id='r2'/>", true},
        {"<iq type='result' id='r2' from='me@example.com'/>", true},
        {"<iq type='result' id='r2' from='example.com'/>", true},
        {"<iq type='result' id='r2' from='me@example.com/other'/>", false},
        {"<iq type='result' id='r2' from='notice.example.com'/>", false},
        {"<iq type='result' id='r3'/>", true},  // the own bare JID, answered by the server
        {"<iq type='result' id='r3' from='me@example.com'/>", true},
        {"<iq type='result' id='r3' from='example.com'/>", false},
        {"<iq type='result' id='r4' from='peer@example.com'/>", false},  // we answered it, not asked
        {"<iq type='result' id='m1' from='peer@example.com'/>", false},
        {"<iq type='result' from='group.example.com'/>", false},
    };
    // Judging an answer does not use up the request: r1 passes three times in this loop, with a
    // refused sender only after that. The order of the cases therefore does not influence their
    // results.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(c.passes, wl::AnswersOwnRequest(ParseStanza(c.answer).get()));
    }

    // Bounded: a fourth request pushes out the first.
    wl::NoteSentXml("<iq type='get' id='r5' to='peer@example.com/pc'><query xmlns='urn:p'/></iq>");
    // The list held r1, r2 and r3; adding r5 exceeds the limit of 3, so the oldest, r1, goes
    // although its window is still open.
    EXPECT_FALSE(wl::AnswersOwnRequest(ParseStanza("<iq type='result' id='r1' from='group.example.com'/>").get()));
    EXPECT_TRUE(wl::AnswersOwnRequest(ParseStanza("<iq type='result' id='r5' from='peer@example.com/pc'/>").get()));
    // Forgotten once the window has passed, and at logout.
    now += 1000;
    EXPECT_FALSE(wl::AnswersOwnRequest(ParseStanza("<iq type='result' id='r5' from='peer@example.com/pc'/>").get()));
    // r6 is noted at the current time and the clock stands still, so only the explicit forgetting
    // can explain that its answer is refused.
    wl::NoteSentXml("<iq type='get' id='r6'><query xmlns='urn:p'/></iq>");
    wl::ForgetSentRequests();
    EXPECT_FALSE(wl::AnswersOwnRequest(ParseStanza("<iq type='result' id='r6'/>").get()));

    // Session values and timing are shared by the whole process; both are put back so that the
    // following tests do not see this address or the frozen clock.
    wl::SetSessionValues("", "", "");
    wl::ResetTiming();
}

// gloox never frees its copy of a stanza error's application condition, so
// the client hands it errors without them (our handlers saw them before);
// the condition and the text stay.
TEST(WirelinkClientTest, GlooxGetsErrorsWithoutApplicationConditions) {
    WlClient client(gloox::JID("me@example.com/pc"), "pw", 5222, "127.0.0.1");
    for (const char* xml : {"<iq type='error' id='x1' from='example.com'><error type='cancel'>"
                            "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><a/><b xmlns='urn:x'/>"
                            "<text>t</text><c/></error></iq>",
                            "<presence type='error' from='peer@example.com'><error><a/><b/></error></presence>"}) {
        SCOPED_TRACE(xml);
        std::unique_ptr<gloox::Tag> tag = ParseStanza(xml);
        ASSERT_TRUE(tag);
        // Counted before the call, since handleTag changes the tag in place. The first stanza has
        // one text and one service-unavailable, so 2 of its 5 children stay; the second has only a
        // and b, so 0 stay.
        const size_t standard = tag->findChild("error")->findChildren("text").size() +
                                tag->findChild("error")->findChildren("service-unavailable").size();
        client.handleTag(tag.get());
        EXPECT_EQ(tag->findChild("error")->children().size(), standard);
    }
}

// Without a session, a detached sender (tests, fuzzing) takes what would be
// sent, and the requests among it count as sent; without one, sends fail.
TEST(WirelinkRegistryTest, DetachedSenderTakesSendsWithoutASession) {
    wl::SetSessionValues("me@example.com", "", "");
    wl::ForgetSentRequests();
    auto request = [](const char* id) {
        auto* iq = new gloox::Tag("iq");
        iq->addAttribute("type", "get");
        iq->addAttribute("id", id);
        iq->addAttribute("to", "group.example.com");
        // This constructor attaches the new tag to iq, its parent, which also frees it; the
        // missing variable is no lost pointer.
        new gloox::Tag(iq, "query", "xmlns", "urn:g");
        return iq;
    };
    // A send that fails must not count as sent: d1 never left, so the answer on the next line is
    // refused although its id and sender would match.
    EXPECT_EQ(wirelink_sendTag(request("d1")), -1);
    EXPECT_FALSE(wl::AnswersOwnRequest(ParseStanza("<iq type='result' id='d1' from='group.example.com'/>").get()));

    // Static so that the lambda below can use it without a capture, and cleared at the start
    // because a static keeps its contents when the test is repeated in one process.
    static std::vector<std::string> taken;
    taken.clear();
    // The detached sender becomes the owner of the tag and must free it. Its 0 is what
    // wirelink_sendTag returns, and the request is then noted as after a real send.
    wl::SetDetachedSender([](gloox::Tag* tag) {
        taken.push_back(tag->findAttribute("id"));
        delete tag;
        return 0;
    });
    EXPECT_EQ(wirelink_sendTag(request("d2")), 0);
    EXPECT_EQ(taken, std::vector<std::string>{"d2"});
    EXPECT_TRUE(wl::AnswersOwnRequest(ParseStanza("<iq type='result' id='d2' from='group.example.com'/>").get()));

    // A null sender takes the hook out again; d3 then fails as d1 did, and taken still has its
    // single entry.
    wl::SetDetachedSender(nullptr);
    EXPECT_EQ(wirelink_sendTag(request("d3")), -1);
    EXPECT_EQ(taken.size(), 1u);
    wl::ForgetSentRequests();
    wl::SetSessionValues("", "", "");
}

// Each callback counts its own calls, so the test can tell which of the two the slot held when the
// status was raised.
int g_linkCalls[2] = {0, 0};
int LinkA(void*, std::string, void*) {
    return ++g_linkCalls[0];
}
int LinkB(void*, std::string, void*) {
    return ++g_linkCalls[1];
}

// There is one slot, not a list: registering LinkB under another id and name still replaces LinkA.
// The raised name does not select a callback either, since LinkB, registered as "other", is called
// for "linkstatus".
TEST(WirelinkRegistryTest, TheLinkStatusSlotHoldsTheLastCallback) {
    wirelink_registLinkStatus(10, "linkstatus", nullptr, nullptr);
    wl::RaiseLinkStatus("linkstatus", "ok", nullptr);  // nobody listens: nothing happens
    wirelink_registLinkStatus(10, "linkstatus", LinkA, nullptr);
    wirelink_registLinkStatus(11, "other", LinkB, nullptr);
    wl::RaiseLinkStatus("linkstatus", "ok", nullptr);
    EXPECT_EQ(0, g_linkCalls[0]);
    EXPECT_EQ(1, g_linkCalls[1]);
    // A null callback empties the slot, so later tests that raise a link status do not reach
    // LinkB.
    wirelink_registLinkStatus(10, "linkstatus", nullptr, nullptr);
}

// Once unregistration returns, the handler is never running or called again.
TEST(WirelinkRegistryTest, UnregisterWaitsForACallInProgress) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool release = false;
        int calls = 0;
    };
    // Static so that the handler, a plain function without captures, can reach it.
    static Gate gate;
    auto blocking = [](void*, const gloox::Tag*) -> int {
        std::unique_lock<std::mutex> lock(gate.m);
        ++gate.calls;
        gate.entered = true;
        gate.cv.notify_all();
        // The wait gives up gate.m while it sleeps, which lets the test thread lock it to see
        // entered and to set release. The condition is checked again after each wake-up, so a
        // spurious one does not end the call early.
        gate.cv.wait(lock, [] { return gate.release; });
        return 0;
    };
    ASSERT_EQ(0, wirelink_registMessage(30, blocking, nullptr));
    auto message = ParseStanza("<message type='chat'><body>x</body></message>");
    // The handler blocks until the test releases it, so it needs a thread of its own; dispatched
    // on this thread, the test would never reach the release.
    std::thread dispatcher([&] { wl::DispatchMessage(message.get()); });
    {
        std::unique_lock<std::mutex> lock(gate.m);
        // Waits until the handler is really inside its call. Starting the removal earlier could
        // unregister it before the dispatch, and nothing would be in progress to wait for.
        gate.cv.wait(lock, [] { return gate.entered; });
    }
    // Written by the remover and read here while that thread runs, hence atomic.
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        wirelink_unregistMessage(30);
        returned = true;
    });
    // Gives the remover time to return too early. The handler cannot finish before release is set,
    // so a slow machine cannot make the check below fail while unregistration waits as required.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    {
        std::lock_guard<std::mutex> g(gate.m);
        // Set under the mutex: otherwise the change could fall between the handler's check and its
        // sleep, and the notification would be missed.
        gate.release = true;
    }
    gate.cv.notify_all();
    remover.join();
    dispatcher.join();
    EXPECT_TRUE(returned.load());
    // release is still true, so a handler wrongly called again would return at once and show up as
    // a second call instead of hanging the test.
    wl::DispatchMessage(message.get());
    EXPECT_EQ(1, gate.calls);
}

int g_selfRemovals = 0;
int RemoveSelf(void*, const gloox::Tag*) {
    ++g_selfRemovals;
    wirelink_unregistMessage(40);  // from inside its own call: must not wait for itself
    return 0;
}

TEST(WirelinkRegistryTest, HandlersMayUnregisterThemselvesAndRegistriesTakeConcurrentChanges) {
    ASSERT_EQ(0, wirelink_registMessage(40, RemoveSelf, nullptr));
    auto message = ParseStanza("<message><body>x</body></message>");
    // The first dispatch calls the handler, which removes itself; the second finds no entry, so
    // the count stays 1. A dispatch must therefore cope with its registry changing during the
    // call.
    wl::DispatchMessage(message.get());
    wl::DispatchMessage(message.get());
    EXPECT_EQ(1, g_selfRemovals);

    static char name[] = "n";
    std::atomic<bool> stop{false};
    std::thread dispatcher([&] {
        while (!stop) wl::DispatchMessage(message.get());
    });
    std::vector<std::thread> changers;
    for (int t = 0; t < 4; ++t)
        changers.emplace_back([t] {
            for (int k = 0; k < 200; ++k) {
                // Gives each thread its own range: thread 0 uses 1000 to 1199, thread 3 uses 4000
                // to 4199. No id occurs twice, so each registration must succeed and a failure
                // points to the registry itself.
                const int id = 1000 + t * 1000 + k;
                EXPECT_EQ(0, wirelink_registMessage(id, Note, name));
                EXPECT_EQ(0, wirelink_unregistMessage(id));
            }
        });
    // The changers are joined before stop is set, so dispatching goes on during all their changes.
    // The dispatcher is joined before message and stop, which it uses by reference, go out of
    // scope.
    for (auto& c : changers) c.join();
    stop = true;
    dispatcher.join();
    // How often Note ran depends on the scheduling, so the names are only thrown away, to leave
    // the list empty for other users.
    g_calls.Take();
}

// A stream error is kept in the client and later refines the general disconnect reason. An
// undefined-condition takes its meaning from the element in the program's own namespace beside it;
// without one it counts as kWlStreamOther.
TEST(WlClientTest, StreamErrorsAndSaslFailuresGiveTheirCodes) {
    const std::string streams = "xmlns='urn:ietf:params:xml:ns:xmpp-streams'";
    const std::string ours = "xmlns='urn:vantro:xmpp:stream-error'";
    struct Case {
        std::string xml;
        int stream;
        int disconnect;
        std::string text;
    };
    // The last two cases show the choice of text for "en": between a German text and one without a
    // language the unmarked "Gone" is taken, but a text marked "en" goes before an unmarked one,
    // giving "Away".
    const Case cases[] = {
        {"<stream:error><system-shutdown " + streams + "/></stream:error>", kWlStreamSystemShutdown,
         gloox::ConnStreamError, ""},
        {"<stream:error><undefined-condition " + streams + "/><update-required " + ours + "/></stream:error>",
         kWlStreamUpdate, kWlConnUpdate, ""},
        {"<stream:error><undefined-condition " + streams + "/><server-updating " + ours + "/></stream:error>",
         kWlStreamServerUpdating, kWlConnServerUpdating, ""},
        {"<stream:error><undefined-condition " + streams + "/></stream:error>", kWlStreamOther, gloox::ConnStreamError,
         ""},
        {"<stream:error><conflict " + streams + "/><text " + streams +
             ">Replaced by new connection</text></stream:error>",
         kWlStreamConflict, gloox::ConnStreamError, "Replaced by new connection"},
        {"<stream:error><host-gone " + streams + "/><text " + streams + " xml:lang='de'>Weg</text><text " + streams +
             ">Gone</text></stream:error>",
         kWlStreamOther, gloox::ConnStreamError, "Gone"},
        {"<stream:error><host-gone " + streams + "/><text " + streams + ">Gone</text><text " + streams +
             " xml:lang='en'>Away</text></stream:error>",
         kWlStreamOther, gloox::ConnStreamError, "Away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // A new client for each case, because the code and texts of a stream error stay in the
        // client and would mix with the next one.
        WlClient client("localhost", "127.0.0.1");
        auto tag = ParseStanza(c.xml);
        ASSERT_TRUE(tag);
        client.handleTag(tag.get());
        EXPECT_EQ(c.stream, client.streamErrorCode());
        EXPECT_EQ(c.disconnect, client.disconnectCode(gloox::ConnStreamError));
        EXPECT_EQ(c.text, client.streamErrorTextFor("en"));
        // Only the matching reason is refined: an I/O error stays an I/O error even though a
        // stream error was received before.
        EXPECT_EQ(gloox::ConnIoError, client.disconnectCode(gloox::ConnIoError));
    }

    const std::string sasl = "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'";
    WlClient disabled("localhost", "127.0.0.1");
    disabled.handleTag(ParseStanza("<failure " + sasl + "><account-disabled/></failure>").get());
    EXPECT_EQ(kWlConnAccountDisabled, disabled.disconnectCode(gloox::ConnAuthenticationFailed));

    WlClient counted("localhost", "127.0.0.1");
    counted.handleTag(ParseStanza("<failure " + sasl + "><not-authorized/><text>5</text></failure>").get());
    // A numeric text in the failure is taken as the count of failed logins, so a single failure
    // gives "5" here, and the reason remains the general authentication failure.
    EXPECT_EQ("5", counted.authErrorCount());
    EXPECT_EQ(gloox::ConnAuthenticationFailed, counted.disconnectCode(gloox::ConnAuthenticationFailed));

    WlClient plain("localhost", "127.0.0.1");
    // Without a number from the server the client counts by itself: "0" before any failure and "2"
    // after two whose text is words.
    EXPECT_EQ("0", plain.authErrorCount());
    for (int i = 0; i < 2; ++i)
        plain.handleTag(ParseStanza("<failure " + sasl + "><not-authorized/><text>no such user</text></failure>").get());
    EXPECT_EQ("2", plain.authErrorCount());
}

TEST(WlClientTest, PostingBeforeTheSessionIsUpIsRefused) {
    WlClient client("localhost", "127.0.0.1");
    EXPECT_FALSE(client.isReady());
    // The new tag is handed over even though posting is refused; the test keeps no pointer with
    // which to free it.
    EXPECT_EQ(-1, client.postTag(new gloox::Tag("presence")));
    EXPECT_EQ(-1, client.postXml("<presence/>"));
}

TEST(WirelinkHelpersTest, BareAddressesAndDefaultLanguageBody) {
    auto m = ParseStanza(
        "<message from='Alice@Example.COM/desk' to='bob@example.com/jypc'><body xml:lang='de'>Hallo</body>"
        "<body>Hello</body></message>");
    // The bare address loses the resource after the slash and is put into lower case, so addresses
    // written differently compare equal.
    EXPECT_EQ("alice@example.com", wirelink_getBareFrom(m.get()));
    EXPECT_EQ("bob@example.com", wirelink_getBareTo(m.get()));
    // The body without a language wins although the German one comes first. If only a marked body
    // exists it is used all the same, as the next message shows, and a null message gives an empty
    // string.
    EXPECT_EQ("Hello", wirelink_getBody(m.get()));
    auto only = ParseStanza("<message><body xml:lang='de'>Hallo</body></message>");
    EXPECT_EQ("Hallo", wirelink_getBody(only.get()));
    EXPECT_EQ("", wirelink_getBody(nullptr));
    EXPECT_EQ("", wirelink_getBareFrom(nullptr));
}

// Reads in binary mode so that comparisons hold byte for byte. A file that cannot be opened gives
// an empty string, the same as an empty file; the callers need no separate error path.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WirelinkConfigTest, AddressEntriesGetTheMemberLast) {
    const std::string path = GetConfigFilePath();
    ASSERT_FALSE(path.empty());
    // Removes what an earlier test may have left, because the first step needs a missing file. The
    // result is ignored: the file may well not exist.
    std::remove(path.c_str());
    EXPECT_EQ("", wl::SetAddressConfigItem("a:1", "has_captcha", "1"));  // no file: nothing made
    EXPECT_FALSE(std::ifstream(path).good());

    {
        std::ofstream out(path, std::ios::binary);
        // The address a:1 stands at positions 0 and 2 with b:2 between them. The first entry
        // already has the member, ahead of inip, so an update in place would leave it in the wrong
        // position.
        out << R"({"SYS":[{"address":[{"ip":"a:1","has_captcha":"0","inip":"x"},{"ip":"b:2"},{"ip":"a:1"}]}],"USR":[]})";
    }
    EXPECT_EQ("", wl::SetAddressConfigItem("a:1", "has_captcha", "1"));
    EXPECT_EQ("1", GetAddressConfig("a:1", "has_captcha"));
    // Both entries of the address carry it, as their last member.
    cJSON* root = cJSON_Parse(ReadAll(path).c_str());
    ASSERT_TRUE(root);
    cJSON* list = cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "SYS"), 0), "address");
    ASSERT_EQ(3, cJSON_GetArraySize(list));
    // Entry 0 had the member before and entry 2 did not; both must end with it, so replacing and
    // adding lead to the same order.
    for (int i : {0, 2}) {
        cJSON* entry = cJSON_GetArrayItem(list, i);
        // cJSON keeps the members of an object as a linked list in file order, starting at child
        // and ending with a null next, so the loop that follows stops at the last member written.
        cJSON* last = entry->child;
        while (last && last->next) last = last->next;
        ASSERT_TRUE(last);
        EXPECT_STREQ("has_captcha", last->string);
        EXPECT_STREQ("1", last->valuestring);
    }
    EXPECT_FALSE(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "has_captcha"));
    EXPECT_STREQ("x", cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "inip")->valuestring);
    // Frees the whole tree, including list, entry and last, which only point into it; none of them
    // may be used after this line.
    cJSON_Delete(root);

    wl::SetAddressConfigItem("c:3", "has_captcha", "1");  // no such entry: the entries stay
    EXPECT_EQ("", GetAddressConfig("c:3", "has_captcha"));
    EXPECT_EQ("1", GetAddressConfig("a:1", "has_captcha"));
}

// The library edits jy.cfg through the one locked edit: keys match without
// regard to case there as in every other edit, and a file that is not the
// configuration object is left alone.
TEST(WirelinkConfigTest, AddressKeysMatchWithoutRegardToCase) {
    const std::string path = GetConfigFilePath();
    ASSERT_FALSE(path.empty());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The member occurs twice in different spellings, on both sides of inip, so replacing only
        // the first match would leave a second value behind.
        out << R"({"SYS":[{"address":[{"ip":"a:1","Has_Captcha":"0","inip":"x","HAS_CAPTCHA":"0"}]}],"USR":[]})";
    }
    EXPECT_EQ("", wl::SetAddressConfigItem("a:1", "has_captcha", "1"));
    // Reads with a third spelling, so the lookup too has to ignore case and not only the edit.
    EXPECT_EQ("1", GetAddressConfig("a:1", "HAS_captcha"));
    cJSON* root = cJSON_Parse(ReadAll(path).c_str());
    ASSERT_TRUE(root);
    cJSON* entry = cJSON_GetArrayItem(
        cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "SYS"), 0), "address"), 0);
    std::string keys;
    // Joins the member names in their stored order. Has_Captcha and HAS_CAPTCHA are both gone and
    // one new member stands after inip, so the check covers number, spelling and position
    // together.
    for (cJSON* m = entry ? entry->child : nullptr; m; m = m->next) keys += std::string(m->string) + ",";
    EXPECT_EQ("ip,inip,has_captcha,", keys);  // one spelling left, last
    cJSON_Delete(root);

    // The leading part is a valid object and even has the entry a:1. A reader that stopped at its
    // closing brace would accept the file, make the edit and lose the text behind it.
    const std::string notOurs = R"({"SYS":[{"address":[{"ip":"a:1"}]}]} trailing)";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << notOurs;
    }
    EXPECT_EQ("", wl::SetAddressConfigItem("a:1", "has_captcha", "1"));
    EXPECT_EQ(notOurs, ReadAll(path));
    // Takes the unusable configuration away so that no later test reads it.
    std::remove(path.c_str());
}

TEST(WirelinkConfigTest, TheTraceLogLivesInTheDataRoot) {
    // Called for its trace line, so it has to come before the logs are read; its result without a
    // session is checked elsewhere.
    wirelink_stop();  // writes a trace line
    const std::string log = kDataHome + "/Vantro/log/vantro.log";
    EXPECT_FALSE(ReadAll(log).empty()) << log;
    // The session's own log beside it: emptied at the load, every line of
    // the library (its steps at level 2 too).
    const std::string session = ReadAll(kDataHome + "/Vantro/log/wirelink.log");
    EXPECT_EQ(session.find("a line of an earlier run"), std::string::npos) << session;
    // The closing newline is part of the search, so the step must stand at the end of a complete
    // line, after the bracket that closes the prefix.
    EXPECT_NE(session.find("] --- wirelink_stop_stop\n"), std::string::npos) << session;
}

}  // namespace

namespace {

const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "from='localhost' id='s1' version='1.0'>";

std::string Repeat(const std::string& part, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += part;
    return out;
}

}  // namespace

namespace {

// What the parser was given and what was left out.
struct GuardRecord : WlStreamGuard::Sink {
    std::string passed;
    std::vector<std::string> drops;  // "deep|sender" or "large|sender"
    void pass(const char* data, size_t size) override { passed.append(data, size); }
    // Two reasons are told apart here, and anything other than too deep is noted as "large". The
    // sender is empty if none was known when the element was given up, which gives entries such as
    // "deep|".
    void dropped(WlStreamGuard::Verdict why, const std::string& sender) override {
        drops.push_back(std::string(why == WlStreamGuard::kTooDeep ? "deep" : "large") + "|" + sender);
    }
};

}  // namespace

TEST(WlStreamGuardTest, BoundsNestingSizeEntitiesAndUtf8) {
    using G = WlStreamGuard;
    struct Case {
        const char* name;
        std::string text;    // after the stream header
        bool drops;          // after the login: an element over a limit is left out
        G::Verdict verdict;
        std::string passed;  // what the parser sees after the header
        std::vector<std::string> dropped;
    };
    // Five levels, m, b, c, d and e, against a limit of 4. The stream element is not counted: the
    // first case reaches d inside it and still passes.
    const std::string deep = "<m from='bob@localhost/r'><b><c><d><e/></d></c></b></m>";
    // The body alone has as many bytes as the limit of 300 allows, so its tags take the element
    // over it.
    const std::string large = "<m from=\"carol@localhost\"><body>" + std::string(300, 'x') + "</body></m>";
    // The size counts for one element at a time: 3 + 6 + 200 + 7 + 4 = 220 bytes stay below 300,
    // and 20 of them in a row pass. Blank keep-alives count for nothing, but other text between
    // elements is cut off after 300 bytes even when drops are allowed. With two drops allowed, the
    // third is still reported and then ends the stream with kTooManyDropped.
    const Case cases[] = {
        {"nesting at the limit", "<a><b><c><d/></c></b></a><e/>", false, G::kOk, "<a><b><c><d/></c></b></a><e/>", {}},
        {"one level more", "<z/>" + deep + "<ok/>", false, G::kTooDeep, "<z/>", {}},
        {"one level more, dropped", "<z/>" + deep + "<ok/>", true, G::kOk, "<z/><ok/>", {"deep|bob@localhost/r"}},
        {"open tags only", Repeat("<a>", 5), false, G::kTooDeep, "", {}},
        {"open tags only, dropped", Repeat("<a>", 500), true, G::kOk, "", {"deep|"}},
        {"keep-alives are not an element", std::string(5000, ' ') + "<a/>", false, G::kOk,
         std::string(5000, ' ') + "<a/>", {}},
        {"markup in CDATA is text", "<m><![CDATA[<a><a><a><a><a>]]></m>", false, G::kOk,
         "<m><![CDATA[<a><a><a><a><a>]]></m>", {}},
        {"a large element", "<z/>" + large + "<ok/>", false, G::kTooLarge, "<z/>", {}},
        {"a large element, dropped", "<z/>" + large + "<ok/>", true, G::kOk, "<z/><ok/>", {"large|carol@localhost"}},
        {"endless body", "<m><body>" + std::string(400, 'x'), false, G::kTooLarge, "", {}},
        {"endless body, dropped", "<m><body>" + std::string(400, 'x'), true, G::kOk, "", {"large|"}},
        {"endless attribute value", "<m a='" + std::string(400, 'x'), false, G::kTooLarge, "", {}},
        {"endless CDATA", "<m><![CDATA[" + std::string(400, 'x'), false, G::kTooLarge, "", {}},
        {"endless text between elements", std::string(400, 'x'), true, G::kTooLarge, std::string(300, 'x'), {}},
        {"many elements each within the limit", Repeat("<m><body>" + std::string(200, 'x') + "</body></m>", 20),
         false, G::kOk, Repeat("<m><body>" + std::string(200, 'x') + "</body></m>", 20), {}},
        {"drops past the bound", deep + deep + "<ok/>" + deep, true, G::kTooManyDropped, "<ok/>",
         {"deep|bob@localhost/r", "deep|bob@localhost/r", "deep|bob@localhost/r"}},
        {"entities", "<m a='&quot;&amp;'>&lt;&gt;&apos;</m>", false, G::kOk, "<m a='&quot;&amp;'>&lt;&gt;&apos;</m>", {}},
        {"entity without its end", "<m>&" + std::string(40, 'a'), true, G::kNotWellFormed, "", {}},
        {"entity without its end in a value", "<m a='&" + std::string(40, 'a'), true, G::kNotWellFormed, "", {}},
        {"entity cut by markup", "<z/><m>&amp<b/></m>", true, G::kNotWellFormed, "<z/>", {}},
        {"markup in a value", "<m a='x\"><b><c><d><e>'/>", true, G::kNotWellFormed, "", {}},
        {"valid UTF-8", "<m x='\xC3\xA9'>\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF</m>", false, G::kOk,
         "<m x='\xC3\xA9'>\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF</m>", {}},
        {"overlong form", "<z/><m>\xC0\xAF</m>", true, G::kNotWellFormed, "<z/>", {}},
        {"overlong three-byte form", "<m>\xE0\x80\xAF</m>", true, G::kNotWellFormed, "", {}},
        {"surrogate", "<m>\xED\xA0\x80</m>", true, G::kNotWellFormed, "", {}},
        {"above U+10FFFF", "<m>\xF4\x90\x80\x80</m>", true, G::kNotWellFormed, "", {}},
        {"stray continuation byte", "<m>\x80</m>", true, G::kNotWellFormed, "", {}},
        {"cut sequence", "<m>\xE2\x82x</m>", true, G::kNotWellFormed, "", {}},
        {"invalid byte in a name", "<m\xFF/>", true, G::kNotWellFormed, "", {}},
        {"invalid byte in a value", "<m a='\xFE'/>", true, G::kNotWellFormed, "", {}},
        {"invalid byte in a dropped element", deep.substr(0, 40) + "\xFF", true, G::kNotWellFormed, "",
         {"deep|bob@localhost/r"}},
        {"a new stream after a restart", "<a/>" + kHeader + "<a><b><c><d/></c></b></a>", false, G::kOk,
         "<a/>" + kHeader + "<a><b><c><d/></c></b></a>", {}},
        {"the stream's end", "<a/></stream:stream><b/>", false, G::kEnded, "<a/></stream:stream>", {}},
    };
    WlStreamLimits limits;
    limits.maxDepth = 4;
    limits.maxStanzaBytes = 300;
    limits.maxDropped = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string all = kHeader + c.text;
        // Whole, byte by byte and in reads of 7: the verdict and what the
        // parser sees do not depend on how the text arrives.
        for (size_t chunk : {all.size(), size_t(1), size_t(7)}) {
            SCOPED_TRACE(chunk);
            G guard(limits);
            guard.allowDrops(c.drops);
            GuardRecord record;
            G::Verdict v = G::kOk;
            // Stops at the first verdict other than kOk, as a reader of a connection would, so
            // that verdict is the one compared below.
            for (size_t at = 0; at < all.size() && v == G::kOk; at += chunk)
                v = guard.scan(all.data() + at, std::min(chunk, all.size() - at), record);
            EXPECT_EQ(c.verdict, v);
            EXPECT_EQ(kHeader + c.passed, record.passed);
            EXPECT_EQ(c.dropped, record.drops);
            EXPECT_EQ(c.verdict, guard.scan("<z/>", 4, record));  // judged for good, or going on
            if (c.verdict != G::kOk) {
                // A final verdict also closes the way to the parser: the extra element must not
                // have been passed on, so the record is the same as before it.
                EXPECT_EQ(kHeader + c.passed, record.passed);
            }
        }
    }
}

// The guard reads runs of plain markup in a fast loop and everything else
// byte by byte: on any text, how it arrives changes nothing.
TEST(WlStreamGuardTest, TheVerdictDoesNotDependOnHowTheTextArrives) {
    using G = WlStreamGuard;
    // Many pieces are broken by themselves, such as half a UTF-8 sequence, a single quote or an
    // entity without its semicolon. Joined at random they form both valid and invalid text, with
    // cuts falling inside the constructs.
    const char* const pieces[] = {
        "<a>", "</a>", "<b x='1' y=\"2\">", "</b>", "<c/>", "<c />", "text", " ", "&amp;", "&lt", "<![CDATA[x<y]]>",
        "<!--c-->", "<?p?>", "\xC3\xA9", "\xE2\x82", "'", "\"", ">", "<", "/", "<m from='q@r/s'>", "</m>", "<!x>",
        "</stream:stream>", "<stream:stream>", "=", "\t", "\x01",
    };
    // Bounds that random text crosses often; the first crossed counts.
    WlStreamLimits limits;
    limits.maxDepth = 3;
    limits.maxStanzaBytes = 40;
    limits.maxDropped = 4;
    // A fixed seed gives the same 3000 texts in each run, so a failure can be repeated.
    unsigned seed = 64;
    auto next = [&seed](unsigned n) {
        // Unsigned arithmetic wraps around by definition, which this generator relies on. The
        // result is taken from the upper bits because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text = "<stream:stream>";
        const unsigned count = 1 + next(40);
        for (unsigned k = 0; k < count; ++k) text += pieces[next(sizeof pieces / sizeof pieces[0])];
        const bool drops = next(2) == 1;
        struct Outcome {
            G::Verdict verdict;
            std::string passed;
            std::vector<std::string> drops;
            bool operator==(const Outcome&) const = default;
        };
        auto run = [&](size_t chunk) {
            G guard(limits);
            guard.allowDrops(drops);
            GuardRecord record;
            G::Verdict v = G::kOk;
            for (size_t at = 0; at < text.size() && v == G::kOk; at += chunk)
                v = guard.scan(text.data() + at, std::min(chunk, text.size() - at), record);
            // The reasons only: an element found too large before its start
            // tag is complete has no sender yet.
            for (std::string& d : record.drops) d = d.substr(0, d.find('|'));
            return Outcome{v, record.passed, record.drops};
        };
        // The text in one piece is the reference for the four other sizes; with reads of one byte,
        // each tag, entity and multi-byte character is split at all its inner positions.
        const Outcome whole = run(text.size());
        for (size_t chunk : {size_t(1), size_t(2), size_t(5), size_t(17)}) {
            if (!(run(chunk) == whole)) {
                ADD_FAILURE() << "reads of " << chunk << " differ on: " << testing::PrintToString(text);
                // Ends at the first difference, since one text is enough to look into and further
                // rounds would bury it. PrintToString shows unprintable bytes in escaped form.
                return;
            }
        }
    }
}

TEST(WlStreamGuardTest, LimitsAreASettingWithSoundDefaults) {
    const WirelinkStreamLimits defaults = wirelink_getStreamLimits();
    EXPECT_EQ(1000u, defaults.maxDepth);
    EXPECT_EQ(4u * 1024 * 1024, defaults.maxStanzaBytes);
    EXPECT_EQ(1000u, defaults.maxDropped);
    WirelinkStreamLimits mine;
    mine.maxDepth = 10;
    // Zero selects the default instead of forbidding all data, so the value read back is 4194304
    // and not 0, while the depth of 10 set beside it is kept.
    mine.maxStanzaBytes = 0;  // the default
    wirelink_setStreamLimits(mine);
    EXPECT_EQ(10u, WlGetStreamLimits().maxDepth);
    EXPECT_EQ(defaults.maxStanzaBytes, WlGetStreamLimits().maxStanzaBytes);
    // The limits are a setting of the process, so the 10 is replaced before another test makes a
    // client or a guard that would read it.
    wirelink_setStreamLimits(WirelinkStreamLimits());
}
