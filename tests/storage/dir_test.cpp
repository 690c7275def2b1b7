/*
 * Tests Dir, the storage that maps request names onto a local directory. It covers the path
 * cleaner cleanLocalPath, name resolution below the root, the error kind of each operation,
 * symlink handling, RemoveAll, file I/O, Readdir paging, the no-sniff content-type mode and
 * ResolveForReplace. DirTest builds root/sub and root/file.txt, plus outside/secret beside the
 * root. This lets tests check that names never climb out lexically while links still may. Most
 * tests are tables of a name and its expected result or ErrorKind.
 */
#include "storage/dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "storage/nosniff.h"
#include "storage/test_dir.h"

namespace quillon::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

TEST(CleanLocalPath, Table) {
  struct Case {
    std::string_view in, want;
  };
  // Rooted paths clamp .. at /, e.g. /../../etc becomes /etc. Relative paths keep leading .., e.g.
  // a/../.. becomes .., and an empty path becomes a single dot.
  const Case cases[] = {
      {"", "."},           {"/", "/"},           {"//a//b/", "/a/b"}, {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},   {"/../../etc", "/etc"}, {"/a/..", "/"},     {"a/../..", ".."},
      {"../../a", "../../a"}, {"a/b/../../c", "c"}, {"./", "."},      {"/abc/def/../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanLocalPath(c.in), c.want) << c.in;
}

TEST(DirResolve, MapsNamesBelowTheRoot) {
  struct Case {
    std::string_view root, name, want;  // want "" means not-found
  };
  // Names are cleaned as rooted paths before joining, so /../../etc stays inside as root/etc.
  // Backslashes and NUL are refused as not-found, %2F is kept literally rather than decoded, and
  // an empty root yields relative results such as a.
  const Case cases[] = {
      {"/srv/root", "", "/srv/root"},
      {"/srv/root", "/", "/srv/root"},
      {"/srv/root", "/.", "/srv/root"},
      {"/srv/root", "/x/..", "/srv/root"},
      {"/srv/root", "a/b", "/srv/root/a/b"},
      {"/srv/root", "/../../etc", "/srv/root/etc"},
      {"/srv/root", "//a//b/", "/srv/root/a/b"},
      {"/srv/root", "/a%2F..", "/srv/root/a%2F.."},
      {"/srv/root/", "/a", "/srv/root/a"},
      {"/", "/a/../b", "/b"},
      {"", "/a", "a"},
      {"", "/", "."},
      {"/srv/root", "a\\b", ""},
      {"/srv/root", "\\", ""},
      {"/srv/root", "a\0b"sv, ""},
  };
  for (const auto& c : cases) {
    Dir dir{std::string(c.root)};
    auto got = dir.resolve(c.name);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().Is(ErrorKind::kNotFound)) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.root << " + " << c.name;
    }
  }
}

class DirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Mkdir("/root/sub");
    tmp_.Write("/root/file.txt", "hello");
    tmp_.Mkdir("/outside");
    tmp_.Write("/outside/secret", "s");
  }
  std::string root() const { return tmp_.Path("/root"); }

  TestDir tmp_;
  webdav::Context ctx_;
};

