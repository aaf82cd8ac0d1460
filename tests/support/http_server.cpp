/*
 * Serves HTTP/1.1 on a loopback port for tests, from registered bodies or from files under a root
 * folder, with faults set per path. An acceptor thread takes connections and starts a worker
 * thread for each one. A worker reads requests through ConnectionIo; State::handle picks and logs
 * the answer, and State::send writes the head and then the body piece by piece through provide,
 * which reads the path's stall, cut and rate faults again before every piece. The maps, counters,
 * log and stopping flag are guarded by State's one mutex. Setting stopping and notifying changed
 * ends every thread.
 */
#include "support/http_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/loopback_socket.h"
#include "support/temp_folder.h"

namespace duskmere::test {

namespace {

// The largest piece provide writes at once, so a fault set in the middle of an answer takes effect
// within 64 KiB.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kEndlessBlockBytes = 1024 * 1024;
// An endless answer is cut off here after all, so that a client without a size limit makes
// its test fail instead of running out of memory.
constexpr std::size_t kEndlessGiveUpBytes = 256 * 1024 * 1024;
// The pause after each piece of a slow answer. At 20 ticks a second, a piece holds bytesPerSecond
// / 20 bytes.
constexpr auto kSlowTick = std::chrono::milliseconds(50);
// How long a socket wait lasts before the server looks whether it is stopping: the most a
// stop waits for a connection's thread.
constexpr auto kStopTick = std::chrono::milliseconds(20);
// A request head longer than this is refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// The faults of one path. Several may be set together. stallAfter and cutAfter count bytes of the
// answer's body slice from its first byte.
struct Fault {
  std::optional<std::int64_t> stallAfter;
  std::optional<std::int64_t> cutAfter;
  bool ignoreRange = false;
  bool notFound = false;
  std::int64_t bytesPerSecond = 0;
  std::optional<std::string> redirectTo;
};

std::string lowerCase(std::string text) {
  for (char& c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "%2F" and the like decoded; "+" stays, as in a path.
std::string percentDecoded(const std::string& text) {
  // A "%" that is not followed by two hex digits is kept as it is, so "100%" stays "100%".
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && hexValue(text[at + 1]) >= 0 &&
        hexValue(text[at + 2]) >= 0) {
      decoded += char(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
      at += 2;
    } else {
      decoded += text[at];
    }
  }
  return decoded;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Unknown";
  }
}

struct Request {
  std::string method;
  std::string target;                          // as received
  std::string path;                            // decoded, without the query
  std::map<std::string, std::string> headers;  // names in lower case
  bool keepAlive = true;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// What the handler decided: the head to send, then (unless it is a HEAD request) one of a
// fixed text, a slice of a body or an endless chunked stream.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string text;
  std::shared_ptr<const std::string> body;  // when set: bytes [begin, begin + length)
  std::size_t begin = 0;
  std::size_t length = 0;
  bool endless = false;
};

std::string withoutQuery(const std::string& target) {
  return target.substr(0, target.find('?'));
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `size` bytes. nullopt: not a single
// byte range (answered with the whole body); an empty range: unsatisfiable.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t last = -1;
};
// For a size of 10: "bytes=2-4" gives 2..4, "bytes=5-" gives 5..9, "bytes=3-20" gives 3..9 and
// "bytes=-3" gives 7..9. "bytes=12-" and "bytes=-0" give an empty range, answered with 416.
// "bytes=5-3" and "bytes=0-1,4-5" give nullopt and get the whole body.
std::optional<ByteRange> parseRange(const std::string& header, std::int64_t size) {
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0 || header.find(',') != std::string::npos) {
    return std::nullopt;
  }
  std::string rangeText = header.substr(prefix.size());
  std::size_t dash = rangeText.find('-');
  if (dash == std::string::npos) {
    return std::nullopt;
  }
  std::string from = rangeText.substr(0, dash);
  std::string to = rangeText.substr(dash + 1);
  auto number = [](const std::string& text) -> std::optional<std::int64_t> {
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    return std::stoll(text);
  };
  ByteRange range;
  if (from.empty()) {
    auto suffix = number(to);
    if (!suffix) {
      return std::nullopt;
    }
    // A suffix longer than the body clamps to the start: "bytes=-50" on 10 bytes gives 0..9.
    range.first = std::max<std::int64_t>(0, size - *suffix);
    range.last = *suffix == 0 ? range.first - 1 : size - 1;
    return range;
  }
  auto first = number(from);
  if (!first) {
    return std::nullopt;
  }
  range.first = *first;
  if (to.empty()) {
    range.last = size - 1;
  } else {
    auto last = number(to);
    if (!last || *last < *first) {
      return std::nullopt;
    }
    range.last = std::min(*last, size - 1);
  }
  // A start at or past the end makes the range empty whatever the end said, and handle answers an
  // empty range with 416.
  if (range.first >= size) {
    range.last = range.first - 1;
  }
  return range;
}

}  // namespace

