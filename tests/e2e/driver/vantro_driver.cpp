// The client driver: the main program itself (the same start-up, managers,
// bus and teardown through WinMain), with the headless engine's scripted
// pages in place of the real pages. A test talks to it over one socket
// (--fd): orders in, and out what every page was told.
//
// Orders:  call <id> <page> <arg>...   args "s:<text>" or "i:<number>";
//                                      answer: ret <id> <result>; the page
//                                      "<page>@<window name>" is the one in
//                                      that window's frame
//          threads <id>                answer: threads <id> <count>
//          visible <id> <window name>  answer: visible <id> 1 | 0 | -
//          choose <id> <path>          the user's pick in the next file dialog;
//                                      answer: chosen <id>
// Reports: started | load <page> (the page then calls "loadComplete") | told <page> <function> <text> |
//          script <page> <code> | exited <code> <threads>
// The program ends as it always does: on SIGTERM, or through its own
// exit; a closed socket ends it with SIGTERM too.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriverSide.h"
#include "Wirelink.h"
#include "cef_headless.h"
#include "win32_model.h"

namespace {

using e2e::side::Report;
using e2e::side::ThreadCount;
using e2e::side::Visible;

// The latest loaded document of each page name (renderer thread only).
std::map<std::string, std::unique_ptr<CefHeadless::PageScope>> g_pages;
// Every loaded document with its page name, oldest first (renderer thread
// only): several windows show the same page.
std::vector<std::pair<std::string, std::shared_ptr<CefHeadless::PageScope>>> g_documents;

// A page that takes part in nothing by itself: it reports its load and
// every script the client runs in it, and fetches dispatcher texts as the
// real pages do.
class DriverPage : public CefHeadless::ScriptedPage {
public:
    explicit DriverPage(std::string name) : name_(std::move(name)) {}
    void OnLoad(CefHeadless::PageScope& page) override {
        g_pages[name_] = std::make_unique<CefHeadless::PageScope>(page);
        g_documents.emplace_back(name_, std::make_shared<CefHeadless::PageScope>(page));
        Report({"load", name_});
        // What the program's pages do once their document is in; the person
        // card and the tray's message list ask nothing then.
        if (name_ == "info.html" || name_ == "msg_list.html") return;
        CefRefPtr<CefV8Value> result;
        page.CallEntry({"loadComplete"}, &result);
    }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        std::string dispatcher, function;
        if (!CefHeadless::ParseDispatcherCall(code, &dispatcher, &function)) {
            Report({"script", name_, code});
            return;
        }
        CefRefPtr<CefV8Value> result;
        std::string text;
        if (page.CallEntry({"getRet", function}, &result) && result && result->IsString())
            text = result->GetStringValue().ToString();
        page.Record(function, text);
        Report({"told", name_, function, text});
    }

private:
    std::string name_;
};

// "<page>@<window name>": the latest document of that page inside the
// frame of that window name; a plain page name: its latest document.
CefHeadless::PageScope* FindDocument(const std::string& name) {
    const size_t at = name.find('@');
    if (at == std::string::npos) {
        auto it = g_pages.find(name);
        return it == g_pages.end() ? nullptr : it->second.get();
    }
    HWND frame = FindPageFrame(name.substr(at + 1).c_str());
    if (!frame) return nullptr;
    for (auto it = g_documents.rbegin(); it != g_documents.rend(); ++it) {
        if (it->first != name.substr(0, at)) continue;
        CefRefPtr<CefBrowser> browser = it->second->Browser();
        HWND view = browser && browser->GetHost() ? browser->GetHost()->GetWindowHandle() : nullptr;
        if (view && (view == frame || IsChild(frame, view))) return it->second.get();
    }
    return nullptr;
}

