/*
 * Tests fetchFeed against two loopback HTTP servers and two sample folders. The web host serves
 * the JSON feeds under kFeedBasePath. The update host, rooted at root/update, serves the signed
 * news text and its signature. Samples are searched in root/ui, then root/app. Each fetch builds
 * fresh FeedSources, so changes to the servers or files between calls take effect. The tests check
 * which source's text comes back, or that nothing does.
 */
#include "online/feed_fetch.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/constants.h"
#include "online/feed_web_host.h"
#include "support/http_server.h"
#include "support/temp_folder.h"
#include "update/support/documents_keys.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;

const FeedFile& feedOf(FeedKind kind) {
  return kFeedFiles[static_cast<std::size_t>(kind)];
}

std::string newsText(int lines) {
  std::string text;
  for (int line = 1; line <= lines; ++line)
    text += "line " + std::to_string(line) + "\n";
  return text;
}

// A service web host and an update host on loopback, and the two sample folders.
class FeedFetchTest : public ::testing::Test {
 protected:
  // The sample folders are listed in lookup order: the page folder, then the one beside the
  // executable.
  FeedSources sources() {
    FeedSources sources;
    sources.get = test::feedWebHost(web);
    sources.updateBaseUrl = update.host() + kPatchBasePath;
    sources.sampleFolders = {root / "ui", root / "app"};
    return sources;
  }
  void serveFeed(FeedKind kind, const std::string& body) {
    web.serveBody(kFeedBasePath + "/" + std::string(feedOf(kind).fileName), body);
  }
  void writeSample(const std::string& folder, FeedKind kind, const std::string& body) {
    test::writeFile(root / folder / "feeds-samples" / std::string(feedOf(kind).fileName), body);
  }
  // Writes news.txt and its signature under the update host's autopatcher folder. Later cases
  // overwrite or remove the .sig file it leaves there.
  void publishNews(const std::string& text) {
    test::documents::writeSignedDocument(root / "update/autopatcher/news.txt", text);
  }
  std::optional<std::string> fetch(FeedKind kind) { return fetchFeed(sources(), feedOf(kind)); }

  test::TempFolder root;
  test::TestHttpServer web;
  test::TestHttpServer update{root / "update"};
};

// The body comes back byte for byte, spaces and line breaks included, not re-serialized. The web
// host saw one request per feed, in the order fetched.
TEST_F(FeedFetchTest, TheWebHostsDocumentIsPassedOnAsReceived) {
  const std::string status = "{ \"online\" : false,\n \"players\": 7 }";
  serveFeed(FeedKind::Status, status);
  serveFeed(FeedKind::Changelog, "[]");
  writeSample("ui", FeedKind::Status, R"({"online":true})");
  EXPECT_EQ(fetch(FeedKind::Status), status);
  EXPECT_EQ(fetch(FeedKind::Changelog), "[]");
  EXPECT_EQ(web.requestedPaths(),
            (std::vector<std::string>{"/autopatcher/launcher/status.json",
                                      "/autopatcher/launcher/changelog.json"}));
}

// Each case clears the web host's faults before setting its own. Among the rejected answers:
// trailing bytes after valid JSON, a body cut after 10 bytes, and a redirect to a path that is not
// served.
TEST_F(FeedFetchTest, AFailedOrUnusableAnswerFallsBackToTheSample) {
  const std::string sample = R"([{"version":"2.12","date":"14.11.2026","text":"sample"}])";
  writeSample("ui", FeedKind::Changelog, sample);
  const auto path = kFeedBasePath + "/changelog.json";
  struct Case {
    const char* what;
    std::function<void()> serve;
  };
  const Case cases[] = {
      {"not found", [&] { web.notFound(path); }},
      {"an object where an array belongs", [&] { web.serveBody(path, R"({"version":"2"})"); }},
      {"not JSON", [&] { web.serveBody(path, "<html>busy</html>"); }},
      {"JSON with trailing bytes", [&] { web.serveBody(path, "[] []"); }},
      {"cut short",
       [&] {
         web.serveBody(path, R"([{"version":"2.13","text":"a longer body"}])");
         web.cutAfter(path, 10);
       }},
      {"redirected to a failure", [&] { web.redirect(path, "/missing.json"); }},
  };
  for (const Case& c : cases) {
    web.clearFaults();
    c.serve();
    EXPECT_EQ(fetch(FeedKind::Changelog), sample) << c.what;
  }
}

