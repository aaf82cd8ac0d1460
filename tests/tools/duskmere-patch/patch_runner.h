// Runs the built headless patcher as a child process and collects what it prints.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace duskmere::test {

struct PatcherOutcome {
  int exitCode = -1;
  std::string output;  // standard output and standard error, interleaved
};

// Runs the patcher with `arguments`, its output read through a pipe (so not a terminal).
// `whileRunning` is called with the child's pid once it runs; `beforeStart` runs in the child
// just before the patcher replaces it (limits and signal settings set there carry over).
PatcherOutcome runPatcher(const std::vector<std::string>& arguments,
                          const std::function<void(pid_t)>& whileRunning = {},
                          const std::function<void()>& beforeStart = {});

}  // namespace duskmere::test
