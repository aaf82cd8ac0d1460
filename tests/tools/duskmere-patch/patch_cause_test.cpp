// A failed run of the headless patcher says why on a line of its own: the host down, a package
// missing, a signature that fails, a document that never ends, a full disk. The player's texts
// above it stay as they are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "dev_key_publishing.h"
#include "patch_runner.h"
#include "support/http_server.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Bytes gzip cannot shrink, so the package is as large as the file.
std::string randomBytes(std::size_t size) {
  std::mt19937 generator(16);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// What a run printed after its summary line: message, detail and the cause line if any.
struct RunEnd {
  std::string message;
  std::string detail;
  std::string causeLine;  // the whole line, "cause: " included; empty when there is none
};

RunEnd endOf(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  RunEnd end;
  const bool withCause = !lines.empty() && lines.back().starts_with("cause: ");
  if (withCause) {
    end.causeLine = lines.back();
    lines.pop_back();
  }
  if (lines.size() >= 2) {
    end.detail = lines.back();
    end.message = lines[lines.size() - 2];
  }
  return end;
}

class PatchCauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(source / "Duskmere.exe", "game");
    // Far above any size that would be kept in memory, so a full disk hits the package.
    test::writeFile(source / "data/noise.bin", randomBytes(3 * 1024 * 1024));
    test::publishFilesWithDevKey(source, root, 50, true);
    test::publishLatestWithDevKey(root, 50, 50);
  }

  test::TempFolder folder;
  fs::path source = folder / "build";
  fs::path root = folder / "host" / "autopatcher";
  fs::path game = folder / "player" / "Duskmere";
  test::TestHttpServer server{folder / "host"};
};

TEST_F(PatchCauseTest, EachFailureNamesItsOwnCauseBelowTheUnchangedTexts) {
  const std::string host = server.host();
  const std::string package = "/autopatcher/base/50/files/data/noise.bin.gz";
  struct Case {
    const char* name;
    std::string updateHost;
    std::function<void()> fault;
    std::uint64_t fileSizeLimit;  // for the patcher's writes; 0: none
    std::string message;
    std::string detail;
    ::testing::Matcher<std::string> cause;
  };
  // In this order: a served body and an endless path stay until the server stops.
  const std::vector<Case> cases = {
      {"no server", "127.0.0.1:1", [] {}, 0, "CANNOT REACH UPDATE SERVER",
       "Could not load the version info from 127.0.0.1:1.",
       AllOf(StartsWith("http://127.0.0.1:1/autopatcher/latest.txt: "),
             EndsWith("Couldn't connect to server (libcurl 7)"))},
      {"a package is missing", host, [&] { server.notFound(package); }, 0,
       "UPDATE SERVER IS MISSING FILES",
       host + " is missing files the launcher needs. Your connection is fine — try again later.",
       "http://" + host + package + ": HTTP status 404"},
      {"the disk fills during a package", host, [] {}, 65536, "INSTALL COULD NOT BE WRITTEN",
       "Some files could not be saved. Check free disk space and that the folder is writable, "
       "then retry.",
       (game / "data/noise.bin.gz").string() + ": write failed: " + std::strerror(EFBIG) +
           " (errno " + std::to_string(EFBIG) + ")"},
      {"the file list's signature is another document's", host,
       [&] {
         server.serveBody("/autopatcher/base/50/checksums.sig",
                          test::readFile(root / "latest.sig"));
       },
       0, "UPDATE DATA NOT TRUSTED",
       host + " sent update information that does not verify, so the launcher refused it. Nothing "
              "was changed; try again later.",
       "http://" + host + "/autopatcher/base/50/checksums.txt: signature does not verify"},
      {"the version record never ends", host,
       [&] { server.serveEndless("/autopatcher/latest.txt"); }, 0, "CANNOT REACH UPDATE SERVER",
       "Could not load the version info from " + host + ".",
       "http://" + host + "/autopatcher/latest.txt: answer longer than the limit (" +
           std::to_string(64 * 1024 * 1024) + " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearFaults();
    fs::remove_all(game);
    c.fault();
    const auto text = test::runPatcher(
        {"--game-path", game.string(), "--update-host", c.updateHost}, {}, c.fileSizeLimit);
    EXPECT_EQ(text.exitCode, 1) << text.output;
    const RunEnd end = endOf(text.output);
    EXPECT_EQ(end.message, c.message) << text.output;
    EXPECT_EQ(end.detail, c.detail);
    ASSERT_THAT(end.causeLine, StartsWith("cause: ")) << text.output;
    const std::string cause = end.causeLine.substr(7);
    EXPECT_THAT(cause, c.cause);

    fs::remove_all(game);
    const auto json =
        test::runPatcher({"--json", "--game-path", game.string(), "--update-host", c.updateHost},
                         {}, c.fileSizeLimit);
    std::istringstream lines(json.output);
    nlohmann::json last;
    for (std::string line; std::getline(lines, line);)
      last = nlohmann::json::parse(line);
    EXPECT_EQ(last["state"], "error");
    EXPECT_EQ(last["message"], c.message);
    EXPECT_THAT(last["cause"].get<std::string>(), c.cause);
  }
}

TEST_F(PatchCauseTest, ARunThatEndsWellPrintsNoCause) {
  const auto run = test::runPatcher({"--game-path", game.string(), "--update-host", server.host()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, EndsWith("\nInstallation complete — you are ready to play.\n"));
  EXPECT_EQ(run.output.find("cause:"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace duskmere
