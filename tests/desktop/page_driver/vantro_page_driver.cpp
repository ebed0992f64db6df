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
//          choose <id> <path>              the user's pick in the next file
//                                          dialog (in place of the chooser);
//                                          answer: chosen <id>
//          tray <id> <position>[.<sub>]    the desktop's panel activates that
//                                          item of the tray indicator's menu
//                                          (0: the first; sub: in its
//                                          submenu); answer: tray <id> 1 | 0
//          pidat <id> <x> <y>              the process of the window the
//                                          program sees at that screen point
//                                          (the busy rule's look); answer:
//                                          pidat <id> <pid>
//          find <id> <page> <text>         how often the text shows in the
//                                          page's view, its frames (a mail
//                                          body's) included, as WebKit's find
//                                          counts it; answer: found <id> <n>,
//                                          or "-" without the page
//          chooser <id>                    the folder the desktop's file
//                                          chooser on the screen shows;
//                                          answer: chooser <id> <folder>,
//                                          or "-" when none shows
//          blink <id>                      whether the tray icon blinks (what
//                                          is unread asks for it and the user
//                                          lets it); answer: blink <id> 1 | 0
//          cloud <id> <ms>                 the cloud link's cycle (an hour in
//                                          the program) from the next login
//                                          on; answer: cloud <id> 1, or 0
//                                          while the program has no link yet
// Reports: started | exited <code> | loaded <page> <ms>: a view finished
//          loading that page, at that CLOCK_MONOTONIC moment (in ms)
// A page is named by its file ("login.html"); when several views show it,
// the shown one is taken. A window never shown yet may have no view (the
// engine makes some only when first shown): its page answers "<no page>"
// and "-" until then; showing the window makes it. The program ends as it
// always does: on SIGTERM, or through its own exit; a closed socket ends it
// with SIGTERM too.
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DriverSide.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "PageWnd.h"
#include "TrayIcon.h"
#include "win32_gtk.h"
#include "InfoWnds.h"
#include "ProgramState.h"

namespace {

using e2e::side::Report;

// Runs before any library's start-up code: a library that starts a thread
// of its own there (JavaScriptCore does in an optimised build) would
// otherwise leave that thread open to the termination signals, which must
// reach the program's signal thread alone.
void BlockSignalsAtStart(int, char**, char**) { e2e::side::BlockTerminationSignals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const g_blockSignals)(int, char**, char**) =
    &BlockSignalsAtStart;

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

// Every view's finished loads, whoever made the view.
gboolean OnAnyLoadChanged(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    if (count < 2 || !WEBKIT_IS_WEB_VIEW(g_value_get_object(&params[0]))) return TRUE;
    if (g_value_get_enum(&params[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(g_value_get_object(&params[0])));
    std::string page = uri ? uri : "";
    page = page.substr(0, page.find_first_of("?#"));
    page = page.substr(page.rfind('/') + 1);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6);
    Report({"loaded", page, ms});
    return TRUE;
}

gboolean WatchLoads(gpointer) {
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);  // its signals exist from here on (never freed)
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, OnAnyLoadChanged, nullptr,
                               nullptr);
    return G_SOURCE_REMOVE;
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

struct FindOrder {
    std::string id, page, text;
    WebKitFindController* controller = nullptr;
};

void FindDone(FindOrder* order, guint count) {
    g_signal_handlers_disconnect_by_data(order->controller, order);
    webkit_find_controller_search_finish(order->controller);
    Report({"found", order->id, std::to_string(count)});
    delete order;
}
void OnCounted(WebKitFindController*, guint count, gpointer data) { FindDone(static_cast<FindOrder*>(data), count); }
void OnNotFound(WebKitFindController*, gpointer data) { FindDone(static_cast<FindOrder*>(data), 0); }

gboolean FindText(gpointer data) {
    auto* order = static_cast<FindOrder*>(data);
    WebKitWebView* view = FindView(order->page);
    if (!view) {
        Report({"found", order->id, "-"});
        delete order;
        return G_SOURCE_REMOVE;
    }
    order->controller = webkit_web_view_get_find_controller(view);
    g_signal_connect(order->controller, "counted-matches", G_CALLBACK(OnCounted), order);
    g_signal_connect(order->controller, "failed-to-find-text", G_CALLBACK(OnNotFound), order);
    webkit_find_controller_count_matches(order->controller, order->text.c_str(), WEBKIT_FIND_OPTIONS_NONE, 1000);
    return G_SOURCE_REMOVE;
}

gboolean ChooserFolder(gpointer data) {
    std::unique_ptr<std::string> id(static_cast<std::string*>(data));
    std::string folder = "-";
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
            if (gchar* now = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(t->data))) {
                folder = now;
                g_free(now);
            }
    g_list_free(tops);
    Report({"chooser", *id, folder});
    return G_SOURCE_REMOVE;
}

