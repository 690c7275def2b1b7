#pragma once

// What the WebDAV engine locks through. One in-memory store is shared by every
// user; per-user wrappers translate names before they reach it.

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "webdav/filesystem.h"

namespace quillon::webdav {

struct EngineLockDetails {
  // The locked name, "/"-rooted and clean once stored.
  std::string root;
  // Negative: never expires.
  std::chrono::nanoseconds duration{-1};
  // The owner XML exactly as the client sent it.
  std::string owner_xml;
  // A depth-0 lock; otherwise depth infinity.
  bool zero_depth = false;
  // Taken by the server for one request while it runs, not by a client.
  bool temporary = false;
};

// One condition of an If header list.
struct EngineCondition {
  bool negate = false;
  std::string token;  // a lock token, or empty
  std::string etag;   // an entity tag (quotes included), or empty
};

// A live lock as lock discovery reports it.
struct ActiveLock {
  std::string token;
  EngineLockDetails details;
};

// Releases the locks that a successful Confirm holds for the caller.
using ReleaseFn = std::function<void()>;

// Errors: kConfirmationFailed, kLocked, kBusy (Create refused only because of
// temporary locks), kNoSuchLock, kForbidden, or others.
class EngineLockSystem {
 public:
  virtual ~EngineLockSystem() = default;

  // Either name may be empty (nothing to confirm for it).
  virtual Result<ReleaseFn> Confirm(Clock::time_point now, std::string_view name0, std::string_view name1,
                                    std::span<const EngineCondition> conditions) = 0;
  // Answers the new lock's token.
  virtual Result<std::string> Create(Clock::time_point now, const EngineLockDetails& details) = 0;
  virtual Result<EngineLockDetails> Refresh(Clock::time_point now, std::string_view token,
                                            std::chrono::nanoseconds duration) = 0;
  virtual Status Unlock(Clock::time_point now, std::string_view token) = 0;

  // The live locks that cover `name` (on it, or depth-infinity on an
  // ancestor), for lock discovery. kNotImplemented when the store cannot tell;
  // wrappers translate names both ways.
  virtual Result<std::vector<ActiveLock>> Discover(Clock::time_point now, std::string_view name);
};

}  // namespace quillon::webdav
