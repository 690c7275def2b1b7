// Directory reads through the permission filter leave out what the user may
// not read, and nothing else changes.

#include "access/permissions_fs.h"

#include <gtest/gtest.h>

#include "access/test_support.h"
#include "webdav/fakes.h"

namespace quillon::access {
namespace {

using namespace testing;
using webdav::testing::MemFS;

class PermissionsFSTest : public ::testing::Test {
 protected:
  // A small tree with a top-level and a nested "private" directory and ".secret" files at two
  // levels, so path rules and pattern rules can be told apart.
  PermissionsFSTest() {
    mem->AddFile("/a.txt", "a");
    mem->AddFile("/x.secret", "s");
    mem->AddDir("/private");
    mem->AddFile("/private/p.txt", "p");
    mem->AddDir("/docs");
    mem->AddFile("/docs/d.txt", "d");
    mem->AddFile("/docs/y.secret", "y");
    mem->AddDir("/docs/private");
  }

  std::vector<std::string> List(permissionsFS& fs, std::string_view dir) {
    // Readdir(0) asks for every entry in one call. A failure is reported against the directory and
    // yields an empty list.
    auto f = fs.OpenFile(ctx, dir, O_RDONLY, 0);
    EXPECT_TRUE(f) << dir;
    if (!f) return {};
    auto entries = (*f)->Readdir(0);
    EXPECT_TRUE(entries) << dir;
    EXPECT_TRUE((*f)->Close());
    return entries ? Names(*entries) : std::vector<std::string>{};
  }

  std::shared_ptr<MemFS> mem = std::make_shared<MemFS>();
  webdav::Context ctx;
};

TEST_F(PermissionsFSTest, ListingsLeaveOutWhatTheUserMayNotRead) {
  // "/private/" is a prefix of the whole path, so it hides /private but not /docs/private. The
  // pattern hides every name ending in ".secret".
  const auto hiding = std::vector{PathRule("/private/", "none"), RegexRule(R"(\.secret$)", "none")};
  struct Case {
    const char* what;
    config::UserPermissions user;
    const char* dir;
    std::vector<std::string> want;
  };
  // In the "later rules win" pair, order alone decides. With the root rule first and the a.txt
  // grant after, a.txt shows. Swapped, the root rule comes last, overrides the grant, and the
  // listing is empty.
  const Case cases[] = {
      {"rules hide a collection and a pattern", User("R", hiding), "/", {"a.txt", "docs"}},
      {"a path rule is a prefix of the whole path", User("R", hiding), "/docs", {"d.txt", "private"}},
      {"any spelling of the listed path", User("R", hiding), "//docs/./", {"d.txt", "private"}},
      {"later rules win", User("R", {PathRule("/", "none"), PathRule("/a.txt", "R")}), "/", {"a.txt"}},
      {"later rules win, swapped", User("R", {PathRule("/a.txt", "R"), PathRule("/", "none")}), "/", {}},
      {"without rules the own flags decide", User("R"), "/docs", {"d.txt", "private", "y.secret"}},
      {"without read nothing shows", User("CUD"), "/", {}},
      {"a rule may grant what the own flags lack",
       User("none", {PathRule("/docs/", "R")}),
       "/docs",
       {"d.txt", "private", "y.secret"}},
  };
  // A new filter per case, all over the same fixture store.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    permissionsFS fs(mem, c.user);
    EXPECT_EQ(List(fs, c.dir), c.want);
  }
}

TEST_F(PermissionsFSTest, FoldedRulesHideEveryCaseOnCaseInsensitiveStorage) {
  mem->AddDir("/PRIVATE");
  mem->AddFile("/Private.txt", "x");
  // Folded, the rule "/private/" also hides "/PRIVATE". "/Private.txt" shows either way, because
  // the prefix needs a slash right after "private".
  for (const bool folded : {false, true}) {
    SCOPED_TRACE(folded);
    permissionsFS fs(mem, User("R", {PathRule("/private/", "none")}, folded));
    const std::vector<std::string> want =
        folded ? std::vector<std::string>{"Private.txt", "a.txt", "docs", "x.secret"}
               : std::vector<std::string>{"PRIVATE", "Private.txt", "a.txt", "docs", "x.secret"};
    EXPECT_EQ(List(fs, "/"), want);
  }
}

TEST_F(PermissionsFSTest, EverythingElsePassesThrough) {
  permissionsFS fs(mem, User("R", {PathRule("/private/", "none")}));
  // Hidden from listings, but a Stat still answers: the request pipeline,
  // not this filter, refuses requests for it.
  auto st = fs.Stat(ctx, "/private/p.txt");
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->name, "p.txt");

  auto missing = fs.OpenFile(ctx, "/nope", O_RDONLY, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));

  // Write opens are passed on like read opens.
  auto created = fs.OpenFile(ctx, "/private/new.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(created);
  ASSERT_TRUE((*created)->Write(std::string_view("xyz")));
  EXPECT_TRUE((*created)->Close());
  EXPECT_EQ(mem->nodes.at("/private/new.txt").data, "xyz");

  // Mkdir, Rename and RemoveAll under the hidden directory still succeed and change the store.
  ASSERT_TRUE(fs.Mkdir(ctx, "/private/m", 0755));
  ASSERT_TRUE(fs.Rename(ctx, "/private/m", "/private/n"));
  ASSERT_TRUE(fs.RemoveAll(ctx, "/private/n"));
  EXPECT_FALSE(mem->nodes.contains("/private/n"));
}

