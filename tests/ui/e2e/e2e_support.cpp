/*
 * Test support for the launcher's end-to-end tests: two loopback HTTP recorders, process and
 * window helpers, and setup for an installed launcher home and a published game. UpdateHost binds
 * the build's update port. It serves the published tree and files each page report by page name
 * and sequence number. It also hands queued commands to the driven page one at a time, all under
 * one mutex shared with the test thread. ProbeRecorder takes any free port and keeps raw reports
 * in arrival order. The remaining functions spawn and reap processes, run shell tools such as
 * dunst, xwininfo and ImageMagick, and drive the demo web host script.
 */
#include "e2e_support.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "config/constants.h"
#include "config/folders.h"
#include "duskmere-publish/publishing.h"
#include "support/temp_folder.h"
#include "support/wait.h"

extern char** environ;

namespace duskmere::e2e {

using namespace std::chrono_literals;

// The digits after the last ':' of kPatchHost; a host ending in ":8123" gives 8123, and text that
// is not a number gives 0.
const int kUpdatePort = std::atoi(kPatchHost.substr(kPatchHost.rfind(':') + 1).c_str());

UpdateHost::UpdateHost(const std::filesystem::path& root) {
  // Connections of an earlier server on the port may linger in TIME_WAIT. No port sharing
  // (the library's default): a second server on the port must fail to listen, not take
  // half of the launcher's requests.
  server_.set_socket_options([](socket_t socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_.set_mount_point("/autopatcher", root.string());
  // Group 1 is the optional lower-case page name (empty when absent, so such reports file under
  // ""), group 2 the call's sequence number, group 3 the function name.
  server_.Get(R"((?:/([a-z]+))?/record/(\d+)/([^?]*))", [this](const httplib::Request& request,
                                                               httplib::Response& response) {
    std::lock_guard lock(recordsLock_);
    std::string argument;
    // Each parameter overwrites the one before, so only the last in iteration order becomes the
    // argument.
    for (const auto& [key, value] : request.params)
      argument = key + value;
    // A repeated sequence number for the same page replaces the earlier call.
    records_[request.matches[1]][std::stoi(request.matches[2])] = {request.matches[3], argument};
    response.status = 204;
  });
  // The driven page asks for its next command with a script request; the answer is a script
  // that posts it, or an empty one.
  server_.Get(R"((?:/([a-z]+))?/command/(\d+))",
              [this](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard lock(recordsLock_);
                std::vector<std::string>& queued = commands_[request.matches[1]];
                std::string script;
                if (!queued.empty()) {
                  // Each entry is already "'command',payload" as built by send, so this yields
                  // duskmereTestSend('cmd',{...}); commands leave in the order they were queued.
                  script = "duskmereTestSend(" + queued.front() + ");";
                  queued.erase(queued.begin());
                }
                response.set_content(script, "text/javascript");
              });
}

UpdateHost::~UpdateHost() {
  // The thread exists only after a successful listen; stop ends listen_after_bind so the join can
  // return.
  server_.stop();
  if (thread_.joinable())
    thread_.join();
}

bool UpdateHost::listen() {
  // Binding here, before the thread starts, lets a taken port show up as a false return instead of
  // failing silently on the server thread.
  if (!server_.bind_to_port("127.0.0.1", kUpdatePort))
    return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  return true;
}

std::vector<UpdateHost::Call> UpdateHost::records(const std::string& page) {
  std::lock_guard lock(recordsLock_);
  std::vector<Call> ordered;
  // The inner map is ordered by sequence number, so calls come out in the page's order even when
  // the requests arrived out of order; an unknown page gets an empty entry and an empty result.
  for (const auto& [sequence, call] : records_[page])
    ordered.push_back(call);
  return ordered;
}

bool UpdateHost::recorded(const std::string& name, const std::string& page) {
  std::lock_guard lock(recordsLock_);
  int expected = 0;
  for (const auto& [sequence, call] : records_[page]) {
    // A gap stops the walk: with sequences 0, 1, 3 and `name` at 3, the check at 3 expects 2 and
    // returns false until call 2 arrives.
    if (sequence != expected++)
      return false;
    if (call.first == name)
      return true;
  }
  return false;
}

void UpdateHost::send(const std::string& page, const std::string& command,
                      const std::string& payload) {
  std::lock_guard lock(recordsLock_);
  commands_[page].push_back("'" + command + "'," + payload);
}

bool waitFor(const std::function<bool()>& done) {
  return test::waitUntil(done);
}

pid_t startLauncher(const std::filesystem::path& exe, const std::vector<std::string>& arguments) {
  // argv[0] is the executable's own path; the casts only fit posix_spawn's signature, and the
  // strings stay alive in `exe` and `arguments` for the call.
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The child inherits the current environment, so variables a test set beforehand reach the
  // launcher.
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

std::optional<int> exitCodeOf(pid_t pid) {
  int status = 0;
  // WNOHANG returns 0 while the child runs; a successful wait reaps it, so a later call for the
  // same pid no longer reports the code.
  if (waitpid(pid, &status, WNOHANG) != pid)
    return std::nullopt;
  // A signal death maps to 128 plus the signal number, as shells report it: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::vector<std::string> result;
  if (!std::filesystem::exists(file))
    return result;
  std::istringstream in(test::readFile(file));
  // A final newline does not add an empty last line.
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

int freePort() {
  // Binding port 0 makes the kernel pick a free port, which getsockname then reveals; the probe is
  // closed before returning, so the port is only free at that moment, and 0 means the probe
  // failed.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(probe);
  return port;
}

int portOf(const std::string& host, int otherwise) {
  const auto colon = host.rfind(':');
  // A host without a colon gives `otherwise`; non-numeric text after the colon makes stoi throw.
  return colon == std::string::npos ? otherwise : std::stoi(host.substr(colon + 1));
}

pid_t startNotificationRecorder(const std::filesystem::path& folder,
                                const std::filesystem::path& record) {
  const std::filesystem::path script = folder / "record-notification.sh";
  // dunst runs the script with the notification in DUNST_* variables; each run appends one line.
  test::writeFile(script,
                  "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$DUNST_APP_NAME\" \"$DUNST_SUMMARY\" "
                  "\"$DUNST_BODY\" >> '" +
                      record.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::filesystem::path config = folder / "dunstrc";
  // The rule matches every summary, so every notification runs the script.
  test::writeFile(config, "[record]\n    summary = \"*\"\n    script = " + script.string() + "\n");
  char* argv[] = {const_cast<char*>("dunst"), const_cast<char*>("-config"),
                  const_cast<char*>(config.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawnp finds dunst on PATH.
  if (posix_spawnp(&pid, "dunst", nullptr, nullptr, argv, environ) != 0)
    return -1;
  // dunst only counts as started once it owns the notifications bus name; otherwise it is ended
  // and reaped so no stray service is left behind.
  const bool owned = waitFor([] {
    const auto answer = commandOutput(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications");
    return answer && answer->find("true") != std::string::npos;
  });
  if (!owned) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

std::optional<std::string> commandOutput(const std::string& command) {
  // The pclose deleter closes the pipe on the early return; release hands it over below so the
  // exit status can be read without closing twice.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe)
    return std::nullopt;
  std::string output;
  char buffer[4096];
  for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    output.append(buffer, read);
  // A nonzero status discards whatever the command printed.
  if (pclose(pipe.release()) != 0)
    return std::nullopt;
  return output;
}

int windowInfoField(const std::string& report, const std::string& label) {
  const size_t at = report.find(label);
  // atoi skips the spaces after the label and stops at the first non-digit: "  Width: 800" gives
  // 800.
  return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + label.size());
}

int windowScreenshot(const std::string& windowInfo, const std::string& file) {
  // Built as WIDTHxHEIGHT+X+Y, e.g. 800x600+10+20; a missing field shows up as -1 in the geometry.
  const std::string geometry =
      std::to_string(windowInfoField(windowInfo, "Width:")) + "x" +
      std::to_string(windowInfoField(windowInfo, "Height:")) + "+" +
      std::to_string(windowInfoField(windowInfo, "Absolute upper-left X:")) + "+" +
      std::to_string(windowInfoField(windowInfo, "Absolute upper-left Y:"));
  // The root window is cropped to the window's area, so anything on top of it is captured too;
  // +repage drops the crop offset from the PNG.
  if (!commandOutput("import-im6.q16 -window root -crop " + geometry + " +repage '" + file + "'"))
    return -1;
  // %k prints the number of unique colours.
  const auto colours = commandOutput("convert-im6.q16 '" + file + "' -format %k info:");
  return colours ? std::atoi(colours->c_str()) : -1;
}

int settledWindowScreenshot(const std::string& title, const std::string& file, int least) {
  int colours = -1;
  waitFor([&] {
    // `before` is -1 on the first poll, so at least two shots are taken; counts 1800, 2500, 2600,
    // 2590 with least 2000 stop at 2590.
    const int before = colours;
    const auto window = commandOutput("xwininfo -name '" + title + "'");
    colours = window ? windowScreenshot(*window, file) : -1;
    return colours > least && colours <= before;
  });
  // If the wait times out, the count of the last shot is still returned, not -1.
  return colours;
}

std::filesystem::path installLauncherHome(const std::filesystem::path& root,
                                          test::ScopedEnvironment& environment,
                                          const std::filesystem::path& launcherExe) {
  for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    std::filesystem::create_directories(root / "user" / folder);
    // Each variable points at a folder of its own under root/user.
    environment.set(folder, (root / "user" / folder).string());
  }
  const std::filesystem::path appFolder = root / "Duskmere";
  std::filesystem::create_directories(appFolder);
  // Default copy options make this throw when the target already exists, so each root takes one
  // home.
  std::filesystem::copy_file(launcherExe, appFolder / "DuskmereAutopatcher");
  // The empty marker file is what makes the folder an installed home.
  test::writeFile(appFolder / ".duskmere_home", "");
  return appFolder;
}

std::string publishGame(const std::filesystem::path& source, const std::filesystem::path& hostRoot,
                        std::int32_t launcherVersion, const std::filesystem::path& launcherFile) {
  publishing::FilesOptions files;
  files.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  files.source = source;
  files.root = hostRoot;
  files.version = 105;
  // Published twice, first as the version and then as the base package; the first failure's error
  // is returned at once.
  for (const bool base : {false, true}) {
    files.base = base;
    if (const publishing::PublishResult published = publishing::publishFiles(files); !published.ok)
      return published.error;
  }
  publishing::LatestOptions latest;
  latest.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  latest.root = hostRoot;
  latest.gameVersion = 105;
  latest.baseVersion = 105;
  latest.launcherVersion = launcherVersion;
  latest.launcherFile = launcherFile;
  const publishing::PublishResult published = publishing::publishLatest(latest);
  return published.ok ? std::string() : published.error;
}

ProbeRecorder::ProbeRecorder(const std::string& path) {
  server_.Get(path, [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard guard(lock_);
    // Only the first parameter's key is kept and its value is ignored; a request without
    // parameters records "".
    reports_.push_back(request.params.empty() ? "" : request.params.begin()->first);
    response.status = 204;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waiting for the server to run keeps base() from handing out an address before the server is
  // up.
  while (!server_.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ProbeRecorder::~ProbeRecorder() {
  server_.stop();
  // The thread is always started by the constructor, so the join is unconditional.
  thread_.join();
}

std::string ProbeRecorder::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ProbeRecorder::all() {
  std::lock_guard guard(lock_);
  return reports_;
}

std::string ProbeRecorder::last() {
  std::lock_guard guard(lock_);
  return reports_.empty() ? std::string() : reports_.back();
}

void ProbeRecorder::clear() {
  std::lock_guard guard(lock_);
  reports_.clear();
}

void placeProductPageWithProbe(const std::filesystem::path& pageFolder,
                               const std::filesystem::path& appFolder, const std::string& probe) {
  std::filesystem::remove_all(appFolder / "ui");
  std::filesystem::create_directories(appFolder / "ui");
  std::filesystem::copy(pageFolder, appFolder / "ui", std::filesystem::copy_options::recursive);
  std::string page = test::readFile(pageFolder / "launcher.html");
  // The last "</body>" (7 characters) is replaced whole, so `probe` must bring its own closing
  // tag; a page without one makes replace throw std::out_of_range.
  page.replace(page.rfind("</body>"), 7, probe);
  test::writeFile(appFolder / "ui/launcher.html", page);
  // A folder at the extracted page's path blocks the launcher from writing it there, so it takes
  // the copy beside it.
  std::filesystem::create_directories(uiDir() / "ui/launcher.html");
}

std::string DemoWebHost::start(const std::filesystem::path& buildFolder,
                               const std::filesystem::path& root, const std::string& extraOptions) {
  // Paths are single-quoted for the shell; `extraOptions` are appended unquoted.
  options_ = " --build '" + buildFolder.string() + "' --state '" + (root / "web-host").string() +
             "' --update-root '" + (root / "host").string() + "' " + extraOptions;
  log_ = root / "web-host.log";
  // On failure the log is returned and running_ stays false, so stop and the destructor run no
  // stop command.
  if (std::system(command("start").c_str()) != 0)
    return test::readFile(log_);
  running_ = true;
  return "";
}

void DemoWebHost::stop() {
  if (running_)
    std::system(command("stop").c_str());
  running_ = false;
}

std::string DemoWebHost::command(const std::string& verb) const {
  // ">" truncates the log on every command, so stop's output replaces start's.
  return "bash '" + std::string(DUSKMERE_SOURCE_DIR) + "/scripts/demo-service/web-host.sh' " +
         verb + options_ + " >'" + log_.string() + "' 2>&1";
}

}  // namespace duskmere::e2e
