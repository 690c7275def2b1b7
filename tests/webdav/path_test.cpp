#include "webdav/path.h"

#include <gtest/gtest.h>

namespace quillon::webdav {
namespace {

TEST(Path, CleanName) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {"/", "/"},         {"a", "/a"},         {"/a/", "/a"},
      {"//a//b", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/../b", "/b"},   {"/../..", "/"},
      {"a/b/../../..", "/"}, {"/a/b/..", "/a"}, {"/.../x", "/.../x"}, {"/a/..b", "/a/..b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanName(in), want) << in;
}

TEST(Path, Relations) {
  EXPECT_TRUE(IsStrictAncestor("/", "/a"));
  EXPECT_TRUE(IsStrictAncestor("/a", "/a/b"));
  EXPECT_FALSE(IsStrictAncestor("/a", "/a"));
  EXPECT_FALSE(IsStrictAncestor("/a", "/ab"));
  EXPECT_FALSE(IsStrictAncestor("/", "/"));
  EXPECT_EQ(ParentName("/a/b"), "/a");
  EXPECT_EQ(ParentName("/a"), "/");
  EXPECT_EQ(ParentName("/"), "/");
  EXPECT_EQ(BaseName("/a/b"), "b");
  EXPECT_EQ(BaseName("/"), "");
  EXPECT_EQ(JoinName("/a/", "../b"), "/b");
}

}  // namespace
}  // namespace quillon::webdav
