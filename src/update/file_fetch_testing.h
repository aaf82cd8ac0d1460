// A test's view of the queue between the thread that downloads packages and the one that
// unpacks them; the launcher never sets it.
#pragma once

#include <cstddef>
#include <functional>

namespace duskmere {

// What the queue holds at one moment.
struct UnpackQueueLoad {
  std::size_t waiting = 0;  // packages handed over and not yet taken for unpacking
  // Of the packages waiting and the one being unpacked.
  std::size_t heldMemoryBytes = 0;
  int packageFilesHeld = 0;
};

enum class UnpackQueueEvent {
  NoRoom,      // a package has to wait for room before it can be handed over
  HandedOver,  // a package was handed over
  Unpacking,   // the unpacking thread took a package and is about to unpack it
};

// Called on either thread with each event and the load it left, outside the queue's lock, so a
// watch that waits on Unpacking holds the unpacking thread. An empty function turns it off; set
// it only while no fetch runs.
using UnpackQueueWatchForTesting = std::function<void(UnpackQueueEvent, const UnpackQueueLoad&)>;
void setUnpackQueueWatchForTesting(UnpackQueueWatchForTesting watch);

}  // namespace duskmere
