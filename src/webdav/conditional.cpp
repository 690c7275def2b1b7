/*
 * Decides how a read answers its conditional headers and its Range header, judged against the
 * resource's entity tag and modification time, and formats HTTP dates and default entity tags.
 * CheckPreconditions and DecideRanges compare times in whole seconds through Seconds and parse
 * dates through ParseHttpDate. HttpDate keeps a per-thread cache of the last second it formatted.
 */
#include "webdav/conditional.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "common/http_date.h"
#include "common/trim.h"

namespace quillon::webdav {
namespace {

// At most this many satisfiable ranges are served; one more makes DecideRanges send the whole
// content.
constexpr std::size_t kMaxRanges = 64;

// 0001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kZeroTimeSeconds = -62135596800;

// Whole seconds, as HTTP dates carry; the zero time maps to year 1 rather than its clock offset,
// so it sorts before any date ParseHttpDate can return.
std::int64_t Seconds(Clock::time_point t) {
  if (t == kZeroTime) return kZeroTimeSeconds;
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool IsWeak(std::string_view tag) { return tag.starts_with("W/"); }
std::string_view Opaque(std::string_view tag) { return IsWeak(tag) ? tag.substr(2) : tag; }

// Whether the comma-separated list `header` matches `etag` ("*" matches any
// existing resource).
bool ListMatches(std::string_view header, std::string_view etag, bool strong) {
  // A missing resource matches nothing, not even "*".
  if (etag.empty()) return false;
  while (!header.empty()) {
    const auto comma = header.find(',');
    const std::string_view item = TrimOws(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    if (item == "*") return true;
    // Strong comparison skips a weak tag on either side; weak comparison only strips the W/
    // prefix, so W/"x" matches "x".
    if (strong && (IsWeak(item) || IsWeak(etag))) continue;
    if (!item.empty() && Opaque(item) == Opaque(etag)) return true;
  }
  return false;
}

bool ParseUint(std::string_view s, std::uint64_t& out) {
  // Nineteen digits always fit in 64 bits, so longer input is refused rather than left to
  // overflow.
  if (s.empty() || s.size() > 19) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string HttpDate(Clock::time_point t) {
  const std::int64_t secs = Seconds(t);
  // Responses ask for the same few seconds over and over (a file's mtime).
  thread_local std::int64_t cached_secs = 0;
  thread_local char cached[kHttpDateBuffer];
  thread_local std::size_t cached_len = 0;
  // A length of 0 marks an empty cache, so the first call on a thread always formats.
  if (cached_len == 0 || secs != cached_secs) {
    cached_len = FormatHttpDate(secs, cached);
    cached_secs = secs;
  }
  return std::string(cached, cached_len);
}

std::optional<Clock::time_point> ParseHttpDate(std::string_view text) {
  const std::string s(TrimOws(text));
  static constexpr const char* kFormats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                             "%a %b %e %H:%M:%S %Y"};
  for (const char* f : kFormats) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), f, &tm);
    // The whole trimmed text must fit one format; trailing characters move on to the next format.
    if (end == nullptr || *end != '\0') continue;
    const std::time_t t = timegm(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    // The clock spans only 1678 to 2262; a date beyond either end compares
    // like that end.
    constexpr std::int64_t kMin = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
    constexpr std::int64_t kMax = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    return Clock::time_point(std::chrono::seconds(std::clamp<std::int64_t>(t, kMin, kMax)));
  }
  return std::nullopt;
}

Precondition CheckPreconditions(const http::Headers& h, std::string_view method, std::string_view etag,
                                Clock::time_point modified) {
  const bool read = method == "GET" || method == "HEAD";
  // If-Match wins over If-Unmodified-Since, and If-None-Match over If-Modified-Since; the date
  // checks apply only to an existing resource.
  if (const auto im = h.Get("If-Match"); !im.empty()) {
    if (!ListMatches(im, etag, true)) return Precondition::kFailed;
  } else if (const auto ius = h.Get("If-Unmodified-Since"); !ius.empty() && !etag.empty()) {
    if (auto t = ParseHttpDate(ius); t && Seconds(modified) > Seconds(*t)) return Precondition::kFailed;
  }
  if (const auto inm = h.Get("If-None-Match"); !inm.empty()) {
    // For example If-None-Match: * on an existing file gives GET kNotModified, while PUT gets
    // kFailed.
    if (ListMatches(inm, etag, false)) return read ? Precondition::kNotModified : Precondition::kFailed;
  } else if (const auto ims = h.Get("If-Modified-Since"); read && !ims.empty() && !etag.empty()) {
    // Not modified when the mtime's second is no later than the given date.
    if (auto t = ParseHttpDate(ims); t && Seconds(modified) <= Seconds(*t)) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

RangeDecision DecideRanges(const http::Headers& h, std::string_view etag, Clock::time_point modified,
                           std::uint64_t size) {
  RangeDecision full;
  std::string_view spec = TrimOws(h.Get("Range"));
  if (spec.empty()) return full;
  if (const auto ir = TrimOws(h.Get("If-Range")); !ir.empty()) {
    // A quoted or W/ value is an entity tag and must equal the strong etag byte for byte; anything
    // else is taken as a date, compared to the second; a mismatch sends the whole content.
    if (ir.front() == '"' || ir.starts_with("W/")) {
      if (IsWeak(ir) || IsWeak(etag) || ir != etag) return full;
    } else {
      auto t = ParseHttpDate(ir);
      if (!t || Seconds(*t) != Seconds(modified)) return full;
    }
  }
  if (!spec.starts_with("bytes=")) return full;
  spec.remove_prefix(6);

  RangeDecision out;
  out.kind = RangeDecision::kPartial;
  bool any_syntax = false;
  std::uint64_t total = 0;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const std::string_view item = TrimOws(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) return full;
    const std::string_view first = TrimOws(item.substr(0, dash));
    const std::string_view last = TrimOws(item.substr(dash + 1));
    ByteRange r;
    // Suffix form: with size 1000, -200 gives start 800 length 200, and -5000 is cut to the whole
    // file.
    if (first.empty()) {
      std::uint64_t n = 0;
      if (!ParseUint(last, n)) return full;
      any_syntax = true;
      if (n == 0 || size == 0) continue;
      if (n > size) n = size;
      r = {size - n, n};
    } else {
      std::uint64_t a = 0;
      if (!ParseUint(first, a)) return full;
      // Open end: with size 1000, 500- gives start 500 length 500; 900-2000 is cut to 900-999.
      std::uint64_t b = size == 0 ? 0 : size - 1;
      if (!last.empty()) {
        if (!ParseUint(last, b) || b < a) return full;
        if (size > 0 && b >= size) b = size - 1;
      }
      any_syntax = true;
      // A start at or beyond the end is well-formed but unsatisfiable and is dropped; if every
      // range is dropped the answer is kUnsatisfiable.
      if (a >= size) continue;
      r = {a, b - a + 1};
    }
    if (out.ranges.size() == kMaxRanges) return full;
    total += r.length;
    out.ranges.push_back(r);
  }
  if (!any_syntax) return full;
  if (out.ranges.empty()) return {RangeDecision::kUnsatisfiable, {}};
  // Overlapping ranges that add up to more than the file are not worth a
  // multipart body.
  if (total > size) return full;
  return out;
}

void AppendHex(std::string& out, std::uint64_t v) {
  char buf[16];
  char* end = buf + sizeof buf;
  char* p = end;
  // The loop writes at least one digit, so 0 gives "0"; 16 digits hold any 64-bit value.
  do {
    *--p = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  out.append(p, static_cast<std::size_t>(end - p));
}

void AppendSignedHex(std::string& out, std::int64_t v) {
  if (v < 0) out.push_back('-');
  // Negated as unsigned, so the most negative value keeps its magnitude.
  AppendHex(out, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
}

std::string DefaultETag(const FileStat& st) {
  // For example a time 0x5f ns after 1970 and size 10 give "5fa"; the two numbers are joined
  // without a separator.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(st.modified.time_since_epoch()).count();
  std::string tag;
  tag.reserve(34);
  tag.push_back('"');
  // A time before 1970 gets a minus sign, not its two's complement.
  AppendSignedHex(tag, ns);
  AppendSignedHex(tag, st.size);
  tag.push_back('"');
  return tag;
}

}  // namespace quillon::webdav
