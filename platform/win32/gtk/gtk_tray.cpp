// Notification-area icons as AppIndicators. An indicator has no click of its
// own, only a menu: its first item is the left click (the icon's callback
// message with WM_LBUTTONUP), its second the right click (WM_RBUTTONUP, so the
// program shows its own menu); the middle click activates the first item.
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <string>
#include <utility>

#include "gtk_internal.h"
#include "win32_gtk.h"
#include "win32_model.h"

using namespace vw32;

namespace vgtk {

namespace {

struct Indicator {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* open = nullptr;
    std::wstring tip;
    std::wstring iconFile;
};
using Key = std::pair<HWND, UINT>;
std::map<Key, Indicator> g_indicators;  // UI thread only
std::atomic<bool> g_trayQueued{false};

struct Click {
    HWND owner;
    UINT id;
    UINT mouseMsg;
};

void PostClick(HWND owner, UINT id, UINT mouseMsg) { Win32Model::ClickTrayIcon(owner, id, mouseMsg); }

void OnItem(GtkMenuItem*, gpointer data) {
    auto* c = static_cast<Click*>(data);
    PostClick(c->owner, c->id, c->mouseMsg);
}

void FreeClick(gpointer data, GClosure*) { delete static_cast<Click*>(data); }

Indicator MakeIndicator(HWND owner, UINT id) {
    Indicator ind;
    std::string name = "vantro-" + std::to_string(uintptr_t(owner)) + "-" + std::to_string(id);
    ind.indicator = app_indicator_new(name.c_str(), "mail-message-new", APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    ind.menu = gtk_menu_new();
    g_object_ref_sink(ind.menu);
    ind.open = gtk_menu_item_new_with_label("Open");
    GtkWidget* more = gtk_menu_item_new_with_label("Menu");
    g_signal_connect_data(ind.open, "activate", G_CALLBACK(OnItem), new Click{owner, id, WM_LBUTTONUP}, FreeClick,
                          GConnectFlags(0));
    g_signal_connect_data(more, "activate", G_CALLBACK(OnItem), new Click{owner, id, WM_RBUTTONUP}, FreeClick,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(ind.menu), ind.open);
    gtk_menu_shell_append(GTK_MENU_SHELL(ind.menu), more);
    gtk_widget_show_all(ind.menu);
    app_indicator_set_menu(ind.indicator, GTK_MENU(ind.menu));
    app_indicator_set_secondary_activate_target(ind.indicator, ind.open);
    app_indicator_set_status(ind.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ind;
}

void DropIndicator(Indicator& ind) {
    app_indicator_set_status(ind.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(ind.indicator);
    gtk_widget_destroy(ind.menu);
    g_object_unref(ind.menu);
}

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
    for (auto& [key, icon] : now) {
        auto it = g_indicators.find(key);
        if (it == g_indicators.end()) it = g_indicators.emplace(key, MakeIndicator(key.first, key.second)).first;
        Indicator& ind = it->second;
        std::wstring file = icon.icon ? Win32Model::IconSource(icon.icon) : std::wstring();
        if (file != ind.iconFile) {
            ind.iconFile = file;
            // The ICO file itself: gdk-pixbuf reads it, hosts take a path.
            if (!file.empty()) app_indicator_set_icon_full(ind.indicator, Utf8Of(file).c_str(), Utf8Of(icon.tip).c_str());
        }
        if (icon.tip != ind.tip) {
            ind.tip = icon.tip;
            std::string tip = Utf8Of(icon.tip);
            app_indicator_set_title(ind.indicator, tip.c_str());
            if (!tip.empty()) gtk_menu_item_set_label(GTK_MENU_ITEM(ind.open), tip.c_str());
        }
    }
}

}  // namespace

void TrayChanged() {
    if (!Started()) return;
    if (g_trayQueued.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) -> gboolean {
        g_trayQueued.store(false);
        SyncTray();
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

}  // namespace vgtk

void* Win32GtkTrayIndicator(HWND owner, UINT id) {
    if (!vgtk::OnUiThread()) return nullptr;
    vgtk::SyncTray();
    auto it = vgtk::g_indicators.find({owner, id});
    return it == vgtk::g_indicators.end() ? nullptr : it->second.indicator;
}
