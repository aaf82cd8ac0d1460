/*
 * Puts a status-notifier indicator on the desktop with a two-item menu whose items call the
 * TrayEvents callbacks, and asks the session bus whether any host is registered to show such
 * indicators. TrayIcon owns both the indicator and the menu. The deleter hides the indicator and
 * cuts every item's signal link to the icon before it releases either, so a late activation cannot
 * reach freed memory.
 */
#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/desktop/tray_gtk.h"

namespace duskmere::platform {

struct TrayIcon {
  AppIndicator* indicator = nullptr;
  // Taken by g_object_ref_sink in createTrayIcon, so the menu lives until the deleter even if the
  // indicator lets go of it.
  GtkWidget* menu = nullptr;  // our own reference
  TrayEvents events;
};

namespace {

// The icon may be destroyed by the event it raises: nothing here touches it afterwards.
void onOpenActivated(GtkMenuItem*, gpointer data) {
  const auto open = static_cast<TrayIcon*>(data)->events.openRequested;
  if (open)
    open();
}

void onExitActivated(GtkMenuItem*, gpointer data) {
  // Copied before the call for the same reason as in onOpenActivated.
  const auto exit = static_cast<TrayIcon*>(data)->events.exitRequested;
  if (exit)
    exit();
}

// Returns the item so the caller can make it the indicator's secondary-activate target.
GtkWidget* addMenuItem(GtkWidget* menu, const char* label, GCallback activated, TrayIcon* icon) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", activated, icon);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

void TrayIconDeleter::operator()(TrayIcon* icon) const {
  if (icon == nullptr)
    return;
  app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_PASSIVE);
  GList* items = gtk_container_get_children(GTK_CONTAINER(icon->menu));
  for (GList* item = items; item != nullptr; item = item->next)
    g_signal_handlers_disconnect_by_data(item->data, icon);
  g_list_free(items);
  g_object_unref(icon->indicator);
  gtk_widget_destroy(icon->menu);
  g_object_unref(icon->menu);
  delete icon;
}

// The icon keeps ownership; the deleter unrefs this indicator, so callers must not.
AppIndicator* trayIndicator(TrayIcon& icon) {
  return icon.indicator;
}

TrayIconHandle createTrayIcon(const std::string& id, const std::string& icon,
                              const std::string& tooltip, TrayEvents events) {
  TrayIconHandle tray(new TrayIcon);
  tray->events = std::move(events);
  tray->indicator =
      app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  tray->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  GtkWidget* open =
      addMenuItem(tray->menu, "Open launcher", G_CALLBACK(onOpenActivated), tray.get());
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), gtk_separator_menu_item_new());
  addMenuItem(tray->menu, "Exit", G_CALLBACK(onExitActivated), tray.get());
  gtk_widget_show_all(tray->menu);

  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  // Secondary activation of the indicator runs the same handler as the first menu item.
  app_indicator_set_secondary_activate_target(tray->indicator, open);
  app_indicator_set_title(tray->indicator, tooltip.c_str());
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

void setTrayTooltip(TrayIcon& icon, const std::string& tooltip) {
  app_indicator_set_title(icon.indicator, tooltip.c_str());
}

bool trayHostPresent() {
  // The shared session connection, released again right after the call.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return false;
  // One call answers both questions: it fails at once when nobody owns the watcher's name,
  // and no service is started for it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr)
    return false;
  GVariant* registered = nullptr;
  g_variant_get(reply, "(v)", &registered);
  // A property that is not a boolean counts as no host.
  const bool present =
      g_variant_is_of_type(registered, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(registered);
  g_variant_unref(registered);
  g_variant_unref(reply);
  return present;
}

}  // namespace duskmere::platform
