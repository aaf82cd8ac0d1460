#include "update/download_transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "config/download_rate_limit.h"
#include "platform/guarded_files.h"
#include "update/download_transport_handles.h"
#include "update/download_transport_testing.h"

#include "update/download_rate_budget.h"

namespace duskmere {

namespace {

constexpr long kConnectTimeoutSeconds = 15;

// A transfer that receives less than this on average over a whole stall period counts as
// stalled too: a host that trickles a byte a second never goes a minute without progress.
constexpr std::int64_t kStallFloorBytesPerSecond = 1024;

std::atomic<bool> abortRequested{false};
std::atomic<std::int64_t> stallLimitMilliseconds{60'000};

using Clock = std::chrono::steady_clock;

// One per transfer, on the caller's stack while it runs.
struct TransferProgress {
  std::atomic<std::int64_t>* fileProgress = nullptr;
  std::atomic<std::int64_t>* runProgress = nullptr;
  std::int64_t base = 0;
  curl_off_t lastNow = 0;
  // When the transfer was last on pace, and what it had received then. A monotonic clock, so
  // that setting the system clock neither fakes nor hides a stall.
  Clock::time_point lastProgressAt = Clock::now();
  curl_off_t receivedAtLastProgress = 0;
  std::chrono::milliseconds stallLimit{stallLimitMilliseconds.load()};
  // The bytes a stall period must bring at least.
  curl_off_t stallFloorBytes = kStallFloorBytesPerSecond * stallLimit.count() / 1000;
  bool abortedByFlag = false;
  bool stalled = false;
  // The body's own write callback; every block passes the download cap after it.
  curl_write_callback write = nullptr;
  void* writeTarget = nullptr;
  curl_off_t delivered = 0;  // bytes handed to the body so far
};

int onTransferInfo(void* record, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& progress = *static_cast<TransferProgress*>(record);
  // Counted where the body is written: libcurl calls this only between bursts of up to a
  // hundred reads, which under the cap can lie seconds apart.
  const curl_off_t received = progress.delivered;
  if (abortRequested.load()) {
    progress.abortedByFlag = true;
    return 1;
  }
  const Clock::time_point now = Clock::now();
  if (received - progress.receivedAtLastProgress > progress.stallFloorBytes) {
    progress.lastProgressAt = now;
    progress.receivedAtLastProgress = received;
  }
  if (now - progress.lastProgressAt > progress.stallLimit) {
    progress.stalled = true;
    return 1;
  }
  const curl_off_t previous = progress.lastNow;
  progress.lastNow = received;
  if (progress.fileProgress != nullptr) {
    progress.fileProgress->store(progress.base + received);
  }
  if (progress.runProgress != nullptr && received > previous) {
    progress.runProgress->fetch_add(received - previous);
  }
  return 0;
}

long responseCode(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

struct FileBody {
  std::FILE* file = nullptr;
  CURL* handle = nullptr;
  long expectedStatus = 200;  // 206 for a resumed download
  std::int64_t size = 0;      // of the file so far, the resumed part included
  std::int64_t maxSize = kNoSizeLimit;
  bool statusChecked = false;
  bool wrongStatus = false;
  bool writeFailed = false;
  int writeError = 0;  // errno of the failed write
  bool overLimit = false;
};

size_t writeToFile(char* data, size_t size, size_t count, void* target) {
  auto& body = *static_cast<FileBody*>(target);
  // An error page is not part of the file: a later attempt would resume from it.
  if (!body.statusChecked) {
    body.statusChecked = true;
    body.wrongStatus = responseCode(body.handle) != body.expectedStatus;
  }
  if (body.wrongStatus)
    return 0;
  const auto bytes = static_cast<std::int64_t>(size * count);
  // A host that sends more than was listed is not believed further: no byte past the limit
  // reaches the disk. Returning short ends the transfer.
  if (body.maxSize >= 0 && body.size + bytes > body.maxSize) {
    body.overLimit = true;
    return 0;
  }
  errno = 0;
  const size_t written = std::fwrite(data, 1, size * count, body.file);
  body.size += static_cast<std::int64_t>(written);
  if (written != size * count) {
    body.writeFailed = true;
    body.writeError = errno;
  }
  return written;
}

struct MemoryBody {
  std::string* text;
  std::size_t maxSize;
  bool overLimit = false;
};

size_t appendToMemory(char* data, size_t size, size_t count, void* target) {
  auto& body = *static_cast<MemoryBody*>(target);
  std::string& text = *body.text;
  const size_t bytes = size * count;
  // A host that never stops sending must not exhaust memory: returning short fails the
  // transfer like any write error.
  if (text.size() + bytes > body.maxSize) {
    body.overLimit = true;
    return 0;
  }
  text.append(data, bytes);
  return bytes;
}

size_t writePaced(char* data, size_t size, size_t count, void* record) {
  auto& progress = *static_cast<TransferProgress*>(record);
  const size_t written = progress.write(data, size, count, progress.writeTarget);
  progress.delivered += static_cast<curl_off_t>(written);
  // Counters move with every block; an abort it sees is acted on at libcurl's next call.
  onTransferInfo(&progress, 0, 0, 0, 0);
  paceReceivedBytes(static_cast<std::int64_t>(written), downloadAbortRequested);
  return written;
}

// The options both kinds of download share, in the order libcurl is given them.
void setCommonOptions(CURL* handle, const std::string& url, curl_write_callback write,
                      void* writeTarget, TransferProgress& progress) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  progress.write = write;
  progress.writeTarget = writeTarget;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writePaced);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
}

// libcurl's detail for the last transfer, kept until the handle goes back to the pool.
struct ErrorText {
  explicit ErrorText(CURL* handle) : handle(handle) {
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, text);
  }
  ~ErrorText() { curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr); }
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;

