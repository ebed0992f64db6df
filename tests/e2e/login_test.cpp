// End to end on loopback: two client drivers (the main program's own code,
// scripted pages) logged in as two employees of one generated organisation,
// against prosody, the HTTP test server and dovecot from the stack fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ClientDriver.h"
#include "StackFixture.h"

namespace {

using e2e::ClientDriver;

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestStack::Options o;
        o.members = 200;
        o.accounts = 2;
        s_stack = new TestStack(o);
        ASSERT_TRUE(s_stack->Start()) << s_stack->error();
    }
    static void TearDownTestSuite() {
        delete s_stack;
        s_stack = nullptr;
    }

    void SetUp() override {
        if (!s_stack || !s_stack->error().empty()) GTEST_SKIP() << "no stack";
        char pattern[] = "/tmp/vantro-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        a_.reset();
        b_.reset();
        if (!HasFailure() && !root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }

    std::unique_ptr<ClientDriver> NewDriver(const std::string& name) {
        auto d = std::make_unique<ClientDriver>(name, root_ + "/" + name, s_stack->caFile());
        EXPECT_TRUE(d->Start()) << d->Log();
        return d;
    }

    // Ends a driver as a session end does and checks it left nothing behind.
    void StopCleanly(ClientDriver& d) {
        EXPECT_EQ(d.Stop(), 0) << d.Log();
        EXPECT_EQ(d.ThreadsLeft(), 0) << d.Log();
        const std::string log = d.Log();
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }

    static TestStack* s_stack;
    std::string root_;
    std::unique_ptr<ClientDriver> a_, b_;
};

TestStack* EndToEnd::s_stack = nullptr;

// Both programs start beside each other, show their login pages and end
// cleanly on a termination signal.
TEST_F(EndToEnd, TwoProgramsStartAndEnd) {
    a_ = NewDriver("a");
    b_ = NewDriver("b");
    for (ClientDriver* d : {a_.get(), b_.get()}) {
        SCOPED_TRACE(d->name());
        ASSERT_GE(d->WaitLoad("login.html"), 0) << d->Log();
        EXPECT_GE(d->WaitLoad("jy_index.html"), 0);
        EXPECT_GT(d->Threads(), 2);
    }
    StopCleanly(*a_);
    StopCleanly(*b_);
}

}  // namespace