TEST_F(DirTest, ErrorKinds) {
  Dir dir(root());
  // A real file named with a backslash shows that the name is refused for its form, not because
  // nothing is there.
  tmp_.Write("/root/a\\b", "backslash");
  struct Case {
    std::string label;
    Status got;
    ErrorKind want;
  };
  // The lambdas reduce each call to a Status so the table can hold the outcomes of OpenFile, Stat,
  // Mkdir, RemoveAll and Rename alike.
  auto open = [&](std::string_view name, int flags) -> Status {
    auto f = dir.OpenFile(ctx_, name, flags, 0644);
    if (!f) return Fail(f.error());
    return {};
  };
  auto stat = [&](std::string_view name) -> Status {
    auto s = dir.Stat(ctx_, name);
    if (!s) return Fail(s.error());
    return {};
  };
  // The calls run in table order as the array is built, before any check. Each one is expected to
  // fail, so none should change the tree seen by the next.
  const Case cases[] = {
      {"stat missing", stat("/missing"), ErrorKind::kNotFound},
      {"stat below a file", stat("/file.txt/x"), ErrorKind::kNotFound},
      {"stat backslash name that exists", stat("/a\\b"), ErrorKind::kNotFound},
      {"stat nul", stat("/file.txt\0"sv), ErrorKind::kNotFound},
      {"open missing", open("/missing", O_RDONLY), ErrorKind::kNotFound},
      {"open in missing dir", open("/nodir/f", O_RDWR | O_CREAT), ErrorKind::kNotFound},
      {"open exclusive existing", open("/file.txt", O_RDWR | O_CREAT | O_EXCL), ErrorKind::kAlreadyExists},
      {"mkdir existing", dir.Mkdir(ctx_, "/sub", 0777), ErrorKind::kAlreadyExists},
      {"mkdir missing parent", dir.Mkdir(ctx_, "/x/y", 0777), ErrorKind::kNotFound},
      {"remove root", dir.RemoveAll(ctx_, "/"), ErrorKind::kInvalidArgument},
      {"remove root dot", dir.RemoveAll(ctx_, "/."), ErrorKind::kInvalidArgument},
      {"remove root dotdot", dir.RemoveAll(ctx_, "/sub/.."), ErrorKind::kInvalidArgument},
      {"remove backslash", dir.RemoveAll(ctx_, "/a\\b"), ErrorKind::kNotFound},
      {"rename from root", dir.Rename(ctx_, "/", "/x"), ErrorKind::kInvalidArgument},
      {"rename to root", dir.Rename(ctx_, "/sub", "/"), ErrorKind::kInvalidArgument},
      {"rename backslash", dir.Rename(ctx_, "/file.txt", "/x\\y"), ErrorKind::kNotFound},
      {"rename missing", dir.Rename(ctx_, "/missing", "/x"), ErrorKind::kNotFound},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.label;
    EXPECT_EQ(c.got.error().kind(), c.want) << c.label << ": " << c.got.error().message();
  }
  // Nothing was touched on the way.
  EXPECT_TRUE(fs::exists(tmp_.Path("/root/file.txt")));
  EXPECT_TRUE(fs::exists(tmp_.Path("/root/a\\b")));
  EXPECT_TRUE(fs::is_directory(tmp_.Path("/root/sub")));
}

TEST_F(DirTest, SystemErrorsKeepTheirMessage) {
  Dir dir(root());
  auto got = dir.Stat(ctx_, "/missing");
  ASSERT_FALSE(got);
  // The message carries the call name, the full local path and the system error text, and
  // sys_errno keeps ENOENT.
  EXPECT_EQ(got.error().message(), "stat " + root() + "/missing: No such file or directory");
  EXPECT_EQ(got.error().sys_errno(), ENOENT);
}

TEST_F(DirTest, StatReportsTheRootForRootNames) {
  Dir dir(root());
  // Every name that cleans to the root reports the root directory itself, named after the last
  // element of its local path.
  for (std::string_view name : {""sv, "/"sv, "/."sv, "/x/.."sv, "/../.."sv}) {
    auto st = dir.Stat(ctx_, name);
    ASSERT_TRUE(st) << name;
    EXPECT_TRUE((*st)->is_dir) << name;
    EXPECT_EQ((*st)->name, "root") << name;
  }
  auto file = dir.Stat(ctx_, "file.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->name, "file.txt");
  EXPECT_EQ((*file)->size, 5);
  // A regular file has none of the type bits set in mode.
  EXPECT_EQ((*file)->mode & webdav::kModeType, 0u);
  EXPECT_TRUE((*file)->sys.valid);
}

TEST_F(DirTest, SymlinksResolveAsTheSystemDoes) {
  // A link out of the root is followed like any other; the storage only
  // guarantees that names cannot climb out lexically.
  fs::create_symlink(tmp_.Path("/outside/secret"), tmp_.Path("/root/link"));
  Dir dir(root());
  auto st = dir.Stat(ctx_, "/link");
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->size, 1);
  // The link is followed: the size is the target's 1 byte and no symlink bit is reported.
  EXPECT_EQ((*st)->mode & webdav::kModeSymlink, 0u);
}

TEST_F(DirTest, RemoveAll) {
  tmp_.Mkdir("/root/tree/a/b");
  tmp_.Write("/root/tree/a/b/f", "x");
  tmp_.Write("/root/tree/g", "x");
  fs::create_directory_symlink(tmp_.Path("/outside"), tmp_.Path("/root/tree/a/out"));
  Dir dir(root());
  ASSERT_TRUE(dir.RemoveAll(ctx_, "/tree"));
  EXPECT_FALSE(fs::exists(tmp_.Path("/root/tree")));
  EXPECT_TRUE(fs::exists(tmp_.Path("/outside/secret")));  // links are removed, not followed
  // Removing a missing path succeeds, and RemoveAll also removes a plain file.
  EXPECT_TRUE(dir.RemoveAll(ctx_, "/no/such/thing"));
  EXPECT_TRUE(dir.RemoveAll(ctx_, "/file.txt"));
  EXPECT_FALSE(fs::exists(tmp_.Path("/root/file.txt")));
}

