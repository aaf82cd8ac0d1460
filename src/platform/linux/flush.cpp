/*
 * Forces file or folder contents to disk with fsync, either by path or through an open descriptor.
 * A test hook, kept in one function-local static, is given the path before each flush.
 */
#include "platform/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/flush_testing.h"

namespace duskmere::platform {

namespace {

FlushWatchForTesting& flushWatch() {
  static FlushWatchForTesting watch;
  return watch;
}

}  // namespace

void setFlushWatchForTesting(FlushWatchForTesting watch) {
  flushWatch() = std::move(watch);
}

std::error_code flushToDisk(const std::filesystem::path& path) {
  if (const FlushWatchForTesting& watch = flushWatch())
    watch(path);
  // Read access is enough for fsync, and is all a folder can be opened with.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return {errno, std::system_category()};
  std::error_code error;
  if (fsync(descriptor) != 0)
    error.assign(errno, std::system_category());
  close(descriptor);
  return error;
}

std::error_code flushToDisk(const FileDescriptor& file) {
  if (const FlushWatchForTesting& watch = flushWatch()) {
    std::error_code unknown;
    // The path is read back from the descriptor's /proc link so that the hook gets a path in both
    // overloads; a failed read gives an empty path.
    watch(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.get()), unknown));
  }
  if (fsync(file.get()) != 0)
    return {errno, std::system_category()};
  return {};
}

}  // namespace duskmere::platform
