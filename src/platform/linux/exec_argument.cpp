/*
 * Escapes text for desktop entry Exec lines in two layers: execArgument quotes and escapes one
 * argument, and keyFileEscaped then escapes that result as a key file string value.
 */
#include "platform/linux/exec_argument.h"

namespace duskmere::platform {

std::string execArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    // The desktop reads a doubled percent as a literal one, so 50% becomes 50%%.
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string keyFileEscaped(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace duskmere::platform
