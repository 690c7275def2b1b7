/*
 * Tests the parsing of the two ways a partial update names its byte range, X-Update-Range and
 * Content-Range, into an `UpdateRange`. It also tests the media-type check for patch bodies and
 * how a range and the current file size give a write offset. Further cases cover the length of a
 * bounded range and the way an HTTP status travels with an error. A parse error carries code 416
 * when the range is well formed but inverted, and code 0 for any syntax fault.
 */
#include "partial/update_range.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillon::partial {
namespace {

// The largest signed 64-bit value, used for the edge cases of offsets and lengths.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A range as "start..end", "start.." (unbounded) or "append"; an error as
// "!status message" (status 0 when it carries none).
std::string Describe(const Result<UpdateRange>& r) {
  // A failure prints as "!", its code, a space and its message.
  if (!r) return "!" + std::to_string(r.error().code()) + " " + r.error().message();
  if (r->append) return "append";
  // An unbounded range prints nothing after "..", and a suffix range shows its negative start,
  // such as "-5..".
  return std::to_string(r->start) + ".." + (r->bounded ? std::to_string(r->end) : "");
}

TEST(UpdateRange, XUpdateRange) {
  // "bytes=-0" means append, and "bytes=-N" is a suffix kept as start -N. Leading "+" and zeros
  // are accepted. The prefix and "append" are case- and space-sensitive, and lists of ranges are
  // rejected. Values past the signed 64-bit limit fail rather than wrap.
  const std::pair<const char*, const char*> cases[] = {
      {"append", "append"},
      {"bytes=-0", "append"},
      {"bytes=-5", "-5.."},
      {"bytes=10-", "10.."},
      {"bytes=10-19", "10..19"},
      {"bytes=0-0", "0..0"},
      {"bytes=+3-+4", "3..4"},
      {"bytes=007-8", "7..8"},
      {"bytes=19-10", "!416 invalid byte range"},
      {"bytes=10--5", "!416 invalid byte range"},
      {"bytes=a-", "!0 invalid byte range start"},
      {"bytes=10-b", "!0 invalid byte range end"},
      {"bytes=10", "!0 invalid byte range"},
      {"bytes=", "!0 invalid byte range"},
      {"bytes=-", "!0 invalid byte range start"},
      {"bytes=--5", "!0 invalid byte range start"},
      {"bytes= 1-2", "!0 invalid byte range start"},
      {"bytes=1-2 ", "!0 invalid byte range end"},
      {"bytes=1-2,4-5", "!0 invalid byte range end"},
      {"Bytes=10-19", "!0 invalid X-Update-Range header"},
      {"APPEND", "!0 invalid X-Update-Range header"},
      {"append ", "!0 invalid X-Update-Range header"},
      {"", "!0 missing X-Update-Range header"},
      // The edges of 64 bits: the largest values parse, one beyond is an
      // error, never a wrapped number.
      {"bytes=0-9223372036854775807", "0..9223372036854775807"},
      {"bytes=9223372036854775807-", "9223372036854775807.."},
      {"bytes=-9223372036854775807", "-9223372036854775807.."},
      {"bytes=9223372036854775808-", "!0 invalid byte range start"},
      {"bytes=0-9223372036854775808", "!0 invalid byte range end"},
      {"bytes=-9223372036854775808", "!0 invalid byte range start"},
      {"bytes=0-18446744073709551616", "!0 invalid byte range end"},
      {"bytes=0-99999999999999999999999", "!0 invalid byte range end"},
      {"bytes=9223372036854775807-9223372036854775806", "!416 invalid byte range"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Describe(parseUpdateRange(in)), want) << in;
}

TEST(UpdateRange, ContentRange) {
  // Whatever follows the slash is ignored, even when it is not a number, but the slash itself is
  // required. Suffix starts and "*" ranges are rejected.
  const std::pair<const char*, const char*> cases[] = {
      {"bytes 0-9/100", "0..9"},
      {"bytes 0-9/*", "0..9"},
      {"bytes 10-/100", "10.."},
      {"bytes 100-104/*", "100..104"},
      {"bytes 0-9/garbage", "0..9"},
      {"bytes 9-0/*", "!416 invalid byte range"},
      {"bytes 0-9", "!0 invalid Content-Range header"},
      {"bytes -5/100", "!0 invalid byte range start"},
      {"bytes -0/100", "!0 invalid byte range start"},
      {"bytes=0-9/100", "!0 invalid Content-Range header"},
      {"bytes  0-9/100", "!0 invalid byte range start"},
      {"Bytes 0-9/100", "!0 invalid Content-Range header"},
      {"bytes */100", "!0 invalid byte range"},
      {"bytes 0-9223372036854775808/*", "!0 invalid byte range end"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Describe(parseContentRange(in)), want) << in;
}

TEST(UpdateRange, ContentType) {
  // The media type matches without regard to case or surrounding spaces. A repeated parameter with
  // an identical value passes, but the same name with different values, in either case, is
  // rejected. Parse errors are reported before the type check, and the unsupported type is named
  // in lower case.
  const std::pair<const char*, const char*> cases[] = {
      {"application/x-sabredav-partialupdate", ""},
      {"Application/X-SabreDAV-PartialUpdate; charset=utf-8", ""},
      {"  application/x-sabredav-partialupdate  ;", ""},
      {"application/x-sabredav-partialupdate; a=\"q;uoted\"; a=\"q;uoted\"", ""},
      {"", "missing content type"},
      {";", "mime: no media type"},
      {"/plain", "mime: no media type"},
      {"text plain", "mime: expected slash after first token"},
      {"text/", "mime: expected token after slash"},
      {"text/plain/x", "mime: unexpected content after media subtype"},
      {"application/x-sabredav-partialupdate; charset", "mime: invalid media parameter"},
      {"application/x-sabredav-partialupdate; =x", "mime: invalid media parameter"},
      {"application/x-sabredav-partialupdate; a=\"open", "mime: invalid media parameter"},
      {"application/x-sabredav-partialupdate; a=1; A=2", "mime: duplicate parameter name"},
      {"text/plain", "unsupported content type \"text/plain\""},
      {"TEXT", "unsupported content type \"text\""},
      {"text/plain; charset", "mime: invalid media parameter"},
  };
  for (const auto& [in, want] : cases) {
    auto got = checkPartialUpdateContentType(in);
    EXPECT_EQ(got ? std::string() : got.error().message(), want) << in;
  }
}

TEST(UpdateRange, Offset) {
  struct Case {
    const char* range;
    std::int64_t size;
    std::int64_t offset;
  };
  // Append writes at the current size. A suffix counts back from the size and is clamped at 0, so
  // -500 on 100 gives 0. A start past the end is kept as given, so 100 on a 10-byte file gives
  // 100.
  const Case cases[] = {
      {"append", 10, 10},          {"append", 0, 0},           {"bytes=-5", 10, 5},
      {"bytes=-500", 100, 0},      {"bytes=-5", 0, 0},         {"bytes=3-", 10, 3},
      {"bytes=100-104", 10, 100},  {"bytes=-9223372036854775807", kMax, 0},
  };
  for (const auto& c : cases) {
    auto r = parseUpdateRange(c.range);
    ASSERT_TRUE(r) << c.range;
    EXPECT_EQ(partialUpdateOffset(*r, c.size), c.offset) << c.range << " on " << c.size;
  }
}

TEST(UpdateRange, BoundedLengthDoesNotWrapAtTheTop) {
  // 0 through kMax spans 2^63 bytes, one more than a signed 64-bit value holds, so the length must
  // come back as an unsigned value.
  auto whole = parseUpdateRange("bytes=0-9223372036854775807");
  ASSERT_TRUE(whole);
  EXPECT_EQ(boundedLength(*whole, 0), std::uint64_t{1} << 63);
  // A one-byte range at the very top: end minus start plus one is 1.
  auto last = parseUpdateRange("bytes=9223372036854775807-9223372036854775807");
  ASSERT_TRUE(last);
  EXPECT_EQ(boundedLength(*last, kMax), 1u);
}

TEST(UpdateRange, ErrorStatusSurvivesWrapping) {
  // The status attached by `partialUpdateError` is still found after `Error::Wrap`. An error
  // without one yields the fallback passed in.
  const Error e = Error::Wrap("spool", partialUpdateError(416, Error("body length does not match byte range")));
  EXPECT_EQ(partialUpdateStatus(e, 405), 416);
  EXPECT_EQ(partialUpdateStatus(Error("other"), 405), 405);
}

}  // namespace
}  // namespace quillon::partial
