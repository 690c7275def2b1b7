/*
 * Tests how partial updates derive an entity tag and check the request's conditional headers
 * against a file. `findPartialETag` uses a stat's own `ETag` when it has one. Otherwise it builds
 * the tag from the modification time and the size. `partialETagHeaderMatches` compares one tag
 * with an If-Match or If-None-Match list. `checkPartialUpdatePreconditions` turns the headers and
 * an optional stat into a `PreconditionOutcome` holding a status, an error and the tag to report.
 */
#include "partial/preconditions.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillon::partial {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Builds a plain stat whose only inputs to the derived tag are its modification time and its size.
webdav::FileStat StatAt(webdav::Clock::time_point modified, std::int64_t size) {
  webdav::FileStat st;
  st.name = "f";
  st.size = size;
  st.modified = modified;
  return st;
}

// A stat whose `ETag` returns a fixed result, so a test can supply its own tag or its own failure.
class TaggedStat final : public webdav::FileStat {
 public:
  explicit TaggedStat(Result<std::string> tag) : tag_(std::move(tag)) {}
  Result<std::string> ETag(webdav::Context&) const override { return tag_; }

 private:
  Result<std::string> tag_;
};

TEST(PartialETag, FromModificationTimeAndSize) {
  webdav::Context ctx;
  // 2024-01-02 03:04:05.000000006 UTC.
  const auto t = webdav::Clock::time_point(seconds(1704164645) + nanoseconds(6));
  // The derived tag is the time's nanoseconds in hex followed by the size in hex, as the third
  // case shows: -255 ns and size 16 give "-ff10".
  EXPECT_EQ(findPartialETag(ctx, StatAt(t, 1024)), "\"17a668b730013206400\"");
  EXPECT_EQ(findPartialETag(ctx, StatAt(webdav::Clock::time_point(), 0)), "\"00\"");
  // Before 1970 the time is negative and written with a minus sign.
  EXPECT_EQ(findPartialETag(ctx, StatAt(webdav::Clock::time_point(nanoseconds(-255)), 16)), "\"-ff10\"");

  // A stat that supplies its own tag has it returned unchanged.
  EXPECT_EQ(findPartialETag(ctx, TaggedStat(std::string("\"own\""))), "\"own\"");
  // Any other failure of the stat's tag is passed on to the caller.
  auto failing = findPartialETag(ctx, TaggedStat(Fail("tag unavailable")));
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "tag unavailable");
  // A not-implemented failure falls back to the derived tag, here "00" for a zero time and zero
  // size.
  EXPECT_EQ(findPartialETag(ctx, TaggedStat(Fail(ErrorKind::kNotImplemented))), "\"00\"");
}

TEST(PartialETag, HeaderMatches) {
  struct Case {
    const char* header;
    bool star_matches;
    bool want;
  };
  // Backslash-escaped quotes still match, while weak tags and unquoted or longer tags never do.
  // "*" matches only when `star_matches` is set, and the last case shows that a star that does not
  // match ends the scan before later entries.
  const Case cases[] = {
      {"\"abc\"", false, true},
      {" \"x\" , \"abc\" ", false, true},
      {"\\\"abc\\\"", false, true},
      {"\"x\", \\\"abc\\\"", false, true},
      {"W/\"abc\"", true, false},
      {"abc", true, false},
      {"\"abcd\"", true, false},
      {"*", true, true},
      {"*", false, false},
      {"\"x\", *", true, true},
      {"\"abc\", *", false, true},
      {"*, \"abc\"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partialETagHeaderMatches(c.header, "\"abc\"", c.star_matches), c.want)
        << c.header << " star=" << c.star_matches;
  }
}

