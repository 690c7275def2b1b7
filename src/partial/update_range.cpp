/*
 * Parses the headers of a partial update into an UpdateRange and places that range in a file. Both
 * header parsers strip their own prefix and share parseByteRange, which reads its numbers through
 * ParseDecimal. partialUpdateOffset then turns a range into a file offset, and boundedLength turns
 * a bounded range into a byte count at that offset.
 */
#include "partial/update_range.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "common/quote.h"
#include "partial/media_type.h"

namespace quillon::partial {
namespace {

// A decimal signed 64-bit integer: an optional "+" or "-", then one or more
// digits and nothing else. nullopt on any other text and on overflow.
std::optional<std::int64_t> ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The magnitude may reach 2^63 for the most negative value.
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // Rejects before multiplying: magnitude*10+digit stays within 2^63 exactly when magnitude <=
    // (2^63-digit)/10. For 922337203685477580, digit 8 passes (giving 2^63) and digit 9 fails.
    if (magnitude > (kMaxMagnitude - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Unsigned negation wraps modulo 2^64, so a magnitude of 2^63 converts to the minimum int64.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  // 2^63 itself is only valid with a minus sign.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

UpdateRange Append() { return UpdateRange{0, 0, false, true}; }

}  // namespace

Error partialUpdateError(int status, Error err) { return Error::WithCode(status, std::move(err)); }

// A code of 0 means no status was attached.
int partialUpdateStatus(const Error& err, int fallback) {
  const int status = err.code();
  return status != 0 ? status : fallback;
}

Status checkPartialUpdateContentType(std::string_view value) {
  if (value.empty()) return Fail("missing content type");
  auto media = ParseMediaType(value);
  if (!media) return Fail(media.error());
  if (media->type != kPartialUpdateType) return Fail("unsupported content type " + QuoteString(media->type));
  return {};
}

Result<UpdateRange> parseUpdateRange(std::string_view value) {
  if (value.empty()) return Fail("missing X-Update-Range header");
  if (value == "append") return Append();
  // The six characters of "bytes=" are dropped before parsing.
  if (value.starts_with("bytes=")) return parseByteRange(value.substr(6), true);
  return Fail("invalid X-Update-Range header");
}

Result<UpdateRange> parseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return Fail("invalid Content-Range header");
  const std::string_view rest = value.substr(kUnit.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return Fail("invalid Content-Range header");
  return parseByteRange(rest.substr(0, slash), false);
}

Result<UpdateRange> parseByteRange(std::string_view spec, bool suffix_allowed) {
  if (spec.starts_with('-')) {
    // Without suffixes, "-n" fails as a bad start; "-" alone and "--5" (which parses to -5) fail
    // too.
    const auto n = suffix_allowed ? ParseDecimal(spec.substr(1)) : std::nullopt;
    if (!n || *n < 0) return Fail("invalid byte range start");
    if (*n == 0) return Append();
    // "-500" becomes start -500, unbounded: the last 500 bytes.
    return UpdateRange{-*n, 0, false, false};
  }
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return Fail("invalid byte range");
  const auto start = ParseDecimal(spec.substr(0, dash));
  if (!start) return Fail("invalid byte range start");
  const std::string_view last = spec.substr(dash + 1);
  // "100-" leaves the end open.
  if (last.empty()) return UpdateRange{*start, 0, false, false};
  const auto end = ParseDecimal(last);
  if (!end) return Fail("invalid byte range end");
  if (*end < *start) return Fail(partialUpdateError(416, Error("invalid byte range")));
  return UpdateRange{*start, *end, true, false};
}

std::int64_t partialUpdateOffset(const UpdateRange& range, std::int64_t size) {
  if (range.append) return size;
  // size >= 0 and start > -2^63, so the sum cannot overflow.
  if (range.start < 0) return std::max<std::int64_t>(0, size + range.start);
  return range.start;
}

std::uint64_t boundedLength(const UpdateRange& range, std::int64_t offset) {
  // Example: end 99 at offset 0 gives 100 bytes; an offset past the end gives 0.
  if (range.end < offset) return 0;
  // end - offset fits: both lie in [0, 2^63 - 1] for a bounded range.
  return static_cast<std::uint64_t>(range.end - offset) + 1;
}

}  // namespace quillon::partial
