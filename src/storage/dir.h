#pragma once

// The storage of a user confined to one local directory: maps the engine's
// slash names onto files below the root. Immutable and cheap to build, so a
// mount can make one per operation; safe for concurrent use.

#include <string>
#include <string_view>

#include "common/local_path.h"
#include "webdav/filesystem.h"

namespace quillon::storage {

class Dir final : public webdav::EngineFileSystem {
 public:
  // `root` is a local directory path, normally absolute; "" stands for ".".
  // With `noSniff`, every reported file answers its media type from its name.
  explicit Dir(std::string root, bool noSniff = false);

  const std::string& root() const { return root_; }
  bool noSniff() const { return noSniff_; }

  // The local path of `name`: cleaned lexically as a rooted path (so nothing
  // maps above the root) and joined to the root. A name holding "\" or a NUL
  // byte does not map (not-found).
  Result<std::string> resolve(std::string_view name) const;

  Status Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) override;
  Result<webdav::EngineFilePtr> OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                         std::uint32_t perm) override;
  // Refuses the root itself (invalid-argument); a missing name is not an error.
  Status RemoveAll(webdav::Context& ctx, std::string_view name) override;
  // Refuses the root as either name (invalid-argument). Between devices (a
  // volume mounted below the root) the resource is copied, synced to disk and
  // only then removed.
  Status Rename(webdav::Context& ctx, std::string_view old_name, std::string_view new_name) override;
  // Refuses the root as either name. A replaced tree is swapped out in one
  // step where the file system can, and removed afterwards.
  Status Replace(webdav::Context& ctx, std::string_view from, std::string_view to) override;
  // An unnamed file until it is committed, where the file system allows.
  Result<webdav::PendingFilePtr> CreatePending(webdav::Context& ctx, std::string_view name,
                                               std::uint32_t perm) override;
  Result<webdav::FileStatPtr> Stat(webdav::Context& ctx, std::string_view name) override;

  // For a name whose last element is a symbolic link: the clean name of the
  // file the link chain ends at, so that replacing it keeps the link. Any other
  // name comes back cleaned. not-implemented when the chain ends outside the
  // root (the caller then writes through the link in place).
  Result<std::string> ResolveForReplace(webdav::Context& ctx, std::string_view name) override;

 private:
  std::string root_;
  bool noSniff_;
};

}  // namespace quillon::storage
