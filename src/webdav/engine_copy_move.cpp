// COPY and MOVE. Neither removes the destination before its replacement is
// complete: COPY writes a file into a pending file, or builds a tree under a
// temporary name beside the destination, and only then puts it in place;
// MOVE renames onto the destination or replaces it. A reader of the
// destination sees the old content or the new; a failure leaves it as it was.

#include "webdav/engine_internal.h"
#include "webdav/path.h"
#include "webdav/temporary_name.h"

namespace quillon::webdav::detail {
namespace {

constexpr int kMaxNesting = 1000;

// The status for a failure to create something in the destination tree.
Reply CreateFailed(Error e) {
  if (e.Is(ErrorKind::kNotFound)) return Answer(409, std::move(e));
  return Answer(StoreFailureStatus(e, 403), std::move(e));
}

Reply ByteCopyFailed(CopyFailure f) {
  if (f.side == CopySide::kSource) return Answer(500, std::move(f.error));
  return Answer(StoreFailureStatus(f.error, 500), std::move(f.error));
}

class Copier {
 public:
  Copier(Call& c, bool deep) : c_(c), deep_(deep) {}

  // Copies `src` onto `dst`, replacing what `dst` holds once the copy is
  // complete; `dst_is_dir` tells whether that is a collection.
  Reply Run(const std::string& src, const std::string& dst, bool dst_is_dir) {
    auto opened = c_.cfg.fs->OpenFile(c_.ctx, src, O_RDONLY, 0);
    if (!opened) return Answer(opened.error().Is(ErrorKind::kNotFound) ? 404 : 500, opened.error());
    EngineFilePtr in = std::move(*opened);
    Closer closer{*in};
    auto st = in->Stat();
    if (!st) return Answer(st.error().Is(ErrorKind::kNotFound) ? 404 : 500, st.error());
    const FileStat& info = **st;
    const std::uint32_t perm = info.mode & kModePerm;
    if (!info.is_dir && !dst_is_dir) return CopyToPending(*in, dst, perm);

    // A collection is built beside the destination and takes its place when
    // complete; so is a file that replaces a collection.
    const std::string temp = JoinName(ParentName(dst), TemporaryName(TemporaryKind::kCopy));
    Reply r = info.is_dir ? CopyCollection(*in, info, src, temp, 0) : CopyToNew(*in, temp, perm);
    if (r.status == 0) {
      if (auto ok = c_.cfg.fs->Replace(c_.ctx, temp, dst); !ok) r = CreateFailed(std::move(ok.error()));
    }
    if (r.status != 0) (void)c_.cfg.fs->RemoveAll(c_.ctx, temp);
    return r;
  }

 private:
  struct Closer {
    EngineFile& f;
    ~Closer() { (void)f.Close(); }
  };

  // Copies a member of a collection into the new tree.
  Reply CopyMember(const std::string& src, const std::string& dst, int level) {
    if (level > kMaxNesting) return Answer(500, Error("copy nesting too deep"));
    if (c_.ctx.Cancelled()) return Answer(500, Error(ErrorKind::kCancelled));
    auto opened = c_.cfg.fs->OpenFile(c_.ctx, src, O_RDONLY, 0);
    if (!opened) return Answer(opened.error().Is(ErrorKind::kNotFound) ? 404 : 500, opened.error());
    EngineFilePtr in = std::move(*opened);
    Closer closer{*in};
    auto st = in->Stat();
    if (!st) return Answer(st.error().Is(ErrorKind::kNotFound) ? 404 : 500, st.error());
    const FileStat& info = **st;
    if (!info.is_dir) return CopyToNew(*in, dst, info.mode & kModePerm);
    return CopyCollection(*in, info, src, dst, level);
  }

  Reply CopyCollection(EngineFile& in, const FileStat& info, const std::string& src, const std::string& dst,
                       int level) {
    if (auto ok = c_.cfg.fs->Mkdir(c_.ctx, dst, info.mode & kModePerm); !ok) return CreateFailed(ok.error());
    if (!deep_) return Done();
    // A collection reached again by another path (a link to an ancestor, or
    // two links to one tree) is copied as an empty collection.
    if (info.sys.valid && !entered_.Enter(info.sys)) return Done();
    auto members = in.Readdir(0);
    if (!members) return Answer(403, members.error());
    for (const auto& m : *members) {
      if (IsTemporaryName(m->name)) continue;
      Reply r = CopyMember(JoinName(src, m->name), JoinName(dst, m->name), level + 1);
      if (r.status != 0) return r;
    }
    return Done();
  }

