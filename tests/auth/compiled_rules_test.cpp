// Prepared rules decide exactly as the rules themselves, for every kind of
// rule, path and folding.

#include "auth/compiled_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::auth {
namespace {

// Validate may rewrite the rule, for example by adding a leading slash to a relative path. So it
// runs before the rule is frozen behind a shared const pointer.
RulePtr PathRule(std::string path, std::string_view flags) {
  Rule r;
  r.Path = std::move(path);
  EXPECT_TRUE(r.Permissions.UnmarshalText(flags).has_value());
  EXPECT_TRUE(r.Validate().has_value());
  return std::make_shared<const Rule>(std::move(r));
}

RulePtr RegexRule(const std::string& re, std::string_view flags) {
  Rule r;
  // The pattern must compile, because the result is dereferenced without a check.
  r.Regex = *CompileRegex(re);
  EXPECT_TRUE(r.Permissions.UnmarshalText(flags).has_value());
  EXPECT_TRUE(r.Validate().has_value());
  return std::make_shared<const Rule>(std::move(r));
}

TEST(CompiledRules, DecideAsTheRulesDo) {
  // Each set stresses one area: no rules, plain paths with a case-differing prefix, regexes
  // including an inline case flag, path and regex rules interleaved so order matters, and nested
  // collections with alternating grants.
  const std::vector<std::pair<const char*, std::vector<RulePtr>>> ruleSets = {
      {"none", {}},
      {"paths", {PathRule("/", "R"), PathRule("/private/", "none"), PathRule("/doc", "CRUD"), PathRule("/Docs/", "R")}},
      {"regexes", {RegexRule(R"(\.secret$)", "none"), RegexRule("^/tmp/", "CRUD"), RegexRule("SECRET", "R"),
                   RegexRule("(?i)thumbs\\.db$", "none")}},
      {"mixed, later wins",
       {RegexRule(R"(\.txt$)", "R"), PathRule("/a/", "none"), RegexRule("^/a/pub", "CR"), PathRule("/a/pub/x/", "D"),
        RegexRule("é", "U")}},
      {"collections on the way up", {PathRule("/a/", "R"), PathRule("/a/b/", "none"), PathRule("/a/b/c/", "CRUD")}},
  };
  // The paths include upper-case variants and several multi-byte UTF-8 spellings of the same word.
  // This lets folding be compared beyond ASCII, and lets paths hit a rule only as a collection
  // without the trailing slash.
  const std::vector<std::string> paths = {
      "/",         "/a",          "/a/",         "/a/b",        "/a/b/c",      "/a/b/c/d",  "/a/pub",
      "/a/pub/x",  "/a/pub/x/y",  "/a/x.txt",    "/private",    "/private/p",  "/PRIVATE/p", "/doc",
      "/docs/a",   "/DOCS/A",     "/x.secret",   "/x.SECRET",   "/tmp/a",      "/TMP/a",    "/Thumbs.db",
      "/caf\xC3\xA9", "/cafe\xCC\x81", "/CAF\xC3\x89", "/d/\xE2\x84\xAA"};
  const std::vector<std::pair<const char*, PermissionTest>> tests = {
      {"create", [](const Permissions& p) { return p.Create; }},
      {"read", [](const Permissions& p) { return p.Read; }},
      {"update", [](const Permissions& p) { return p.Update; }},
      {"delete", [](const Permissions& p) { return p.Delete; }},
  };
  // Covers the full cross product: two sets of own flags, both fold modes, every rule set, every
  // path and every CRUD test.
  for (const auto& own : {Permissions{}, Permissions{.Read = true, .Delete = true}}) {
    for (const bool folded : {false, true}) {
      for (const auto& [setName, rules] : ruleSets) {
        const compiledRules compiled(rules, own, folded);
        for (const auto& path : paths) {
          for (const auto& [testName, test] : tests) {
            // auth::allowedAt decides straight from the rule list. It is the reference that the
            // prepared form must match exactly.
            EXPECT_EQ(compiled.allowedAt(path, test), auth::allowedAt(rules, own, folded, path, test))
                << setName << " folded=" << folded << " own.Read=" << own.Read << " " << testName << " " << path;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillon::auth
