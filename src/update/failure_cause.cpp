/*
 * Builds and renders failure causes: an errno becomes a reason text carrying the system's message
 * and the number, `reportFailure` stores a cause only when an out pointer is given, and
 * `causeLine` joins the place and the reason into one line. That line goes through
 * `printableLine`, which turns every control character into "?" and keeps well-formed UTF-8 whole,
 * so a name or a host's text cannot break the line or steer a terminal.
 */
#include "update/failure_cause.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace duskmere {
namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at `at`, or 0.
std::size_t sequenceLength(const std::string& text, std::size_t at) {
  // Past the end this gives 0, which no lead or continuation range accepts, so a sequence cut off
  // at the end of the text yields 0 and nothing is read out of bounds.
  const auto byteAt = [&](std::size_t index) {
    return index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
  };
  const unsigned char lead = byteAt(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
  // Leads C0 and C1 can only start overlong two-byte forms, so they count as invalid.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed ranges reject overlong forms after E0 and F0, surrogates after ED, and values
    // above U+10FFFF after F4.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (byteAt(at + 1) < low || byteAt(at + 1) > high)
    return 0;
  // Each byte after the second must be a plain continuation byte (80 to BF).
  for (std::size_t index = at + 2; index < at + length; ++index) {
    if (byteAt(index) < 0x80 || byteAt(index) > 0xBF)
      return 0;
  }
  return length;
}

}  // namespace

// A C1 control is caught in UTF-8 and as a lone byte, which a terminal reading Latin-1 acts on.
std::string printableLine(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    bool control = byte < 0x20 || byte == 0x7F;
    if (byte >= 0x80) {
      // e.g. "\xC2\x85" is a valid pair that encodes a C1 control, so both bytes become one "?"; a
      // lone 0x85 gives length 0 and becomes "?"; a lone 0xE9 is above 9F and is copied unchanged.
      length = sequenceLength(text, at);
      // U+0080 to U+009F, or a byte of that range outside any sequence.
      control = length == 0 ? byte <= 0x9F
                            : byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
      // An invalid byte is consumed on its own, so the loop always advances.
      length = std::max<std::size_t>(length, 1);
    }
    if (control)
      shown += '?';
    else
      shown.append(text, at, length);
    at += length;
  }
  return shown;
}

namespace {

FailureCause systemFailure(FailureKind kind, const std::string& path, const std::string& action,
                           int errorNumber) {
  std::string reason = action;
  // With errno 0 the reason is only the action, with no message or number.
  if (errorNumber != 0)
    reason += ": " + std::generic_category().message(errorNumber) + " (errno " +
              std::to_string(errorNumber) + ")";
  return {kind, errorNumber, path, reason};
}

}  // namespace

std::string causeLine(const FailureCause& cause) {
  if (cause.empty())
    return "";
  if (cause.where.empty())
    return printableLine(cause.reason);
  return printableLine(cause.where + ": " + cause.reason);
}

FailureCause writeFailure(const std::string& path, const std::string& action, int errorNumber) {
  // These two codes name the cause InUse, which the player texts turn into "close the game" rather
  // than a write error.
  if (errorNumber == EBUSY || errorNumber == ETXTBSY)
    return {FailureKind::InUse, errorNumber, path,
            action + ": in use by another program (errno " + std::to_string(errorNumber) + ")"};
  return systemFailure(FailureKind::Write, path, action, errorNumber);
}

FailureCause readFailure(const std::string& path, const std::string& action, int errorNumber) {
  return systemFailure(FailureKind::Read, path, action, errorNumber);
}

void reportFailure(FailureCause* out, FailureCause cause) {
  if (out != nullptr)
    *out = std::move(cause);
}

}  // namespace duskmere
