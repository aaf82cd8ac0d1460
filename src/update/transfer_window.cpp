#include "update/transfer_window.h"

#include <curl/curl.h>

#include <algorithm>
#include <thread>

namespace duskmere {

namespace {
// How soon a transfer waiting for room sees a stop.
constexpr auto kStopCheckPeriod = std::chrono::milliseconds(50);
}  // namespace

bool isRefusedConnection(const FailureCause& cause) {
  if (cause.kind == FailureKind::HttpStatus)
    return cause.code == 503;
  if (cause.kind != FailureKind::Transport)
    return false;
  switch (cause.code) {
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

TransferWindow::TransferWindow(int ceiling) : ceiling_(std::max(1, ceiling)) {}

TransferWindow::Slot::Slot(TransferWindow& window, std::function<bool()> stopped)
    : window_(window), stopped_(std::move(stopped)) {
  held_ = window_.acquire(stopped_);
}

void TransferWindow::Slot::release() {
  if (held_)
    window_.release();
  held_ = false;
}

bool TransferWindow::Slot::waitAgain(std::chrono::milliseconds backOff) {
  release();
  const auto until = std::chrono::steady_clock::now() + backOff;
  while (std::chrono::steady_clock::now() < until) {
    if (stopped_())
      return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        kStopCheckPeriod, until - std::chrono::steady_clock::now()));
  }
  held_ = window_.acquire(stopped_);
  return held_;
}

bool TransferWindow::acquire(const std::function<bool()>& stopped) {
  std::unique_lock lock(mutex_);
  while (!changed_.wait_for(lock, kStopCheckPeriod, [this] { return inFlight_ < open_; })) {
    if (stopped())
      return false;
  }
  inFlight_ += 1;
  return true;
}

void TransferWindow::release() {
  {
    std::lock_guard lock(mutex_);
    inFlight_ -= 1;
  }
  changed_.notify_all();
}

void TransferWindow::succeeded() {
  {
    std::lock_guard lock(mutex_);
    deliveredInARow_ += 1;
    if (deliveredInARow_ >= kProvingPackages)
      open_ = std::min(open_ + 1, ceiling_);
  }
  changed_.notify_all();
}

void TransferWindow::failed() {
  std::lock_guard lock(mutex_);
  open_ = 1;
  deliveredInARow_ = 0;
}

bool TransferWindow::refused() {
  std::lock_guard lock(mutex_);
  // A run that never went wider meets a failing host, not a full one.
  if (open_ <= 1 && !lowered_)
    return false;
  if (ceiling_ > 1) {
    // Each refusal of those in flight takes one off, so the ceiling settles at what the host
    // takes, counting the connections still open from transfers that just ended.
    ceiling_ = std::max(1, std::min(ceiling_, inFlight_) - 1);
    open_ = std::min(open_, ceiling_);
    lowered_ = true;
  }
  return lowered_;
}

int TransferWindow::ceiling() const {
  std::lock_guard lock(mutex_);
  return ceiling_;
}

}  // namespace duskmere
