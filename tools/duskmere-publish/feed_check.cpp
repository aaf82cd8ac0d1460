/*
 * Checks the launcher's JSON feeds against per-feed member rules and reports each problem as one
 * readable line. checkFeedFolder reads every file named in kFeedFiles and passes its text to
 * checkFeedText. checkFeedText finds the feed's entry by file name, parses the JSON, checks that
 * the top level is an array or an object as the entry says, and hands over to checkDocument.
 * checkDocument picks the rule table for the FeedKind: object feeds go member by member through
 * checkMembers, array feeds go item by item through checkItems, and links is read as a map in
 * which every value must be a web address. A rule judges a member only when the member is present,
 * and values are quoted as JSON text so that each message stays on one line.
 */
#include "duskmere-publish/feed_check.h"

#include <fstream>
#include <iterator>
#include <regex>

#include <nlohmann/json.hpp>

#include "online/feed_kind.h"

namespace duskmere::publishing {

namespace {

using Json = nlohmann::json;

// What a member's value must be. The OrNull kinds also accept JSON null, and memberProblem tests
// for null before any other check.
enum class Expect {
  Boolean,
  WholeNumber,
  Text,
  TextOrNull,
  WebAddress,        // a string beginning with http:// or https://
  WebAddressOrNull,  // the same, or null
  DateTime,          // ISO 8601 date and time with an offset, as the page counts down to it
  DateTimeOrNull,
};

// One entry of a rule table below: a member name (a string literal) and what its value must be.
struct MemberRule {
  const char* name;
  Expect expect;
};

// What a member holds, for the message.
std::string typeName(const Json& value) {
  // Signed and unsigned integer storage both read as "a whole number", which matches
  // is_number_integer: nlohmann counts both as integers and counts only number_float as a
  // fraction.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "a whole number";
    case Json::value_t::number_float:
      return "a number with a fraction";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "something else";
  }
}

// A value as JSON text, so that a line break in it cannot split the report's line.
std::string quoted(const std::string& text) {
  // No indent (-1) and no ASCII escaping. Invalid UTF-8 is replaced instead of throwing, so a
  // malformed string still yields a message. A title holding a, a line break and b comes out as
  // "a\nb", with quotes and an escaped break.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool isWebAddress(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

bool isDateTime(const std::string& text) {
  // The longest form with fractions of a second; anything longer is no date, and the regular
  // expression engine need not see it.
  if (text.size() > 40)
    return false;
  // Compiled once, on the first call. Form: YYYY-MM-DDTHH:MM, then optional seconds and a
  // fraction, then Z or ±HH:MM. For example, "2026-12-18T18:00+01:00" matches, but
  // "2026-12-18T18:00:00" without an offset does not.
  static const std::regex pattern(
      R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d(:[0-5]\d(\.\d+)?)?)"
      R"((Z|[+-]([01]\d|2[0-3]):[0-5]\d))");
  // regex_match needs the whole text to match, so trailing characters after the offset fail.
  return std::regex_match(text, pattern);
}

// The problem with one member's value, or "" when it is sound.
std::string memberProblem(const Json& value, Expect expect) {
  // For the OrNull kinds, null is accepted at once and no type check runs.
  const bool orNull = expect == Expect::TextOrNull || expect == Expect::WebAddressOrNull ||
                      expect == Expect::DateTimeOrNull;
  if (orNull && value.is_null())
    return "";
  // Boolean and WholeNumber are settled here. Every other kind falls through to the string checks
  // below.
  switch (expect) {
    case Expect::Boolean:
      return value.is_boolean() ? "" : "must be true or false, not " + typeName(value);
    case Expect::WholeNumber:
      // A float such as 3.0 fails here, since its storage is number_float.
      return value.is_number_integer() ? "" : "must be a whole number, not " + typeName(value);
    default:
      break;
  }
  // The OrNull kinds say so in the message, e.g. "must be a string or null, not an array".
  if (!value.is_string())
    return std::string("must be a string") + (orNull ? " or null" : "") + ", not " +
           typeName(value);
  const std::string& text = value.get_ref<const std::string&>();
  // Text needs nothing past the string test. Web-address and date-time kinds, and their OrNull
  // forms, get their extra test here.
  if ((expect == Expect::WebAddress || expect == Expect::WebAddressOrNull) && !isWebAddress(text))
    return "must be an http:// or https:// address, not " + quoted(text);
  if ((expect == Expect::DateTime || expect == Expect::DateTimeOrNull) && !isDateTime(text))
    return "must be a date and time with an offset such as 2026-12-18T18:00:00+01:00, not " +
           quoted(text);
  return "";
}

// Members missing from the object are skipped, and members not named in the rules are ignored.
// `where` prefixes every message: "" for a top-level object, "item N: " for an array item.
void checkMembers(const Json& object, const std::vector<MemberRule>& rules,
                  const std::string& where, std::vector<std::string>& problems) {
  for (const MemberRule& rule : rules) {
    const auto found = object.find(rule.name);
    if (found == object.end())
      continue;
    const std::string problem = memberProblem(*found, rule.expect);
    if (!problem.empty())
      problems.push_back(where + quoted(rule.name) + " " + problem);
  }
}

void checkItems(const Json& items, const std::vector<MemberRule>& rules,
                std::vector<std::string>& problems) {
  // Item numbers are one-based for the operator, so index 0 reports as "item 1: ".
  for (std::size_t index = 0; index < items.size(); ++index) {
    const std::string where = "item " + std::to_string(index + 1) + ": ";
    // An item that is not an object gets one line, and none of its members are examined.
    if (!items[index].is_object())
      problems.push_back(where + "must be an object, not " + typeName(items[index]));
    else
      checkMembers(items[index], rules, where, problems);
  }
}

// Rule tables, one per FeedKind. Status and season are read as single objects, news and changelog
// as arrays of such objects.
const std::vector<MemberRule> kStatusRules = {{"online", Expect::Boolean},
                                              {"players", Expect::WholeNumber},
                                              {"maintenance", Expect::Boolean},
                                              {"maintenanceUntil", Expect::DateTimeOrNull},
                                              {"message", Expect::TextOrNull}};
const std::vector<MemberRule> kNewsRules = {{"tag", Expect::Text},
                                            {"title", Expect::Text},
                                            {"image", Expect::WebAddress},
                                            {"url", Expect::WebAddress}};
const std::vector<MemberRule> kChangelogRules = {
    {"version", Expect::Text}, {"date", Expect::Text}, {"text", Expect::Text}};
const std::vector<MemberRule> kSeasonRules = {
    {"kicker", Expect::Text},           {"title", Expect::Text},
    {"description", Expect::Text},      {"startsAt", Expect::DateTime},
    {"detailsUrl", Expect::WebAddress}, {"background", Expect::WebAddressOrNull}};

// checkFeedText has already checked the top-level type, so the item loops see an array and the
// member checks see an object.
void checkDocument(FeedKind kind, const Json& document, std::vector<std::string>& problems) {
  switch (kind) {
    case FeedKind::Status:
      checkMembers(document, kStatusRules, "", problems);
      break;
    case FeedKind::News:
      checkItems(document, kNewsRules, problems);
      break;
    case FeedKind::Changelog:
      checkItems(document, kChangelogRules, problems);
      break;
    case FeedKind::Season:
      checkMembers(document, kSeasonRules, "", problems);
      break;
    case FeedKind::Links:
      // In links the member names are free. Only each value is judged, and it must be a web
      // address.
      for (const auto& [name, address] : document.items()) {
        const std::string problem = memberProblem(address, Expect::WebAddress);
        if (!problem.empty())
          problems.push_back(quoted(name) + " " + problem + " (the launcher drops it)");
      }
      break;
  }
}

}  // namespace

