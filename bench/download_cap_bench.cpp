// Downloads a list of files one after the other, as an update run does, under a download cap,
// and reports the rate over the worst 10-second window of received bytes.
//
//   duskmere-download-cap-bench --base URL --list FILE --cap-mib N --seconds S --out DIR
//
// The list holds one path per line (below URL). The files are fetched in order, the list
// repeated until S seconds have passed; the bytes received are sampled every 10 ms.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "config/download_rate_limit.h"
#include "update/download_transport.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Sample {
  Clock::time_point at;
  std::int64_t bytes;
};

// The most bytes received within any `window`, from consecutive samples.
std::int64_t worstWindow(const std::vector<Sample>& samples, Clock::duration window) {
  std::int64_t most = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < samples.size(); ++last) {
    while (samples[last].at - samples[first].at > window)
      ++first;
    most = std::max(most, samples[last].bytes - samples[first].bytes);
  }
  return most;
}

int usage() {
  std::cerr << "usage: duskmere-download-cap-bench --base URL --list FILE --cap-mib N "
               "--seconds S --out DIR\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base;
  fs::path listFile;
  fs::path out;
  int capMib = 0;
  int seconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--base")
      base = value;
    else if (option == "--list")
      listFile = value;
    else if (option == "--out")
      out = value;
    else if (option == "--cap-mib")
      capMib = std::atoi(value.c_str());
    else if (option == "--seconds")
      seconds = std::atoi(value.c_str());
    else
      return usage();
  }
  if (argc % 2 == 0 || base.empty() || listFile.empty() || out.empty() || capMib <= 0 ||
      seconds <= 10)
    return usage();
  std::vector<std::string> paths;
  std::ifstream list(listFile);
  for (std::string line; std::getline(list, line);)
    if (!line.empty())
      paths.push_back(line);
  if (paths.empty())
    return usage();

  curl_global_init(CURL_GLOBAL_ALL);
  duskmere::setDownloadRateLimit(duskmere::rateLimitBytesPerSecond(capMib));
  std::atomic<std::int64_t> received{0};
  std::atomic<bool> done{false};
  std::vector<Sample> samples;
  const Clock::time_point start = Clock::now();
  std::thread sampler([&] {
    while (!done.load()) {
      samples.push_back({Clock::now(), received.load()});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    samples.push_back({Clock::now(), received.load()});
  });

  std::int64_t files = 0;
  int failures = 0;
  for (std::size_t i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
    const std::string& path = paths[i % paths.size()];
    const auto result =
        duskmere::downloadToFile(base + "/" + path, out / path, nullptr, &received, 0);
    if (result != duskmere::DownloadResult::Ok && ++failures > 3) {
      std::cerr << "download of " << path << " failed\n";
      break;
    }
    ++files;
  }
  done.store(true);
  sampler.join();
  curl_global_cleanup();
  if (failures > 3)
    return 1;

  const double mib = 1048576.0;
  const double elapsed = std::chrono::duration<double>(samples.back().at - start).count();
  const double worst = static_cast<double>(worstWindow(samples, std::chrono::seconds(10))) / 10;
  std::printf(
      "cap %d MiB/s: %lld files, %.1f MiB in %.1f s (%.3f MiB/s overall), worst 10 s "
      "window %.3f MiB/s (%.1f %% of the cap)\n",
      capMib, static_cast<long long>(files), static_cast<double>(received.load()) / mib, elapsed,
      static_cast<double>(received.load()) / mib / elapsed, worst / mib,
      worst / mib / capMib * 100);
  return 0;
}
