#include "online/feed_service.h"

#include <exception>
#include <system_error>
#include <thread>

namespace duskmere {

FeedService::FeedService(FeedSources sources, FeedDelivery deliver, FeedResultTarget target)
    : sources_(std::move(sources)), deliver_(std::move(deliver)), target_(std::move(target)) {}

bool FeedService::startPoll() {
  bool idle = false;
  if (!busy_->compare_exchange_strong(idle, true))
    return false;
  try {
    std::thread([sources = sources_, deliver = deliver_, busy = busy_] {
      fetchAll(sources, deliver);
      busy->exchange(false);
    }).detach();
  } catch (const std::system_error&) {
    // Left set, the flag would skip every later tick.
    busy_->exchange(false);
    return false;
  }
  return true;
}

void FeedService::fetchAll(const FeedSources& sources, const FeedDelivery& deliver) {
  for (const FeedFile& feed : kFeedFiles) {
    // Running out of memory on this thread counts as a failed source, not as the end of the
    // launcher.
    try {
      if (auto text = fetchFeed(sources, feed))
        deliver(feed.kind, std::move(*text));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace duskmere
