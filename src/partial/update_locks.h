#pragma once

// Lock confirmation for a partial update, judged exactly as the engine judges
// a PUT: without an "If" header a temporary zero-depth lock on the target
// (423 when anyone holds a lock covering it); with one, the first list whose
// entity tags hold and whose lock tokens the store confirms. One If-header
// parser and one confirmation serve the engine and this path.

#include <string_view>

#include "http/handler.h"
#include "partial/user.h"
#include "webdav/if_header.h"

namespace quillon::partial {

// Statuses: 400 "webdav: invalid If header", 404 "invalid url prefix" (a
// tagged list outside the prefix), 412 "webdav: locked" (no list holds), 423
// "webdav: locked" (no If header and the target is locked), 500 for any other
// lock-store error. On success the caller runs `release` exactly once, when
// the update has ended.
webdav::LockOutcome confirmPartialUpdateLocks(const http::Request& r, webdav::Context& ctx, std::string_view path,
                                              const PartialUser& user);

}  // namespace quillon::partial
