#include "Swapstart.h"

#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Processes.h"
#include "SafeFileName.h"
#include "UserFolders.h"

namespace swapstart {

namespace {

const char kLockName[] = "NORVIK_VANTRO_PRODUCTS.lock";
const char kClient[] = "vantro";
const char kUpdater[] = "ZERirezi";

void Say(const Options& o, const std::string& text) {
    fputs((text + "\n").c_str(), o.out);
    fflush(o.out);
}

}  // namespace

int Run(const Options& options) {
    auto sleep = [&](int ms) {
        if (options.sleep) options.sleep(ms);
        else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };

    // 1. One copy at a time: the lock is held until this process ends, and
    // the kernel frees it when a holder dies.
    // Without a usable folder for the lock the client still starts, as it
    // did when the mutex could not be made.
    std::string runtime = GetRuntimeDir();
    std::unique_ptr<FileLock> single;
    if (runtime.empty()) {
        Say(options, "无法使用运行时目录，不能确认只有一个启动程序在运行。");
    } else {
        single = std::make_unique<FileLock>(runtime + kLockName, 0);
        if (!single->Locked()) return 0;
    }

    // The installation is the folder of this program, never the current one.
    std::string folder = WideToUtf8(GetModuleDir());
    if (folder.empty()) return 0;

    // 2. A downloaded updater replaces the old one only once it is copied.
    switch (SwapUpdateFile(folder, kUpdater)) {
        case SwapResult::Refused:
            Say(options, "更新程序 " + folder + kUpdater + ".tmp 不是可信的普通文件，未替换。");
            break;
        case SwapResult::Failed:
            Say(options, "更新程序 " + folder + kUpdater + ".tmp 未能复制，原更新程序保留。");
            break;
        case SwapResult::Running:
            Say(options, "更新程序正在运行，" + folder + kUpdater + ".tmp 暂不替换。");
            break;
        case SwapResult::Swapped:
        case SwapResult::NothingPending:
            break;
    }

    // 3. A pending update goes to the updater while the client is closed.
    std::string documents = WideToUtf8(GetDocumentsRoot());
    // The client and the updater are the processes running these program
    // files; other programs count for nothing, whatever their names.
    if (!documents.empty() && !IsProgramFileRunning(folder + kClient) &&
        IsFileExistA(documents + "vantro/zeRireziEnd.txt")) {
        std::vector<std::string> args = {"&&" + documents + "vantro/Update.ini", "zh_CN", "false"};
        pid_t updater = SpawnProgram(folder + kUpdater, args, folder);
        sleep(options.firstWaitMs);
        for (;;) {
            // Our own child must be reaped, or it would stay in the list.
            if (updater > 0 && waitpid(updater, nullptr, WNOHANG) == updater) updater = -1;
            if (!IsProgramFileRunning(folder + kUpdater)) break;
            sleep(options.pollMs);
        }
    }

    // 4.
    SpawnProgram(folder + kClient, {}, folder);
    return 0;
}

}  // namespace swapstart
