/*
 * Tests multiDir, which serves named directory mounts as one tree. A synthetic read-only root
 * lists the mounts, each mount top stands for its directory under the mount's name, and names
 * below a top go to that directory. resolve turns a client name into a mount and a cleaned
 * relative path; Stat, OpenFile, Mkdir, RemoveAll, Rename, Replace and CreatePending build on it
 * and refuse changes to the root and mount tops. The fixture makes real directories in a TestDir
 * and deletes one mount's directory after construction, so errors from a missing directory show
 * up. Moves between mounts are checked on one volume, where the inode is kept, and across two
 * devices, where a copy is made and then removed.
 */
#include "storage/multi_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/nosniff.h"
#include "storage/test_dir.h"
#include "storage/volumes.h"

namespace quillon::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// filePath joins the mount directory and a relative name and cleans the result. So "/" yields the
// directory itself, and a trailing slash on the directory adds no empty element.
TEST(DirectoryMountFilePath, JoinsAndCleans) {
  const DirectoryMount m{"docs", "/srv/data/docs"};
  EXPECT_EQ(m.filePath("/"), "/srv/data/docs");
  EXPECT_EQ(m.filePath("/a/b.txt"), "/srv/data/docs/a/b.txt");
  EXPECT_EQ(DirectoryMount({"r", "/"}).filePath("/a"), "/a");
  EXPECT_EQ(DirectoryMount({"t", "/srv/x/"}).filePath("/a"), "/srv/x/a");
}

TEST(MultiDirResolve, Table) {
  // Mount names are matched as exact bytes, with no case folding and no Unicode normalization, as
  // the "case differs", "lower media" and "decomposed form" rows show.
  const multiDir md({{"docs", "/srv/docs"}, {"Media", "/srv/media"}, {"d\xc3\xa9", "/srv/nfc"}});
  struct Case {
    std::string_view label, name;
    std::string_view mount, rel;  // mount "" means an error of `kind`
    // kind is only read for error rows, those whose mount is empty.
    ErrorKind kind = ErrorKind::kOther;
  };
  // Names are cleaned before the mount is chosen: "/x/../docs/./a//b/" becomes "/docs/a/b", and
  // climbing above the root stops there. The root, and anything that cleans to it, names no mount
  // and is an invalid argument. A backslash or NUL anywhere gives not-found, even when cleaning
  // would drop the element that holds it, as in "/docs/a\\/..".
  const Case cases[] = {
      {"mount top", "/docs", "docs", "/"},
      {"mount top slash", "/docs/", "docs", "/"},
      {"no leading slash", "docs/a/b", "docs", "/a/b"},
      {"dot elements", "/x/../docs/./a//b/", "docs", "/a/b"},
      {"climbing stops at the root", "/../../Media/a", "Media", "/a"},
      {"inside", "/Media/sub/f.txt", "Media", "/sub/f.txt"},
      {"exact bytes", "/d\xc3\xa9/x", "d\xc3\xa9", "/x"},
      {"root", "/", "", "", ErrorKind::kInvalidArgument},
      {"empty", "", "", "", ErrorKind::kInvalidArgument},
      {"root by dots", "/x/..", "", "", ErrorKind::kInvalidArgument},
      {"case differs", "/Docs/a", "", "", ErrorKind::kNotFound},
      {"lower media", "/media", "", "", ErrorKind::kNotFound},
      {"decomposed form", "/de\xcc\x81/x", "", "", ErrorKind::kNotFound},
      {"unknown", "/other/x", "", "", ErrorKind::kNotFound},
      {"backslash", "/docs/a\\b", "", "", ErrorKind::kNotFound},
      {"backslash cleaned away", "/docs/a\\/..", "", "", ErrorKind::kNotFound},
      {"nul", "/docs/a\0b"sv, "", "", ErrorKind::kNotFound},
      {"nul at the root", "\0"sv, "", "", ErrorKind::kNotFound},
  };
  for (const auto& c : cases) {
    auto got = md.resolve(c.name);
    if (c.mount.empty()) {
      ASSERT_FALSE(got) << c.label;
      EXPECT_EQ(got.error().kind(), c.kind) << c.label;
      continue;
    }
    ASSERT_TRUE(got) << c.label << ": " << got.error().message();
    EXPECT_EQ(got->mount->Name, c.mount) << c.label;
    EXPECT_EQ(got->rel, c.rel) << c.label;
  }
}

