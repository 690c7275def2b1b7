/*
 * Tests the tree-copy and move helpers. copyTree copies files, links and directories while keeping
 * every copy private to the owner, and copyMetadata then applies the source's modes and times.
 * replaceLocal, renameAcrossMount and moveLocal put a source in place of a destination on the same
 * or another device. MakeTree builds a fixed tree with known modes and times and ExpectTree checks
 * it, while a Kind table drives every source and destination pairing. Failure cases check that a
 * FIFO, an existing destination or a full volume leave no partial copy and no server temporaries;
 * cross-device cases need /dev/shm on another device.
 */
#include "storage/copy_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "storage/test_dir.h"
#include "storage/volumes.h"
#include "webdav/temporary_name.h"

namespace quillon::storage {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, std::string_view content) {
  // Parent directories are created first so callers can name files at any depth, as MakeTree does
  // with sub/b.txt.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  // lstat rather than stat, so a symlink's own mode and times are read instead of its target's.
  // EXPECT is used because ASSERT only works in functions returning void; on failure the zeroed
  // stat is returned.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

void SetTime(const std::string& path, time_t sec) {
  const timespec times[2] = {{sec, 0}, {sec, 0}};
  // Access and modification time are both set to `sec`; AT_SYMLINK_NOFOLLOW sets the times of a
  // link itself rather than its target.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Names in `dir` that only the server's temporaries have.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // Only direct children are checked; a temporary deeper in the tree goes unseen here.
    if (webdav::IsTemporaryName(e.path().filename().string())) out.push_back(e.path().string());
  }
  return out;
}

