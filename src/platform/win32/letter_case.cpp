/*
 * Maps one code point to its simple upper case: ASCII by arithmetic, anything else through the
 * invariant locale's mapping, converted to and from a UTF-16 surrogate pair above the Basic
 * Multilingual Plane.
 */
#include "platform/letter_case.h"

#include <windows.h>

namespace duskmere::platform {

char32_t simpleUpperCase(char32_t character) {
  if (character < 0x80)
    return character >= 'a' && character <= 'z' ? character - ('a' - 'A') : character;
  // The invariant locale's upper case: what the file system's upcase table holds.
  wchar_t text[2];
  int length = 1;
  if (character >= 0x10000) {
    // Example: U+1F600 gives 0xF600, so the high half is 0xD800 + 0x3D = 0xD83D and the low half
    // 0xDC00 + 0x200 = 0xDE00.
    text[0] = wchar_t(0xD800 + ((character - 0x10000) >> 10));
    text[1] = wchar_t(0xDC00 + ((character - 0x10000) & 0x3FF));
    length = 2;
  } else {
    text[0] = wchar_t(character);
  }
  wchar_t upper[2];
  // A mapping that fails or changes the length leaves the character as it is.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text, length, upper, length, nullptr,
                    nullptr, 0) != length)
    return character;
  if (length == 2)
    return 0x10000 + ((char32_t(upper[0]) - 0xD800) << 10) + (char32_t(upper[1]) - 0xDC00);
  return upper[0];
}

}  // namespace duskmere::platform