// One accepted connection's bytes in and out, given up as soon as the server stops.
class ConnectionIo {
 public:
  // Holds references to the worker's connection and to the server's stopping flag and mutex; the
  // flag is read under that mutex before each socket wait. buffered_ carries bytes read past one
  // request into the next.
  ConnectionIo(platform::Connection& connection, const bool& stopping, std::mutex& mutex)
      : connection_(connection), stopping_(stopping), mutex_(mutex) {}

  // The next request's head, or nothing when the client went away, sent something that is no
  // request, or the server stops.
  std::optional<Request> readRequest(bool& malformed) {
    malformed = false;
    std::size_t end;
    // The head size is checked only while no blank line has arrived, so a head is refused once
    // more than 64 KiB has piled up without one.
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (buffered_.size() > kMaxHeadBytes) {
        malformed = true;
        return std::nullopt;
      }
      if (!fill())
        return std::nullopt;
    }
    const std::string head = buffered_.substr(0, end);
    // The four bytes of the blank line go with the head. Anything after them stays buffered for a
    // body or the next request.
    buffered_.erase(0, end + 4);

    Request request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    // The request line needs two spaces: "GET /a HTTP/1.1" splits into method, target and version,
    // where the version is everything after the second space.
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
      malformed = true;
      return std::nullopt;
    }
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string version = requestLine.substr(secondSpace + 1);
    request.path = percentDecoded(withoutQuery(request.target));
    // Every later line must hold a colon. A repeated header name keeps its last value.
    while (lineEnd != std::string::npos) {
      const std::size_t from = lineEnd + 2;
      lineEnd = head.find("\r\n", from);
      const std::string line =
          head.substr(from, lineEnd == std::string::npos ? lineEnd : lineEnd - from);
      const auto colon = line.find(':');
      if (colon == std::string::npos) {
        malformed = true;
        return std::nullopt;
      }
      request.headers[lowerCase(trimmed(line.substr(0, colon)))] = trimmed(line.substr(colon + 1));
    }
    const std::string connection = lowerCase(request.header("connection"));
    // HTTP/1.1 stays open unless "Connection: close" is sent. Any other version stays open only
    // with "Connection: keep-alive".
    request.keepAlive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
    // A body nobody asked for is read and dropped, so the next request starts where it should.
    const std::string length = request.header("content-length");
    if (!length.empty()) {
      const std::size_t bodyBytes = std::stoull(length);
      while (buffered_.size() < bodyBytes) {
        if (!fill())
          return std::nullopt;
      }
      buffered_.erase(0, bodyBytes);
    }
    return request;
  }

  // Sends all of it; false when the client went away or the server stops first.
  bool write(const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
      // The stop flag is checked before each send, and each send is given kStopTick. Any status
      // but Failed adds what was sent and loops.
      if (stopping())
        return false;
      const platform::SocketIo io = connection_.send(data + sent, size - sent, kStopTick);
      if (io.status == platform::SocketIo::Status::Failed)
        return false;
      sent += io.bytes;
    }
    return true;
  }
  bool write(const std::string& text) { return write(text.data(), text.size()); }

 private:
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Appends one received block. A timed-out receive loops back to the stop check; a closed or
  // failed connection gives false.
  bool fill() {
    char block[16 * 1024];
    for (;;) {
      if (stopping())
        return false;
      const platform::SocketIo io = connection_.receive(block, sizeof block, kStopTick);
      switch (io.status) {
        case platform::SocketIo::Status::Done:
          buffered_.append(block, io.bytes);
          return true;
        case platform::SocketIo::Status::TimedOut:
          continue;
        case platform::SocketIo::Status::Closed:
        case platform::SocketIo::Status::Failed:
          return false;
      }
    }
  }

  platform::Connection& connection_;
  const bool& stopping_;
  std::mutex& mutex_;
  std::string buffered_;
};

