// bench http_download_large, http_upload_large, http_download_many:
// Filecourier's scheduler against the curl command-line tool on the same
// files from the same loopback test server, in the same run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "HttpFixture.h"
#include "TransferManage.h"

// Handed to posix_spawnp so that curl runs with the environment of this process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// 512 shifted by 20 bits is 536,870,912 bytes; kSmall below is 10,240 bytes.
constexpr uint64_t kLarge = 512ull << 20;
constexpr int kMany = 1000;
constexpr uint64_t kSmall = 10 << 10;
// An odd number, so Median picks a value that was really measured.
constexpr int kRuns = 3;

// Guards the two counters below, which Callback changes and Ours resets and waits on. They are
// shared by all runs, so only one Ours may be active at a time.
std::mutex g_mutex;
std::condition_variable g_cv;
int g_finished = 0;
int g_failed = 0;

int Callback(const char* kind, void*, int code) {
    // Any kind other than PROGRESS counts as the end of one transfer, and a code other than 0
    // marks it as failed.
    if (std::string(kind) == "PROGRESS") return 0;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        ++g_finished;
        if (code != 0) ++g_failed;
    }
    g_cv.notify_all();
    return 0;
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "filecourier_http: %s\n", what.c_str());
    std::exit(1);
}

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes a copy, so sorting leaves the caller's order alone. Three values give index 1, the middle
// one; the list must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Line(const char* name, double ours, double base) {
    // Both values are times, so a ratio below 1 means ours was faster.
    std::printf("bench %s: ours=%.3f baseline=%.3f ratio=%.3f\n", name, ours, base, ours / base);
    std::fflush(stdout);
}

// Runs curl with these arguments; its time in ms.
double Curl(const std::vector<std::string>& args) {
    // Holds pointers into program and args, which both outlive the spawn. The list must end with a
    // null pointer, and the cast is needed because posix_spawnp takes non-const strings.
    std::vector<char*> argv;
    std::string program = "curl";
    argv.push_back(program.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before the spawn, so starting the curl process is part of its time.
    const auto start = Clock::now();
    posix_spawn_file_actions_t quiet;  // its progress meter stays off our output
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "curl", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (rc != 0) Die("curl cannot be started");
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    // A curl killed by a signal has no exit code, so that is tested first; a failed run must not
    // count as a fast one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("curl failed");
    return Ms(start, end);
}

// Queues the records and waits until every one has ended; its time in ms.
double Ours(const std::vector<SELF_TOOLKIT::CAutoPtr<CTransInfo>>& records, bool up) {
    SELF_TOOLKIT::CAutoPtr<CTransferManage> manager(new CTransferManage);
    manager->SetCallBackFun(&Callback);
    manager->SetTransferWaits(0, 0);  // the closing pause is a fixed wait, not transfer time
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // Reset before anything is queued, since callbacks can arrive while the loop below is
        // still starting records.
        g_finished = 0;
        g_failed = 0;
    }
    const auto start = Clock::now();
    for (const auto& r : records) {
        if (up) manager->StartUpLoad(r);
        else manager->StartDownLoad(r);
    }
    std::unique_lock<std::mutex> lock(g_mutex);
    // The condition is tested before sleeping, so transfers that ended during queuing are not
    // missed. It relies on one ending callback for each record.
    g_cv.wait(lock, [&] { return g_finished == static_cast<int>(records.size()); });
    const auto end = Clock::now();
    if (g_failed) Die(std::to_string(g_failed) + " transfers failed");
    // Released before the manager goes, so that a Callback still running can take g_mutex. The end
    // time is already taken, which keeps the teardown out of the result.
    lock.unlock();
    manager = nullptr;
    return Ms(start, end);
}

