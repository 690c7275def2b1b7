// The walks below a collection: which requests' subtrees pass, which
// members stop them, what is never looked at, and how they fail.

#include "access/subtree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "access/permissions_fs.h"
#include "access/test_support.h"
#include "storage/dir.h"
#include "storage/test_dir.h"
#include "webdav/fakes.h"

namespace quillon::access {
namespace {

using namespace testing;
using webdav::testing::MemFS;

// Predicate that allowedThroughout applies to each member for a delete.
bool canDelete(const auth::Permissions& p) { return p.Delete; }

// What the request pipeline asks, as a table row.
enum class Check {
  kDelete,      // allowedThroughout(path, "", delete flag)
  kMove,        // allowedThroughout(path, destination, Read and Delete)
  kLockUpdate,  // allowedThroughout(path, "", Update)
  kCopy,        // creatableThroughout(path, destination)
};

// kError expects the call itself to fail, not to answer false.
enum class Want { kAllowed, kDenied, kError };

// The tree is /a with keep.txt, hidden.txt, x and sub/deep.txt, beside /plain.txt. MemFS is
// wrapped in faultyFS so a test can count calls or make chosen ones fail.
class SubtreeTest : public ::testing::Test {
 protected:
  SubtreeTest() {
    mem->AddDir("/a");
    mem->AddFile("/a/keep.txt", "k");
    mem->AddFile("/a/hidden.txt", "h");
    mem->AddDir("/a/sub");
    mem->AddFile("/a/sub/deep.txt", "d");
    mem->AddFile("/a/x", "x");
    mem->AddFile("/plain.txt", "p");
  }

  // A new permissionsFS over `counted` is built for every call, so no state from a user carries
  // into the next case. Delete and lock checks pass no destination.
  Result<bool> Run(const config::UserPermissions& user, Check check, std::string_view path,
                   std::string_view destination = "") {
    permissionsFS fs(counted, user);
    switch (check) {
      case Check::kDelete:
        return fs.allowedThroughout(ctx, path, "", canDelete);
      case Check::kMove:
        return fs.allowedThroughout(ctx, path, destination,
                                    [](const auth::Permissions& p) { return p.Read && p.Delete; });
      case Check::kLockUpdate:
        return fs.allowedThroughout(ctx, path, "", [](const auth::Permissions& p) { return p.Update; });
      case Check::kCopy:
        return fs.creatableThroughout(ctx, path, destination);
    }
    // Reached only for a value outside the four enumerators.
    return Fail(Error("unknown check"));
  }