// Shared by the server object, the acceptor and the workers. The threads use raw pointers to it,
// which stay valid because the destructor joins every thread before state_ is released.
struct TestHttpServer::State {
  std::filesystem::path root;
  platform::LoopbackListener listener;

  mutable std::mutex mutex;
  std::condition_variable changed;  // faults cleared or the server stopping
  bool stopping = false;
  std::map<std::string, Fault> faults;
  std::map<std::string, std::shared_ptr<const std::string>> bodies;
  std::set<std::string> endless;
  std::vector<RecordedRequest> log;
  int connections = 0;
  int stalled = 0;  // answers that sent their bytes and wait at a stall

  std::thread acceptor;
  // A thread per open connection; finished ones are joined as new connections come.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers;

  // The fault for the decoded path, else for the raw target. Call with the mutex held.
  const Fault* faultFor(const std::string& path, const std::string& target) const {
    // The decoded path is tried first. A fault set on "/a b" matches the target "/a%20b", and a
    // fault set on "/a%20b" still matches by the raw target.
    auto found = faults.find(path);
    if (found == faults.end()) {
      found = faults.find(target);
    }
    return found == faults.end() ? nullptr : &found->second;
  }

  // Writes the next piece of body[begin + offset ...], obeying the path's faults as they are
  // now: the bytes written, 0 to abort the answer and close the connection.
  std::size_t provide(const std::string& path, const std::string& target, const Answer& answer,
                      std::size_t offset, ConnectionIo& io) {
    // For a 200000-byte slice with stallAfter 1000, the first call writes 1000 bytes. The next
    // call, at offset 1000, waits on changed until clearFaults or a stop, then goes on in
    // 65536-byte pieces.
    const std::size_t length = answer.length - offset;
    std::size_t chunk = std::min(length, kChunkBytes);
    std::int64_t bytesPerSecond = 0;
    {
      std::unique_lock lock(mutex);
      for (;;) {
        if (stopping) {
          return 0;
        }
        const Fault* fault = faultFor(path, target);
        if (fault == nullptr) {
          break;
        }
        auto sent = static_cast<std::int64_t>(offset);
        // A cut at or before the current offset ends the answer, so cutAfter 0 sends the head and
        // no byte of the body.
        if (fault->cutAfter && sent >= *fault->cutAfter) {
          return 0;
        }
        if (fault->stallAfter && sent >= *fault->stallAfter) {
          ++stalled;
          // stalled counts the answers parked here, as reported by stalledAnswers. The wait has no
          // predicate, so each wake loops back and reads the faults again.
          changed.wait(lock);
          --stalled;
          continue;
        }
        if (fault->cutAfter) {
          chunk = std::min<std::size_t>(chunk, *fault->cutAfter - sent);
        }
        if (fault->stallAfter) {
          chunk = std::min<std::size_t>(chunk, *fault->stallAfter - sent);
        }
        bytesPerSecond = fault->bytesPerSecond;
        if (bytesPerSecond > 0) {
          // sendSlowly(path, 1000) gives 50-byte pieces, one per 50 ms tick. A rate under 20 still
          // sends one byte per tick.
          chunk = std::min<std::size_t>(chunk, std::max<std::int64_t>(1, bytesPerSecond / 20));
        }
        break;
      }
    }
    // The write happens outside the mutex, so a slow client holds up neither other connections nor
    // the fault setters.
    if (!io.write(answer.body->data() + answer.begin + offset, chunk)) {
      return 0;
    }
    if (bytesPerSecond > 0) {
      std::unique_lock lock(mutex);
      // The pause ends early when the server stops, so a slow answer does not hold up the
      // destructor.
      changed.wait_for(lock, kSlowTick, [this] { return stopping; });
      if (stopping) {
        return 0;
      }
    }
    return chunk;
  }