  CURL* handle;
  char text[CURL_ERROR_SIZE] = {};
};

// The address the transfer ended at (after redirects, with its scheme); `url` when unknown.
std::string failedAddress(CURL* handle, const std::string& url) {
  char* address = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &address);
  return address != nullptr && *address != '\0' ? std::string(address) : requestAddress(url);
}

// "Couldn't connect to server (libcurl 7)", with libcurl's own detail where it adds to that.
std::string libcurlReason(CURLcode code, const char* detail) {
  const std::string general = curl_easy_strerror(code);
  std::string reason = general;
  const std::string specific = detail != nullptr ? detail : "";
  if (!specific.empty() && specific != general)
    reason = specific.find(general) != std::string::npos ? specific : general + ": " + specific;
  return reason + " (libcurl " + std::to_string(static_cast<int>(code)) + ")";
}

// Why a transfer that libcurl did not complete failed: the stall limit or a size limit when
// they ended it, libcurl's own reason otherwise.
FailureCause transferFailure(const std::string& address, CURLcode code, const char* detail,
                             const TransferProgress& progress, bool overLimit, std::int64_t limit) {
  if (overLimit)
    return {FailureKind::TooLong, limit, address,
            "answer longer than the limit (" + std::to_string(limit) + " bytes)"};
  if (progress.stalled) {
    const auto milliseconds = progress.stallLimit.count();
    const std::string period = milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                                        : std::to_string(milliseconds) + " ms";
    return {FailureKind::Stalled, milliseconds, address,
            "transfer stalled (less than " + std::to_string(kStallFloorBytesPerSecond) +
                " bytes a second for " + period + ")"};
  }
  return {FailureKind::Transport, static_cast<std::int64_t>(code), address,
          libcurlReason(code, detail)};
}

FailureCause statusFailure(const std::string& address, long status, bool rangeAsked) {
  std::string reason = "HTTP status " + std::to_string(status);
  if (rangeAsked && status == 200)
    reason += " to a range request (206 expected)";
  return {FailureKind::HttpStatus, status, address, reason};
}

