// The demo service's rate limits on their own, with the clock given, so that nothing depends
// on how fast the test runs.
#include "duskmere-demo-service/window_counter.h"

#include <gtest/gtest.h>

#include <string>

namespace duskmere::demo {
namespace {

using namespace std::chrono_literals;
const WindowCounter::Clock::time_point t0{};

TEST(WindowCounterTest, EachKeyGetsItsLimitWithinTheWindow) {
  WindowCounter counter(3, 60s, 100);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(counter.tryCount("ana", t0 + i * 1s));
  EXPECT_FALSE(counter.tryCount("ana", t0 + 10s));
  EXPECT_TRUE(counter.tryCount("bob", t0 + 10s));
  // The first event leaves the window after a minute, and only it.
  EXPECT_FALSE(counter.tryCount("ana", t0 + 59s));
  EXPECT_TRUE(counter.tryCount("ana", t0 + 60s));
  EXPECT_FALSE(counter.tryCount("ana", t0 + 60s));
  // A taken-back event frees its place.
  counter.forget("ana", t0 + 60s);
  EXPECT_TRUE(counter.tryCount("ana", t0 + 61s));
  EXPECT_EQ(counter.events(), 3u);
}

TEST(WindowCounterTest, AFloodOfKeysStaysWithinItsBound) {
  WindowCounter counter(5, 60s, 1000);
  EXPECT_TRUE(counter.tryCount("ana", t0));
  // Twenty thousand names within a fifth of a second, each guessed as often as it may be.
  for (int i = 0; i < 20000; ++i) {
    const std::string key = "name" + std::to_string(i);
    for (int attempt = 0; attempt < 7; ++attempt)
      counter.tryCount(key, t0 + std::chrono::microseconds(i * 10));
    ASSERT_LE(counter.keys(), 1000u);
  }
  EXPECT_LE(counter.events(), 5000u);
  // Records past the window go first; the keys of the flood are still within it.
  counter.tryCount("bob", t0 + 2s);
  EXPECT_LE(counter.keys(), 1000u);
  EXPECT_TRUE(counter.tryCount("late", t0 + 10min));
  EXPECT_EQ(counter.keys(), 1u);
}

}  // namespace
}  // namespace duskmere::demo
