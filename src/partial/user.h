#pragma once

// What the OPTIONS and partial-update handlers need of the acting user. The
// handler owns all of it; these are borrowed for one request.

#include <string_view>

#include "webdav/filesystem.h"
#include "webdav/lock_system.h"

namespace quillon::partial {

struct PartialUser {
  // The user's permission-enforcing filesystem: every write goes through it.
  webdav::EngineFileSystem& fs;
  // The storage inside it, unfiltered: whether the target exists and what it is.
  webdav::EngineFileSystem& storage;
  // The user's lock wrapper over the shared lock store.
  webdav::EngineLockSystem& locks;
  // The configured URL prefix, stripped from the URLs of tagged If lists.
  std::string_view prefix;
};

}  // namespace quillon::partial
