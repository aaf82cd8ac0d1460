/*
 * Reads the one signed decimal number that the update documents use into 32 bits, giving 0 when
 * there are no digits or the number is out of range. It also folds ASCII letters to one case and
 * leaves every other byte as it is.
 */
#include "update/number_text.h"

#include <limits>

namespace duskmere {
namespace {

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::int32_t parseDocumentNumber(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && isWhiteSpace(text[position]))
    ++position;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  // Empty text, a lone sign, or text that starts with anything else gives 0.
  if (position >= text.size() || !isDigit(text[position]))
    return 0;
  // One past the largest magnitude (that of the minimum) is enough to know the number is out.
  constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
  std::int64_t magnitude = 0;
  for (; position < text.size() && isDigit(text[position]); ++position) {
    magnitude = magnitude * 10 + (text[position] - '0');
    // Stopping here keeps magnitude within 64 bits however many digits follow. "2147483648" equals
    // kLimit and passes, so the sign decides.
    if (magnitude > kLimit)
      return 0;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Only a positive value can be too large here: "-2147483648" is kept, while "2147483648" gives
  // 0.
  if (value > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(value);
}

std::string asciiUpperCase(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  }
  return text;
}

std::string asciiLowerCase(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  }
  return text;
}

}  // namespace duskmere
