#pragma once

// Applying a partial update: PATCH with "X-Update-Range", or PUT with
// "Content-Range", writes the body into an existing or new file at an offset,
// never truncating it.
//
// The checks come in a fixed order (range, body length, locks, target,
// preconditions, length of a bounded range) and the first failure answers
// with a plain-text error reply. A bounded range is spooled first and checked
// in full before the target is opened, so a body of the wrong length changes
// nothing; an unbounded range or an append streams into the target and keeps
// what it wrote if the body breaks off. Nothing holds the body in memory.
// On every way out the target is closed, then the spool removed, then the
// lock released.

#include <string_view>

#include "common/error.h"
#include "http/handler.h"
#include "partial/user.h"

namespace quillon::partial {

// The plain-text error reply with err's message and the status of the
// partialUpdateError inside it, or `default_status` when it has none.
void writePartialUpdateError(http::ResponseWriter& w, const Error& err, int default_status);

// `path` is the normalised request path. Answers 201 (created) or 204, with
// no body and no ETag; every failure as its step says: 415, 400 or 416 for
// the headers, 411 for a PATCH of unknown length, the lock statuses, 405 for
// a collection or a target that cannot be examined, 412/500 for
// preconditions, 416 for a body that does not fit a bounded range, 409 when
// the parent is missing, 404 when the target cannot be opened otherwise, 405
// when spooling, seeking or writing fails.
void handlePartialUpdate(http::ResponseWriter& w, http::Request& r, std::string_view path, const PartialUser& user);

}  // namespace quillon::partial
