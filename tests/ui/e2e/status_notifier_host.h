// A tray as desktops host one: it owns the status-notifier watcher name on the session bus,
// learns of the icons that register there, and clicks their menu entries the way a tray
// host does, through each icon's exported menu.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace duskmere::test {

class StatusNotifierHost {
 public:
  StatusNotifierHost();
  ~StatusNotifierHost();
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  // False when the watcher name could not be taken (no session bus, or another tray owns it).
  bool watching() const { return watching_; }

  // Waits for an icon to register; false when none did within `limit`.
  bool waitForItem(std::chrono::milliseconds limit = kEventLimit);

  // The labels of the first registered icon's menu entries, separators left out.
  std::vector<std::string> menuLabels();

  // Clicks the entry labelled `label` in the first registered icon's menu.
  bool clickMenuEntry(const std::string& label);

 private:
  struct Item {
    std::string busName;
    std::string objectPath;
  };
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer self);
  void serve(std::promise<bool>& started);
  struct Menu {
    std::string busName;
    std::string path;
    std::vector<std::pair<int, std::string>> entries;  // (id, label), separators left out
  };
  bool firstItem(Item& item);
  // The first registered icon's menu; no entries when the icon exports no menu.
  Menu firstItemMenu();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool watching_ = false;
  std::mutex itemsLock_;
  std::vector<Item> items_;
  std::thread thread_;
};

}  // namespace duskmere::test
