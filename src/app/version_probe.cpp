/*
 * The quick version check. A worker fetches the signed version record and packs both versions into
 * one message parameter, which the UI thread then unpacks to choose between an update run, play or
 * nothing.
 */
#include "app/version_probe.h"

#include "config/constants.h"
#include "update/version_manifest.h"

namespace duskmere {

std::intptr_t packProbeVersions(std::int32_t launcherVersion, std::int32_t gameVersion) {
  // Only the low 16 bits of each version are kept; for example, launcher 212 and game 1043 pack to
  // (212<<16)|1043 = 13894675.
  const auto high = static_cast<std::uint32_t>(launcherVersion) & 0xFFFFu;
  const auto low = static_cast<std::uint32_t>(gameVersion) & 0xFFFFu;
  return static_cast<std::intptr_t>((high << 16) | low);
}

ProbeDecision decideVersionProbe(bool gameRunning, bool fetched, std::intptr_t versions,
                                 std::int32_t installedVersion, bool playPending,
                                 std::int32_t ownLauncherBuild) {
  if (gameRunning)
    return ProbeDecision::Ignore;
  const auto packed = static_cast<std::uint32_t>(versions);
  const std::int32_t launcher = static_cast<std::int32_t>(packed >> 16);
  const std::int32_t game = static_cast<std::int32_t>(packed & 0xFFFFu);
  // A launcher whose number matches ownLauncherBuild is this executable itself, so it never counts
  // as newer.
  const bool newerLauncher = launcher > kLauncherVersion && launcher != ownLauncherBuild;
  if (fetched && (newerLauncher || game > installedVersion))
    return ProbeDecision::StartUpdate;
  // A probe that could not reach the host never blocks play.
  return playPending ? ProbeDecision::Play : ProbeDecision::Nothing;
}

bool probeUpdateHost(std::intptr_t& versions) {
  VersionManifest manifest;
  const bool fetched = fetchVersionManifest(kPatchHost + kPatchBasePath, manifest);
  versions = fetched ? packProbeVersions(manifest.launcherVersion, manifest.gameVersion) : 0;
  return fetched;
}

}  // namespace duskmere
