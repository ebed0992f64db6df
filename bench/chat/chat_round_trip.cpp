// 2,000 chat messages, one at a time: our client sends each through the
// chat page's "sendMsgInfo" and the round trip runs from the page's call to
// the moment the page is handed the peer's echo ("JyDialogObj_setNewMessage"),
// both taken on the renderer thread where the page runs; the server's
// receipt arrives on the way. Baseline in the same run, over the same
// prosody and module: a plain gloox client sends the same messages to the
// same echo peer and takes each echo in its message handler; the two take
// turns message by message. Total (the sum of the round trips), median and
// 99th percentile, lower is better.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "ChatMessageEnv.h"

using namespace chattest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 2000;

// Echoes every text message back to its sender's bare JID at once.
class EchoPeer : public TestPeer {
public:
    using TestPeer::TestPeer;
    void handleTag(gloox::Tag* tag) override {
        if (tag->name() == "message" && tag->findAttribute("type") == "chat" && tag->findChild("body") &&
            !tag->findChild("isautosendmsg")) {
            gloox::JID from(tag->findAttribute("from"));
            std::string id = tag->findAttribute("id");
            std::string xml = "<message to='" + from.bare() + "' type='chat' id='echo-" + id + "'><body>" +
                              tag->findChild("body")->cdata() + "</body><name>Echo</name><toname>x</toname></message>";
            SendXml(xml);
        }
        // Nothing kept: the peer runs for thousands of messages.
        if (tag->name() != "message") TestPeer::handleTag(tag);
    }
};

// The baseline client counts echoes in its handler.
class PlainClient : public TestPeer {
public:
    using TestPeer::TestPeer;
    std::atomic<int> echoes{0};
    void handleTag(gloox::Tag* tag) override {
        if (tag->name() == "message" && tag->findAttribute("id").rfind("echo-", 0) == 0) {
            ++echoes;
            return;
        }
        if (tag->name() != "message") TestPeer::handleTag(tag);
    }
};

struct Figures {
    double totalMs = 0, medianMs = 0, p99Ms = 0;
};

Figures Summarise(std::vector<double> ms) {
    Figures f;
    for (double m : ms) f.totalMs += m;
    std::sort(ms.begin(), ms.end());
    f.medianMs = ms[ms.size() / 2];
    f.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return f;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times the page takes (renderer thread): the start of the latest driven
// call, and when the n-th echo was handed to it. The UI thread is woken by a
// post, as a real one waiting in its message loop would be.
std::atomic<int64_t> g_callStart{0};
std::vector<std::atomic<int64_t>> g_echoAt(kMessages + 100);
std::atomic<DWORD> g_uiThread{0};

int64_t Now() { return Clock::now().time_since_epoch().count(); }
void OnCallStart() { g_callStart = Now(); }
void OnNewMessage() {
    size_t n = Page().newMessages.load();
    if (n < g_echoAt.size()) g_echoAt[n] = Now();
    PostThreadMessageW(g_uiThread, WM_NULL, 0, 0);
}

}  // namespace

class ChatRoundTrip : public ChatMessageEnv {};

TEST_F(ChatRoundTrip, TwoThousandMessages) {
    ASSERT_TRUE(ConfigAsAfterLogin());
    // Bob's plain session is not pumped here; the echo peer answers for him.
    delete s_bob;
    s_bob = nullptr;
    EchoPeer echo("bob", "secret", s_server->port(), "echo");
    ASSERT_TRUE(echo.Login());
    std::atomic<bool> stop{false};
    std::thread echoThread([&] {
        while (!stop) echo.recv(1000);
    });
    AddMember(Bob(), "Bob");
    const std::string body(40, 'x');

    // Baseline: mallory, a plain gloox client, pumped by this thread.
    PlainClient plain("mallory", "secret", s_server->port(), "plain");
    ASSERT_TRUE(plain.Login());

    // One round trip of ours, then one of the baseline, so that both meet the
    // same load on a shared machine.
    g_uiThread = GetCurrentThreadId();
    Page().onCallStart = &OnCallStart;
    Page().onNewMessage = &OnNewMessage;
    std::vector<double> ours, base;
    for (int i = 0; i < kMessages; ++i) {
        // Ours: the page's call to the page's echo. As a click handler sends,
        // the UI thread goes on with its messages meanwhile.
        size_t seen = Page().newMessages;
        ASSERT_LT(seen + 1, g_echoAt.size());
        size_t call = Drive({"sendMsgInfo", Alice(), "Alice", Bob(), "Page name", "chat", body, "", "", ""});
        ASSERT_TRUE(Win32Model::RunLoopUntil([&] { return Page().newMessages > seen; }, 1000000, 15000)) << i;
        // The page answered the call before it took the echo.
        ASSERT_EQ(Answer(call).rfind("alice", 0), 0u);
        const int64_t start = g_callStart;
        // The count grows just before its time is kept.
        while (g_echoAt[seen + 1] == 0) std::this_thread::yield();
        ours.push_back(Ms(Clock::duration(g_echoAt[seen + 1] - start)));

        auto t0 = Clock::now();
        int echoes = plain.echoes;
        plain.SendXml("<message to='bob@localhost' type='chat' id='plain" + std::to_string(i) + "'><body>" + body +
                      "</body><name>M</name><toname>Bob</toname></message>");
        while (plain.echoes == echoes) plain.recv(1000);
        base.push_back(Ms(Clock::now() - t0));
    }
    Page().onCallStart = nullptr;
    Page().onNewMessage = nullptr;
    Figures a = Summarise(ours);
    Figures b = Summarise(base);
    stop = true;
    echoThread.join();

    std::printf("bench chat_round_trip: ours=%.0f baseline=%.0f ratio=%.2f\n", a.totalMs, b.totalMs,
                a.totalMs / b.totalMs);
    std::printf("bench chat_round_trip: median ours=%.3f baseline=%.3f ms; p99 ours=%.3f baseline=%.3f ms\n",
                a.medianMs, b.medianMs, a.p99Ms, b.p99Ms);
}

int main(int argc, char** argv) {
    setenv("VANTRO_PROGRAM_DIR", VANTRO_PROGRAM_DIR_PATH, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
