// Notification-area icons as AppIndicators, balloons as desktop
// notifications (the freedesktop service, through libnotify).
//
// An indicator has no clicks, only a menu, so its menu holds what the clicks
// would reach: its first item (also the middle click) is the left click (the
// icon's callback message with WM_LBUTTONUP: the program shows its panel),
// and below it the items of the program's own menu. That menu is the one the
// program builds on a right click: the backend asks for it (a right click
// whose TrackPopupMenu is answered by recording the tree, not showing it)
// whenever the icon or its tip changes, and choosing one of its items is
// another right click whose menu answers that item.
//
// An icon blinking (its empty phase) puts the indicator in its attention
// state until the icon has stayed whole for a while (seen within two
// seconds more). A balloon is posted as a
// notification; clicking it posts NIN_BALLOONUSERCLICK, as a balloon's click.
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <atomic>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gtk_internal.h"
#include "win32_gtk.h"
#include "win32_linux.h"
#include "win32_model.h"
#include "win32_screen.h"

using namespace vw32;

namespace vgtk {

namespace {

// A blink's phase is 500 ms: the attention lasts while the icon went empty
// less than this long ago.
constexpr gint64 kAttentionHoldUs = 1500 * 1000;

struct Indicator {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* open = nullptr;
    std::wstring tip;
    std::wstring iconFile;
    std::wstring balloon;     // the balloon last posted
    bool attention = false;
};
using Key = std::pair<HWND, UINT>;
std::map<Key, Indicator> g_indicators;  // UI thread only

// What the next TrackPopupMenu of an owner is for: recording the menu (0) or
// answering the item the user chose on an indicator.
std::map<HWND, std::deque<UINT>> g_menuAsks;  // UI thread only

struct Click {
    HWND owner;
    UINT id;
    UINT mouseMsg;
    UINT command;  // an item of the program's menu (0: a plain click)
};

void OnItem(GtkMenuItem*, gpointer data) {
    auto* c = static_cast<Click*>(data);
    if (c->command) g_menuAsks[c->owner].push_back(c->command);
    Win32Model::ClickTrayIcon(c->owner, c->id, c->mouseMsg);
    if (!c->command) return;
    // The choice may change the menu (a display mode's check): learnt again.
    g_menuAsks[c->owner].push_back(0);
    Win32Model::ClickTrayIcon(c->owner, c->id, WM_RBUTTONUP);
}

void FreeClick(gpointer data, GClosure*) { delete static_cast<Click*>(data); }

GtkWidget* Item(const std::string& label, bool mnemonic, Click* click) {
    GtkWidget* item = mnemonic ? gtk_menu_item_new_with_mnemonic(label.c_str()) : gtk_menu_item_new_with_label(label.c_str());
    if (click) g_signal_connect_data(item, "activate", G_CALLBACK(OnItem), click, FreeClick, GConnectFlags(0));
    return item;
}

// Windows' "&" marks the mnemonic, GTK's "_".
std::string Label(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L'&') out += '_';
        else if (c == L'_') out += "__";
        else out += Utf8Of(std::wstring(1, c));
    }
    return out;
}

