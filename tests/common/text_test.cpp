/*
 * Pins the shared text helpers with tables of edge inputs and exact expected output. The UTF-8
 * decoder reports the byte length of the first sequence and its code point. The date formatter
 * turns signed seconds into the fixed HTTP form in UTC. The trimming and case helpers act on ASCII
 * bytes only.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/http_date.h"
#include "common/trim.h"
#include "common/utf8.h"

namespace quillon {
namespace {

using namespace std::string_view_literals;

// Every layer that reads names or header values relies on this decoder to
// refuse the same malformed forms, so its edges are pinned here.
TEST(Utf8, SequenceLengthAcceptsOnlyWellFormedSequences) {
  // want is the byte length of the first sequence, or 0 when the input is refused. code_point is
  // checked only when want is nonzero.
  struct Case {
    const char* label;
    std::string_view in;
    std::size_t want;
    char32_t code_point;
  };
  const Case cases[] = {
      {"ASCII", "a"sv, 1, U'a'},
      {"NUL is a character", "\0x"sv, 1, 0},
      {"two bytes", "\xC3\xA9"sv, 2, 0xE9},
      {"three bytes", "\xE2\x82\xAC"sv, 3, 0x20AC},
      {"four bytes", "\xF0\x9F\x98\x80"sv, 4, 0x1F600},
      {"highest code point", "\xF4\x8F\xBF\xBF"sv, 4, 0x10FFFF},
      {"only the first sequence counts", "\xC3\xA9z"sv, 2, 0xE9},
      {"U+FFFE is well formed", "\xEF\xBF\xBE"sv, 3, 0xFFFE},
      {"empty", ""sv, 0, 0},
      {"stray continuation byte", "\x80"sv, 0, 0},
      {"overlong two-byte slash", "\xC0\xAF"sv, 0, 0},
      {"overlong three-byte", "\xE0\x80\xAF"sv, 0, 0},
      {"overlong four-byte", "\xF0\x80\x80\xAF"sv, 0, 0},
      {"surrogate", "\xED\xA0\x80"sv, 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, 0, 0},
      {"lead byte F5", "\xF5\x80\x80\x80"sv, 0, 0},
      {"cut short", "\xE2\x82"sv, 0, 0},
      {"continuation missing", "\xE2\x28\xA1"sv, 0, 0},
  };
  for (const auto& c : cases) {
    // cp is reset on every round so a value left from an earlier case cannot make a later one
    // pass. The decoder's output on failure is not pinned, so it is not compared.
    char32_t cp = 0;
    EXPECT_EQ(Utf8SequenceLength(c.in, &cp), c.want) << c.label;
    if (c.want != 0) {
      EXPECT_EQ(cp, c.code_point) << c.label;
    }
  }
  // The whole string is valid only if every sequence is well formed. An empty string counts as
  // valid, while a cut-off tail or a surrogate in the middle makes the whole string fail.
  EXPECT_TRUE(IsValidUtf8("plain /path/caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_FALSE(IsValidUtf8("ok\xC3"));
  EXPECT_FALSE(IsValidUtf8("a\xED\xBF\xBFz"));
}

TEST(HttpDate, FormatsInEnglishAndUtcForAnyYear) {
  struct Case {
    const char* label;
    std::int64_t seconds;
    std::string_view want;
  };
  // Negative seconds, year one and a year past 9999 show the output is computed for any year.
  // Years are padded to four digits and grow beyond four when needed.
  const Case cases[] = {
      {"RFC example", 784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"epoch", 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {"leap day", 951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {"before the epoch", -1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {"year one", -62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
      {"five-digit year", 253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    char buf[kHttpDateBuffer];
    // The formatter writes into a buffer of kHttpDateBuffer bytes and returns the count written.
    // The view is built from that count, since no terminator is relied on.
    const std::size_t n = FormatHttpDate(c.seconds, buf);
    EXPECT_EQ(std::string_view(buf, n), c.want) << c.label;
  }
  // The current date keeps moving, so only its shape is checked: 29 bytes, as for any four-digit
  // year, ending in " GMT".
  EXPECT_EQ(CurrentHttpDate().size(), 29u);
  EXPECT_TRUE(CurrentHttpDate().ends_with(" GMT"));
}

TEST(Text, TrimsAndCaseComparisons) {
  // TrimOws strips only spaces and tabs. TrimSpace also strips vertical tab, form feed, carriage
  // return and newline.
  EXPECT_EQ(TrimOws(" \t a b \t "), "a b");
  EXPECT_EQ(TrimOws("\r\nx\r\n"), "\r\nx\r\n") << "line breaks are no optional white space";
  EXPECT_EQ(TrimOws(" \t "), "");
  EXPECT_EQ(TrimSpace("\v\f x \r\n"), "x");
  EXPECT_TRUE(EqualsIgnoreCase("Content-TYPE", "content-type"));
  EXPECT_FALSE(EqualsIgnoreCase("content-type", "content-typ"));
  // Only ASCII letters fold: the bytes of "É" and "é" differ and stay so.
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\x89", "\xC3\xA9"));
  // Only ASCII letters are lowered; every other byte stays in place.
  EXPECT_EQ(AsciiLowered("MiXeD-\xC3\x89"), "mixed-\xC3\x89");
}

}  // namespace
}  // namespace quillon
