// What the launcher and the patcher run with, before any test changes the transport's knobs
// (each test runs in a process of its own).
#include <gtest/gtest.h>

#include <chrono>

#include "config/download_rate_limit.h"
#include "update/download_transport.h"
#include "update/download_transport_testing.h"

namespace duskmere {
namespace {

TEST(DownloadTransportDefaultsTest, OneMinuteStallLimitNoAbortNoCap) {
  EXPECT_EQ(downloadStallLimit(), std::chrono::seconds(60));
  EXPECT_FALSE(downloadAbortRequested());
  EXPECT_EQ(downloadRateLimit(), 0);
}

}  // namespace
}  // namespace duskmere
