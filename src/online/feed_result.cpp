#include "online/feed_result.h"

#include <nlohmann/json.hpp>

#include "online/feed_fetch.h"
#include "online/feed_kind.h"
#include "online/json_body.h"
#include "online/web_address.h"
#include "platform/ini.h"

namespace duskmere {

namespace {

using Json = nlohmann::json;

// The member when it holds a value of `type`; a member of another type counts as absent.
const Json* member(const Json& object, const char* name, Json::value_t type) {
  const auto found = object.find(name);
  return found != object.end() && found->type() == type ? &*found : nullptr;
}

std::string stringMember(const Json& object, const char* name) {
  const Json* value = member(object, name, Json::value_t::string);
  return value != nullptr ? value->get<std::string>() : std::string();
}

bool booleanMember(const Json& object, const char* name, bool fallback) {
  const Json* value = member(object, name, Json::value_t::boolean);
  return value != nullptr ? value->get<bool>() : fallback;
}

// The service's own word on the server and its players; null where it said nothing, so that the
// page never shows a state or a count nobody reported.
Json onlineMember(const Json& object) {
  const Json* value = member(object, "online", Json::value_t::boolean);
  return value != nullptr ? *value : Json(nullptr);
}

Json playersMember(const Json& object) {
  const auto found = object.find("players");
  return found != object.end() && found->is_number_integer() ? *found : Json(nullptr);
}

// A title as the settings file gives it back after a restart (blanks and enclosing quotes
// trimmed, line breaks as blanks, long titles cut). Comparing the raw title instead would
// notify the same news again on every start.
std::string asStoredInSettings(const std::string& title) {
  platform::IniDocument document;
  platform::setIniString(document, "notify", "title", title);
  return platform::iniString(document, "notify", "title", "");
}

void notifyIfWatched(FeedResultTarget& target, const std::string& lastSeen,
                     const std::string& title, const std::string& text) {
  // The first observation only records what is there.
  if (!lastSeen.empty() && target.settings.notifyEvents && target.trayNotify)
    target.trayNotify(title, text);
}

void onStatus(FeedResultTarget& target, const Json& status) {
  Json server = {{"online", onlineMember(status)}, {"players", playersMember(status)}};
  if (const Json* until = member(status, "maintenanceUntil", Json::value_t::string))
    server["maintenanceUntil"] = *until;
  target.callPage("setServer", compactBody(server));

  const bool maintenance = booleanMember(status, "maintenance", false);
  const std::string message = stringMember(status, "message");
  const std::string seen = maintenance ? "1" : "0";
  SettingsStore& settings = target.settings;
  if (seen != settings.lastMaintenance) {
    if (maintenance)
      notifyIfWatched(target, settings.lastMaintenance, kMaintenanceStartedTitle,
                      message.empty() ? kMaintenanceDefaultText : message);
    else
      notifyIfWatched(target, settings.lastMaintenance, kMaintenanceOverTitle,
                      kMaintenanceOverText);
    settings.lastMaintenance = seen;
    settings.save();
  }

  if (maintenance) {
    if (target.updateBusy()) {
      // A running update is never interrupted; the bridge shows this when the run ends.
      target.maintenancePending = true;
      target.pendingMaintenanceMessage = message;
    } else {
      target.pushMaintenance(message);
    }
    return;
  }
  // A maintenance held during a run and over before the run ended must not appear afterwards.
  target.maintenancePending = false;
  if (!target.maintenanceShown)
    return;
  target.maintenanceShown = false;
  if (target.updateBusy())
    return;
  target.callPage("setStatus", R"({"state":"checking"})");
  target.startUpdateCheck();
}

void onNews(FeedResultTarget& target, const Json& news, const std::string& text) {
  target.callPage("setNews", text);
  if (news.empty() || !news.front().is_object())
    return;
  const Json* first = member(news.front(), "title", Json::value_t::string);
  if (first == nullptr)
    return;
  const std::string title = first->get<std::string>();
  const std::string seen = asStoredInSettings(title);
  SettingsStore& settings = target.settings;
  // A blank title stored would read as a fresh installation.
  if (seen.empty() || seen == settings.lastNews)
    return;
  notifyIfWatched(target, settings.lastNews, kNewsTitle, title);
  settings.lastNews = seen;
  settings.save();
}

void onSeason(FeedResultTarget& target, const Json& season, const std::string& text) {
  const std::string title = stringMember(season, "title");
  if (title.empty()) {
    target.callPage("setSeason", "null");
    return;
  }
  target.callPage("setSeason", text);
  const std::string seen = asStoredInSettings(title);
  SettingsStore& settings = target.settings;
  if (!seen.empty() && seen != settings.lastSeason) {
    const std::string description = stringMember(season, "description");
    notifyIfWatched(target, settings.lastSeason, kSeasonTitlePrefix + title,
                    description.empty() ? kSeasonDefaultText : description);
    settings.lastSeason = seen;
    settings.save();
  }
  const std::string background = stringMember(season, "background");
  if (!background.empty())
    target.callPage("setBackground", compactBody(background));
}

void onLinks(FeedResultTarget& target, const Json& links) {
  Json kept = Json::object();
  for (const auto& [name, address] : links.items()) {
    if (!address.is_string())
      continue;
    const std::string& text = address.get_ref<const std::string&>();
    if (isWebAddress(text))
      kept[name] = text;
  }
  if (!kept.empty())
    target.callPage("setLinks", compactBody(kept));
}

}  // namespace

void handleFeedResult(FeedResultTarget& target, int kind, const std::string& text) {
  if (kind < 0 || kind >= static_cast<int>(kFeedFiles.size()))
    return;
  const FeedFile& feed = kFeedFiles[static_cast<std::size_t>(kind)];
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !hasFeedType(document, feed))
    return;
  switch (feed.kind) {
    case FeedKind::Status:
      onStatus(target, document);
      break;
    case FeedKind::News:
      onNews(target, document, text);
      break;
    case FeedKind::Changelog:
      target.callPage("setChangelog", text);
      break;
    case FeedKind::Season:
      onSeason(target, document, text);
      break;
    case FeedKind::Links:
      onLinks(target, document);
      break;
  }
}

}  // namespace duskmere
