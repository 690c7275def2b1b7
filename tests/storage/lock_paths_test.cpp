/*
 * Tests that lock systems sharing one store agree on real filesystem paths: a lock taken through
 * one root, one directory or a set of mounts blocks the same file reached by any other view, and
 * stored roots come back in each caller's own names. trimDir is checked by a table. Create,
 * Refresh, Discover and Confirm are then checked for single-directory and multi-mount views. The
 * Confirm tests cover the fallback where a move's unlocked destination is guarded only until the
 * returned release function is called.
 */
#include "storage/lock_paths.h"

#include <gtest/gtest.h>

#include "webdav/mem_lock_system.h"

namespace quillon::storage {
namespace {

using webdav::Clock;

// trimDir gives name relative to dir, "/" when both are equal, and nullopt when name lies outside
// dir. The docs2 row shows the match is by whole path element, not by string prefix. The last row
// shows dir is cleaned before comparing.
TEST(TrimDir, Table) {
  struct Case {
    std::string name, dir;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/data/docs/a.txt", "/data/docs", "/a.txt"},
      {"/data/docs", "/data/docs", "/"},
      {"/data/docs2/x", "/data/docs", std::nullopt},
      {"/other/a", "/data", std::nullopt},
      {"/a/b", "/", "/a/b"},
      {"/data/docs/a", "/data/./docs/", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimDir(c.name, c.dir), c.want) << c.name << " in " << c.dir;
}

// Makes details for a 60-second lock; zero picks a depth-zero lock, while false makes the lock
// cover the root's descendants as well.
webdav::EngineLockDetails Details(std::string root, bool zero = true) {
  webdav::EngineLockDetails d;
  d.root = std::move(root);
  d.duration = std::chrono::seconds(60);
  d.zero_depth = zero;
  return d;
}

// whole sees /srv and docs sees /srv/docs, so "/docs/a.txt" through whole and "/a.txt" through
// docs are both /srv/docs/a.txt, while other's "/a.txt" is /elsewhere/a.txt.
TEST(LockSystem, NamesAreRealPaths) {
  auto store = webdav::NewMemLockSystem();
  auto whole = newLockSystem(store, "/srv");
  auto docs = newLockSystem(store, "/srv/docs");
  auto other = newLockSystem(store, "/elsewhere");
  const auto now = Clock::now();

  auto token = docs->Create(now, Details("/a.txt"));
  ASSERT_TRUE(token);
  EXPECT_FALSE(whole->Create(now, Details("/docs/a.txt"))) << "the same file through another root";
  EXPECT_TRUE(other->Create(now, Details("/a.txt"))) << "the same name of another file";
  // The name cleans to "/b.txt" inside /srv/docs, giving /srv/docs/b.txt, which is why the next
  // Create through whole is refused.
  EXPECT_TRUE(docs->Create(now, Details("/../../b.txt"))) << "cleaned inside the directory";
  EXPECT_FALSE(whole->Create(now, Details("/docs/b.txt")));

  // Refresh reports the root in the caller's names, "/" when it has none.
  auto refreshed = whole->Refresh(now, *token, std::chrono::seconds(60));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->root, "/docs/a.txt");
  // The token's root /srv/docs/a.txt lies outside /elsewhere, so other has no name for it.
  refreshed = other->Refresh(now, *token, std::chrono::seconds(60));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->root, "/");

  // Discover takes a name in the caller's terms and reports roots in them too.
  auto found = whole->Discover(now, "/docs/a.txt");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].details.root, "/docs/a.txt");
}

// /dst.txt holds no lock, yet Confirm succeeds on the source's token alone and returns a release
// function that keeps the destination locked until it is called.
TEST(LockSystem, ConfirmFallsBackForAnUnlockedDestination) {
  auto store = webdav::NewMemLockSystem();
  auto locks = newLockSystem(store, "/srv");
  const auto now = Clock::now();
  auto source = locks->Create(now, Details("/src.txt"));
  auto held = locks->Create(now, Details("/held.txt"));
  ASSERT_TRUE(source && held);
  // The condition names only the source lock's token.
  const webdav::EngineCondition cond{false, *source, {}};

  auto release = locks->Confirm(now, "/src.txt", "/dst.txt", std::span(&cond, 1));
  ASSERT_TRUE(release) << release.error().message();
  // The store works in real paths, so /srv/dst.txt is the destination as the store knows it.
  EXPECT_FALSE(store->Create(now, Details("/srv/dst.txt"))) << "the destination is guarded meanwhile";
  (*release)();
  auto after = store->Create(now, Details("/srv/dst.txt"));
  EXPECT_TRUE(after) << "and free afterwards";

  // /held.txt is locked under a token the condition does not name, so the fallback does not apply.
  auto refused = locks->Confirm(now, "/src.txt", "/held.txt", std::span(&cond, 1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kConfirmationFailed));
  // With an empty destination only the source is confirmed; success shows the refused call above
  // left no hold on the source.
  EXPECT_TRUE(locks->Confirm(now, "/src.txt", {}, std::span(&cond, 1))) << "the source was released";

  // With an empty source, as in a copy, the unlocked destination cannot lean on a source token, so
  // confirmation fails.
  auto copy = locks->Confirm(now, {}, "/other.txt", std::span(&cond, 1));
  EXPECT_FALSE(copy) << "without a source there is nothing to fall back on";
}

