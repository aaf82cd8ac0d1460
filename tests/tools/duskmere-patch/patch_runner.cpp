#include "patch_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "support/child_process.h"
#include "support/process_limits.h"

extern char** environ;

namespace duskmere::test {
namespace {

// File-size limit, then the patcher's arguments: puts the limit on itself and becomes the
// patcher, which keeps it.
constexpr char kLimitedPatcher[] = "patcher-under-file-size-limit";
const ChildBodyRegistration limitedPatcher(kLimitedPatcher, [](const ChildArguments& arguments) {
  limitFileSize(std::stoull(arguments.at(0)));
  std::vector<char*> argv{const_cast<char*>(DUSKMERE_PATCH_TOOL)};
  for (auto argument = arguments.begin() + 1; argument != arguments.end(); ++argument)
    argv.push_back(const_cast<char*>(argument->c_str()));
  argv.push_back(nullptr);
  ::execv(DUSKMERE_PATCH_TOOL, argv.data());
  std::perror("the patcher could not be started");
  std::_Exit(127);
  return std::string();
});

struct SpawnSetup {
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Starts `program` with `arguments` as set up, or -1. posix_spawn allocates nothing between
// its fork and the exec, so no lock another thread of this process holds can stop the child.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const SpawnSetup& setup) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawn(&child, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                    environ) != 0)
    return -1;
  return child;
}

// Reads `descriptor` to its end (EIO on a terminal whose other side has closed), then waits
// for the child.
PatcherOutcome collect(pid_t child, int descriptor) {
  PatcherOutcome outcome;
  std::array<char, 4096> buffer;
  ssize_t count;
  while ((count = ::read(descriptor, buffer.data(), buffer.size())) > 0)
    outcome.output.append(buffer.data(), static_cast<std::size_t>(count));
  ::close(descriptor);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace

PatcherOutcome runPatcher(const std::vector<std::string>& arguments,
                          const std::function<void(pid_t)>& whileRunning,
                          std::uint64_t fileSizeLimit) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
    return {};
  SpawnSetup setup;
  ::posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[1], STDERR_FILENO);
  pid_t child = -1;
  if (fileSizeLimit > 0) {
    std::vector<std::string> words{"--child-body", kLimitedPatcher, std::to_string(fileSizeLimit)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    child = spawn("/proc/self/exe", words, setup);
  } else {
    child = spawn(DUSKMERE_PATCH_TOOL, arguments, setup);
  }
  ::close(pipeEnds[1]);
  if (child < 0) {
    ::close(pipeEnds[0]);
    return {};
  }
  if (whileRunning)
    whileRunning(child);
  return collect(child, pipeEnds[0]);
}

PatcherOutcome runPatcherOnTerminal(const std::vector<std::string>& arguments) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0)
    return {};
  char name[128];
  if (::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0 ||
      ::ptsname_r(terminal, name, sizeof name) != 0) {
    ::close(terminal);
    return {};
  }
  // A session of its own, whose controlling terminal is the one it opens as its input.
  SpawnSetup setup;
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, name, O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, STDIN_FILENO, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, STDIN_FILENO, STDERR_FILENO);
  const pid_t child = spawn(DUSKMERE_PATCH_TOOL, arguments, setup);
  if (child < 0) {
    ::close(terminal);
    return {};
  }
  return collect(child, terminal);
}

}  // namespace duskmere::test
