/*
 * Presents several local directories as one tree: the synthetic root lists the mounts, the first
 * name element picks a mount, and the rest of the name goes to that mount's Dir. resolve is the
 * one place names are split. It returns the mount, its index into dirs_ (built in the same order
 * as mounts_) and a rooted remainder. Operations then refuse changes to the root and to mount
 * roots, and wrap mount-root results so they carry the mount's name. Renames and replaces between
 * two mounts go to the local copy helpers on real paths. The root's listing is taken once, when
 * the root is opened.
 */
#include "storage/multi_dir.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "storage/copy_tree.h"
#include "webdav/path.h"

namespace quillon::storage {
namespace {

// The open flags that ask to change something.
bool writeIntent(int flags) {
  // Any access mode other than read-only counts, and so do create, truncate and append even with
  // O_RDONLY; O_RDONLY|O_TRUNC is a write.
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

bool isRoot(std::string_view name) {
  // A name that is already clean is compared directly, which saves building a cleaned copy.
  if (webdav::IsCleanName(name)) return name == "/";
  return webdav::CleanName(name) == "/";
}

}  // namespace

// A rel of "" or "/" gives the mount's own path; "/a/b" under Path "/srv/d" gives "/srv/d/a/b"
// after cleaning.
std::string DirectoryMount::filePath(std::string_view rel) const {
  if (rel.starts_with('/')) rel.remove_prefix(1);
  if (rel.empty()) return cleanLocalPath(Path);
  std::string joined;
  joined.reserve(Path.size() + 1 + rel.size());
  joined.append(Path).append("/").append(rel);
  return cleanLocalPath(joined);
}

virtualDirInfo::virtualDirInfo(std::string name) {
  this->name = std::move(name);
  size = 0;
  // Read and search bits only (0555): the synthetic directory cannot be written.
  mode = webdav::kModeDir | 0555;
  modified = webdav::kZeroTime;
  is_dir = true;
}

// Copies every field of the wrapped result, then replaces only the name.
namedFileInfo::namedFileInfo(const webdav::FileStat& wrapped, std::string name) : webdav::FileStat(wrapped) {
  this->name = std::move(name);
}

Result<webdav::FileStatPtr> mountRootFile::Stat() {
  auto st = wrapped_->Stat();
  if (!st) return st;
  // Errors from the wrapped file pass through unchanged; only a successful result is renamed to
  // the mount's name.
  return std::make_shared<const namedFileInfo>(**st, name_);
}

multiDirRootFile::multiDirRootFile(std::vector<webdav::FileStatPtr> entries)
    : entries_(std::move(entries)), info_(std::make_shared<const virtualDirInfo>("/")) {}

// The synthetic root has no byte content, so any read is at its end at once.
Result<std::size_t> multiDirRootFile::Read(std::span<char>) { return Fail(ErrorKind::kEndOfData); }

Result<std::size_t> multiDirRootFile::Write(std::span<const char>) { return Fail(ErrorKind::kPermissionDenied); }

// Offsets count listing entries, not bytes. With 3 entries, kEnd and -1 give 2. An overflow or a
// negative result fails and leaves the offset unchanged.
Result<std::int64_t> multiDirRootFile::Seek(std::int64_t offset, webdav::Whence whence) {
  std::int64_t base;
  switch (whence) {
    case webdav::Whence::kStart: base = 0; break;
    case webdav::Whence::kCurrent: base = offset_; break;
    case webdav::Whence::kEnd: base = static_cast<std::int64_t>(entries_.size()); break;
    default: return Fail(ErrorKind::kInvalidArgument);
  }
  std::int64_t next;
  if (__builtin_add_overflow(base, offset, &next) || next < 0) return Fail(ErrorKind::kInvalidArgument);
  offset_ = next;
  return next;
}

Result<std::vector<webdav::FileStatPtr>> multiDirRootFile::Readdir(int count) {
  const auto total = static_cast<std::int64_t>(entries_.size());
  // A seek past the end is clamped here, so slicing never runs beyond entries_.
  const std::int64_t from = std::min(offset_, total);
  // Zero or a negative count returns everything from the offset on, possibly nothing, and moves
  // the offset to the end.
  if (count <= 0) {
    offset_ = total;
    return std::vector<webdav::FileStatPtr>(entries_.begin() + from, entries_.end());
  }
  if (offset_ >= total) return Fail(ErrorKind::kEndOfData);
  // Example: 5 entries, offset 3 and count 4 return entries 3 and 4 and leave the offset at 5.
  const std::int64_t to = std::min(total, from + count);
  offset_ = to;
  return std::vector<webdav::FileStatPtr>(entries_.begin() + from, entries_.begin() + to);
}

multiDir::multiDir(DirectoryMounts mounts, bool noSniff) : mounts_(std::move(mounts)) {
  dirs_.reserve(mounts_.size());
  // dirs_[i] serves mounts_[i]; every index from resolve relies on this matching order.
  for (const auto& m : mounts_) dirs_.emplace_back(m.Path, noSniff);
}

Result<multiDir::Resolved> multiDir::resolve(std::string_view name) const {
  // A backslash or NUL byte never maps, matching what the header of Dir states for its own names.
  if (name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return Fail(ErrorKind::kNotFound);
  }
  std::string cleaned;
  std::string_view clean = name;
  if (!webdav::IsCleanName(name)) {
    cleaned = webdav::CleanName(name);
    clean = cleaned;
  }
  // The root has no mount; callers handle the root first where it is allowed.
  if (clean == "/") return Fail(ErrorKind::kInvalidArgument);
  clean.remove_prefix(1);
  const auto slash = clean.find('/');
  const std::string_view mountName = clean.substr(0, slash);
  // Example: "/docs/a/b" picks mount "docs" with rel "/a/b", and "/docs" gives rel "/". The search
  // is linear, and with duplicate names the first mount wins.
  for (std::size_t i = 0; i < mounts_.size(); ++i) {
    if (mounts_[i].Name != mountName) continue;
    std::string rel = slash == std::string_view::npos ? std::string("/") : std::string(clean.substr(slash));
    // The pointer refers into mounts_, which no code here changes after construction.
    return Resolved{&mounts_[i], i, std::move(rel)};
  }
  return Fail(ErrorKind::kNotFound);
}

std::vector<webdav::FileStatPtr> multiDir::rootEntries(webdav::Context& ctx) {
  std::vector<webdav::FileStatPtr> entries;
  entries.reserve(mounts_.size());
  for (std::size_t i = 0; i < mounts_.size(); ++i) {
    // A mount whose directory cannot be read is still listed, as an empty-looking synthetic
    // directory.
    auto st = dirs_[i].Stat(ctx, "/");
    if (st) {
      entries.push_back(std::make_shared<const namedFileInfo>(**st, mounts_[i].Name));
    } else {
      entries.push_back(std::make_shared<const virtualDirInfo>(mounts_[i].Name));
    }
  }
  // Entries are sorted by name, whatever the configuration order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return entries;
}

Status multiDir::Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) {
  auto r = resolve(name);
  if (!r) return Fail(std::move(r.error()));
  // A mount root always exists, so making it reports already-exists instead of reaching the Dir.
  if (r->rel == "/") return Fail(ErrorKind::kAlreadyExists);
  return dirs_[r->index].Mkdir(ctx, r->rel, perm);
}

Result<webdav::EngineFilePtr> multiDir::OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                                 std::uint32_t perm) {
  if (isRoot(name)) {
    if (writeIntent(flags)) return Fail(ErrorKind::kPermissionDenied);
    // The listing is a snapshot: mounts whose state changes after the open are not reflected until
    // the root is opened again.
    return std::make_unique<multiDirRootFile>(rootEntries(ctx));
  }
  auto r = resolve(name);
  if (!r) return Fail(std::move(r.error()));
  if (r->rel != "/") return dirs_[r->index].OpenFile(ctx, r->rel, flags, perm);
  // A mount root opens only for reading, and is wrapped so its Stat carries the mount's name.
  if (writeIntent(flags)) return Fail(ErrorKind::kPermissionDenied);
  auto opened = dirs_[r->index].OpenFile(ctx, "/", flags, perm);
  if (!opened) return opened;
  return std::make_unique<mountRootFile>(std::move(*opened), r->mount->Name);
}

