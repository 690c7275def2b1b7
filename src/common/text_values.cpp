/*
 * Reads setting values from text. ParseIntText strips a sign and a base prefix, leaves the digits
 * to std::from_chars on an unsigned magnitude, and applies the sign and the range check itself.
 * ParseBoolText matches a fixed list of spellings.
 */
#include "common/text_values.h"

#include <charconv>
#include <limits>

namespace quillon {

std::expected<std::int64_t, IntTextError> ParseIntText(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // The size check keeps a lone "0" decimal. "017" reads as octal 15, and "0x1F" as 31.
  if (t.size() > 1 && t[0] == '0') {
    switch (t[1]) {
      case 'x': case 'X': base = 16; t.remove_prefix(2); break;
      case 'o': case 'O': base = 8; t.remove_prefix(2); break;
      case 'b': case 'B': base = 2; t.remove_prefix(2); break;
      default: base = 8; t.remove_prefix(1); break;
    }
  }
  // Catches input with no digits left after the sign or prefix, such as "-" or "0x", and a second
  // sign such as "+-5".
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::unexpected(IntTextError::kSyntax);
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  if (end != t.data() + t.size()) return std::unexpected(IntTextError::kSyntax);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative limit is one larger: "-9223372036854775808" passes with a magnitude of 2^63,
  // while the same digits without the minus fail as kRange.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return std::unexpected(IntTextError::kRange);
  }
  if (ec != std::errc()) return std::unexpected(IntTextError::kSyntax);
  // 0 - magnitude wraps in unsigned arithmetic, so a magnitude of 2^63 converts to the smallest
  // int64 value.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<bool> ParseBoolText(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace quillon