  std::shared_ptr<MemFS> mem = std::make_shared<MemFS>();
  std::shared_ptr<faultyFS> counted = std::make_shared<faultyFS>(mem);
  webdav::Context ctx;
};

TEST_F(SubtreeTest, RulesOnMembersDecide) {
  struct Case {
    const char* what;
    config::UserPermissions user;
    Check check;
    const char* path;
    const char* destination;
    Want want;
  };
  // Example: "a member without delete stops delete" gives keep.txt only R. Walking /a/ reaches
  // keep.txt, the delete predicate finds no D, and the answer is false. In the copy cases, /a/x
  // set to none is not seen, so /b/x is never judged.
  const Case cases[] = {
      {"delete of a file lists nothing", User("CRUD", {PathRule("/z", "none")}), Check::kDelete, "/plain.txt", "",
       Want::kAllowed},
      {"delete of a missing path", User("CRUD", {PathRule("/z", "none")}), Check::kDelete, "/nope/", "",
       Want::kAllowed},
      {"a member without delete stops delete", User("CRUD", {PathRule("/a/keep.txt", "R")}), Check::kDelete, "/a/", "",
       Want::kDenied},
      {"... and move", User("CRUD", {PathRule("/a/keep.txt", "R")}), Check::kMove, "/a/", "/c/", Want::kDenied},
      {"a deep member stops delete", User("CRUD", {PathRule("/a/sub/deep.txt", "CRU")}), Check::kDelete, "/a", "",
       Want::kDenied},
      {"hidden but deletable: delete goes ahead", User("CRUD", {PathRule("/a/hidden.txt", "D")}), Check::kDelete, "/a/",
       "", Want::kAllowed},
      {"hidden: move needs read", User("CRUD", {PathRule("/a/hidden.txt", "D")}), Check::kMove, "/a/", "/c/",
       Want::kDenied},
      {"move: a member's place at the destination must be creatable", User("CRUD", {PathRule("/b/sub/", "R")}),
       Check::kMove, "/a/", "/b/", Want::kDenied},
      {"move elsewhere is fine", User("CRUD", {PathRule("/b/sub/", "R")}), Check::kMove, "/a/", "/c/", Want::kAllowed},
      {"copy: the same place", User("CRUD", {PathRule("/b/sub/", "R")}), Check::kCopy, "/a/", "/b/", Want::kDenied},
      {"copy: what the user cannot see is not copied", User("CRUD", {PathRule("/a/x", "none"), PathRule("/b/x", "R")}),
       Check::kCopy, "/a/", "/b/", Want::kAllowed},
      {"copy: what the user sees must be creatable", User("CRUD", {PathRule("/b/x", "R")}), Check::kCopy, "/a/", "/b/",
       Want::kDenied},
      {"deep lock needs update throughout", User("CRUD", {RegexRule(R"(\.txt$)", "CRD")}), Check::kLockUpdate, "/a/",
       "", Want::kDenied},
      {"a regex rule that matches nothing below", User("CRUD", {RegexRule(R"(\.secret$)", "none")}), Check::kDelete,
       "/a/", "", Want::kAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = Run(c.user, c.check, c.path, c.destination);
    switch (c.want) {
      case Want::kAllowed:
        // A denial is a successful false, not an error.
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_TRUE(*got);
        break;
      case Want::kDenied:
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_FALSE(*got);
        break;
      case Want::kError:
        EXPECT_FALSE(got);
        break;
    }
  }
}

TEST_F(SubtreeTest, CaseInsensitiveRulesCatchEverySpelling) {
  // On case-insensitive storage /A/KEEP.TXT is the member keep.txt.
  for (const bool folded : {false, true}) {
    SCOPED_TRACE(folded);
    // The rule is spelled in capitals. It matches keep.txt only when folding, which takes D away
    // and gives false; unfolded it matches nothing and the delete is allowed.
    auto got = Run(User("CRUD", {PathRule("/A/KEEP.TXT", "R")}, folded), Check::kDelete, "/a/");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, !folded);
  }
}

TEST_F(SubtreeTest, UsersWithoutRulesAreAnsweredWithoutStorage) {
  struct Case {
    const char* what;
    const char* flags;
    Check check;
    bool want;
    bool walks;
  };
  const Case cases[] = {
      {"delete with delete", "CRUD", Check::kDelete, true, false},
      {"copy with create", "CR", Check::kCopy, true, false},
      // Without the flag at the root, the full walk decides: any member fails.
      {"delete without delete", "CRU", Check::kDelete, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    counted->counts.clear();
    // The delete check ignores "/b/"; only the copy case uses it.
    auto got = Run(User(c.flags), c.check, "/a/", "/b/");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
    // Any counted call means storage was consulted. The first two rows are settled from the root
    // flags alone.
    EXPECT_EQ(!counted->counts.empty(), c.walks);
  }
}

TEST_F(SubtreeTest, FirstRefusalEndsTheWalk) {
  mem->AddDir("/d");
  for (const char* n : {"/d/1", "/d/2/", "/d/3", "/d/4/", "/d/5"}) {
    if (std::string_view(n).ends_with('/')) {
      mem->AddDir(n);
      mem->AddFile(std::string(n) + "inner", "i");
    } else {
      mem->AddFile(n, "f");
    }
  }
  const config::UserPermissions user = User("CRUD", {RegexRule("unused", "none")});
  std::vector<std::string> tested;
  // The predicate records each path it judges and refuses /d/3 only.
  const walkState state{user, [&](std::string_view path, std::string_view) {
                          tested.emplace_back(path);
                          return path != "/d/3";
                        }};
  // The result is false, not an error: a refusal is an answer.
  auto got = walkAllowed(ctx, *mem, "/d", "", false, state);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  // /d/2's inner is not judged before /d/3, and nothing after /d/3 is judged. A collection's own
  // members are judged in name order before any nested member.
  EXPECT_EQ(tested, (std::vector<std::string>{"/d/1", "/d/2", "/d/3"}));
}

TEST_F(SubtreeTest, MappedPathsFollowTheWalkedPaths) {
  const config::UserPermissions user = User("CRUD", {RegexRule("unused", "none")});
  std::vector<std::pair<std::string, std::string>> tested;
  const walkState state{user, [&](std::string_view path, std::string_view mapped) {
                          tested.emplace_back(path, mapped);
                          return true;
                        }};
  // The unclean source and destination are cleaned: each walked path under /a is paired with the
  // same path under /b.
  auto got = walkAllowed(ctx, *mem, "//a/./", "/b//", false, state);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  // The four members of /a come before sub's deep.txt.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"/a/hidden.txt", "/b/hidden.txt"},     {"/a/keep.txt", "/b/keep.txt"}, {"/a/sub", "/b/sub"}, {"/a/x", "/b/x"},
      {"/a/sub/deep.txt", "/b/sub/deep.txt"},
  };
  EXPECT_EQ(tested, want);
}

TEST_F(SubtreeTest, StorageFailuresEndTheWalkWithAnError) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Error>> failures;
    std::string message;
    ErrorKind kind;
  };
  // Injected failures are keyed like the counts, "Op /clean/name". When listing and close both
  // fail, the messages are joined by a newline with the listing's first, and the error keeps the
  // listing's kind.
  const Case cases[] = {
      {"a collection that cannot be opened",
       {{"OpenFile /a/sub", Error(ErrorKind::kPermissionDenied, "open /srv/a/sub: permission denied")}},
       "open /srv/a/sub: permission denied",
       ErrorKind::kPermissionDenied},
      {"a stat that fails otherwise than not-found",
       {{"Stat /a/sub", Error("stat /srv/a/sub: i/o error")}},
       "stat /srv/a/sub: i/o error",
       ErrorKind::kOther},
      {"a listing that fails",
       {{"Readdir /a", Error("readdirent /srv/a: i/o error")}},
       "readdirent /srv/a: i/o error",
       ErrorKind::kOther},
      {"a close that fails",
       {{"Close /a", Error("close /srv/a: i/o error")}},
       "close /srv/a: i/o error",
       ErrorKind::kOther},
      {"listing and close both fail: listing first",
       {{"Readdir /a", Error(ErrorKind::kPermissionDenied, "readdirent /srv/a: denied")},
        {"Close /a", Error("close /srv/a: i/o error")}},
       "readdirent /srv/a: denied\nclose /srv/a: i/o error",
       ErrorKind::kPermissionDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    counted->failures.clear();
    for (const auto& [k, e] : c.failures) counted->failures.emplace(k, e);
    auto got = Run(User("CRUD", {RegexRule("unused", "none")}), Check::kDelete, "/a/");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(got.error().Is(c.kind));
  }
}

TEST_F(SubtreeTest, VanishedMembersCountAsAllowed) {
  // A not-found Stat of sub counts as allowed. The walk does not go below sub, so deep.txt's
  // missing D is never judged.
  counted->failures.emplace("Stat /a/sub", Error(ErrorKind::kNotFound));
  auto got = Run(User("CRUD", {PathRule("/a/sub/deep.txt", "R")}), Check::kDelete, "/a/");
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
}

TEST_F(SubtreeTest, CancelledRequestStopsTheWalk) {
  // Cancelled before the walk, so no collection is opened.
  ctx.Cancel();
  auto got = Run(User("CRUD", {RegexRule("unused", "none")}), Check::kDelete, "/a/");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::kCancelled));
  EXPECT_EQ(counted->total("OpenFile"), 0);
}

