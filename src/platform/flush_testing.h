// A test's view of what is flushed to disk and when; the launcher never sets it.
#pragma once

#include <filesystem>
#include <functional>

namespace duskmere::platform {

// Called with each path flushToDisk is given (for a descriptor, the path it was opened at),
// just before it flushes; an empty function turns it off. Set it only while nothing else
// flushes.
using FlushWatchForTesting = std::function<void(const std::filesystem::path& path)>;
void setFlushWatchForTesting(FlushWatchForTesting watch);

}  // namespace duskmere::platform