// docs holds a file whose name contains a backslash, so it exists on disk but cannot be named
// through multiDir. gone is mounted and then deleted.
class MultiDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("/docs/a.txt", "alpha");
    tmp_.Mkdir("/docs/sub");
    tmp_.Write("/docs/a\\b", "backslash");
    tmp_.Write("/media/photo.JPG", "jpeg");
    tmp_.Mkdir("/gone");
    md_ = std::make_unique<multiDir>(
        DirectoryMounts{{"docs", tmp_.Path("/docs")}, {"Media", tmp_.Path("/media")}, {"gone", tmp_.Path("/gone")}});
    // Deleted after the multiDir is built, so "gone" stays in the mount list while its directory
    // is missing.
    fs::remove(tmp_.Path("/gone"));
  }

  TestDir tmp_;
  webdav::Context ctx_;
  std::unique_ptr<multiDir> md_;
};

// The shape of a synthetic directory, used for the root and for unreachable mount tops in
// listings: mode dir 0555, size 0, zero time and no system stat.
void expectSyntheticDir(const webdav::FileStat& st, std::string_view name) {
  EXPECT_EQ(st.name, name);
  EXPECT_TRUE(st.is_dir);
  EXPECT_EQ(st.mode, webdav::kModeDir | 0555);
  EXPECT_EQ(st.size, 0);
  EXPECT_EQ(st.modified, webdav::kZeroTime);
  EXPECT_FALSE(st.sys.valid);
}

// Every name that cleans to the root gives the synthetic root named "/". A mount top instead
// carries real data (sys.valid) from its directory, but under the mount's name.
TEST_F(MultiDirTest, StatOfTheRootAndMountTops) {
  for (std::string_view name : {""sv, "/"sv, "/."sv, "/x/.."sv, "//"sv}) {
    auto st = md_->Stat(ctx_, name);
    ASSERT_TRUE(st) << name;
    expectSyntheticDir(**st, "/");
  }
  auto docs = md_->Stat(ctx_, "/docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ((*docs)->name, "docs");
  EXPECT_TRUE((*docs)->is_dir);
  EXPECT_TRUE((*docs)->sys.valid);
  auto inside = md_->Stat(ctx_, "/docs/a.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ((*inside)->name, "a.txt");
  EXPECT_EQ((*inside)->size, 5);

  for (std::string_view name : {"/Docs"sv, "/media"sv, "/docs/a\\b"sv, "/nope/a.txt"sv}) {
    auto st = md_->Stat(ctx_, name);
    ASSERT_FALSE(st) << name;
    EXPECT_TRUE(st.error().Is(ErrorKind::kNotFound)) << name;
  }
  // Unlike the root listing's placeholder, Stat of a missing mount directory passes on that
  // directory's own error.
  auto gone = md_->Stat(ctx_, "/gone");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrorKind::kNotFound)) << "the mount's own error";
}

// The mount is named like an HTML file, and noSniff is true. Its top, a directory, reports
// kNotImplemented for its content type rather than taking one from the name, while a file inside
// still gets its type.
TEST_F(MultiDirTest, MountTopHasNoContentTypeOfItsOwn) {
  multiDir md({{"x.html", tmp_.Path("/docs")}}, /*noSniff=*/true);
  auto top = md.Stat(ctx_, "/x.html");
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)->name, "x.html");
  EXPECT_TRUE((*top)->ContentType(ctx_).error().Is(ErrorKind::kNotImplemented));
  auto inside = md.Stat(ctx_, "/x.html/a.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ((*inside)->ContentType(ctx_).value_or(""), "text/plain; charset=utf-8");
}

std::vector<std::string> names(const std::vector<webdav::FileStatPtr>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e->name);
  return out;
}

