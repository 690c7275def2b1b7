// Rules below a collection hold for requests that act on the whole
// collection, and what a rule hides never shows up.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

#include "handler/pipeline_fixture.h"

namespace quillon::handler {
namespace {

using testing::PipelineTest;

// The body of an exclusive write-lock request, shared by the lock cases below.
const std::string kLockBody =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype></D:lockinfo>";

// No users are configured, so requests need no credentials and only rules apply. /private/ and
// every .secret name are denied entirely. /docs/keep.txt and anything under /dst/sub/ are
// read-only.
class SubtreePipelineTest : public PipelineTest {
 protected:
  SubtreePipelineTest() {
    cfg.Rules = {testing::PathRule("/private/", "none"), testing::RegexRule("\\.secret$", "none"),
                 testing::PathRule("/docs/keep.txt", "R"), testing::PathRule("/dst/sub/", "R")};
    dir.Write("/docs/keep.txt", "keep");
    dir.Write("/docs/free.txt", "free");
    dir.Write("/docs/b.secret", "b");
    dir.Write("/private/p.txt", "p");
    dir.Write("/a.secret", "a");
    dir.Write("/src/y.txt", "y");
    dir.Write("/src/sub/x.txt", "x");
    dir.Write("/mixed/m.txt", "m");
    dir.Write("/mixed/h.secret", "h");
  }

