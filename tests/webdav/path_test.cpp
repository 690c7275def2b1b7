/*
 * Checks the pure name helpers: CleanName turns any request path into a rooted name with no empty,
 * dot or dot-dot elements. The ancestry and split helpers are then checked on such cleaned names.
 * The temporary-name helpers must accept only names of the exact shape TemporaryName produces.
 * Each table pairs an input with its expected result and prints the input on failure, so a broken
 * row can be found.
 */
#include "webdav/path.h"

#include <gtest/gtest.h>

#include "webdav/temporary_name.h"

namespace quillon::webdav {
namespace {

TEST(Path, CleanName) {
  // Dot-dot never climbs above the root, so extra ones are dropped. Elements that only contain
  // dots, like ... or ..b, are ordinary names and are kept.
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
  // Ancestry goes by whole element: /a is a string prefix of /ab but not its parent.
  EXPECT_FALSE(IsStrictAncestor("/a", "/ab"));
  EXPECT_FALSE(IsStrictAncestor("/", "/"));
  EXPECT_EQ(ParentName("/a/b"), "/a");
  EXPECT_EQ(ParentName("/a"), "/");
  EXPECT_EQ(ParentName("/"), "/");
  EXPECT_EQ(BaseName("/a/b"), "b");
  EXPECT_EQ(BaseName("/"), "");
  // JoinName cleans its result, so the trailing slash and the dot-dot both collapse: /a/ joined
  // with ../b gives /b.
  EXPECT_EQ(JoinName("/a/", "../b"), "/b");
}

TEST(TemporaryName, OnlyTheServersOwnNamesAreTemporaries) {
  for (const auto kind : {TemporaryKind::kPut, TemporaryKind::kCopy, TemporaryKind::kMove, TemporaryKind::kOld}) {
    const std::string name = TemporaryName(kind);
    EXPECT_TRUE(IsTemporaryName(name)) << name;
    // Two calls with the same kind must differ, so each generated name carries a fresh suffix.
    EXPECT_NE(name, TemporaryName(kind));
  }
  // A valid base is a leading dot, the prefix, a known kind, a dash and exactly twelve lowercase
  // letters or digits. Eleven or thirteen characters, uppercase, extra text before or after, or an
  // unknown kind such as tmp all fail.
  const std::pair<std::string_view, bool> cases[] = {
      {".quillon-put-0123456789ab", true},  {".quillon-old-abcdefghijkl", true},
      {".quillon-put-0123456789a", false},  {".quillon-put-0123456789abc", false},
      {".quillon-put-0123456789AB", false}, {".quillon-put-notes.txt", false},
      {".quillon-tmp-0123456789ab", false}, {"quillon-put-0123456789ab", false},
      {"x.quillon-put-0123456789ab", false},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(IsTemporaryName(base), want) << base;
  // Every path element is checked, not just the last, but an element must match whole, so a
  // trailing .txt or a leading x disqualifies it.
  const std::pair<std::string_view, bool> names[] = {
      {"/.quillon-put-0123456789ab", true}, {"/a/.quillon-copy-0123456789ab/b", true},
      {"/a/x.quillon-copy-0123456789ab/b", false}, {"/a/b", false}, {"/.quillon-put-0123456789ab.txt", false},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(HasTemporaryElement(name), want) << name;
}

}  // namespace
}  // namespace quillon::webdav
