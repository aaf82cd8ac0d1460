// Runs the built headless patcher as a child process and collects what it prints.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace duskmere::test {

struct PatcherOutcome {
  int exitCode = -1;
  std::string output;  // standard output and standard error, interleaved
};

// Runs the patcher with `arguments`, its output read through a pipe (so not a terminal).
// `whileRunning` is called with the child's pid once it runs. With a `fileSizeLimit` above 0
// the patcher's writes past that many bytes fail as on a full disk.
PatcherOutcome runPatcher(const std::vector<std::string>& arguments,
                          const std::function<void(pid_t)>& whileRunning = {},
                          std::uint64_t fileSizeLimit = 0);

// Runs the patcher on a pseudo-terminal, as a player at a console would.
PatcherOutcome runPatcherOnTerminal(const std::vector<std::string>& arguments);

}  // namespace duskmere::test
