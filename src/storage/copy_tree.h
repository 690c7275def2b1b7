#pragma once

// Copying, moving and replacing local files and trees where a plain rename
// cannot do it: between devices (a volume mounted inside a served directory,
// or mounts on different volumes), and over a collection that is in the way.
//
// Contract shared by all of them:
// - paths are local paths; links are never followed below the named paths;
// - contents stream through copy_file_range or one fixed buffer, never whole;
// - a copy is built under a temporary name beside its destination and renamed
//   into place only when complete, so the destination shows the old content
//   or the new, and a failure leaves no part of a copy behind;
// - before an original is removed, its copy is on disk (the destination's file
//   system is synced), so a crash cannot lose both.

#include <string>

#include "common/error.h"

namespace quillon::storage {

// Whether `e`, or an error it wraps, is rename's cross-device error (EXDEV).
bool isCrossDeviceError(const Error& e);

// Copies the bytes of the regular file `source` into `destination`, created
// exclusively with permission bits 0600. On failure `destination` is removed
// and the error names each failure among the copy, the destination's close and
// the source's close; its kind and errno are those of the first of them.
Status copyRegularFile(const std::string& source, const std::string& destination);

// For every entry of the tree at `source` (pre-order, names ascending, links
// skipped), gives the matching entry below `destination` the source's nine
// permission bits, and access and modification times equal to the source's
// modification time.
Status copyMetadata(const std::string& source, const std::string& destination);

// Copies the tree at `source` to the new `destination`: directories, links
// (the same target text) and regular files; any other kind of entry stops the
// copy with invalid-argument. Directories (0700) and files (0600) are private
// to the owner until copyMetadata gives them their own bits, so the copy never
// shows others what the source kept from them. A directory reached twice (a bind mount of an
// ancestor) stops it too. On failure nothing of `destination` remains.
Status copyTree(const std::string& source, const std::string& destination);

// Removes `path` and everything below it; a missing path is not an error.
// Goes on past failures and reports the first.
Status removeTree(const std::string& path);

// A complete copy of `source` (a file, link or tree) with its metadata under a
// new temporary name beside `destination`, synced to disk; its path. On
// failure nothing of it remains.
Result<std::string> copyBeside(const std::string& source, const std::string& destination);

// Moves `source` to `destination` on another device: copyBeside, then a rename
// onto `destination` (with rename's rules for an existing one), a sync, and
// the removal of `source`. Any failure before the removal leaves everything
// as it was; a failed removal leaves the complete destination and is the
// result.
Status renameAcrossMount(const std::string& source, const std::string& destination);

// rename(2), falling back to renameAcrossMount on a cross-device error.
Status moveLocal(const std::string& from, const std::string& to);

// Moves `from` onto `to`, replacing whatever `to` holds (missing, a file, a
// link or a tree). Between non-directories this is a rename. When a directory
// is involved, `from` is swapped in (renameat2 RENAME_EXCHANGE), or, on a file
// system that cannot swap, `to` steps aside under a temporary name for a
// moment; the old content is removed once the new one holds the name. Across
// devices `from` is copied beside `to` first and removed last. A failure
// before the new content holds the name leaves both as they were.
Status replaceLocal(const std::string& from, const std::string& to);

}  // namespace quillon::storage
