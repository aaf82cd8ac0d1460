/*
 * Checks what the splash shows while the launcher downloads its own update: the progress fraction,
 * a status line naming the target version, and a detail line with the percentage and megabytes. A
 * second test checks that version numbers are formatted exactly as hundredths.
 */
#include "app/self_update_splash.h"

#include <gtest/gtest.h>

#include "config/version_text.h"

namespace duskmere {
namespace {

TEST(SelfUpdateSplash, SaysWhereTheDownloadIsAndWhenItGaveUp) {
  struct Case {
    bool failed;
    std::int64_t total, downloaded;
    double fraction;
    const char* status;
    const char* detail;
  };
  // Megabytes are 1048576 bytes with one decimal, and the percentage is cut down to a whole
  // number. So 999999 of 3000000 bytes reads 33% and 1.0 / 2.9 MB.
  const Case cases[] = {
      {false, 2097152, 1048576, 0.5, "Updating launcher to v2.13\u2026",
       "50%  \u00B7  1.0 / 2.0 MB"},
      {false, 3000000, 999999, 999999 / 3000000.0, "Updating launcher to v2.13\u2026",
       "33%  \u00B7  1.0 / 2.9 MB"},
      // An announced size of 0 counts as one byte: full as soon as anything arrived.
      {false, 1, 0, 0, "Updating launcher to v2.13\u2026", "0%  \u00B7  0.0 / 0.0 MB"},
      {false, 1, 5000, 1, "Updating launcher to v2.13\u2026", "100%  \u00B7  0.0 / 0.0 MB"},
      {true, 2097152, 2097152, 1, "Update failed \u2014 continuing with the current version\u2026",
       "100%  \u00B7  2.0 / 2.0 MB"},
  };
  for (const Case& c : cases) {
    SelfUpdateProgress progress;
    progress.failed = c.failed;
    progress.totalBytes = c.total;
    progress.downloadedBytes = c.downloaded;
    const platform::SplashContent content = selfUpdateSplashContent(progress, "2.13");
    EXPECT_DOUBLE_EQ(content.fraction, c.fraction) << c.detail;
    EXPECT_EQ(content.status, c.status);
    EXPECT_EQ(content.detail, c.detail);
  }
}

TEST(SelfUpdateSplash, NamesTheNewVersionAsTheNumberOverAHundred) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {213, "2.13"},
      {300, "3.00"},
      {1005, "10.05"},
      {7, "0.07"},
      {-213, "-2.13"},
      // Exact however large: a float quotient would read 1234567.88 here.
      {123456789, "1234567.89"}};
  for (const auto& [version, text] : cases)
    EXPECT_EQ(formatVersionNumber(version), text) << version;
}

}  // namespace
}  // namespace duskmere
