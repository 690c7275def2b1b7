// The stat cache of one PROPFIND: each member is looked up once, by the
// listing, and never answers from another file than the one listed.

#include "access/propfind_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "access/permissions_fs.h"
#include "access/test_support.h"
#include "storage/dir.h"
#include "storage/test_dir.h"
#include "webdav/engine.h"
#include "webdav/fakes.h"
#include "webdav/mem_lock_system.h"

namespace quillon::access {
namespace {

using namespace testing;
using webdav::testing::MemFS;

// Read-only plus the engine's deferrable bit; the tests show that only this combination, after a
// listing, is answered from the cache without a storage call.
constexpr int kDeferred = O_RDONLY | webdav::kOpenDeferrable;

// Status and body that the recording writer captured for one request.
struct Answer {
  int status = 0;
  std::string body;
};

// Builds a fresh engine over `fs` with an in-memory lock system and sends one PROPFIND with an
// empty body and the given Depth. Only state kept inside `fs` carries over from one call to the
// next.
Answer Propfind(std::shared_ptr<webdav::EngineFileSystem> fs, const std::string& target, const std::string& depth) {
  webdav::Engine engine(webdav::EngineConfig{"", std::move(fs), webdav::NewMemLockSystem(), nullptr});
  webdav::testing::StringBody body("");
  http::Request r;
  r.method = "PROPFIND";
  r.target = target;
  r.host = "example.com";
  r.headers.Add("Depth", depth);
  r.content_length = 0;
  r.body = &body;
  r.context = std::make_shared<http::RequestContext>();
  webdav::testing::RecordingWriter w;
  engine.ServeHTTP(w, r);
  return {w.status(), w.body};
}

// Searches again one past each match, so overlapping matches count too: "aaa" holds "aa" twice.
// The tests use it to count <D:response> elements.
std::size_t Count(const std::string& s, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

// Storage calls that name a member of /big rather than /big itself.
std::size_t MemberCalls(const std::vector<std::string>& calls) {
  std::size_t n = 0;
  // Each call whose text contains "/big/" adds one; a call on the collection itself, such as "Stat
  // /big", does not match.
  for (const auto& c : calls) n += c.find("/big/") != std::string::npos;
  return n;
}

TEST(PropfindFS, EachMemberIsLookedUpOnlyByTheListing) {
  constexpr int kFiles = 1000;
  auto mem = std::make_shared<MemFS>();
  mem->AddDir("/big");
  for (int i = 0; i < kFiles; ++i) mem->AddFile("/big/f" + std::to_string(i) + ".txt", "x");
  mem->AddDir("/big/sub");
  mem->AddFile("/big/sub/inner.txt", "i");
  // No member ends in .secret, so the filter is in place but hides nothing, and every member is
  // answered.
  auto perms = std::make_shared<permissionsFS>(mem, User("R", {RegexRule(R"(\.secret$)", "none")}));

  struct Case {
    const char* what;
    std::shared_ptr<webdav::EngineFileSystem> fs;
    std::size_t memberCalls;
  };
  // Without the cache, every file and sub costs four member calls: 4 * (1000 + 1) = 4004. With the
  // cache, the listing answers them all.
  const Case cases[] = {
      // Stat, OpenFile, the open file's Stat and Close of every member.
      {"without the cache", perms, 4 * (kFiles + 1)},
      {"with the cache", std::make_shared<propfindFS>(perms), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mem->calls.clear();
    const Answer a = Propfind(c.fs, "/big/", "1");
    ASSERT_EQ(a.status, 207);
    // 1000 files, sub and /big itself give 1002; at Depth 1, sub/inner.txt is not reported.
    EXPECT_EQ(Count(a.body, "<D:response>"), kFiles + 2u);
    EXPECT_EQ(MemberCalls(mem->calls), c.memberCalls);
  }
}

TEST(PropfindFS, DeepPropfindListsEachCollectionOnce) {
  auto mem = std::make_shared<MemFS>();
  mem->AddDir("/a");
  mem->AddFile("/a/1.txt", "1");
  mem->AddDir("/a/b");
  mem->AddFile("/a/b/2.txt", "22");
  mem->AddDir("/a/b/c");
  auto fs = std::make_shared<propfindFS>(std::make_shared<permissionsFS>(mem, User("R")));
  const Answer a = Propfind(fs, "/a", "infinity");
  ASSERT_EQ(a.status, 207);
  // /a, 1.txt, b, 2.txt and c.
  EXPECT_EQ(Count(a.body, "<D:response>"), 5u);
  // The length of "22" comes from the listing, since 2.txt is never stated on its own.
  EXPECT_NE(a.body.find("<D:getcontentlength>2</D:getcontentlength>"), std::string::npos);
  // The target is looked up; below it, only the collections are opened, to
  // be listed.
  const std::vector<std::string> want = {
      "Stat /a",      "OpenFile /a", "FileStat /a",     "Readdir /a",     "Close /a",     "OpenFile /a/b",
      "Readdir /a/b", "Close /a/b",  "OpenFile /a/b/c", "Readdir /a/b/c", "Close /a/b/c",
  };
  EXPECT_EQ(mem->calls, want);
  // Once the request is answered, the cache holds no entries.
  EXPECT_EQ(fs->cached(), 0u);
}

TEST(PropfindFS, HiddenMembersAreNeitherListedNorRemembered) {
  auto mem = std::make_shared<MemFS>();
  mem->AddFile("/a.txt", "a");
  mem->AddFile("/x.secret", "s");
  mem->AddDir("/private");
  mem->AddFile("/private/p.txt", "p");
  auto fs = std::make_shared<propfindFS>(std::make_shared<permissionsFS>(
      mem, User("R", {PathRule("/private/", "none"), RegexRule(R"(\.secret$)", "none")})));
  webdav::Context ctx;
  // Opens and lists the root directly, outside the engine, to fill the cache.
  auto root = fs->OpenFile(ctx, "/", O_RDONLY, 0);
  ASSERT_TRUE(root);
  auto entries = (*root)->Readdir(0);
  ASSERT_TRUE(entries);
  // /private and x.secret are filtered out before the cache sees them.
  EXPECT_EQ(Names(*entries), std::vector<std::string>{"a.txt"});
  // One entry is remembered: the one member that was listed.
  EXPECT_EQ(fs->cached(), 1u);
  // Neither a shallow nor a deep PROPFIND, run after the cache is filled, names a hidden member.
  for (const Answer& a : {Propfind(fs, "/", "1"), Propfind(fs, "/", "infinity")}) {
    ASSERT_EQ(a.status, 207);
    EXPECT_EQ(a.body.find("secret"), std::string::npos);
    EXPECT_EQ(a.body.find("private"), std::string::npos);
  }
}

TEST(PropfindFS, EntriesAreExactAndHandedOutOnce) {
  auto mem = std::make_shared<MemFS>();
  mem->AddDir("/a");
  mem->AddFile("/a/b", "bb");
  // The cache sits directly on MemFS here, with no permission filter.
  auto fs = std::make_shared<propfindFS>(mem);
  webdav::Context ctx;
  auto dir = fs->OpenFile(ctx, "a//", O_RDONLY, 0);  // keys are clean all the same
  ASSERT_TRUE(dir);
  // Listing /a remembers b; the calls are cleared next, so only later lookups are recorded.
  ASSERT_TRUE((*dir)->Readdir(0));
  mem->calls.clear();

  EXPECT_TRUE(fs->Stat(ctx, "/a/b"));
  EXPECT_TRUE(fs->Stat(ctx, "/a/b"));   // the entry stays for the open
  EXPECT_FALSE(fs->Stat(ctx, "/a/B"));  // exact keys, even where storage folds
  // Only the miss reaches storage; both lookups of b were answered from the listing.
  EXPECT_EQ(mem->calls, std::vector<std::string>{"Stat /a/B"});

  // A deferrable open takes the entry: afterwards the cache is empty and the next Stat of /a/b
  // goes to storage.
  auto f = fs->OpenFile(ctx, "/a/b", kDeferred, 0);
  ASSERT_TRUE(f);
  auto st = (*f)->Stat();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->size, 2);
  EXPECT_EQ(fs->cached(), 0u);
  mem->calls.clear();
  EXPECT_TRUE(fs->Stat(ctx, "/a/b"));
  EXPECT_EQ(mem->calls, std::vector<std::string>{"Stat /a/b"});

  // Content is read through a real open.
  char buf[4];
  // The 4-byte buffer receives the 2 bytes of "bb".
  auto n = (*f)->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buf, *n), "bb");
  EXPECT_TRUE((*f)->Close());
}

TEST(PropfindFS, OnlyReadOnlyDeferrableOpensAreAnsweredFromTheListing) {
  auto mem = std::make_shared<MemFS>();
  mem->AddFile("/f", "data");
  auto fs = std::make_shared<propfindFS>(mem);
  webdav::Context ctx;
  auto root = fs->OpenFile(ctx, "/", O_RDONLY, 0);
  // Listing the root remembers /f.
  ASSERT_TRUE(root && (*root)->Readdir(0));
  for (const int flags : {O_RDONLY, O_RDWR, kDeferred}) {
    SCOPED_TRACE(flags);
    mem->calls.clear();
    auto f = fs->OpenFile(ctx, "/f", flags, 0);
    ASSERT_TRUE(f);
    // Plain O_RDONLY and O_RDWR opens reach storage; only the deferrable read-only open is
    // answered with no call.
    EXPECT_EQ(mem->calls.empty(), flags == kDeferred);
    EXPECT_TRUE((*f)->Close());
  }
}

// Real files: links, replaced members, unreadable members.
class PropfindDirTest : public ::testing::Test {
 protected:
  // A real directory holds file.txt (5 bytes), sub/inner.txt and a relative link ln to file.txt.
  // faultyFS counts the calls that reach storage::Dir, and the cache sits on top of it.
  PropfindDirTest() {
    tmp.Write("/root/d/file.txt", "hello");
    tmp.Write("/root/d/sub/inner.txt", "i");
    std::filesystem::create_symlink("file.txt", tmp.Path("/root/d/ln"));
    counted = std::make_shared<faultyFS>(std::make_shared<storage::Dir>(tmp.Path("/root")));
    fs = std::make_shared<propfindFS>(counted);
  }

