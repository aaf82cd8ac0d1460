// The one test of "is this a web address" wherever the page or a feed hands the launcher a
// link: only these are opened in a browser or passed on to the page.
#pragma once

#include <string_view>

namespace duskmere {

inline bool isWebAddress(std::string_view text) {
  return text.substr(0, 7) == "http://" || text.substr(0, 8) == "https://";
}

}  // namespace duskmere
