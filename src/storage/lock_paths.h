#pragma once

// Lock names are real paths. Every user's engine locks through a lockSystem
// that turns the user's request names into the local path of the resource
// ("/srv/data/a.txt") before they reach the one store shared by all users, so
// a lock taken through one user's names guards the file against every user who
// reaches it, and equal request names of users with different roots never
// collide. Roots that come back from the store are turned into the user's
// names again.
//
// MOVE gets one widening of the store's rule: a request that confirms its lock
// on the source may write to a destination that its If list does not cover,
// provided nobody holds a lock there (the destination is then guarded by a
// temporary lock for the request, as an unconditional request would be).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/multi_dir.h"
#include "webdav/lock_system.h"

namespace quillon::storage {

class lockSystem final : public webdav::EngineLockSystem {
 public:
  // Request name to lock name; fails (not-found) for a name that does not map.
  using ResolveFn = std::function<Result<std::string>(std::string_view name)>;
  // Lock name, as the store reports it, back to a request name; never fails.
  using UnresolveFn = std::function<std::string(std::string_view lock_name)>;

  lockSystem(std::shared_ptr<webdav::EngineLockSystem> store, ResolveFn resolve, UnresolveFn unresolve)
      : store_(std::move(store)), resolve_(std::move(resolve)), unresolve_(std::move(unresolve)) {}

  Result<webdav::ReleaseFn> Confirm(webdav::Clock::time_point now, std::string_view name0, std::string_view name1,
                                    std::span<const webdav::EngineCondition> conditions) override;
  Result<std::string> Create(webdav::Clock::time_point now, const webdav::EngineLockDetails& details) override;
  Result<webdav::EngineLockDetails> Refresh(webdav::Clock::time_point now, std::string_view token,
                                            std::chrono::nanoseconds duration) override;
  Status Unlock(webdav::Clock::time_point now, std::string_view token) override;
  // Lock discovery in the user's names; locks whose roots the user cannot
  // name are reported at "/".
  Result<std::vector<webdav::ActiveLock>> Discover(webdav::Clock::time_point now, std::string_view name) override;

 private:
  std::shared_ptr<webdav::EngineLockSystem> store_;
  ResolveFn resolve_;
  UnresolveFn unresolve_;
};

// The lock system of a user served from one local directory (absolute).
std::shared_ptr<webdav::EngineLockSystem> newLockSystem(std::shared_ptr<webdav::EngineLockSystem> store,
                                                        std::string directory);

// The lock system of a user with named mounts. A name inside a mount locks
// the real path below the mount's directory; the synthetic root's lock name is
// "/". No lock can be taken on the root (forbidden): it is read-only, and as
// the ancestor of every lock name a depth-infinity lock there would stop every
// write of every user. Lock roots come back under the first mount, in
// configuration order, whose directory contains them, else as "/".
std::shared_ptr<webdav::EngineLockSystem> newMultiDirLockSystem(std::shared_ptr<webdav::EngineLockSystem> store,
                                                                DirectoryMounts mounts);

// The request name of lock name `name` below local directory `dir`: "/" plus
// what follows the directory, "/" for the directory itself; nullopt when the
// name lies outside (so "/data/docs" does not contain "/data/docs2/x").
std::optional<std::string> trimDir(std::string_view name, std::string_view dir);

}  // namespace quillon::storage
