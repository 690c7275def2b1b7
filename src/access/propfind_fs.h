#pragma once

// The stat cache of one PROPFIND request. The engine lists a collection, then
// for every member asks Stat of its path, opens it and asks Stat of the open
// file: three questions whose answer the listing already gave. propfindFS
// remembers what the listing said about each member and answers all three from
// memory, so a PROPFIND of N members costs one directory read and no
// look-up per member.
//
// It is the only memory of "this member was just looked up": it lives and dies
// with one request, so no other request or later call can see a stale entry.
// Members that vanish between the listing and their turn are still reported as
// listed, as if they had vanished just after being reported.
//
// Built per PROPFIND over the user's permission-enforcing filesystem, so only
// members the user may read are ever listed and remembered. Not thread-safe:
// one request, one thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "webdav/filesystem.h"

namespace quillon::access {

// Lets the cache be searched by a string_view without building a key.
struct textHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// What the listings of one request said, by the member's clean path (exact
// bytes; no case folding even where the storage ignores case).
using statCache = std::unordered_map<std::string, webdav::FileStatPtr, textHash, std::equal_to<>>;

class propfindFS final : public webdav::EngineFileSystem {
 public:
  explicit propfindFS(std::shared_ptr<webdav::EngineFileSystem> wrapped);

  // A listed member's entry, else the wrapped Stat; the entry stays.
  Result<webdav::FileStatPtr> Stat(webdav::Context& ctx, std::string_view name) override;
  // A read-only deferrable open of a listed member opens nothing yet: the file
  // answers Stat from the listing and opens the member through the wrapped
  // filesystem only when its content or members are wanted. Every other open
  // goes to the wrapped filesystem now.
  Result<webdav::EngineFilePtr> OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                         std::uint32_t perm) override;
  // Changes pass through and forget everything listed so far.
  Status Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) override;
  Status RemoveAll(webdav::Context& ctx, std::string_view name) override;
  Status Rename(webdav::Context& ctx, std::string_view old_name, std::string_view new_name) override;
  Status Replace(webdav::Context& ctx, std::string_view from, std::string_view to) override;
  Result<webdav::PendingFilePtr> CreatePending(webdav::Context& ctx, std::string_view name,
                                               std::uint32_t perm) override;
  Result<std::string> ResolveForReplace(webdav::Context& ctx, std::string_view name) override;

  // Entries listed and not yet handed out by an open file's Stat.
  std::size_t cached() const { return infos_->size(); }

 private:
  std::shared_ptr<webdav::EngineFileSystem> wrapped_;
  std::shared_ptr<statCache> infos_;
};

}  // namespace quillon::access
