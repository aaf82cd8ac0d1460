/*
 * Tests the single-instance lock across processes: this process and the desktop test helper take,
 * probe and message a named lock that exists as a .lock file and a .socket. These live in the
 * runtime folder, or in the fallback data folder when no runtime folder is set. Raise and quit
 * requests from other processes arrive as callbacks on this process's toolkit loop, so tests pump
 * the loop until a callback count changes. Each test points XDG_RUNTIME_DIR at its own temporary
 * folder.
 */
#include "platform/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop/desktop_test_support.h"
#include "platform/main_loop.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace duskmere::platform {
namespace {

const std::string kName = "Ostrel{4C7B2E91-5D30-4A8F-B6E2-19F0C3A7D845}";

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The toolkit loop must be running, since requests arrive as callbacks run while pumpUntil
    // turns it.
    ASSERT_TRUE(initToolkit());
    environment.set("XDG_RUNTIME_DIR", (root / "runtime").string());
    std::filesystem::create_directories(root / "runtime");
  }

  std::optional<int> runHelper(const std::vector<std::string>& arguments) {
    // Runs the helper binary named by the build macro in the temporary root; returns nullopt if it
    // could not start, else its exit code.
    const auto process = startProcess({DUSKMERE_DESKTOP_TEST_HELPER, arguments}, root.path());
    if (!process)
      return std::nullopt;
    return waitForProcess(*process);
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  // Declared after root, which it is built from.
  const std::filesystem::path fallback = root / "data";
};

TEST_F(InstanceTest, ASecondStartSeesTheFirstAndItsRequestReachesTheFirstsLoop) {
  int raises = 0;
  auto lock = holdInstanceLock(kName, fallback, [&] { ++raises; });
  ASSERT_TRUE(lock);
  EXPECT_TRUE(std::filesystem::exists(root / "runtime" / (kName + ".lock")));
  EXPECT_TRUE(std::filesystem::is_socket(root / "runtime" / (kName + ".socket")));
  // Our own lock does not count for us, only for other processes.
  EXPECT_FALSE(holdInstanceLock(kName, fallback, {}));

  // Exit 0 means the helper found this lock and sent a raise; the callback runs only once the loop
  // is pumped.
  EXPECT_EQ(runHelper({"second", kName, fallback.string()}), 0);
  EXPECT_TRUE(test::pumpUntil([&] { return raises == 1; }));
  EXPECT_EQ(runHelper({"second", kName, fallback.string()}), 0);
  EXPECT_TRUE(test::pumpUntil([&] { return raises == 2; }));

  lock.reset();
  // Releasing the handle removes both files, so the helper then finds no instance and exits 3.
  EXPECT_FALSE(std::filesystem::exists(root / "runtime" / (kName + ".lock")));
  EXPECT_FALSE(std::filesystem::exists(root / "runtime" / (kName + ".socket")));
  EXPECT_EQ(runHelper({"second", kName, fallback.string()}), 3);
  EXPECT_FALSE(requestInstanceRaise(kName, fallback));
}

TEST_F(InstanceTest, ALockHeldElsewhereIsSeenAndEndsWithItsHolder) {
  const auto marker = root / "held";
  const auto holder = startProcess(
      {DUSKMERE_DESKTOP_TEST_HELPER, {"hold", kName, fallback.string(), marker.string()}},
      root.path());
  ASSERT_TRUE(holder);
  // The helper writes the marker only after it holds the lock, so this wait puts the checks below
  // after that.
  ASSERT_TRUE(test::pumpUntil([&] { return std::filesystem::exists(marker); }));

  EXPECT_TRUE(anotherInstanceRunning(kName, fallback));
  EXPECT_TRUE(anotherInstanceRunning(kName, fallback));  // looking takes nothing
  EXPECT_FALSE(holdInstanceLock(kName, fallback, {}));
  // Locks are kept apart by name.
  EXPECT_FALSE(anotherInstanceRunning("another name", fallback));

  // A holder that dies leaves its files; the lock is free all the same.
  kill(holder->value, SIGKILL);
  // waitForProcess reports death by a signal as 128 plus its number, 137 for SIGKILL.
  EXPECT_EQ(waitForProcess(*holder), 128 + SIGKILL);
  EXPECT_TRUE(std::filesystem::exists(root / "runtime" / (kName + ".socket")));
  EXPECT_FALSE(anotherInstanceRunning(kName, fallback));
  // The socket left behind takes no raise; after this process takes the lock anew, a raise reaches
  // it.
  EXPECT_FALSE(requestInstanceRaise(kName, fallback));
  int raises = 0;
  auto lock = holdInstanceLock(kName, fallback, [&] { ++raises; });
  ASSERT_TRUE(lock);
  EXPECT_TRUE(requestInstanceRaise(kName, fallback));
  EXPECT_TRUE(test::pumpUntil([&] { return raises == 1; }));
}

