// Rate limits of the demo service: events per key (a user name, a client address) within a
// sliding window, in bounded memory whatever the keys a flood brings.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

namespace duskmere::demo {

class WindowCounter {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `limit` events per key within `window`, and at most `maxKeys` keys held.
  WindowCounter(std::size_t limit, std::chrono::seconds window, std::size_t maxKeys);

  // Counts an event of `key` at `now`, unless the key already has `limit` events within the
  // window: false then, and nothing is counted. A new key finds room by dropping keys whose
  // events are all past the window, else the key whose last event is the oldest.
  bool tryCount(const std::string& key, Clock::time_point now);

  // Takes back one event of `key` counted at `at`.
  void forget(const std::string& key, Clock::time_point at);

  std::size_t keys() const { return events_.size(); }
  std::size_t events() const;

 private:
  void makeRoom(Clock::time_point now);

  std::size_t limit_;
  std::chrono::seconds window_;
  std::size_t maxKeys_;
  // Each key's events within the window, oldest first; never more than `limit_`.
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
};

}  // namespace duskmere::demo
