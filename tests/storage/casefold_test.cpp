/*
 * Tests three case helpers. foldPath maps paths that differ only in letter case or Unicode
 * composition to one key and leaves other bytes as they are. flipCase swaps the case of the first
 * letter in the last path element that has an opposite case. caseInsensitiveFS probes a store by
 * looking up a path under its case-flipped name. The probe tests build directories in a TestDir
 * and use a symlink to mimic a store that treats both spellings as one file.
 */
#include "common/casefold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "storage/test_dir.h"

namespace quillon::storage {
namespace {

TEST(FoldPath, EquatesCaseAndComposition) {
  struct Case {
    std::string a, b;
  };
  const Case cases[] = {
      {"/Ünïcode/ABC", "/ünïcode/abc"},
      {"/caf\xC3\xA9", "/CAFE\xCC\x81"},  // precomposed vs e + combining acute
      {"/ΣΊΣΥΦΟΣ", "/σίσυφοσ"},
      {"/plain", "/PLAIN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foldPath(c.a), foldPath(c.b)) << c.a << " vs " << c.b;
  }
  // Folding yields the lower-case spelling itself, not just some key shared by both spellings.
  EXPECT_EQ(foldPath("/Ünïcode/ABC"), "/ünïcode/abc");
  EXPECT_NE(foldPath("/a"), foldPath("/b"));
}

TEST(FoldPath, KeepsInvalidBytes) {
  EXPECT_EQ(foldPath("/A\xFF" "B"), "/a\xFF" "b");
  EXPECT_NE(foldPath("/\xFF"), foldPath("/\xFE"));
  using namespace std::string_view_literals;
  // The string_view literal keeps the embedded NUL, which a plain char* literal would cut off, so
  // the fold must carry the NUL and the byte after it through.
  EXPECT_EQ(foldPath("/\xC3\x89\0X"sv), "/\xC3\xA9\0x"sv);
}

TEST(FlipCase, FlipsFirstFlippableLetterOfLastElement) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/srv/Music", "/srv/music"},
      {"/srv/music", "/srv/Music"},
      {"/srv/2024", std::nullopt},
      {"/srv/\xC3\x9F", std::nullopt},            // ß has no simple upper case
      {"/srv/\xC5\xBF" "a", "/srv/\xC5\xBF" "A"},  // ſ does not round-trip
      {"/srv/1a", "/srv/1A"},
      {"/Ab", "/ab"},
      {"/", std::nullopt},
      {"/srv/\xC3\x89t\xC3\xA9", "/srv/\xC3\xA9t\xC3\xA9"},  // Été -> été
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flipCase(c.in), c.want) << c.in;
  }
}

TEST(CaseInsensitiveFS, ProbesTheStore) {
  TestDir tmp;
  tmp.Mkdir("/Data");
  tmp.Mkdir("/1234");
  // A missing path and a name with no letter to flip both report true. Only an existing name whose
  // flipped twin is absent proves that case matters.
  EXPECT_EQ(caseInsensitiveFS(tmp.Path("/missing")), true);
  EXPECT_EQ(caseInsensitiveFS(tmp.Path("/1234")), true);
  EXPECT_EQ(caseInsensitiveFS(tmp.Path("/Data")), false);

  // A sibling that differs only in the flipped letter but is the same file
  // stands in for a case-insensitive store.
  tmp.Mkdir("/Same");
  std::filesystem::create_directory_symlink(tmp.Path("/Same"), tmp.Path("/same"));
  EXPECT_EQ(caseInsensitiveFS(tmp.Path("/Same")), true);

  tmp.Mkdir("/Other");
  tmp.Mkdir("/other");
  EXPECT_EQ(caseInsensitiveFS(tmp.Path("/Other")), false);
}

}  // namespace
}  // namespace quillon::storage
