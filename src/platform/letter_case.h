// Letter case as file systems that ignore it compare names: Windows' upcase table maps each
// character to its simple upper case, for every script, not only ASCII.
#pragma once

namespace duskmere::platform {

// The character's simple upper case (one character for one, as the Unicode tables give it);
// the character itself when it has none.
char32_t simpleUpperCase(char32_t character);

}  // namespace duskmere::platform