  Reply CopyBytes(EngineFile& in, EngineFile& out) {
    if (auto failed = CopyInto(out, [&in](std::span<char> buf) { return in.Read(buf); })) {
      return ByteCopyFailed(std::move(*failed));
    }
    return Done();
  }

  // A file in the new tree, which holds nothing yet.
  Reply CopyToNew(EngineFile& in, const std::string& dst, std::uint32_t perm) {
    auto opened = c_.cfg.fs->OpenFile(c_.ctx, dst, O_RDWR | O_CREAT | O_EXCL, perm);
    if (!opened) return CreateFailed(opened.error());
    EngineFilePtr out = std::move(*opened);
    Reply r = CopyBytes(in, *out);
    auto closed = out->Close();
    if (r.status == 0 && !closed) r = Answer(StoreFailureStatus(closed.error(), 500), closed.error());
    return r;
  }

  // A file that replaces a file, or takes a free name, in one step.
  Reply CopyToPending(EngineFile& in, const std::string& dst, std::uint32_t perm) {
    auto pending = c_.cfg.fs->CreatePending(c_.ctx, dst, perm);
    if (!pending) return CreateFailed(pending.error());
    PendingFilePtr out = std::move(*pending);
    if (Reply r = CopyBytes(in, *out); r.status != 0) return r;
    if (auto ok = out->Commit(); !ok) return Answer(StoreFailureStatus(ok.error(), 500), ok.error());
    return Done();
  }

  Call& c_;
  bool deep_;
  EnteredCollections entered_;
};

}  // namespace

Reply HandleCopyMove(Call& c, bool move) {
  std::string dst;
  if (auto fail = DestinationName(c, dst)) return *fail;
  const std::string& src = c.name;
  if (dst == src) return Answer(403, Error("source and destination are the same"));
  // Replacing an ancestor would delete the source; copying into the source
  // would copy the copy.
  if (IsStrictAncestor(dst, src) || IsStrictAncestor(src, dst)) {
    return Answer(403, Error("source and destination overlap"));
  }

  const std::string_view depth = c.r.headers.Get("Depth");
  bool deep = true;
  if (move) {
    if (!depth.empty() && depth != "infinity") return Answer(400, Error("invalid depth"));
  } else if (depth == "0") {
    deep = false;
  } else if (!depth.empty() && depth != "infinity") {
    return Answer(400, Error("invalid depth"));
  }
  const std::string_view ow = c.r.headers.Get("Overwrite");
  if (!ow.empty() && ow != "T" && ow != "F") return Answer(400, Error("invalid overwrite header"));
  const bool overwrite = move ? ow == "T" : ow != "F";

  auto src_st = c.cfg.fs->Stat(c.ctx, src);
  if (!src_st) return Answer(src_st.error().Is(ErrorKind::kNotFound) ? 404 : 500, src_st.error());
  auto dst_st = c.cfg.fs->Stat(c.ctx, dst);
  const bool dst_exists = dst_st.has_value();
  if (!dst_exists && !dst_st.error().Is(ErrorKind::kNotFound)) return Answer(403, dst_st.error());
  if (dst_exists && !overwrite) return Answer(412, Error("destination exists"));

  LockGuard guard;
  const bool dst_deep = dst_exists && (*dst_st)->is_dir;
  if (auto fail = ConfirmChange(c, move ? src : std::string(), dst, move && (*src_st)->is_dir, dst_deep, guard)) {
    return *fail;
  }
  if (move) {
    // An existing destination is replaced, never removed first: it goes
    // only once the source holds its name.
    auto ok = dst_exists ? c.cfg.fs->Replace(c.ctx, src, dst) : c.cfg.fs->Rename(c.ctx, src, dst);
    // A missing parent of the destination is a conflict (RFC 4918 9.9.4).
    if (!ok) return CreateFailed(std::move(ok.error()));
  } else {
    Copier copier(c, deep);
    Reply r = copier.Run(src, dst, dst_exists && (*dst_st)->is_dir);
    if (r.status != 0) return r;
  }
  return Answer(dst_exists ? 204 : 201);
}

}  // namespace quillon::webdav::detail
