// COPY and MOVE.

#include <algorithm>

#include "webdav/engine_internal.h"
#include "webdav/path.h"

namespace quillon::webdav::detail {
namespace {

constexpr int kMaxNesting = 1000;

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

class Copier {
 public:
  Copier(Call& c, bool deep) : c_(c), deep_(deep) {}

  Reply Copy(const std::string& src, const std::string& dst, int level) {
    if (level > kMaxNesting) return Answer(500, Error("copy nesting too deep"));
    if (c_.ctx.Cancelled()) return Answer(500, Error(ErrorKind::kCancelled));
    auto opened = c_.cfg.fs->OpenFile(c_.ctx, src, O_RDONLY, 0);
    if (!opened) return Answer(opened.error().Is(ErrorKind::kNotFound) ? 404 : 500, opened.error());
    EngineFilePtr in = std::move(*opened);
    struct Closer {
      EngineFile& f;
      ~Closer() { (void)f.Close(); }
    } closer{*in};
    auto st = in->Stat();
    if (!st) return Answer(st.error().Is(ErrorKind::kNotFound) ? 404 : 500, st.error());
    const FileStat& info = **st;
    const std::uint32_t perm = info.mode & kModePerm;

    if (!info.is_dir) return CopyFile(*in, dst, perm);

    if (auto ok = c_.cfg.fs->Mkdir(c_.ctx, dst, perm); !ok) {
      return Answer(ok.error().Is(ErrorKind::kNotFound) ? 409 : 403, ok.error());
    }
    if (!deep_) return Done();
    // A link back to a collection being copied would copy forever.
    if (info.sys.valid) {
      const Identity id{info.sys.device, info.sys.inode};
      if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
        return Answer(500, Error("copy of " + src + " loops back into itself"));
      }
      ancestors_.push_back(id);
    }
    auto members = in->Readdir(0);
    if (!members) return Answer(403, members.error());
    for (const auto& m : *members) {
      Reply r = Copy(JoinName(src, m->name), JoinName(dst, m->name), level + 1);
      if (r.status != 0) return r;
    }
    if (info.sys.valid) ancestors_.pop_back();
    return Done();
  }

 private:
  Reply CopyFile(EngineFile& in, const std::string& dst, std::uint32_t perm) {
    auto opened = c_.cfg.fs->OpenFile(c_.ctx, dst, O_RDWR | O_CREAT | O_TRUNC, perm);
    if (!opened) return Answer(opened.error().Is(ErrorKind::kNotFound) ? 409 : 403, opened.error());
    EngineFilePtr out = std::move(*opened);
    const std::span<char> buf = CopyBuffer();
    for (;;) {
      auto n = in.Read(buf);
      if (!n) {
        (void)out->Close();
        return Answer(500, n.error());
      }
      if (*n == 0) break;
      std::size_t done = 0;
      while (done < *n) {
        auto w = out->Write(std::span<const char>(buf.data() + done, *n - done));
        if (!w || *w == 0) {
          (void)out->Close();
          return Answer(500, w ? Error("short write") : w.error());
        }
        done += *w;
      }
    }
    if (auto ok = out->Close(); !ok) return Answer(500, ok.error());
    return Done();
  }

  Call& c_;
  bool deep_;
  std::vector<Identity> ancestors_;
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
  if (dst_exists) {
    if (auto ok = c.cfg.fs->RemoveAll(c.ctx, dst); !ok) return Answer(403, ok.error());
  }
  if (move) {
    // A missing parent of the destination is a conflict (RFC 4918 9.9.4).
    if (auto ok = c.cfg.fs->Rename(c.ctx, src, dst); !ok) {
      return Answer(ok.error().Is(ErrorKind::kNotFound) ? 409 : 403, ok.error());
    }
  } else {
    Copier copier(c, deep);
    Reply r = copier.Copy(src, dst, 0);
    if (r.status != 0) return r;
  }
  return Answer(dst_exists ? 204 : 201);
}

}  // namespace quillon::webdav::detail
