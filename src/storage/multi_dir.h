#pragma once

// The storage of a user given several named directories: a synthetic,
// read-only root collection whose members are the mounts, each shown under
// its name. A request name /docs/a.txt means a.txt inside the mount named
// docs; every operation below a mount is delegated to that mount's Dir.
//
// Contract: the root and the mount tops are read-only (writes there fail with
// permission-denied, invalid-argument or already-exists, and touch nothing);
// a name with "\" or a NUL byte, or under a name that is no mount, is
// not-found; an unreachable mount is still listed in the root, as an empty
// directory. Immutable after construction and safe for concurrent use.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/dir.h"
#include "webdav/filesystem.h"

namespace quillon::storage {

// One named directory of a user. Validation guarantees a non-empty absolute
// Path and a Name that is neither "", ".", ".." nor holds "/" or "\".
struct DirectoryMount {
  std::string Name;
  std::string Path;

  // The local path of a mount-relative path `rel` (rooted and clean, as
  // multiDir::resolve gives it): "/" is the mount's Path itself.
  std::string filePath(std::string_view rel) const;

  bool operator==(const DirectoryMount&) const = default;
};

using DirectoryMounts = std::vector<DirectoryMount>;

// A collection that has no directory behind it: size 0, mode directory with
// 0555, the zero time, no platform data.
class virtualDirInfo final : public webdav::FileStat {
 public:
  explicit virtualDirInfo(std::string name);
};

// A stat result shown under another name (a mount's top directory under the
// mount's name). Only the plain fields are kept: the hooks of the original
// (such as its content type) are not offered.
class namedFileInfo final : public webdav::FileStat {
 public:
  namedFileInfo(const webdav::FileStat& wrapped, std::string name);
};

// The open top directory of one mount: the mount Dir's open file, whose Stat
// reports the mount's name.
class mountRootFile final : public webdav::EngineFile {
 public:
  mountRootFile(webdav::EngineFilePtr wrapped, std::string name)
      : wrapped_(std::move(wrapped)), name_(std::move(name)) {}

  Status Close() override { return wrapped_->Close(); }
  Result<std::size_t> Read(std::span<char> buf) override { return wrapped_->Read(buf); }
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override {
    return wrapped_->Seek(offset, whence);
  }
  Result<std::size_t> Write(std::span<const char> buf) override { return wrapped_->Write(buf); }
  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override { return wrapped_->Readdir(count); }
  Result<webdav::FileStatPtr> Stat() override;
  int NativeHandle() const override { return wrapped_->NativeHandle(); }

 private:
  webdav::EngineFilePtr wrapped_;
  std::string name_;
};

// The open synthetic root: the mounts as they were when it was opened.
// Positions (Seek) count entries, not bytes.
class multiDirRootFile final : public webdav::EngineFile {
 public:
  explicit multiDirRootFile(std::vector<webdav::FileStatPtr> entries);

  Status Close() override { return {}; }
  // Always the end of data.
  Result<std::size_t> Read(std::span<char> buf) override;
  // From the start, the current entry or the end; a negative result is
  // invalid-argument and keeps the position.
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override;
  // Always permission-denied.
  Result<std::size_t> Write(std::span<const char> buf) override;
  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override;
  Result<webdav::FileStatPtr> Stat() override { return info_; }

 private:
  std::vector<webdav::FileStatPtr> entries_;
  webdav::FileStatPtr info_;
  std::int64_t offset_ = 0;
};

class multiDir final : public webdav::EngineFileSystem {
 public:
  // A request name resolved to a mount.
  struct Resolved {
    const DirectoryMount* mount;  // into this multiDir's list
    std::size_t index;            // the mount's place in the list
    std::string rel;              // "/" for the mount's top, else "/" + the rest
  };

  // `mounts` in configuration order; `noSniff` is handed to every mount's Dir.
  multiDir(DirectoryMounts mounts, bool noSniff = false);

  const DirectoryMounts& mounts() const { return mounts_; }

  // not-found for a name holding "\" or NUL (tested before cleaning) or
  // naming no mount (names compare byte for byte); invalid-argument for the
  // root, which belongs to no mount.
  Result<Resolved> resolve(std::string_view name) const;

  // The root's members: each mount's top directory under the mount's name, or
  // a virtualDirInfo for a mount that cannot be reached; in byte order.
  std::vector<webdav::FileStatPtr> rootEntries(webdav::Context& ctx);

  Status Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) override;
  Result<webdav::EngineFilePtr> OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                         std::uint32_t perm) override;
  Status RemoveAll(webdav::Context& ctx, std::string_view name) override;
  // Within one mount the mount's Dir renames; between two mounts the local
  // paths are renamed directly, and across volumes moved by copy and removal.
  // Neither name may be the root or a mount's top (invalid-argument).
  Status Rename(webdav::Context& ctx, std::string_view old_name, std::string_view new_name) override;
  // As Rename, replacing what `to` holds the way the mount's Dir does.
  Status Replace(webdav::Context& ctx, std::string_view from, std::string_view to) override;
  // The mount's Dir makes it; the root and the mount tops are refused.
  Result<webdav::PendingFilePtr> CreatePending(webdav::Context& ctx, std::string_view name,
                                               std::uint32_t perm) override;
  Result<webdav::FileStatPtr> Stat(webdav::Context& ctx, std::string_view name) override;
  // The mount's Dir decides, and its answer is put back under the mount name.
  Result<std::string> ResolveForReplace(webdav::Context& ctx, std::string_view name) override;

 private:
  DirectoryMounts mounts_;
  std::vector<Dir> dirs_;  // one per mount, same order
};

}  // namespace quillon::storage
