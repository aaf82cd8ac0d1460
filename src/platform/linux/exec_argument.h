// One argument of a desktop entry's Exec line.
#pragma once

#include <string>

namespace duskmere::platform {

// `text` quoted, with the characters that are special inside quotes escaped and "%" doubled so
// that it is not read as a field code. This is the value before the key file's own escaping.
std::string execArgument(const std::string& text);

// `value` escaped as a key file string: backslashes doubled, line breaks and tabs as escapes.
std::string keyFileEscaped(const std::string& value);

}  // namespace duskmere::platform
