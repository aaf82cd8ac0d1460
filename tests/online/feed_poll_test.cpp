/*
 * Checks how FeedService polls the five feeds, using a local web server for the service, a folder
 * served as the update host for signed documents, and a samples folder. fetchAll makes one pass
 * and delivers each feed in kind order, taking it from the first source that has it and skipping a
 * kind that no source has. startPoll runs such a pass in the background and refuses to start
 * another while one is running; polling() reports whether a pass is still going. Deliveries can
 * come from the poll thread, so they are recorded under a lock.
 */
#include "online/feed_service.h"

#include <gtest/gtest.h>

#include <mutex>

#include "config/constants.h"
#include "online/feed_web_host.h"
#include "support/http_server.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "update/support/documents_keys.h"

namespace duskmere {
namespace {

using Delivered = std::pair<FeedKind, std::string>;
using test::waitUntil;

class FeedPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateUserFolders(environment, root.path());
    // The order of the sources is the order of fallback: the web server first, then signed
    // documents under the update host's patch path, then sample files under ui.
    sources.get = test::feedWebHost(web);
    sources.updateBaseUrl = update.host() + kPatchBasePath;
    sources.sampleFolders = {root / "ui"};
  }
  // The returned delivery may run on the poll's own thread, hence the lock.
  FeedDelivery recorder() {
    return [this](FeedKind kind, std::string text) {
      std::lock_guard lock(deliveredLock);
      delivered.emplace_back(kind, std::move(text));
    };
  }
  // Returns a copy taken under the lock, so the caller can compare it while the poll thread may
  // still append.
  std::vector<Delivered> deliveries() {
    std::lock_guard lock(deliveredLock);
    return delivered;
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  test::TestHttpServer web;
  test::TestHttpServer update{root / "update"};
  FeedSources sources;
  std::mutex deliveredLock;
  std::vector<Delivered> delivered;
};

// The web server answers only status and links. News is found only as the signed news.txt on the
// update host, and the changelog only as a sample file. Even so, the web server was asked for all
// five kinds, in kind order, before each fallback.
TEST_F(FeedPollTest, OnePassDeliversEachFeedInKindOrderFromItsFirstWorkingSource) {
  web.serveBody("/autopatcher/launcher/status.json", R"({"players":3})");
  web.serveBody("/autopatcher/launcher/links.json", R"({"vote":"https://a"})");
  test::documents::writeSignedDocument(root / "update/autopatcher/news.txt", "T\n2\n3\nU\n");
  test::writeFile(root / "ui/feeds-samples/changelog.json", "[]");
  // No season anywhere: that kind is skipped.
  FeedService::fetchAll(sources, recorder());
  EXPECT_EQ(deliveries(),
            (std::vector<Delivered>{{FeedKind::Status, R"({"players":3})"},
                                    {FeedKind::News, R"([{"tag":"NEWS","title":"T","url":"U"}])"},
                                    {FeedKind::Changelog, "[]"},
                                    {FeedKind::Links, R"({"vote":"https://a"})"}}));
  EXPECT_EQ(web.requestedPaths(),
            (std::vector<std::string>{
                "/autopatcher/launcher/status.json", "/autopatcher/launcher/news.json",
                "/autopatcher/launcher/changelog.json", "/autopatcher/launcher/season.json",
                "/autopatcher/launcher/links.json"}));
}

// A stall of 0 bytes on status.json keeps the first request of the pass open, so the pass is still
// running when the second startPoll comes.
TEST_F(FeedPollTest, APollThatStillRunsMakesTheNextStartANoOp) {
  SettingsStore settings;
  bool shown = false;
  bool pending = false;
  std::string message;
  FeedService service(sources, recorder(),
                      {settings, shown, pending, message, {}, {}, {}, [] { return false; }, {}});
  web.serveBody("/autopatcher/launcher/status.json", R"({"players":3})");
  web.stallAfter("/autopatcher/launcher/status.json", 0);

  ASSERT_TRUE(service.startPoll());
  ASSERT_TRUE(waitUntil([&] { return web.requestedPaths().size() == 1; }));
  EXPECT_FALSE(service.startPoll());
  EXPECT_TRUE(service.polling());

  // One pass of five feeds: the refused start added none.
  web.clearFaults();
  ASSERT_TRUE(waitUntil([&] { return !service.polling(); }));
  EXPECT_EQ(deliveries(), (std::vector<Delivered>{{FeedKind::Status, R"({"players":3})"}}));
  EXPECT_EQ(web.requestedPaths().size(), 5u);

  // The next tick after the pass ended polls again.
  ASSERT_TRUE(service.startPoll());
  ASSERT_TRUE(waitUntil([&] { return !service.polling(); }));
  EXPECT_EQ(web.requestedPaths().size(), 10u);
  EXPECT_EQ(deliveries().size(), 2u);
}

}  // namespace
}  // namespace duskmere