// Whether the host's status explains the failure better than libcurl's code: an error page
// that also broke the transfer (by passing the size limit) is still a wrong status, while a
// redirect libcurl could not follow is better told by libcurl.
bool statusExplains(CURLcode code, long status, bool rangeAsked) {
  if (status == 0 || status == (rangeAsked ? 206 : 200))
    return false;
  return code == CURLE_OK || status < 300 || status >= 400;
}

// A transfer libcurl has finished with `code`.
struct PerformedTransfer {
  CURL* handle;
  const std::string& url;
  CURLcode code;
  bool rangeAsked;
  const char* errorText;
};

// Ok for a complete body with the expected status, Cancelled when the abort flag ended it,
// Failed (with its cause) otherwise.
DownloadResult transferResult(const PerformedTransfer& transfer, const TransferProgress& progress,
                              bool overLimit, std::int64_t limit, FailureCause* cause) {
  const long status = responseCode(transfer.handle);
  if (transfer.code == CURLE_OK && status == (transfer.rangeAsked ? 206 : 200))
    return DownloadResult::Ok;
  if (transfer.code == CURLE_ABORTED_BY_CALLBACK && progress.abortedByFlag)
    return DownloadResult::Cancelled;
  const std::string address = failedAddress(transfer.handle, transfer.url);
  reportFailure(cause, statusExplains(transfer.code, status, transfer.rangeAsked)
                           ? statusFailure(address, status, transfer.rangeAsked)
                           : transferFailure(address, transfer.code, transfer.errorText, progress,
                                             overLimit, limit));
  return DownloadResult::Failed;
}

DownloadResult withoutHandle(const std::string& url, FailureCause* cause) {
  reportFailure(cause, {FailureKind::Transport, CURLE_FAILED_INIT, requestAddress(url),
                        libcurlReason(CURLE_FAILED_INIT, nullptr)});
  return DownloadResult::Failed;
}

}  // namespace

bool downloadToMemory(const std::string& url, std::string& body, FailureCause* cause) {
  return downloadToMemory(url, body, nullptr, nullptr, kNoSizeLimit, cause) == DownloadResult::Ok;
}

namespace {

// Writes the body into the open `file` from `resumeFrom` on. `closeFile` ends with the file
// closed (its last block written by then), else flushed.
DownloadResult receiveIntoFile(CURL* handle, const std::string& url, std::FILE* file,
                               bool closeFile, const std::string& fileName,
                               std::atomic<std::int64_t>* fileProgress,
                               std::atomic<std::int64_t>* runProgress, std::int64_t resumeFrom,
                               std::int64_t maxFileBytes, FailureCause* cause) {
  FileBody body{file, handle, resumeFrom > 0 ? 206L : 200L, std::max<std::int64_t>(0, resumeFrom),
                maxFileBytes};

  TransferProgress progress;
  progress.fileProgress = fileProgress;
  progress.runProgress = runProgress;
  progress.base = resumeFrom;
  setCommonOptions(handle, url, writeToFile, &body, progress);
  if (resumeFrom > 0) {
    curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeFrom));
  }
  // No per-transfer cap from libcurl: the shared budget paces every block (writePaced), and a
  // cap fixed at the start of a transfer would ignore a new setting until the file ends.

  const ErrorText errorText(handle);
  const CURLcode code = curl_easy_perform(handle);
  // The last buffered block reaches the disk only here; if that fails the file is not whole.
  errno = 0;
  const bool written = closeFile ? std::fclose(file) == 0 : std::fflush(file) == 0;
  const int finishError = errno;
  if (body.writeFailed || !written) {
    reportFailure(cause, writeFailure(fileName, "write failed",
                                      body.writeFailed ? body.writeError : finishError));
    return DownloadResult::WriteFailed;
  }

  return transferResult({handle, url, code, resumeFrom > 0, errorText.text}, progress,
                        body.overLimit, maxFileBytes, cause);
}

}  // namespace

