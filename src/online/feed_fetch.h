// Fetching one feed on the poll thread: the service's web host first, then for the news the
// signed news text of the update host, then the samples shipped with the launcher.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "online/feed_kind.h"

namespace duskmere {

// A GET of `path` on the service's web host: true, with the body, only for a complete answer
// with status 200.
using FeedGet = std::function<bool(const std::string& path, std::string& body)>;

struct FeedSources {
  // Empty while the launcher has no way to reach the web host; the fallbacks still run.
  FeedGet get;
  // Scheme-less update root, as the version record is fetched from.
  std::string updateBaseUrl;
  // Searched in order for feeds-samples/<file name>.
  std::vector<std::filesystem::path> sampleFolders;
};

// True when `document` has the top-level type `feed` needs.
bool hasFeedType(const nlohmann::json& document, const FeedFile& feed);

// The news items of a verified news text as compact JSON: one {"tag","title","url"} object
// per complete group of four non-empty lines, at most three. Nothing when no group is complete
// or the text is not UTF-8.
std::optional<std::string> newsItemsFromText(const std::string& text);

// The JSON text of the first source that yields a document of the right type; nothing when
// every source failed.
std::optional<std::string> fetchFeed(const FeedSources& sources, const FeedFile& feed);

}  // namespace duskmere