// Root entries come in byte order, so "Media" precedes "docs". The missing gone directory appears
// as a synthetic placeholder instead of failing the listing. Readdir(0) returns everything left,
// and an empty list rather than end-of-data once exhausted.
TEST_F(MultiDirTest, RootListingInByteOrderWithPlaceholders) {
  auto root = md_->OpenFile(ctx_, "/", O_RDONLY, 0);
  ASSERT_TRUE(root);
  auto st = (*root)->Stat();
  ASSERT_TRUE(st);
  expectSyntheticDir(**st, "/");

  auto all = (*root)->Readdir(0);
  ASSERT_TRUE(all);
  ASSERT_EQ(names(*all), (std::vector<std::string>{"Media", "docs", "gone"}));
  EXPECT_TRUE((*all)[0]->sys.valid);
  EXPECT_EQ((*all)[1]->name, "docs") << "the mount's name, not its directory's";
  expectSyntheticDir(*(*all)[2], "gone");
  EXPECT_TRUE((*root)->Readdir(0).value().empty()) << "nothing left, and no end-of-data";

  char buf[4];
  auto read = (*root)->Read(buf);
  ASSERT_FALSE(read);
  // Reading the root's data gives end-of-data at once, and writing is denied.
  EXPECT_TRUE(read.error().Is(ErrorKind::kEndOfData));
  auto write = (*root)->Write(std::span<const char>("x", 1));
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().Is(ErrorKind::kPermissionDenied));
  EXPECT_TRUE((*root)->Close());
}

// Readdir(1) hands out one entry at a time and reports end-of-data once none is left. Seek moves
// an index over the three entries. Traced from 3: kEnd 0 gives 3, kStart -1 is rejected, kStart 1
// gives 1, kCurrent 1 gives 2, kCurrent -3 would give -1 and is rejected, kEnd -3 gives 0, kStart
// 10 gives 10, and an unknown whence is rejected.
TEST_F(MultiDirTest, RootReaddirCountsAndSeek) {
  auto opened = md_->OpenFile(ctx_, "/.", O_RDONLY, 0);
  ASSERT_TRUE(opened);
  webdav::EngineFile& root = **opened;
  for (std::string_view want : {"Media"sv, "docs"sv, "gone"sv}) {
    auto one = root.Readdir(1);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0]->name, want);
  }
  auto end = root.Readdir(1);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(ErrorKind::kEndOfData));

  struct SeekCase {
    std::int64_t offset;
    webdav::Whence whence;
    std::int64_t want;  // -1: invalid-argument
  };
  const SeekCase seeks[] = {
      {0, webdav::Whence::kEnd, 3},       {-1, webdav::Whence::kStart, -1}, {1, webdav::Whence::kStart, 1},
      {1, webdav::Whence::kCurrent, 2},   {-3, webdav::Whence::kCurrent, -1}, {-3, webdav::Whence::kEnd, 0},
      {10, webdav::Whence::kStart, 10},   {0, static_cast<webdav::Whence>(3), -1},
  };
  // pos records the last accepted seek result, checked once the table is done.
  std::int64_t pos = 3;
  for (const auto& s : seeks) {
    auto got = root.Seek(s.offset, s.whence);
    if (s.want < 0) {
      ASSERT_FALSE(got) << s.offset;
      EXPECT_TRUE(got.error().Is(ErrorKind::kInvalidArgument));
    } else {
      ASSERT_TRUE(got) << s.offset;
      EXPECT_EQ(*got, s.want);
      pos = s.want;
    }
  }
  EXPECT_EQ(pos, 10);
  // A position past the end is accepted but lists nothing.
  EXPECT_TRUE(root.Readdir(0).value().empty()) << "beyond the end";
  ASSERT_TRUE(root.Seek(1, webdav::Whence::kStart));
  // Asking for five entries from index 1 returns the two left, without an error.
  auto two = root.Readdir(5);
  ASSERT_TRUE(two);
  EXPECT_EQ(names(*two), (std::vector<std::string>{"docs", "gone"}));
}

// With no mounts the root still opens and lists nothing, and every other name is not-found.
TEST_F(MultiDirTest, EmptyMountListServesOnlyTheRoot) {
  multiDir md({});
  auto root = md.OpenFile(ctx_, "/", O_RDONLY, 0);
  ASSERT_TRUE(root);
  EXPECT_TRUE((*root)->Readdir(0).value().empty());
  EXPECT_TRUE((*root)->Readdir(1).error().Is(ErrorKind::kEndOfData));
  EXPECT_TRUE(md.Stat(ctx_, "/a").error().Is(ErrorKind::kNotFound));
  EXPECT_TRUE(md.OpenFile(ctx_, "/a", O_RDONLY, 0).error().Is(ErrorKind::kNotFound));
}

