// Turning the UI thread's loop from inside a test, on either backend.
#pragma once

#include <chrono>
#include <functional>

#include "support/wait.h"

namespace duskmere::test {

// Runs the UI thread's loop until `done` is true or `limit` has passed; true when done.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventLimit);

}  // namespace duskmere::test
