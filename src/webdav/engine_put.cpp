// PUT: the body goes to a temporary file beside the target, which replaces the
// target by rename only once the whole body arrived. A PUT that breaks off
// leaves the old content as it was.

#include <random>

#include "webdav/conditional.h"
#include "webdav/engine_internal.h"
#include "webdav/path.h"

namespace quillon::webdav::detail {
namespace {

std::string TempName(std::string_view dir) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string base = ".quillon-put-";
  for (int i = 0; i < 12; ++i) base.push_back(kChars[rng() % (sizeof kChars - 1)]);
  return JoinName(dir, base);
}

// Writes the body straight into the target: for a target that cannot be
// replaced by rename (a link leading out of the storage).
Reply PutInPlace(Call& c) {
  auto opened = c.cfg.fs->OpenFile(c.ctx, c.name, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!opened) return Answer(opened.error().Is(ErrorKind::kNotFound) ? 409 : 404, opened.error());
  EngineFilePtr f = std::move(*opened);
  auto copied = CopyBody(*c.r.body, *f);
  auto st = copied ? f->Stat() : Result<FileStatPtr>(Fail(copied.error()));
  auto closed = f->Close();
  if (!st) return Answer(405, st.error());
  if (!closed) return Answer(405, closed.error());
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
  }
  if (CheckPreconditions(c.r.headers, c.r.method, old_etag, old_modified) != Precondition::kProceed) {
    return Answer(412);
  }

  const std::string_view dir = ParentName(target);
  std::string temp;
  Result<EngineFilePtr> opened = Fail(ErrorKind::kAlreadyExists);
  for (int attempt = 0; attempt < 4 && !opened && opened.error().Is(ErrorKind::kAlreadyExists); ++attempt) {
    temp = TempName(dir);
    opened = c.cfg.fs->OpenFile(c.ctx, temp, O_RDWR | O_CREAT | O_EXCL, perm);
  }
  if (!opened) return Answer(opened.error().Is(ErrorKind::kNotFound) ? 409 : 404, opened.error());
  EngineFilePtr f = std::move(*opened);

  auto discard = [&](Error e) {
    (void)f->Close();
    (void)c.cfg.fs->RemoveAll(c.ctx, temp);
    return Answer(405, std::move(e));
  };
  if (auto ok = CopyBody(*c.r.body, *f); !ok) return discard(ok.error());
  auto st = f->Stat();
  if (!st) return discard(st.error());
  if (auto ok = f->Close(); !ok) {
    (void)c.cfg.fs->RemoveAll(c.ctx, temp);
    return Answer(405, ok.error());
  }
  if (auto ok = c.cfg.fs->Rename(c.ctx, temp, target); !ok) {
    (void)c.cfg.fs->RemoveAll(c.ctx, temp);
    return Answer(405, ok.error());
  }
  c.w.header().Set("ETag", ETagOf(c.ctx, **st));
  return Answer(existing ? 204 : 201);
}

}  // namespace quillon::webdav::detail