TEST(PartialPreconditions, Table) {
  const auto modified = webdav::Clock::time_point(seconds(1704164645));  // Tue, 02 Jan 2024 03:04:05 GMT
  const webdav::FileStat file = StatAt(modified, 5);
  webdav::Context ctx;
  // The expected tag is the one `findPartialETag` derives for the test file, so the cases never
  // hard-code it.
  const std::string tag = *findPartialETag(ctx, file);
  std::string escaped;
  // Builds the same tag with every quote written as backslash-quote, for the escaped If-Match
  // case.
  for (char ch : tag) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    bool exists;
    int status;
    std::string message;
    bool sends_tag;
  };
  // If-Match is checked before If-None-Match, and an If-Match header makes If-Unmodified-Since
  // ignored. Dates compare at whole seconds. A date that cannot be parsed, or a missing file,
  // skips the date check.
  const Case cases[] = {
      {"no conditions", {}, true, 0, "", false},
      {"If-Match * on a file", {{"If-Match", "*"}}, true, 0, "", false},
      {"If-Match * on nothing", {{"If-Match", "*"}}, false, 412, "resource does not exist", false},
      {"If-Match current", {{"If-Match", tag}}, true, 0, "", false},
      {"If-Match escaped current", {{"If-Match", escaped}}, true, 0, "", false},
      {"If-Match stale", {{"If-Match", "\"stale\""}}, true, 412, "etag does not match", true},
      {"If-None-Match * on nothing", {{"If-None-Match", "*"}}, false, 0, "", false},
      {"If-None-Match * on a file", {{"If-None-Match", "*"}}, true, 412, "etag matches", true},
      {"If-None-Match current", {{"If-None-Match", tag}}, true, 412, "etag matches", true},
      {"If-None-Match weak", {{"If-None-Match", "W/" + tag}}, true, 0, "", false},
      {"If-None-Match other", {{"If-None-Match", "\"other\""}}, true, 0, "", false},
      {"both, the second fails", {{"If-Match", tag}, {"If-None-Match", tag}}, true, 412, "etag matches", true},
      {"unmodified since later", {{"If-Unmodified-Since", "Tue, 02 Jan 2024 03:04:06 GMT"}}, true, 0, "", false},
      {"unmodified since same second", {{"If-Unmodified-Since", "Tue, 02 Jan 2024 03:04:05 GMT"}}, true, 0, "",
       false},
      {"modified since", {{"If-Unmodified-Since", "Tue, 02 Jan 2024 03:04:04 GMT"}}, true, 412,
       "resource has been modified", true},
      {"unmodified since on nothing", {{"If-Unmodified-Since", "Tue, 02 Jan 2024 03:04:04 GMT"}}, false, 0, "",
       false},
      {"unmodified since unparsable", {{"If-Unmodified-Since", "yesterday"}}, true, 0, "", false},
      {"If-Match outranks the date",
       {{"If-Match", tag}, {"If-Unmodified-Since", "Tue, 02 Jan 2024 03:04:04 GMT"}},
       true,
       0,
       "",
       false},
  };
  for (const auto& c : cases) {
    http::Request r;
    for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
    // A null stat stands for a resource that does not exist.
    PreconditionOutcome out = checkPartialUpdatePreconditions(r, ctx, c.exists ? &file : nullptr);
    EXPECT_EQ(out.status, c.status) << c.what;
    EXPECT_EQ(out.error ? out.error->message() : "", c.message) << c.what;
    // The reported tag is checked only on refusals, and only those marked `sends_tag` carry the
    // current tag.
    if (c.status != 0) {
      EXPECT_EQ(out.etag, c.sends_tag ? tag : "") << c.what;
    }
  }

  // When the stat cannot produce its tag, even If-Match "*" fails with 500 and carries the stat's
  // own error.
  http::Request r;
  r.headers.Add("If-Match", "*");
  const TaggedStat broken(Fail("tag unavailable"));
  PreconditionOutcome out = checkPartialUpdatePreconditions(r, ctx, &broken);
  EXPECT_EQ(out.status, 500);
  EXPECT_EQ(out.error ? out.error->message() : "", "tag unavailable");
}

}  // namespace
}  // namespace quillon::partial
