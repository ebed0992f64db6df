// The baseline of the benchmarks of the real program: the least a program
// of the same GTK and WebKitGTK needs to show one page, one window with one
// web view, given the WebKit settings the client runs its pages with
// (platform/cef/webkit/webkit_engine.cpp): painting on the CPU (no
// compositing mode), no watch over the computer's memory, a web context of
// its own with the smallest cache model, no page cache, developer extras
// on. With --webkit-defaults: WebKit as it comes (the default web context,
// compositing, the memory watch), the baseline the memory benchmark used
// before, to compare with. Runs until it is killed.
// Prints, each with the CLOCK_MONOTONIC moment in ms:
//   shown <ms>     the window is mapped on the screen
//   loaded <ms>    the page is in
//
//   page_baseline [--webkit-defaults] FILE WIDTH HEIGHT
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Say(const char* what) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("%s %.3f\n", what, double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6);
    std::fflush(stdout);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) Say("loaded");
}

gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer) {
    Say("shown");
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    const bool defaults = argc == 5 && std::strcmp(argv[1], "--webkit-defaults") == 0;
    if (argc != 4 && !defaults) {
        std::fprintf(stderr, "usage: page_baseline [--webkit-defaults] FILE WIDTH HEIGHT\n");
        return 2;
    }
    const char* file = argv[argc - 3];
    const int width = std::atoi(argv[argc - 2]), height = std::atoi(argv[argc - 1]);
    if (!defaults) {
        // As the client sets it, before GTK and WebKit start.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "page_baseline: no display\n");
        return 1;
    }
    GtkWidget* view = nullptr;
    if (defaults) {
        view = webkit_web_view_new();
    } else {
        WebKitWebContext* context = webkit_web_context_new();
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        webkit_settings_set_enable_page_cache(settings, FALSE);
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(OnMapped), nullptr);
    gchar* uri = g_filename_to_uri(file, nullptr, nullptr);
    if (!uri) return 2;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
