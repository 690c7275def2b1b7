#pragma once

// The filesystem every user's WebDAV engine works on: the user's storage with
// the user's permissions attached. It enforces one thing itself: a directory
// read through it leaves out every entry the user may not read, so hidden
// resources never show up in PROPFIND answers, listings or recursive COPY.
// Everything else passes straight through, failures unchanged; whether a
// request may run at all is decided before the engine sees it.
//
// It also answers the subtree questions of requests that act on a whole
// collection (DELETE, MOVE, COPY, deep LOCK): does every member below a path
// pass a test? See subtree.h for the walk itself.
//
// Immutable after construction; shared by all requests of its user.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/compiled_rules.h"
#include "auth/permissions.h"
#include "config/config.h"
#include "webdav/filesystem.h"

namespace quillon::access {

class permissionsFS final : public webdav::EngineFileSystem {
 public:
  // `fs` is the user's storage; `perms` the user's permissions and rules.
  permissionsFS(std::shared_ptr<webdav::EngineFileSystem> fs, config::UserPermissions perms);

  // The storage underneath, without filtering.
  const std::shared_ptr<webdav::EngineFileSystem>& fs() const { return fs_; }
  const config::UserPermissions& perms() const { return perms_; }

  Status Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) override;
  // The flags are not inspected; the open file filters its directory reads.
  Result<webdav::EngineFilePtr> OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                         std::uint32_t perm) override;
  Status RemoveAll(webdav::Context& ctx, std::string_view name) override;
  Status Rename(webdav::Context& ctx, std::string_view old_name, std::string_view new_name) override;
  Result<webdav::FileStatPtr> Stat(webdav::Context& ctx, std::string_view name) override;
  Result<std::string> ResolveForReplace(webdav::Context& ctx, std::string_view name) override;
  Result<webdav::PendingFilePtr> CreatePending(webdav::Context& ctx, std::string_view name,
                                              std::uint32_t perm) override;
  Status Replace(webdav::Context& ctx, std::string_view from, std::string_view to) override;

  // Whether every member below `path` passes `test` at its own path and, when
  // `destination` is not empty, may be created at its place below
  // `destination`. Walks the storage itself, so hidden members count too;
  // symbolic links are judged as entries and not followed. A `path` that does
  // not exist, or is not a collection, passes. A storage failure, a
  // cancelled request or a tree that nests too deep answers an error.
  Result<bool> allowedThroughout(webdav::Context& ctx, std::string_view path, std::string_view destination,
                                 const auth::PermissionTest& test);
  // Whether every member below `source` that the user can see (what a
  // recursive COPY will copy) may be created at its place below
  // `destination`. Walks through the filter and follows symbolic links, as
  // the copy does; a link back into the tree being walked answers an error.
  Result<bool> creatableThroughout(webdav::Context& ctx, std::string_view source, std::string_view destination);

 private:
  std::shared_ptr<webdav::EngineFileSystem> fs_;
  config::UserPermissions perms_;
  // The same rules, prepared for one decision per entry.
  std::shared_ptr<const auth::compiledRules> rules_;
};

// An open file of a permissionsFS; Readdir leaves out what the user may not
// read, everything else is the wrapped file's.
class permissionsFile final : public webdav::EngineFile {
 public:
  // `name` is the path the file was opened by, in any spelling; `rules` are
  // the user's.
  permissionsFile(webdav::EngineFilePtr wrapped, std::string_view name,
                  std::shared_ptr<const auth::compiledRules> rules);

  // The opened path as cleanPath spells it (a trailing "/" kept).
  const std::string& name() const { return name_; }

  Status Close() override { return wrapped_->Close(); }
  Result<std::size_t> Read(std::span<char> buf) override { return wrapped_->Read(buf); }
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override {
    return wrapped_->Seek(offset, whence);
  }
  Result<std::size_t> Write(std::span<const char> buf) override { return wrapped_->Write(buf); }
  Result<webdav::FileStatPtr> Stat() override { return wrapped_->Stat(); }
  int NativeHandle() const override { return wrapped_->NativeHandle(); }

  // count <= 0: every remaining readable entry, possibly none. count > 0: up
  // to count readable entries, reading on past hidden ones, so a short or
  // empty batch never stands for the end; end-of-data once nothing readable
  // is left.
  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override;

 private:
  // The entries the user may read, in the given order; each is judged at
  // this file's path joined with the entry's name.
  std::vector<webdav::FileStatPtr> readable(std::vector<webdav::FileStatPtr> entries) const;

  webdav::EngineFilePtr wrapped_;
  std::string name_;
  std::shared_ptr<const auth::compiledRules> rules_;
};

}  // namespace quillon::access