DownloadResult downloadToFile(const std::string& url, const std::filesystem::path& destination,
                              std::atomic<std::int64_t>* fileProgress,
                              std::atomic<std::int64_t>* runProgress, std::int64_t resumeFrom,
                              std::int64_t maxFileBytes, FailureCause* cause) {
  TransferHandleLease handle;
  if (handle.get() == nullptr)
    return withoutHandle(url, cause);
  const bool resuming = resumeFrom > 0;
  createParentDirectories(destination);
  errno = 0;
  platform::FileStream file =
      resuming ? platform::streamOf(
                     platform::openRegularFile(destination, platform::FileAccess::Append), "ab")
               : platform::streamOf(platform::createFreshFile(destination), "wb");
  if (!file) {
    reportFailure(cause, writeFailure(destination.string(), "cannot open for writing", errno));
    return DownloadResult::CannotOpenFile;
  }
  const DownloadResult result =
      receiveIntoFile(handle.get(), url, file.release(), true, destination.string(), fileProgress,
                      runProgress, resumeFrom, maxFileBytes, cause);
  // A fresh file the host answered with anything but the file itself holds nothing of it.
  const long status = responseCode(handle.get());
  if (result == DownloadResult::Failed && !resuming && status != 0 && status != 200)
    platform::removeUnlessFolder(destination);
  return result;
}

DownloadResult downloadToOpenFile(const std::string& url, std::FILE* file,
                                  const std::string& fileName,
                                  std::atomic<std::int64_t>* fileProgress,
                                  std::atomic<std::int64_t>* runProgress, std::int64_t maxFileBytes,
                                  FailureCause* cause) {
  TransferHandleLease handle;
  if (handle.get() == nullptr)
    return withoutHandle(url, cause);
  return receiveIntoFile(handle.get(), url, file, false, fileName, fileProgress, runProgress, 0,
                         maxFileBytes, cause);
}

DownloadResult downloadToMemory(const std::string& url, std::string& body,
                                std::atomic<std::int64_t>* fileProgress,
                                std::atomic<std::int64_t>* runProgress, std::int64_t maxBytes,
                                FailureCause* cause) {
  body.clear();
  TransferHandleLease handle;
  if (handle.get() == nullptr)
    return withoutHandle(url, cause);
  // Never more than any download into memory may hold, whatever the caller allows.
  const std::int64_t limit =
      maxBytes < 0 ? kMaxMemoryDownloadBytes : std::min(maxBytes, kMaxMemoryDownloadBytes);
  if (maxBytes >= 0)
    body.reserve(static_cast<std::size_t>(limit));
  MemoryBody target{&body, static_cast<std::size_t>(limit)};
  TransferProgress progress;
  progress.fileProgress = fileProgress;
  progress.runProgress = runProgress;
  setCommonOptions(handle.get(), url, appendToMemory, &target, progress);
  const ErrorText errorText(handle.get());
  const CURLcode code = curl_easy_perform(handle.get());
  return transferResult({handle.get(), url, code, false, errorText.text}, progress,
                        target.overLimit, limit, cause);
}

std::string requestAddress(const std::string& url) {
  return url.find("://") == std::string::npos ? "http://" + url : url;
}

bool createParentDirectories(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) {
    return true;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error;
}

bool setDownloadAbort(bool abort) {
  return abortRequested.exchange(abort);
}

bool downloadAbortRequested() {
  return abortRequested.load();
}

void setDownloadStallLimit(std::chrono::milliseconds limit) {
  stallLimitMilliseconds.store(limit.count());
}

std::chrono::milliseconds downloadStallLimit() {
  return std::chrono::milliseconds(stallLimitMilliseconds.load());
}

}  // namespace duskmere
