// Test fixtures: a temporary home with the XDG variables pointing into it,
// and child processes made by re-running the test binary in a child mode.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

class TempHome : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& sub) const { return m_root + "/" + sub; }

    std::string m_root;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
// Runs a shell-free command (argument vector); its standard output.
std::string RunCommand(const std::vector<std::string>& argv, const std::string& input = "");

// A copy of this test binary run with VANTRO_TEST_CHILD=<mode> and args.
struct Child {
    pid_t pid = -1;
    int toChild = -1;    // its standard input
    int fromChild = -1;  // its standard output
};
Child SpawnChild(const std::string& mode, const std::vector<std::string>& args);
// One line from the child (without the newline); empty at end of file.
std::string ReadLine(Child& child);
void SendLine(Child& child, const std::string& line);
// Closes the child's input and waits for it; its exit status.
int FinishChild(Child& child);

// In a child: the mode is getenv("VANTRO_TEST_CHILD"), the arguments these.
std::vector<std::string> ChildArgs();
