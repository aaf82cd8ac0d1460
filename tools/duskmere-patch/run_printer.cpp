#include "duskmere-patch/run_printer.h"

namespace duskmere::patch {

void RunPrinter::stateChanged(const ProgressSnapshot& snapshot, const RateFigures& rate) {
  if (json_) {
    out_ << progressJson("state", snapshot, rate) << std::endl;
  } else if (snapshot.state != kStateError && snapshot.state != kStateReady) {
    show(snapshot, rate, true);
  }
}

void RunPrinter::tick(const ProgressSnapshot& snapshot, const RateFigures& rate) {
  if (json_) {
    out_ << progressJson("progress", snapshot, rate) << std::endl;
    return;
  }
  // Without a terminal a line a second is plenty.
  if (terminal_ || ++ticks_ % 4 == 0)
    show(snapshot, rate, false);
}

void RunPrinter::finish() {
  // The live line's last figures were sampled before the run ended and would read as stale
  // above the final message: it goes, the summary tells how the run ended.
  if (terminal_ && !json_ && lineShown_)
    out_ << "\r\033[K" << std::flush;
  lineShown_ = false;
}

void RunPrinter::show(const ProgressSnapshot& snapshot, const RateFigures& rate, bool newState) {
  const auto line = progressLine(snapshot, rate);
  if (terminal_) {
    // One live line, redrawn in place and cut to a common terminal width.
    out_ << "\r\033[K" << line.substr(0, 120) << std::flush;
    lineShown_ = true;
  } else if (newState || snapshot.state == kStateDownloading || snapshot.state == kStateVerifying) {
    out_ << line << "\n" << std::flush;
  }
}

}  // namespace duskmere::patch
