#pragma once

// The headers that name what a partial update replaces: "X-Update-Range" with
// the media type "application/x-sabredav-partialupdate" (PATCH), or
// "Content-Range" (PUT), and how a parsed range lands in the current file.
//
// Every failure here is a plain error with a fixed message; only an inverted
// range (end before start) carries its own status, 416, through
// partialUpdateError. The caller answers the others with its default status.
// Numbers are signed 64-bit decimals; text beyond that range is a range error,
// never a value that wrapped around.

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace quillon::partial {

inline constexpr std::string_view kPartialUpdateType = "application/x-sabredav-partialupdate";

struct UpdateRange {
  // Negative only for a suffix range: the last -start bytes of the file.
  std::int64_t start = 0;
  // Inclusive; meaningful only when bounded.
  std::int64_t end = 0;
  // Both ends were given.
  bool bounded = false;
  // The data goes after the current end of the file (start and end are 0).
  bool append = false;

  bool operator==(const UpdateRange&) const = default;
};

// An error that answers `status` when it reaches the client, through any
// wrapping; its message is that of `err`.
Error partialUpdateError(int status, Error err);
// The status of the partialUpdateError in `err` or among the errors it wraps;
// `fallback` when there is none.
int partialUpdateStatus(const Error& err, int fallback);

// "missing content type", a "mime: ..." parser message, or
// "unsupported content type %q" unless the type is the partial-update type
// (any letter case, any parameters).
Status checkPartialUpdateContentType(std::string_view value);

// "append", or "bytes=" followed by a byte range that may be a suffix
// ("bytes=-n"; "bytes=-0" appends). Case-sensitive.
Result<UpdateRange> parseUpdateRange(std::string_view value);

// "bytes a-b/<length or *>" or "bytes a-/..."; what follows "/" is not read.
// No suffix forms.
Result<UpdateRange> parseContentRange(std::string_view value);

// "a-b", "a-" and, when `suffix_allowed`, "-n".
Result<UpdateRange> parseByteRange(std::string_view spec, bool suffix_allowed);

// Where the range starts in a file of `size` bytes (0 when it does not
// exist): after the end for an append, size + start for a suffix but not
// before 0, else start (possibly beyond the end: the gap reads as zeros).
std::int64_t partialUpdateOffset(const UpdateRange& range, std::int64_t size);

// How many bytes a bounded range placed at `offset` takes: end - offset + 1,
// which for end = 2^63 - 1 and offset 0 is 2^63, so it is unsigned.
std::uint64_t boundedLength(const UpdateRange& range, std::int64_t offset);

}  // namespace quillon::partial
