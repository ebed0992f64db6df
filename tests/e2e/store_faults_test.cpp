// End to end: a store that fails says so and loses nothing. Alice's store is
// damaged, or made immutable, between two runs of her client; a standard
// client (peer/xmpp_peer.py) sends her three texts, each accepted by the
// server. The main panel says what happened, and every accepted text ends up
// in a store she can use: the fresh one that replaced the damaged file, or
// the immutable one once it can be written again (the server keeps what the
// client could not store).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "ClientDriver.h"
#include "E2eSteps.h"
#include "StackFixture.h"
#include "XmppPeer.h"

namespace {

using e2e::ClientDriver;
using e2e::Query;
using e2e::WaitUntil;
using e2e::XmppPeer;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SetImmutable(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

class StoreFaults : public e2e::StackTest {
protected:
    static void SetUpTestSuite() {
        StartStack(2);
        if (!s_stack || !s_stack->error().empty()) return;
        // A person of the directory without an account of the stack sends.
        for (const orgtest::Member& m : s_stack->org().members) {
            const std::string login = m.jid.substr(0, m.jid.find('@'));
            const auto& accounts = s_stack->accounts();
            if (login.size() < 3 || std::find(accounts.begin(), accounts.end(), login) != accounts.end() ||
                m.postType != "Main" || m.use == "no")
                continue;
            s_sender = m;
            break;
        }
        ASSERT_FALSE(s_sender.jid.empty());
        ASSERT_TRUE(s_stack->AddAccount(s_sender.jid.substr(0, s_sender.jid.find('@'))));
    }

    void TearDown() override {
        if (!immutable_.empty()) SetImmutable(immutable_, false);
        if (peer_ && HasFailure()) std::cerr << "peer log:\n" << peer_->Log();
        peer_.reset();
        e2e::StackTest::TearDown();
    }

    void StartPeer() {
        const std::string login = s_sender.jid.substr(0, s_sender.jid.find('@'));
        XmppPeer::Login l;
        l.jid = s_sender.jid;
        l.password = s_stack->PasswordDigest(login);
        l.port = s_stack->xmppPort();
        l.caFile = s_stack->caFile();
        peer_ = std::make_unique<XmppPeer>();
        ASSERT_TRUE(peer_->Start(l)) << peer_->Log();
    }

    std::string AliceJid() const { return s_stack->Jid(s_stack->accounts()[0]); }

    // Alice's client started on her home and logged in up to the main panel.
    void StartAlice() {
        a_ = std::make_unique<ClientDriver>("a", root_ + "/a", TrustedCa());
        ASSERT_TRUE(a_->Start()) << a_->Log();
        LogIn(*a_, s_stack->accounts()[0]);
        WaitForMainPanel(*a_);
    }
    // Her store once it holds the directory.
    std::string LoadedStore() {
        std::string store;
        EXPECT_TRUE(WaitUntil(
            [&] {
                store = e2e::StoreFile(*a_);
                return !store.empty() && DirectoryLoaded(store);
            },
            60000));
        return store;
    }

    // Three texts; true once the server accepted each (its receipt to the peer).
    bool SendThree(const std::string& prefix) {
        for (int i = 0; i < 3; ++i)
            if (!peer_->Order("send", {{"to", AliceJid()}, {"id", prefix + std::to_string(i)}, {"body", "text " + std::to_string(i)}}))
                return false;
        return WaitUntil([&] { return Accepted(prefix) >= 3; }, 30000);
    }
    size_t Accepted(const std::string& prefix) {
        size_t n = 0;
        for (auto& e : peer_->Events())
            if (e["event"] == "stanza" && e["type"] == "server_res" && e["id"].rfind(prefix, 0) == 0) ++n;
        return n;
    }
    int Stored(const std::string& store, const std::string& prefix) {
        return std::atoi(Query(store, "SELECT COUNT(DISTINCT extend2) FROM ChatMsgInfo WHERE fromJid = ? AND extend2 LIKE ?",
                               {s_sender.jid, prefix + "%"})
                             .c_str());
    }
    // The panel was told the store's word holding text.
    bool Told(const std::string& text) {
        return a_->WaitTold("jy_index.html", "JyObject_setStoreWord",
                            [&](const std::string& json) { return json.find(text) != std::string::npos; }, 60000) >= 0;
    }

    static inline orgtest::Member s_sender;
    std::unique_ptr<XmppPeer> peer_;
    std::string immutable_;
};

// Damaged between two runs (its first 4 KB overwritten: "not a database"):
// at login the file is kept aside as it was, a fresh store takes its place
// and the panel says where the old one went; the texts sent meanwhile are
// stored in the fresh store.
TEST_F(StoreFaults, ADamagedStoreIsSetAsideAtLoginAndTheTextsAreStored) {
    StartAlice();
    if (HasFatalFailure()) return;
    const std::string path = LoadedStore();
    ASSERT_FALSE(path.empty());
    StopCleanly(*a_);
    {
        std::mt19937 random(7);
        std::string noise(4096, '\0');
        for (char& c : noise) c = char(random());
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write(noise.data(), std::streamsize(noise.size()));
    }
    const std::string damaged = ReadAll(path);
    StartPeer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SendThree("dmg-")) << Accepted("dmg-");

    StartAlice();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Told(".damaged-")) << a_->Log();
    const std::string fresh = LoadedStore();
    ASSERT_EQ(fresh, path);
    ASSERT_TRUE(WaitUntil([&] { return Stored(fresh, "dmg-") >= 3; }, 60000)) << Stored(fresh, "dmg-");
    int kept = 0;
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.find(".damaged-") == std::string::npos || name.find("-wal") != std::string::npos ||
            name.find("-shm") != std::string::npos)
            continue;
        ++kept;
        EXPECT_EQ(ReadAll(e.path().string()), damaged) << "kept as it was";
    }
    EXPECT_EQ(kept, 1);
    std::cout << "store fault damaged at start: accepted " << Accepted("dmg-") << ", stored " << Stored(fresh, "dmg-")
              << ", lost " << int(Accepted("dmg-")) - Stored(fresh, "dmg-") << std::endl;
    EXPECT_EQ(Query(fresh, "PRAGMA integrity_check"), "ok");
    StopCleanly(*a_);
}

