// A temporary home and program folder (the build's icons and prompt file
// copied in), the headless window system on its virtual clock, and the
// program state back at its start.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PageWindows.h"
#include "PanelModes.h"
#include "ProgramFiles.h"
#include "ProgramState.h"
#include "win32_model.h"

// Destroys the program's hidden main window at a test's end and takes the
// quit its WM_DESTROY posts, so that the thread's next loop runs.
inline void DestroyHiddenMainWnd(HWND hidden) {
    DestroyWindow(hidden);
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

class HubstageEnv : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hubstage-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        home_ = tmp_ / "home";
        program_ = tmp_ / "program";
        std::filesystem::create_directories(home_ / "data" / "Vantro");
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(program_ / "res");
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
        // A Chinese desktop: without a jy.cfg the client speaks the locale's
        // language (the prompts' and boxes' texts).
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        setenv("LANG", "zh_CN.UTF-8", 1);
        const char* built = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(built) << "run through ctest";
        built_ = built;
        for (const char* icon : {"offline.ico", "logo.ico", "Hubstage.ico"})
            std::filesystem::copy_file(built_ / "res" / icon, program_ / "res" / icon);
        hubstage::SetProgramFolder(program_.string());
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        ProgramState().Reset();
        ResetPanelModes();
        ResetProgramLanguageCode();
    }
    void TearDown() override {
        ProgramState().Reset();
        ResetPanelModes();
        hubstage::SetProgramFolder("");
        Win32Model::Reset();
        std::error_code ec;
        std::filesystem::remove_all(tmp_, ec);
    }

    void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path tmp_, home_, program_, built_;
};
