#pragma once

// Removing the white space around header values and other protocol text.
// Two sets: HTTP's optional white space (space and horizontal tab), which is
// all a header field value may carry around it, and the ASCII white space of
// configuration and other text (space, tab, line feed, vertical tab, form
// feed, carriage return).

#include <string_view>

namespace quillon {

inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
inline constexpr std::string_view kOws = " \t";

inline std::string_view TrimLeftSpace(std::string_view s) {
  const auto b = s.find_first_not_of(kAsciiSpace);
  return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

inline std::string_view TrimSpace(std::string_view s) {
  s = TrimLeftSpace(s);
  const auto e = s.find_last_not_of(kAsciiSpace);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

// Optional white space around an HTTP field value or list item.
inline std::string_view TrimOws(std::string_view s) {
  const auto b = s.find_first_not_of(kOws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kOws) - b + 1);
}

}  // namespace quillon