  // Lists `dir` fully, then clears the counts so a test sees only the calls that follow.
  void List(std::string_view dir) {
    auto f = fs->OpenFile(ctx, dir, O_RDONLY, 0);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->Readdir(0));
    ASSERT_TRUE((*f)->Close());
    counted->counts.clear();
  }

  storage::TestDir tmp;
  std::shared_ptr<faultyFS> counted;
  std::shared_ptr<propfindFS> fs;
  webdav::Context ctx;
};

TEST_F(PropfindDirTest, LinksAreLookedUpThroughTheStorage) {
  List("/d");
  // The link is not remembered from the listing.
  EXPECT_EQ(fs->cached(), 2u);  // file.txt and sub
  auto st = fs->Stat(ctx, "/d/ln");
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->size, 5) << "the link's target, as Stat follows it";
  EXPECT_EQ(counted->count("Stat", "/d/ln"), 1);
  EXPECT_TRUE(fs->Stat(ctx, "/d/file.txt"));
  // file.txt is answered from the listing without a storage call.
  EXPECT_EQ(counted->count("Stat", "/d/file.txt"), 0);
}

TEST_F(PropfindDirTest, ReplacedMemberFailsInsteadOfServingAnother) {
  List("/d");
  // The deferrable open is made before the file is replaced, so it holds the listed entry.
  auto f = fs->OpenFile(ctx, "/d/file.txt", kDeferred, 0);
  ASSERT_TRUE(f);
  tmp.Write("/other", "a different file");
  ASSERT_EQ(std::rename(tmp.Path("/other").c_str(), tmp.Path("/root/d/file.txt").c_str()), 0);
  auto st = (*f)->Stat();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->size, 5);  // as listed
  char buf[32];
  auto n = (*f)->Read(buf);
  // The read fails instead of returning the 16 bytes of the new file.
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(ErrorKind::kNotFound)) << n.error().message();
  // -1: the handle has no descriptor after the failed read.
  EXPECT_EQ((*f)->NativeHandle(), -1);
  EXPECT_TRUE((*f)->Close());
}