TEST_F(SubtreeTest, NestingLimitIsTheCopys) {
  const config::UserPermissions user = User("CRUD", {RegexRule("unused", "none")});
  const walkState state{user, [](std::string_view, std::string_view) { return true; }};
  // Members down to level kMaxWalkNesting pass; one more level fails.
  std::string path = "/n";
  mem->AddDir(path);
  for (int level = 1; level < kMaxWalkNesting; ++level) {
    path += "/n";
    mem->AddDir(path);
  }
  mem->AddFile(path + "/f", "at the limit");
  auto got = walkAllowed(ctx, *mem, "/n", "", false, state);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(*got);

  // g adds one more level below the limit, and the walk then fails with an error instead of
  // answering.
  mem->AddDir(path + "/g");
  mem->AddFile(path + "/g/f", "one too deep");
  got = walkAllowed(ctx, *mem, "/n", "", false, state);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("nests too deep"), std::string::npos);
}

// Real directories, where links are links.
class SubtreeLinkTest : public ::testing::Test {
 protected:
  SubtreeLinkTest() {
    tmp.Write("/root/a/file.txt", "f");
    tmp.Write("/root/t/inner.txt", "i");
    // A directory link from /a/ln to the sibling /t.
    std::filesystem::create_directory_symlink("../t", tmp.Path("/root/a/ln"));
  }

