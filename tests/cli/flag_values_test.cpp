/*
 * Tests the text parsers behind integer and boolean flag values, including their error messages.
 */
#include "cli/flag_values.h"

#include <gtest/gtest.h>

namespace quillon::cli {
namespace {

TEST(FlagValuesTest, Integers) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"6065", 6065},
      {"+7", 7},
      {"-1", -1},
      {"0", 0},
      {"0x1F", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"1_000", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseIntFlag(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  // Malformed text and overflow give different reasons, each quoting the input.
  EXPECT_EQ(ParseIntFlag("abc").error().message(), "parsing \"abc\": invalid syntax");
  EXPECT_EQ(ParseIntFlag("99999999999999999999").error().message(),
            "parsing \"99999999999999999999\": value out of range");
}

TEST(FlagValuesTest, Booleans) {
  // Only 1/0, t/f and true/false in lower, upper or title case are accepted, so "tRUE" fails.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBoolFlag(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBoolFlag(f), false) << f;
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_FALSE(ParseBoolFlag(bad)) << bad;
}

}  // namespace
}  // namespace quillon::cli
