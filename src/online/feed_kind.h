// The five documents the service publishes for the launcher page, in the order a poll fetches
// them. A result travels to the UI thread with its kind as the message's wParam.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace duskmere {

enum class FeedKind : int { Status = 0, News = 1, Changelog = 2, Season = 3, Links = 4 };

struct FeedFile {
  FeedKind kind;
  std::string_view fileName;
  bool arrayExpected;  // the top-level JSON type: array, else object
};

inline constexpr std::array<FeedFile, 5> kFeedFiles = {{
    {FeedKind::Status, "status.json", false},
    {FeedKind::News, "news.json", true},
    {FeedKind::Changelog, "changelog.json", true},
    {FeedKind::Season, "season.json", false},
    {FeedKind::Links, "links.json", false},
}};

// Folder, below the page folder and beside the executable, of the feeds shipped as samples.
inline constexpr std::string_view kFeedSamplesFolder = "feeds-samples";

// Milliseconds a feed request may take.
inline constexpr std::int32_t kFeedTimeoutMs = 10000;

}  // namespace duskmere
