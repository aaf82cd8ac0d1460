/*
 * Narrows what the test process may do, so that failures from full disks and from denied
 * permissions can be produced on purpose, even when running as root.
 */
#include "support/process_limits.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace duskmere::test {

void limitFileSize(std::uint64_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is lowered too, so an unprivileged process cannot raise it again.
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
    // Version 3 splits capabilities over two 32-bit words; CAP_DAC_OVERRIDE (1) and
    // CAP_DAC_READ_SEARCH (2) both fall in data[0].
    data[capability / 32].effective &= ~(1u << (capability % 32));
    data[capability / 32].permitted &= ~(1u << (capability % 32));
  }
  if (::syscall(SYS_capset, &header, data) != 0)
    throw std::runtime_error("capset failed");
}

}  // namespace duskmere::test
