/*
 * Stands in for the desktop's StatusNotifierWatcher on the session bus so tests can see the
 * launcher's tray icon and drive its menu. A background thread with its own GLib main context
 * takes the watcher name, records each icon that registers, and answers the watcher's properties
 * from that list. The constructor blocks until that thread knows whether it owns the name, and the
 * destructor stops the loop through the same context before joining. The bus thread and the test
 * share the item list under itemsLock_, while menu reads and clicks are plain D-Bus calls made
 * from the test's thread on the shared connection.
 */
#include "status_notifier_host.h"

namespace duskmere::test {
namespace {

// A launcher busy on a loaded machine may take a while to answer, but it does answer.
constexpr int kCallLimitMs = static_cast<int>(kEventLimit.count());
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
  </interface>
</node>)";

// Lets Variant own one GVariant reference, which suits the owned values returned by
// g_dbus_connection_call_sync, g_variant_get_child_value and g_variant_get_variant below.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace

StatusNotifierHost::StatusNotifierHost() {
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  thread_ = std::thread([this, &started] { serve(started); });
  // Blocks until serve has set the promise, so the local `started` that the thread holds by
  // reference outlives its only use; loop_ is assigned before set_value, so it is visible here and
  // in the destructor.
  watching_ = result.get();
}

StatusNotifierHost::~StatusNotifierHost() {
  // loop_ stays null when the name was not owned; serve then ends on its own and the join alone is
  // enough.
  if (loop_ != nullptr)
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          // Runs on the serve thread's context, since g_main_context_invoke dispatches there, so
          // the loop is quit from its own thread.
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  thread_.join();
}

// The watcher's calls are dispatched on this thread's own context, away from the test's.
void StatusNotifierHost::serve(std::promise<bool>& started) {
  context_ = g_main_context_new();
  // Pushed before registering the object because GDBus dispatches an object's method and property
  // callbacks on the thread-default context current at registration.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  guint registration = 0;
  bool owned = false;
  if (connection_ != nullptr) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Static because GDBus keeps the vtable pointer for as long as the object is registered; the
    // null set_property leaves every property read-only.
    static const GDBusInterfaceVTable vtable{
        &StatusNotifierHost::onMethodCall, &StatusNotifierHost::onGetProperty, nullptr, {}};
    registration = g_dbus_connection_register_object(connection_, kWatcherPath, node->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kWatcherName, 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      owned = answer == 1;  // primary owner
      g_variant_unref(reply);
    }
  }
  g_clear_error(&error);
  if (owned)
    loop_ = g_main_loop_new(context_, FALSE);
  // Answered before the loop runs so the constructor can return; a false answer means the thread
  // skips the loop and releases the bus at once.
  started.set_value(owned);
  if (loop_ != nullptr) {
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
  }
  if (registration != 0)
    g_dbus_connection_unregister_object(connection_, registration);
  g_clear_object(&connection_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void StatusNotifierHost::onMethodCall(GDBusConnection*, const gchar* sender, const gchar*,
                                      const gchar*, const gchar* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer self) {
  auto* host = static_cast<StatusNotifierHost*>(self);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An icon names either its object path on the caller's connection or a bus name of its own.
    Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
    std::lock_guard lock(host->itemsLock_);
    host->items_.push_back(item);
  }
  // Every method, including RegisterStatusNotifierHost, gets an empty reply, so no caller waits
  // out a timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierHost::onGetProperty(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar* property, GError**,
                                            gpointer self) {
  auto* host = static_cast<StatusNotifierHost*>(self);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0)
    return g_variant_new_int32(0);
  // Only RegisteredStatusNotifierItems is left, reported as bus name and object path joined into
  // one string per item.
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  std::lock_guard lock(host->itemsLock_);
  for (const Item& item : host->items_)
    g_variant_builder_add(&names, "s", (item.busName + item.objectPath).c_str());
  return g_variant_builder_end(&names);
}

bool StatusNotifierHost::waitForItem(std::chrono::milliseconds limit) {
  Item item;
  // The copied item is thrown away; only whether one exists matters to the polling.
  return waitUntil([&] { return firstItem(item); }, limit);
}

bool StatusNotifierHost::firstItem(Item& item) {
  std::lock_guard lock(itemsLock_);
  if (items_.empty())
    return false;
  item = items_.front();
  return true;
}

StatusNotifierHost::Menu StatusNotifierHost::firstItemMenu() {
  Menu result;
  Item item;
  // An empty Menu, with no entries, is the answer when the bus is missing or no icon has
  // registered yet.
  if (connection_ == nullptr || !firstItem(item))
    return result;
  result.busName = item.busName;
  Variant menu(g_dbus_connection_call_sync(
      connection_, item.busName.c_str(), item.objectPath.c_str(), "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr));
  if (!menu)
    return result;
  Variant path;
  {
    GVariant* boxed = nullptr;
    g_variant_get(menu.get(), "(v)", &boxed);
    path.reset(boxed);
  }
  // The Menu property must be an object path; any other type ends the read with no entries.
  if (!g_variant_is_of_type(path.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return result;
  result.path = g_variant_get_string(path.get(), nullptr);
  const gchar* wanted[] = {"label", "type", nullptr};
  Variant layout(g_dbus_connection_call_sync(
      connection_, item.busName.c_str(), result.path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, wanted), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr));
  if (!layout)
    return result;
  // The reply is (u(ia{sv}av)): child 1 is the root node, and child 2 of that node holds its
  // children, each boxed in a variant; only this top level is walked.
  Variant root(g_variant_get_child_value(layout.get(), 1));
  Variant children(g_variant_get_child_value(root.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    Variant boxed(g_variant_get_child_value(children.get(), i));
    Variant child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    Variant properties(g_variant_get_child_value(child.get(), 1));
    g_variant_get_child(child.get(), 0, "i", &id);
    const gchar* type = nullptr;
    // Separators are skipped, and so is any entry without a label.
    if (g_variant_lookup(properties.get(), "type", "&s", &type) &&
        g_strcmp0(type, "separator") == 0)
      continue;
    const gchar* label = nullptr;
    if (g_variant_lookup(properties.get(), "label", "&s", &label))
      result.entries.emplace_back(id, label);
  }
  return result;
}

std::vector<std::string> StatusNotifierHost::menuLabels() {
  std::vector<std::string> labels;
  for (const auto& entry : firstItemMenu().entries)
    labels.push_back(entry.second);
  return labels;
}

bool StatusNotifierHost::clickMenuEntry(const std::string& label) {
  const Menu menu = firstItemMenu();
  for (const auto& [id, entryLabel] : menu.entries) {
    if (entryLabel != label)
      continue;
    // Trays expect no answer: an icon whose click ends its program may never send one.
    g_dbus_connection_call(connection_, menu.busName.c_str(), menu.path.c_str(),
                           "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Only the first matching label is clicked; the flush pushes the Event out before returning,
    // and its result becomes the answer.
    return g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  return false;
}

}  // namespace duskmere::test
