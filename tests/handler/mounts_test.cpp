// Users with named mounts, through the whole pipeline: the synthetic root,
// its read-only parts, moves between mounts, and locks shared with users who
// reach the same files by other names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "handler/pipeline_fixture.h"
#include "storage/volumes.h"

namespace quillon::handler {
namespace {

namespace fs = std::filesystem;
using testing::Basic;
using testing::PipelineTest;

// Exclusive write lock with no owner element. LOCK requests in this file send it as their body.
const std::string kLockBody =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype></D:lockinfo>";

// Reads the whole file in binary mode. A missing file gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The next search starts one byte after the last match, so overlapping matches all count.
int count(std::string_view text, std::string_view what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The constructor fills the scratch tree that every test uses. /unrelated is reached only by the
// plain-directory user in RootLockCannotStopOtherUsers.
class MountsTest : public PipelineTest {
 protected:
  MountsTest() {
    dir.Write("/docs/a.txt", "alpha");
    dir.Write("/docs/sub/b.txt", "beta");
    dir.Write("/media/photo.jpg", "jpeg");
    dir.Write("/unrelated/free.txt", "free");
  }

  // The anonymous default user, over mounts docs and Media.
  void MountDefaultUser() {
    cfg.useDirectories = true;
    // The mount "Media" serves /media. The later 404 for /media shows that the mount name, not the
    // directory name, is the path.
    cfg.Directories = {{"docs", dir.Path("/docs")}, {"Media", dir.Path("/media")}};
  }
};

TEST_F(MountsTest, SyntheticRootInPropfind) {
  MountDefaultUser();
  // Depth 0 of the synthetic root gives one response, dated at the zero instant.
  auto zero = Do("PROPFIND", "/", {{"Depth", "0"}});
  ASSERT_EQ(zero.status, 207) << zero.body;
  EXPECT_EQ(count(zero.body, "<D:response>"), 1) << zero.body;
  EXPECT_NE(zero.body.find("Mon, 01 Jan 0001 00:00:00 GMT"), std::string::npos) << zero.body;

  auto one = Do("PROPFIND", "/", {{"Depth", "1"}});
  ASSERT_EQ(one.status, 207);
  // Three responses: the root plus its two mounts.
  EXPECT_EQ(count(one.body, "<D:response>"), 3) << one.body;
  const auto media = one.body.find("<D:href>/Media/</D:href>");
  const auto docs = one.body.find("<D:href>/docs/</D:href>");
  ASSERT_NE(media, std::string::npos) << one.body;
  ASSERT_NE(docs, std::string::npos) << one.body;
  // "Media" comes before "docs" because 'M' (0x4D) sorts before 'd' (0x64) in byte order.
  EXPECT_LT(media, docs) << "byte order";

  auto all = Do("PROPFIND", "/", {{"Depth", "infinity"}});
  ASSERT_EQ(all.status, 207);
  // Depth infinity goes into the mounts as well.
  for (std::string_view href : {"/docs/a.txt", "/docs/sub/", "/docs/sub/b.txt", "/Media/photo.jpg"}) {
    EXPECT_NE(all.body.find("<D:href>" + std::string(href) + "</D:href>"), std::string::npos) << href;
  }
  EXPECT_EQ(Do("GET", "/Media/photo.jpg").body, "jpeg");
  EXPECT_EQ(Do("PROPFIND", "/media", {{"Depth", "0"}}).status, 404) << "mount names are case-sensitive";
}

TEST_F(MountsTest, RootAndMountTopsAreReadOnly) {
  MountDefaultUser();
  struct Case {
    std::string label, method, target;
    testing::HeaderList headers;
    std::string body;
    int want;
  };
  // A write to the root itself gets 403. A new name directly under the root gets 409, since no
  // mount holds it. MKCOL or DELETE of a mount top gets 405. Moves that touch a mount top get 403.
  const Case cases[] = {
      {"put at the root", "PUT", "/", {}, "x", 403},
      {"put a new root member", "PUT", "/new.txt", {}, "x", 409},
      {"mkcol at the root", "MKCOL", "/newmount", {}, "", 409},
      {"mkcol a mount top", "MKCOL", "/docs", {}, "", 405},
      {"delete the root", "DELETE", "/", {}, "", 403},
      {"delete a mount top", "DELETE", "/docs", {}, "", 405},
      {"move a mount top", "MOVE", "/docs", {{"Destination", "/Media/docs"}}, "", 403},
      {"move onto a mount top", "MOVE", "/docs/sub", {{"Destination", "/Media"}, {"Overwrite", "T"}}, "", 403},
      {"copy onto a mount top", "COPY", "/docs/a.txt", {{"Destination", "/Media"}}, "", 409},
      {"lock under no mount", "LOCK", "/nope/x", {}, kLockBody, 409},
      {"lock the root", "LOCK", "/", {}, kLockBody, 403},
      {"lock the root, depth 0", "LOCK", "/", {{"Depth", "0"}}, kLockBody, 403},
      {"proppatch the root", "PROPPATCH", "/", {}, "", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Do(c.method, c.target, c.headers, c.body).status, c.want) << c.label;
  }
  // After every refused request, the files are unchanged and no moved copy exists under /media.
  EXPECT_EQ(readFile(dir.Path("/docs/a.txt")), "alpha");
  EXPECT_EQ(readFile(dir.Path("/docs/sub/b.txt")), "beta");
  EXPECT_EQ(readFile(dir.Path("/media/photo.jpg")), "jpeg");
  EXPECT_FALSE(fs::exists(dir.Path("/media/docs")));
  EXPECT_FALSE(fs::exists(dir.Path("/media/sub")));

  // Inside the mounts everything is writable.
  EXPECT_EQ(Do("PUT", "/docs/new.txt", {}, "new").status, 201);
  EXPECT_EQ(Do("MKCOL", "/Media/album").status, 201);
  EXPECT_EQ(Do("DELETE", "/docs/sub").status, 204);
  EXPECT_EQ(readFile(dir.Path("/docs/new.txt")), "new");
}

// OPTIONS shows the synthetic root and the mount tops as collections, and a
// partial update works inside a mount only.
TEST_F(MountsTest, OptionsAndPartialUpdates) {
  MountDefaultUser();
  // Neither list has GET or PUT for collections. The missing list offers only the methods that can
  // create the name.
  const std::string collection = "OPTIONS, LOCK, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND";
  const std::string missing = "OPTIONS, LOCK, PUT, MKCOL, PATCH";
  const testing::HeaderList append = {{"Content-Type", "application/x-sabredav-partialupdate"},
                                      {"X-Update-Range", "append"}};
  struct Case {
    std::string target;
    std::string allow;
    int patch;
    std::string message;  // of the PATCH reply, without its line feed; "" to skip
  };
  // Only /docs/a.txt is an existing file, so it is the only target whose append succeeds.
  const Case cases[] = {
      {"/", collection, 403, "the root of the mounts is read-only and cannot be locked"},
      {"/docs", collection, 405, "cannot update a collection"},
      {"/docs/sub", collection, 405, "cannot update a collection"},
      {"/docs/a.txt", "", 204, ""},
      {"/new.txt", missing, 409, "file does not exist"},
      {"/nope/x", missing, 409, "file does not exist"},
      {"/docs/nodir/x", missing, 409, ""},
  };
  for (const auto& c : cases) {
    auto options = Do("OPTIONS", c.target);
    EXPECT_EQ(options.status, 200) << c.target;
    if (!c.allow.empty()) {
      EXPECT_EQ(options.headers.Get("Allow"), c.allow) << c.target;
    }
    auto patched = Do("PATCH", c.target, append, "+");
    EXPECT_EQ(patched.status, c.patch) << c.target;
    if (!c.message.empty()) {
      EXPECT_EQ(patched.body, c.message + "\n") << c.target;
    }
  }
  // A file inside a mount gets the full method list, including PATCH.
  EXPECT_EQ(Do("OPTIONS", "/docs/a.txt").headers.Get("Allow"),
            "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT, PATCH");
  // A PUT with Content-Range writes "JP" over bytes 0 and 1 of "jpeg", which gives "JPeg". The
  // file already exists, so the answer is 204.
  EXPECT_EQ(Do("PUT", "/Media/photo.jpg", {{"Content-Range", "bytes 0-1/*"}}, "JP").status, 204);
  // The append case added "+" to "alpha".
  EXPECT_EQ(readFile(dir.Path("/docs/a.txt")), "alpha+");
  EXPECT_EQ(readFile(dir.Path("/media/photo.jpg")), "JPeg");
  // The failed PATCH under a missing parent must not create that parent.
  EXPECT_FALSE(fs::exists(dir.Path("/docs/nodir")));
}

// A depth-infinity lock of the root would be an ancestor of every lock name on
// the server; it is refused, so other users' directories stay writable.
TEST_F(MountsTest, RootLockCannotStopOtherUsers) {
  // Users are added on top of the default user and sent with Basic credentials. MakeUser copies
  // cfg's permissions, and the mounts and directory are then set per user.
  cfg.Users.push_back(MakeUser("mounts", "pm"));
  cfg.Users.back().useDirectories = true;
  cfg.Users.back().Directories = {{"docs", dir.Path("/docs")}};
  cfg.Users.push_back(MakeUser("other", "po"));
  cfg.Users.back().Directory = dir.Path("/unrelated");
  EXPECT_EQ(Do("LOCK", "/", {{"Authorization", Basic("mounts", "pm")}}, kLockBody).status, 403);
  // For "other", /free.txt is /unrelated/free.txt, which already exists, so the PUT answers 204
  // rather than 201.
  EXPECT_EQ(Do("PUT", "/free.txt", {{"Authorization", Basic("other", "po")}}, "x").status, 204);
  EXPECT_EQ(Do("LOCK", "/free.txt", {{"Authorization", Basic("other", "po")}}, kLockBody).status, 200);
}

// The file keeps its inode after the move, which shows it was renamed and not copied.
TEST_F(MountsTest, MoveBetweenMountsOnOneVolumeIsARename) {
  MountDefaultUser();
  struct stat before {};
  ASSERT_EQ(::stat(dir.Path("/docs/a.txt").c_str(), &before), 0);
  ASSERT_EQ(Do("MOVE", "/docs/a.txt", {{"Destination", "/Media/a.txt"}}).status, 201);
  struct stat after {};
  ASSERT_EQ(::stat(dir.Path("/media/a.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(dir.Path("/docs/a.txt")));
}

TEST_F(MountsTest, MoveBetweenVolumesCopiesThenRemoves) {
  storage::ShmDir shm;
  // The test needs a second device. It is skipped when /dev/shm is missing or on the same device
  // as the scratch directory.
  if (shm.path().empty() || storage::sameDevice(shm.path(), dir.root())) {
    GTEST_SKIP() << "no second device on /dev/shm";
  }
  const std::string fast = shm.path() + "/fast";
  fs::create_directories(fast + "/tree/sub");
  std::ofstream(fast + "/tree/sub/f.txt") << "file";
  fs::create_symlink("sub/f.txt", fast + "/tree/link");
  ASSERT_EQ(::chmod((fast + "/tree/sub/f.txt").c_str(), 0640), 0);
  const timespec times[2] = {{1'234'567'890, 0}, {1'234'567'890, 0}};
  // Access and modification times are both set to a fixed second, so the copy can be checked for
  // keeping the mtime.
  ASSERT_EQ(::utimensat(AT_FDCWD, (fast + "/tree/sub/f.txt").c_str(), times, 0), 0);
  cfg.useDirectories = true;
  cfg.Directories = {{"fast", fast}, {"docs", dir.Path("/docs")}};

  ASSERT_EQ(Do("MOVE", "/fast/tree", {{"Destination", "/docs/tree"}}).status, 201);
  EXPECT_FALSE(fs::exists(fast + "/tree"));
  EXPECT_EQ(readFile(dir.Path("/docs/tree/sub/f.txt")), "file");
  // The symlink arrives as a link with the same target text, not as a copy of the file.
  EXPECT_EQ(fs::read_symlink(dir.Path("/docs/tree/link")), "sub/f.txt");
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("/docs/tree/sub/f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'234'567'890);

  // A named pipe stops the move back; the source stays and nothing is left.
  ASSERT_EQ(::mkfifo(dir.Path("/docs/tree/pipe").c_str(), 0644), 0);
  // The move back is refused with 403.
  EXPECT_EQ(Do("MOVE", "/docs/tree", {{"Destination", "/fast/tree"}}).status, 403);
  EXPECT_TRUE(fs::is_fifo(dir.Path("/docs/tree/pipe")));
  EXPECT_EQ(readFile(dir.Path("/docs/tree/sub/f.txt")), "file");
  // The fast mount is empty afterwards, so no partly copied tree is left at the destination.
  EXPECT_TRUE(fs::is_empty(fast));
}

// Three ways to reach /docs/a.txt: a mount user, a second mount user whose
// mount has another name, and a user of the plain directory.
TEST_F(MountsTest, LocksGuardFilesAcrossUsers) {
  // Each user reaches /docs/a.txt by a different path and moves it to a different place, as listed
  // in Who.
  cfg.Users.push_back(MakeUser("m1", "p1"));
  cfg.Users.back().useDirectories = true;
  cfg.Users.back().Directories = {{"docs", dir.Path("/docs")}};
  cfg.Users.push_back(MakeUser("m2", "p2"));
  cfg.Users.back().useDirectories = true;
  cfg.Users.back().Directories = {{"papers", dir.Path("/docs")}, {"Media", dir.Path("/media")}};
  cfg.Users.push_back(MakeUser("plain", "p3"));
  cfg.Users.back().Directory = dir.Path("/docs");
  struct Who {
    std::string auth, path, dest;
  };
  const Who m1{Basic("m1", "p1"), "/docs/a.txt", "/docs/moved.txt"};
  const Who m2{Basic("m2", "p2"), "/papers/a.txt", "/Media/moved.txt"};
  const Who plain{Basic("plain", "p3"), "/a.txt", "/moved.txt"};

  // Two rounds: m1 holds the lock against m2 and plain, then plain holds it against m1 and m2.
  for (const auto& [holder, others] : {std::pair{m1, std::vector{m2, plain}}, std::pair{plain, std::vector{m1, m2}}}) {
    auto locked = Do("LOCK", holder.path, {{"Authorization", holder.auth}, {"Depth", "0"}}, kLockBody);
    ASSERT_EQ(locked.status, 200) << holder.path << locked.body;
    // The Lock-Token value is used as is: wrapped in parentheses for If, and sent back unchanged
    // for UNLOCK.
    const std::string token(locked.headers.Get("Lock-Token"));
    ASSERT_FALSE(token.empty());
    for (const auto& o : others) {
      const testing::HeaderList auth = {{"Authorization", o.auth}};
      // Every other user is refused with 423, whatever name they use for the file.
      EXPECT_EQ(Do("LOCK", o.path, {{"Authorization", o.auth}, {"Depth", "0"}}, kLockBody).status, 423) << o.path;
      EXPECT_EQ(Do("PUT", o.path, auth, "x").status, 423) << o.path;
      EXPECT_EQ(Do("DELETE", o.path, auth).status, 423) << o.path;
      EXPECT_EQ(Do("MOVE", o.path, {{"Authorization", o.auth}, {"Destination", o.dest}}).status, 423) << o.path;

      // A refresh reports the root in the refreshing user's own names.
      auto refreshed = Do("LOCK", o.path, {{"Authorization", o.auth}, {"If", "(" + token + ")"}});
      // A refresh by a non-holder who has the token succeeds.
      ASSERT_EQ(refreshed.status, 200) << o.path << refreshed.body;
      EXPECT_NE(refreshed.body.find("<D:href>" + o.path + "</D:href>"), std::string::npos) << refreshed.body;
    }
    // None of the refused writes changed the file.
    EXPECT_EQ(readFile(dir.Path("/docs/a.txt")), "alpha");

    EXPECT_EQ(Do("UNLOCK", holder.path, {{"Authorization", holder.auth}, {"Lock-Token", token}}).status, 204);
    for (const auto& o : others) {
      // Writing "alpha" back keeps the content the same, so the next round's check still holds.
      EXPECT_EQ(Do("PUT", o.path, {{"Authorization", o.auth}}, "alpha").status, 204) << o.path;
    }
    EXPECT_EQ(Do("PUT", holder.path, {{"Authorization", holder.auth}}, "alpha").status, 204);
  }
}

}  // namespace
}  // namespace quillon::handler
