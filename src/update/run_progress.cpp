/*
 * Names the run state codes for the page and sets the current item under the status lock.
 */
#include "update/run_progress.h"

namespace duskmere {

std::string runStateName(std::int32_t state) {
  switch (state) {
    case kStateVerifying:
      return "verifying";
    case kStateDownloading:
      return "downloading";
    case kStatePaused:
      return "paused";
    case kStateError:
      return "error";
    case kStateReady:
      return "ready";
    default:
      return "checking";
  }
}

// The UI thread reads currentItem with the other status texts, so it is written under the same
// lock.
void setCurrentItem(RunProgress& progress, const std::string& item) {
  std::lock_guard lock(progress.statusLock);
  progress.currentItem = item;
}

}  // namespace duskmere
