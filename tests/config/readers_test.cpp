/*
 * Tests how configuration files are read. The reader is chosen by the file's extension, matched
 * case-sensitively. Each format yields the same tree of values, with keys lowered at every depth.
 * Malformed, oversized, too deep or too large input is refused with a "While parsing config: "
 * message. The search returns the first directory that holds a config file, trying the names in a
 * fixed order within each directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/readers.h"
#include "test_support.h"

namespace quillon::config {
namespace {

using testing::TempDir;

TEST(ConfigFile, ReaderByExtension) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // empty: read fine
  };
  // Formats that are known but have no decoder (ini, hcl, properties) fail with a different
  // message than unknown extensions do. An upper-case extension counts as unknown, and a dot in a
  // directory name is not taken as an extension.
  const std::vector<Case> cases = {
      {"c.json", "{\"Port\": 1}", ""},
      {"c.toml", "Port = 1", ""},
      {"c.yaml", "Port: 1", ""},
      {"c.yml", "Port: 1", ""},
      {"c.env", "PORT=1", ""},
      {"c.dotenv", "PORT=1", ""},
      {"c.ini", "Port=1", "While parsing config: decoder not found for this format"},
      {"c.hcl", "Port=1", "While parsing config: decoder not found for this format"},
      {"c.properties", "", "While parsing config: decoder not found for this format"},
      {"c.JSON", "{}", "Unsupported Config Type \"JSON\""},
      {"noext", "{}", "Unsupported Config Type \"\""},
      {"dir.d/conf", "{}", "Unsupported Config Type \"\""},
      {"c.xml", "<a/>", "Unsupported Config Type \"xml\""},
  };
  for (const auto& c : cases) {
    auto v = ReadConfigFile(dir.Write(c.name, c.content));
    if (c.error.empty()) {
      ASSERT_TRUE(v.has_value()) << c.name << ": " << v.error().message();
      // Every readable format must produce a lowered port key, including dotenv's upper-case PORT.
      const Value* port = v->Find("port");
      ASSERT_NE(port, nullptr) << c.name;
    } else {
      ASSERT_FALSE(v.has_value()) << c.name;
      EXPECT_EQ(v.error().message(), c.error) << c.name;
    }
  }
}

TEST(ConfigFile, SameKeysFromEveryFormat) {
  TempDir dir;
  // Mixed-case keys in JSON, TOML and YAML must give the same lower-case paths and a real bool, so
  // later decoding does not depend on the format.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"c.json", R"({"Listing": {"Hide_Parent_Dir": true}, "Users": [{"UserName": "a"}]})"},
      {"c.toml", "[Listing]\nHIDE_PARENT_DIR = true\n[[Users]]\nUsername = 'a'\n"},
      {"c.yaml", "listing:\n  hide_parent_dir: true\nusers:\n  - USERNAME: a\n"},
  };
  for (const auto& [name, content] : files) {
    auto v = ReadConfigFile(dir.Write(name, content));
    ASSERT_TRUE(v.has_value()) << name << ": " << v.error().message();
    const Value* listing = v->Find("listing");
    ASSERT_NE(listing, nullptr) << name;
    const Value* hide = listing->Find("hide_parent_dir");
    ASSERT_NE(hide, nullptr) << name;
    EXPECT_EQ(hide->kind, Value::Kind::kBool) << name;
    const Value* users = v->Find("users");
    ASSERT_TRUE(users != nullptr && users->IsList() && users->list.size() == 1) << name;
    EXPECT_NE(users->list[0].Find("username"), nullptr) << name;
  }
}

TEST(ConfigFile, RejectsBadInput) {
  TempDir dir;
  // 100000 open brackets must be stopped by a nesting limit instead of unbounded recursion.
  const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_yaml = "a: " + std::string(100000, '[') + std::string(100000, ']');
  // Each line aliases the line above ten times, so g expands to ten to the seventh power copies of
  // x from a few hundred bytes. The item limit must therefore apply to the expanded tree.
  const std::string bomb =
      "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
      "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n";
  std::string many = "{\"a\": [";
  // 150001 flat array items trip the item limit without any deep nesting.
  for (int i = 0; i < 150000; ++i) many += "0,";
  many += "0]}";
  struct Case {
    std::string name;
    std::string content;
    std::string prefix;  // the message begins with this
  };
  // Where the message comes from the underlying parser, only the prefix is checked. A list or
  // scalar root parses fine but is refused because the document must be a mapping.
  const std::vector<Case> cases = {
      {"bad.json", "{\"Port\": ", "While parsing config: "},
      {"list.json", "[1, 2]", "While parsing config: the document must be a mapping"},
      {"bad.toml", "Port = = 1", "While parsing config: "},
      {"bad.yaml", "a: [1, 2\nb: }", "While parsing config: "},
      {"scalar.yaml", "just text", "While parsing config: the document must be a mapping"},
      {"bad.env", "no equals sign", "While parsing config: line 1"},
      {"deep.json", deep_json, "While parsing config: document nests deeper"},
      {"deep.yaml", deep_yaml, "While parsing config: "},
      {"bomb.yaml", bomb, "While parsing config: document holds more than"},
      {"many.json", many, "While parsing config: document holds more than"},
  };
  for (const auto& c : cases) {
    auto v = ReadConfigFile(dir.Write(c.name, c.content));
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_TRUE(v.error().message().starts_with(c.prefix)) << c.name << ": " << v.error().message();
  }
}

TEST(ConfigFile, UnreadablePaths) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("d.json"));
  // A directory with a config name opens, but reading it fails with the system's text for that
  // case.
  auto v = ReadConfigFile(dir.Path("d.json"));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "read " + dir.Path("d.json") + ": Is a directory");

  v = ReadConfigFile(dir.Path("missing.yaml"));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "open " + dir.Path("missing.yaml") + ": No such file or directory");

  // A huge file is refused by its size, without being read.
  const std::string big = dir.Write("big.json", "");
  // 100 << 20 is 100 MiB. truncate extends the empty file to that size without the test writing
  // any data.
  ASSERT_EQ(::truncate(big.c_str(), 100 << 20), 0);
  v = ReadConfigFile(big);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message().find("file is larger than"), std::string::npos) << v.error().message();
}

TEST(ConfigFile, KeysLowerCasedAtEveryDepth) {
  // Keys are lowered inside lists and nested maps, while values such as "/srv/Docs" and "X" keep
  // their case.
  auto v = ReadYaml("Users:\n  - Directories:\n      - Docs: /srv/Docs\n    Name: X\n");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  const Value lowered = LowerKeys(*v);
  const Value& user = lowered.Find("users")->list.at(0);
  EXPECT_EQ(user.Find("name")->s, "X");
  const Value& mount = user.Find("directories")->list.at(0);
  ASSERT_NE(mount.Find("docs"), nullptr);
  EXPECT_EQ(mount.Find("docs")->s, "/srv/Docs");
}

TEST(ConfigFile, YamlScalarsAreTyped) {
  // Quoted scalars stay strings even when they look like bools or numbers, 0x10 reads as the int
  // 16, and ~ reads as null.
  auto v = ReadYaml("a: true\nb: 'true'\nc: 42\nd: 0x10\ne: 1.5\nf: ~\ng: text\nh: \"7\"\n");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->Find("a")->kind, Value::Kind::kBool);
  EXPECT_EQ(v->Find("b")->kind, Value::Kind::kString);
  EXPECT_EQ(v->Find("c")->i, 42);
  EXPECT_EQ(v->Find("d")->i, 16);
  EXPECT_EQ(v->Find("e")->kind, Value::Kind::kFloat);
  EXPECT_TRUE(v->Find("f")->IsNull());
  EXPECT_EQ(v->Find("g")->s, "text");
  EXPECT_EQ(v->Find("h")->kind, Value::Kind::kString);
}

TEST(ConfigFile, DotenvKeyPaths) {
  // Dotenv lines may start with export, and comments and blank lines are skipped. Dots split a key
  // into nested maps, spaces around = are dropped, surrounding quotes are removed, and every value
  // stays a string.
  auto v = ReadDotenv("# comment\nexport Log.Format=json\nLOG.COLORS = 0\nPREFIX=\"/dav\"\n\n");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->Find("log")->Find("format")->s, "json");
  EXPECT_EQ(v->Find("log")->Find("colors")->s, "0");
  EXPECT_EQ(v->Find("prefix")->s, "/dav");
}

TEST(ConfigFile, Search) {
  TempDir a, b;
  a.Write("config.yaml", "");
  b.Write("config.json", "");
  b.Write("config.yaml", "");
  std::filesystem::create_directories(a.Path("config.json"));  // a directory does not count
  // The first directory holding a config file wins, even when a later directory has a name that
  // comes earlier in the order. Within b, json is picked over yaml, and a directory named
  // config.json in a is skipped.
  EXPECT_EQ(FindConfigFile({a.root(), b.root()}), a.Path("config.yaml"));
  EXPECT_EQ(FindConfigFile({b.root(), a.root()}), b.Path("config.json"));
  a.Write("config.ini", "");
  // Adding config.ini to a does not change the pick, since yaml comes before ini.
  EXPECT_EQ(FindConfigFile({a.root(), b.root()}), a.Path("config.yaml"));
  // A directory with no config file gives nullopt rather than an error.
  EXPECT_EQ(FindConfigFile({TempDir().root()}), std::nullopt);
}

TEST(ConfigFile, SearchDirectoriesAreAbsoluteAndDistinct) {
  TempDir dir;
  testing::ScopedCwd cwd(dir.root());
  // The working directory comes first and the fixed system directory second. Every entry must be
  // absolute, and no path may appear twice.
  const auto dirs = SearchDirectories();
  ASSERT_GE(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], std::filesystem::current_path().string());
  EXPECT_EQ(dirs[1], "/etc/quillon");
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    EXPECT_TRUE(dirs[i].starts_with("/"));
    for (std::size_t j = i + 1; j < dirs.size(); ++j) EXPECT_NE(dirs[i], dirs[j]);
  }
}

}  // namespace
}  // namespace quillon::config
