// The open-file, save-file and folder dialogs as GTK file choosers. The
// user's answer takes the place of a scripted one, so the window system's
// own code fills the caller's buffers as before.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk_internal.h"

using namespace vw32;

namespace vgtk {

namespace {

// The GTK dialog or menu running its own loop now, which an ending program
// closes (UI thread).
GtkWidget* g_modal = nullptr;

// Filenames of the chooser as wide paths (file names in the locale's
// encoding are taken as UTF-8, as everywhere here).
std::vector<std::wstring> Chosen(GtkFileChooser* chooser) {
    std::vector<std::wstring> out;
    GSList* list = gtk_file_chooser_get_filenames(chooser);
    for (GSList* l = list; l; l = l->next) {
        out.push_back(WideOf(static_cast<const char*>(l->data)));
        g_free(l->data);
    }
    g_slist_free(list);
    return out;
}

// GTK's location field completes a path inline while the folder typed so
// far loads, and until it has loaded, every key typed asks an empty list
// for its first row (a Gtk-CRITICAL each) and the text inserted may land
// among keys typed meanwhile. The field keeps its list of matches, without
// the inline part.
void KeepInlineCompletionOff(GObject* completion, GParamSpec*, gpointer) {
    if (gtk_entry_completion_get_inline_completion(GTK_ENTRY_COMPLETION(completion)))
        gtk_entry_completion_set_inline_completion(GTK_ENTRY_COMPLETION(completion), FALSE);
}

void OnChooserFocus(GtkWindow*, GtkWidget* focus, gpointer) {
    if (!focus || !GTK_IS_ENTRY(focus)) return;
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
    if (!completion || g_object_get_data(G_OBJECT(completion), "vantro-no-inline")) return;
    g_object_set_data(G_OBJECT(completion), "vantro-no-inline", GINT_TO_POINTER(1));
    g_signal_connect(completion, "notify::inline-completion", G_CALLBACK(KeepInlineCompletionOff), nullptr);
    KeepInlineCompletionOff(G_OBJECT(completion), nullptr, nullptr);
}

}  // namespace

bool ChooseFile(HWND owner, ChooserKind kind, bool multi, const std::wstring& title, const std::wstring& folder,
                const std::wstring& name, std::wstring* answer) {
    answer->clear();
    if (!OnUiThread()) return false;
    GtkFileChooserAction action = kind == ChooserKind::Save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : kind == ChooserKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = nullptr;
    HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    if (auto it = Mirrors().find(top); it != Mirrors().end()) parent = GTK_WINDOW(it->second.window);
    std::string heading = Utf8Of(title);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        heading.empty() ? nullptr : heading.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
        kind == ChooserKind::Save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (kind == ChooserKind::Open) gtk_file_chooser_set_select_multiple(chooser, multi);
    if (kind == ChooserKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Always in a folder: without one an open chooser starts on its recent
    // files, where its location field (Ctrl+L) takes the focus while still
    // hidden (the keys typed before it shows are lost), and a save chooser
    // in the process's working folder.
    const std::string in = Utf8Of(folder);
    if (in.empty() || !gtk_file_chooser_set_current_folder(chooser, in.c_str()))
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    if (kind == ChooserKind::Save && !name.empty()) gtk_file_chooser_set_current_name(chooser, Utf8Of(name).c_str());
    g_signal_connect(dialog, "set-focus", G_CALLBACK(OnChooserFocus), nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    GtkWidget* outer = g_modal;
    g_modal = dialog;
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    g_modal = outer;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::wstring> files = Chosen(chooser);
        if (files.size() == 1) {
            *answer = files[0];
        } else if (files.size() > 1) {
            // Several: the folder, then the names, as the scripted form.
            std::wstring folder = files[0].substr(0, files[0].find_last_of(L'/'));
            *answer = folder.empty() ? L"/" : folder;
            for (const auto& f : files) {
                answer->push_back(L'\0');
                answer->append(f.substr(f.find_last_of(L'/') + 1));
            }
        }
    }
    gtk_widget_destroy(dialog);
    return true;
}

namespace {

struct MenuRun {
    GMainLoop* loop = nullptr;
    UINT chosen = 0;
};

void OnMenuItem(GtkMenuItem* item, gpointer data) {
    static_cast<MenuRun*>(data)->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "vantro-id"));
}

GtkWidget* BuildMenu(const std::vector<Win32Model::MenuItemRecord>& items, MenuRun* run) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& r : items) {
        GtkWidget* item;
        // Windows' "&" marks the mnemonic, GTK's "_".
        std::string label;
        for (wchar_t c : r.text) {
            if (c == L'&') {
                label += '_';
            } else if (c == L'_') {
                label += "__";
            } else {
                char buf[8];
                label.append(buf, size_t(g_unichar_to_utf8(gunichar(c), buf)));
            }
        }
        if (r.separator) {
            item = gtk_separator_menu_item_new();
        } else if (r.checked) {
            item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
        } else {
            item = gtk_menu_item_new_with_mnemonic(label.c_str());
        }
        if (!r.submenu.empty()) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), BuildMenu(r.submenu, run));
        } else if (!r.separator) {
            g_object_set_data(G_OBJECT(item), "vantro-id", GUINT_TO_POINTER(r.id));
            g_signal_connect(item, "activate", G_CALLBACK(OnMenuItem), run);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

}  // namespace

bool ChooseFromMenu(HWND owner, POINT at, const std::vector<Win32Model::MenuItemRecord>& items, UINT* chosen) {
    *chosen = 0;
    if (!OnUiThread()) return false;
    MenuRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* menu = BuildMenu(items, &run);
    g_object_ref_sink(menu);
    // The item's activation comes after the menu closes: stop just after it.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer loop) {
                         g_idle_add([](gpointer l) -> gboolean {
                             g_main_loop_quit(static_cast<GMainLoop*>(l));
                             return G_SOURCE_REMOVE;
                         }, loop);
                     }), run.loop);
    GdkWindow* anchor = nullptr;
    RECT origin{0, 0, 0, 0};
    HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    if (auto it = Mirrors().find(top); it != Mirrors().end() && it->second.shown) {
        anchor = gtk_widget_get_window(it->second.window);
        GetWindowRect(top, &origin);
    }
    if (!anchor) anchor = gdk_get_default_root_window();
    GdkRectangle rect{int(at.x - origin.left), int(at.y - origin.top), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), anchor, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    GtkWidget* outer = g_modal;
    g_modal = menu;
    if (gtk_widget_get_visible(menu)) g_main_loop_run(run.loop);
    g_modal = outer;
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    g_main_loop_unref(run.loop);
    *chosen = run.chosen;
    return true;
}

}  // namespace vgtk

void Win32GtkCancelModal() {
    if (!vgtk::Started()) return;
    g_main_context_invoke(nullptr, [](gpointer) -> gboolean {
        // Cancelled as the user would: every dialog's Cancel (a chooser may
        // show one of its own over it), the menu dismissed.
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next)
            if (GTK_IS_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
                gtk_dialog_response(GTK_DIALOG(t->data), GTK_RESPONSE_CANCEL);
        g_list_free(tops);
        if (GtkWidget* w = vgtk::g_modal; w && GTK_IS_MENU_SHELL(w)) gtk_menu_shell_cancel(GTK_MENU_SHELL(w));
        return G_SOURCE_REMOVE;
    }, nullptr);
}
