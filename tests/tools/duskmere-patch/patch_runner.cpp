#include "patch_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace duskmere::test {

PatcherOutcome runPatcher(const std::vector<std::string>& arguments,
                          const std::function<void(pid_t)>& whileRunning,
                          const std::function<void()>& beforeStart) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0)
    return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[0]);
    std::vector<char*> argv{const_cast<char*>(DUSKMERE_PATCH_TOOL)};
    for (const auto& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (beforeStart)
      beforeStart();
    ::execv(DUSKMERE_PATCH_TOOL, argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  if (whileRunning)
    whileRunning(child);
  PatcherOutcome outcome;
  std::array<char, 4096> buffer;
  ssize_t count;
  while ((count = ::read(pipeEnds[0], buffer.data(), buffer.size())) > 0) {
    outcome.output.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace duskmere::test
