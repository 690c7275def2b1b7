#include "partial/update.h"

#include <fcntl.h>

#include <memory>

#include "partial/preconditions.h"
#include "partial/spool.h"
#include "partial/update_locks.h"
#include "partial/update_range.h"
#include "webdav/copy_body.h"

namespace quillon::partial {
namespace {

// Runs the lock release when the update ends, whatever the outcome.
class ReleaseGuard {
 public:
  explicit ReleaseGuard(webdav::ReleaseFn fn) : fn_(std::move(fn)) {}
  ReleaseGuard(const ReleaseGuard&) = delete;
  ReleaseGuard& operator=(const ReleaseGuard&) = delete;
  ~ReleaseGuard() {
    if (fn_) fn_();
  }

 private:
  webdav::ReleaseFn fn_;
};

// Closes the target when the update ends; a closing error changes nothing
// about the answer.
struct CloseOnExit {
  webdav::EngineFilePtr file;
  ~CloseOnExit() {
    if (file) (void)file->Close();
  }
};

// The range of the request; a media-type failure answers 415, range errors
// carry their own status or none.
Result<UpdateRange> ReadRange(const http::Request& r, bool put_range) {
  if (put_range) return parseContentRange(r.headers.Get("Content-Range"));
  if (auto ok = checkPartialUpdateContentType(r.headers.Get("Content-Type")); !ok) {
    return Fail(partialUpdateError(415, ok.error()));
  }
  return parseUpdateRange(r.headers.Get("X-Update-Range"));
}

}  // namespace

void writePartialUpdateError(http::ResponseWriter& w, const Error& err, int default_status) {
  http::Error(w, err.message(), partialUpdateStatus(err, default_status));
}

void handlePartialUpdate(http::ResponseWriter& w, http::Request& r, std::string_view path, const PartialUser& user) {
  webdav::Context empty;
  webdav::Context& ctx = r.context ? *r.context : empty;

  // 1. The range: Content-Range of a PUT, else the partial-update media type
  // and X-Update-Range.
  const bool put_range = r.method == "PUT" && !r.headers.Get("Content-Range").empty();
  auto range = ReadRange(r, put_range);
  if (!range) return writePartialUpdateError(w, range.error(), 400);

  // 2. A PATCH must say how long its body is.
  if (r.method == "PATCH" && !r.content_length) return http::Error(w, "missing content length", 411);

  // 3. Locks, held until the update ends.
  webdav::LockOutcome locked = confirmPartialUpdateLocks(r, ctx, path, user);
  if (locked.status != 0) return http::Error(w, locked.error ? locked.error->message() : "", locked.status);
  const ReleaseGuard release(std::move(locked.release));

  // 4-5. The target, as the storage sees it.
  auto st = user.storage.Stat(ctx, path);
  if (!st && !st.error().Is(ErrorKind::kNotFound)) return http::Error(w, st.error().message(), 405);
  const webdav::FileStat* target = st ? st->get() : nullptr;
  if (target != nullptr && target->is_dir) return http::Error(w, "cannot update a collection", 405);

  // 6. Preconditions.
  PreconditionOutcome pre = checkPartialUpdatePreconditions(r, ctx, target);
  if (pre.status != 0) {
    if (!pre.etag.empty()) w.header().Set("ETag", pre.etag);
    return http::Error(w, pre.error ? pre.error->message() : "", pre.status);
  }

  // 7. Where the data goes.
  const std::int64_t offset = partialUpdateOffset(*range, target != nullptr ? target->size : 0);

  // 8-9. A bounded range takes exactly its length, checked in full before the
  // target is touched; anything else streams.
  std::unique_ptr<SpoolFile> spool;
  http::RequestBody* source = r.body;
  if (range->bounded) {
    const std::uint64_t expected = boundedLength(*range, offset);
    if (r.content_length && *r.content_length != expected) {
      return http::Error(w, "content length does not match byte range", 416);
    }
    auto spooled = spoolBoundedBody(*r.body, expected);
    if (!spooled) return writePartialUpdateError(w, spooled.error(), 405);
    spool = std::move(*spooled);
    source = spool.get();
  }

  // 10. Open through the user's permissions, never truncating.
  const int flags = O_RDWR | (target != nullptr ? 0 : O_CREAT);
  auto opened = user.fs.OpenFile(ctx, path, flags, 0666);
  if (!opened) return http::Error(w, opened.error().message(), opened.error().Is(ErrorKind::kNotFound) ? 409 : 404);
  const CloseOnExit file{std::move(*opened)};

  // 11-12. Write from the offset on; what was written before a failure stays.
  if (auto pos = file.file->Seek(offset, webdav::Whence::kStart); !pos) {
    return http::Error(w, pos.error().message(), 405);
  }
  if (auto ok = webdav::CopyBody(*source, *file.file); !ok) return http::Error(w, ok.error().message(), 405);

  // 13.
  w.WriteHeader(target != nullptr ? 204 : 201);
}

}  // namespace quillon::partial