TEST_F(FeedFetchTest, NewsFallsBackToTheSignedNewsText) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"14 lines: three items, the fourth group is not read", newsText(14),
       R"([{"tag":"NEWS","title":"line 1","url":"line 4"},)"
       R"({"tag":"NEWS","title":"line 5","url":"line 8"},)"
       R"({"tag":"NEWS","title":"line 9","url":"line 12"}])"},
      {"7 lines: one item, the incomplete group dropped", newsText(7),
       R"([{"tag":"NEWS","title":"line 1","url":"line 4"}])"},
      {"CR LF endings and empty lines skipped",
       "\r\nSiege opens\r\n\r\nby the "
       "council\r\n2026-12-01\r\n\r\nhttps://duskmere.example/n/1\r\n",
       R"([{"tag":"NEWS","title":"Siege opens","url":"https://duskmere.example/n/1"}])"},
      {"non-ASCII titles stay as they are",
       "\xC5\x81\xC3\xA1mpara \xE2\x80\x94 \xF0\x9F\x8F\xB0\na\nb\nu\n",
       "[{\"tag\":\"NEWS\",\"title\":\"\xC5\x81\xC3\xA1mpara \xE2\x80\x94 \xF0\x9F\x8F\xB0\","
       "\"url\":\"u\"}]"},
      {"quotes and backslashes are escaped", "say \"hi\" \\o/\n2\n3\nu\n",
       R"([{"tag":"NEWS","title":"say \"hi\" \\o/","url":"u"}])"},
  };
  serveFeed(FeedKind::News, R"({"items":[]})");
  writeSample("ui", FeedKind::News, R"([{"title":"sample"}])");
  for (const Case& c : cases) {
    publishNews(c.text);
    const auto news = fetch(FeedKind::News);
    ASSERT_TRUE(news) << c.what;
    EXPECT_EQ(*news, c.expected) << c.what;
  }
  // The last request to the update host is for the signature.
  const auto requested = update.requestedPaths();
  ASSERT_FALSE(requested.empty()) << "the update host was never asked for the news text";
  EXPECT_EQ(requested.back(), "/autopatcher/news.sig");
}

// In every case the news text fails a check and the app-folder sample is returned. The failures
// are: signed by another key, changed after signing, unsigned, not valid UTF-8 in three forms, and
// too short for one item.
TEST_F(FeedFetchTest, AnUnusableNewsTextGivesWayToTheSample) {
  const std::string sample = R"([{"title":"sample"}])";
  writeSample("app", FeedKind::News, sample);
  // A freshly generated key pair. Text signed with its private key must not verify.
  const auto otherKey = test::documents::generateKeyPair();
  struct Case {
    const char* what;
    std::function<void()> publish;
  };
  const Case cases[] = {
      {"signed by another key",
       [&] {
         publishNews(newsText(4));
         test::writeFile(root / "update/autopatcher/news.sig",
                         test::documents::sign(otherKey.privatePem, newsText(4)));
       }},
      {"changed after signing",
       [&] {
         publishNews(newsText(4));
         test::writeFile(root / "update/autopatcher/news.txt", newsText(4) + "x\n");
       }},
      {"no signature",
       [&] {
         publishNews(newsText(4));
         fs::remove(root / "update/autopatcher/news.sig");
       }},
      {"signed, but not UTF-8", [&] { publishNews("Caf\xE9 opens\n2\n3\nhttps://a\n"); }},
      {"signed, but an overlong encoding", [&] { publishNews("\xC0\xAF\n2\n3\nu\n"); }},
      {"signed, but a surrogate", [&] { publishNews("\xED\xA0\x80\n2\n3\nu\n"); }},
      {"signed, but no complete item", [&] { publishNews(newsText(3)); }},
  };
  for (const Case& c : cases) {
    c.publish();
    EXPECT_EQ(fetch(FeedKind::News), sample) << c.what;
  }
}

// Only News reads the signed text. Fetching the changelog leaves the update host unasked.
TEST_F(FeedFetchTest, TheSignedNewsTextIsForNewsOnly) {
  publishNews(newsText(4));
  writeSample("ui", FeedKind::Changelog, "[]");
  EXPECT_EQ(fetch(FeedKind::Changelog), "[]");
  EXPECT_TRUE(update.requestedPaths().empty());
}

// The first usable copy wins. An empty or wrongly typed copy in the page folder is skipped. When
// no copy is usable, the result is nullopt.
TEST_F(FeedFetchTest, SamplesAreLookedUpInThePageFolderThenBesideTheExecutable) {
  struct Case {
    const char* what;
    std::optional<std::string> inPageFolder;
    std::optional<std::string> besideExe;
    std::optional<std::string> expected;
  };
  const std::string first = R"({"title":"first"})";
  const std::string second = R"({"title":"second"})";
  const Case cases[] = {
      {"both", first, second, first},
      {"only beside the executable", std::nullopt, second, second},
      {"an empty copy in the page folder", "", second, second},
      {"a wrongly typed copy in the page folder", "[]", second, second},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"only unusable copies", "not json", "[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    fs::remove_all(root / "ui");
    fs::remove_all(root / "app");
    if (c.inPageFolder)
      writeSample("ui", FeedKind::Season, *c.inPageFolder);
    if (c.besideExe)
      writeSample("app", FeedKind::Season, *c.besideExe);
    EXPECT_EQ(fetch(FeedKind::Season), c.expected) << c.what;
  }
  // A folder in the sample's place is no sample.
  fs::remove_all(root / "ui");
  // A directory at the sample's path is skipped, and the copy beside the executable is used.
  fs::create_directories(root / "ui/feeds-samples/season.json");
  writeSample("app", FeedKind::Season, second);
  EXPECT_EQ(fetch(FeedKind::Season), second);
}

// With nothing served and no samples written, every feed yields nothing. With get set to null, the
// web host is not asked and the sample is found directly.
TEST_F(FeedFetchTest, EverySourceFailingYieldsNothing) {
  for (const FeedFile& feed : kFeedFiles)
    EXPECT_FALSE(fetchFeed(sources(), feed)) << feed.fileName;
  FeedSources withoutWebHost = sources();
  withoutWebHost.get = nullptr;
  writeSample("app", FeedKind::Links, R"({"shop":"https://a"})");
  EXPECT_EQ(fetchFeed(withoutWebHost, feedOf(FeedKind::Links)), R"({"shop":"https://a"})");
}

}  // namespace
}  // namespace duskmere
