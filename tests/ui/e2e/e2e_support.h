// What the end-to-end tests share: the update host on the port the build names, which also
// records what the test pages report and hands commands to the driven test page, and the
// helpers that start and watch the launcher process and its window.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <cstdint>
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

namespace duskmere::e2e {

// The port of the update host the launcher is built for.
extern const int kUpdatePort;

// Serves the published tree under /autopatcher and records what the test pages report. Each
// page reports under a name of its own (the path its recorder address adds, empty for none),
// and the driven test page takes its commands from here.
class UpdateHost {
 public:
  using Call = std::pair<std::string, std::string>;  // function, argument

  explicit UpdateHost(const std::filesystem::path& root);
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  // False when the port is taken.
  bool listen();
  // Calls in the order the page received them.
  std::vector<Call> records(const std::string& page = {});
  // True once `name` arrived and every call before it too: the page reports each call on a
  // request of its own, so they may reach the server out of order.
  bool recorded(const std::string& name, const std::string& page = {});
  // Queues a command for the driven test page `page`: its "cmd" and its payload's JSON text.
  void send(const std::string& page, const std::string& command, const std::string& payload = "{}");

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex recordsLock_;
  std::map<std::string, std::map<int, Call>> records_;
  std::map<std::string, std::vector<std::string>> commands_;
};

// A loopback server that collects what a script added to the page reports: each request to
// `path` carries one report as its first query parameter.
class ProbeRecorder {
 public:
  explicit ProbeRecorder(const std::string& path);
  ~ProbeRecorder();
  ProbeRecorder(const ProbeRecorder&) = delete;
  ProbeRecorder& operator=(const ProbeRecorder&) = delete;

  std::string base() const;
  std::vector<std::string> all();
  // The latest report, or "" before the first.
  std::string last();
  void clear();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::vector<std::string> reports_;
};

// The product page of `pageFolder` placed beside the launcher in `appFolder`, with `probe`
// (a script, then "</body>") in place of its closing tag; the extracted copy is kept from being
// written so that the launcher takes this one.
void placeProductPageWithProbe(const std::filesystem::path& pageFolder,
                               const std::filesystem::path& appFolder, const std::string& probe);

// Polls `done` until it holds or the shared event limit has passed; its last answer.
bool waitFor(const std::function<bool()>& done);

pid_t startLauncher(const std::filesystem::path& exe, const std::vector<std::string>& arguments);

// The exit code once the process has ended, or nothing while it still runs.
std::optional<int> exitCodeOf(pid_t pid);

std::vector<std::string> lines(const std::filesystem::path& file);

// A loopback port nothing listens on right now.
int freePort();

// The port of a "host[:port]" build constant, or `otherwise` when it names none.
int portOf(const std::string& host, int otherwise);

// Starts a notification service on the session bus that appends one "app|title|text" line per
// notification to `record`; its process id, or -1 when it did not take the bus name.
pid_t startNotificationRecorder(const std::filesystem::path& folder,
                                const std::filesystem::path& record);

// What a shell command printed, or nothing when it failed.
std::optional<std::string> commandOutput(const std::string& command);

// The number after `label` in xwininfo's report.
int windowInfoField(const std::string& report, const std::string& label);

// Writes the window that xwininfo reported on to `file` as PNG and returns how many colours
// it holds, or -1 when that failed.
int windowScreenshot(const std::string& windowInfo, const std::string& file);

// Writes the window titled `title` to `file` as PNG once its paint has settled: more than
// `least` colours, and no more than the shot before (pictures, fonts and transitions still
// under way add colours). The colours of the last shot taken, or -1.
int settledWindowScreenshot(const std::string& title, const std::string& file, int least);

// User folders of the test's own under root/user, which its launchers inherit (the wrapper's
// runtime folder stays, for the instance lock), and `launcherExe` copied into root/Duskmere as
// an installed launcher home, which is returned.
std::filesystem::path installLauncherHome(const std::filesystem::path& root,
                                          test::ScopedEnvironment& environment,
                                          const std::filesystem::path& launcherExe);

// The files of `source` published into `hostRoot` as game version 105, also as the base
// package a fresh folder installs from, with a record that announces `launcherVersion` (and
// its build `launcherFile`, when given), signed with the development key. Empty when it
// worked, else why not.
std::string publishGame(const std::filesystem::path& source, const std::filesystem::path& hostRoot,
                        std::int32_t launcherVersion = 212,
                        const std::filesystem::path& launcherFile = {});

// The demo web host (nginx: the update host and the TLS service host) for the build in a build
// folder, with its state and log below a test's root folder, serving the game published in
// `root / "host"`. Stopped when destroyed, if it still runs.
class DemoWebHost {
 public:
  DemoWebHost() = default;
  ~DemoWebHost() { stop(); }
  DemoWebHost(const DemoWebHost&) = delete;
  DemoWebHost& operator=(const DemoWebHost&) = delete;

  // `extraOptions` go to the script as they stand. Empty when it runs, else its log.
  std::string start(const std::filesystem::path& buildFolder, const std::filesystem::path& root,
                    const std::string& extraOptions = "");
  void stop();

 private:
  std::string command(const std::string& verb) const;

  std::string options_;
  std::filesystem::path log_;
  bool running_ = false;
};

}  // namespace duskmere::e2e