// src/a.txt (0444, time 1e9), src/sub/ (0750, time 2e9) with b.txt and a
// link to ../a.txt; src itself at time 3e9.
void MakeTree(const std::string& src) {
  Write(src + "/a.txt", "aaa");
  Write(src + "/sub/b.txt", "bb");
  ASSERT_EQ(::symlink("../a.txt", (src + "/sub/link").c_str()), 0);
  ASSERT_EQ(::chmod((src + "/a.txt").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((src + "/sub").c_str(), 0750), 0);
  SetTime(src + "/a.txt", 1'000'000'000);
  SetTime(src + "/sub", 2'000'000'000);
  // Set after every write into src, since adding entries updates a directory's modification time.
  SetTime(src, 1'500'000'000);
}

void ExpectTree(const std::string& dst) {
  // Times first: reading a file moves its access time.
  const struct stat a = Lstat(dst + "/a.txt");
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits of st_mode.
  EXPECT_EQ(a.st_mode & 07777, 0444u);
  EXPECT_EQ(a.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(a.st_atim.tv_sec, 1'000'000'000);
  const struct stat sub = Lstat(dst + "/sub");
  EXPECT_EQ(sub.st_mode & 07777, 0750u);
  EXPECT_EQ(sub.st_mtim.tv_sec, 2'000'000'000);
  EXPECT_EQ(Lstat(dst).st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(Read(dst + "/a.txt"), "aaa");
  EXPECT_EQ(Read(dst + "/sub/b.txt"), "bb");
  EXPECT_EQ(fs::read_symlink(dst + "/sub/link"), "../a.txt");
}

TEST(CopyTree, CopiesFilesLinksAndDirectoriesThenTheirMetadata) {
  TestDir t;
  MakeTree(t.Path("/src"));
  ASSERT_TRUE(copyTree(t.Path("/src"), t.Path("/dst")));
  // Until the metadata pass nothing of the copy is open to others, whatever
  // the source's bits: a private file cannot leak while it is copied.
  for (const char* rel : {"/dst", "/dst/a.txt", "/dst/sub", "/dst/sub/b.txt"}) {
    // The mask 077 picks out the group and other bits. All four paths must have them clear, even
    // though the source's a.txt is 0444 and sub is 0750.
    EXPECT_EQ(Lstat(t.Path(rel)).st_mode & 077, 0u) << rel;
  }
  // The metadata pass must come after copyTree; the privacy check above only holds before it.
  ASSERT_TRUE(copyMetadata(t.Path("/src"), t.Path("/dst")));
  ExpectTree(t.Path("/dst"));
}

TEST(CopyTree, FailuresLeaveNoCopy) {
  TestDir t;
  t.Write("/src/a.txt", "aaa");
  ASSERT_EQ(::mkfifo(t.Path("/src/pipe").c_str(), 0644), 0);
  // A FIFO is neither a file, a link nor a directory, so the whole copy fails as an invalid
  // argument, and /dst must not exist afterwards whatever was copied before the pipe.
  auto pipe = copyTree(t.Path("/src"), t.Path("/dst"));
  ASSERT_FALSE(pipe);
  EXPECT_TRUE(pipe.error().Is(ErrorKind::kInvalidArgument)) << pipe.error().message();
  EXPECT_FALSE(fs::exists(t.Path("/dst")));

  t.Write("/old.txt", "keep");
  // copyRegularFile refuses an existing destination rather than overwriting it, and the old
  // content is checked to be intact.
  auto exists = copyRegularFile(t.Path("/src/a.txt"), t.Path("/old.txt"));
  ASSERT_FALSE(exists);
  EXPECT_TRUE(exists.error().Is(ErrorKind::kAlreadyExists));
  EXPECT_EQ(Read(t.Path("/old.txt")), "keep");
}

TEST(CopyRegularFile, StopsAtAFullDiskAndRemovesThePart) {
  TestDir t;
  // 3 << 20 is 3 MiB, three times the 1 MiB (1 << 20) volume below, so the copy must run out of
  // space partway through.
  t.Write("/big.bin", std::string(3 << 20, 'x'));
  t.Mkdir("/small");
  SmallVolume small(t.Path("/small"), 1 << 20);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  auto got = copyRegularFile(t.Path("/big.bin"), t.Path("/small/big.bin"));
  ASSERT_FALSE(got);
  // The system errno survives in the error, not just a generic kind, and the partly written
  // destination must be gone.
  EXPECT_EQ(got.error().sys_errno(), ENOSPC) << got.error().message();
  EXPECT_FALSE(fs::exists(t.Path("/small/big.bin")));
}

// The resource kinds a move or replacement handles, made at `path`.
enum class Kind { kAbsent, kFile, kTree, kLink };

void Make(Kind kind, const std::string& path, std::string_view tag) {
  switch (kind) {
    case Kind::kAbsent: break;
    case Kind::kFile: Write(path, tag); break;
    case Kind::kTree:
      Write(path + "/inner/f.txt", tag);
      Write(path + "/g.txt", tag);
      break;
    // For a link, `tag` is the link's target text, so ExpectMade can compare it with read_symlink.
    case Kind::kLink: ASSERT_EQ(::symlink(std::string(tag).c_str(), path.c_str()), 0); break;
  }
}

// Whether `path` holds what Make(kind, path, tag) made.
void ExpectMade(Kind kind, const std::string& path, std::string_view tag, const std::string& what) {
  switch (kind) {
    // symlink_status is used so that a dangling link still counts as present; plain exists would
    // follow it.
    case Kind::kAbsent: EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << what; break;
    case Kind::kFile: EXPECT_EQ(Read(path), tag) << what; break;
    case Kind::kTree:
      EXPECT_EQ(Read(path + "/inner/f.txt"), tag) << what;
      EXPECT_EQ(Read(path + "/g.txt"), tag) << what;
      break;
    case Kind::kLink: EXPECT_EQ(fs::read_symlink(path), tag) << what; break;
  }
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kAbsent: return "nothing";
    case Kind::kFile: return "file";
    case Kind::kTree: return "tree";
    case Kind::kLink: return "link";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

TEST(ReplaceLocal, PutsTheSourceInPlaceOfWhateverWasThere) {
  TestDir t;
  ShmDir shm;
  // Cross-device cases run only when /dev/shm exists and lies on a different device from the test
  // root; otherwise every across pass is skipped.
  const bool across_available = !shm.path().empty() && !sameDevice(t.root(), shm.path());
  const Kind sources[] = {Kind::kFile, Kind::kTree, Kind::kLink};
  const Kind destinations[] = {Kind::kAbsent, Kind::kFile, Kind::kTree, Kind::kLink};
  // n gives each case fresh names so cases cannot interfere. With 3 sources and 4 destinations, n
  // runs 0..11 for same-device cases and 12..23 across devices, e.g. src0 and dst0 for file over
  // nothing.
  int n = 0;
  for (const bool across : {false, true}) {
    if (across && !across_available) continue;
    for (const Kind from : sources) {
      for (const Kind to : destinations) {
        const std::string what = std::string(across ? "across devices: " : "") + KindName(from) + " over " +
                                 KindName(to);
        const std::string src = t.Path("/src" + std::to_string(n));
        const std::string dst = (across ? shm.path() : t.root()) + "/dst" + std::to_string(n);
        ++n;
        Make(from, src, "new");
        Make(to, dst, "old");
        auto ok = replaceLocal(src, dst);
        ASSERT_TRUE(ok) << what << ": " << ok.error().message();
        ExpectMade(from, dst, "new", what);
        // symlink_status is used so that a leftover link at the source, even a dangling one, also
        // fails the check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(src))) << what;
        // The test root is checked even in cross-device cases, since the source side may have held
        // a temporary too.
        EXPECT_TRUE(Temporaries(t.root()).empty()) << what;
        if (across) {
          EXPECT_TRUE(Temporaries(shm.path()).empty()) << what;
        }
      }
    }
  }
  // The skip comes last so the same-device cases still run and report their failures.
  if (!across_available) GTEST_SKIP() << "/dev/shm is not another device here; only same-device cases ran";
}

TEST(ReplaceLocal, AFailedCopyAcrossDevicesLeavesBothAsTheyWere) {
  TestDir t;
  ShmDir shm;
  if (shm.path().empty() || sameDevice(t.root(), shm.path())) GTEST_SKIP() << "no second device on /dev/shm";
  const std::string src = t.Path("/src");
  Make(Kind::kTree, src, "new");
  // The pipe inside the source tree makes the cross-device copy fail. The source must stay whole
  // and each destination must keep its old form.
  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0644), 0);
  for (const Kind to : {Kind::kAbsent, Kind::kFile, Kind::kTree}) {
    const std::string dst = shm.path() + "/dst-" + KindName(to);
    Make(to, dst, "old");
    auto ok = replaceLocal(src, dst);
    ASSERT_FALSE(ok) << KindName(to);
    EXPECT_TRUE(ok.error().Is(ErrorKind::kInvalidArgument)) << ok.error().message();
    ExpectMade(Kind::kTree, src, "new", KindName(to));
    ExpectMade(to, dst, "old", KindName(to));
    EXPECT_TRUE(Temporaries(shm.path()).empty()) << KindName(to);
  }
}

TEST(RenameAcrossMount, KeepsModeAndTimesAndRemovesTheSource) {
  TestDir t;
  ShmDir shm;
  if (shm.path().empty() || sameDevice(t.root(), shm.path())) GTEST_SKIP() << "no second device on /dev/shm";
  MakeTree(t.Path("/src"));
  // The whole tree moves across devices; ExpectTree then checks that every mode and time arrived,
  // including the root's own time.
  auto ok = renameAcrossMount(t.Path("/src"), shm.path() + "/dst");
  ASSERT_TRUE(ok) << ok.error().message();
  ExpectTree(shm.path() + "/dst");
  EXPECT_FALSE(fs::exists(t.Path("/src")));

  Write(t.Path("/ro.txt"), "read only");
  ASSERT_EQ(::chmod(t.Path("/ro.txt").c_str(), 0444), 0);
  SetTime(t.Path("/ro.txt"), 1'234'567'890);
  // A 0444 source must still arrive on the other device with its mode and both times, and be gone
  // from the original place.
  ok = moveLocal(t.Path("/ro.txt"), shm.path() + "/ro.txt");
  ASSERT_TRUE(ok) << ok.error().message();
  const struct stat st = Lstat(shm.path() + "/ro.txt");
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'234'567'890);
  EXPECT_EQ(st.st_atim.tv_sec, 1'234'567'890);
  EXPECT_FALSE(fs::exists(t.Path("/ro.txt")));
}

TEST(IsCrossDeviceError, LooksThroughWrapping) {
  // Error::Wrap must not hide the inner EXDEV. Other errnos, and kinds that carry no errno, give
  // false.
  EXPECT_TRUE(isCrossDeviceError(Error::Wrap("move", Error::FromErrno(EXDEV, "rename"))));
  EXPECT_FALSE(isCrossDeviceError(Error::FromErrno(EEXIST)));
  EXPECT_FALSE(isCrossDeviceError(Error(ErrorKind::kNotFound)));
}

}  // namespace
}  // namespace quillon::storage
