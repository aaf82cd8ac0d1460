// The quick version check made when the window comes back or "play" is pressed: does the
// update host publish a newer game or launcher than the one here?
#pragma once

#include <cstdint>
#include <optional>

namespace duskmere {

// What the update host's signed version record announced.
struct ProbedVersions {
  std::int32_t launcher = 0;
  std::int32_t game = 0;
};

enum class ProbeDecision {
  Ignore,       // the game runs
  StartUpdate,  // something newer: an update run (never the game)
  Play,         // nothing newer or no answer, and play was asked for
  Nothing,
};

// `probed` is empty when the host could not be asked. ownLauncherBuild: a launcher number an
// update run found announced with this executable's own checksum; such a launcher is not newer.
ProbeDecision decideVersionProbe(bool gameRunning, const std::optional<ProbedVersions>& probed,
                                 std::int32_t installedVersion, bool playPending,
                                 std::int32_t ownLauncherBuild = 0);

// Runs on its own thread: fetches the signed version record from the update host; nothing when
// it could not be fetched and verified.
std::optional<ProbedVersions> probeUpdateHost();

}  // namespace duskmere