void AppendItems(GtkWidget* menu, const std::vector<Win32Model::MenuItemRecord>& items, const Key& key) {
    for (const auto& r : items) {
        GtkWidget* item;
        if (r.separator) {
            item = gtk_separator_menu_item_new();
        } else if (!r.submenu.empty()) {
            item = Item(Label(r.text), true, nullptr);
            GtkWidget* sub = gtk_menu_new();
            AppendItems(sub, r.submenu, key);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        } else if (r.checked) {
            item = gtk_check_menu_item_new_with_mnemonic(Label(r.text).c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            g_signal_connect_data(item, "activate", G_CALLBACK(OnItem), new Click{key.first, key.second, WM_RBUTTONUP, r.id},
                                  FreeClick, GConnectFlags(0));
        } else {
            item = Item(Label(r.text), true, new Click{key.first, key.second, WM_RBUTTONUP, r.id});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
}

// The first line of the tip names the program and the user.
std::string OpenLabel(const std::wstring& tip) {
    std::wstring first = tip.substr(0, tip.find(L'\n'));
    while (!first.empty() && first.back() == L' ') first.pop_back();
    return first.empty() ? std::string("Vantro") : Utf8Of(first);
}

void BuildMenu(Indicator& ind, const Key& key, const std::vector<Win32Model::MenuItemRecord>& items) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    ind.open = Item(OpenLabel(ind.tip), false, new Click{key.first, key.second, WM_LBUTTONUP, 0});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), ind.open);
    if (!items.empty()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        AppendItems(menu, items, key);
    }
    gtk_widget_show_all(menu);
    // The old target first: a new menu is checked against it.
    app_indicator_set_secondary_activate_target(ind.indicator, nullptr);
    app_indicator_set_menu(ind.indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(ind.indicator, ind.open);
    if (ind.menu) {
        gtk_widget_destroy(ind.menu);
        g_object_unref(ind.menu);
    }
    ind.menu = menu;
}

// The program's menu as it would show now, recorded by its next TrackPopupMenu.
void AskForMenu(const Key& key) {
    g_menuAsks[key.first].push_back(0);
    Win32Model::ClickTrayIcon(key.first, key.second, WM_RBUTTONUP);
}

Indicator MakeIndicator(const Key& key) {
    Indicator ind;
    std::string name = "vantro-" + std::to_string(uintptr_t(key.first)) + "-" + std::to_string(key.second);
    ind.indicator = app_indicator_new(name.c_str(), "mail-message-new", APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    BuildMenu(ind, key, {});
    app_indicator_set_status(ind.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ind;
}

void DropIndicator(Indicator& ind) {
    app_indicator_set_status(ind.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(ind.indicator);
    gtk_widget_destroy(ind.menu);
    g_object_unref(ind.menu);
}

bool NotifyReady() {
    static bool tried = false, ready = false;
    if (!tried) {
        tried = true;
        ready = notify_init("Vantro");
        if (!ready) fprintf(stderr, "vantro: desktop notifications are not available\n");
    }
    return ready;
}

void OnNotificationAction(NotifyNotification*, char*, gpointer data) {
    auto* c = static_cast<Click*>(data);
    Win32Model::ClickTrayIcon(c->owner, c->id, c->mouseMsg);
}

void PostNotification(const Key& key, const Indicator& ind, const std::wstring& text) {
    if (!NotifyReady()) return;
    std::string icon = Utf8Of(ind.iconFile);
    NotifyNotification* n =
        notify_notification_new(OpenLabel(ind.tip).c_str(), Utf8Of(text).c_str(), icon.empty() ? nullptr : icon.c_str());
    notify_notification_set_app_name(n, "Vantro");
    notify_notification_add_action(n, "default", "Open", NOTIFY_ACTION_CALLBACK(OnNotificationAction),
                                   new Click{key.first, key.second, NIN_BALLOONUSERCLICK, 0},
                                   [](gpointer p) { delete static_cast<Click*>(p); });
    // Kept until the service closes it, so its click can still come.
    g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) { g_object_unref(self); }), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
        fprintf(stderr, "vantro: a notification could not be posted: %s\n", error ? error->message : "no service");
        if (error) g_error_free(error);
        g_object_unref(n);
    }
}

// What shows the icons: a StatusNotifierItem watcher on the session bus,
// or an XEmbed tray (the screen's _NET_SYSTEM_TRAY_S<n> selection owned).
std::atomic<bool> g_scriptedHost{true};
std::atomic<bool> g_watcherSeen{false};
std::atomic<bool> g_xembedSeen{false};

void CheckXembedTray() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        g_xembedSeen = false;
        return;
    }
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    g_xembedSeen = XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != 0;
}

// Whether an indicator asks for attention now (written on the UI thread,
// read by any thread telling of a change): while one does, the blink's
// steps show nothing new and wake nobody; the look every two seconds at
// the tray hosts also ends the attention once the icon stayed whole.
std::atomic<bool> g_attentionShown{false};

}  // namespace

