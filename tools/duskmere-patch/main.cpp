// duskmere-patch: one update run on a game folder from the command line, for machines without
// a desktop, dedicated servers and operators.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "config/constants.h"
#include "config/path_text.h"
#include "duskmere-patch/progress_line.h"
#include "duskmere-patch/run_printer.h"
#include "platform/console.h"
#include "update/failure_cause.h"
#include "update/transfer_rate.h"
#include "update/update_engine.h"

namespace {

using namespace duskmere;

// These values match the exit codes listed in the help text; 130 is the shell convention of 128
// plus SIGINT.
constexpr int kExitReady = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFolderInUse = 3;
constexpr int kExitInterrupted = 130;

// Atomic because the stop-request handler sets it while the main loop reads it.
std::atomic<bool> interrupted = false;
void onInterrupt() {
  interrupted = true;
}

struct Options {
  bool repair = false;
  bool json = false;
  std::filesystem::path gamePath = ".";
  std::string updateHost = kPatchHost;
};

void printHelp() {
  std::cout << "usage: duskmere-patch [--repair] [--game-path DIR] [--update-host HOST] [--json]\n"
               "\n"
               "Brings the Duskmere game folder DIR (default: the current folder) to the latest\n"
               "published version: installs it from the base package when it is empty, updates it\n"
               "otherwise, and downloads only files that are missing or differ.\n"
               "\n"
               "  --repair            check every file even when the folder is up to date\n"
               "  --game-path DIR     the game folder (created when missing)\n"
               "  --update-host HOST  the update host, host[:port] without a scheme (default: "
            << kPatchHost
            << ")\n"
               "  --json              one JSON object per state change and per progress tick\n"
               "  --version           print the version and exit\n"
               "  --help              print this help and exit\n"
               "\n"
               "Exit codes: 0 ready, 1 error, 2 bad usage, 3 another run is updating the folder,\n"
               "130 interrupted (Ctrl-C stops cleanly; the next run resumes a partial download).\n"
               "A failed run ends with a line \"cause: ...\" saying why, for the operator.\n";
}

// Returns false on bad usage, which gives exit code 2. It returns true with exitNow set to 0 after
// --help or --version has printed, and true with exitNow at -1 when the run should go ahead.
bool parseOptions(const std::vector<std::string>& arguments, Options& options, int& exitNow) {
  exitNow = -1;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--help") {
      printHelp();
      exitNow = kExitReady;
      return true;
    } else if (argument == "--version") {
      std::cout << "duskmere-patch " << kLauncherVersionText << "\n";
      exitNow = kExitReady;
      return true;
    } else if (argument == "--repair") {
      options.repair = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--game-path" && hasValue) {
      options.gamePath = pathFromUtf8(arguments[++i]);
    } else if (argument == "--update-host" && hasValue) {
      options.updateHost = arguments[++i];
    } else {
      std::cerr << "duskmere-patch: unknown or incomplete option '" << argument
                << "' (see --help)\n";
      return false;
    }
  }
  if (options.updateHost.empty() || options.updateHost.find("://") != std::string::npos) {
    std::cerr << "duskmere-patch: --update-host takes host[:port] without a scheme\n";
    return false;
  }
  return true;
}

// Counts the engine's posts; the worker only queues, the main thread waits.
struct PostBox {
  // Every post wakes the waiter, but only update-state posts are counted, so the main thread can
  // tell a state change from a plain wake-up.
  std::mutex lock;
  std::condition_variable signal;
  int statePosts = 0;
};

