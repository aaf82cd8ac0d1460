// The feed poll: on every page start and every tick of the feed timer, one thread fetches the
// five feeds in order and hands each result to the UI thread, which pushes it to the page.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "online/feed_fetch.h"
#include "online/feed_kind.h"
#include "online/feed_result.h"

namespace duskmere {

// Hands one result from the poll thread to the UI thread (a posted message); the text is
// dropped when that fails.
using FeedDelivery = std::function<void(FeedKind kind, std::string text)>;

class FeedService {
 public:
  FeedService(FeedSources sources, FeedDelivery deliver, FeedResultTarget target);

  // UI thread. Starts a poll on a thread of its own unless one still runs; false then.
  bool startPoll();
  // True while a poll thread runs.
  bool polling() const { return busy_->load(); }

  // Poll thread: every feed in kind order, each delivered when a source yielded it.
  static void fetchAll(const FeedSources& sources, const FeedDelivery& deliver);

  // UI thread: the result of one feed, as delivered.
  void onFeedResult(int kind, const std::string& text) { handleFeedResult(target_, kind, text); }

 private:
  FeedSources sources_;
  FeedDelivery deliver_;
  FeedResultTarget target_;
  // Shared with the detached thread, which may outlive this object at exit.
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace duskmere
