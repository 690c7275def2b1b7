/*
 * A filtering filesystem over a user's storage. Every permissionsFS operation except the two
 * subtree questions forwards to the wrapped storage unchanged. OpenFile wraps the opened file in a
 * permissionsFile, whose directory reads drop entries the user may not read. The compiled rules
 * are built once, in the constructor, and each opened file holds a shared pointer to them. Both
 * subtree questions wrap a per-member rule test in a walkState and hand it to walkAllowed; they
 * differ in whether the raw storage or this filtered view is walked, and in whether links are
 * followed.
 */
#include "access/permissions_fs.h"

#include <utility>

#include "access/member_path.h"
#include "access/subtree.h"

namespace quillon::access {
namespace {

bool canRead(const auth::Permissions& p) { return p.Read; }
bool canCreate(const auth::Permissions& p) { return p.Create; }

}  // namespace

// The members initialise in declaration order, so perms_ is already filled when rules_ is compiled
// from it.
permissionsFS::permissionsFS(std::shared_ptr<webdav::EngineFileSystem> fs, config::UserPermissions perms)
    : fs_(std::move(fs)),
      perms_(std::move(perms)),
      rules_(std::make_shared<const auth::compiledRules>(perms_.Rules, perms_.Permissions, perms_.caseInsensitive)) {}

Status permissionsFS::Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) {
  return fs_->Mkdir(ctx, name, perm);
}

Result<webdav::EngineFilePtr> permissionsFS::OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                                      std::uint32_t perm) {
  auto opened = fs_->OpenFile(ctx, name, flags, perm);
  if (!opened) return Fail(std::move(opened.error()));
  // The name goes on in its given spelling; the permissionsFile cleans it.
  return std::make_unique<permissionsFile>(std::move(*opened), name, rules_);
}

Status permissionsFS::RemoveAll(webdav::Context& ctx, std::string_view name) { return fs_->RemoveAll(ctx, name); }

Status permissionsFS::Rename(webdav::Context& ctx, std::string_view old_name, std::string_view new_name) {
  return fs_->Rename(ctx, old_name, new_name);
}

Result<webdav::FileStatPtr> permissionsFS::Stat(webdav::Context& ctx, std::string_view name) {
  return fs_->Stat(ctx, name);
}

Result<std::string> permissionsFS::ResolveForReplace(webdav::Context& ctx, std::string_view name) {
  return fs_->ResolveForReplace(ctx, name);
}

Result<webdav::PendingFilePtr> permissionsFS::CreatePending(webdav::Context& ctx, std::string_view name,
                                                             std::uint32_t perm) {
  return fs_->CreatePending(ctx, name, perm);
}

Status permissionsFS::Replace(webdav::Context& ctx, std::string_view from, std::string_view to) {
  return fs_->Replace(ctx, from, to);
}

Result<bool> permissionsFS::allowedThroughout(webdav::Context& ctx, std::string_view path, std::string_view destination,
                                              const auth::PermissionTest& test) {
  const auth::compiledRules& rules = *rules_;
  const auth::PermissionTest create = canCreate;
  // The lambda captures by reference; everything it captures outlives the walk. With an empty
  // destination only `test` at the member's own path counts. Otherwise the member must also be
  // creatable at its mapped path: for a MOVE of /a to /b, member /a/x needs `test` at /a/x and
  // Create at /b/x.
  const walkState state{perms_, [&](std::string_view child, std::string_view mappedChild) {
                          if (!rules.allowedAt(child, test)) return false;
                          return destination.empty() || rules.allowedAt(mappedChild, create);
                        }};
  // The storage itself: members hidden from the user are protected too.
  return walkAllowed(ctx, *fs_, path, destination, false, state);
}

Result<bool> permissionsFS::creatableThroughout(webdav::Context& ctx, std::string_view source,
                                                std::string_view destination) {
  const auth::compiledRules& rules = *rules_;
  const auth::PermissionTest create = canCreate;
  // The member's own path is not judged here, only its mapped one.
  const walkState state{
      perms_, [&](std::string_view, std::string_view mappedChild) { return rules.allowedAt(mappedChild, create); }};
  // Through the filter: what the user cannot see is not copied, so it need
  // not be creatable.
  return walkAllowed(ctx, *this, source, destination, true, state);
}

permissionsFile::permissionsFile(webdav::EngineFilePtr wrapped, std::string_view name,
                                 std::shared_ptr<const auth::compiledRules> rules)
    : wrapped_(std::move(wrapped)), name_(auth::cleanPath(name)), rules_(std::move(rules)) {}

// Compacts in place, keeping the order. For example, a, b, c with b hidden becomes a, c through
// two moves and one resize.
std::vector<webdav::FileStatPtr> permissionsFile::readable(std::vector<webdav::FileStatPtr> entries) const {
  const auth::compiledRules& rules = *rules_;
  if (rules.empty()) {
    // The user's own flags decide for every entry alike.
    if (!rules.own().Read) entries.clear();
    return entries;
  }
  static const auth::PermissionTest read = canRead;
  // Each path from `paths` is valid only until the next `of`, so it is used at once.
  memberPaths paths(name_);
  std::size_t kept = 0;
  for (auto& entry : entries) {
    if (rules.allowedAt(paths.of(entry->name), read)) entries[kept++] = std::move(entry);
  }
  entries.resize(kept);
  return entries;
}

Result<std::vector<webdav::FileStatPtr>> permissionsFile::Readdir(int count) {
  // A count of 0 or less is one wrapped read, filtered as a whole.
  if (count <= 0) {
    auto all = wrapped_->Readdir(count);
    if (!all) return Fail(std::move(all.error()));
    return readable(std::move(*all));
  }
  std::vector<webdav::FileStatPtr> out;
  const auto want = static_cast<std::size_t>(count);
  while (out.size() < want) {
    // Asks only for the shortfall. For a count of 10, a first batch of 10 with 4 hidden keeps 6,
    // and the next request asks for 4.
    auto batch = wrapped_->Readdir(static_cast<int>(want - out.size()));
    if (!batch) {
      // End of data after some entries: those entries are this call's
      // answer, and the next call meets the end again.
      if (!out.empty() && batch.error().Is(ErrorKind::kEndOfData)) break;
      return Fail(std::move(batch.error()));
    }
    // An empty batch from the wrapped file stops reading with whatever has been kept so far.
    if (batch->empty()) break;
    std::vector<webdav::FileStatPtr> kept = readable(std::move(*batch));
    // The first kept batch is moved in whole, with no element copies.
    if (out.empty()) {
      out = std::move(kept);
    } else {
      out.insert(out.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    }
  }
  return out;
}

}  // namespace quillon::access