TEST_F(DirTest, MkdirRenameAndFileIO) {
  Dir dir(root());
  ASSERT_TRUE(dir.Mkdir(ctx_, "/new", 0755));
  ASSERT_TRUE(dir.Rename(ctx_, "/file.txt", "new/moved.txt"));
  EXPECT_TRUE(fs::exists(tmp_.Path("/root/new/moved.txt")));

  auto f = dir.OpenFile(ctx_, "/new/created", O_RDWR | O_CREAT | O_TRUNC, 0666);
  ASSERT_TRUE(f);
  int fd = (*f)->NativeHandle();
  ASSERT_GE(fd, 0);
  // Descriptors are opened close-on-exec.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ((*f)->Write(std::span<const char>("abcdef", 6)).value_or(0), 6u);
  // Seeking -4 from the end of the 6-byte file lands at offset 2, so the next read returns cdef
  // and the one after returns 0 at end of file.
  ASSERT_EQ((*f)->Seek(-4, webdav::Whence::kEnd).value_or(-1), 2);
  char buf[8];
  ASSERT_EQ((*f)->Read(buf).value_or(0), 4u);
  EXPECT_EQ(std::string_view(buf, 4), "cdef");
  EXPECT_EQ((*f)->Read(buf).value_or(1), 0u);
  auto st = (*f)->Stat();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->name, "created");
  EXPECT_EQ((*st)->size, 6);
  EXPECT_TRUE((*f)->Close());
  EXPECT_FALSE((*f)->Close());
}

std::set<std::string> names(const std::vector<webdav::FileStatPtr>& entries) {
  std::set<std::string> out;
  for (const auto& e : entries) out.insert(e->name);
  return out;
}

TEST_F(DirTest, ReaddirCounts) {
  for (const char* n : {"/d/1", "/d/2", "/d/3", "/d/4"}) tmp_.Write(std::string("/root") + n, "x");
  fs::create_symlink(tmp_.Path("/root/sub"), tmp_.Path("/root/d/link"));
  const std::set<std::string> all = {"1", "2", "3", "4", "link"};
  Dir dir(root());

  struct Case {
    std::vector<int> counts;
    std::vector<std::size_t> sizes;  // SIZE_MAX: end of data
  };
  constexpr std::size_t kEnd = SIZE_MAX;
  // Readdir(n) with n > 0 returns at most n entries and fails with kEndOfData once none remain,
  // e.g. {2,2,2,2} gives 2, 2, 1, then end. With n <= 0 it returns everything left, possibly
  // nothing, without kEndOfData: {0,0} gives 5 then 0, and {3,0,1} gives 3, the remaining 2, then
  // end.
  const Case cases[] = {
      {{2, 2, 2, 2}, {2, 2, 1, kEnd}},
      {{5, 1}, {5, kEnd}},
      {{0, 0}, {5, 0}},
      {{-1}, {5}},
      {{3, 0, 1}, {3, 2, kEnd}},
  };
  for (const auto& c : cases) {
    auto f = dir.OpenFile(ctx_, "/d", O_RDONLY, 0);
    ASSERT_TRUE(f);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      auto got = (*f)->Readdir(c.counts[i]);
      if (c.sizes[i] == kEnd) {
        ASSERT_FALSE(got) << "call " << i;
        EXPECT_TRUE(got.error().Is(ErrorKind::kEndOfData));
        continue;
      }
      ASSERT_TRUE(got) << "call " << i << ": " << got.error().message();
      EXPECT_EQ(got->size(), c.sizes[i]) << "call " << i;
      auto n = names(*got);
      seen.insert(n.begin(), n.end());
    }
    EXPECT_EQ(seen, all);
    // Seeking to the start lists everything again.
    ASSERT_TRUE((*f)->Seek(0, webdav::Whence::kStart));
    auto again = (*f)->Readdir(0);
    ASSERT_TRUE(again);
    EXPECT_EQ(names(*again), all);
  }

  auto f = dir.OpenFile(ctx_, "/d", O_RDONLY, 0);
  auto entries = (*f)->Readdir(0);
  ASSERT_TRUE(entries);
  auto link = std::find_if(entries->begin(), entries->end(), [](const auto& e) { return e->name == "link"; });
  ASSERT_NE(link, entries->end());
  EXPECT_TRUE((*link)->mode & webdav::kModeSymlink);  // listed, not followed
  EXPECT_FALSE((*link)->is_dir);
}

