#include "e2e_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>

#include "config/constants.h"
#include "config/folders.h"
#include "duskmere-publish/publishing.h"

extern char** environ;

namespace duskmere::test {

using namespace std::chrono_literals;

int updateHostPort() {
  const size_t colon = kPatchHost.rfind(':');
  return colon == std::string::npos ? 80 : std::atoi(kPatchHost.c_str() + colon + 1);
}

bool waitFor(const std::function<bool()>& done) {
  // A generous bound: only a broken build waits this long.
  for (int i = 0; i < 1200; ++i) {
    if (done())
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

pid_t startLauncher(const fs::path& exe, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

std::optional<int> exitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid)
    return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> result;
  if (!fs::exists(file))
    return result;
  std::istringstream in(test::readFile(file));
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

std::optional<std::string> commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe)
    return std::nullopt;
  std::string output;
  char buffer[4096];
  for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    output.append(buffer, read);
  if (pclose(pipe.release()) != 0)
    return std::nullopt;
  return output;
}

int windowInfoField(const std::string& report, const std::string& label) {
  const size_t at = report.find(label);
  return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + label.size());
}

int windowScreenshot(const std::string& windowInfo, const std::string& file) {
  const std::string geometry =
      std::to_string(windowInfoField(windowInfo, "Width:")) + "x" +
      std::to_string(windowInfoField(windowInfo, "Height:")) + "+" +
      std::to_string(windowInfoField(windowInfo, "Absolute upper-left X:")) + "+" +
      std::to_string(windowInfoField(windowInfo, "Absolute upper-left Y:"));
  if (!commandOutput("import-im6.q16 -window root -crop " + geometry + " +repage '" + file + "'"))
    return -1;
  const auto colours = commandOutput("convert-im6.q16 '" + file + "' -format %k info:");
  return colours ? std::atoi(colours->c_str()) : -1;
}

void LauncherEndToEnd::SetUp() {
  // User folders of each test's own, which its launcher inherits (a launcher remembers its
  // game folder); the wrapper's runtime folder stays, for the instance lock.
  for (const char* folder : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    fs::create_directories(root / "user" / folder);
    environment.set(folder, (root / "user" / folder).string());
  }
  appFolder = root / "Duskmere";
  fs::create_directories(appFolder);
  fs::copy_file(DUSKMERE_LAUNCHER_EXE, appFolder / "DuskmereAutopatcher");
  writeFile(appFolder / ".duskmere_home", "");
  environment.set("DUSKMERE_OPEN_URI_LOG", (root / "opened.log").string());
  environment.set("DUSKMERE_MESSAGE_LOG", (root / "messages.log").string());
}

void LauncherEndToEnd::useTestPage() {
  std::string page = readFile(DUSKMERE_TEST_PAGE);
  page.replace(page.find("RECORDER_BASE"), 13,
               "http://127.0.0.1:" + std::to_string(updateHostPort()));
  fs::create_directories(appFolder / "ui");
  writeFile(appFolder / "ui/launcher.html", page);
  // The extracted product page cannot be written, so the launcher takes the page beside it.
  fs::create_directories(uiDir() / "ui/launcher.html");
}

void LauncherEndToEnd::publishGame(std::int32_t launcherVersion, const fs::path& launcherFile) {
  publishing::FilesOptions files;
  files.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  files.source = root / "build";
  files.root = root / "host";
  files.version = 105;
  ASSERT_TRUE(publishing::publishFiles(files).ok);
  files.base = true;
  ASSERT_TRUE(publishing::publishFiles(files).ok);
  publishing::LatestOptions latest;
  latest.keyFile = DUSKMERE_DEV_PRIVATE_KEY_FILE;
  latest.root = root / "host";
  latest.gameVersion = 105;
  latest.baseVersion = 105;
  latest.launcherVersion = launcherVersion;
  latest.launcherFile = launcherFile;
  const publishing::PublishResult published = publishing::publishLatest(latest);
  ASSERT_TRUE(published.ok) << published.error;
}

void LauncherEndToEnd::TearDown() {
  for (pid_t pid : started)
    if (!exitCodeOf(pid)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
}

}  // namespace duskmere::test
