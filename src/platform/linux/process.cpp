/*
 * Starts child processes with posix_spawn and reaps them. spawn builds argv and an environment
 * from environ with the command's variables laid over it. It then sets the folder, the signal
 * reset and optionally a new session, and calls posix_spawnp for a bare name and posix_spawn for a
 * path. startProcess leaves the returned id to the caller's waitForProcess, while startDetached
 * hands it to a detached thread. windowsProgramCommand chooses between running the file directly
 * and running it through Wine.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace duskmere::platform {
namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The launcher's environment with `extra` set over it.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // Without '=', find gives npos and the whole entry is the name.
    const std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    // Any extra pair of the same name drops the inherited entry, and the extras are appended
    // after, so FOO=1 inherited with extra {FOO, 2} leaves only FOO=2, at the end.
    for (const auto& [extraName, value] : extra)
      replaced = replaced || extraName == name;
    if (!replaced)
      variables.push_back(variable);
  }
  for (const auto& [name, value] : extra)
    variables.push_back(name + "=" + value);
  return variables;
}

std::optional<ProcessId> spawn(const ProgramCommand& command,
                               const std::filesystem::path& workingFolder, bool ownSession) {
  if (command.program.empty())
    return std::nullopt;
  // The child changes folder before it starts the program: a relative path must not move.
  const bool searchPath = !command.program.has_parent_path();
  const std::string program =
      searchPath ? command.program.string() : std::filesystem::absolute(command.program).string();
  std::vector<char*> argv;
  // The char pointers borrow from program, command and variables, which all outlive the spawn
  // call; the casts only satisfy the C signature.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : command.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> variables = childEnvironment(command.environment);
  std::vector<char*> envp;
  for (const auto& variable : variables)
    envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  SpawnActions actions;
  if (!workingFolder.empty() &&
      posix_spawn_file_actions_addchdir_np(&actions.actions, workingFolder.c_str()) != 0)
    return std::nullopt;
  SpawnAttributes attributes;
  // The child must not inherit signals the launcher blocks or ignores.
  sigset_t signals;
  // The empty set given as the mask leaves no signal blocked, and the full set given as defaults
  // resets each signal's action; both take effect only through the flags set below.
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes.attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes.attributes, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownSession)
    flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes.attributes, flags);

  pid_t pid = -1;
  // glibc reports a failed exec (missing program, no execute bit) as the spawn's result.
  const int result = searchPath ? posix_spawnp(&pid, program.c_str(), &actions.actions,
                                               &attributes.attributes, argv.data(), envp.data())
                                : posix_spawn(&pid, program.c_str(), &actions.actions,
                                              &attributes.attributes, argv.data(), envp.data());
  if (result != 0)
    return std::nullopt;
  return ProcessId{pid};
}

// Executable here: the execute bit for us and an ELF or "#!" header.
bool isNativeExecutable(const std::filesystem::path& file) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file is judged by its target.
  if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  if (access(file.c_str(), X_OK) != 0)
    return false;
  const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return false;
  std::array<char, 4> header{};
  const ssize_t count = read(descriptor, header.data(), header.size());
  close(descriptor);
  if (count >= 4 && header[0] == '\x7f' && header[1] == 'E' && header[2] == 'L' && header[3] == 'F')
    return true;
  // A read of two or three bytes can still match "#!".
  return count >= 2 && header[0] == '#' && header[1] == '!';
}

}  // namespace

std::optional<ProcessId> startProcess(const ProgramCommand& command,
                                      const std::filesystem::path& workingFolder) {
  return spawn(command, workingFolder, false);
}

std::optional<int> waitForProcess(ProcessId process) {
  // Zero and negative ids are refused, since waitpid would read them as a process group or as any
  // child.
  if (process.value <= 0)
    return std::nullopt;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(process.value, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result != process.value)
    return std::nullopt;
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return std::nullopt;
}

bool startDetached(const ProgramCommand& command, const std::filesystem::path& workingFolder) {
  // Its own session, so that it outlives a launcher that ends right after starting it.
  const auto process = spawn(command, workingFolder, true);
  if (!process)
    return false;
  // The thread keeps a copy of the id and reaps the child, so it does not linger as a zombie.
  std::thread([process] { waitForProcess(*process); }).detach();
  return true;
}

ProgramCommand windowsProgramCommand(const std::filesystem::path& exe,
                                     const std::vector<std::string>& arguments,
                                     const std::filesystem::path& winePrefix) {
  if (isNativeExecutable(exe))
    return {exe, arguments, {}};
  const char* wine = std::getenv("DUSKMERE_WINE");
  // An empty $DUSKMERE_WINE counts as unset.
  ProgramCommand command{(wine != nullptr && wine[0] != '\0') ? wine : "wine", {exe.string()}, {}};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  const char* userPrefix = std::getenv("WINEPREFIX");
  if ((userPrefix == nullptr || userPrefix[0] == '\0') && !winePrefix.empty())
    command.environment.emplace_back("WINEPREFIX", winePrefix.string());
  return command;
}

bool runsThroughWine(const ProgramCommand& command, const std::filesystem::path& exe) {
  // windowsProgramCommand keeps exe as the program exactly when it runs the file directly.
  return command.program != exe;
}

}  // namespace duskmere::platform
