// A test's view of the queue between the threads that download packages and the one that
// unpacks them, and the number of transfers at once; the launcher never sets them.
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

// The most package transfers a fetch runs at once; 0 restores kParallelTransfers. Set it only
// while no fetch runs.
void setParallelTransfersForTesting(int transfers);

// Holds the number of transfers for a scope.
class ParallelTransfersForTesting {
 public:
  explicit ParallelTransfersForTesting(int transfers) { setParallelTransfersForTesting(transfers); }
  ~ParallelTransfersForTesting() { setParallelTransfersForTesting(0); }
  ParallelTransfersForTesting(const ParallelTransfersForTesting&) = delete;
  ParallelTransfersForTesting& operator=(const ParallelTransfersForTesting&) = delete;
};

}  // namespace duskmere