Status multiDir::RemoveAll(webdav::Context& ctx, std::string_view name) {
  if (isRoot(name)) return Fail(ErrorKind::kInvalidArgument);
  auto r = resolve(name);
  if (!r) return Fail(std::move(r.error()));
  // Removing a mount's whole directory is refused as well as removing the root.
  if (r->rel == "/") return Fail(ErrorKind::kInvalidArgument);
  return dirs_[r->index].RemoveAll(ctx, r->rel);
}

Status multiDir::Rename(webdav::Context& ctx, std::string_view old_name, std::string_view new_name) {
  auto from = resolve(old_name);
  if (!from) return Fail(std::move(from.error()));
  auto to = resolve(new_name);
  if (!to) return Fail(std::move(to.error()));
  if (from->rel == "/" || to->rel == "/") return Fail(ErrorKind::kInvalidArgument);
  // Mounts are compared by name; within one mount the Dir renames, which keeps its root checks and
  // cross-device handling.
  if (from->mount->Name == to->mount->Name) return dirs_[from->index].Rename(ctx, from->rel, to->rel);

  // Between mounts the move works on real local paths; the context is not passed on.
  return moveLocal(from->mount->filePath(from->rel), to->mount->filePath(to->rel));
}

Status multiDir::Replace(webdav::Context& ctx, std::string_view from_name, std::string_view to_name) {
  auto from = resolve(from_name);
  if (!from) return Fail(std::move(from.error()));
  auto to = resolve(to_name);
  if (!to) return Fail(std::move(to.error()));
  if (from->rel == "/" || to->rel == "/") return Fail(ErrorKind::kInvalidArgument);
  // Same split as Rename: one mount uses the Dir's Replace, and two mounts use the local helper on
  // real paths.
  if (from->mount->Name == to->mount->Name) return dirs_[from->index].Replace(ctx, from->rel, to->rel);
  return replaceLocal(from->mount->filePath(from->rel), to->mount->filePath(to->rel));
}

