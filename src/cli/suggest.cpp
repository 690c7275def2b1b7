/*
 * Offers command names close to a mistyped one, by case-insensitive Levenshtein distance or by
 * prefix.
 */
#include "cli/suggest.h"

#include <algorithm>
#include <cctype>

namespace quillon::cli {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance kept in one row, with `diag` holding the previous row's value at j-1. For
// example, "vesion" and "version" are 1 apart.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> Suggestions(std::string_view typed, const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  std::string t = Lower(typed);
  for (const std::string& c : candidates) {
    std::string lc = Lower(c);
    // An empty `typed` matches only candidates of up to two characters. "b" matches "bcrypt" by
    // prefix.
    if (EditDistance(t, lc) <= 2 || (!t.empty() && lc.starts_with(t))) out.push_back(c);
  }
  return out;
}

}  // namespace quillon::cli
