/*
 * Checks the log entry encoder as plain functions, with no logger involved. It covers the time
 * stamp under several TZ settings, the console and JSON layouts, level names with and without
 * colour, where context fields and the stacktrace go, how each field type is written, and the
 * lookup of an encoding by name. Every entry uses FixedTime, and a ScopedTimeZone is set wherever
 * the output includes the time, so the expected strings are exact.
 */
#include "log/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/quote.h"
#include "log_test_util.h"

namespace quillon::log {
namespace {

using testing::FixedTime;
using testing::ScopedTimeZone;

// FixedTime is 14:07:09.042 UTC. POSIX TZ strings give the offset west of UTC, so EST5 means five
// hours behind: 14:07 minus 5 h gives 09:07, printed as -0500. IST-5:30 adds 5:30 to reach 19:37,
// and NPT-5:45 adds 5:45 to reach 19:52. Milliseconds stay .042 in every zone, and UTC is written
// as Z rather than +0000.
TEST(EncoderTest, TimeHasMillisecondsAndZoneOffset) {
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC0", "2024-03-05T14:07:09.042Z"},
      {"EST5", "2024-03-05T09:07:09.042-0500"},
      {"IST-5:30", "2024-03-05T19:37:09.042+0530"},
      {"NPT-5:45", "2024-03-05T19:52:09.042+0545"},
  };
  for (const auto& c : cases) {
    // A new ScopedTimeZone is made on each pass, so TZ is set back when that pass ends and the
    // next case starts from the process's own setting.
    ScopedTimeZone tz(c.tz);
    std::string out;
    AppendTime(FixedTime(), out);
    EXPECT_EQ(out, c.want) << c.tz;
  }
}

// In the console layout, time, level and message are separated by tabs, followed by a tab and the
// fields as one object spaced with ", " and ": ". With no fields, the line ends right after the
// message with no trailing tab. In JSON, level, ts and msg come first, then the fields, with no
// spaces.
TEST(EncoderTest, Layouts) {
  ScopedTimeZone tz("UTC0");
  // Each case holds a span over this array, so the array must stay alive for the whole loop.
  const Field fields[] = {String("address", "0.0.0.0:6065"), Int("n", -3), Bool("ok", true)};
  struct Case {
    const char* name;
    EncoderOptions options;
    Level level;
    std::span<const Field> fields;
    const char* want;
  } cases[] = {
      {"console coloured", {Encoding::kConsole, true}, Level::kInfo, fields,
       "2024-03-05T14:07:09.042Z\t\x1b[34mINFO\x1b[0m\tlistening\t{\"address\": \"0.0.0.0:6065\", \"n\": -3, "
       "\"ok\": true}\n"},
      {"console plain", {Encoding::kConsole, false}, Level::kWarn, fields,
       "2024-03-05T14:07:09.042Z\twarn\tlistening\t{\"address\": \"0.0.0.0:6065\", \"n\": -3, \"ok\": true}\n"},
      {"console without fields", {Encoding::kConsole, false}, Level::kDebug, {},
       "2024-03-05T14:07:09.042Z\tdebug\tlistening\n"},
      {"json", {Encoding::kJson, false}, Level::kInfo, fields,
       "{\"level\":\"info\",\"ts\":\"2024-03-05T14:07:09.042Z\",\"msg\":\"listening\",\"address\":\"0.0.0.0:"
       "6065\",\"n\":-3,\"ok\":true}\n"},
      {"json without fields", {Encoding::kJson, false}, Level::kError, {},
       "{\"level\":\"error\",\"ts\":\"2024-03-05T14:07:09.042Z\",\"msg\":\"listening\"}\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The Entry members are given in the order level, time, message, context fields, entry fields,
    // stacktrace; context and stacktrace are empty here.
    EncodeEntry(c.options, Entry{c.level, FixedTime(), "listening", {}, c.fields, {}}, out);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

// The coloured name is the upper-case level wrapped in escape sequences, and the plain name is
// lower case; the two never share a spelling.
TEST(EncoderTest, ColouredLevelNames) {
  struct Case {
    Level level;
    const char* coloured;
    const char* plain;
  } cases[] = {
      {Level::kDebug, "\x1b[35mDEBUG\x1b[0m", "debug"},
      {Level::kInfo, "\x1b[34mINFO\x1b[0m", "info"},
      {Level::kWarn, "\x1b[33mWARN\x1b[0m", "warn"},
      {Level::kError, "\x1b[31mERROR\x1b[0m", "error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColoredLevelName(c.level), c.coloured);
    EXPECT_EQ(LevelName(c.level), c.plain);
  }
}

// Context fields, such as those a derived logger carries, are written before the entry's own
// fields.
TEST(EncoderTest, ContextFieldsComeFirstAndStacktraceLast) {
  ScopedTimeZone tz("UTC0");
  const Field context[] = {String("remote_address", "[::1]:5000")};
  const Field fields[] = {Err(Error("boom"))};
  std::string console;
  // In the console layout, the stacktrace follows on its own lines, exactly as given, after the
  // entry's newline.
  EncodeEntry({Encoding::kConsole, false}, Entry{Level::kError, FixedTime(), "failed", context, fields, "f\n\tm"},
              console);
  EXPECT_EQ(console,
            "2024-03-05T14:07:09.042Z\terror\tfailed\t{\"remote_address\": \"[::1]:5000\", \"error\": \"boom\"}\nf\n\tm\n");
  std::string json;
  // In JSON, the same stacktrace becomes a last "stacktrace" member, with its newline and tab
  // escaped.
  EncodeEntry({Encoding::kJson, false}, Entry{Level::kError, FixedTime(), "failed", context, fields, "f\n\tm"}, json);
  EXPECT_EQ(json,
            "{\"level\":\"error\",\"ts\":\"2024-03-05T14:07:09.042Z\",\"msg\":\"failed\",\"remote_address\":\"[::1]:"
            "5000\",\"error\":\"boom\",\"stacktrace\":\"f\\n\\tm\"}\n");
}

TEST(EncoderTest, FieldValues) {
  struct Case {
    Field field;
    const char* want;
  } cases[] = {
      {Uint("k", 18446744073709551615ull), "18446744073709551615"},
      {Int("k", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Float("k", 0.25), "0.25"},
      {Float("k", 1e21), "1000000000000000000000"},
      {Float("k", std::nan("")), "\"NaN\""},
      {Float("k", -std::numeric_limits<double>::infinity()), "\"-Inf\""},
      {Duration("k", std::chrono::milliseconds(1500)), "1.5"},
      {Duration("k", std::chrono::microseconds(3)), "0.000003"},
      {Bool("k", false), "false"},
      {String("k", "a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\""},
      {String("k", "caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \\ufffd\""},
  };
  for (const auto& c : cases) {
    std::string out;
    const Field one[] = {c.field};
    EncodeEntry({Encoding::kJson, false}, Entry{Level::kInfo, FixedTime(), "m", {}, one, {}}, out);
    // "k" is the only field, so its value starts 4 characters after "\"k\":" and ends before the
    // closing "}\n". For example, ...,"k":false}\n leaves false.
    auto pos = out.find("\"k\":");
    ASSERT_NE(pos, std::string::npos);
    EXPECT_EQ(out.substr(pos + 4, out.size() - pos - 4 - 2), c.want) << out;
  }
}

// Names match exactly, so "JSON" is refused even though "json" is accepted.
TEST(EncoderTest, EncoderNames) {
  EXPECT_EQ(EncodingByName("console").value(), Encoding::kConsole);
  EXPECT_EQ(EncodingByName("json").value(), Encoding::kJson);
  // An empty name gets its own message rather than the "no encoder registered" one.
  EXPECT_EQ(EncodingByName("").error().message(), "no encoder name specified");
  EXPECT_EQ(EncodingByName("text").error().message(), "no encoder registered for name \"text\"");
  EXPECT_EQ(EncodingByName("JSON").error().message(), "no encoder registered for name \"JSON\"");
}

}  // namespace
}  // namespace quillon::log
