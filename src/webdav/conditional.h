#pragma once

// Conditional requests (RFC 9110 section 13) and byte ranges (section 14) for
// reads of a resource, judged from its entity tag and modification time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"
#include "webdav/filesystem.h"

namespace quillon::webdav {

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(Clock::time_point t);
// Accepts IMF-fixdate, RFC 850 and asctime forms.
std::optional<Clock::time_point> ParseHttpDate(std::string_view text);

enum class Precondition { kProceed, kNotModified, kFailed };

// If-Match / If-Unmodified-Since, then If-None-Match / If-Modified-Since.
// `etag` is empty when the resource does not exist. kNotModified only for GET
// and HEAD; other methods get kFailed where a read would get 304.
Precondition CheckPreconditions(const http::Headers& h, std::string_view method, std::string_view etag,
                                Clock::time_point modified);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

struct RangeDecision {
  enum Kind { kFull, kPartial, kUnsatisfiable } kind = kFull;
  std::vector<ByteRange> ranges;  // for kPartial, in request order
};

// The Range header after If-Range. Malformed or excessive range sets are
// ignored (the whole content is sent), as RFC 9110 allows.
RangeDecision DecideRanges(const http::Headers& h, std::string_view etag, Clock::time_point modified,
                           std::uint64_t size);

// "\"<mtime ns hex><size hex>\"": the modification time in nanoseconds since
// 1970 (wrapping in 64 bits) and the size, each signed lower-case hexadecimal.
std::string DefaultETag(const FileStat& st);
// `v` in lower-case hexadecimal, no leading zeros.
void AppendHex(std::string& out, std::uint64_t v);
// The same for a signed value: a minus sign before the magnitude when negative.
void AppendSignedHex(std::string& out, std::int64_t v);

}  // namespace quillon::webdav
