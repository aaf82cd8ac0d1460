// A read-only view of a whole file through the system's page cache, for reading a large file
// at random without holding it on the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/guarded_files.h"

namespace duskmere::platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Null for an empty file.
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  friend MappedFile mapForReading(const FileDescriptor& file, int& errorNumber);
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps the whole open file as it is now. A failed map is an empty view with `errorNumber`
// set; an empty file is an empty view with it 0. The file must not shrink while mapped.
MappedFile mapForReading(const FileDescriptor& file, int& errorNumber);

}  // namespace duskmere::platform
