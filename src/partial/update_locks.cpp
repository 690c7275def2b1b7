/*
 * Fills one lock request from the request's If header and host, the user's prefix, the target path
 * and the current time, then confirms it against the user's lock wrapper.
 */
#include "partial/update_locks.h"

#include "partial/preconditions.h"

namespace quillon::partial {

webdav::LockOutcome confirmPartialUpdateLocks(const http::Request& r, webdav::Context& ctx, std::string_view path,
                                              const PartialUser& user) {
  webdav::LockRequest req;
  req.now = webdav::Clock::now();
  req.if_header = r.headers.Get("If");
  req.host = r.host;
  req.prefix = user.prefix;
  req.request_name = std::string(path);
  req.name0 = std::string(path);
  // Tags are read through the user's own view, as the engine reads them.
  req.etag_of = [&ctx, &user](std::string_view name) -> std::string {
    auto st = user.fs.Stat(ctx, name);
    // A name the user cannot stat yields an empty tag, not an error.
    if (!st) return {};
    auto tag = findPartialETag(ctx, **st);
    return tag ? *tag : std::string();
  };
  return webdav::ConfirmLocks(user.locks, req);
}

}  // namespace quillon::partial
