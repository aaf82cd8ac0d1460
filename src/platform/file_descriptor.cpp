/*
 * Keeps one owner per descriptor: a move takes it with release(), which leaves -1 behind so the
 * source's destructor skips it, and the system's own call does the closing.
 */
#include "platform/descriptor_system.h"
#include "platform/guarded_files.h"

namespace duskmere::platform {

FileDescriptor::~FileDescriptor() {
  if (descriptor_ >= 0)
    closeDescriptor(descriptor_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0)
      closeDescriptor(descriptor_);
    descriptor_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

FileStream streamOf(FileDescriptor descriptor, const char* mode) {
  if (!descriptor)
    return {};
  FileStream stream(streamOverDescriptor(descriptor.get(), mode));
  // Released only once the stream owns it; on failure the by-value parameter's destructor closes
  // it, as the header promises.
  if (stream)
    descriptor.release();
  return stream;
}

}  // namespace duskmere::platform
