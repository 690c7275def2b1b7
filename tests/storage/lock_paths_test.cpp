#include "storage/lock_paths.h"

#include <gtest/gtest.h>

#include "webdav/mem_lock_system.h"

namespace quillon::storage {
namespace {

using webdav::Clock;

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

webdav::EngineLockDetails Details(std::string root, bool zero = true) {
  webdav::EngineLockDetails d;
  d.root = std::move(root);
  d.duration = std::chrono::seconds(60);
  d.zero_depth = zero;
  return d;
}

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
  EXPECT_TRUE(docs->Create(now, Details("/../../b.txt"))) << "cleaned inside the directory";
  EXPECT_FALSE(whole->Create(now, Details("/docs/b.txt")));

  // Refresh reports the root in the caller's names, "/" when it has none.
  auto refreshed = whole->Refresh(now, *token, std::chrono::seconds(60));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->root, "/docs/a.txt");
  refreshed = other->Refresh(now, *token, std::chrono::seconds(60));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->root, "/");

  auto found = whole->Discover(now, "/docs/a.txt");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].details.root, "/docs/a.txt");
}

TEST(LockSystem, ConfirmFallsBackForAnUnlockedDestination) {
  auto store = webdav::NewMemLockSystem();
  auto locks = newLockSystem(store, "/srv");
  const auto now = Clock::now();
  auto source = locks->Create(now, Details("/src.txt"));
  auto held = locks->Create(now, Details("/held.txt"));
  ASSERT_TRUE(source && held);
  const webdav::EngineCondition cond{false, *source, {}};

  auto release = locks->Confirm(now, "/src.txt", "/dst.txt", std::span(&cond, 1));
  ASSERT_TRUE(release) << release.error().message();
  EXPECT_FALSE(store->Create(now, Details("/srv/dst.txt"))) << "the destination is guarded meanwhile";
  (*release)();
  auto after = store->Create(now, Details("/srv/dst.txt"));
  EXPECT_TRUE(after) << "and free afterwards";

  auto refused = locks->Confirm(now, "/src.txt", "/held.txt", std::span(&cond, 1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kConfirmationFailed));
  EXPECT_TRUE(locks->Confirm(now, "/src.txt", {}, std::span(&cond, 1))) << "the source was released";

  auto copy = locks->Confirm(now, {}, "/other.txt", std::span(&cond, 1));
  EXPECT_FALSE(copy) << "without a source there is nothing to fall back on";
}

}  // namespace
}  // namespace quillon::storage
