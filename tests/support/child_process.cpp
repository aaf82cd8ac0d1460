/*
 * Runs a registered test body in a fresh exec of this test program and collects what it reports.
 * ChildProcess spawns /proc/self/exe with "--child-body", the body's name and its arguments, with
 * a pipe's write end placed on descriptor 3. In the child, main calls runSelectedChildBody, which
 * finds the body registered by a static ChildBodyRegistration, runs it and writes the result to
 * descriptor 3. The parent reads the pipe through readMore against one deadline per child, and
 * finish or kill reaps the process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <stdexcept>

extern char** environ;

namespace duskmere::test {
namespace {

constexpr char kSelectBody[] = "--child-body";
// The descriptor a child writes its report to.
constexpr int kReportDescriptor = 3;
// Far above what any child body takes (a few seconds under the sanitizers).
constexpr std::chrono::seconds kChildTimeLimit{60};

// A function-local map, so that registrations made from static objects in other files find it
// already built, whatever their initialization order.
std::map<std::string, ChildBody>& registeredBodies() {
  static std::map<std::string, ChildBody> bodies;
  return bodies;
}

// Loops because write may take only part of the text. EINTR retries; an error or a zero-byte write
// gives false.
bool writeAll(int descriptor, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const auto count = ::write(descriptor, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// File actions for one spawn, released with this.
struct SpawnActions {
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t actions;
};

}  // namespace

ChildBodyRegistration::ChildBodyRegistration(const std::string& name, ChildBody body) {
  registeredBodies()[name] = std::move(body);
}

void reportToParent(const std::string& text) {
  if (!writeAll(kReportDescriptor, text))
    std::fprintf(stderr, "the report to the parent could not be written\n");
}

// Exit code 125 marks an unknown body and 2 a report that could not be written. An exception from
// the body becomes the report, starting with "|" like the note that finish appends.
std::optional<int> runSelectedChildBody(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != kSelectBody)
    return std::nullopt;
  const auto body = registeredBodies().find(argv[2]);
  if (body == registeredBodies().end()) {
    std::fprintf(stderr, "no child body is registered as %s\n", argv[2]);
    return 125;
  }
  const ChildArguments arguments(argv + 3, argv + argc);
  std::string report;
  try {
    report = body->second(arguments);
  } catch (const std::exception& error) {
    report = std::string("|the child body failed: ") + error.what();
  }
  // Descriptor 3 is closed right after the write, so the parent's read ends before the process has
  // finished exiting.
  if (!writeAll(kReportDescriptor, report))
    return 2;
  ::close(kReportDescriptor);
  return 0;
}

ChildProcess::ChildProcess(const std::string& body, const ChildArguments& arguments) {
  int ends[2];
  // Both ends are close-on-exec, so the child inherits only the copy that the file action puts on
  // descriptor 3, because dup2 leaves that flag off its copy.
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Above the report's own number, so that moving it there is a real copy.
  const int writeEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kReportDescriptor + 1);
  ::close(ends[1]);
  report_ = ends[0];
  if (writeEnd < 0)
    throw std::runtime_error("fcntl failed");

  // words owns the strings that argv points into, so it must live until posix_spawn returns.
  std::vector<std::string> words{"/proc/self/exe", kSelectBody, body};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  // posix_spawn allocates nothing between its fork and the exec.
  SpawnActions spawn;
  ::posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd, kReportDescriptor);
  const int failed =
      ::posix_spawn(&pid_, "/proc/self/exe", &spawn.actions, nullptr, argv.data(), environ);
  ::close(writeEnd);
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn failed");
  }
  // The one-minute limit runs from the spawn and is shared by every later read, whether from
  // awaitReport or from finish.
  deadline_ = std::chrono::steady_clock::now() + kChildTimeLimit;
}

ChildProcess::~ChildProcess() {
  kill();
  if (report_ >= 0)
    ::close(report_);
}

bool ChildProcess::readMore() {
  if (report_ < 0 || timedOut_)
    return false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    pollfd readable{report_, POLLIN, 0};
    // Once the deadline has passed no poll is made and ready is 0, so the call counts as a
    // timeout. The timeout stays set for all later calls.
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0) {
      timedOut_ = true;
      return false;
    }
    char block[4096];
    const auto count = ::read(report_, block, sizeof block);
    if (count < 0 && errno == EINTR)
      continue;
    // End of file and a read error both close the report, after which every call returns false at
    // once.
    if (count <= 0) {
      ::close(report_);
      report_ = -1;
      return false;
    }
    received_.append(block, static_cast<std::size_t>(count));
    return true;
  }
}

std::string ChildProcess::awaitReport(std::size_t bytes) {
  // The result may hold more than `bytes`, since each read takes up to 4096 bytes.
  while (received_.size() < bytes && readMore()) {
  }
  return received_;
}

ChildOutcome ChildProcess::finish() {
  while (readMore()) {
  }
  ChildOutcome outcome;
  outcome.report = received_;
  // pid_ is -1 after kill. Then only the report comes back, with exitedNormally false and exitCode
  // -1.
  if (pid_ <= 0)
    return outcome;
  if (timedOut_) {
    // A child that hangs fails its test at once rather than at the suite's limit.
    ::kill(pid_, SIGKILL);
    outcome.report += "|the child did not finish within the time limit";
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  outcome.exitedNormally = WIFEXITED(status);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

bool ChildProcess::kill() {
  if (pid_ <= 0)
    return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child that had already exited on its own before the signal gives false.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

ChildOutcome runChild(const std::string& body, const ChildArguments& arguments) {
  // The temporary's destructor then finds pid_ reset, so it only closes the report descriptor if
  // it is still open.
  return ChildProcess(body, arguments).finish();
}

}  // namespace duskmere::test