SELF_TOOLKIT::CAutoPtr<CTransInfo> Record(const std::string& direction, const std::string& id, const std::string& url,
                                          const std::string& folder, const std::string& name) {
    SELF_TOOLKIT::CAutoPtr<CTransInfo> info(new CTransInfo);
    info->m_strDirection = direction;
    info->m_strTransType = "filetrans";
    info->m_strWebId = id;
    // One id serves as both web id and file id, so callers give each record of a batch a different
    // one.
    info->m_strFileId = id;
    info->m_strUrl = url;
    info->m_strFolder = folder;
    info->m_strFileName = name;
    return info;
}

void EmptyFolder(const std::string& folder) {
    // Called before each download run, ours and curl's alike, so neither finds files of the run
    // before.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

}  // namespace

int main() {
    HttpTestServer server;
    if (!server.Start()) Die(server.error());
    // Ends in a slash because file names are appended to it directly, as in curl's -o argument.
    const std::string out = server.folder() + "/out/";
    if (!server.AddGeneratedFile("big.bin", kLarge)) Die("cannot write the large file");
    for (int i = 0; i < kMany; ++i)
        if (!server.AddGeneratedFile("small" + std::to_string(i) + ".bin", kSmall)) Die("cannot write a small file");
    HttpTestServer::Answer uploaded;
    uploaded.body = "ok";
    uploaded.recordBody = false;
    if (!server.Route("/upload", {uploaded})) Die("no route");

    // One large file to disk.
    {
        std::vector<double> ours, base;
        for (int run = 0; run < kRuns; ++run) {
            EmptyFolder(out);
            // Ours and curl take turns within each run, so a slow spell of the machine is less
            // likely to hit only one side.
            ours.push_back(Ours({Record("DOWN", "big", server.Url("/big.bin"), out, "big.bin")}, false));
            EmptyFolder(out);
            base.push_back(Curl({"-s", "-o", out + "big.bin", server.Url("/big.bin")}));
        }
        Line("http_download_large", Median(ours), Median(base));
    }
    // The same file as the multipart POST.
    {
        std::vector<double> ours, base;
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(
                Ours({Record("UP", "big-up", server.Url("/upload"), server.filesFolder() + "/", "big.bin")}, true));
            // --data-binary posts the file's bytes unchanged, and the server's answer is thrown
            // away.
            base.push_back(Curl({"-s", "-o", "/dev/null", "--data-binary", "@" + server.filesFolder() + "/big.bin",
                                 "-H", "Content-Type: multipart/form-data; boundary=--------346378292937464",
                                 server.Url("/upload")}));
        }
        Line("http_upload_large", Median(ours), Median(base));
    }
    // A thousand small files, three at once.
    {
        // The config file gives curl a url and output pair for each file, so one process fetches
        // all thousand instead of being started for each.
        const std::string config = server.folder() + "/many.curl";
        {
            // The inner scope closes the stream, so the whole list is on disk before curl reads
            // it.
            std::ofstream c(config, std::ios::trunc);
            for (int i = 0; i < kMany; ++i)
                c << "url = \"" << server.Url("/small" + std::to_string(i) + ".bin") << "\"\noutput = \"" << out
                  << "small" << i << ".bin\"\n";
        }
        std::vector<double> ours, base;
        for (int run = 0; run < kRuns; ++run) {
            EmptyFolder(out);
            // The records are built before Ours starts its clock, and built anew for each run.
            std::vector<SELF_TOOLKIT::CAutoPtr<CTransInfo>> records;
            for (int i = 0; i < kMany; ++i) {
                const std::string name = "small" + std::to_string(i) + ".bin";
                records.push_back(Record("DOWN", "many" + std::to_string(i), server.Url("/" + name), out, name));
            }
            ours.push_back(Ours(records, false));
            EmptyFolder(out);
            base.push_back(Curl({"-s", "--parallel", "--parallel-max", "3", "-K", config}));
        }
        Line("http_download_many", Median(ours), Median(base));
    }
    std::filesystem::remove_all(out);
    return 0;
}
