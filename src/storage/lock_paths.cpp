/*
 * Puts the shared lock store behind a lockSystem whose two functions translate names. Request
 * names are turned into store names on the way in (Confirm, Create, Discover), and store roots are
 * turned back into request names on the way out (Refresh, Discover); token-only calls pass
 * straight through. The two factories differ only in these functions. One joins every name below a
 * single directory. The other picks a mount by the first name element and wraps the result in a
 * guard that refuses new locks on the synthetic root. Confirm can also hold an unlisted move
 * destination with a temporary lock.
 */
#include "storage/lock_paths.h"

#include "storage/dir.h"
#include "webdav/path.h"

namespace quillon::storage {

namespace {

// "/" + name, cleaned: the form in which the store keeps and reports names.
std::string rootedClean(std::string_view name) {
  // The slash is added only when missing, so "a" and "/a" give the same lock name.
  std::string rooted;
  rooted.reserve(name.size() + 1);
  if (!name.starts_with('/')) rooted.push_back('/');
  rooted.append(name);
  return cleanLocalPath(rooted);
}

// A mount user's locks: new locks on the synthetic root are refused, the rest
// goes to the translating lockSystem.
class readOnlyRootLocks final : public webdav::EngineLockSystem {
 public:
  // Every call except Create goes unchanged to the inner lockSystem, so only new locks on the root
  // are refused.
  explicit readOnlyRootLocks(std::shared_ptr<webdav::EngineLockSystem> inner) : inner_(std::move(inner)) {}

  Result<webdav::ReleaseFn> Confirm(webdav::Clock::time_point now, std::string_view name0, std::string_view name1,
                                    std::span<const webdav::EngineCondition> conditions) override {
    return inner_->Confirm(now, name0, name1, conditions);
  }
  Result<std::string> Create(webdav::Clock::time_point now, const webdav::EngineLockDetails& details) override {
    // The name is cleaned first, so any spelling that cleans to "/" is refused too.
    if (webdav::CleanName(details.root) == "/") {
      return Fail(ErrorKind::kForbidden, "the root of the mounts is read-only and cannot be locked");
    }
    return inner_->Create(now, details);
  }
  Result<webdav::EngineLockDetails> Refresh(webdav::Clock::time_point now, std::string_view token,
                                            std::chrono::nanoseconds duration) override {
    return inner_->Refresh(now, token, duration);
  }
  Status Unlock(webdav::Clock::time_point now, std::string_view token) override { return inner_->Unlock(now, token); }
  Result<std::vector<webdav::ActiveLock>> Discover(webdav::Clock::time_point now, std::string_view name) override {
    return inner_->Discover(now, name);
  }

