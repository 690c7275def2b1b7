#pragma once

// The walk below a collection that answers whether every member passes a
// test: the ground of the subtree checks of permissionsFS. Rules can give a
// member stricter flags than its collection, so a request that acts on a whole
// collection must look at each member before anything changes.
//
// A walk lives on the requesting thread and keeps nothing after it answers.
// The tree is not locked; the answer describes the tree as the walk saw it.

#include <functional>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "webdav/filesystem.h"

namespace quillon::access {

// The test of one member: its path in the walked tree, and its place below
// the destination (the destination joined with the member's path relative to
// the walked root; empty when the walk has no destination).
using nodeTest = std::function<bool(std::string_view path, std::string_view mapped)>;

struct walkState {
  // The user's permissions; a user without rules has the same flags
  // everywhere, which lets the walk answer without looking at the tree.
  const config::UserPermissions& perms;
  nodeTest test;
};

// Deepest nesting a walk enters, the same as the engine's recursive COPY, so
// that a tree the copy refuses is refused before anything is copied.
inline constexpr int kMaxWalkNesting = 1000;

// Whether every member below `path` passes the state's test. `path` itself is
// not tested (the caller judged it), except that a user without rules whose
// test passes at (path, mapped) is answered true at once.
//
// - A `path` (or a member) that does not exist counts as allowed: there is
//   nothing below it to protect. A `path` that is not a collection passes.
// - With `followLinks`, a symbolic link entry is entered like a collection;
//   otherwise it is tested as an entry and not entered.
// - A collection that is already being walked further up (a link or mount
//   back into the tree) is not entered again, as the copy does not copy into
//   it again; its name is tested like any member's.
// - The first failing test answers false; nothing after it is visited.
// - Errors: any other storage failure; the request's context cancelled;
//   nesting deeper than kMaxWalkNesting.
//
// All members of a collection are tested before any of its subcollections is
// entered, and at most one directory is open at a time, so memory grows with
// the subcollections of the collections on the current path, not with the
// tree or with the files of a collection.
Result<bool> walkAllowed(webdav::Context& ctx, webdav::EngineFileSystem& fs, std::string_view path,
                         std::string_view mapped, bool followLinks, const walkState& state);

}  // namespace quillon::access
