// How the headless patcher shows a run as it goes: one live line redrawn in place on a terminal,
// a line per change otherwise, one JSON object per post and tick with --json.
#pragma once

#include <ostream>

#include "duskmere-patch/progress_line.h"

namespace duskmere::patch {

class RunPrinter {
 public:
  RunPrinter(std::ostream& out, bool json, bool terminal)
      : out_(out), json_(json), terminal_(terminal) {}

  void stateChanged(const ProgressSnapshot& snapshot, const RateFigures& rate);
  void tick(const ProgressSnapshot& snapshot, const RateFigures& rate);
  // Ends the live part of the output; what follows starts on a clean line.
  void finish();

 private:
  void show(const ProgressSnapshot& snapshot, const RateFigures& rate, bool newState);

  std::ostream& out_;
  bool json_;
  bool terminal_;
  bool lineShown_ = false;
  long ticks_ = 0;
};

}  // namespace duskmere::patch
