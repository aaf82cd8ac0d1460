/*
 * Keeps, for each key, a deque of event times, oldest first. tryCount drops expired times from the
 * front before it compares the count with the limit. forget removes one counted time and drops a
 * key once it is empty. makeRoom keeps the number of keys bounded, first by dropping stale keys,
 * then by dropping the key seen least recently.
 */
#include "duskmere-demo-service/window_counter.h"

#include <algorithm>

namespace duskmere::demo {

WindowCounter::WindowCounter(std::size_t limit, std::chrono::seconds window, std::size_t maxKeys)
    : limit_(limit), window_(window), maxKeys_(std::max<std::size_t>(maxKeys, 1)) {}

bool WindowCounter::tryCount(const std::string& key, Clock::time_point now) {
  auto found = events_.find(key);
  if (found == events_.end()) {
    // With a limit of 0 every event is refused, and no entry is created for the key.
    if (limit_ == 0)
      return false;
    if (events_.size() >= maxKeys_)
      makeRoom(now);
    found = events_.emplace(key, std::deque<Clock::time_point>()).first;
  }
  auto& recent = found->second;
  // An event exactly one window old counts as expired: with a 60 s window, an event at t=0 is
  // dropped when now is t=60.
  while (!recent.empty() && now - recent.front() >= window_)
    recent.pop_front();
  if (recent.size() >= limit_)
    return false;
  recent.push_back(now);
  return true;
}

void WindowCounter::forget(const std::string& key, Clock::time_point at) {
  const auto found = events_.find(key);
  if (found == events_.end())
    return;
  auto& recent = found->second;
  const auto event = std::find(recent.begin(), recent.end(), at);
  if (event != recent.end())
    recent.erase(event);
  // Erasing an empty key keeps keys() counting only keys that still hold events.
  if (recent.empty())
    events_.erase(found);
}

std::size_t WindowCounter::events() const {
  std::size_t count = 0;
  for (const auto& [key, recent] : events_)
    count += recent.size();
  return count;
}

void WindowCounter::makeRoom(Clock::time_point now) {
  std::erase_if(events_, [&](const auto& entry) {
    // A key is stale when its newest event, the back of the deque, is a window old or older.
    return entry.second.empty() || now - entry.second.back() >= window_;
  });
  if (events_.size() < maxKeys_)
    return;
  // Full of keys still within the window: the one least recently seen goes.
  const auto oldest = std::min_element(
      events_.begin(), events_.end(),
      [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
  events_.erase(oldest);
}

}  // namespace duskmere::demo
