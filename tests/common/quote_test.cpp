/*
 * Pins how strings and single code points are quoted. Strings go in double quotes and runes in
 * single quotes, with quotes and backslashes escaped. Control bytes, bytes that are not valid
 * UTF-8 and some well-formed multibyte sequences become escapes, while other well-formed sequences
 * are copied as they are.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillon {
namespace {

TEST(Quote, Strings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bob", "\"bob\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there", "\"tab\\there\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xFF", "\"\\xff\""},
      {"\xc3\xa9\xff", "\"\xc3\xa9\\xff\""},
      {"\xC2\xA0", "\"\\u00a0\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteString(in), want) << in;
}

TEST(Quote, Runes) {
  EXPECT_EQ(QuoteRune(U'w'), "'w'");
  // Inside rune quotes a single quote is escaped but a double quote is not, the reverse of how
  // strings handle the double quote.
  EXPECT_EQ(QuoteRune(U'\''), "'\\''");
  EXPECT_EQ(QuoteRune(U'"'), "'\"'");
  EXPECT_EQ(QuoteRune(U'\x7f'), "'\\x7f'");
  EXPECT_EQ(QuoteRune(U'\U000E0001'), "'\\U000e0001'");
}

}  // namespace
}  // namespace quillon