TEST_F(PermissionsFSTest, OpenedNameIsJudgedInItsCleanForm) {
  mem->AddDir("/a");
  mem->AddDir("/a/b");
  mem->AddFile("/a/b/c", "c");
  mem->AddFile("/a/b/d", "d");
  permissionsFS fs(mem, User("R", {PathRule("/a/b/c", "none")}));
  // "a//b/" is neither rooted nor clean. The file reports it as "/a/b/", with the directory's
  // trailing slash, and entries are judged under that name, so the rule for /a/b/c hides c.
  auto f = fs.OpenFile(ctx, "a//b/", O_RDONLY, 0);
  ASSERT_TRUE(f);
  auto* pf = dynamic_cast<permissionsFile*>(f->get());
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(pf->name(), "/a/b/");
  auto entries = (*f)->Readdir(0);
  ASSERT_TRUE(entries);
  EXPECT_EQ(Names(*entries), std::vector<std::string>{"d"});
}

// Batched reads read on past hidden entries: a short batch never looks like
// the end of the directory, and every visible entry comes exactly once.
TEST(PermissionsFileReaddir, BatchesRefillPastHiddenEntries) {
  const config::UserPermissions u = User("R", {RegexRule("^/d/h", "none")});
  // The file takes compiled rules, not the config user. The regex hides every entry whose full
  // path starts with /d/h.
  const auto user = std::make_shared<const auth::compiledRules>(u.Rules, u.Permissions, u.caseInsensitive);
  auto open = [&](std::vector<std::string> names, std::size_t failAt = SIZE_MAX) {
    std::vector<webdav::FileStatPtr> entries;
    for (auto& n : names) entries.push_back(Entry(n));
    // Every case in this test opens with the default failAt, since these cases test no failure.
    return permissionsFile(std::make_unique<pagedDir>(std::move(entries), failAt), "/d/", user);
  };
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<int> counts;
    // Per call: the names returned, or "EOF"/"error".
    std::vector<std::vector<std::string>> want;
  };
  // Trace of the first case: asked for 2, the file reads on past h1, h2 and h3 until it holds v4
  // and v5, and the next call reports kEndOfData. A count of 0 asks for everything left, and it
  // answers with an empty list, not EOF, even when every entry is hidden.
  const Case cases[] = {
      {"three hidden, then two", {"h1", "h2", "h3", "v4", "v5"}, {2, 2}, {{"v4", "v5"}, {"EOF"}}},
      {"all hidden, batched", {"h1", "h2"}, {1}, {{"EOF"}}},
      {"all hidden, everything at once", {"h1", "h2"}, {0}, {{}}},
      {"interleaved, mixed sizes",
       {"v1", "h2", "v3", "h4", "h5", "v6", "v7", "h8"},
       {1, 2, 3, 1},
       {{"v1"}, {"v3", "v6"}, {"v7"}, {"EOF"}}},
      {"a batch ends inside the hidden tail", {"v1", "h2", "h3"}, {1, 5, 1}, {{"v1"}, {"EOF"}, {"EOF"}}},
      {"never more than asked", {"v1", "v2", "v3"}, {2, 2, 2}, {{"v1", "v2"}, {"v3"}, {"EOF"}}},
      {"everything after a batch", {"v1", "h2", "v3", "v4"}, {1, 0}, {{"v1"}, {"v3", "v4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = open(c.names);
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      auto got = f.Readdir(c.counts[i]);
      // "EOF" stands for a kEndOfData error. Any other want is the exact list of names that call
      // must return.
      if (c.want[i] == std::vector<std::string>{"EOF"}) {
        ASSERT_FALSE(got) << "call " << i;
        EXPECT_TRUE(got.error().Is(ErrorKind::kEndOfData));
      } else {
        ASSERT_TRUE(got) << "call " << i << ": " << got.error().message();
        EXPECT_EQ(Names(*got), c.want[i]) << "call " << i;
      }
    }
  }
}

TEST(PermissionsFileReaddir, StorageFailuresComeBackAsTheyAre) {
  const config::UserPermissions u = User("R", {RegexRule("^/d/h", "none")});
  const auto user = std::make_shared<const auth::compiledRules>(u.Rules, u.Permissions, u.caseInsensitive);
  auto open = [&](std::vector<std::string> names, std::size_t failAt) {
    std::vector<webdav::FileStatPtr> entries;
    for (auto& n : names) entries.push_back(Entry(n));
    return permissionsFile(std::make_unique<pagedDir>(std::move(entries), failAt), "/d", user);
  };
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::size_t failAt;
    int count;
  };
  // The failure comes at the first batch, on a refill after a visible entry, and in a count-0 read
  // of the whole listing. In each case the call returns the error, not the entries gathered before
  // it.
  const Case cases[] = {
      {"first batch fails", {"v1", "v2"}, 0, 2},
      {"a refill fails after visible entries", {"v1", "h2", "v3"}, 2, 2},
      {"whole listing fails", {"v1", "v2"}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = open(c.names, c.failAt);
    auto got = f.Readdir(c.count);
    ASSERT_FALSE(got);
    // The message must be the storage's own, with nothing added by the filter.
    EXPECT_EQ(got.error().message(), "readdirent: input/output error");
  }
}

}  // namespace
}  // namespace quillon::access
