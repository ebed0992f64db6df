// The page driver: the main program itself (start-up, managers, bus and
// teardown through WinMain) with the real desktop backend, GTK windows and
// the real pages in WebKit. It stands in the program folder, as the pages
// must lie beside the running program. A test reads what the pages show
// over one socket (--fd); input comes from the X server like a user's.
//
// Orders:  eval <id> <page> <expression>   the expression's value in the
//                                          page's document (JSON unless a
//                                          text); answer: ret <id> <value>,
//                                          "<no page>" or "<error> ..."
//          origin <id> <page>              answer: origin <id> "x y w h", the
//                                          page's view on the screen, or "-"
//          visible <id> <window name>      answer: visible <id> 1 | 0 | -
//          threads <id>                    answer: threads <id> <count>
// Reports: started | exited <code>
// A page is named by its file ("login.html"); when several views show it,
// the shown one is taken. The program ends as it always does: on SIGTERM,
// or through its own exit; a closed socket ends it with SIGTERM too.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../e2e/DriverProtocol.h"
#include "PageFrames.h"
#include "Program.h"
#include "ProgramFiles.h"
#include "Viewgate2.h"

namespace {

int g_fd = -1;
std::mutex g_writeLock;
std::atomic<bool> g_ended{false};

void Report(const std::vector<std::string>& fields) {
    const std::string line = e2e::JoinLine(fields);
    std::lock_guard<std::mutex> g(g_writeLock);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = send(g_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// ------------------------------------------------------------ UI thread
void CollectViews(GtkWidget* widget, gpointer out) {
    if (WEBKIT_IS_WEB_VIEW(widget)) static_cast<std::vector<WebKitWebView*>*>(out)->push_back(WEBKIT_WEB_VIEW(widget));
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), CollectViews, out);
}

// The view whose document is that page file, a shown one first.
WebKitWebView* FindView(const std::string& page) {
    std::vector<WebKitWebView*> views;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) CollectViews(GTK_WIDGET(t->data), &views);
    g_list_free(tops);
    WebKitWebView* found = nullptr;
    for (WebKitWebView* v : views) {
        const char* uri = webkit_web_view_get_uri(v);
        if (!uri) continue;
        std::string path = uri;
        path = path.substr(0, path.find_first_of("?#"));
        if (path.size() < page.size() + 1 || path.compare(path.size() - page.size() - 1, std::string::npos, "/" + page) != 0)
            continue;
        if (gtk_widget_is_drawable(GTK_WIDGET(v))) return v;
        if (!found) found = v;
    }
    return found;
}

struct EvalOrder {
    std::string id, page, expression;
};

void OnEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalOrder> order(static_cast<EvalOrder*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        Report({"ret", order->id, std::string("<error> ") + (error ? error->message : "no value")});
        if (error) g_error_free(error);
        return;
    }
    char* text = jsc_value_to_string(value);
    Report({"ret", order->id, text ? text : ""});
    g_free(text);
    g_object_unref(value);
}

gboolean Evaluate(gpointer data) {
    auto* order = static_cast<EvalOrder*>(data);
    WebKitWebView* view = FindView(order->page);
    if (!view) {
        Report({"ret", order->id, "<no page>"});
        delete order;
        return G_SOURCE_REMOVE;
    }
    // Texts come back as they are, anything else as JSON; a throw as its message.
    const std::string code = "(function () { try { var r = (function () { return (" + order->expression +
                             "\n); })(); return r === undefined ? '<undefined>' : typeof r === 'string' ? r : "
                             "JSON.stringify(r); } catch (e) { return '<error> ' + e; } })()";
    webkit_web_view_evaluate_javascript(view, code.c_str(), gssize(code.size()), nullptr, nullptr, nullptr,
                                        OnEvaluated, order);
    return G_SOURCE_REMOVE;
}

struct OriginOrder {
    std::string id, page;
};

gboolean Origin(gpointer data) {
    std::unique_ptr<OriginOrder> order(static_cast<OriginOrder*>(data));
    WebKitWebView* view = FindView(order->page);
    GtkWidget* widget = GTK_WIDGET(view);
    GdkWindow* window = view ? gtk_widget_get_window(widget) : nullptr;
    if (!window || !gtk_widget_is_drawable(widget)) {
        Report({"origin", order->id, "-"});
        return G_SOURCE_REMOVE;
    }
    GtkAllocation box;
    gtk_widget_get_allocation(widget, &box);
    int x = 0, y = 0;
    // The allocation is relative to the widget's GDK window (its parent's
    // unless the view has one of its own).
    gdk_window_get_origin(window, &x, &y);
    if (!gtk_widget_get_has_window(widget)) {
        x += box.x;
        y += box.y;
    }
    Report({"origin", order->id,
            std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(box.width) + " " +
                std::to_string(box.height)});
    return G_SOURCE_REMOVE;
}

// ------------------------------------------------------------ any thread
int ThreadCount() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

std::string Visible(const std::string& windowName) {
    HWND frame = FindPageFrame(windowName.c_str());
    if (!frame) return "-";
    return IsWindowVisible(frame) ? "1" : "0";
}

void ReadOrders() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(g_fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::vector<std::string> f = e2e::SplitLine(pending.substr(0, end));
            pending.erase(0, end + 1);
            // The UI thread runs GLib's default main context.
            if (f.size() == 4 && f[0] == "eval")
                g_main_context_invoke(nullptr, Evaluate, new EvalOrder{f[1], f[2], f[3]});
            else if (f.size() == 3 && f[0] == "origin")
                g_main_context_invoke(nullptr, Origin, new OriginOrder{f[1], f[2]});
            else if (f.size() == 3 && f[0] == "visible")
                Report({"visible", f[1], Visible(f[2])});
            else if (f.size() == 2 && f[0] == "threads")
                Report({"threads", f[1], std::to_string(ThreadCount())});
        }
    }
    if (!g_ended) kill(getpid(), SIGTERM);
}

std::string Option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    g_fd = std::atoi(Option(argc, argv, "--fd").c_str());
    const std::string program = Option(argc, argv, "--program");
    if (g_fd <= 0 || program.empty()) {
        std::fprintf(stderr, "usage: vantro_page_driver --fd N --program DIR\n");
        return 2;
    }
    hubstage::SetProgramFolder(program);
    Viewgate2::SetProgramFolder(std::filesystem::path(program).wstring());

    // Signals stay with the program's own signal thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(ReadOrders).detach();
    Report({"started"});

    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterProgramResources(instance);
    const int code = WinMain(instance, nullptr, const_cast<LPWSTR>(L""), SW_SHOWDEFAULT);
    g_ended = true;
    Report({"exited", std::to_string(code)});
    shutdown(g_fd, SHUT_RDWR);
    return code;
}
