/*
 * Exercises the platform message loop. A handler given to openMessageQueue receives posted
 * messages, tasks and timer ticks on the thread that calls runMainLoop, and quitMainLoop sets the
 * code runMainLoop returns. Each test opens its own queue before posting, since posting with no
 * open queue fails. Calling openMessageQueue again after a run starts with an empty queue.
 * Messages still queued when the loop quits go to the optional discard hook, and posts after the
 * loop has ended are refused from any thread.
 */
#include "platform/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/loop_pump.h"

namespace duskmere::platform {
namespace {

// Application message ids sit above kAppMessageBase; the handlers tell the two poster streams and
// the end marker apart by these ids.
constexpr unsigned kFirst = kAppMessageBase + 1;
constexpr unsigned kSecond = kAppMessageBase + 2;
constexpr unsigned kLast = kAppMessageBase + 9;

// Every test needs the toolkit initialized first; ASSERT in SetUp stops the test if that fails.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initToolkit()); }
};

TEST_F(MainLoopTest, PostsFromOtherThreadsArriveInOrderOnTheUiThreadAndFailOnceTheLoopEnded) {
  constexpr int kPerThread = 2000;
  const auto uiThread = std::this_thread::get_id();
  // Only the handler, on the UI thread, touches these, so they need no locking; each records
  // wParam in arrival order for its id.
  std::vector<std::uintptr_t> first, second;
  int lastCount = 0;
  bool allOnUiThread = true;
  // The loop quits with code 3 only after both threads' kLast markers arrive; each thread posts
  // kLast after its 2000 items, so with per-sender order every item has been delivered by then.
  openMessageQueue([&](const Message& message) {
    allOnUiThread = allOnUiThread && std::this_thread::get_id() == uiThread;
    if (message.id == kFirst)
      first.push_back(message.wParam);
    else if (message.id == kSecond)
      second.push_back(message.wParam);
    else if (message.id == kLast && ++lastCount == 2)
      quitMainLoop(3);
  });
  // Atomic because both poster threads may increment it.
  std::atomic<int> refused = 0;
  auto poster = [&refused](unsigned id) {
    for (int i = 0; i < kPerThread; ++i) {
      // wParam carries the index so order can be checked; lParam is the negated index and is not
      // checked.
      if (!postMessage(id, static_cast<std::uintptr_t>(i), -i))
        ++refused;
    }
    if (!postMessage(kLast, 0, 0))
      ++refused;
  };
  std::thread one(poster, kFirst);
  std::thread two(poster, kSecond);
  // runMainLoop runs on this thread, which makes it the UI thread the handler compares against.
  EXPECT_EQ(runMainLoop(), 3);
  one.join();
  two.join();

  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(allOnUiThread);
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kPerThread));
  ASSERT_EQ(second.size(), static_cast<std::size_t>(kPerThread));
  // Each sender's items must arrive in the order posted, however the two threads interleave.
  for (int i = 0; i < kPerThread; ++i) {
    ASSERT_EQ(first[i], static_cast<std::uintptr_t>(i));
    ASSERT_EQ(second[i], static_cast<std::uintptr_t>(i));
  }
  // Once runMainLoop has returned, posting fails both from the UI thread and from a new thread.
  EXPECT_FALSE(postMessage(kFirst, 0, 0));
  std::thread late([] { EXPECT_FALSE(postMessage(kFirst, 0, 0)); });
  late.join();
}

TEST_F(MainLoopTest, NoQueueNoPost) {
  // No openMessageQueue call precedes this post, so it is refused.
  EXPECT_FALSE(postMessage(kFirst, 1, 2));
}

TEST_F(MainLoopTest, MessagesLeftAtQuitGoToTheDiscardedHookInOrderAndTheNextRunStartsEmpty) {
  std::vector<Message> delivered, discarded;
  // Quitting on the first delivered message leaves messages 2 to 4 queued; they must reach the
  // second hook, not the handler, in posting order.
  openMessageQueue(
      [&](const Message& message) {
        delivered.push_back(message);
        quitMainLoop(0);
      },
      [&](const Message& message) { discarded.push_back(message); });
  // wParam i and lParam 10*i let each discarded entry be matched; the third discarded one, for
  // example, is wParam 4 with lParam 40.
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(postMessage(kFirst, i, 10 * i));
  EXPECT_EQ(runMainLoop(), 0);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].wParam, 1u);
  ASSERT_EQ(discarded.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(discarded[i].wParam, static_cast<std::uintptr_t>(i + 2));
    EXPECT_EQ(discarded[i].lParam, 10 * (i + 2));
  }

  delivered.clear();
  // A queue opened with only a handler; seeing kSecond alone shows nothing from the first run was
  // carried over.
  openMessageQueue([&](const Message& message) {
    delivered.push_back(message);
    quitMainLoop(5);
  });
  ASSERT_TRUE(postMessage(kSecond, 7, 0));
  EXPECT_EQ(runMainLoop(), 5);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].id, kSecond);
}

