// One client driver process for an end-to-end test: its own home folders,
// one socket for orders and reports, its output in a log file; stopped by
// pid (SIGTERM, as a session end would).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// A page-call argument: a text, or a number when isNumber.
struct Arg {
    Arg(const char* t) : text(t) {}              // NOLINT: texts read as they are written
    Arg(std::string t) : text(std::move(t)) {}   // NOLINT
    Arg(int n) : number(n), isNumber(true) {}    // NOLINT
    std::string text;
    int number = 0;
    bool isNumber = false;
};

class ClientDriver {
public:
    using Fields = std::vector<std::string>;

    // home: a folder of its own (made); caFile: what the computer trusts.
    ClientDriver(std::string name, std::string home, std::string caFile);
    ~ClientDriver();
    ClientDriver(const ClientDriver&) = delete;
    ClientDriver& operator=(const ClientDriver&) = delete;

    // Also again after Stop: the same home restarted (reports accumulate).
    bool Start(int ms = 30000);
    // Before Start: leak suppressions of the program's own run (none by default).
    void SetLeakSuppressions(const std::string& file) { m_suppressions = file; }
    // Before Start: another driver program taking the same options, and
    // variables ("NAME=value") that replace those of the test's environment.
    void SetProgram(const std::string& path) { m_program = path; }
    void SetEnvironment(std::vector<std::string> vars) { m_env = std::move(vars); }
    // The page's entry function with these arguments; its answer
    // ("<undefined>", a text, a number in decimal, "<no page>").
    std::string Call(const std::string& page, const std::vector<Arg>& args, int ms = 30000);
    // Waits until a report satisfies pred; its index, or -1 after ms.
    int WaitFor(const std::function<bool(const Fields&)>& pred, int ms = 30000, size_t from = 0);
    // A page was told function (with text satisfying pred, when given).
    int WaitTold(const std::string& page, const std::string& function,
                 const std::function<bool(const std::string&)>& pred = nullptr, int ms = 30000, size_t from = 0);
    int WaitLoad(const std::string& page, int ms = 30000);
    std::vector<Fields> Reports();
    // Every (function, text) a page was told, in order.
    std::vector<std::pair<std::string, std::string>> Told(const std::string& page);
    size_t ReportCount();
    // When the report with that index arrived.
    std::chrono::steady_clock::time_point ReportTime(size_t index);
    // Whether the program shows its frame of that window name ("1", "0",
    // "-" when there is none).
    std::string Visible(const std::string& windowName);
    // Threads of the process right now.
    int Threads();
    // The user picks this path in the next file dialog the program opens.
    bool ChooseFile(const std::string& path);

    // SIGTERM, then waits for the end (SIGKILL after ms). The program's exit
    // code, or -1.
    int Stop(int ms = 30000);
    // Kills at once (a crash).
    void Kill();
    bool Running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The threads the program left behind when WinMain returned; -1 unknown.
    int ThreadsLeft();
    std::string Log() const;
    const std::string& home() const { return m_home; }
    const std::string& name() const { return m_name; }

    // Any order of the driver: "<verb> <id> <args>..."; the one field after
    // the id of its answer "<answerVerb> <id> <field>" ("<no answer>" after ms).
    std::string Order(const std::string& verb, const Fields& args, const std::string& answerVerb, int ms);

private:
    void ReadReports();

    std::string m_name, m_home, m_ca;
    std::string m_suppressions;
    std::string m_program = VANTRO_DRIVER_PROGRAM;
    std::vector<std::string> m_env;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Fields> m_reports;
    std::vector<std::chrono::steady_clock::time_point> m_times;  // of each report
    int m_orders = 0;
    int m_exitStatus = -1;
};

}  // namespace e2e
