/*
 * Gives the base store's Discover a default that answers kNotImplemented.
 */
#include "webdav/lock_system.h"

namespace quillon::webdav {

Result<std::vector<ActiveLock>> EngineLockSystem::Discover(Clock::time_point, std::string_view) {
  return Fail(ErrorKind::kNotImplemented);
}

}  // namespace quillon::webdav