  // Tests whether a path exists on disk, relative to the served directory.
  bool Exists(std::string_view rel) const { return std::filesystem::exists(dir.Path(rel)); }
};

TEST_F(SubtreePipelineTest, CollectionRequestsAreJudgedBelowTheTarget) {
  struct Case {
    std::string label;
    std::string method, target;
    testing::HeaderList headers;
    std::string body;
    int want;
    std::string wantLog;              // "" for none of the refusal lines
    std::vector<std::string> kept;    // still there afterwards
    std::vector<std::string> absent;  // not there afterwards
  };
  // Deleting, moving or deep-locking a collection is refused when any member may not be changed,
  // hidden members included. Moving or copying onto a collection is refused when a member of the
  // destination is protected. A copy is refused when a member it would create falls under a
  // read-only rule, such as /dst/sub/. Depth 0 copies only the collection itself. A permitted copy
  // silently leaves out what the user cannot see.
  const std::vector<Case> cases = {
      {"delete of a collection holding a file that may not be deleted", "DELETE", "/docs/", {}, "", 403,
       "denied by a rule on a descendant", {"/docs/keep.txt", "/docs/free.txt"}, {}},
      {"any spelling of the collection", "DELETE", "/%64ocs//.", {}, "", 403, "denied by a rule on a descendant",
       {"/docs/keep.txt"}, {}},
      {"a hidden member without delete blocks it too", "DELETE", "/mixed", {}, "", 403,
       "denied by a rule on a descendant", {"/mixed/m.txt", "/mixed/h.secret"}, {}},
      {"move takes the protected file along", "MOVE", "/docs", {{"Destination", "/moved"}}, "", 403,
       "denied by a rule on a descendant", {"/docs/keep.txt"}, {"/moved"}},
      {"move onto a collection with a protected member, overwrite or not", "MOVE", "/src",
       {{"Destination", "/docs/"}, {"Overwrite", "T"}}, "", 403, "denied by a rule on the destination collection",
       {"/src/y.txt", "/docs/keep.txt"}, {}},
      {"copy onto it, by another spelling", "COPY", "/src/", {{"Destination", "http://example.com/d%6Fcs//"}}, "", 403,
       "denied by a rule on the destination collection", {"/docs/keep.txt", "/docs/free.txt"}, {"/docs/y.txt"}},
      {"copy whose member may not be created at the destination", "COPY", "/src/", {{"Destination", "/dst/"}}, "",
       403, "denied by a rule under the destination", {}, {"/dst"}},
      {"... unless only the collection is copied", "COPY", "/src/", {{"Destination", "/dst/"}, {"Depth", "0"}}, "",
       201, "", {"/dst"}, {"/dst/sub", "/dst/y.txt"}},
      {"deep lock needs update on every member", "LOCK", "/docs/", {{"Depth", "infinity"}}, kLockBody, 403,
       "denied by a rule on a descendant", {}, {}},
      {"a shallow lock does not look below", "LOCK", "/docs/", {{"Depth", "0"}}, kLockBody, 200, "", {}, {}},
      {"copy leaves behind what the user cannot see", "COPY", "/docs", {{"Destination", "/copied"}}, "", 201, "",
       {"/copied/keep.txt", "/copied/free.txt"}, {"/copied/b.secret"}},
      {"delete of a collection without protected members", "DELETE", "/src/sub/", {}, "", 204, "", {"/src/y.txt"},
       {"/src/sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Counts are taken before each request so each case checks only its own refusal lines.
    const int before = LinesWith("denied by a rule");
    const int beforeWanted = c.wantLog.empty() ? 0 : LinesWith(c.wantLog);
    auto res = Do(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(res.status, c.want);
    if (c.want == 403) {
      // A refusal by rule has an empty body, unlike the 401 replies.
      EXPECT_EQ(res.body, "");
    }
    if (c.wantLog.empty()) {
      EXPECT_EQ(LinesWith("denied by a rule"), before);
    } else {
      EXPECT_EQ(LinesWith(c.wantLog), beforeWanted + 1);
      const auto lines = logs.sink->Lines();
      // Finds the newest line with the wanted text and checks that it records this request's
      // method.
      auto line = std::find_if(lines.rbegin(), lines.rend(),
                               [&](const std::string& l) { return l.find(c.wantLog) != std::string::npos; });
      ASSERT_NE(line, lines.rend());
      EXPECT_NE(line->find("\"method\":\"" + c.method + "\""), std::string::npos) << *line;
      // Exactly one refusal line in all, so no second rule check logged as well.
      EXPECT_EQ(LinesWith("denied by a rule"), before + 1);
    }
    for (const auto& k : c.kept) EXPECT_TRUE(Exists(k)) << k;
    for (const auto& a : c.absent) EXPECT_FALSE(Exists(a)) << a;
  }
}

TEST_F(SubtreePipelineTest, RefusedDeepLockLeavesNoLock) {
  // A deep lock on /docs/ is refused because keep.txt is read-only.
  ASSERT_EQ(Do("LOCK", "/docs/", {{"Depth", "infinity"}}, kLockBody).status, 403);
  // An infinite lock on /docs/ would cover its members.
  EXPECT_EQ(Do("LOCK", "/docs/free.txt", {{"Depth", "0"}}, kLockBody).status, 200);
}

TEST_F(SubtreePipelineTest, UnlistableMemberRefusesTheDelete) {
  // Root can list any directory, so the unlistable case cannot be made.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every directory";
  dir.Write("/src/closed/c.txt", "c");
  // Mode 0 makes the member directory unlistable during the delete, and the mode is restored right
  // after the request.
  ASSERT_EQ(::chmod(dir.Path("/src/closed").c_str(), 0), 0);
  auto res = Do("DELETE", "/src/");
  ::chmod(dir.Path("/src/closed").c_str(), 0755);
  // A member that cannot be listed makes the whole delete refused, with one log line, and nothing
  // is removed.
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(LinesWith("could not authorize subtree"), 1);
  EXPECT_TRUE(Exists("/src/y.txt"));
}

// A link back into the tree would make the copy's walk endless; the check
// and the copy both stop there, and the link becomes an empty collection.
TEST_F(SubtreePipelineTest, CopyOfALinkLoopEnds) {
  // The link points back at /src itself, so following it would enter /src again.
  std::filesystem::create_directory_symlink(".", dir.Path("/src/up"));
  auto res = Do("COPY", "/src/", {{"Destination", "/elsewhere/"}});
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(LinesWith("could not authorize destination descendants"), 0);
  EXPECT_TRUE(Exists("/elsewhere/y.txt"));
  // The copied link becomes an empty directory rather than a nested copy.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("/elsewhere/up")));
  // Deleting does not follow the link, so it has no loop to meet.
  EXPECT_EQ(Do("DELETE", "/src/").status, 204);
  // Files outside /src are untouched by the delete.
  EXPECT_TRUE(Exists("/docs/keep.txt"));
}

TEST_F(SubtreePipelineTest, PropfindNeverShowsWhatRulesHide) {
  // Denied paths must not appear anywhere in the body, not even as hrefs, at one level or all
  // levels.
  for (const std::string depth : {"1", "infinity"}) {
    SCOPED_TRACE(depth);
    auto res = Do("PROPFIND", "/", {{"Depth", depth}});
    ASSERT_EQ(res.status, 207);
    EXPECT_NE(res.body.find("<D:href>/docs/</D:href>"), std::string::npos);
    EXPECT_EQ(res.body.find("private"), std::string::npos) << res.body;
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << res.body;
  }
  // A member hidden by the regex rule is left out, while read-only members are listed.
  auto res = Do("PROPFIND", "/docs/", {{"Depth", "1"}});
  EXPECT_NE(res.body.find("/docs/keep.txt"), std::string::npos);
  EXPECT_EQ(res.body.find("b.secret"), std::string::npos);
  // A collection read without the listing page is a PROPFIND too.
  res = Do("GET", "/", {{"Depth", "infinity"}});
  EXPECT_EQ(res.status, 207);
  EXPECT_EQ(res.body.find("private"), std::string::npos);
}

// Each PROPFIND has its own cache: a change between two requests shows.
TEST_F(SubtreePipelineTest, PropfindSeesChangesMadeBetweenRequests) {
  // free.txt starts as "free", 4 bytes.
  EXPECT_NE(Do("PROPFIND", "/docs/", {{"Depth", "1"}}).body.find("<D:getcontentlength>4</D:getcontentlength>"),
            std::string::npos);
  ASSERT_EQ(Do("PUT", "/docs/free.txt", {}, "longer now").status, 204);
  // After the PUT the same listing must show "longer now", 10 bytes, so nothing from the first
  // request is reused.
  EXPECT_NE(Do("PROPFIND", "/docs/", {{"Depth", "1"}}).body.find("<D:getcontentlength>10</D:getcontentlength>"),
            std::string::npos);
}

}  // namespace
}  // namespace quillon::handler
