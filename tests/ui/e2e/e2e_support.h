// What the end-to-end tests share: the loopback update host the launcher build talks to, the
// launcher started as its own process, and a launcher home in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace duskmere::test {

namespace fs = std::filesystem;

// The port of the update host the launcher was built to use.
int updateHostPort();

// Serves the published tree under /autopatcher and records what the test page reports.
class UpdateHost {
 public:
  explicit UpdateHost(const fs::path& root) {
    // Connections of an earlier server on the port may linger in TIME_WAIT. No port sharing
    // (the library's default): a second server on the port must fail to listen, not take
    // half of the launcher's requests.
    server_.set_socket_options([](socket_t socket) {
      const int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.set_mount_point("/autopatcher", root.string());
    server_.Get(R"(/record/(\d+)/([^?]*))",
                [this](const httplib::Request& request, httplib::Response& response) {
                  std::lock_guard lock(recordsLock_);
                  std::string argument;
                  for (const auto& [key, value] : request.params)
                    argument = key + value;
                  records_[std::stoi(request.matches[1])] = {request.matches[2], argument};
                  response.status = 204;
                });
  }
  ~UpdateHost() {
    server_.stop();
    if (thread_.joinable())
      thread_.join();
  }
  bool listen() {
    if (!server_.bind_to_port("127.0.0.1", updateHostPort()))
      return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }
  // Calls in the order the page received them.
  std::vector<std::pair<std::string, std::string>> records() {
    std::lock_guard lock(recordsLock_);
    std::vector<std::pair<std::string, std::string>> ordered;
    for (const auto& [sequence, call] : records_)
      ordered.push_back(call);
    return ordered;
  }
  // True once `name` arrived and every call before it too: the page reports each call on a
  // request of its own, so they may reach the server out of order.
  bool recorded(const std::string& name) {
    std::lock_guard lock(recordsLock_);
    int expected = 0;
    for (const auto& [sequence, call] : records_) {
      if (sequence != expected++)
        return false;
      if (call.first == name)
        return true;
    }
    return false;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex recordsLock_;
  std::map<int, std::pair<std::string, std::string>> records_;
};

// Polls `done` until it holds, for a bound only a broken build reaches.
bool waitFor(const std::function<bool()>& done);

pid_t startLauncher(const fs::path& exe, const std::vector<std::string>& arguments);

// The exit code once the process has ended, or nothing while it still runs.
std::optional<int> exitCodeOf(pid_t pid);

std::vector<std::string> lines(const fs::path& file);

// What a shell command printed, or nothing when it failed.
std::optional<std::string> commandOutput(const std::string& command);

// The number after `label` in xwininfo's report.
int windowInfoField(const std::string& report, const std::string& label);

// Writes the window that xwininfo reported on to `file` as PNG and returns how many colours
// it holds, or -1 when that failed.
int windowScreenshot(const std::string& windowInfo, const std::string& file);

class LauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The recording test page in place of the product page.
  void useTestPage();
  // Publishes the files of root/build as game version 105, signed with the development key,
  // with the base package a fresh folder installs from, and a record that announces
  // `launcherVersion` (with the build `launcherFile`, when given).
  void publishGame(std::int32_t launcherVersion = 212, const fs::path& launcherFile = {});

  TempFolder root;
  ScopedEnvironment environment;
  fs::path appFolder;
  std::vector<pid_t> started;
};

}  // namespace duskmere::test