// All of kFeedFiles is scanned. If two entries shared a file name, the later one would be used. An
// unknown name yields a single problem, and the parse is never tried.
std::vector<std::string> checkFeedText(const std::string& fileName, const std::string& text) {
  const FeedFile* feed = nullptr;
  for (const FeedFile& candidate : kFeedFiles)
    if (candidate.fileName == fileName)
      feed = &candidate;
  if (feed == nullptr)
    return {"not a feed the launcher reads"};
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // error.byte is nlohmann's offset at which parsing failed.
    return {"not valid JSON (at byte " + std::to_string(error.byte) + ")"};
  }
  // arrayExpected chooses the required top-level type. A mismatch ends the check with that one
  // problem.
  if (feed->arrayExpected ? !document.is_array() : !document.is_object())
    return {std::string("must be a JSON ") + (feed->arrayExpected ? "array" : "object") + ", not " +
            typeName(document)};
  std::vector<std::string> problems;
  checkDocument(feed->kind, document, problems);
  return problems;
}

// Feeds are checked in kFeedFiles order. A missing or unreadable file gets one line, and checking
// goes on with the next feed.
std::vector<std::string> checkFeedFolder(const std::filesystem::path& folder) {
  std::vector<std::string> problems;
  for (const FeedFile& feed : kFeedFiles) {
    const std::string name(feed.fileName);
    const std::filesystem::path file = folder / name;
    std::error_code error;
    // The error_code form does not throw: a folder that cannot be reached, or a path that is not a
    // regular file, is simply reported as missing.
    if (!std::filesystem::is_regular_file(file, error)) {
      problems.push_back(name + ": missing");
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    // The whole file is read in binary, so the bytes reach the parser unchanged.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A full read ends with eofbit set, which is normal. Any other failure, including a file that
    // never opened, means the read went wrong.
    if (!in.good() && !in.eof()) {
      problems.push_back(name + ": cannot be read");
      continue;
    }
    // checkFeedText's problems carry no file name, so it is added here.
    for (const std::string& problem : checkFeedText(name, text))
      problems.push_back(name + ": " + problem);
  }
  return problems;
}

}  // namespace duskmere::publishing
