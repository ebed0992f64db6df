// Opening a file with the desktop's opener: the opener found on the search
// path, its failure after the start told to the program's handler.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32_linux.h"
#include "windows_shim.h"

namespace {

std::mutex g_lock;
std::vector<std::wstring> g_failed;

void RecordFailure(LPCWSTR file) {
    std::lock_guard<std::mutex> g(g_lock);
    g_failed.push_back(file ? file : L"");
}

std::vector<std::wstring> Failed() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_failed;
}

class ShellOpen : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantro-shell-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const char* path = getenv("PATH");
        oldPath_ = path ? path : "";
        setenv("PATH", dir_.c_str(), 1);
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_failed.clear();
        }
        SetShellOpenFailedHandler(&RecordFailure);
    }
    void TearDown() override {
        SetShellOpenFailedHandler(nullptr);
        setenv("PATH", oldPath_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    // An opener that notes its argument and ends with that status.
    void Opener(int status) {
        const std::string script = dir_ + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << dir_ << "/opened'\nexit " << status << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    std::string Opened() {
        std::ifstream in(dir_ + "/opened");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    std::string dir_, oldPath_;
};

// Exit statuses as xdg-open gives them: 0 opened; 3 no program for the
// kind of file; 4 the program refused it. Only a failure is told.
TEST_F(ShellOpen, AFailureAfterTheStartReachesTheHandlerOnce) {
    struct Case {
        int status;
        bool told;
    };
    for (const Case& c : {Case{0, false}, Case{3, true}, Case{4, true}}) {
        SCOPED_TRACE(c.status);
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_failed.clear();
        }
        std::filesystem::remove(dir_ + "/opened");
        Opener(c.status);
        const std::wstring file = L"/tmp/-report 1.pdf";
        HINSTANCE r = ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOW);
        EXPECT_GT(reinterpret_cast<intptr_t>(r), 32);
        ASSERT_TRUE(WaitFor([&] { return !Opened().empty(); }));
        EXPECT_EQ(Opened(), "/tmp/-report 1.pdf");
        if (c.told) {
            ASSERT_TRUE(WaitFor([&] { return !Failed().empty(); }));
            EXPECT_EQ(Failed(), std::vector<std::wstring>{file});
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(Failed().empty());
        }
    }
}

// No opener at all: the call itself fails, as on Windows without an
// association; nothing is told twice.
TEST_F(ShellOpen, NoOpenerFailsTheCall) {
    HINSTANCE r = ShellExecuteW(nullptr, L"open", L"/tmp/report.pdf", nullptr, nullptr, SW_SHOW);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r), SE_ERR_NOASSOC);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Failed().empty());
}

}  // namespace
