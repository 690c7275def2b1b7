/*
 * Turns flag text into typed values through the text_values parsers, wording failures as "parsing
 * <quoted text>: value out of range" or ": invalid syntax".
 */
#include "cli/flag_values.h"

#include "common/quote.h"
#include "common/text_values.h"

namespace quillon::cli {

Result<std::int64_t> ParseIntFlag(const std::string& text) {
  auto value = ParseIntText(text);
  if (value) return *value;
  const char* reason = value.error() == IntTextError::kRange ? ": value out of range" : ": invalid syntax";
  return Fail("parsing " + QuoteString(text) + reason);
}

Result<bool> ParseBoolFlag(const std::string& text) {
  if (auto value = ParseBoolText(text)) return *value;
  return Fail("parsing " + QuoteString(text) + ": invalid syntax");
}

}  // namespace quillon::cli
