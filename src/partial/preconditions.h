#pragma once

// Conditional partial updates: the entity tag of the target, as the engine
// reports it on GET and PUT, and the If-Match, If-Unmodified-Since and
// If-None-Match headers judged against it.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/handler.h"
#include "webdav/filesystem.h"

namespace quillon::partial {

// The stat's own entity tag when it offers one (anything but
// not-implemented, an error included); otherwise the quoted hexadecimal
// modification time in nanoseconds followed by the size.
Result<std::string> findPartialETag(webdav::Context& ctx, const webdav::FileStat& st);

// Whether a comma-separated If-Match / If-None-Match list names `tag`: an
// element equal to it as written, or equal once every \" in it is read as ";
// "*" answers `star_matches`. Weak tags never match.
bool partialETagHeaderMatches(std::string_view header, std::string_view tag, bool star_matches);

struct PreconditionOutcome {
  // The current entity tag when it was computed (a failure sends it as
  // "ETag"), else empty.
  std::string etag;
  // 0 to proceed; otherwise 412 or 500 with `error`.
  int status = 0;
  std::optional<Error> error;
};

// `st` is the target's stat, or null when it does not exist. Fails with 412
// "resource does not exist" (If-Match on a missing file), "etag does not
// match", "resource has been modified" (If-Unmodified-Since, only without
// If-Match), "etag matches" (If-None-Match); 500 when the tag cannot be had.
PreconditionOutcome checkPartialUpdatePreconditions(const http::Request& r, webdav::Context& ctx,
                                                    const webdav::FileStat* st);

}  // namespace quillon::partial
