// Test scaffolding for faults that only a separate process can show: a file-size limit, file
// permissions that bind even a root process, a process killed halfway. A child is this test
// program started again by exec with arguments that select one of its registered bodies; the
// threaded test process is never forked, since a lock another thread held at the fork (the
// sanitizer's allocator, say) would never be released in the child. The child's report comes
// back on a pipe of its own, apart from anything the code under test prints.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duskmere::test {

using ChildArguments = std::vector<std::string>;
// Runs in the child with the arguments it was started with; what it returns is its report.
using ChildBody = std::function<std::string(const ChildArguments&)>;

// Registers a body by name; meant for a static object in the file that owns the body.
struct ChildBodyRegistration {
  ChildBodyRegistration(const std::string& name, ChildBody body);
};

// In a child: sends `text` to the parent at once, ahead of the body's report.
void reportToParent(const std::string& text);

// For the test program's main: when its arguments select a child body, runs only that body,
// sends its report and gives the exit code; nothing otherwise.
std::optional<int> runSelectedChildBody(int argc, char** argv);

struct ChildOutcome {
  bool exitedNormally = false;
  int exitCode = -1;
  std::string report;  // everything the child sent
};

// A child running `body`; killed, if it still runs, when this is destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::string& body, const ChildArguments& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads the report until it holds at least `bytes`, the child closed it, or the child's time
  // is up; what has come so far.
  std::string awaitReport(std::size_t bytes);
  // Reads the rest of the report and waits for the child to end. A child that has not ended
  // within a minute of its start is killed, and the report says so.
  ChildOutcome finish();
  // SIGKILL, then waits; true when the child died of it.
  bool kill();

 private:
  // Reads once; false at the end of the report or when the time is up.
  bool readMore();

  pid_t pid_ = -1;
  int report_ = -1;
  bool timedOut_ = false;
  std::string received_;
  std::chrono::steady_clock::time_point deadline_;
};

// Starts `body` in a child and waits for its end.
ChildOutcome runChild(const std::string& body, const ChildArguments& arguments);

}  // namespace duskmere::test