// Wall-clock milliseconds feed the transfer-rate sampler; the elapsed time in the summary uses the
// steady clock instead.
std::int64_t wallClockMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int runPatch(const Options& options) {
  std::error_code error;
  // Errors are ignored here; a folder that cannot be made or resolved shows up in the engine's
  // run.
  std::filesystem::create_directories(options.gamePath, error);
  const auto gamePath = std::filesystem::absolute(options.gamePath, error);

  PostBox box;
  UpdateEngine engine(options.updateHost);
  engine.setGamePath(gamePath);
  // This runs on the engine's thread; statePosts is read and changed only under box.lock.
  engine.setMessageTarget(MessageTarget{[&box](AppMessage message) {
    std::lock_guard guard(box.lock);
    if (message == WM_APP_UPDATE_STATE)
      ++box.statePosts;
    box.signal.notify_all();
  }});
  // The patcher updates the game, whatever launcher the host publishes: the launcher's own
  // update is the launcher's business.
  engine.setSkipLauncherCheckOnce(true);

  patch::RunPrinter printer(std::cout, options.json, platform::standardOutputIsTerminal());
  const auto started = std::chrono::steady_clock::now();
  TransferRateState rateState;
  int statePostsSeen = 0;
  // Started only after the message target is set, so no post is lost.
  engine.start(options.repair);
  while (true) {
    bool stateChanged = false;
    {
      std::unique_lock guard(box.lock);
      // Wakes on a new state post, or after 250 ms at most. On a pipe, RunPrinter shows every
      // fourth tick, which gives about one line a second.
      box.signal.wait_for(guard, std::chrono::milliseconds(250),
                          [&] { return box.statePosts != statePostsSeen; });
      // Several posts between two wake-ups fold into a single stateChanged print.
      stateChanged = box.statePosts != statePostsSeen;
      statePostsSeen = box.statePosts;
    }
    // Checked on every wake-up, so Ctrl-C takes effect within about 250 ms.
    if (interrupted) {
      engine.stop();
      printer.finish();
      std::cerr << "duskmere-patch: interrupted; the next run resumes where this one stopped\n";
      return kExitInterrupted;
    }
    const bool running = engine.busy();
    const auto snapshot = engine.snapshot();
    const auto rate = sampleTransferRate(rateState, wallClockMilliseconds(),
                                         snapshot.downloadedBytes, snapshot.totalBytes);
    // The sampler's state carries over from one pass to the next, so the rate stays smoothed
    // across ticks.
    rateState = rate.next;
    const patch::RateFigures figures{rate.bytesPerSecond, rate.secondsLeft};
    // A state change is printed instead of a tick; ticks are printed only while the engine is
    // busy.
    if (stateChanged) {
      printer.stateChanged(snapshot, figures);
    } else if (running) {
      printer.tick(snapshot, figures);
    }
    // A final state ends the run: wait for the worker itself instead of a quiet wait period,
    // which would be most of a verify-only run's time.
    const bool runOver = snapshot.state == kStateReady || snapshot.state == kStateError;
    if (runOver)
      engine.waitUntilIdle();
    // The loop ends only when no state post came in since the count was last read, checked under
    // the lock. For example, a Ready post that arrives after the snapshot is taken leads to one
    // more pass that prints it.
    if (runOver || (!running && !stateChanged)) {
      std::lock_guard guard(box.lock);
      if (box.statePosts == statePostsSeen)
        break;  // no post left to print
    }
  }
  // Stopping before finish means no post can redraw the live line after it has been cleared.
  engine.stop();
  printer.finish();

  const auto final = engine.snapshot();
  // In JSON mode the final state object was already printed through stateChanged, so nothing more
  // is printed here.
  if (!options.json) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::cout << patch::summaryLine(final, elapsed.count()) << "\n";
    // The texts carry file names from the host's list, shown as plain lines.
    std::cout << printableLine(final.message) << "\n";
    if (!final.detail.empty())
      std::cout << printableLine(final.detail) << "\n";
    // For an operator: whether the host was down, a file missing, a signature bad, a disk full.
    if (!final.cause.empty())
      std::cout << "cause: " << causeLine(final.cause) << "\n";
  }
  if (final.state == kStateReady)
    return kExitReady;
  // A folder held by another run gives 3; any other non-ready end gives 1.
  return final.folderInUse ? kExitFolderInUse : kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int exitNow = -1;
  if (!parseOptions(platform::commandLineArguments(argc, argv), options, exitNow))
    return kExitUsage;
  if (exitNow >= 0)
    return exitNow;

  // Registered before the run starts, so Ctrl-C at any point sets the flag instead of ending the
  // process outright.
  platform::onStopRequest(onInterrupt);

  curl_global_init(CURL_GLOBAL_ALL);
  // The engine lives inside runPatch, so it is destroyed before curl_global_cleanup runs.
  const int code = runPatch(options);
  curl_global_cleanup();
  return code;
}
