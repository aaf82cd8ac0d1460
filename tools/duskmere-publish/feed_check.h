// Checks a folder of launcher feeds (status.json, news.json, changelog.json, season.json,
// links.json) against the formats the launcher reads, so that an operator sees a broken feed
// before the players' launchers quietly fall back to their samples.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace duskmere::publishing {

// One line per problem, "<file>: <what is wrong>", in file order; empty when all five are
// sound.
std::vector<std::string> checkFeedFolder(const std::filesystem::path& folder);

// The problems of one feed's text, without the file name; `fileName` selects the format.
std::vector<std::string> checkFeedText(const std::string& fileName, const std::string& text);

}  // namespace duskmere::publishing
