#include "platform/letter_case.h"

#include <locale.h>
#include <wctype.h>

namespace duskmere::platform {

char32_t simpleUpperCase(char32_t character) {
  // The C library's Unicode tables, whatever locale the process runs in; kept for the process.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  if (character < 0x80 || unicode == locale_t(nullptr))
    return character >= 'a' && character <= 'z' ? character - ('a' - 'A') : character;
  return char32_t(towupper_l(wint_t(character), unicode));
}

}  // namespace duskmere::platform
