// The user's log says why a window did nothing: with the program's default
// trace configuration (nothing in jy.cfg or the environment), a refused page
// call, a worker that could not start and work posted to a window without a
// frame each leave a warning naming the window, the operation and why in
// the data root's log/vantro.log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "PageWnd.h"
#include "cef_headless.h"

namespace {

// The data root, pointed at before any library reads the configuration;
// nothing configured.
const std::string kHome = [] {
    char pattern[] = "/tmp/window-log-test-XXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    for (const char* v : {"VANTRO_TRACE_LEVEL", "VANTRO_TRACE_OUTPUT", "VANTRO_TRACE_FILTER", "VANTRO_TRACE_MAX_KB"})
        unsetenv(v);
    return home;
}();

class LogWnd : public CPageWnd {
public:
    LogWnd() : CPageWnd(PageTable()) {}
    static const CPageOps& PageTable() {
        using W = LogWnd;
        static const TPageOps<W> ops({"LogWnd", "log.html", "LOGCALL", PageAnswer()},
                                     {{"count", "i", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }},
                                      {"fetch", "t", PageRun::Worker, [](W&, const PageArgs&) { return PageAnswer(); }}},
                                     {{"showList", PagePayload::Text}});
        return ops;
    }
};

int NoThread(SELF_TOOLKIT::ThreadProc, void*) { return -1; }

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(WindowLog, RefusalsAndDropsAreInTheUsersLog) {
    SELF_TOOLKIT::CAutoPtr<LogWnd> w(new LogWnd());
    {
        CefHeadless::ScratchScriptScope script;
        CefRefPtr<CefV8Value> refused[] = {CefV8Value::CreateString("count"), CefV8Value::CreateString("many")};
        w->MyJSCallAsFunction(nullptr, nullptr, nullptr, 2, refused, nullptr);
        CPageWnd::SetWorkerStarter(&NoThread);
        CefRefPtr<CefV8Value> fetch[] = {CefV8Value::CreateString("fetch"), CefV8Value::CreateString("all")};
        w->MyJSCallAsFunction(nullptr, nullptr, nullptr, 2, fetch, nullptr);
        CPageWnd::SetWorkerStarter(nullptr);
    }
    EXPECT_FALSE(w->PostToPage("showList", "[]"));  // no frame to post to

    const std::string log = ReadFile(kHome + "/data/Vantro/log/vantro.log");
    for (const char* line : {"LogWnd: page call refused: argument 1 of \"count\" is not an integer\n",
                             "LogWnd: \"fetch\" dropped: no worker thread could be started\n",
                             "LogWnd: the page call \"showList\" dropped: the window has no frame\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
    std::filesystem::remove_all(kHome);
}

}  // namespace