  void record(const Request& request, const std::string& range, int status) {
    std::lock_guard lock(mutex);
    log.push_back({request.method, request.target, range, status});
  }

  Answer handle(const Request& request);

  // Sends the answer; false when the connection must close (an answer cut short on purpose,
  // a client gone away, the server stopping).
  bool send(const Request& request, const Answer& answer, ConnectionIo& io) {
    // The head always carries either Content-Length or chunked encoding, and a Connection header
    // that matches keepAlive. A HEAD request gets the same head as a GET, with no body.
    std::string head =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers)
      head += name + ": " + value + "\r\n";
    // Content-Length is the slice's length for a body, for example 3 for "bytes 2-4/10". A
    // redirect's empty text gives 0.
    if (answer.endless)
      head += "Transfer-Encoding: chunked\r\n";
    else
      head +=
          "Content-Length: " + std::to_string(answer.body ? answer.length : answer.text.size()) +
          "\r\n";
    head += request.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    if (!io.write(head))
      return false;
    if (request.method == "HEAD")
      return true;
    if (answer.endless)
      return sendEndless(io);
    if (!answer.body)
      return io.write(answer.text);
    const std::string target = withoutQuery(request.target);
    // provide returns 0 for a cut, a stop or a lost client. That ends the loop and closes the
    // connection with the body short of its Content-Length.
    for (std::size_t offset = 0; offset < answer.length;) {
      const std::size_t written = provide(request.path, target, answer, offset, io);
      if (written == 0)
        return false;
      offset += written;
    }
    return true;
  }

  // Chunks of a body that never ends, until the client goes away, the server stops or the
  // give-up size is reached (then the connection closes without the last chunk).
  bool sendEndless(ConnectionIo& io) {
    static const std::string block(kEndlessBlockBytes, 'x');
    char size[32];
    // The chunk size line is hex, so 1048576 bytes are announced as "100000\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", block.size());
    // At most 256 chunks are sent (256 MiB / 1 MiB). Falling out of the loop also returns false,
    // so the connection closes without the final zero-size chunk.
    for (std::size_t offset = 0; offset < kEndlessGiveUpBytes; offset += block.size()) {
      {
        std::lock_guard lock(mutex);
        if (stopping)
          return false;
      }
      if (!io.write(size) || !io.write(block) || !io.write("\r\n"))
        return false;
    }
    return false;
  }

  // Answers the connection's requests one after another until either side ends it.
  void serve(platform::Connection connection) {
    // ConnectionIo keeps a reference to connection, which lives in this worker until serve
    // returns.
    ConnectionIo io(connection, stopping, mutex);
    for (;;) {
      bool malformed = false;
      const std::optional<Request> request = io.readRequest(malformed);
      if (!request) {
        // An oversized or malformed head gets a 400 and then the connection closes. A client that
        // went away, or a stop, just closes it.
        if (malformed)
          io.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
      }
      // handle runs before send, so the request is logged even when its answer is then cut short.
      if (!send(*request, handle(*request), io) || !request->keepAlive)
        break;
    }
    connection.shutdown();
  }

  void acceptConnections() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping)
          return;
      }
      std::error_code error;
      // accept is given kStopTick, so the stop check above runs again after each try. An empty
      // result just loops.
      platform::Connection connection = listener.accept(kStopTick, error);
      if (!connection)
        continue;
      std::lock_guard lock(mutex);
      ++connections;
      // Finished workers are reaped here under the mutex, so the list keeps few threads beyond
      // those of open connections.
      workers.remove_if([](Worker& worker) {
        if (!*worker.done)
          return false;
        worker.thread.join();
        return true;
      });
      auto done = std::make_shared<std::atomic<bool>>(false);
      // The connection is moved into the lambda, and done is set only after serve returns, so a
      // reaped worker's join does not wait on serve.
      workers.push_back({std::thread([this, done, accepted = std::move(connection)]() mutable {
                           serve(std::move(accepted));
                           *done = true;
                         }),
                         done});
    }
  }

  // Served bodies win over files, looked up by the decoded path and then the raw target. A file is
  // read again on each request.
  std::shared_ptr<const std::string> bodyFor(const std::string& path, const std::string& target) {
    {
      std::lock_guard lock(mutex);
      for (const std::string* key : {&path, &target}) {
        auto found = bodies.find(*key);
        if (found != bodies.end()) {
          return found->second;
        }
      }
    }
    if (root.empty()) {
      return nullptr;
    }
    // The decoded path is UTF-8, whatever the system's narrow code page.
    std::filesystem::path relative =
        std::filesystem::path(std::u8string(path.begin(), path.end())).relative_path();
    // relative_path drops the leading slash, so "/pkg/a.bin" becomes root/pkg/a.bin. A ".." part
    // anywhere gives a 404.
    for (const auto& part : relative) {
      if (part == "..") {
        return nullptr;
      }
    }
    std::filesystem::path file = root / relative;
    std::error_code error;
    // An empty relative path, as for "/", or anything that is not a regular file gives nullptr,
    // and handle answers 404.
    if (relative.empty() || !std::filesystem::is_regular_file(file, error)) {
      return nullptr;
    }
    return std::make_shared<const std::string>(readFile(file));
  }
};