TEST_F(InstanceTest, WithoutARuntimeFolderTheFallbackFolderHoldsTheLock) {
  environment.set("XDG_RUNTIME_DIR", std::nullopt);
  // With XDG_RUNTIME_DIR unset, the instance folder is the fallback itself.
  EXPECT_EQ(instanceFolder(fallback), fallback);
  auto lock = holdInstanceLock(kName, fallback, {});
  ASSERT_TRUE(lock);
  EXPECT_TRUE(std::filesystem::exists(fallback / (kName + ".lock")));
  EXPECT_EQ(runHelper({"second", kName, fallback.string()}), 0);
}

// A socket address holds 107 bytes; a data folder deep in a home folder is longer than that.
TEST_F(InstanceTest, WithoutARuntimeFolderALongDataFolderStillReachesTheHolder) {
  environment.set("XDG_RUNTIME_DIR", std::nullopt);
  // A folder name of 100 characters alone pushes the socket path past the address limit.
  const auto deep = root / std::string(100, 'd') / "DuskmereLauncher";
  int raises = 0;
  auto lock = holdInstanceLock(kName, deep, [&] { ++raises; });
  ASSERT_TRUE(lock);
  EXPECT_TRUE(std::filesystem::exists(deep / (kName + ".lock")));
  EXPECT_EQ(runHelper({"second", kName, deep.string()}), 0);
  EXPECT_TRUE(test::pumpUntil([&] { return raises == 1; }));
  // Launchers of another data folder keep to their own socket.
  EXPECT_FALSE(requestInstanceRaise(kName, root / std::string(100, 'e') / "DuskmereLauncher"));

  struct stat folder {};
  // lstat rather than stat, so a symbolic link in the folder's place fails S_ISDIR; the folder
  // must be usable only by its owner, mode 0700.
  ASSERT_EQ(lstat(("/tmp/duskmere-" + std::to_string(geteuid())).c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// The uninstaller asks the running launcher to quit and goes on only once it has let go.
TEST_F(InstanceTest, AQuitRequestReachesTheHolderAndTheAskerWaitsForItToEnd) {
  // With no holder, the quit request succeeds at once despite its long limit.
  EXPECT_EQ(runHelper({"quit", kName, fallback.string(), "60000"}), 0);  // nobody to ask

  for (const bool obeys : {true, false}) {
    SCOPED_TRACE(obeys ? "a holder that quits" : "a holder that stays");
    int raises = 0;
    int quits = 0;
    // Declared before holdInstanceLock so the quit callback can capture it by reference and
    // release it from inside the loop.
    InstanceLockHandle lock;
    lock = holdInstanceLock(
        kName, fallback, [&] { ++raises; },
        [&] {
          ++quits;
          if (obeys)
            lock.reset();
        });
    ASSERT_TRUE(lock);
    // A holder that stays is waited for only as long as the asker was told.
    const auto asker = startProcess(
        {DUSKMERE_DESKTOP_TEST_HELPER, {"quit", kName, fallback.string(), obeys ? "60000" : "300"}},
        root.path());
    ASSERT_TRUE(asker);
    EXPECT_TRUE(test::pumpUntil([&] { return quits == 1; }));
    // A holder that quits lets the asker exit 0; one that stays makes it give up after 300 ms and
    // exit 1.
    EXPECT_EQ(waitForProcess(*asker), obeys ? 0 : 1);
    // A quit request is not counted as a raise.
    EXPECT_EQ(raises, 0);
    EXPECT_EQ(static_cast<bool>(lock), !obeys);
  }
}

// A launcher started by the install or by a self-update, while the one that started it ends.
TEST_F(InstanceTest, AWaitingStartTakesTheLockOnceTheHolderHasLetGo) {
  const auto marker = root / "held";
  const auto holder = startProcess(
      {DUSKMERE_DESKTOP_TEST_HELPER, {"hold", kName, fallback.string(), marker.string()}},
      root.path());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(test::pumpUntil([&] { return std::filesystem::exists(marker); }));

  // Giving up the wait touches nothing of the holder's.
  awaitInstanceLock(kName, fallback, {}).reset();
  EXPECT_TRUE(std::filesystem::exists(root / "runtime" / (kName + ".lock")));
  EXPECT_TRUE(std::filesystem::is_socket(root / "runtime" / (kName + ".socket")));

  int raises = 0;
  auto waiting = awaitInstanceLock(kName, fallback, [&] { ++raises; });
  ASSERT_TRUE(waiting);
  // The handle exists while still waiting; it reports no lock until the holder is gone.
  EXPECT_FALSE(holdsInstanceLock(waiting));
  kill(holder->value, SIGKILL);
  EXPECT_EQ(waitForProcess(*holder), 128 + SIGKILL);

  // The lock is taken during the loop once the holder dies, with no further call.
  EXPECT_TRUE(test::pumpUntil([&] { return holdsInstanceLock(waiting); }));
  EXPECT_EQ(runHelper({"second", kName, fallback.string()}), 0);
  EXPECT_TRUE(test::pumpUntil([&] { return raises == 1; }));
  waiting.reset();
  // Resetting the taken lock frees it for any later start.
  EXPECT_FALSE(anotherInstanceRunning(kName, fallback));
}

}  // namespace
}  // namespace duskmere::platform