TEST_F(DirTest, NoSniffAnswersContentTypeFromTheName) {
  for (const char* n : {"/t/photo.JPG", "/t/README", "/t/archive.unknownext", "/t/a.b.html"}) {
    tmp_.Write(std::string("/root") + n, "<html>");
  }
  // The second constructor argument turns no-sniff mode on; in plain mode ContentType is not
  // implemented.
  Dir sniffless(root(), true);
  Dir plain(root(), false);
  // Types come from the extension alone, matched regardless of case (JPG) and taken after the last
  // dot (a.b.html). A missing or unknown extension gives application/octet-stream, even though
  // every file holds HTML.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"README", "application/octet-stream"},
      {"archive.unknownext", "application/octet-stream"},
      {"a.b.html", "text/html; charset=utf-8"},
  };
  for (const auto& [name, want] : cases) {
    auto st = sniffless.Stat(ctx_, "/t/" + std::string(name));
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)->ContentType(ctx_).value_or("?"), want) << name;
    auto f = sniffless.OpenFile(ctx_, "/t/" + std::string(name), O_RDONLY, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ((*(*f)->Stat())->ContentType(ctx_).value_or("?"), want) << name;

    auto pst = plain.Stat(ctx_, "/t/" + std::string(name));
    ASSERT_TRUE(pst);
    EXPECT_TRUE((*pst)->ContentType(ctx_).error().Is(ErrorKind::kNotImplemented)) << name;
  }
  auto f = sniffless.OpenFile(ctx_, "/t", O_RDONLY, 0);
  ASSERT_TRUE(f);
  // In no-sniff mode a directory handle still exposes a native descriptor, and each listed entry
  // answers ContentType.
  EXPECT_GE((*f)->NativeHandle(), 0);
  auto entries = (*f)->Readdir(0);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  for (const auto& e : *entries) EXPECT_TRUE(e->ContentType(ctx_)) << e->name;
}

TEST(NoSniffFile, ReaddirFailureDropsEntries) {
  // A stub whose Readdir and Stat fail, used to check that noSniffFile passes failures through.
  class failingDir : public webdav::EngineFile {
   public:
    Status Close() override { return {}; }
    Result<std::size_t> Read(std::span<char>) override { return 0; }
    Result<std::int64_t> Seek(std::int64_t, webdav::Whence) override { return 0; }
    Result<std::size_t> Write(std::span<const char>) override { return 0; }
    Result<std::vector<webdav::FileStatPtr>> Readdir(int) override { return Fail(Error("readdirent: broken")); }
    Result<webdav::FileStatPtr> Stat() override { return Fail(ErrorKind::kPermissionDenied); }
  };
  noSniffFile f(std::make_unique<failingDir>());
  auto entries = f.Readdir(0);
  ASSERT_FALSE(entries);
  // The wrapper returns the inner Readdir error unchanged, message included, instead of a partial
  // list.
  EXPECT_EQ(entries.error().message(), "readdirent: broken");
  EXPECT_TRUE(f.Stat().error().Is(ErrorKind::kPermissionDenied));
  // With this inner file the wrapper reports no descriptor.
  EXPECT_EQ(f.NativeHandle(), -1);
}

TEST_F(DirTest, ResolveForReplace) {
  tmp_.Write("/root/sub/target", "t");
  fs::create_symlink("sub/target", tmp_.Path("/root/rel"));
  fs::create_symlink(tmp_.Path("/root/rel"), tmp_.Path("/root/chain"));
  fs::create_symlink("../sub/./absent", tmp_.Path("/root/sub/dangling"));
  fs::create_symlink(tmp_.Path("/outside/secret"), tmp_.Path("/root/out"));
  fs::create_directory_symlink(tmp_.Path("/root/sub"), tmp_.Path("/root/subdir-link"));
  Dir dir(root());
  struct Case {
    std::string_view name, want;  // want "" means not-implemented
  };
  // Only links in the last element are followed, through chains and relative targets, to a name
  // inside the root: /chain goes to /rel and then to sub/target. A dangling link resolves to its
  // cleaned target /sub/absent, and a target outside the root gives not-implemented.
  const Case cases[] = {
      {"/file.txt", "/file.txt"},
      {"missing", "/missing"},
      {"/rel", "/sub/target"},
      {"/chain", "/sub/target"},
      {"/sub/dangling", "/sub/absent"},
      {"/subdir-link/dangling", "/sub/absent"},
      {"/subdir-link/target", "/subdir-link/target"},  // only the last element counts
      {"/out", ""},
  };
  for (const auto& c : cases) {
    auto got = dir.ResolveForReplace(ctx_, c.name);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().Is(ErrorKind::kNotImplemented)) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillon::storage