// Calls the page's entry function on the renderer thread and reports.
void CallPage(const std::string& id, const std::string& name, const std::vector<std::string>& args) {
    CefPostTask(TID_RENDERER, CefCreateClosureTask([id, name, args] {
                    CefHeadless::PageScope* found = FindDocument(name);
                    if (!found) {
                        Report({"ret", id, "<no page>"});
                        return;
                    }
                    CefHeadless::PageScope& page = *found;
                    CefRefPtr<CefV8Context> context = page.Context();
                    if (!context->Enter()) {
                        Report({"ret", id, "<no context>"});
                        return;
                    }
                    std::string answer;
                    {
                        CefV8ValueList list;
                        for (const std::string& a : args) {
                            if (a.rfind("i:", 0) == 0)
                                list.push_back(CefV8Value::CreateInt(std::atoi(a.c_str() + 2)));
                            else
                                list.push_back(CefV8Value::CreateString(a.rfind("s:", 0) == 0 ? a.substr(2) : a));
                        }
                        CefRefPtr<CefV8Value> r;
                        if (!page.Call(page.EntryName(), list, &r))
                            answer = "<no entry>";
                        else if (!r || r->IsUndefined() || r->IsNull())
                            answer = "<undefined>";
                        else if (r->IsString())
                            answer = r->GetStringValue().ToString();
                        else if (r->IsBool())
                            answer = r->GetBoolValue() ? "true" : "false";
                        else
                            answer = std::to_string(r->GetIntValue());
                    }
                    context->Exit();
                    Report({"ret", id, answer});
                }));
}

void HandleOrder(const std::vector<std::string>& f) {
    if (f.size() >= 3 && f[0] == "call")
        CallPage(f[1], f[2], std::vector<std::string>(f.begin() + 3, f.end()));
    else if (f.size() == 2 && f[0] == "threads")
        Report({"threads", f[1], std::to_string(ThreadCount())});
    else if (f.size() == 3 && f[0] == "visible")
        Report({"visible", f[1], Visible(f[2])});
    else if (f.size() == 3 && f[0] == "choose")
        e2e::side::Choose(f[1], f[2]);
}

// Every page of the program; another address gets the engine's default
// page (it works, but nothing it is told is reported).
const char* const kPages[] = {
    "login.html",         "msg_push.html",       "info.html",           "dialog.html",
    "jy_index.html",      "msg_list.html",       "tray.html",           "jy_set.html",
    "jy_about.html",      "jy_public_net_push.html", "jy_version.html", "kvadmin.html",
    "jy_notice.html",     "norvik_tooltip.html", "creat_new_group.html", "jy_group_set.html",
    "jy_msg_record.html",
};
}  // namespace

int main(int argc, char** argv) {
    const std::string program = e2e::side::TakeOptions(argc, argv, "vantro_driver --fd N --program DIR [--ca FILE]");
    if (program.empty()) return 2;
    // Where an installation would be; the CA the installation's computer trusts.
    e2e::side::SetProgramFolder(program);
    const std::string ca = e2e::side::Option(argc, argv, "--ca");
    if (!ca.empty()) {
        WirelinkTlsSettings tls;
        tls.caFile = ca;
        tls.serverName = "localhost";
        wirelink_setTlsSettings(tls);
    }
    // A test that silences the link sees it noticed in seconds:
    // "interval,deadline" of the session's keepalive in milliseconds.
    if (const char* keepalive = std::getenv("VANTRO_DRIVER_KEEPALIVE")) {
        int interval = 0, deadline = 0;
        if (std::sscanf(keepalive, "%d,%d", &interval, &deadline) == 2) wirelink_setKeepalive(interval, deadline);
    }
    std::string folder = program;
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    for (const char* page : kPages) {
        const std::string name = page;
        CefHeadless::RegisterPage("file://" + folder + "/html/" + name,
                                  [name] { return std::make_unique<DriverPage>(name); });
    }

    e2e::side::StartReading(HandleOrder);
    const int code = e2e::side::RunProgram();
    g_pages.clear();  // the renderer is gone; letting go is allowed anywhere
    g_documents.clear();
    // Threads left besides this one and the order reader; their names and
    // where they wait go to the log, so a test that finds some says which.
    int left = ThreadCount() - 2;
    // glibc's asynchronous resolver (the mail library resolves through it)
    // keeps idle helper threads for a while after a lookup; they end by
    // themselves, so wait a bounded time before counting what stays.
    for (int waited = 0; left > 0 && waited < 25000; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = ThreadCount() - 2;
    }
    if (left > 0) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            auto read = [&](const char* what) {
                std::ifstream in(it->path() / what);
                std::string text;
                std::getline(in, text);
                return text;
            };
            fprintf(stderr, "thread %s: %s waits in %s\n", it->path().filename().c_str(), read("comm").c_str(),
                    read("wchan").c_str());
        }
    }
    Report({"exited", std::to_string(code), std::to_string(left)});
    shutdown(e2e::side::g_fd, SHUT_RDWR);
    return code;
}
