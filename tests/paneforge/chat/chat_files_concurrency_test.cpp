// A logout on the UI thread while downloads are under way: it joins the
// transfer threads, which never wait for the UI thread, and leaves no
// partial file.
#include "ChatFilesEnv.h"

namespace chattest {
namespace {

TEST_F(ChatFiles, LogoutWhileDownloading) {
    OpenBob();
    HttpTestServer::Answer stall;
    stall.bodySize = 200000;
    stall.stallAfter = 1000;
    for (const char* id : {"s1", "s2"}) {
        ASSERT_TRUE(s_http->Route(std::string("/down/") + id, {stall}));
        Offer(id, "big.bin");
        ASSERT_TRUE(Until([&] { return bool(chat_->WaitingTransfer(id)); })) << id;
        Call({"downLoadFile", id});
    }
    ASSERT_TRUE(s_http->WaitOpen("/down/s", 2));

    chat_->Logout();  // both still stall
    EXPECT_FALSE(chat_->GetTransManage());
    s_http->Release();
    EXPECT_EQ(FilesIn(downloads_), 0u) << "no partial file";
}

}  // namespace
}  // namespace chattest