TEST(MultiDirLockSystem, NamesAreRealPathsBelowTheMounts) {
  auto store = webdav::NewMemLockSystem();
  // Nested directories: the earlier mount names a lock root first.
  auto mounts = newMultiDirLockSystem(store, {{"docs", "/srv/data/docs"}, {"all", "/srv/data"}, {"x", "/x"}});
  auto single = newLockSystem(store, "/srv/data/docs");
  const auto now = Clock::now();

  auto token = mounts->Create(now, Details("/docs/x.txt"));
  ASSERT_TRUE(token);
  EXPECT_FALSE(single->Create(now, Details("/x.txt"))) << "the same file for a single-directory user";
  EXPECT_FALSE(mounts->Create(now, Details("/all/docs/x.txt"))) << "the same file through another mount";
  auto found = store->Discover(now, "/srv/data/docs/x.txt");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].details.root, "/srv/data/docs/x.txt");

  struct Case {
    std::string lockName, want;
  };
  // Traced: "/srv/data/docs2/y" is not under /srv/data/docs because docs2 is a different element,
  // so all names it as "/all/docs2/y". "/srv/data" itself is the top of all. "/elsewhere/a" and
  // "/" are under no mount and come back as "/".
  const Case cases[] = {
      {"/srv/data/docs/x.txt", "/docs/x.txt"},
      {"/srv/data/docs", "/docs"},
      {"/srv/data/docs2/y", "/all/docs2/y"},
      {"/srv/data", "/all"},
      {"/x/a/b", "/x/a/b"},
      {"/elsewhere/a", "/"},
      {"/", "/"},
  };
  // Roots stored by anyone come back in the mount user's names.
  for (const auto& c : cases) {
    // A fresh store per case keeps each directly created lock from conflicting with the previous
    // case's lock.
    auto fresh = webdav::NewMemLockSystem();
    auto direct = fresh->Create(now, Details(c.lockName));
    ASSERT_TRUE(direct) << c.lockName;
    auto refreshed = newMultiDirLockSystem(fresh, {{"docs", "/srv/data/docs"}, {"all", "/srv/data"}, {"x", "/x"}})
                         ->Refresh(now, *direct, std::chrono::seconds(60));
    ASSERT_TRUE(refreshed) << c.lockName;
    EXPECT_EQ(refreshed->root, c.want) << c.lockName;
  }
  auto refreshed = mounts->Refresh(now, *token, std::chrono::seconds(60));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->root, "/docs/x.txt");
  // single serves /srv/data/docs, so the same real path is "/x.txt" in its names.
  refreshed = single->Refresh(now, *token, std::chrono::seconds(60));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->root, "/x.txt");
}

TEST(MultiDirLockSystem, UnknownMountsAndTheReadOnlyRoot) {
  auto store = webdav::NewMemLockSystem();
  auto mounts = newMultiDirLockSystem(store, {{"docs", "/srv/docs"}});
  auto other = newLockSystem(store, "/home/other");
  const auto now = Clock::now();
  // The token names no lock, so only the checks on the name decide each outcome.
  const webdav::EngineCondition none{false, "opaquelocktoken:none", {}};

  // An unknown mount, a backslash and a case difference in the mount name are all not-found, both
  // for Create and for Confirm.
  for (std::string_view name : {"/nope/a", "/docs/a\\b", "/Docs"}) {
    auto created = mounts->Create(now, Details(std::string(name)));
    ASSERT_FALSE(created) << name;
    EXPECT_TRUE(created.error().Is(ErrorKind::kNotFound)) << name;
    auto confirmed = mounts->Confirm(now, name, {}, std::span(&none, 1));
    ASSERT_FALSE(confirmed) << name;
    EXPECT_TRUE(confirmed.error().Is(ErrorKind::kNotFound)) << name;
  }
  // Every one of these names cleans to the mounts' synthetic root, which cannot be locked at
  // either depth.
  for (std::string root : {"/", "", "/docs/..", "//"}) {
    for (bool zero : {true, false}) {
      auto created = mounts->Create(now, Details(root, zero));
      ASSERT_FALSE(created) << root;
      EXPECT_TRUE(created.error().Is(ErrorKind::kForbidden)) << root;
    }
  }
  // So nothing of anyone else's is held up by the mounts' root.
  EXPECT_TRUE(other->Create(now, Details("/a.txt", false)));
  // A mount top, unlike the root, can take a lock of non-zero depth.
  EXPECT_TRUE(mounts->Create(now, Details("/docs", false)));
  // Confirm does not refuse "/" the way Create does; it checks it, and the token naming no lock
  // makes that fail.
  auto root = mounts->Confirm(now, "/", {}, std::span(&none, 1));
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().Is(ErrorKind::kConfirmationFailed)) << "the root is still a name to confirm";
}

// The destination fallback also works when source and destination lie in different mounts.
TEST(MultiDirLockSystem, MoveBetweenMountsFallsBackForAnUnlockedDestination) {
  auto store = webdav::NewMemLockSystem();
  auto mounts = newMultiDirLockSystem(store, {{"a", "/srv/a"}, {"b", "/srv/b"}});
  const auto now = Clock::now();
  auto source = mounts->Create(now, Details("/a/src.txt"));
  ASSERT_TRUE(source);
  const webdav::EngineCondition cond{false, *source, {}};
  auto release = mounts->Confirm(now, "/a/src.txt", "/b/dst.txt", std::span(&cond, 1));
  ASSERT_TRUE(release) << release.error().message();
  EXPECT_FALSE(store->Create(now, Details("/srv/b/dst.txt"))) << "the destination is guarded meanwhile";
  (*release)();
  EXPECT_TRUE(store->Create(now, Details("/srv/b/dst.txt")));
}

}  // namespace
}  // namespace quillon::storage
