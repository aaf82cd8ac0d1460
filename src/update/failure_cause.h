// Why a download, a signed document or a file write failed, kept beside the error result so
// that an operator reading a failed run learns whether the host was down, a file was missing, a
// signature failed or the disk was full. The player's texts never show it.
#pragma once

#include <cstdint>
#include <string>

namespace duskmere {

enum class FailureKind {
  None,
  Transport,         // code: libcurl's result code
  HttpStatus,        // code: the status the host answered with
  Stalled,           // code: the stall limit in milliseconds
  TooLong,           // code: the limit in bytes
  BadSignature,      // the detached signature matches no key
  DocumentMismatch,  // a verified document that does not fit (digest, grammar, content)
  PackageMismatch,   // a downloaded package whose digest or content differs from the list
  Write,             // code: errno of the failed write, open or rename
  InUse,             // code: errno; another program holds the file (the game is running)
  Read,              // code: errno of the failed read
  BaseMismatch,      // a local file that is not the base a delta patch was made against
};

struct FailureCause {
  FailureKind kind = FailureKind::None;
  std::int64_t code = 0;
  std::string where;   // the address or the local path that failed
  std::string reason;  // what went wrong there, in words

  bool empty() const { return kind == FailureKind::None; }
};

// `where`: "<reason>", on one line (control characters, C1 ones included, are shown as "?");
// "" for no cause.
// e.g. "<address of a package>: HTTP status 404"
std::string causeLine(const FailureCause& cause);

// A write (or open for writing) of `path` that failed with `errorNumber`:
// "write failed: File too large (errno 27)". A file another program holds (EBUSY, ETXTBSY) is
// in use rather than unwritable.
FailureCause writeFailure(const std::string& path, const std::string& action, int errorNumber);

// The same for reading `path`.
FailureCause readFailure(const std::string& path, const std::string& action, int errorNumber);

// `text` with every control character (C0, DEL, C1) shown as "?": a name or a host's text may
// carry a line break or an escape sequence that would take over the operator's terminal.
std::string printableLine(const std::string& text);

// Stores `cause` in `*out` when `out` is given.
void reportFailure(FailureCause* out, FailureCause cause);

}  // namespace duskmere
