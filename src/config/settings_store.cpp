/*
 * Keeps the launcher's settings in an INI file in the data folder and applies changes sent by the
 * page. load reads every key with a default and creates the install id when none is stored. save
 * rereads the file and sets its own keys on it before writing. applySettings checks every member's
 * type before storing anything, then saves, updates the autostart entry and sets the download rate
 * limit.
 */
#include "config/settings_store.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "config/constants.h"
#include "config/download_rate_limit.h"
#include "config/folders.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/random.h"

namespace duskmere {
namespace {

std::string boolText(bool value) {
  return value ? "1" : "0";
}

// A member taken with its default when absent; a present member of another type throws the
// JSON library's type error.
template <typename T>
T member(const nlohmann::json& payload, const char* key, T fallback) {
  const auto found = payload.find(key);
  return found == payload.end() ? fallback : found->get<T>();
}

// An integer member; numbers beyond int's range are clamped rather than wrapped (a float
// outside the range would otherwise be undefined to convert).
int intMember(const nlohmann::json& payload, const char* key, int fallback) {
  const auto found = payload.find(key);
  if (found == payload.end())
    return fallback;
  const double number = found->get<double>();  // throws the type error for non-numbers
  // Out-of-range numbers clamp: 1e12 gives INT_MAX and -3e9 gives INT_MIN.
  if (number >= INT_MAX)
    return INT_MAX;
  if (number <= INT_MIN)
    return INT_MIN;
  // Floats in range truncate toward zero, so 2.9 gives 2; integers in range are read exactly as
  // int64.
  if (found->is_number_float())
    return static_cast<int>(number);
  return static_cast<int>(found->get<std::int64_t>());
}

}  // namespace

std::filesystem::path settingsFile() {
  return dataDir() / "settings.ini";
}

std::string formatInstallId(const std::array<std::uint8_t, 16>& b) {
  // 32 uppercase hex digits in 8-4-4-4-12 groups take 36 characters, plus the terminator.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

void SettingsStore::load() {
  const auto file = settingsFile();
  auto ini = platform::readIniFile(file);

  gamePath = platform::iniString(ini, "launcher", "gamePath", "");
  // A stored folder that no longer exists falls back to the launcher's own folder.
  if (gamePath.empty() || !platform::pathExists(gamePath))
    gamePath = appDir().string();

  language = platform::iniString(ini, "launcher", "language", "en");
  downloadLimitMBps = platform::iniInt(ini, "launcher", "downloadLimitMBps", 0);
  closeOnLaunch = platform::iniInt(ini, "launcher", "closeOnLaunch", 0) != 0;
  startWithWindows = platform::iniInt(ini, "launcher", "startWithWindows", 0) != 0;
  notifyEvents = platform::iniInt(ini, "launcher", "notifyEvents", 1) != 0;
  user = platform::iniString(ini, "session", "user", "");
  // strtoll gives 0 for text that does not start with a number and stops at the first non-digit.
  coins = std::strtoll(platform::iniString(ini, "session", "coins", "0").c_str(), nullptr, 10);
  avatar = platform::iniString(ini, "session", "avatar", "");
  lastSeason = platform::iniString(ini, "notify", "lastSeason", "");
  lastNews = platform::iniString(ini, "notify", "lastNews", "");
  lastMaintenance = platform::iniString(ini, "notify", "lastMaintenance", "");
  installId = platform::iniString(ini, "telemetry", "installId", "");

  // This runs only when the platform supplies random bytes; otherwise the id stays empty and the
  // next load tries again.
  if (installId.empty()) {
    if (const auto bytes = platform::randomGuidBytes()) {
      installId = formatInstallId(*bytes);
      platform::setIniString(ini, "telemetry", "installId", installId);
      // The id is written at once, so later starts read the same id even if save is never called.
      platform::writeIniFile(file, ini);
    }
  }
}

void SettingsStore::save() const {
  const auto file = settingsFile();
  auto ini = platform::readIniFile(file);
  platform::setIniString(ini, "launcher", "gamePath",
                         gamePath == appDir().string() ? std::string() : gamePath);
  platform::setIniString(ini, "launcher", "language", language);
  platform::setIniString(ini, "launcher", "downloadLimitMBps", std::to_string(downloadLimitMBps));
  platform::setIniString(ini, "launcher", "closeOnLaunch", boolText(closeOnLaunch));
  platform::setIniString(ini, "launcher", "startWithWindows", boolText(startWithWindows));
  platform::setIniString(ini, "launcher", "notifyEvents", boolText(notifyEvents));
  platform::setIniString(ini, "session", "user", user);
  platform::setIniString(ini, "session", "coins", std::to_string(coins));
  platform::setIniString(ini, "session", "avatar", avatar);
  platform::setIniString(ini, "notify", "lastSeason", lastSeason);
  platform::setIniString(ini, "notify", "lastNews", lastNews);
  platform::setIniString(ini, "notify", "lastMaintenance", lastMaintenance);
  platform::setIniString(ini, "telemetry", "installId", installId);
  platform::writeIniFile(file, ini);
}

void SettingsStore::applyAutostart() const {
  if (startWithWindows) {
    platform::enableAutostart(kAutostartName, exePath(), kTraySwitch);
  } else {
    platform::disableAutostart(kAutostartName);
  }
}

bool applySettings(SettingsStore& settings, const nlohmann::json& payload) {
  if (!payload.is_object())
    return false;
  try {
    // Absent members take their defaults, not the current values, so a partial payload resets the
    // members it leaves out.
    settings.language = member<std::string>(payload, "language", "en");
    settings.downloadLimitMBps = intMember(payload, "downloadLimitMBps", 0);
    settings.closeOnLaunch = member<bool>(payload, "closeOnLaunch", false);
    settings.startWithWindows = member<bool>(payload, "startWithWindows", false);
    settings.notifyEvents = member<bool>(payload, "notifyEvents", true);
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
  // The file is saved before the autostart entry and the rate limit are applied, so both follow
  // the stored values.
  settings.save();
  settings.applyAutostart();
  // The stored megabytes-per-second setting goes to the download code converted to bytes per
  // second.
  setDownloadRateLimit(rateLimitBytesPerSecond(settings.downloadLimitMBps));
  return true;
}

}  // namespace duskmere
