// The pure pieces of the listing page: sort query, sort order, links and
// labels, display path, sizes, dates, and the escaping of each context.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/escape.h"
#include "listing/listing.h"
#include "log/log_test_util.h"

namespace quillon::listing {
namespace {

using std::chrono::seconds;
using webdav::Clock;

// The expected result for an empty or unusable query: date, newest first.
constexpr SortChoice kDateDesc{SortKey::kDate, SortOrder::kDesc};

// Only the exact names C and O count, while their values match in any case. Each name takes its
// first value, and a key left unset keeps its default. In "C=S&C=N", size wins and the order stays
// descending. In "C;x=N", the pair's name is "C;x", so nothing matches.
TEST(ParseListingSortQuery, Table) {
  const struct {
    const char* query;
    SortChoice want;
  } cases[] = {
      {"", kDateDesc},
      {"C=N&O=A", {SortKey::kName, SortOrder::kAsc}},
      {"C=S&O=A", {SortKey::kSize, SortOrder::kAsc}},
      {"C=M&O=A", {SortKey::kDate, SortOrder::kAsc}},
      {"C=N&O=D", {SortKey::kName, SortOrder::kDesc}},
      {"C=n&O=a", {SortKey::kName, SortOrder::kAsc}},      // values in any case
      {"c=N&o=A", kDateDesc},                              // names as written
      {"C=x&O=y", kDateDesc},
      {"C=NN", kDateDesc},
      {"C=&O=", kDateDesc},
      {"C", kDateDesc},
      {"C=S&C=N", {SortKey::kSize, SortOrder::kDesc}},     // the first value counts
      {"O=A&O=D", {SortKey::kDate, SortOrder::kAsc}},
      {"%43=%53&O=%61", {SortKey::kSize, SortOrder::kAsc}},  // percent-encoded name and value
      {"C=%zz&C=N", {SortKey::kName, SortOrder::kDesc}},   // a malformed pair is skipped
      {"x=1&&C=S", {SortKey::kSize, SortOrder::kDesc}},
      {"C=+N", kDateDesc},                                 // "+" is a blank
      {"C=\xC5\xBF", {SortKey::kSize, SortOrder::kDesc}},   // long s upper-cases to S
      {"C;x=N", kDateDesc},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseListingSortQuery(c.query), c.want) << c.query;
}

// Every entry's modification time is the fixed base second count plus minute × 60, so a larger
// minute means newer. Directories always report size 4096.
FileEntry file(std::string name, std::int64_t size, int minute) {
  return {std::move(name), false, size, Clock::time_point(seconds(1'700'000'000 + 60 * minute))};
}
FileEntry dir(std::string name, int minute) {
  return {std::move(name), true, 4096, Clock::time_point(seconds(1'700'000'000 + 60 * minute))};
}

std::vector<std::string> names(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Name);
  return out;
}

// Tracing date descending: both directories come first, adir (minute 5) before Zdir (minute 1).
// Next come éb (9), then b.txt and c.txt (both 3, ordered by lower-case name), then A.txt and
// a.TXT (equal, so read order), then Éa (1).
TEST(SortFileEntries, Table) {
  // Read order: the sort must keep it among entries equal in everything.
  const std::vector<FileEntry> read = {
      file("b.txt", 10, 3), dir("Zdir", 1),      file("A.txt", 30, 2), file("a.TXT", 30, 2),
      dir("adir", 5),       file("c.txt", 10, 3), file("Éa", 20, 1),    file("éb", 5, 9),
  };
  const struct {
    SortKey key;
    SortOrder order;
    std::vector<std::string> want;
  } cases[] = {
      // Newest first; the two directories first; ties by lower-case name.
      {SortKey::kDate, SortOrder::kDesc, {"adir", "Zdir", "éb", "b.txt", "c.txt", "A.txt", "a.TXT", "Éa"}},
      {SortKey::kDate, SortOrder::kAsc, {"Zdir", "adir", "Éa", "A.txt", "a.TXT", "b.txt", "c.txt", "éb"}},
      // Equal sizes stay in ascending name order whatever the order.
      {SortKey::kSize, SortOrder::kAsc, {"adir", "Zdir", "éb", "b.txt", "c.txt", "Éa", "A.txt", "a.TXT"}},
      {SortKey::kSize, SortOrder::kDesc, {"adir", "Zdir", "A.txt", "a.TXT", "Éa", "b.txt", "c.txt", "éb"}},
      // Unicode lower case, byte by byte: "é" (C3 A9) sorts after ASCII.
      {SortKey::kName, SortOrder::kAsc, {"adir", "Zdir", "A.txt", "a.TXT", "b.txt", "c.txt", "Éa", "éb"}},
      // Names equal but for case keep their read order, also descending.
      {SortKey::kName, SortOrder::kDesc, {"Zdir", "adir", "éb", "Éa", "c.txt", "b.txt", "A.txt", "a.TXT"}},
  };
  // Each case sorts a fresh copy, so every case starts from the same read order.
  for (const auto& c : cases) {
    auto entries = read;
    sortFileEntries(entries, c.key, c.order);
    EXPECT_EQ(names(entries), c.want) << static_cast<int>(c.key) << "/" << static_cast<int>(c.order);
  }
}

// The link asks for ascending order unless the column is already the current sort in ascending
// order, in which case it asks for descending. Only the current column gets an arrow: ↓ when
// descending, ↑ when ascending. The label text is always the title passed in, here "Date". The
// date column's letter is M.
TEST(ListingSortColumn, LinksAndArrows) {
  const struct {
    SortKey column;
    SortChoice current;
    const char* href;
    const char* label;
  } cases[] = {
      {SortKey::kDate, kDateDesc, "?C=M&O=A", "Date \u2193"},
      {SortKey::kName, kDateDesc, "?C=N&O=A", "Date"},
      {SortKey::kSize, kDateDesc, "?C=S&O=A", "Date"},
      {SortKey::kSize, {SortKey::kSize, SortOrder::kAsc}, "?C=S&O=D", "Date \u2191"},
      {SortKey::kName, {SortKey::kName, SortOrder::kDesc}, "?C=N&O=A", "Date \u2193"},
      {SortKey::kDate, {SortKey::kName, SortOrder::kAsc}, "?C=M&O=A", "Date"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listingSortLink(c.column, c.current), c.href);
    const listingColumn col = listingSortColumn("Date", c.column, c.current);
    EXPECT_EQ(col.Href, c.href);
    EXPECT_EQ(col.Label, c.label) << c.href;
  }
}

// Leading and trailing blanks, Unicode spaces included, are trimmed. The result gains a leading
// and a trailing slash, repeated slashes collapse, and "." and ".." are resolved. A ".." above the
// root stays at "/", and blanks inside the path are kept.
TEST(NormalizeCollectionPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},           {"", "/"},
      {"/docs", "/docs/"},  {"/docs/", "/docs/"},
      {"docs", "/docs/"},   {"//a//./b/../c/", "/a/c/"},
      {"/..", "/"},         {"  /docs/ \t", "/docs/"},
      {"\xC2\xA0/a\xE3\x80\x80", "/a/"},  // no-break space and ideographic space
      {"/a b/", "/a b/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeCollectionPath(in), want) << in;
}

// Sizes below 1024 print as whole bytes; larger ones use one decimal, for example 1536 / 1024 =
// 1.5 KiB. The unit is picked before rounding, so 1048575 / 1024 = 1023.999 prints as 1024.0 KiB.
// INT64_MAX / 2^60 rounds to 8.0 EiB, and negative sizes stay in bytes.
TEST(FormatSize, Table) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {1073741824, "1.0 GiB"},
      {std::int64_t{5} << 40, "5.0 TiB"},
      {std::int64_t{1} << 50, "1.0 PiB"},
      {INT64_MAX, "8.0 EiB"},
      {-1, "-1 B"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(formatSize(n), want) << n;
}

// ScopedTimeZone sets TZ for each case, so the output is local time. In the CET rule, the first
// instant is one hour ahead of UTC. 1'720'000'000 is 09:46 UTC and prints as 11:46, two hours
// ahead under summer time. -1 falls to the previous minute.
TEST(FormatModTime, LocalTimeToTheMinute) {
  const struct {
    const char* tz;
    std::int64_t unix_seconds;
    const char* want;
  } cases[] = {
      {"UTC0", 1'136'214'245, "02-Jan-2006 15:04"},    // seconds are cut, not rounded
      {"UTC0", 0, "01-Jan-1970 00:00"},
      {"UTC0", 1'709'164'800, "29-Feb-2024 00:00"},
      {"UTC0", 1'735'689'599, "31-Dec-2024 23:59"},
      {"UTC0", -1, "31-Dec-1969 23:59"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'136'214'245, "02-Jan-2006 16:04"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'720'000'000, "03-Jul-2024 11:46"},
  };
  for (const auto& c : cases) {
    log::testing::ScopedTimeZone tz(c.tz);
    EXPECT_EQ(formatModTime(Clock::time_point(seconds(c.unix_seconds))), c.want) << c.tz << " " << c.unix_seconds;
  }
  EXPECT_EQ(formatModTime(webdav::kZeroTime), "01-Jan-0001 00:00");
}

// Bytes outside the kept set are written as %XX in upper-case hex, and directories gain a trailing
// "/". A name with ":" gets a "./" prefix so the part before ":" cannot be read as a scheme. The
// "javascript:" case is kept as a harmless relative link this way.
TEST(ListingHref, Table) {
  const struct {
    const char* name;
    bool dir;
    const char* want;
  } cases[] = {
      {"plain.txt", false, "plain.txt"},
      {"a b#1", false, "a%20b%231"},
      {"x:y", false, "./x:y"},
      {"dir", true, "dir/"},
      {"*", false, "*"},
      {"**", false, "%2A%2A"},
      {"-._~$&+,/:;=@", false, "./-._~$&+,/:;=@"},
      {"!\"#%'()*<>?[\\]^`{|}", false, "%21%22%23%25%27%28%29%2A%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
      {"\t\x7F", false, "%09%7F"},
      {"caf\xC3\xA9", false, "caf%C3%A9"},
      {"\xFF", false, "%FF"},
      {"javascript:alert(1)", false, "./javascript:alert%281%29"},
      {"<img src=x onerror=alert(1)>", true, "%3Cimg%20src=x%20onerror=alert%281%29%3E/"},
  };
  for (const auto& c : cases) EXPECT_EQ(listingHref(c.name, c.dir), c.want) << c.name;
}

// Only &, <, > and the two quote characters are replaced, the quotes by numeric entities. Every
// other byte, including an invalid UTF-8 byte, passes through unchanged.
TEST(Escape, HTMLText) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"a&b \"q\" 'q'", "a&amp;b &#34;q&#34; &#39;q&#39;"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(htmlEscape(in), want) << in;
}

// In the attribute, & becomes &amp; and a valid %XX is kept, while a lone % becomes %25. Blanks,
// quotes, angle brackets and non-ASCII bytes are percent-encoded. The javascript, data and
// vbscript schemes, in any case and even after a leading blank, are replaced by "#blocked-url".
// http, mailto and relative links are kept.
TEST(Escape, URLAttribute) {
  const std::pair<const char*, const char*> cases[] = {
      {"?C=N&O=A", "?C=N&amp;O=A"},
      {"a%20b", "a%20b"},            // an existing escape is kept
      {"100%", "100%25"},            // a lone "%" is not an escape
      {"%zz", "%25zz"},
      {"a b\"<>'", "a%20b%22%3C%3E%27"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"../", "../"},
      {"./x:y", "./x:y"},
      {"https://example.org/a?b#c", "https://example.org/a?b#c"},
      {"HTTP://x", "HTTP://x"},
      {"mailto:a@b", "mailto:a@b"},
      {"javascript:alert(1)", "#blocked-url"},
      {"JavaScript:alert(1)", "#blocked-url"},
      {"data:text/html,x", "#blocked-url"},
      {"vbscript:x", "#blocked-url"},
      {" javascript:x", "#blocked-url"},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    // appendURLAttribute appends to its first argument, so each case starts from an empty string.
    appendURLAttribute(out, in);
    EXPECT_EQ(out, want) << in;
  }
}

}  // namespace
}  // namespace quillon::listing
