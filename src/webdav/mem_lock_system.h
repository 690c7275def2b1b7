#pragma once

// The in-memory lock store shared by every user of the process.
//
// Names are normalised ("/" + lexical cleaning) before use and storage, and
// roots are reported in that form. Locks are exclusive write locks of depth 0
// or infinity. Tokens are "opaquelocktoken:<store uuid>/<n>" where n counts up
// from the Unix time at which the store was made: a URI as RFC 4918 wants, and
// unique across restarts. The store hands out and accepts only that form, so
// the text it returns is the text clients send back.

#include <memory>

#include "webdav/lock_system.h"

namespace quillon::webdav {

std::shared_ptr<EngineLockSystem> NewMemLockSystem();

}  // namespace quillon::webdav
