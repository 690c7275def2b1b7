// PUT: the body goes to a pending file that replaces the target in one step
// only once the whole body arrived. A PUT that breaks off leaves the old
// content as it was, and nobody sees the new content half-written.

#include "webdav/conditional.h"
#include "webdav/engine_internal.h"
#include "webdav/path.h"

namespace quillon::webdav::detail {
namespace {

// A failure to copy the body: a body that broke off or is malformed answers
// 400 (to a client that is gone, nothing arrives), a full storage 507, any
// other storage failure 405.
Reply BodyCopyFailed(CopyFailure f) {
  if (f.side == CopySide::kSource) return Answer(400, std::move(f.error));
  return Answer(StoreFailureStatus(f.error, 405), std::move(f.error));
}

std::optional<CopyFailure> CopyRequestBody(http::Request& r, EngineFile& f) {
  return CopyInto(f, [&r](std::span<char> buf) { return r.body->Read(buf); });
}

// Writes the body straight into the target: for a target that cannot be
// replaced by rename (a link leading out of the storage).
Reply PutInPlace(Call& c) {
  auto opened = c.cfg.fs->OpenFile(c.ctx, c.name, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!opened) return Answer(opened.error().Is(ErrorKind::kNotFound) ? 409 : 404, opened.error());
  EngineFilePtr f = std::move(*opened);
  if (auto failed = CopyRequestBody(c.r, *f)) {
    (void)f->Close();
    return BodyCopyFailed(std::move(*failed));
  }
  auto st = f->Stat();
  auto closed = f->Close();
  if (!st) return Answer(405, st.error());
  if (!closed) return Answer(StoreFailureStatus(closed.error(), 405), closed.error());
  c.w.header().Set("ETag", ETagOf(c.ctx, **st));
  return Answer(201);
}

}  // namespace

Reply HandlePut(Call& c) {
  LockGuard guard;
  if (auto fail = ConfirmChange(c, c.name, "", false, false, guard)) return *fail;

  // A symbolic link stays a link: its final target is what gets replaced.
  auto resolved = c.cfg.fs->ResolveForReplace(c.ctx, c.name);
  if (!resolved && resolved.error().Is(ErrorKind::kNotImplemented)) return PutInPlace(c);
  if (!resolved) return Answer(resolved.error().Is(ErrorKind::kNotFound) ? 409 : 404, resolved.error());
  const std::string target = CleanName(*resolved);

  std::uint32_t perm = 0666;
  std::string old_etag;
  Clock::time_point old_modified{};
  auto existing = c.cfg.fs->Stat(c.ctx, target);
  if (existing) {
    if ((*existing)->is_dir) return Answer(405, Error("cannot replace a collection"));
    perm = (*existing)->mode & kModePerm;
    old_etag = ETagOf(c.ctx, **existing);
    old_modified = (*existing)->modified;
  } else if (IsNameTooLong(existing.error())) {
    // Refused before the body is read: no such name can be stored.
    return Answer(400, existing.error());
  }
  if (CheckPreconditions(c.r.headers, c.r.method, old_etag, old_modified) != Precondition::kProceed) {
    return Answer(412);
  }

  auto pending = c.cfg.fs->CreatePending(c.ctx, target, perm);
  if (!pending) {
    const Error& e = pending.error();
    if (e.Is(ErrorKind::kNotFound)) return Answer(409, e);
    return Answer(IsNoSpace(e) ? 507 : IsNameTooLong(e) ? 400 : 404, e);
  }
  PendingFilePtr f = std::move(*pending);
  if (auto failed = CopyRequestBody(c.r, *f)) return BodyCopyFailed(std::move(*failed));
  auto st = f->Stat();
  if (!st) return Answer(405, st.error());
  if (auto ok = f->Commit(); !ok) {
    return Answer(IsNoSpace(ok.error()) ? 507 : IsNameTooLong(ok.error()) ? 400 : 405, ok.error());
  }
  c.w.header().Set("ETag", ETagOf(c.ctx, **st));
  return Answer(existing ? 204 : 201);
}

}  // namespace quillon::webdav::detail
