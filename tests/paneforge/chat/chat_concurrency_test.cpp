// A header pushed from another thread (the directory update's) reaches the
// page while the UI thread keeps taking the open-chats lock: the push sends
// its page call only after letting go of that lock, so neither waits for
// the other.
#include <atomic>
#include <thread>

#include "ChatTestEnv.h"

using namespace chattest;

TEST_F(ChatEnv, RedisplayFromAnotherThreadWhileTheUiThreadTakesTheChatsLock) {
    const int kPeople = 20;
    for (int i = 0; i < kPeople; ++i) {
        std::string jid = "member" + std::to_string(100 + i) + "@example.com";
        AddMember(jid, "Member " + std::to_string(i));
        chat_->KeepOpenChat(jid, false, 0);  // a tab of the page
        chat_->SetUnDisplayedPersonalInfo(jid, i);
    }
    std::atomic<bool> done{false};
    std::thread directory([&] {
        chat_->ReDisplayedPersonalInfo();
        done = true;
    });
    // The UI thread's own users of the lock (the timer's unread test) keep
    // running while it serves the pushes.
    bool finished = Win32Model::RunLoopUntil(
        [&] {
            chat_->HaveUnreadMsgInChatWnd();
            chat_->OpenChatsSnapshot();
            return done.load();
        },
        1000000, 20000);
    directory.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(Received("JyDialogObj_setNewPersonalInfo").size(), size_t(kPeople));
    EXPECT_EQ(chat_->OpenChatsSnapshot().size(), size_t(kPeople));
    EXPECT_FALSE(chat_->IsReUpdateOrg());
}