struct TrayOrder {
    std::string id;
    int position, sub;
};

gboolean ActivateTrayItem(gpointer data) {
    std::unique_ptr<TrayOrder> order(static_cast<TrayOrder*>(data));
    const bool done = Win32GtkActivateTrayItem(GetHiddenMainWnd(), CTrayIcon::kIconId, order->position, order->sub);
    Report({"tray", order->id, done ? "1" : "0"});
    return G_SOURCE_REMOVE;
}

void HandleOrder(const std::vector<std::string>& f) {
    // The UI thread runs GLib's default main context.
    if (f.size() == 4 && f[0] == "eval")
        g_main_context_invoke(nullptr, Evaluate, new EvalOrder{f[1], f[2], f[3]});
    else if (f.size() == 3 && f[0] == "origin")
        g_main_context_invoke(nullptr, Origin, new OriginOrder{f[1], f[2]});
    else if (f.size() == 4 && f[0] == "find")
        g_main_context_invoke(nullptr, FindText, new FindOrder{f[1], f[2], f[3]});
    else if (f.size() == 3 && f[0] == "visible")
        Report({"visible", f[1], e2e::side::Visible(f[2])});
    else if (f.size() == 3 && f[0] == "tray")
        g_main_context_invoke(nullptr, ActivateTrayItem,
                              new TrayOrder{f[1], std::atoi(f[2].c_str()),
                                            f[2].find('.') == std::string::npos ? -1 : std::atoi(f[2].c_str() + f[2].find('.') + 1)});
    else if (f.size() == 4 && f[0] == "pidat") {
        DWORD pid = 0;
        GetWindowThreadProcessId(WindowFromPoint(POINT{std::atoi(f[2].c_str()), std::atoi(f[3].c_str())}), &pid);
        Report({"pidat", f[1], std::to_string(pid)});
    } else if (f.size() == 2 && f[0] == "threads")
        Report({"threads", f[1], std::to_string(e2e::side::ThreadCount())});
    else if (f.size() == 3 && f[0] == "refused") {
        // Page calls a window on the page-window base refused ("-" for no such window).
        SELF_TOOLKIT::CAutoPtr<CCommonWnd> wnd = FindPageWnd(f[2].c_str());
        const auto* page = dynamic_cast<const CPageWnd*>(wnd.get());
        Report({"refused", f[1], page ? std::to_string(page->RefusedCalls()) : "-"});
    } else if (f.size() == 3 && f[0] == "choose")
        e2e::side::Choose(f[1], f[2]);
    else if (f.size() == 2 && f[0] == "chooser")
        g_main_context_invoke(nullptr, ChooserFolder, new std::string(f[1]));
    else if (f.size() == 2 && f[0] == "blink")
        Report({"blink", f[1], ProgramState().flash && ProgramState().trayFlashingEnabled ? "1" : "0"});
    else if (f.size() == 3 && f[0] == "cloud") {
        SELF_TOOLKIT::CAutoPtr<CLinkKvNorvik> link = ProgramLinkKv();
        if (link) link->SetPeriodMs(uint32_t(std::strtoul(f[2].c_str(), nullptr, 10)));
        Report({"cloud", f[1], link ? "1" : "0"});
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = e2e::side::TakeOptions(argc, argv, "vantro_page_driver --fd N --program DIR");
    if (program.empty()) return 2;
    e2e::side::SetProgramFolder(program);
    // On the UI thread's first turn, once GTK runs (WebKit's classes need
    // it) and before any view has loaded.
    g_idle_add(WatchLoads, nullptr);
    e2e::side::StartReading(HandleOrder);
    const int code = e2e::side::RunProgram();
    Report({"exited", std::to_string(code)});
    shutdown(e2e::side::g_fd, SHUT_RDWR);
    return code;
}
