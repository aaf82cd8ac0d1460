// Limits a child process puts on itself before it runs the code under test.
#pragma once

#include <cstdint>

namespace duskmere::test {

// Writes past `bytes` fail (with SIGXFSZ ignored) as on a full disk; both settings carry over
// into a program this process executes.
void limitFileSize(std::uint64_t bytes);

// Drops the capabilities that let root ignore permission bits, so an unreadable file is
// unreadable here too.
void dropFileAccessOverride();

}  // namespace duskmere::test