// Immutable between two runs (chattr +i): the panel says the store cannot be
// written, the history is still there, the texts are not stored and not
// acknowledged; once the file can be written the next login stores them.
TEST_F(StoreFaults, AnImmutableStoreIsToldAndTheServerKeepsWhatItCouldNotStore) {
    StartAlice();
    if (HasFatalFailure()) return;
    const std::string path = LoadedStore();
    ASSERT_FALSE(path.empty());
    StopCleanly(*a_);
    if (!SetImmutable(path, true)) GTEST_SKIP() << "no immutable files here";
    immutable_ = path;

    StartAlice();
    if (HasFatalFailure()) return;
    // Whatever the language: the word names the store's folder.
    ASSERT_TRUE(Told(std::filesystem::path(path).parent_path().string())) << a_->Log();
    StartPeer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SendThree("ro-")) << Accepted("ro-");
    // Given time to store them: nothing can be.
    ASSERT_TRUE(a_->WaitTold("jy_index.html", "JyObject_setStoreWord", nullptr, 5000) >= 0);
    EXPECT_EQ(Stored(path, "ro-"), 0);
    StopCleanly(*a_);

    ASSERT_TRUE(SetImmutable(path, false));
    immutable_.clear();
    StartAlice();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return Stored(path, "ro-") >= 3; }, 60000)) << Stored(path, "ro-");
    std::cout << "store fault read-only: accepted " << Accepted("ro-") << ", stored " << Stored(path, "ro-") << ", lost "
              << int(Accepted("ro-")) - Stored(path, "ro-") << std::endl;
    EXPECT_EQ(Stored(path, "ro-"), 3);
    StopCleanly(*a_);
}

}  // namespace
