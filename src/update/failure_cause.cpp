#include "update/failure_cause.h"

#include <system_error>
#include <utility>

namespace duskmere {
namespace {

// A name or a host's text may carry a line break; the cause stays one line.
std::string oneLine(std::string text) {
  for (char& character : text) {
    if (static_cast<unsigned char>(character) < 0x20 || character == 0x7F)
      character = '?';
  }
  return text;
}

FailureCause systemFailure(FailureKind kind, const std::string& path, const std::string& action,
                           int errorNumber) {
  std::string reason = action;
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
    return oneLine(cause.reason);
  return oneLine(cause.where + ": " + cause.reason);
}

FailureCause writeFailure(const std::string& path, const std::string& action, int errorNumber) {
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
