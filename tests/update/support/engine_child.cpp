#include "update/support/engine_child.h"

#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace duskmere::test {
namespace {

// Far above what any child body takes (a few seconds under the sanitizers).
constexpr std::chrono::seconds kChildTimeLimit{60};

}  // namespace

ChildOutcome runInChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(pipeEnds[0]);
    const std::string report = body();
    std::size_t written = 0;
    while (written < report.size()) {
      const auto count = ::write(pipeEnds[1], report.data() + written, report.size() - written);
      if (count <= 0)
        ::_exit(2);
      written += static_cast<std::size_t>(count);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  ChildOutcome outcome;
  char block[4096];
  // The sanitizer runtime of this toolchain does not lock its allocator around fork: a child
  // forked while a server thread was allocating waits forever on that lock. Such a child is
  // killed and the run fails at once (and can be run again) instead of at the suite's limit.
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{pipeEnds[0], POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      outcome.report += "|the child did not finish within the time limit";
      break;
    }
    const auto count = ::read(pipeEnds[0], block, sizeof block);
    if (count <= 0)
      break;
    outcome.report.append(block, static_cast<std::size_t>(count));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exitedNormally = WIFEXITED(status);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

ChildProcess::ChildProcess(const std::function<void()>& body) {
  pid_ = ::fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    body();
    ::_exit(0);
  }
}

ChildProcess::~ChildProcess() {
  kill();
}

bool ChildProcess::kill() {
  if (pid_ <= 0)
    return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void limitFileSize(std::uint64_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
    throw std::runtime_error("setrlimit failed");
}

void dropFileAccessOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0)
    throw std::runtime_error("capget failed");
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
    data[capability / 32].permitted &= ~(1u << (capability % 32));
  }
  if (::syscall(SYS_capset, &header, data) != 0)
    throw std::runtime_error("capset failed");
}

}  // namespace duskmere::test
