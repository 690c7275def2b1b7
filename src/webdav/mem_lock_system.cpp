/*
 * Holds every lock in one mutex-guarded store: by_token_ owns each Lock, by_root_ maps a clean
 * root to its single lock, and by_expiry_ orders the expiring, unheld locks by expiry. Each public
 * call locks mu_ and first drops locks whose expiry is at or before the time it is given, so
 * expiry happens lazily, driven by callers. Create refuses overlapping locks, and Confirm holds
 * the matched locks until its release runs; a held lock cannot expire, be refreshed or be
 * unlocked.
 */
#include "webdav/mem_lock_system.h"

#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "webdav/path.h"

namespace quillon::webdav {
namespace {

// Far enough to mean "never" without overflowing time_point arithmetic.
constexpr std::chrono::nanoseconds kMaxDuration = std::chrono::hours(24 * 365 * 100);

struct Lock;
using ExpiryIndex = std::multimap<Clock::time_point, Lock*>;

struct Lock {
  std::string token;
  EngineLockDetails details;
  // Set from Confirm until its release runs; Lookup skips held locks, and Refresh and Unlock
  // refuse them.
  bool held = false;
  bool expires = false;
  Clock::time_point expiry;
  // Valid while the lock expires and is not held.
  ExpiryIndex::iterator expiry_pos;
  // Whether expiry_pos is valid, so the index is never erased from or inserted into twice.
  bool in_expiry = false;
};

std::string RandomUuid() {
  std::random_device rd;
  std::uint32_t words[4];
  for (auto& w : words) w = rd();
  // Version 4, variant 1.
  words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;
  // Example: words[1] = 0x12345678 becomes 0x12344678, so the third group reads 4678; the top two
  // bits of words[2] become binary 10.
  words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%04x%08x", words[0], words[1] >> 16, words[1] & 0xFFFFu,
                words[2] >> 16, words[2] & 0xFFFFu, words[3]);
  return buf;
}

class MemLockSystem final : public EngineLockSystem, public std::enable_shared_from_this<MemLockSystem> {
 public:
  // Tokens count up from the clock's seconds since its epoch; at 1000 s they end in 1000, 1001 and
  // so on, after the store's random prefix.
  MemLockSystem()
      : token_prefix_("opaquelocktoken:" + RandomUuid() + "/"),
        next_(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count())) {}

  // Both names are looked up before anything is held, so a kConfirmationFailed leaves no lock
  // held.
  Result<ReleaseFn> Confirm(Clock::time_point now, std::string_view name0, std::string_view name1,
                            std::span<const EngineCondition> conditions) override {
    std::lock_guard guard(mu_);
    DropExpired(now);
    Lock* l0 = nullptr;
    Lock* l1 = nullptr;
    if (!name0.empty()) {
      l0 = Lookup(CleanName(name0), conditions);
      if (l0 == nullptr) return Fail(ErrorKind::kConfirmationFailed);
    }
    if (!name1.empty()) {
      l1 = Lookup(CleanName(name1), conditions);
      if (l1 == nullptr) return Fail(ErrorKind::kConfirmationFailed);
    }
    std::vector<std::string> held;
    if (l0 != nullptr) {
      Hold(l0);
      held.push_back(l0->token);
    }
    // One depth-infinity lock may cover both names; it is then held and released once.
    if (l1 != nullptr && l1 != l0) {
      Hold(l1);
      held.push_back(l1->token);
    }
    // The release may outlive a caller's reference to the store.
    return ReleaseFn([self = shared_from_this(), held = std::move(held)] {
      // The release takes mu_ itself; each unheld lock goes back into the expiry index with its
      // old expiry.
      std::lock_guard guard(self->mu_);
      for (const auto& token : held) {
        auto it = self->by_token_.find(token);
        if (it != self->by_token_.end()) self->Unhold(it->second.get());
      }
    });
  }

  Result<std::string> Create(Clock::time_point now, const EngineLockDetails& details) override {
    std::lock_guard guard(mu_);
    DropExpired(now);
    std::string root = CleanName(details.root);
    // kBusy, which callers may retry, comes only when every blocking lock is temporary; any client
    // lock gives kLocked.
    switch (Conflict(root, details.zero_depth)) {
      case Holder::kNone: break;
      case Holder::kRequest: return Fail(ErrorKind::kBusy);
      case Holder::kClient: return Fail(ErrorKind::kLocked);
    }
    auto lock = std::make_unique<Lock>();
    lock->token = token_prefix_ + std::to_string(next_++);
    lock->details = details;
    lock->details.root = root;
    Lock* raw = lock.get();
    by_token_.emplace(raw->token, std::move(lock));
    // Conflict already refused any lock on this root, so by_root_ keeps one lock per root.
    by_root_.emplace(raw->details.root, raw);
    Schedule(raw, now);
    return raw->token;
  }

  Result<EngineLockDetails> Refresh(Clock::time_point now, std::string_view token,
                                    std::chrono::nanoseconds duration) override {
    std::lock_guard guard(mu_);
    DropExpired(now);
    auto it = by_token_.find(std::string(token));
    if (it == by_token_.end()) return Fail(ErrorKind::kNoSuchLock);
    Lock* l = it->second.get();
    if (l->held) return Fail(ErrorKind::kLocked);
    Unschedule(l);
    l->details.duration = duration;
    Schedule(l, now);
    return l->details;
  }

