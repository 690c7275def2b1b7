// The wrappers pass the storage's own ways of replacing without loss on: a
// wrapper that fell back to the interface's defaults would write named
// temporary files where the storage keeps them unnamed, and replace trees in
// steps where the storage swaps them at once.

#include <gtest/gtest.h>

#include <functional>

#include "access/permissions_fs.h"
#include "access/propfind_fs.h"
#include "access/test_support.h"
#include "webdav/fakes.h"

namespace quillon::access {
namespace {

using namespace testing;
using webdav::testing::MemFS;

// A storage that forwards to a MemFS and records the replacing operations
// that reach it.
class recordingFS final : public webdav::EngineFileSystem {
 public:
  // Each override passes straight to mem. Only CreatePending and Replace are recorded, as the two
  // replacing operations the first test looks for.
  Status Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) override {
    return mem->Mkdir(ctx, name, perm);
  }
  Result<webdav::EngineFilePtr> OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                         std::uint32_t perm) override {
    return mem->OpenFile(ctx, name, flags, perm);
  }
  Status RemoveAll(webdav::Context& ctx, std::string_view name) override { return mem->RemoveAll(ctx, name); }
  Status Rename(webdav::Context& ctx, std::string_view from, std::string_view to) override {
    return mem->Rename(ctx, from, to);
  }
  Result<webdav::FileStatPtr> Stat(webdav::Context& ctx, std::string_view name) override {
    return mem->Stat(ctx, name);
  }
  Result<webdav::PendingFilePtr> CreatePending(webdav::Context& ctx, std::string_view name,
                                               std::uint32_t perm) override {
    calls.push_back("CreatePending " + std::string(name));
    return mem->CreatePending(ctx, name, perm);
  }
  Status Replace(webdav::Context& ctx, std::string_view from, std::string_view to) override {
    calls.push_back("Replace " + std::string(from) + " " + std::string(to));
    return mem->Replace(ctx, from, to);
  }

  // The backing store that the forwarded calls reach. Tests seed it and read its nodes directly.
  std::shared_ptr<MemFS> mem = std::make_shared<MemFS>();
  // Each recorded call as the op and its names separated by spaces, in call order.
  std::vector<std::string> calls;
};

TEST(Wrappers, PassTheStoragesReplacingOperationsOn) {
  auto storage = std::make_shared<recordingFS>();
  // User("CRUD") gives full flags and no rules, so only forwarding is tested. The cache wraps the
  // filter, so the two layers are also tested stacked.
  auto filtered = std::make_shared<permissionsFS>(storage, User("CRUD"));
  const std::pair<const char*, std::shared_ptr<webdav::EngineFileSystem>> wrappers[] = {
      {"permission filter", filtered},
      {"propfind cache", std::make_shared<propfindFS>(filtered)},
  };
  for (const auto& [what, fs] : wrappers) {
    // Re-seeded each round because the previous round replaced its content with "new".
    storage->mem->AddFile("/a.txt", "old");
    storage->calls.clear();
    webdav::Context ctx;
    auto pending = fs->CreatePending(ctx, "/new.txt", 0644);
    ASSERT_TRUE(pending) << what;
    ASSERT_TRUE((*pending)->Write(std::string_view("new")));
    ASSERT_TRUE((*pending)->Commit()) << what;
    ASSERT_TRUE(fs->Replace(ctx, "/new.txt", "/a.txt")) << what;
    // These two entries and no others show that each replacing operation reached the storage once,
    // with the same names, in this order.
    EXPECT_EQ(storage->calls, (std::vector<std::string>{"CreatePending /new.txt", "Replace /new.txt /a.txt"}))
        << what;
    EXPECT_EQ(storage->mem->nodes.at("/a.txt").data, "new") << what;
  }
}

// Every operation, not only the replacing ones, reaches the storage once, and
// its failures come back unchanged.
TEST(Forwarding, EveryOperationReachesTheStorage) {
  using Call = std::function<Status(webdav::EngineFileSystem&, webdav::Context&)>;
  // Turns a Result into a Status so every case has one signature, passing the error on unchanged.
  auto status = [](auto result) -> Status {
    if (!result) return Fail(std::move(result.error()));
    return {};
  };
  struct Case {
    const char* op;
    const char* name;  // as counted
    Call call;
  };
  const Case cases[] = {
      {"Mkdir", "/new", [](auto& fs, auto& ctx) { return fs.Mkdir(ctx, "/new", 0755); }},
      {"OpenFile", "/f", [&](auto& fs, auto& ctx) { return status(fs.OpenFile(ctx, "/f", O_RDONLY, 0)); }},
      {"RemoveAll", "/f", [](auto& fs, auto& ctx) { return fs.RemoveAll(ctx, "/f"); }},
      {"Rename", "/f", [](auto& fs, auto& ctx) { return fs.Rename(ctx, "/f", "/g"); }},
      {"Stat", "/f", [&](auto& fs, auto& ctx) { return status(fs.Stat(ctx, "/f")); }},
      {"ResolveForReplace", "/f", [&](auto& fs, auto& ctx) { return status(fs.ResolveForReplace(ctx, "/f")); }},
      {"CreatePending", "/p", [&](auto& fs, auto& ctx) { return status(fs.CreatePending(ctx, "/p", 0644)); }},
      {"Replace", "/f", [](auto& fs, auto& ctx) { return fs.Replace(ctx, "/f", "/g"); }},
  };
  // Each case runs against the filter alone and again with the cache on top.
  for (const bool propfind : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.op) + (propfind ? " through the stat cache" : ""));
      // A fresh store per case keeps one case's call counts out of the next.
      auto mem = std::make_shared<webdav::testing::MemFS>();
      mem->AddFile("/f", "x");
      auto storage = std::make_shared<faultyFS>(mem);
      std::shared_ptr<webdav::EngineFileSystem> fs =
          std::make_shared<permissionsFS>(storage, User("CRUD", {RegexRule("unused", "none")}));
      if (propfind) fs = std::make_shared<propfindFS>(fs);
      webdav::Context ctx;

      EXPECT_TRUE(c.call(*fs, ctx));
      // The first call must succeed and reach the storage exactly once, under the name the case
      // lists.
      EXPECT_EQ(storage->count(c.op, c.name), 1);

      const std::string key = std::string(c.op) + " " + c.name;
      // Keyed like the count above, by op and name, so the repeated call meets the injected error.
      storage->failures.emplace(key, Error(ErrorKind::kPermissionDenied, "storage says no"));
      auto failed = c.call(*fs, ctx);
      ASSERT_FALSE(failed);
      // Message and kind must come back as the storage gave them, neither wrapped nor mapped by
      // either layer.
      EXPECT_EQ(failed.error().message(), "storage says no");
      EXPECT_TRUE(failed.error().Is(ErrorKind::kPermissionDenied));
    }
  }
}

}  // namespace
}  // namespace quillon::access
