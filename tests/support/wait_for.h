// Waiting for an event in a test: a short poll under a limit that only a real failure reaches.
#pragma once

#include <chrono>
#include <functional>

namespace duskmere::test {

// Polls `condition` every 5 ms until it holds or `limit` has passed; whether it held.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::minutes(2));

}  // namespace duskmere::test