  // Reports the name's own lock at any depth, and each ancestor's lock, up to and including "/",
  // only at depth infinity.
  Result<std::vector<ActiveLock>> Discover(Clock::time_point now, std::string_view name) override {
    std::lock_guard guard(mu_);
    DropExpired(now);
    std::vector<ActiveLock> out;
    if (by_root_.empty()) return out;
    const std::string clean = CleanName(name);
    for (std::string_view a = clean;;) {
      auto it = by_root_.find(a);
      if (it != by_root_.end() && (a == clean || !it->second->details.zero_depth)) {
        out.push_back(ActiveLock{it->second->token, it->second->details});
      }
      if (a == "/") break;
      a = ParentName(a);
    }
    return out;
  }

  Status Unlock(Clock::time_point now, std::string_view token) override {
    std::lock_guard guard(mu_);
    DropExpired(now);
    auto it = by_token_.find(std::string(token));
    if (it == by_token_.end()) return Fail(ErrorKind::kNoSuchLock);
    if (it->second->held) return Fail(ErrorKind::kLocked);
    Remove(it->second.get());
    return {};
  }

 private:
  // A live lock named by one of the conditions that covers `name` and is free.
  Lock* Lookup(const std::string& name, std::span<const EngineCondition> conditions) {
    // The first matching condition in order wins; tokenless conditions and unknown or held locks
    // are passed over.
    for (const auto& c : conditions) {
      if (c.token.empty()) continue;
      auto it = by_token_.find(c.token);
      if (it == by_token_.end()) continue;
      Lock* l = it->second.get();
      if (l->held) continue;
      const std::string& root = l->details.root;
      if (root == name || (!l->details.zero_depth && IsStrictAncestor(root, name))) return l;
    }
    return nullptr;
  }

  enum class Holder { kNone, kRequest, kClient };

  // Who holds the locks that keep a new lock on `root` from being created:
  // nobody, only requests in progress (temporary locks), or a client.
  Holder Conflict(const std::string& root, bool zero_depth) const {
    // A client lock outranks a temporary one: once kClient is set, later temporary locks cannot
    // lower it, and the descendant scan stops.
    Holder holder = Holder::kNone;
    auto add = [&holder](const Lock& l) {
      if (!l.details.temporary) {
        holder = Holder::kClient;
      } else if (holder == Holder::kNone) {
        holder = Holder::kRequest;
      }
    };
    if (auto it = by_root_.find(root); it != by_root_.end()) add(*it->second);
    if (!zero_depth) {
      // The locks strictly below root sort right after root + "/".
      const std::string below = root == "/" ? "/" : root + "/";
      // Descendants sort as one run starting at root + "/", so the first non-descendant ends it;
      // for root "/a", "/a/b" is visited and "/a0" stops the scan.
      for (auto it = by_root_.lower_bound(below); it != by_root_.end(); ++it) {
        if (it->first == root) continue;
        if (!IsStrictAncestor(root, it->first)) break;
        add(*it->second);
        if (holder == Holder::kClient) return holder;
      }
    }
    // Ancestors block only with depth-infinity locks; example: such a client lock on "/a" makes a
    // new lock on "/a/b" answer kClient.
    for (std::string_view a = root; a != "/";) {
      a = ParentName(a);
      auto it = by_root_.find(a);
      if (it != by_root_.end() && !it->second->details.zero_depth) add(*it->second);
    }
    return holder;
  }

  // Starts the lock's expiry at `now` (none for a negative duration).
  void Schedule(Lock* l, Clock::time_point now) {
    // A zero duration expires at now itself, so the next call given that time or later drops it.
    l->expires = l->details.duration >= std::chrono::nanoseconds::zero();
    if (!l->expires) return;
    const auto d = std::min(l->details.duration, kMaxDuration);
    l->expiry = now + std::chrono::duration_cast<Clock::duration>(d);
    Enqueue(l);
  }

  void Enqueue(Lock* l) {
    // Held locks stay out of the index until Unhold enqueues them again.
    if (!l->expires || l->held || l->in_expiry) return;
    l->expiry_pos = by_expiry_.emplace(l->expiry, l);
    l->in_expiry = true;
  }

  void Unschedule(Lock* l) {
    if (!l->in_expiry) return;
    by_expiry_.erase(l->expiry_pos);
    l->in_expiry = false;
  }

  // A held lock does not expire: the request that holds it is still working.
  void Hold(Lock* l) {
    l->held = true;
    Unschedule(l);
  }

  void Unhold(Lock* l) {
    if (!l->held) return;
    l->held = false;
    // Expires when it would have; the next operation drops it if that passed.
    Enqueue(l);
  }

  void DropExpired(Clock::time_point now) {
    // The index is ordered by expiry, so only its front needs checking.
    while (!by_expiry_.empty() && by_expiry_.begin()->first <= now) {
      Lock* l = by_expiry_.begin()->second;
      Remove(l);
    }
  }

  void Remove(Lock* l) {
    Unschedule(l);
    // by_token_ goes last because it owns the Lock whose fields the earlier erasures read.
    by_root_.erase(l->details.root);
    by_token_.erase(l->token);  // frees l
  }

  std::mutex mu_;
  const std::string token_prefix_;
  std::uint64_t next_;
  std::unordered_map<std::string, std::unique_ptr<Lock>> by_token_;
  std::map<std::string, Lock*, std::less<>> by_root_;
  ExpiryIndex by_expiry_;
};

}  // namespace

std::shared_ptr<EngineLockSystem> NewMemLockSystem() { return std::make_shared<MemLockSystem>(); }

}  // namespace quillon::webdav
