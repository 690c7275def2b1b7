/*
 * Checks the conversions that turn loosely typed config values from any reader into booleans,
 * integers, text, text lists and permissions, along with the exact text of each failure. It also
 * checks how the directories setting is decoded into named mounts. Strings are parsed strictly,
 * other scalar kinds convert by fixed rules, and lists or maps are refused where a scalar is
 * needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/convert.h"
#include "config/directory_mounts.h"
#include "config/readers.h"

namespace quillon::config {
namespace {

// Parses a YAML document "v: <text>" and returns the value of v.
Value Yaml(const std::string& text) {
  // Wrapping the text under a key lets any YAML form, whether scalar, list, map or null, be read
  // as a document that is a mapping. The keys are lowered so the lookup uses "v", and a missing
  // key gives a default Value.
  auto doc = ReadYaml("v: " + text);
  EXPECT_TRUE(doc.has_value()) << text;
  return LowerKeys(*doc).Find("v") ? *LowerKeys(*doc).Find("v") : Value{};
}

TEST(Conversions, Bool) {
  // Only these exact spellings parse. Other common words and leading spaces are refused, and the
  // empty string counts as false.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ToBool(Value::String(t)), true) << t;
  for (const char* t : {"", "0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ToBool(Value::String(t)), false) << t;
  // A nonzero int, here 2, converts to true.
  EXPECT_EQ(ToBool(Value::Int(2)), true);
  EXPECT_EQ(ToBool(Value::Bool(true)), true);
  for (const char* t : {"yes", "on", " true"}) {
    auto b = ToBool(Value::String(t));
    ASSERT_FALSE(b.has_value()) << t;
    EXPECT_EQ(b.error().message(), "cannot parse '" + std::string(t) + "' as bool");
  }
  EXPECT_FALSE(ToBool(Value::List()).has_value());
}

TEST(Conversions, Int) {
  // A prefix chooses the base: 0x is hex, 0o or a leading 0 is octal, 0b is binary. Empty text is
  // 0, and the whole int64 range parses.
  const std::vector<std::pair<std::string, std::int64_t>> ok = {
      {"8080", 8080}, {"", 0},        {"0x1F", 31},  {"0o17", 15}, {"017", 15},
      {"0b101", 5},   {"-12", -12},   {"+7", 7},     {"0", 0},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& [t, want] : ok) EXPECT_EQ(ToInt(Value::String(t)), want) << t;
  // "089" fails because its leading 0 makes it octal, and 8 and 9 are not octal digits. One past
  // INT64_MAX overflows and is refused rather than wrapped.
  for (const char* t : {"abc", "12abc", "0x", "1.5", "9223372036854775808", "089", "--1"}) {
    auto i = ToInt(Value::String(t));
    ASSERT_FALSE(i.has_value()) << t;
    EXPECT_EQ(i.error().message(), "cannot parse '" + std::string(t) + "' as int");
  }
  // A float drops its fraction, so 7.9 gives 7. A float outside the int64 range is an error.
  EXPECT_EQ(ToInt(Value::Float(7.9)), 7);
  EXPECT_EQ(ToInt(Value::Bool(true)), 1);
  EXPECT_FALSE(ToInt(Value::Float(1e300)).has_value());
  EXPECT_FALSE(ToInt(Value::Map()).has_value());
}

TEST(Conversions, Text) {
  // Booleans become "1" and "0", and a whole float prints with no decimal point.
  EXPECT_EQ(ToText(Value::Bool(true)), "1");
  EXPECT_EQ(ToText(Value::Bool(false)), "0");
  EXPECT_EQ(ToText(Value::Int(-5)), "-5");
  EXPECT_EQ(ToText(Value::Float(1.5)), "1.5");
  EXPECT_EQ(ToText(Value::Float(3)), "3");
  auto bad = ToText(Value::List());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "expected type 'string', got unconvertible type 'list'");
}

TEST(Conversions, TextList) {
  using L = std::vector<std::string>;
  // Text splits on every comma with no trimming, so the space before b stays and an empty field
  // survives. Empty text gives no items at all.
  EXPECT_EQ(ToTextList(Value::String("a, b")), (L{"a", " b"}));
  EXPECT_EQ(ToTextList(Value::String("")), L{});
  EXPECT_EQ(ToTextList(Value::String("a,,b")), (L{"a", "", "b"}));
  // Each list item goes through the text conversion, so true becomes "1". An empty map gives an
  // empty list, but a map with entries is refused, and so is a list inside a list.
  EXPECT_EQ(ToTextList(Yaml("[x, 2, true]")), (L{"x", "2", "1"}));
  EXPECT_EQ(ToTextList(Value::Int(3)), L{"3"});
  EXPECT_EQ(ToTextList(Value::Map()), L{});
  EXPECT_FALSE(ToTextList(Yaml("{a: b}")).has_value());
  EXPECT_FALSE(ToTextList(Yaml("[[a]]")).has_value());
}

TEST(Conversions, Permissions) {
  // The text form uses one letter per permission. The map form names each permission, and delete:
  // 1 counts as set.
  EXPECT_EQ(ToPermissions(Value::String("cr")), (auth::Permissions{.Create = true, .Read = true}));
  EXPECT_EQ(ToPermissions(Yaml("{read: true, delete: 1}")), (auth::Permissions{.Read = true, .Delete = true}));
  auto bad = ToPermissions(Value::String("rx"));
  ASSERT_FALSE(bad.has_value());
  // The error quotes the letter that was not recognised.
  EXPECT_EQ(bad.error().message(), "invalid permission: 'x'");
  EXPECT_FALSE(ToPermissions(Value::Int(3)).has_value());
}

TEST(DirectoriesForms, Decode) {
  struct Case {
    std::string yaml;
    DirectoryMounts want;
    std::string error;  // empty: success
  };
  // Comma text and bare list paths get an empty name at this stage. The helper lowers keys, so a
  // single-key entry is named by its lowered key, while a Name value keeps its case.
  const std::vector<Case> cases = {
      {"~", {}, ""},
      {"''", {}, ""},
      {"'/a, /b'", {{"", "/a"}, {"", "/b"}}, ""},
      {"' /a ,, /b ,'", {{"", "/a"}, {"", "/b"}}, ""},
      {"[]", {}, ""},
      {"[/a, /b]", {{"", "/a"}, {"", "/b"}}, ""},
      {"[{Docs: /srv/docs}]", {{"docs", "/srv/docs"}}, ""},
      {"[{Name: Docs, Path: /srv/docs}]", {{"Docs", "/srv/docs"}}, ""},
      {"[{path: /srv/docs}]", {}, "invalid directories: explicit mount objects must define name and path"},
      {"[{name: a, path: /x, extra: 1}]", {}, "invalid directories: explicit mount objects must define name and path"},
      {"[{name: a, path: 5}]", {}, "invalid directories: explicit mount objects must define name and path"},
      {"[{a: /x, b: /y}]", {}, "invalid directories: mapped mount entries must have exactly one key"},
      {"[{}]", {}, "invalid directories: mapped mount entries must have exactly one key"},
      {"[{a: [x]}]", {}, "invalid directories: mapped mount paths must be strings"},
      {"[{1: /x}]", {}, "invalid directories: mount keys must be strings"},
      {"[5]", {}, "invalid directories: unsupported mount entry int"},
      {"[[/a]]", {}, "invalid directories: unsupported mount entry list"},
      {"5", {}, "invalid directories: unsupported value int"},
      {"true", {}, "invalid directories: unsupported value bool"},
      {"{a: /x}", {}, "invalid directories: unsupported value map"},
  };
  // Every failure carries the "invalid directories: " prefix and names the kind of the offending
  // value, such as int, list, bool or map.
  for (const auto& c : cases) {
    auto m = decodeDirectoryMounts(Yaml(c.yaml));
    if (c.error.empty()) {
      ASSERT_TRUE(m.has_value()) << c.yaml << ": " << m.error().message();
      EXPECT_EQ(*m, c.want) << c.yaml;
    } else {
      ASSERT_FALSE(m.has_value()) << c.yaml;
      EXPECT_EQ(m.error().message(), c.error) << c.yaml;
    }
  }
}

}  // namespace
}  // namespace quillon::config
