// The only code that talks to the update host: blocking downloads into memory or into a file
// over libcurl, with resume, the process-wide abort flag and rate cap, and a stall limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "update/failure_cause.h"

namespace duskmere {

enum class DownloadResult {
  Ok = 0,              // complete, with status 200 (or 206 when resuming)
  Cancelled = 1,       // aborted while the abort flag was set
  CannotOpenFile = 2,  // the destination could not be opened for writing
  Failed = 3,          // anything else: transport error, stall, wrong status, too long
  WriteFailed = 4,     // the destination took the body only in part (a full disk)
};

// No limit on the size of a downloaded file.
constexpr std::int64_t kNoSizeLimit = -1;

// `url` is the host followed by a path and carries no scheme (plain HTTP unless redirected).
// True only for a complete transfer with status 200; `body` is cleared first. On failure
// `cause` (when given) receives why.
bool downloadToMemory(const std::string& url, std::string& body, FailureCause* cause = nullptr);

// Streams the body into `destination`, appending from `resumeFrom` when it is above 0.
// `fileProgress` receives the bytes of this file present so far, `runProgress` grows by every
// received byte; either may be null. The destination is never opened through a symbolic link
// or as anything but a regular file: a fresh download replaces whatever is there (a folder
// excepted), a resumed one fails unless a regular file is there. A transfer that would make the
// file longer than `maxFileBytes` fails at that moment. A body that comes with another status
// than 200 (206 when resuming) is not written, and a fresh download answered so leaves no file.
// Unless the result is Ok or Cancelled, `cause` (when given) receives why.
DownloadResult downloadToFile(const std::string& url, const std::filesystem::path& destination,
                              std::atomic<std::int64_t>* fileProgress,
                              std::atomic<std::int64_t>* runProgress, std::int64_t resumeFrom,
                              std::int64_t maxFileBytes = kNoSizeLimit,
                              FailureCause* cause = nullptr);

// A fresh download into `file`, which the caller opened and keeps open: the bytes go to its
// current position and are flushed before the result; `fileName` names it in causes.
// Otherwise as downloadToFile (counters, abort flag, rate cap, stall and size limits).
DownloadResult downloadToOpenFile(const std::string& url, std::FILE* file,
                                  const std::string& fileName,
                                  std::atomic<std::int64_t>* fileProgress,
                                  std::atomic<std::int64_t>* runProgress,
                                  std::int64_t maxFileBytes = kNoSizeLimit,
                                  FailureCause* cause = nullptr);

// Receives the body into `body` (cleared first) through the same counters, abort flag, rate cap
// and stall limit as downloadToFile. A body longer than `maxBytes` fails at that moment. Unless
// the result is Ok or Cancelled, `cause` (when given) receives why.
DownloadResult downloadToMemory(const std::string& url, std::string& body,
                                std::atomic<std::int64_t>* fileProgress,
                                std::atomic<std::int64_t>* runProgress, std::int64_t maxBytes,
                                FailureCause* cause = nullptr);

// The address a scheme-less `url` is requested at, as causes name it: "http://" + url.
std::string requestAddress(const std::string& url);

// Creates every missing folder on the way to the file `path`.
bool createParentDirectories(const std::filesystem::path& path);

// The process-wide abort flag every transfer checks: set by stop and pause, cleared when a
// run starts and when a paused run resumes. Returns the previous value.
bool setDownloadAbort(bool abort);
bool downloadAbortRequested();

}  // namespace duskmere