TEST_F(MultiDirTest, MountTopOpensUnderTheMountName) {
  auto top = md_->OpenFile(ctx_, "/docs", O_RDONLY, 0);
  ASSERT_TRUE(top);
  auto st = (*top)->Stat();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->name, "docs");
  auto members = (*top)->Readdir(0);
  ASSERT_TRUE(members);
  // The three members are a.txt, sub and the backslash file: the mount directory's own listing
  // shows the entry even though it cannot be opened by name.
  EXPECT_EQ(members->size(), 3u);
  EXPECT_TRUE((*top)->Close());

  // Opening the top with kOpenDeferrable still reports the mount's name.
  auto deferred = md_->OpenFile(ctx_, "/docs", O_RDONLY | webdav::kOpenDeferrable, 0);
  ASSERT_TRUE(deferred);
  EXPECT_EQ((*deferred)->Stat().value()->name, "docs");

  auto file = md_->OpenFile(ctx_, "/Media/photo.JPG", O_RDONLY, 0);
  ASSERT_TRUE(file);
  char buf[8];
  EXPECT_EQ((*file)->Read(buf).value_or(0), 4u);
}

// Every refusal of the read-only parts, and the errors passed on from below.
TEST_F(MultiDirTest, ErrorKinds) {
  // open and pending reduce each result to a Status so all cases fit one table. Any file opened by
  // mistake is dropped at once.
  auto open = [&](std::string_view name, int flags) -> Status {
    auto f = md_->OpenFile(ctx_, name, flags, 0644);
    if (!f) return Fail(f.error());
    return {};
  };
  auto pending = [&](std::string_view name) -> Status {
    auto f = md_->CreatePending(ctx_, name, 0644);
    if (!f) return Fail(f.error());
    return {};
  };
  struct Case {
    std::string label;
    Status got;
    ErrorKind want;
  };
  // Writing, creating, truncating or appending at the root or a mount top is denied. This holds
  // even at the unreachable gone top, while only reading gone reports its missing directory. Mkdir
  // at the root is invalid, and at a mount top it reports that the name exists. RemoveAll, Rename,
  // Replace and CreatePending on the root or a mount top are invalid, including when dots lead
  // there. Unknown mounts are not-found, as is a missing source moved across mounts.
  const Case cases[] = {
      {"open root for writing", open("/", O_WRONLY), ErrorKind::kPermissionDenied},
      {"open root create", open("/", O_RDONLY | O_CREAT), ErrorKind::kPermissionDenied},
      {"open root truncate", open("/", O_RDONLY | O_TRUNC), ErrorKind::kPermissionDenied},
      {"open mount top read-write", open("/docs", O_RDWR), ErrorKind::kPermissionDenied},
      {"open mount top append", open("/docs/", O_RDONLY | O_APPEND), ErrorKind::kPermissionDenied},
      {"open unreachable top for writing", open("/gone", O_RDWR | O_CREAT), ErrorKind::kPermissionDenied},
      {"open unreachable top", open("/gone", O_RDONLY), ErrorKind::kNotFound},
      {"open unknown mount", open("/nope/x", O_RDONLY), ErrorKind::kNotFound},
      {"open backslash", open("/docs/a\\b", O_RDONLY), ErrorKind::kNotFound},
      {"open inside missing", open("/docs/missing", O_RDONLY), ErrorKind::kNotFound},
      {"mkdir root", md_->Mkdir(ctx_, "/", 0777), ErrorKind::kInvalidArgument},
      {"mkdir mount top", md_->Mkdir(ctx_, "/docs", 0777), ErrorKind::kAlreadyExists},
      {"mkdir unknown mount", md_->Mkdir(ctx_, "/nope", 0777), ErrorKind::kNotFound},
      {"mkdir under unknown mount", md_->Mkdir(ctx_, "/nope/x", 0777), ErrorKind::kNotFound},
      {"mkdir existing inside", md_->Mkdir(ctx_, "/docs/sub", 0777), ErrorKind::kAlreadyExists},
      {"remove root", md_->RemoveAll(ctx_, "/"), ErrorKind::kInvalidArgument},
      {"remove root by dots", md_->RemoveAll(ctx_, "/docs/.."), ErrorKind::kInvalidArgument},
      {"remove mount top", md_->RemoveAll(ctx_, "/docs"), ErrorKind::kInvalidArgument},
      {"remove mount top by dots", md_->RemoveAll(ctx_, "/docs/sub/.."), ErrorKind::kInvalidArgument},
      {"remove unknown mount", md_->RemoveAll(ctx_, "/nope/x"), ErrorKind::kNotFound},
      {"rename root", md_->Rename(ctx_, "/", "/docs/x"), ErrorKind::kInvalidArgument},
      {"rename to root", md_->Rename(ctx_, "/docs/a.txt", "/"), ErrorKind::kInvalidArgument},
      {"rename mount top", md_->Rename(ctx_, "/docs", "/Media/docs"), ErrorKind::kInvalidArgument},
      {"rename onto mount top", md_->Rename(ctx_, "/docs/sub", "/Media"), ErrorKind::kInvalidArgument},
      {"rename from unknown", md_->Rename(ctx_, "/nope/a", "/docs/b"), ErrorKind::kNotFound},
      {"rename to unknown", md_->Rename(ctx_, "/docs/a.txt", "/nope/b"), ErrorKind::kNotFound},
      {"rename missing across mounts", md_->Rename(ctx_, "/docs/missing", "/Media/x"), ErrorKind::kNotFound},
      {"replace root", md_->Replace(ctx_, "/docs/a.txt", "/"), ErrorKind::kInvalidArgument},
      {"replace mount top", md_->Replace(ctx_, "/docs/sub", "/Media"), ErrorKind::kInvalidArgument},
      {"replace by mount top", md_->Replace(ctx_, "/Media", "/docs/sub"), ErrorKind::kInvalidArgument},
      {"replace unknown", md_->Replace(ctx_, "/docs/a.txt", "/nope/a"), ErrorKind::kNotFound},
      {"pending at the root", pending("/x/.."), ErrorKind::kInvalidArgument},
      {"pending mount top", pending("/docs"), ErrorKind::kInvalidArgument},
      {"pending unknown mount", pending("/nope/x"), ErrorKind::kNotFound},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.label;
    EXPECT_EQ(c.got.error().kind(), c.want) << c.label << ": " << c.got.error().message();
  }
  // Nothing was touched on the way.
  EXPECT_TRUE(fs::exists(tmp_.Path("/docs/a.txt")));
  EXPECT_TRUE(fs::is_directory(tmp_.Path("/docs/sub")));
  EXPECT_TRUE(fs::exists(tmp_.Path("/media/photo.JPG")));
  EXPECT_FALSE(fs::exists(tmp_.Path("/gone")));
  // The refused rename of the docs top left no copy under media.
  EXPECT_FALSE(fs::exists(tmp_.Path("/media/docs")));
}

