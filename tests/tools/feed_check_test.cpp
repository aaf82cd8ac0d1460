/*
 * Tests the publish tool's feed check in two ways. One runs it as a command through the shell,
 * with its output and error streams caught in files under a scratch folder. The other calls
 * checkFeedText, which returns the problems found in one feed's text. The command prints one line
 * per problem, prefixed by the file name. It exits 0 when all five feeds are sound, 1 when any has
 * a problem and 2 on bad usage.
 */
#include "duskmere-publish/feed_check.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_folder.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using publishing::checkFeedText;

// Result of one shell command: its exit code (-1 if it did not exit normally), standard output
// split into lines, and standard error kept whole.
struct CommandRun {
  int exitCode = -1;
  std::vector<std::string> out;
  std::string err;
};

// Splits on newlines; a trailing newline adds no empty line, and empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream input(text);
  for (std::string line; std::getline(input, line);)
    lines.push_back(line);
  return lines;
}

class FeedCheckTest : public ::testing::Test {
 protected:
  CommandRun run(const std::string& command) {
    const auto out = scratch / "command.out";
    const auto err = scratch / "command.err";
    // Output and error are redirected to files in the scratch folder, each path wrapped in single
    // quotes for the shell; each call overwrites the files of the last.
    const int status =
        std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
    // WIFEXITED is false for a command ended by a signal, and that case reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, linesOf(test::readFile(out)),
            test::readFile(err)};
  }
  CommandRun check(const fs::path& folder) {
    // DUSKMERE_PUBLISH_TOOL is the built tool's path; the checked folder is passed single-quoted.
    return run(std::string(DUSKMERE_PUBLISH_TOOL) + " feeds --check '" + folder.string() + "'");
  }

  test::TempFolder scratch;
};

TEST_F(FeedCheckTest, TheDemoServicesFeedsAreSound) {
  const fs::path demo = fs::path(DUSKMERE_SOURCE_DIR) / "scripts/demo-service";
  const auto committed = check(demo / "feeds");
  EXPECT_EQ(committed.exitCode, 0) << committed.err;
  EXPECT_EQ(committed.out,
            std::vector<std::string>{(demo / "feeds").string() + ": the five feeds are sound"});

  // As the demo host serves them: the season moved a few days ahead, on another host.
  const fs::path served = scratch / "served";
  // feeds.sh writes the served copy of the feeds into `served` for the given host and port.
  ASSERT_EQ(
      run("bash '" + (demo / "feeds.sh").string() + "' '" + served.string() + "' 127.0.0.1:9443")
          .exitCode,
      0);
  EXPECT_EQ(check(served).exitCode, 0);
  // The vote link in the served copy points at the given host and port.
  EXPECT_NE(test::readFile(served / "links.json").find("\"https://127.0.0.1:9443/vote\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(served / "season-background.jpg"));
}

TEST_F(FeedCheckTest, ABrokenFolderGetsOneLinePerProblemAndExitCodeOne) {
  const fs::path feeds = scratch / "feeds";
  // Each written feed has exactly one fault and links.json is left out, so five lines are
  // expected, in the tool's file order.
  test::writeFile(feeds / "status.json", R"({"online":"yes","players":12})");
  test::writeFile(feeds / "news.json", R"({"title":"an object"})");
  // This text stops after 20 bytes, so the parser reports byte 21, one past the end, counting from
  // 1.
  test::writeFile(feeds / "changelog.json", "[{\"version\":\"2.13\",\n");
  test::writeFile(feeds / "season.json", R"({"title":"Tides","startsAt":"18.12.2026 18:00"})");
  const auto result = check(feeds);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out,
            (std::vector<std::string>{
                R"(status.json: "online" must be true or false, not a string)",
                "news.json: must be a JSON array, not an object",
                "changelog.json: not valid JSON (at byte 21)",
                R"(season.json: "startsAt" must be a date and time with an offset such as )"
                R"(2026-12-18T18:00:00+01:00, not "18.12.2026 18:00")",
                "links.json: missing"}));

  // feeds without --check is bad usage and exits 2.
  EXPECT_EQ(run(std::string(DUSKMERE_PUBLISH_TOOL) + " feeds").exitCode, 2);
  // A missing folder yields one line per feed, five in all.
  EXPECT_EQ(check(scratch / "none").out.size(), 5u);
}

TEST(FeedCheck, MemberTypesAddressesAndDates) {
  struct Case {
    std::string file;
    std::string text;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"status.json", R"({})", {}},
      {"status.json",
       R"({"online":true,"players":0,"maintenance":true,)"
       R"("maintenanceUntil":"2026-12-13T18:30:00.5Z","message":null})",
       {}},
      {"status.json",
       R"({"players":12.5,"maintenance":1})",
       {R"("players" must be a whole number, not a number with a fraction)",
        R"("maintenance" must be true or false, not a whole number)"}},
      {"status.json",
       R"({"maintenanceUntil":"2026-12-13","message":["Back soon"]})",
       {R"("maintenanceUntil" must be a date and time with an offset such as )"
        R"(2026-12-18T18:00:00+01:00, not "2026-12-13")",
        R"("message" must be a string or null, not an array)"}},
      {"status.json",
       R"({"maintenanceUntil":"2026-13-01T18:00:00+01:00"})",
       {R"("maintenanceUntil" must be a date and time with an offset such as )"
        R"(2026-12-18T18:00:00+01:00, not "2026-13-01T18:00:00+01:00")"}},
      {"status.json", "[]", {"must be a JSON object, not an array"}},
      {"news.json", R"([{"tag":"Event","title":"Lanterns","url":"https://a.example/n"}])", {}},
      {"news.json",
       R"([{"title":7},"text",{"url":"ftp://a.example","image":"assets/x.png"}])",
       {R"(item 1: "title" must be a string, not a whole number)",
        "item 2: must be an object, not a string",
        R"(item 3: "image" must be an http:// or https:// address, not "assets/x.png")",
        R"(item 3: "url" must be an http:// or https:// address, not "ftp://a.example")"}},
      {"changelog.json",
       R"([{"version":2.13,"date":"10.12.2026","text":"x"}])",
       {R"(item 1: "version" must be a string, not a number with a fraction)"}},
      {"season.json", R"({"title":""})", {}},
      {"season.json",
       R"({"title":"Tides","background":null,"detailsUrl":"/events"})",
       {R"("detailsUrl" must be an http:// or https:// address, not "/events")"}},
      {"links.json",
       R"({"vote":"https://a.example/vote","shop":"ftp://a.example/shop"})",
       {R"("shop" must be an http:// or https:// address, not "ftp://a.example/shop" )"
        "(the launcher drops it)"}},
      {"links.json",
       "{\"line\\nbreak\":42}",
       {R"("line\nbreak" must be a string, not a whole number (the launcher drops it))"}},
      {"links.json", "{\"a\":\"\xC3\x28\"}", {"not valid JSON (at byte 8)"}},
      {"links.json", "", {"not valid JSON (at byte 1)"}},
      {"season.json",
       R"({"startsAt":")" + std::string(100000, '1') + R"("})",
       {R"("startsAt" must be a date and time with an offset such as 2026-12-18T18:00:00+01:00, )"
        R"(not ")" +
        std::string(100000, '1') + R"(")"}},
  };
  // The trace prints at most 80 characters of the text, which keeps the 100000-character case
  // readable.
  for (const Case& c : cases)
    EXPECT_EQ(checkFeedText(c.file, c.text), c.problems) << c.file << " " << c.text.substr(0, 80);
}

}  // namespace
}  // namespace duskmere
