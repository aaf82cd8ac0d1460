/*
 * Turns a version probe's answer into an update, a game start or nothing, and fetches the signed
 * version record that answer comes from.
 */
#include "game/version_probe.h"

#include "config/constants.h"
#include "update/version_manifest.h"

namespace duskmere {

ProbeDecision decideVersionProbe(bool gameRunning, const std::optional<ProbedVersions>& probed,
                                 std::int32_t installedVersion, bool playPending,
                                 std::int32_t ownLauncherBuild) {
  if (gameRunning)
    return ProbeDecision::Ignore;
  if (probed) {
    // Example: an announced launcher 12 against kLauncherVersion 11 is newer, unless
    // ownLauncherBuild is also 12.
    const bool newerLauncher =
        probed->launcher > kLauncherVersion && probed->launcher != ownLauncherBuild;
    // Only a strictly higher game number starts an update; an equal one lets play go on.
    if (newerLauncher || probed->game > installedVersion)
      return ProbeDecision::StartUpdate;
  }
  // A probe that could not reach the host never blocks play.
  return playPending ? ProbeDecision::Play : ProbeDecision::Nothing;
}

std::optional<ProbedVersions> probeUpdateHost() {
  VersionManifest manifest;
  // Any fetch or verification failure gives no answer, which decideVersionProbe treats as nothing
  // newer.
  if (!fetchVersionManifest(kPatchHost + kPatchBasePath, manifest))
    return std::nullopt;
  return ProbedVersions{manifest.launcherVersion, manifest.gameVersion};
}

}  // namespace duskmere
