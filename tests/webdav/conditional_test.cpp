/*
 * Checks the conditional-request helpers against fixed inputs: HTTP date formatting and parsing,
 * the verdict of CheckPreconditions for each validator header and method, and how DecideRanges
 * reads Range and If-Range for a 100-byte body. Every case compares against one resource whose tag
 * is kTag and whose modification time is kModified, so the header values alone decide each
 * outcome.
 */
#include "webdav/conditional.h"

#include <gtest/gtest.h>

namespace quillon::webdav {
namespace {

const Clock::time_point kModified = Clock::time_point(std::chrono::seconds(784111777));  // Sun, 06 Nov 1994 08:49:37
// A strong entity tag whose quotes are part of the value, so "W/" + kTag forms the weak variant
// used below.
const std::string kTag = "\"abc\"";

// Builds a header set from literal name/value pairs, adding them in the order given.
http::Headers H(std::initializer_list<std::pair<const char*, std::string>> fields) {
  http::Headers h;
  for (const auto& [k, v] : fields) h.Add(k, v);
  return h;
}

TEST(Conditional, HttpDates) {
  EXPECT_EQ(HttpDate(kModified), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(kZeroTime), "Mon, 01 Jan 0001 00:00:00 GMT");
  // The three date forms HTTP accepts (the fixed form, the old two-digit-year form and the asctime
  // form) must all parse to the same instant.
  for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    auto t = ParseHttpDate(s);
    ASSERT_TRUE(t) << s;
    EXPECT_EQ(*t, kModified) << s;
  }
  EXPECT_FALSE(ParseHttpDate("yesterday"));
}

// Parsed dates outside what Clock can hold end up at its ends, years 2262 and 1677 here, and still
// compare: a far-future If-Modified-Since counts as not modified, and a far-past
// If-Unmodified-Since fails.
TEST(Conditional, DatesBeyondTheClockCompareLikeItsEnds) {
  const auto far = ParseHttpDate("Sun, 13 Sep 4040 12:26:40 GMT");
  ASSERT_TRUE(far);
  // Characters 12 to 15 of "Sun, 06 Nov 1994 ..." hold the four-digit year.
  EXPECT_EQ(HttpDate(*far).substr(12, 4), "2262");
  const auto early = ParseHttpDate("Thu, 01 Jan 1500 00:00:00 GMT");
  ASSERT_TRUE(early);
  EXPECT_EQ(HttpDate(*early).substr(12, 4), "1677");
  EXPECT_EQ(CheckPreconditions(H({{"If-Modified-Since", "Sun, 13 Sep 4040 12:26:40 GMT"}}), "GET", kTag, kModified),
            Precondition::kNotModified);
  EXPECT_EQ(CheckPreconditions(H({{"If-Unmodified-Since", "Thu, 01 Jan 1500 00:00:00 GMT"}}), "PUT", kTag, kModified),
            Precondition::kFailed);
}

TEST(Conditional, Preconditions) {
  // One day before kModified, so the resource counts as modified since this date and as not
  // unmodified since it.
  const std::string before = "Sat, 05 Nov 1994 08:49:37 GMT";
  const std::string same = HttpDate(kModified);
  struct Case {
    const char* what;
    http::Headers h;
    const char* method;
    Precondition want;
  };
  // The rules these cases pin down: If-Match compares strongly, so a weak tag misses.
  // If-None-Match compares weakly and fails a PUT instead of answering not modified.
  // If-Modified-Since is ignored once If-None-Match is present.
  const Case cases[] = {
      {"none", H({}), "GET", Precondition::kProceed},
      {"if-match hit", H({{"If-Match", "\"x\", " + kTag}}), "GET", Precondition::kProceed},
      {"if-match star", H({{"If-Match", "*"}}), "PUT", Precondition::kProceed},
      {"if-match miss", H({{"If-Match", "\"x\""}}), "GET", Precondition::kFailed},
      {"if-match weak", H({{"If-Match", "W/" + kTag}}), "GET", Precondition::kFailed},
      {"if-none-match hit", H({{"If-None-Match", kTag}}), "GET", Precondition::kNotModified},
      {"if-none-match weak hit", H({{"If-None-Match", "W/" + kTag}}), "HEAD", Precondition::kNotModified},
      {"if-none-match on write", H({{"If-None-Match", "*"}}), "PUT", Precondition::kFailed},
      {"if-none-match miss", H({{"If-None-Match", "\"x\""}}), "GET", Precondition::kProceed},
      {"modified since earlier", H({{"If-Modified-Since", before}}), "GET", Precondition::kProceed},
      {"not modified since", H({{"If-Modified-Since", same}}), "GET", Precondition::kNotModified},
      {"ims ignored with inm", H({{"If-None-Match", "\"x\""}, {"If-Modified-Since", same}}), "GET",
       Precondition::kProceed},
      {"unmodified since earlier", H({{"If-Unmodified-Since", before}}), "GET", Precondition::kFailed},
      {"unmodified since same", H({{"If-Unmodified-Since", same}}), "GET", Precondition::kProceed},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckPreconditions(c.h, c.method, kTag, kModified), c.want) << c.what;
  // With an empty tag and a zero time, If-None-Match: * lets a PUT proceed while If-Match: *
  // fails.
  EXPECT_EQ(CheckPreconditions(H({{"If-None-Match", "*"}}), "PUT", "", {}), Precondition::kProceed);
  EXPECT_EQ(CheckPreconditions(H({{"If-Match", "*"}}), "PUT", "", {}), Precondition::kFailed);
}

// Ranges are checked as (start, length) pairs, not as the inclusive first-last bytes of the
// header: bytes=0-9 becomes {0, 10}.
TEST(Conditional, Ranges) {
  struct Case {
    const char* what;
    http::Headers h;
    RangeDecision::Kind kind;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  };
  // Against size 100, a suffix longer than the body or an end past it is clamped, and bytes=100-
  // starts at the size so it is unsatisfiable. An unknown unit, a malformed or reversed spec, or
  // two overlapping full-length ranges make the header be ignored. If-Range keeps the ranges only
  // when its tag or date matches.
  const Case cases[] = {
      {"no range", H({}), RangeDecision::kFull, {}},
      {"first bytes", H({{"Range", "bytes=0-9"}}), RangeDecision::kPartial, {{0, 10}}},
      {"open end", H({{"Range", "bytes=95-"}}), RangeDecision::kPartial, {{95, 5}}},
      {"suffix", H({{"Range", "bytes=-10"}}), RangeDecision::kPartial, {{90, 10}}},
      {"suffix longer than file", H({{"Range", "bytes=-500"}}), RangeDecision::kPartial, {{0, 100}}},
      {"end past size", H({{"Range", "bytes=90-1000"}}), RangeDecision::kPartial, {{90, 10}}},
      {"two", H({{"Range", "bytes=0-0, 99-99"}}), RangeDecision::kPartial, {{0, 1}, {99, 1}}},
      {"one satisfiable of two", H({{"Range", "bytes=200-300,0-1"}}), RangeDecision::kPartial, {{0, 2}}},
      {"unsatisfiable", H({{"Range", "bytes=100-"}}), RangeDecision::kUnsatisfiable, {}},
      {"other unit", H({{"Range", "items=0-1"}}), RangeDecision::kFull, {}},
      {"malformed", H({{"Range", "bytes=a-b"}}), RangeDecision::kFull, {}},
      {"reversed", H({{"Range", "bytes=5-1"}}), RangeDecision::kFull, {}},
      {"overlapping beyond size", H({{"Range", "bytes=0-99,0-99"}}), RangeDecision::kFull, {}},
      {"if-range matching tag", H({{"Range", "bytes=0-0"}, {"If-Range", kTag}}), RangeDecision::kPartial, {{0, 1}}},
      {"if-range stale tag", H({{"Range", "bytes=0-0"}, {"If-Range", "\"old\""}}), RangeDecision::kFull, {}},
      {"if-range date", H({{"Range", "bytes=0-0"}, {"If-Range", HttpDate(kModified)}}), RangeDecision::kPartial,
       {{0, 1}}},
  };
  for (const auto& c : cases) {
    const RangeDecision d = DecideRanges(c.h, kTag, kModified, 100);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    if (d.kind != RangeDecision::kPartial) continue;
    ASSERT_EQ(d.ranges.size(), c.ranges.size()) << c.what;
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(d.ranges[i].start, c.ranges[i].first) << c.what;
      EXPECT_EQ(d.ranges[i].length, c.ranges[i].second) << c.what;
    }
  }
  // Seventy single-byte ranges are more than DecideRanges accepts, so the Range header is ignored
  // rather than refused.
  std::string many = "bytes=";
  for (int i = 0; i < 70; ++i) many += std::to_string(i) + "-" + std::to_string(i) + ",";
  EXPECT_EQ(DecideRanges(H({{"Range", many}}), kTag, kModified, 100).kind, RangeDecision::kFull);
}

}  // namespace
}  // namespace quillon::webdav
