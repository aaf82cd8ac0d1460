/*
 * Builds the JSON objects and the settings script that the host hands to the page, mapping engine
 * progress, version, link and install data to the field names the page reads. None of these
 * functions calls the page itself; the bridge passes their results on through callPage or
 * runScript.
 */
#include "ui/page_objects.h"

#include <array>
#include <limits>

#include "config/constants.h"
#include "config/version_text.h"
#include "platform/system_info.h"

namespace duskmere {

std::string stateName(std::int32_t state) {
  // State 0 gives an empty name instead of runStateName's text.
  return state == 0 ? std::string() : runStateName(state);
}
nlohmann::json engineStatusObject(const ProgressSnapshot& snapshot) {
  // message and detail are filled only in the error state. In every other state both fields are
  // still present but hold empty strings.
  const bool error = snapshot.state == kStateError;
  return {{"state", stateName(snapshot.state)},
          {"progress", snapshot.percent},
          {"downloadedBytes", snapshot.downloadedBytes},
          {"totalBytes", snapshot.totalBytes},
          {"installedBytes", snapshot.installedBytes},
          {"file", snapshot.currentItem},
          {"fileIndex", snapshot.filesDone},
          {"fileCount", snapshot.filesTotal},
          {"message", error ? snapshot.message : std::string()},
          {"detail", error ? snapshot.detail : std::string()}};
}

nlohmann::json versionsObject(std::int32_t version) {
  nlohmann::json versions = {{"launcher", kLauncherVersionText},
                             {"platform", platform::platformName()}};
  // A version of 0 or below leaves "client" out entirely.
  if (version > 0)
    versions["client"] = formatVersionNumber(version);
  return versions;
}

nlohmann::json linksObject() {
  return {{"website", kLinkWebsite},     {"discord", kLinkDiscord},
          {"register", kLinkRegister},   {"forgotPassword", kLinkForgotPassword},
          {"account", kLinkAccount},     {"news", kLinkNews},
          {"changelog", kLinkChangelog}, {"events", kLinkEvents},
          {"shop", kLinkShop},           {"vote", kLinkVote},
          {"support", kLinkSupport}};
}

nlohmann::json installStatusObject(const std::string& installPath, std::uint64_t freeBytes,
                                   const std::string& error) {
  // The maximum uint64 marks free space as unknown and is sent as -1.
  const std::int64_t free = freeBytes == std::numeric_limits<std::uint64_t>::max()
                                ? -1
                                : static_cast<std::int64_t>(freeBytes);
  return {{"state", "install"},
          {"installPath", installPath},
          {"installNeedBytes", kInstallNeedBytes},
          {"installFreeBytes", free},
          {"installError", error}};
}

std::string settingsScript(const std::string& language, int downloadLimitMBps, bool closeOnLaunch,
                           bool startWithWindows, bool notifyEvents) {
  static const std::array<const char*, 12> kLanguages = {"en", "ro",    "de", "es", "fr", "it",
                                                         "pt", "pt_BR", "pl", "cs", "hu", "tr"};
  // An unlisted code such as "xx" is shown as "en", so only a listed code, none of which holds a
  // quote, reaches the script text.
  std::string shownLanguage = "en";
  for (const char* known : kLanguages)
    if (language == known)
      shownLanguage = language;
  // Only the four offered limits pass. Any other value, such as 10, is shown as 0.
  const bool knownLimit = downloadLimitMBps == 0 || downloadLimitMBps == 5 ||
                          downloadLimitMBps == 20 || downloadLimitMBps == 50;
  const std::string limit = std::to_string(knownLimit ? downloadLimitMBps : 0);
  auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
  // The two select lookups are not null-checked, so a missing setLang or setLimit throws and the
  // catch ends the whole script there. The toggle helper skips a missing element on its own.
  return "(function(){try{document.getElementById('setLang').value='" + shownLanguage +
         "';document.getElementById('setLimit').value='" + limit +
         "';var t=function(id,on){var e=document.getElementById(id);if(e)e.classList.toggle('on',"
         "!!on);};t('tglClose'," +
         flag(closeOnLaunch) + ");t('tglStartup'," + flag(startWithWindows) + ");t('tglNotify'," +
         flag(notifyEvents) +
         ");if(window.refreshCustomSelects)refreshCustomSelects();}catch(e){}})();";
}

}  // namespace duskmere
