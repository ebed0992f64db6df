// The chat window of ChatTestEnv.h logged in for real: a Wirelink session
// of "alice" against one prosody per test program (user host and the group
// component "group.localhost" served by mod_vantro_chat), two gloox peers
// ("bob", the other person, and "mallory", who sends spoofed stanzas) and a
// small message router standing in for the program's own.
#pragma once

#include <gloox/tag.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "ChatTestEnv.h"
#include "ConfigFile.h"
#include "ProsodyFixture.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"

namespace chattest {

inline std::string Alice() { return "alice@localhost"; }
inline std::string Bob() { return "bob@localhost"; }
inline std::string Mallory() { return "mallory@localhost"; }
inline std::string Group() { return "team@group.localhost"; }

// The server's function version as the account service would report it.
inline void SetFuncVersion(const std::string& v) {
    std::lock_guard<std::mutex> g(wl::StateMutex());
    wl::ServerInfo()->func_version = v;
}

// The configuration file as a client has it once its login page has shown:
// made then, so not in the last seconds (a file that new is read again on
// every look-up until its stamps can be trusted).
inline bool ConfigAsAfterLogin() {
    if (EnsureConfigFile() < 0) return false;
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 60, 0}};
    return utimensat(AT_FDCWD, GetConfigFilePath().c_str(), times, 0) == 0;
}

// The program's transfer callback as it will route: photos and notice
// attachments elsewhere, every other report to the chat manager. Reports
// are recorded before they are passed on.
struct TransferReports {
    struct Report {
        std::string kind, direction, type, webId, fileId, fileName, folder;
        int code = 0;
    };
    std::mutex m;
    std::vector<Report> reports;
    std::atomic<int> ends{0};  // "RESULT" and "FAILED" reports so far
    // Off where only the ends count: the copies would be the harness's
    // cost on every transfer thread, not the client's.
    std::atomic<bool> keepProgress{true};
    static TransferReports& Get() {
        static TransferReports r;
        return r;
    }
    static int Callback(const char* kind, void* info, int code) {
        auto* t = static_cast<CTransInfo*>(info);
        const bool progress = kind && std::strcmp(kind, "PROGRESS") == 0;
        if (t && (!progress || Get().keepProgress.load())) {
            std::lock_guard<std::mutex> g(Get().m);
            Get().reports.push_back({kind ? kind : "", t->m_strDirection, t->m_strTransType, t->m_strWebId,
                                     t->m_strFileId, t->m_strFileName, t->m_strFolder, code});
            if (kind && !progress) ++Get().ends;
        }
        if (t && (t->m_strTransType == "group_photo" || t->m_strTransType == "person_photo" ||
                  t->m_strModule == "mod_notice"))
            return 0;
        return CChatWndManage::FileTransCallbackFunc(kind, info, code);
    }
    std::vector<Report> Snapshot() {
        std::lock_guard<std::mutex> g(m);
        return reports;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m);
        reports.clear();
        ends = 0;
    }
};

// Routes received chat records as the program's router does: the three
// cancel types to the Hook "hook_cancel_file", everything else to the chat
// manager. Results are kept by message id.
struct TestRouter {
    std::mutex m;
    CChatWndManage* target = nullptr;
    std::map<std::string, int> results;

    static TestRouter& Get() {
        static TestRouter r;
        return r;
    }
    void SetTarget(CChatWndManage* mgr) {
        std::lock_guard<std::mutex> g(m);
        target = mgr;
        results.clear();
    }
    int Result(const std::string& id) {
        std::lock_guard<std::mutex> g(m);
        auto it = results.find(id);
        return it == results.end() ? -100 : it->second;
    }
    static int OnMessage(void*, const gloox::Tag* stanza) {
        TestRouter& r = Get();
        std::lock_guard<std::mutex> g(r.m);
        if (!r.target || !stanza) return 0;
        SELF_TOOLKIT::CAutoPtr<CChatMsg> rec;
        if (IsGroupJid(wirelink_getBareFrom(stanza)))
            rec = new CGroupChatMsg();
        else
            rec = new CChatMsg();
        rec->praseXmlTag(*stanza);
        const std::string type = rec->msgType;
        if (type == "cancel_file" || type == "cancel_chat_re" || type == "cancel_chat") {
            hook_RunHookMsg("hook_cancel_file", type, rec.get());
            r.results[rec->extend2] = -1;
        } else if (type == "filetrans_result" && r.target->IsCancelledFileMessage(rec)) {
            r.results[rec->extend2] = -2;  // an answer for a withdrawn file
        } else {
            r.results[rec->extend2] = r.target->ReceiveMsgInfo(rec.get());
        }
        return 0;
    }
};