void SyncTray() {
    std::map<Key, Win32Model::TrayIconState> now;
    for (auto& icon : Win32Model::TrayIcons()) now[{icon.owner, icon.id}] = icon;
    for (auto it = g_indicators.begin(); it != g_indicators.end();) {
        if (!now.count(it->first)) {
            DropIndicator(it->second);
            it = g_indicators.erase(it);
        } else {
            ++it;
        }
    }
    const gint64 time = g_get_monotonic_time();
    bool anyAttention = false;
    for (auto& [key, icon] : now) {
        auto it = g_indicators.find(key);
        bool changed = false;
        if (it == g_indicators.end()) {
            it = g_indicators.emplace(key, MakeIndicator(key)).first;
            changed = true;
        }
        Indicator& ind = it->second;
        std::wstring file = icon.icon ? Win32Model::IconSource(icon.icon) : std::wstring();
        if (!file.empty() && file != ind.iconFile) {
            ind.iconFile = file;
            changed = true;
            // The ICO file itself: gdk-pixbuf reads it, hosts take a path.
            app_indicator_set_icon_full(ind.indicator, Utf8Of(file).c_str(), Utf8Of(icon.tip).c_str());
            app_indicator_set_attention_icon_full(ind.indicator, Utf8Of(file).c_str(), Utf8Of(icon.tip).c_str());
        }
        // The blink's empty phase, and a while after it.
        const bool attention = icon.emptiedUs && (!icon.icon || time - icon.emptiedUs < kAttentionHoldUs);
        if (attention != ind.attention) {
            ind.attention = attention;
            app_indicator_set_status(ind.indicator, attention ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
        }
        anyAttention = anyAttention || attention;
        if (icon.tip != ind.tip) {
            ind.tip = icon.tip;
            changed = true;
            app_indicator_set_title(ind.indicator, OpenLabel(icon.tip).c_str());
            gtk_menu_item_set_label(GTK_MENU_ITEM(ind.open), OpenLabel(icon.tip).c_str());
        }
        if (!icon.balloon.empty() && icon.balloon != ind.balloon) PostNotification(key, ind, icon.balloon);
        ind.balloon = icon.balloon;
        if (changed) AskForMenu(key);
    }
    g_attentionShown = anyAttention;
}

void WatchTrayHosts() {
    static bool started = false;
    if (started) return;
    started = true;
    g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer) { g_watcherSeen = true; },
        [](GDBusConnection*, const gchar*, gpointer) { g_watcherSeen = false; }, nullptr, nullptr);
    CheckXembedTray();
    // A panel with a tray may start or end later: looked at again now and then.
    g_timeout_add_seconds(2, [](gpointer) -> gboolean {
        CheckXembedTray();
        if (g_attentionShown) SyncTray();
        return G_SOURCE_CONTINUE;
    }, nullptr);
}

void TrayChanged(bool blinkStep) {
    if (blinkStep && g_attentionShown) return;
    Defer(kDeferTray);
}

bool AnswerTrayMenu(HWND owner, const std::vector<Win32Model::MenuItemRecord>& items, UINT* chosen) {
    if (!OnUiThread()) return false;
    auto asks = g_menuAsks.find(owner);
    if (asks == g_menuAsks.end() || asks->second.empty()) return false;
    UINT ask = asks->second.front();
    asks->second.pop_front();
    *chosen = ask;
    if (ask) return true;
    for (auto& [key, ind] : g_indicators)
        if (key.first == owner) BuildMenu(ind, key, items);
    return true;
}

}  // namespace vgtk

void* Win32GtkTrayIndicator(HWND owner, UINT id) {
    if (!vgtk::OnUiThread()) return nullptr;
    vgtk::SyncTray();
    auto it = vgtk::g_indicators.find({owner, id});
    return it == vgtk::g_indicators.end() ? nullptr : it->second.indicator;
}

bool Win32GtkActivateTrayItem(HWND owner, UINT id, int position, int subPosition) {
    if (!vgtk::OnUiThread()) return false;
    auto it = vgtk::g_indicators.find({owner, id});
    if (it == vgtk::g_indicators.end()) return false;
    auto nth = [](GtkWidget* menu, int n) -> GtkWidget* {
        if (!menu || n < 0) return nullptr;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        auto* item = static_cast<GtkWidget*>(g_list_nth_data(items, guint(n)));
        g_list_free(items);
        return item;
    };
    GtkWidget* item = nth(it->second.menu, position);
    if (item && subPosition >= 0) item = nth(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)), subPosition);
    if (!item || GTK_IS_SEPARATOR_MENU_ITEM(item)) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return true;
}

BOOL IsTrayHostPresent() {
    if (!Win32ScreenIsReal()) return vgtk::g_scriptedHost.load() ? TRUE : FALSE;
    return vgtk::g_watcherSeen.load() || vgtk::g_xembedSeen.load() ? TRUE : FALSE;
}

void Win32Model::SetTrayHostPresent(bool present) { vgtk::g_scriptedHost = present; }
