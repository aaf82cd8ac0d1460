// How many package transfers may run at once. A run starts with one; once the host has
// delivered a few packages in a row, every further package that arrives opens the window by
// one more, up to a ceiling; a failed download closes it to one again. So near failures the
// engine goes one file at a time, and the failure rules (three failed files in a row end the
// pass, a few stalls give the host up) count files as they come rather than whatever happened
// to be in flight, while a sound host soon carries the full number. A host that refuses an
// extra connection (an answer of 503, a reset) lowers the ceiling for the rest of the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "update/failure_cause.h"

namespace duskmere {

// Whether `cause` is how a host turns away a connection it has no room for, rather than a
// fault of the file asked for.
bool isRefusedConnection(const FailureCause& cause);

class TransferWindow {
 public:
  explicit TransferWindow(int ceiling);

  // A place in the window, held while one transfer runs.
  class Slot {
   public:
    // Waits for room; not held when `stopped` turned true meanwhile (looked at often).
    Slot(TransferWindow& window, std::function<bool()> stopped);
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    bool held() const { return held_; }
    void release();
    // The host refused this transfer's connection; whether to try again (see refused()).
    bool refusedByHost() { return window_.refused(); }
    // Gives the place up, waits `backOff`, then waits for one in the window as it is now; false
    // (not held) when stopped meanwhile.
    bool waitAgain(std::chrono::milliseconds backOff);

   private:
    TransferWindow& window_;
    std::function<bool()> stopped_;
    bool held_ = false;
  };

  // Packages delivered in a row, one transfer at a time, before a second one starts.
  static constexpr int kProvingPackages = 8;

  // A package arrived: once the host has proven itself, one more transfer may run, up to the
  // ceiling.
  void succeeded();
  // A download failed: back to one transfer at a time.
  void failed();
  // The host refused the connection of a transfer holding a slot. Once the window has gone
  // wider than one, the ceiling drops below the transfers in flight (unless it is one already)
  // and the transfer should be tried again, also at one transfer: the connections of those
  // just ended may not have closed yet on the host's side. A refusal in a run that never went
  // wider is a failure like any other (false).
  bool refused();

  int ceiling() const;

 private:
  bool acquire(const std::function<bool()>& stopped);
  void release();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int ceiling_;
  bool lowered_ = false;
  int open_ = 1;
  int deliveredInARow_ = 0;
  int inFlight_ = 0;
};

}  // namespace duskmere
