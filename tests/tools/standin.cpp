// Stands in for the client and the updater in the tools' tests. Copied under
// the program's name; records how it was started in $STANDIN_LOG_DIR
// ("<name>.run", one "<name>.starts" line per start), then exits, sleeps
// ("sleep:<ms>") or waits until killed ("wait"), as $STANDIN_MODE_<name>
// says. "<name>.ended" appears when it ends by itself.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return 1;
    std::string exe(buf, size_t(n));
    std::string name = exe.substr(exe.rfind('/') + 1);
    const char* dir = getenv("STANDIN_LOG_DIR");
    if (!dir) return 0;
    std::string log = dir;
    const char* modeValue = getenv(("STANDIN_MODE_" + name).c_str());
    std::string mode = modeValue ? modeValue : "";

    char cwd[PATH_MAX] = "";
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    std::string record = "pid=" + std::to_string(getpid()) + "\ncwd=" + cwd + "\nargc=" + std::to_string(argc) + "\n";
    for (int i = 1; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";
    record += std::string("updater-ended=") + (access((log + "/ZERirezi.ended").c_str(), F_OK) == 0 ? "1" : "0") + "\n";
    std::string temp = log + "/" + name + ".run." + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary);
        out << record;
    }
    rename(temp.c_str(), (log + "/" + name + ".run").c_str());
    int starts = open((log + "/" + name + ".starts").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (starts >= 0) {
        std::string line = std::to_string(getpid()) + "\n";
        if (write(starts, line.data(), line.size()) < 0) {
        }
        close(starts);
    }

    if (mode == "wait")
        for (;;) pause();
    if (mode.rfind("sleep:", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(atoi(mode.c_str() + 6)));
    std::ofstream(log + "/" + name + ".ended") << "1";
    return 0;
}