  // Permission filter over real storage rooted at the temporary /root.
  permissionsFS Fs(config::UserPermissions user) {
    return permissionsFS(std::make_shared<storage::Dir>(tmp.Path("/root")), std::move(user));
  }

  storage::TestDir tmp;
  webdav::Context ctx;
};

TEST_F(SubtreeLinkTest, OnlyTheCopyLooksBehindLinks) {
  // Behind the link: /a/ln/inner.txt, copied as /b/ln/inner.txt.
  auto fs = Fs(User("CRUD", {PathRule("/a/ln/inner.txt", "CRU"), PathRule("/b/ln/inner.txt", "RUD")}));
  auto del = fs.allowedThroughout(ctx, "/a/", "", canDelete);
  ASSERT_TRUE(del) << del.error().message();
  // The delete walk judges ln as an entry and does not follow it, so inner.txt's missing D is
  // never seen.
  EXPECT_TRUE(*del) << "the link entry itself may be deleted";
  auto copy = fs.creatableThroughout(ctx, "/a/", "/b/");
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_FALSE(*copy) << "the copy would create /b/ln/inner.txt";
}

TEST_F(SubtreeLinkTest, LinkBackIntoTheTreeIsJudgedOnceAndNotEntered) {
  // up points at /root, an ancestor of /a, so following it would revisit the tree.
  std::filesystem::create_directory_symlink("..", tmp.Path("/root/a/up"));
  // The walk ends, and the link's own name is still judged.
  auto fs = Fs(User("CRUD", {RegexRule("unused", "none")}));
  auto copy = fs.creatableThroughout(ctx, "/a/", "/b/");
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_TRUE(*copy);
  auto guarded = Fs(User("CRUD", {PathRule("/b/up", "RUD")}));
  copy = guarded.creatableThroughout(ctx, "/a/", "/b/");
  ASSERT_TRUE(copy) << copy.error().message();
  // /b/up lacks C, so the copy is refused, although the walk does not enter up.
  EXPECT_FALSE(*copy);
  // Deleting never follows the link, so it has no loop to meet.
  auto del = fs.allowedThroughout(ctx, "/a/", "", canDelete);
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_TRUE(*del);
}

TEST_F(SubtreeLinkTest, UnlistableCollectionIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every directory";
  tmp.Mkdir("/root/a/closed");
  ASSERT_EQ(::chmod(tmp.Path("/root/a/closed").c_str(), 0), 0);
  auto fs = Fs(User("CRUD", {RegexRule("unused", "none")}));
  // Taken before the next line restores mode 0755, which runs ahead of any ASSERT that could
  // return early and leave the directory unreadable.
  auto del = fs.allowedThroughout(ctx, "/a/", "", canDelete);
  ::chmod(tmp.Path("/root/a/closed").c_str(), 0755);
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().Is(ErrorKind::kPermissionDenied)) << del.error().message();
}

}  // namespace
}  // namespace quillon::access
