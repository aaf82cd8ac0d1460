/*
 * Maps an open file read-only and private, and owns the mapping, which the destructor unmaps;
 * mapForReading fills the private fields as a friend. A move hands over the pointer and size and
 * leaves the source empty, so each region is unmapped once.
 */
#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace duskmere::platform {

MappedFile::~MappedFile() {
  if (data_)
    munmap(const_cast<unsigned char*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The local takes the old mapping and unmaps it on leaving the block, before this object takes
    // over the other's.
    MappedFile old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile mapForReading(const FileDescriptor& file, int& errorNumber) {
  errorNumber = 0;
  MappedFile mapped;
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    errorNumber = errno;
    return mapped;
  }
  const auto size = std::uint64_t(status.st_size);
  // mmap refuses a zero length, so an empty file ends here with no error set.
  if (size == 0)
    return mapped;
  if (size > SIZE_MAX) {
    errorNumber = EFBIG;
    return mapped;
  }
  void* address = mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (address == MAP_FAILED) {
    errorNumber = errno;
    return mapped;
  }
  // The bases are read front to back once for their digests, then at random by the decoder.
  madvise(address, std::size_t(size), MADV_WILLNEED);
  mapped.data_ = static_cast<const unsigned char*>(address);
  mapped.size_ = std::size_t(size);
  return mapped;
}

}  // namespace duskmere::platform