// The order decides which answer wins: a method other than GET or HEAD gets 405, then notFound
// applies, then a redirect, then an endless path, then the body. Every answer is recorded with the
// Range header as received.
Answer TestHttpServer::State::handle(const Request& request) {
  const std::string target = withoutQuery(request.target);
  const std::string& path = request.path;
  const std::string rangeHeader = request.header("range");

  Answer answer;
  const auto plainText = [&](int status, const std::string& text) {
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "text/plain");
    answer.text = text;
    record(request, rangeHeader, status);
    return answer;
  };
  if (request.method != "GET" && request.method != "HEAD") {
    return plainText(405, "Method Not Allowed");
  }

  // The fault is copied once here for notFound, redirect and ignoreRange. Stall, cut and rate
  // faults are read again by provide before each piece.
  Fault fault;
  bool isEndless = false;
  {
    std::lock_guard lock(mutex);
    if (const Fault* found = faultFor(path, target)) {
      fault = *found;
    }
    isEndless = endless.count(path) > 0 || endless.count(target) > 0;
  }

  if (fault.notFound) {
    return plainText(404, "Not Found");
  }
  if (fault.redirectTo) {
    answer.status = 302;
    answer.headers.emplace_back("Location", *fault.redirectTo);
    record(request, rangeHeader, 302);
    return answer;
  }
  if (isEndless) {
    answer.endless = true;
    answer.headers.emplace_back("Content-Type", "application/octet-stream");
    record(request, rangeHeader, 200);
    return answer;
  }

  std::shared_ptr<const std::string> body = bodyFor(path, target);
  if (!body) {
    return plainText(404, "Not Found");
  }

  const auto size = static_cast<std::int64_t>(body->size());
  std::int64_t first = 0;
  std::int64_t last = size - 1;
  // With ignoreRange the answer is 200 with the whole body even when a Range header came. A Range
  // that parseRange rejects also falls through to 200.
  if (!rangeHeader.empty() && !fault.ignoreRange) {
    if (auto range = parseRange(rangeHeader, size)) {
      if (range->last < range->first) {
        answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return plainText(416, "Range Not Satisfiable");
      }
      first = range->first;
      last = range->last;
      answer.status = 206;
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                       std::to_string(last) + "/" +
                                                       std::to_string(size));
    }
  }
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  answer.headers.emplace_back("Content-Type", "application/octet-stream");
  answer.body = std::move(body);
  answer.begin = static_cast<std::size_t>(first);
  // The slice length is last - first + 1, which is 3 for 2..4. An empty body without a Range gives
  // 0..-1, a length of 0.
  answer.length = static_cast<std::size_t>(last - first + 1);
  record(request, rangeHeader, answer.status);
  return answer;
}