class ChatMessageEnv : public ChatEnv {
public:
    static void SetUpTestSuite() { StartServer(ServerOptions()); }
    static ProsodyServer::Options ServerOptions() {
        ProsodyServer::Options o;
        o.hostModules = {"vantro_chat", "vantro_filetrans"};
        o.components = {{"group.localhost", {"vantro_chat"}}, {"filetrans.localhost", {"vantro_filetrans"}}};
        return o;
    }
    static void StartServer(const ProsodyServer::Options& o) {
        // A named zone, read once: without one glibc re-reads it at every
        // conversion under a lock the thread checker cannot see.
        if (!getenv("TZ")) setenv("TZ", "UTC", 1);
        tzset();
        s_server = new ProsodyServer(o);
        for (const char* user : {"alice", "bob", "mallory"}) ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without a certificate
        wirelink_setTlsSettings(tls);
        LinkRecorder::Get().Install();
        LinkRecorder::Get().Clear();
        ConfigureSession(s_server->port(), Alice(), "alice", "", "secret", "2");
        ASSERT_EQ(wirelink_start(), 0);
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        wirelink_registMessage(31, &TestRouter::OnMessage, nullptr);
        s_bob = new TestPeer("bob", "secret", s_server->port());
        ASSERT_TRUE(s_bob->Login());
        s_mallory = new TestPeer("mallory", "secret", s_server->port());
        ASSERT_TRUE(s_mallory->Login());
    }
    static void TearDownTestSuite() {
        wirelink_unregistMessage(31);
        wirelink_stop();
        delete s_bob;
        delete s_mallory;
        s_bob = s_mallory = nullptr;
        delete s_server;
        s_server = nullptr;
    }

protected:
    bool SetDbOnUiThread() override { return false; }

    void SetUp() override {
        ChatEnv::SetUp();
        if (HasFatalFailure()) return;
        SetOwnJidSource(nullptr);  // the session's JID names the domains
        TransferReports::Get().Clear();
        chat_->SetDBObj(Alice(), db_, &TransferReports::Callback);
        chat_->LoginOK();
        // No sound file plays; the Hook raises are counted.
        hook_RunHookMsg("jy_set_msgAudioSwitch", "", const_cast<char*>("0"));
        soundSlot_ = hook_RegMsgCall("hook_paly_sound", &CountSound, nullptr);
        Sounds() = 0;
        ServerChat("alice", "on", "");
        wirelink_sendPresence("1");
        SetFuncVersion("2");
        TestRouter::Get().SetTarget(chat_.get());
    }
    void TearDown() override {
        TestRouter::Get().SetTarget(nullptr);
        chat_->Logout();  // no transfer thread outlives the test
        hook_UnRegMsg("hook_paly_sound", soundSlot_);
        ChatEnv::TearDown();
    }

    static std::atomic<int>& Sounds() {
        static std::atomic<int> n{0};
        return n;
    }
    static int CountSound(void*, std::string, std::string, void*) {
        ++Sounds();
        return 0;
    }

    // The module's test switches: receipts "on"/"off" for a user, and the
    // answer to that user's cancels ("0", "2", "silent"; "" the default).
    void ServerChat(const std::string& user, const std::string& receipts, const std::string& cancel) {
        static int n = 0;
        std::string id = "chatcfg" + std::to_string(++n);
        std::string answer = s_mallory->Request("<iq type='set' to='localhost' id='" + id +
                                                    "'><chat xmlns='urn:vantro:test' user='" + user +
                                                    "' receipts='" + receipts + "' cancel='" + cancel + "'/></iq>",
                                                id);
        ASSERT_NE(answer.find("result"), std::string::npos) << answer;
    }
    void SetMembers(const std::string& group, const std::vector<std::string>& members) {
        static int n = 0;
        std::string id = "members" + std::to_string(++n);
        std::string xml = "<iq type='set' to='localhost' id='" + id + "'><members xmlns='urn:vantro:test' group='" +
                          group + "'>";
        for (auto& m : members) xml += "<member>" + m + "</member>";
        xml += "</members></iq>";
        ASSERT_NE(s_mallory->Request(xml, id).find("result"), std::string::npos);
    }

    // "sendMsgInfo" with its ten arguments.
    std::string Send(const std::string& to, const std::string& body, const std::string& resendId = "",
                     const std::string& font = "", const std::string& type = "") {
        std::string t = type.empty() ? (IsGroupJid(to) ? "groupchat" : "chat") : type;
        return Call({"sendMsgInfo", Alice(), "Alice", to, "Page name", t, body, "", resendId, font});
    }

    // Runs the UI thread until done() holds (other threads do the work);
    // false after 15 s of real time, a safety net only.
    bool Until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (Win32Model::PumpMessages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The page calls of a function (run until there are n of them).
    std::vector<CefHeadless::ReceivedCall> WaitPage(const std::string& function, size_t n) {
        Until([&] { return Received(function).size() >= n; });
        return Received(function);
    }
    // The texts of a page function that name the id.
    std::vector<std::string> PageTexts(const std::string& function, const std::string& id) {
        std::vector<std::string> out;
        for (auto& r : Received(function))
            if (r.text.find("\"" + id + "\"") != std::string::npos) out.push_back(r.text);
        return out;
    }

    static ProsodyServer* s_server;
    static TestPeer* s_bob;
    static TestPeer* s_mallory;
    int soundSlot_ = 0;
};

inline ProsodyServer* ChatMessageEnv::s_server = nullptr;
inline TestPeer* ChatMessageEnv::s_bob = nullptr;
inline TestPeer* ChatMessageEnv::s_mallory = nullptr;

}  // namespace chattest
