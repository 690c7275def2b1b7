/*
 * Tests the in-memory lock system: which new locks conflict with existing ones, how tokens look,
 * which names a token confirms, and how a confirmation holds its locks until released. It also
 * covers expiry, refresh, and many locks side by side. Every call passes an explicit time built
 * from kT0, so expiry is tested by stepping the time argument rather than by waiting.
 */
#include "webdav/mem_lock_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon::webdav {
namespace {

using std::chrono::seconds;

const Clock::time_point kT0 = Clock::time_point(seconds(1'700'000'000));

// Builds details for a client's lock; the duration stays seconds(-1) unless a test passes one for
// expiry.
EngineLockDetails Details(std::string root, bool zero_depth, std::chrono::nanoseconds d = seconds(-1)) {
  EngineLockDetails out;
  out.root = std::move(root);
  out.zero_depth = zero_depth;
  out.duration = d;
  return out;
}

// Turns tokens into non-negated conditions with no etag, the form Confirm takes.
std::vector<EngineCondition> Tokens(std::initializer_list<std::string> tokens) {
  std::vector<EngineCondition> out;
  for (const auto& t : tokens) out.push_back({false, t, {}});
  return out;
}

TEST(MemLockSystem, CreateConflicts) {
  struct Case {
    const char* name;
    std::string existing;
    bool existing_zero;
    std::string root;
    bool zero;
    bool ok;
  };
  // A deep lock conflicts with every lock at or below its root, and a zero-depth lock only with a
  // lock on the same root. Names are compared after cleaning and element by element, so /ab is not
  // under /a.
  const Case cases[] = {
      {"same root", "/a", true, "/a", true, false},
      {"same root after cleaning", "/a/b", true, "a/./c/../b/", true, false},
      {"deep lock over locked member", "/a/b", true, "/a", false, false},
      {"deep root over everything", "/a/b", true, "/", false, false},
      {"shallow lock over locked member", "/a/b", true, "/a", true, true},
      {"member under deep ancestor", "/a", false, "/a/b/c", true, false},
      {"member under shallow ancestor", "/a", true, "/a/b", true, true},
      {"sibling with common prefix", "/ab", false, "/a", false, true},
      {"prefix sibling under deep lock", "/a", false, "/ab", true, true},
      {"anything under deep root", "/", false, "/x", true, false},
  };
  // A conflict with a client's lock is kLocked; with locks that requests in
  // progress hold (temporary ones) only, kBusy.
  for (const bool temporary : {false, true}) {
    for (const auto& c : cases) {
      // A fresh lock system per case, so only the one existing lock can conflict.
      auto ls = NewMemLockSystem();
      EngineLockDetails existing = Details(c.existing, c.existing_zero);
      existing.temporary = temporary;
      ASSERT_TRUE(ls->Create(kT0, existing)) << c.name;
      auto got = ls->Create(kT0, Details(c.root, c.zero));
      EXPECT_EQ(got.has_value(), c.ok) << c.name;
      if (!got) {
        EXPECT_TRUE(got.error().Is(temporary ? ErrorKind::kBusy : ErrorKind::kLocked)) << c.name << " " << temporary;
      }
    }
  }
  // One client's lock among temporary ones makes it kLocked.
  auto ls = NewMemLockSystem();
  EngineLockDetails request = Details("/a/x", true);
  request.temporary = true;
  ASSERT_TRUE(ls->Create(kT0, request));
  ASSERT_TRUE(ls->Create(kT0, Details("/a/y", true)));
  // The deep lock on /a meets both the temporary lock on /a/x and the client's lock on /a/y.
  auto got = ls->Create(kT0, Details("/a", false));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::kLocked));
}

TEST(MemLockSystem, TokensAreDistinctUrisCountingUp) {
  auto ls = NewMemLockSystem();
  auto a = ls->Create(kT0, Details("/a", true));
  auto b = ls->Create(kT0, Details("/b", true));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->starts_with("opaquelocktoken:"));
  EXPECT_NE(*a, *b);
  // Reads the number after the token's last '/'. The second token's number is one more than the
  // first's, and the first is at least 1'700'000'000.
  const auto counter = [](const std::string& t) { return std::stoull(t.substr(t.rfind('/') + 1)); };
  EXPECT_EQ(counter(*b), counter(*a) + 1);
  EXPECT_GE(counter(*a), 1'700'000'000u);
}

TEST(MemLockSystem, ConfirmCoverage) {
  struct Case {
    const char* name;
    std::string root;
    bool zero;
    std::string confirm;
    bool ok;
  };
  // A token confirms its root after cleaning and, for a deep lock, anything below it; a zero-depth
  // lock does not cover its members.
  const Case cases[] = {
      {"root itself", "/a", true, "/a", true},
      {"root uncleaned", "/a", true, "a/", true},
      {"member of deep lock", "/a", false, "/a/b/c", true},
      {"member of zero-depth parent", "/a", true, "/a/b", false},
      {"sibling with common prefix", "/a", false, "/ab", false},
      {"slash covers all", "/", false, "/x/y", true},
  };
  for (const auto& c : cases) {
    auto ls = NewMemLockSystem();
    auto token = ls->Create(kT0, Details(c.root, c.zero));
    ASSERT_TRUE(token) << c.name;
    // Confirm takes two names, the second empty here, and the tokens the client offers.
    auto release = ls->Confirm(kT0, c.confirm, "", Tokens({*token}));
    EXPECT_EQ(release.has_value(), c.ok) << c.name;
    if (release) {
      (*release)();
    } else {
      EXPECT_TRUE(release.error().Is(ErrorKind::kConfirmationFailed)) << c.name;
    }
  }
}

TEST(MemLockSystem, ConfirmHoldsUntilRelease) {
  auto ls = NewMemLockSystem();
  auto token = ls->Create(kT0, Details("/d", false));
  ASSERT_TRUE(token);
  // One lock covering both names is held once.
  auto release = ls->Confirm(kT0, "/d/x", "/d/y", Tokens({"bogus", *token}));
  ASSERT_TRUE(release);

  // While the lock is held it cannot be confirmed again, and Refresh and Unlock refuse with
  // kLocked.
  auto again = ls->Confirm(kT0, "/d/x", "", Tokens({*token}));
  EXPECT_TRUE(!again && again.error().Is(ErrorKind::kConfirmationFailed));
  auto refresh = ls->Refresh(kT0, *token, seconds(10));
  EXPECT_TRUE(!refresh && refresh.error().Is(ErrorKind::kLocked));
  auto unlock = ls->Unlock(kT0, *token);
  EXPECT_TRUE(!unlock && unlock.error().Is(ErrorKind::kLocked));

  (*release)();
  // After the release the lock is free again, so Unlock succeeds.
  EXPECT_TRUE(ls->Unlock(kT0, *token));
}

TEST(MemLockSystem, ConfirmNeedsEveryName) {
  auto ls = NewMemLockSystem();
  auto token = ls->Create(kT0, Details("/a", true));
  ASSERT_TRUE(token);
  // The zero-depth lock on /a does not cover /b, so the whole confirmation fails.
  auto r = ls->Confirm(kT0, "/a", "/b", Tokens({*token}));
  EXPECT_TRUE(!r && r.error().Is(ErrorKind::kConfirmationFailed));
  // Nothing stays held after a failed confirmation.
  EXPECT_TRUE(ls->Unlock(kT0, *token));
  // With no names and no tokens there is nothing to confirm, and the returned release is still
  // called.
  auto empty = ls->Confirm(kT0, "", "", {});
  ASSERT_TRUE(empty);
  (*empty)();
}

TEST(MemLockSystem, Expiry) {
  auto ls = NewMemLockSystem();
  // The ten-second lock still blocks /a at kT0+9. By kT0+11, Refresh no longer finds it and /a can
  // be locked again.
  auto token = ls->Create(kT0, Details("/a", true, seconds(10)));
  ASSERT_TRUE(token);
  EXPECT_FALSE(ls->Create(kT0 + seconds(9), Details("/a", true)));
  // Expired locks vanish before the next operation.
  EXPECT_TRUE(ls->Create(kT0 + seconds(10), Details("/b", true)));
  auto refresh = ls->Refresh(kT0 + seconds(11), *token, seconds(10));
  EXPECT_TRUE(!refresh && refresh.error().Is(ErrorKind::kNoSuchLock));
  EXPECT_TRUE(ls->Create(kT0 + seconds(11), Details("/a", true)));
}

TEST(MemLockSystem, RefreshRestartsExpiry) {
  auto ls = NewMemLockSystem();
  auto token = ls->Create(kT0, Details("a/../x/", false, seconds(10)));
  ASSERT_TRUE(token);
  // Refreshing at kT0+8 for 10 s moves expiry to kT0+18, so /x is still locked at kT0+15 and free
  // at kT0+18. The returned details show the cleaned root "/x" from "a/../x/".
  auto details = ls->Refresh(kT0 + seconds(8), *token, seconds(10));
  ASSERT_TRUE(details);
  EXPECT_EQ(details->root, "/x");
  EXPECT_FALSE(details->zero_depth);
  EXPECT_FALSE(ls->Create(kT0 + seconds(15), Details("/x", true)));
  EXPECT_TRUE(ls->Create(kT0 + seconds(18), Details("/x", true)));
}

TEST(MemLockSystem, HeldLockDoesNotExpireWhileHeld) {
  auto ls = NewMemLockSystem();
  // A 1 s lock held by Confirm still blocks at kT0+5, four seconds past its expiry. Only after the
  // release does the next operation drop it.
  auto token = ls->Create(kT0, Details("/a", true, seconds(1)));
  ASSERT_TRUE(token);
  auto release = ls->Confirm(kT0, "/a", "", Tokens({*token}));
  ASSERT_TRUE(release);
  EXPECT_FALSE(ls->Create(kT0 + seconds(5), Details("/a", true)));
  (*release)();
  EXPECT_TRUE(ls->Create(kT0 + seconds(6), Details("/a", true)));
}

TEST(MemLockSystem, UnknownTokens) {
  auto ls = NewMemLockSystem();
  auto r = ls->Refresh(kT0, "opaquelocktoken:nope", seconds(1));
  EXPECT_TRUE(!r && r.error().Is(ErrorKind::kNoSuchLock));
  // Unlock of an unknown token reports kNoSuchLock, as Refresh does.
  auto u = ls->Unlock(kT0, "nope");
  EXPECT_TRUE(!u && u.error().Is(ErrorKind::kNoSuchLock));
}

TEST(MemLockSystem, ManyLocksStayIndependent) {
  auto ls = NewMemLockSystem();
  std::vector<std::string> tokens;
  // Creates 2000 zero-depth locks under /d. Any of them blocks a deep lock on /d, none touches /e,
  // and once all are unlocked /d can be locked deep.
  for (int i = 0; i < 2000; ++i) {
    auto t = ls->Create(kT0, Details("/d/f" + std::to_string(i), true));
    ASSERT_TRUE(t);
    tokens.push_back(*t);
  }
  EXPECT_FALSE(ls->Create(kT0, Details("/d", false)));
  EXPECT_TRUE(ls->Create(kT0, Details("/e", false)));
  for (const auto& t : tokens) ASSERT_TRUE(ls->Unlock(kT0, t));
  EXPECT_TRUE(ls->Create(kT0, Details("/d", false)));
}

}  // namespace
}  // namespace quillon::webdav