TEST_F(MultiDirTest, ChangesInsideMounts) {
  // Changes below a mount top land in that mount's directory on disk.
  ASSERT_TRUE(md_->Mkdir(ctx_, "/docs/new", 0755));
  EXPECT_TRUE(fs::is_directory(tmp_.Path("/docs/new")));
  auto f = md_->OpenFile(ctx_, "/Media/made.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(f);
  ASSERT_EQ((*f)->Write(std::span<const char>("made", 4)).value_or(0), 4u);
  ASSERT_TRUE((*f)->Close());
  ASSERT_TRUE(md_->RemoveAll(ctx_, "/docs/sub"));
  EXPECT_FALSE(fs::exists(tmp_.Path("/docs/sub")));

  // Within one mount: the mount's own rename.
  struct stat before {};
  ASSERT_EQ(::stat(tmp_.Path("/docs/a.txt").c_str(), &before), 0);
  ASSERT_TRUE(md_->Rename(ctx_, "/docs/a.txt", "/docs/new/a.txt"));
  // Between mounts on one volume: a rename too, so the file keeps its identity.
  ASSERT_TRUE(md_->Rename(ctx_, "/docs/new/a.txt", "/Media/a.txt"));
  struct stat after {};
  ASSERT_EQ(::stat(tmp_.Path("/media/a.txt").c_str(), &after), 0);
  // An unchanged inode shows the move between mounts on one volume was a rename, not a copy.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(tmp_.Path("/docs/new/a.txt")));

  // Replacing across mounts: the old content goes once the new holds the name.
  tmp_.Write("/docs/new/tree/f", "new");
  tmp_.Write("/media/tree/old", "old");
  // Replace moves the source tree onto the destination name: the new file f is there and the old
  // file is gone.
  ASSERT_TRUE(md_->Replace(ctx_, "/docs/new/tree", "/Media/tree"));
  EXPECT_TRUE(fs::exists(tmp_.Path("/media/tree/f")));
  EXPECT_FALSE(fs::exists(tmp_.Path("/media/tree/old")));

  // CreatePending takes writes and places the file only on Commit; the test checks it exists
  // afterwards.
  auto pending = md_->CreatePending(ctx_, "/Media/pending.txt", 0644);
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_EQ((*pending)->Write(std::span<const char>("p", 1)).value_or(0), 1u);
  ASSERT_TRUE((*pending)->Commit());
  EXPECT_TRUE(fs::exists(tmp_.Path("/media/pending.txt")));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mounts on two devices (tmpfs and the build tree's disk): a move between
// them is a copy that keeps modes, times and links, then a removal.
TEST(MultiDirAcrossVolumes, MoveCopiesThenRemoves) {
  // ShmDir is on /dev/shm. The test skips when that is missing or on the build tree's device,
  // since the copy path needs two devices.
  ShmDir shm;
  TestDir disk{fs::current_path().string()};
  if (shm.path().empty() || sameDevice(shm.path(), disk.root())) GTEST_SKIP() << "no second device on /dev/shm";
  const std::string src = shm.path() + "/src";
  fs::create_directories(src + "/dir/sub");
  std::ofstream(src + "/dir/sub/f.txt") << "f";
  fs::create_symlink("sub/f.txt", src + "/dir/link");
  ASSERT_EQ(::chmod((src + "/dir/sub/f.txt").c_str(), 0444), 0);
  // A fixed second plus 5 nanoseconds checks that the copy keeps times to the nanosecond.
  const timespec times[2] = {{1'000'000'000, 5}, {1'000'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/dir/sub/f.txt").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/dir/sub").c_str(), times, 0), 0);
  disk.Mkdir("/dst");
  multiDir md({{"shm", src}, {"disk", disk.Path("/dst")}});
  webdav::Context ctx;

  ASSERT_TRUE(md.Rename(ctx, "/shm/dir", "/disk/dir"));
  EXPECT_FALSE(fs::exists(src + "/dir"));
  EXPECT_EQ(readFile(disk.Path("/dst/dir/sub/f.txt")), "f");
  EXPECT_EQ(fs::read_symlink(disk.Path("/dst/dir/link")), "sub/f.txt");
  // sub's time survives even though its file was copied in, so directory times must be set after
  // the directory is filled.
  for (const std::string rel : {"/dst/dir/sub/f.txt", "/dst/dir/sub"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(disk.Path(rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000) << rel;
    EXPECT_EQ(st.st_mtim.tv_nsec, 5) << rel;
  }
  struct stat file {};
  ASSERT_EQ(::stat(disk.Path("/dst/dir/sub/f.txt").c_str(), &file), 0);
  // The read-only mode 0444 survives the copy.
  EXPECT_EQ(file.st_mode & 07777, 0444u);

  // A named pipe stops the move; the source stays whole, nothing is left behind.
  ASSERT_EQ(::mkfifo(disk.Path("/dst/dir/pipe").c_str(), 0644), 0);
  auto stopped = md.Rename(ctx, "/disk/dir", "/shm/back");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrorKind::kInvalidArgument)) << stopped.error().message();
  EXPECT_TRUE(fs::is_fifo(disk.Path("/dst/dir/pipe")));
  EXPECT_EQ(readFile(disk.Path("/dst/dir/sub/f.txt")), "f");
  EXPECT_TRUE(fs::is_empty(src));

  // A missing parent is the rename's own not-found, before any copy.
  auto orphan = md.Rename(ctx, "/disk/dir/sub", "/shm/no/sub");
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().Is(ErrorKind::kNotFound));
}

// ResolveForReplace follows a symlink inside a mount and answers in client names ("/docs/a.txt"),
// not real paths. It also cleans dots, maps the root and mount tops to themselves, and reports
// unknown mounts as not-found.
TEST_F(MultiDirTest, ResolveForReplaceStaysInTheMountNamespace) {
  fs::create_symlink("a.txt", tmp_.Path("/docs/link"));
  EXPECT_EQ(md_->ResolveForReplace(ctx_, "/docs/link").value_or(""), "/docs/a.txt");
  EXPECT_EQ(md_->ResolveForReplace(ctx_, "/docs/./a.txt").value_or(""), "/docs/a.txt");
  EXPECT_EQ(md_->ResolveForReplace(ctx_, "/docs").value_or(""), "/docs");
  EXPECT_EQ(md_->ResolveForReplace(ctx_, "/").value_or(""), "/");
  EXPECT_TRUE(md_->ResolveForReplace(ctx_, "/nope/x").error().Is(ErrorKind::kNotFound));
}

}  // namespace
}  // namespace quillon::storage
