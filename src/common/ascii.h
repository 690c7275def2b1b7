#pragma once

// ASCII letter case for protocol text: header and method names, schemes,
// tokens, media types. Only A-Z and a-z change; every other byte, UTF-8
// included, is kept as it is. Unicode case folding of paths is another job
// (casefold.h).

#include <string>
#include <string_view>

namespace quillon {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with its ASCII letters in lower case.
inline std::string AsciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Whether `a` and `b` are equal when ASCII letter case is ignored.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace quillon