TEST_F(PropfindDirTest, DeferredCollectionListsWhenAsked) {
  List("/d");
  auto f = fs->OpenFile(ctx, "/d/sub", kDeferred, 0);
  ASSERT_TRUE(f);
  // Opening the listed collection does not open it in storage.
  EXPECT_EQ(counted->total("OpenFile"), 0);
  auto entries = (*f)->Readdir(0);
  ASSERT_TRUE(entries);
  EXPECT_EQ(Names(*entries), std::vector<std::string>{"inner.txt"});
  EXPECT_TRUE(fs->Stat(ctx, "/d/sub/inner.txt"));
  // Listing the deferred collection remembered inner.txt, so its Stat costs nothing.
  EXPECT_EQ(counted->count("Stat", "/d/sub/inner.txt"), 0);
  EXPECT_TRUE((*f)->Close());
  // A second Close of the same handle fails.
  EXPECT_FALSE((*f)->Close());
}

TEST_F(PropfindDirTest, MemberTheServerCannotReadFailsAtTheOpen) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  tmp.Write("/root/d/locked", "x");
  ASSERT_EQ(::chmod(tmp.Path("/root/d/locked").c_str(), 0), 0);
  List("/d");
  auto f = fs->OpenFile(ctx, "/d/locked", kDeferred, 0);
  // Even the deferrable open reports the unreadable member at once, instead of at the first read.
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().Is(ErrorKind::kPermissionDenied));
}

}  // namespace
}  // namespace quillon::access