TEST_F(MainLoopTest, ATaskRunsOnTheUiThreadAndItsPayloadIsFreedWhetherRunDiscardedOrRefused) {
  auto refusedPayload = std::make_shared<std::string>("refused");
  const std::weak_ptr<std::string> refused = refusedPayload;
  // With no queue open, postTask refuses the task and destroys it at once, so the captured
  // shared_ptr loses its last owner and the weak_ptr expires; FAIL guards against the task ever
  // running.
  EXPECT_FALSE(postTask(kFirst, [payload = std::move(refusedPayload)] { FAIL() << *payload; }));
  EXPECT_TRUE(refused.expired());

  const auto uiThread = std::this_thread::get_id();
  std::vector<std::string> ran;
  bool ranOnUiThread = false;
  std::vector<unsigned> discarded;
  openMessageQueue(
      [&](const Message& message) {
        // Each message here carries a task; running it and quitting at once leaves the second task
        // queued.
        ASSERT_TRUE(message.task);
        message.task();
        quitMainLoop(0);
      },
      [&](const Message& message) { discarded.push_back(message.id); });
  auto runPayload = std::make_shared<std::string>("login result");
  auto leftPayload = std::make_shared<std::string>("feed result");
  const std::weak_ptr<std::string> run = runPayload, left = leftPayload;
  // Both tasks are posted from a worker that is joined before the loop runs, so they wait queued
  // in the order kFirst, kSecond.
  std::thread worker([&] {
    EXPECT_TRUE(postTask(kFirst, [&, payload = std::move(runPayload)] {
      ranOnUiThread = std::this_thread::get_id() == uiThread;
      ran.push_back(*payload);
    }));
    EXPECT_TRUE(
        postTask(kSecond, [&, payload = std::move(leftPayload)] { ran.push_back(*payload); }));
  });
  worker.join();
  EXPECT_EQ(runMainLoop(), 0);
  EXPECT_EQ(ran, std::vector<std::string>{"login result"});
  EXPECT_TRUE(ranOnUiThread);
  EXPECT_EQ(discarded, std::vector<unsigned>{kSecond});
  // Both payloads are gone: the task that ran and the discarded one were each destroyed by the
  // time the loop ended.
  EXPECT_TRUE(run.expired());
  EXPECT_TRUE(left.expired());
}

TEST_F(MainLoopTest, AQuitBeforeTheLoopRunsEndsItAtOnceWithItsCode) {
  bool delivered = false;
  openMessageQueue([&](const Message&) { delivered = true; });
  // A quit requested before runMainLoop makes it return 1 at once, and the handler never runs.
  quitMainLoop(1);
  EXPECT_EQ(runMainLoop(), 1);
  EXPECT_FALSE(delivered);
}

TEST_F(MainLoopTest, TimersTickWithTheirIdsAndStopWhenStoppedOrRestarted) {
  constexpr unsigned kProgress = 1, kFeeds = 2, kReference = 3;
  std::vector<unsigned> ticks;
  int referenceTicks = 0;
  bool feedsStopped = false;
  // Timer ticks come through the handler as kTimerMessage with the timer id in wParam and lParam
  // 0.
  openMessageQueue([&](const Message& message) {
    ASSERT_EQ(message.id, kTimerMessage);
    ASSERT_EQ(message.lParam, 0);
    const auto id = static_cast<unsigned>(message.wParam);
    ticks.push_back(id);
    if (id == kFeeds && !feedsStopped) {
      // A restart replaces the timer; one stop then ends it.
      startTimer(kFeeds, 5);
      stopTimer(kFeeds);
      feedsStopped = true;
      // kReference starts only once the feeds timer is stopped; its sixth tick ends the run,
      // giving kProgress time to tick and kFeeds a chance to tick again if the stop did not hold.
      startTimer(kReference, 5);
    } else if (id == kReference && ++referenceTicks == 6) {
      quitMainLoop(0);
    }
  });
  startTimer(kProgress, 5);
  startTimer(kFeeds, 7);
  startTimer(kFeeds, 5);  // restarted before it ever ticked
  stopTimer(99);          // unknown ids are no error
  EXPECT_EQ(runMainLoop(), 0);

  // Exactly one kFeeds tick: the 5 ms start replaced the 7 ms one, and the restart inside the
  // handler was stopped before it ticked.
  const auto feedsTicks = std::count(ticks.begin(), ticks.end(), kFeeds);
  EXPECT_EQ(feedsTicks, 1);
  EXPECT_GE(std::count(ticks.begin(), ticks.end(), kProgress), 1);
  for (unsigned id : ticks)
    EXPECT_TRUE(id == kProgress || id == kFeeds || id == kReference) << id;

  // The first run's timers ended with it: only the new one ticks now.
  ticks.clear();
  referenceTicks = 0;
  // This handler counts every tick, so a leftover kProgress tick from the first run would push the
  // size above 6.
  openMessageQueue([&](const Message& message) {
    ticks.push_back(static_cast<unsigned>(message.wParam));
    if (message.wParam == kReference && ++referenceTicks == 6)
      quitMainLoop(0);
  });
  startTimer(kReference, 5);
  EXPECT_EQ(runMainLoop(), 0);
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), kReference), 6);
  EXPECT_EQ(ticks.size(), 6u);
}

TEST_F(MainLoopTest, MessagesKeepArrivingWhileAHandlerRunsANestedLoop) {
  std::vector<unsigned> order;
  openMessageQueue([&](const Message& message) {
    order.push_back(message.id);
    // While the kFirst handler turns the loop through pumpUntil, kSecond, posted from another
    // thread, must be delivered to this same handler re-entrantly, so kLast is appended only after
    // it.
    if (message.id == kFirst) {
      // As a modal dialog does: its own loop, left when the second message came.
      std::thread poster([] { postMessage(kSecond, 0, 0); });
      EXPECT_TRUE(test::pumpUntil([&] { return order.size() >= 2; }));
      poster.join();
      order.push_back(kLast);
      quitMainLoop(0);
    }
  });
  ASSERT_TRUE(postMessage(kFirst, 0, 0));
  EXPECT_EQ(runMainLoop(), 0);
  EXPECT_EQ(order, (std::vector<unsigned>{kFirst, kSecond, kLast}));
}

}  // namespace
}  // namespace duskmere::platform
