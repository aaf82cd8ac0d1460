#include "platform/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace duskmere::platform {

std::error_code flushToDisk(const std::filesystem::path& path) {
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
  if (fsync(file.get()) != 0)
    return {errno, std::system_category()};
  return {};
}

}  // namespace duskmere::platform
