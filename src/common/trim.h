#pragma once

// Removing the white space around header values and other protocol text:
// the ASCII space, tab, line feed, vertical tab, form feed and carriage return.

#include <string_view>

namespace quillon {

inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

inline std::string_view TrimLeftSpace(std::string_view s) {
  const auto b = s.find_first_not_of(kAsciiSpace);
  return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

inline std::string_view TrimSpace(std::string_view s) {
  s = TrimLeftSpace(s);
  const auto e = s.find_last_not_of(kAsciiSpace);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

}  // namespace quillon