 private:
  std::shared_ptr<webdav::EngineLockSystem> inner_;
};

}  // namespace

// Example: name "/data/docs/x" and dir "/data/docs" leave rest "/x", which gives "/x". Name
// "/data/docs" leaves an empty rest, which gives "/". With dir "/", d becomes "" and the whole
// name is the rest.
std::optional<std::string> trimDir(std::string_view name, std::string_view dir) {
  std::string d = rootedClean(dir);
  if (d.ends_with('/')) d.pop_back();  // the bare root contains every name
  if (!name.starts_with(d)) return std::nullopt;
  std::string_view rest = name.substr(d.size());
  // The remainder must begin at an element boundary; "/data/docs2/x" leaves "2/x" and is rejected.
  if (!rest.empty() && !rest.starts_with('/')) return std::nullopt;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::string out = "/";
  out.append(rest);
  return out;
}

Result<webdav::ReleaseFn> lockSystem::Confirm(webdav::Clock::time_point now, std::string_view name0,
                                              std::string_view name1,
                                              std::span<const webdav::EngineCondition> conditions) {
  std::string lock0, lock1;
  // An empty name stays empty and is passed on as such; a name that fails to resolve fails the
  // whole confirmation.
  if (!name0.empty()) {
    auto r = resolve_(name0);
    if (!r) return Fail(std::move(r.error()));
    lock0 = std::move(*r);
  }
  if (!name1.empty()) {
    auto r = resolve_(name1);
    if (!r) return Fail(std::move(r.error()));
    lock1 = std::move(*r);
  }
  auto confirmed = store_->Confirm(now, lock0, lock1, conditions);
  // Success, any error other than a confirmation failure, and single-name requests are all final.
  // Only a two-name request that failed confirmation gets the second try below.
  if (confirmed || !confirmed.error().Is(ErrorKind::kConfirmationFailed) || lock0.empty() || lock1.empty()) {
    return confirmed;
  }

  // The source's lock is proven but the list does not cover the destination:
  // guard an unlocked destination the way an unconditional request would.
  auto source = store_->Confirm(now, lock0, {}, conditions);
  if (!source) return source;
  webdav::EngineLockDetails temporary;
  temporary.root = lock1;
  temporary.duration = std::chrono::nanoseconds(-1);
  // Zero depth holds only the destination resource itself, not what lies below it.
  temporary.zero_depth = true;
  temporary.temporary = true;
  // The store refuses this lock when another lock already covers the destination, and that refusal
  // decides the outcome.
  auto token = store_->Create(now, temporary);
  if (!token) {
    (*source)();
    return confirmed;  // the destination is someone else's: not confirmed
  }
  // The combined release unlocks the temporary lock first and then releases the source. The Unlock
  // result is ignored, and the captured time is the confirmation time.
  return webdav::ReleaseFn([store = store_, now, token = std::move(*token), release = std::move(*source)] {
    (void)store->Unlock(now, token);
    release();
  });
}

Result<std::string> lockSystem::Create(webdav::Clock::time_point now, const webdav::EngineLockDetails& details) {
  auto root = resolve_(details.root);
  if (!root) return Fail(std::move(root.error()));
  // Only the root is translated; every other detail is copied unchanged.
  webdav::EngineLockDetails translated = details;
  translated.root = std::move(*root);
  return store_->Create(now, translated);
}

Result<webdav::EngineLockDetails> lockSystem::Refresh(webdav::Clock::time_point now, std::string_view token,
                                                      std::chrono::nanoseconds duration) {
  auto details = store_->Refresh(now, token, duration);
  // Only a successful refresh has a root to translate back; errors pass through as they are.
  if (details) details->root = unresolve_(details->root);
  return details;
}

Status lockSystem::Unlock(webdav::Clock::time_point now, std::string_view token) {
  return store_->Unlock(now, token);
}

Result<std::vector<webdav::ActiveLock>> lockSystem::Discover(webdav::Clock::time_point now, std::string_view name) {
  auto lock_name = resolve_(name);
  // A name that cannot be resolved has no locks, so it yields an empty list instead of an error.
  if (!lock_name) return std::vector<webdav::ActiveLock>{};
  auto locks = store_->Discover(now, *lock_name);
  if (locks) {
    for (auto& lock : *locks) lock.details.root = unresolve_(lock.details.root);
  }
  return locks;
}

std::shared_ptr<webdav::EngineLockSystem> newLockSystem(std::shared_ptr<webdav::EngineLockSystem> store,
                                                        std::string directory) {
  auto resolve = [directory](std::string_view name) -> Result<std::string> {
    // The name is cleaned on its own first, so ".." never climbs out of the
    // directory into another user's lock names.
    std::string joined = directory;
    joined.push_back('/');
    joined.append(rootedClean(name));
    return rootedClean(joined);
  };
  auto unresolve = [directory](std::string_view lock_name) {
    // A store root outside the directory cannot be named by this user, so it is reported as "/".
    return trimDir(lock_name, directory).value_or("/");
  };
  return std::make_shared<lockSystem>(std::move(store), std::move(resolve), std::move(unresolve));
}

std::shared_ptr<webdav::EngineLockSystem> newMultiDirLockSystem(std::shared_ptr<webdav::EngineLockSystem> store,
                                                                DirectoryMounts mounts) {
  // The multiDir is shared by both functions and is only read through it, so one copy serves every
  // call.
  auto md = std::make_shared<const multiDir>(std::move(mounts));
  auto resolve = [md](std::string_view name) -> Result<std::string> {
    // multiDir::resolve refuses the root, so the synthetic root is mapped here to "/", a name
    // below no mount.
    if (webdav::CleanName(name) == "/") return std::string("/");
    auto r = md->resolve(name);
    if (!r) return Fail(std::move(r.error()));
    return r->mount->filePath(r->rel);
  };
  auto unresolve = [md](std::string_view lock_name) -> std::string {
    // Mounts are tried in configuration order, so with nested directories the first containing
    // mount wins. Example: mount "docs" at "/srv/d" and lock "/srv/d/a" trim to "/a" and give
    // "/docs/a"; lock "/srv/d" gives "/docs/", which cleans to "/docs".
    for (const auto& mount : md->mounts()) {
      if (auto rest = trimDir(lock_name, mount.Path)) return webdav::CleanName("/" + mount.Name + *rest);
    }
    return "/";
  };
  // The guard sits outside the translator, so it sees the request name before it is turned into
  // "/".
  return std::make_shared<readOnlyRootLocks>(
      std::make_shared<lockSystem>(std::move(store), std::move(resolve), std::move(unresolve)));
}

}  // namespace quillon::storage
