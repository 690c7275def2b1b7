// Read-only opens flagged kOpenDeferrable: Dir may postpone the real open,
// but every outcome a caller can see must match an ordinary open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "storage/dir.h"
#include "storage/test_dir.h"

namespace quillon::storage {
namespace {

// Read-only plus the deferrable flag; the tests compare it against plain O_RDONLY.
constexpr int kDeferred = O_RDONLY | webdav::kOpenDeferrable;

class DeferredOpenTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    tmp_.Write("/root/file.txt", "hello");
    tmp_.Write("/root/dir/a", "1");
    tmp_.Write("/root/dir/b", "2");
  }
  // GetParam supplies Dir's second argument, so each test runs once with it false and once with it
  // true.
  Dir dir() const { return Dir(tmp_.Path("/root"), GetParam()); }

  TestDir tmp_;
  webdav::Context ctx_;
};

TEST_P(DeferredOpenTest, BehavesLikeAnOrdinaryOpen) {
  Dir d = dir();
  for (const int flags : {O_RDONLY, kDeferred}) {
    SCOPED_TRACE(flags);
    auto missing = d.OpenFile(ctx_, "/nope.txt", flags, 0);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));

    auto f = d.OpenFile(ctx_, "/file.txt", flags, 0);
    ASSERT_TRUE(f);
    auto st = (*f)->Stat();
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)->name, "file.txt");
    EXPECT_EQ((*st)->size, 5);
    char buf[8];
    ASSERT_EQ((*f)->Read(buf).value_or(0), 5u);
    EXPECT_EQ(std::string_view(buf, 5), "hello");
    ASSERT_EQ((*f)->Seek(1, webdav::Whence::kStart).value_or(-1), 1);
    EXPECT_GE((*f)->NativeHandle(), 0);
    EXPECT_TRUE((*f)->Close());
    // A second Close fails: closing twice is an error, not a no-op.
    EXPECT_FALSE((*f)->Close());

    auto listing = d.OpenFile(ctx_, "/dir", flags, 0);
    ASSERT_TRUE(listing);
    auto entries = (*listing)->Readdir(0);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2u);
    EXPECT_TRUE((*listing)->Close());
  }
}

TEST_P(DeferredOpenTest, UntouchedFileNeedsNoDescriptorAndClosesCleanly) {
  Dir d = dir();
  auto f = d.OpenFile(ctx_, "/file.txt", kDeferred, 0);
  ASSERT_TRUE(f);
  // Stat on an untouched deferred file must work without the real open, and Close must still
  // succeed.
  ASSERT_TRUE((*f)->Stat());
  EXPECT_TRUE((*f)->Close());
  EXPECT_FALSE((*f)->Read(std::span<char>()));  // closed is closed
}

// Content read later must come from the file Stat described, not from
// whatever took its name in between.
TEST_P(DeferredOpenTest, ReplacedFileFailsInsteadOfServingAnother) {
  Dir d = dir();
  auto f = d.OpenFile(ctx_, "/file.txt", kDeferred, 0);
  ASSERT_TRUE(f);
  tmp_.Write("/other", "a different file");
  // rename atomically puts a different file under the name after the deferred open but before any
  // read.
  ASSERT_EQ(std::rename(tmp_.Path("/other").c_str(), tmp_.Path("/root/file.txt").c_str()), 0);

  auto st = (*f)->Stat();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->size, 5);  // what it was when opened
  char buf[32];
  auto n = (*f)->Read(buf);
  // The postponed open notices the replacement and fails as not-found, rather than serving the 16
  // bytes of the other file.
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(ErrorKind::kNotFound)) << n.error().message();
  // No descriptor was ever obtained, so NativeHandle reports -1.
  EXPECT_EQ((*f)->NativeHandle(), -1);
  EXPECT_TRUE((*f)->Close());
}

TEST_P(DeferredOpenTest, NamedPipeDoesNotBlock) {
  ASSERT_EQ(::mkfifo(tmp_.Path("/root/pipe").c_str(), 0644), 0);
  Dir d = dir();
  // A read-only open of a FIFO with no writer would block. The deferred open must still return,
  // and Stat must report the pipe type.
  auto f = d.OpenFile(ctx_, "/pipe", kDeferred, 0);
  ASSERT_TRUE(f) << f.error().message();
  auto st = (*f)->Stat();
  ASSERT_TRUE(st);
  EXPECT_TRUE((*st)->mode & webdav::kModeNamedPipe);
  EXPECT_TRUE((*f)->Close());
}

TEST_P(DeferredOpenTest, UnreadableFileFailsAtTheOpen) {
  // Root bypasses permission bits, so chmod 0 would not make the file unreadable.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  tmp_.Write("/root/locked", "x");
  ASSERT_EQ(::chmod(tmp_.Path("/root/locked").c_str(), 0), 0);
  Dir d = dir();
  auto f = d.OpenFile(ctx_, "/locked", kDeferred, 0);
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().Is(ErrorKind::kPermissionDenied));

  // What a layer that answers opens from a listing goes by.
  auto root = d.OpenFile(ctx_, "/", O_RDONLY, 0);
  ASSERT_TRUE(root);
  auto entries = (*root)->Readdir(0);
  ASSERT_TRUE(entries);
  // sys.readable must be false for the mode-0 file and only for it.
  for (const auto& e : *entries) EXPECT_EQ(e->sys.readable, e->name != "locked") << e->name;
  EXPECT_TRUE((*root)->Close());
}

INSTANTIATE_TEST_SUITE_P(NoSniff, DeferredOpenTest, ::testing::Bool());

}  // namespace
}  // namespace quillon::storage