// The listener is bound before the acceptor starts. A failed listen throws with its error, and no
// thread is started.
TestHttpServer::TestHttpServer(std::filesystem::path rootFolder)
    : state_(std::make_shared<State>()) {
  state_->root = std::move(rootFolder);
  std::error_code error;
  state_->listener = platform::LoopbackListener::listen(0, error);
  if (!state_->listener) {
    throw std::system_error(error, "the test server cannot listen on loopback");
  }
  state_->acceptor = std::thread([state = state_.get()] { state->acceptConnections(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  // Wakes answers parked at a stall or in a slow pause, so that they see stopping and return.
  state_->changed.notify_all();
  state_->acceptor.join();
  // No new worker can start now; each one sees the stop within a tick.
  for (auto& worker : state_->workers) {
    worker.thread.join();
  }
}

std::string TestHttpServer::host() const {
  return "127.0.0.1:" + std::to_string(state_->listener.port());
}

int TestHttpServer::port() const {
  return state_->listener.port();
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<std::string> TestHttpServer::requestedPaths() const {
  std::vector<std::string> paths;
  // requests() returns a copy taken under the mutex, so this loop runs unlocked.
  for (const RecordedRequest& request : requests()) {
    paths.push_back(request.path);
  }
  return paths;
}

int TestHttpServer::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

int TestHttpServer::stalledAnswers() const {
  std::lock_guard lock(state_->mutex);
  return state_->stalled;
}

// Each fault setter adds to the path's entry and creates it when absent, so several faults can
// apply to one path. Stall, cut and rate faults also reach answers already being sent, from their
// next piece on.
void TestHttpServer::stallAfter(const std::string& path, std::int64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->faults[path].stallAfter = bytes;
}

void TestHttpServer::cutAfter(const std::string& path, std::int64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->faults[path].cutAfter = bytes;
}

void TestHttpServer::ignoreRange(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->faults[path].ignoreRange = true;
}

void TestHttpServer::notFound(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->faults[path].notFound = true;
}

void TestHttpServer::sendSlowly(const std::string& path, std::int64_t bytesPerSecond) {
  std::lock_guard lock(state_->mutex);
  state_->faults[path].bytesPerSecond = bytesPerSecond;
}

void TestHttpServer::redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(state_->mutex);
  state_->faults[path].redirectTo = location;
}

// Clearing all faults and then notifying lets every stalled answer resume with the rest of its
// body.
void TestHttpServer::clearFaults() {
  {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
  }
  state_->changed.notify_all();
}

// Replacing a body leaves answers already being sent with the old one, which they hold through
// their shared_ptr.
void TestHttpServer::serveBody(const std::string& path, const std::string& body) {
  std::lock_guard lock(state_->mutex);
  state_->bodies[path] = std::make_shared<const std::string>(body);
}

// Endless paths are checked before served bodies and files, so this overrides both for that path.
void TestHttpServer::serveEndless(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->endless.insert(path);
}

}  // namespace duskmere::test