Result<webdav::PendingFilePtr> multiDir::CreatePending(webdav::Context& ctx, std::string_view name,
                                                       std::uint32_t perm) {
  auto r = resolve(name);
  if (!r) return Fail(std::move(r.error()));
  // A mount root cannot be replaced by a pending file.
  if (r->rel == "/") return Fail(ErrorKind::kInvalidArgument);
  return dirs_[r->index].CreatePending(ctx, r->rel, perm);
}

Result<webdav::FileStatPtr> multiDir::Stat(webdav::Context& ctx, std::string_view name) {
  if (isRoot(name)) return std::make_shared<const virtualDirInfo>("/");
  auto r = resolve(name);
  if (!r) return Fail(std::move(r.error()));
  auto st = dirs_[r->index].Stat(ctx, r->rel);
  // Only a mount root's result is renamed; errors and deeper names return as the Dir reports them.
  if (!st || r->rel != "/") return st;
  return std::make_shared<const namedFileInfo>(**st, r->mount->Name);
}

Result<std::string> multiDir::ResolveForReplace(webdav::Context& ctx, std::string_view name) {
  if (isRoot(name)) return std::string("/");
  auto r = resolve(name);
  if (!r) return Fail(std::move(r.error()));
  auto inner = dirs_[r->index].ResolveForReplace(ctx, r->rel);
  if (!inner) return inner;
  std::string out = "/" + r->mount->Name;
  // The Dir answers "/" for its own root, so the result is just "/docs"; any other answer such as
  // "/a" gives "/docs/a".
  if (*inner != "/") out += *inner;
  return out;
}

}  // namespace quillon::storage
