/*
 * Tests path and regex rules. This covers cleanPath and parentCollection normalisation, Validate's
 * messages and path rewriting, and CompileRegex errors. It also covers how Matches and
 * matchesCollection treat prefixes, trailing slashes and folding, and the decisions made by
 * Allowed for whole requests and by allowedAt for one path. Rules are built through Validate and
 * shared as const pointers. The decision cases show that a later matching rule overrides an
 * earlier one and the user's own flags, and that a path matched only as a collection is judged at
 * its parent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/permissions.h"

namespace quillon::auth {
namespace {

constexpr Permissions kNone{};
constexpr Permissions kR{.Read = true};
constexpr Permissions kCRUD{.Create = true, .Read = true, .Update = true, .Delete = true};

// Unlike the text-based helpers, this takes Permissions directly.
RulePtr PathRule(std::string path, Permissions p) {
  Rule r;
  r.Path = std::move(path);
  r.Permissions = p;
  EXPECT_TRUE(r.Validate().has_value());
  return std::make_shared<const Rule>(std::move(r));
}

RulePtr RegexRule(const std::string& re, Permissions p) {
  Rule r;
  // The pattern must compile, because the result is dereferenced unchecked.
  r.Regex = *CompileRegex(re);
  r.Permissions = p;
  EXPECT_TRUE(r.Validate().has_value());
  return std::make_shared<const Rule>(std::move(r));
}

TEST(CleanPath, Normalises) {
  // Normalisation adds a leading slash, collapses repeated slashes and "." segments, and keeps a
  // trailing slash. ".." drops the segment before it and never climbs above the root. A final "."
  // or ".." leaves a trailing slash, so "/a/b/.." becomes "/a/".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b", "/a/b"},   {"/a//b/", "/a/b/"}, {"/a/./b/.", "/a/b/"}, {"/a/b/..", "/a/"},
      {"/../x", "/x"},   {"", "/"},           {"/", "/"},            {"docs/", "/docs/"},
      {"..", "/"},       {"/a/..", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(ParentCollection, Examples) {
  // The result is always a collection ending in '/'. "/a/b/c" and "/a/b/" both go up one level.
  // The root and the empty path give "/", which is the fixed point that stops any climb.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/c", "/a/b/"}, {"/a/b/", "/a/"}, {"/a", "/"}, {"/", "/"}, {"", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parentCollection(in), want) << in;
}

TEST(RuleValidate, Messages) {
  Rule neither;
  // A rule must set exactly one of Path or Regex.
  EXPECT_EQ(neither.Validate().error().message(), "invalid rule: must either define a path of a regex");
  Rule both;
  both.Path = "/x";
  both.Regex = *CompileRegex("x");
  EXPECT_EQ(both.Validate().error().message(), "invalid rule: cannot define both regex and path");
  Rule relative;
  relative.Path = "docs/";
  // A relative path is accepted and rewritten in place with a leading slash.
  ASSERT_TRUE(relative.Validate().has_value());
  EXPECT_EQ(relative.Path, "/docs/");
}

TEST(CompileRegex, RejectsBadPattern) {
  auto re = CompileRegex("(");
  ASSERT_FALSE(re.has_value());
  // Only the fixed prefix is checked, because the rest of the text comes from the regex engine.
  EXPECT_TRUE(re.error().message().starts_with("error parsing regexp: ")) << re.error().message();
}

TEST(RuleMatching, Matches) {
  // The two adjacent literals keep "e" apart from the following escape.
  const std::string decomposed = "/caf" "e\xCC\x81/x";   // e + combining acute
  const std::string precomposed = "/caf\xC3\xA9/";      // é
  struct Case {
    RulePtr rule;
    std::string path;
    bool ci;
    bool want;
  };
  // A path rule matches by plain string prefix, so "/doc" also covers "/docs" and "/doc.txt",
  // while "/doc/" requires the slash. With ci set, case differences match, and the precomposed and
  // decomposed spellings match each other only when folded. A regex is searched anywhere in the
  // path unless anchored. Under ci the path is lower-cased before the search, which is why
  // "^/docs/" finds "/DOCS/a".
  const std::vector<Case> cases = {
      {PathRule("/doc", kNone), "/doc", false, true},
      {PathRule("/doc", kNone), "/doc/a", false, true},
      {PathRule("/doc", kNone), "/docs", false, true},
      {PathRule("/doc", kNone), "/doc.txt", false, true},
      {PathRule("/doc/", kNone), "/doc/", false, true},
      {PathRule("/doc/", kNone), "/doc", false, false},
      {PathRule("/Docs/", kNone), "/docs/a", false, false},
      {PathRule("/Docs/", kNone), "/docs/a", true, true},
      {PathRule("/Docs/", kNone), "/DOCS/a", true, true},
      {PathRule(precomposed, kNone), decomposed, false, false},
      {PathRule(precomposed, kNone), decomposed, true, true},
      {RegexRule("\\.secret$", kNone), "/a/b.secret", false, true},
      {RegexRule("\\.secret$", kNone), "/a/b.secret/c", false, false},
      {RegexRule("secret", kNone), "/topsecret/x", false, true},
      {RegexRule("^/docs/", kNone), "/DOCS/a", false, false},
      {RegexRule("^/docs/", kNone), "/DOCS/a", true, true},
      // The expression itself is never folded.
      {RegexRule("^/DOCS/", kNone), "/docs/a", true, false},
  };
  for (const auto& c : cases) {
    // A regex rule has an empty Path, so the pattern names it in failure messages.
    const std::string name = c.rule->Regex ? c.rule->Regex->pattern() : c.rule->Path;
    EXPECT_EQ(c.rule->Matches(c.path, c.ci), c.want) << name << " ~ " << c.path << " ci=" << c.ci;
  }
}

TEST(RuleMatching, MatchesCollection) {
  struct Case {
    RulePtr rule;
    std::string path;
    bool ci;
    bool want;
  };
  // A collection match means the path equals a path rule with the rule's trailing slash removed. A
  // path already ending in '/' never collection-matches, and neither does a rule without a
  // trailing slash, the root rule or any regex rule. Case still needs ci.
  const std::vector<Case> cases = {
      {PathRule("/doc/", kNone), "/doc", false, true},
      {PathRule("/doc/", kNone), "/doc/", false, false},
      {PathRule("/doc", kNone), "/doc", false, false},
      {PathRule("/Doc/", kNone), "/doc", false, false},
      {PathRule("/Doc/", kNone), "/doc", true, true},
      {PathRule("/", kNone), "", false, false},
      {PathRule("/", kNone), "/", false, false},
      {RegexRule("^/doc/$", kNone), "/doc", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.rule->matchesCollection(c.path, c.ci), c.want) << c.rule->Path << " vs " << c.path;
}

// Folding also works on a rule that never went through Validate.
TEST(RuleMatching, UnvalidatedRuleFoldsOnTheFly) {
  Rule r;
  r.Path = "/Docs/";
  EXPECT_TRUE(r.Matches("/DOCS/x", true));
  EXPECT_TRUE(r.matchesCollection("/DOCS", true));
}

// Decisions over a user's flags and rules, for whole requests.
TEST(AllowedAt, Decisions) {
  struct Case {
    std::string name;
    Permissions own;
    std::vector<RulePtr> rules;
    bool ci;
    std::string method;
    std::string path;
    std::string destination;
    bool exists;
    bool want;
  };
  // The same two rules in both orders show that order, not specificity, decides.
  const auto root_r_private_none = std::vector<RulePtr>{PathRule("/", kR), PathRule("/private/", kNone)};
  const auto private_none_root_r = std::vector<RulePtr>{PathRule("/private/", kNone), PathRule("/", kR)};
  const auto doc_crud = std::vector<RulePtr>{PathRule("/doc/", kCRUD)};
  const auto doc_r = std::vector<RulePtr>{PathRule("/doc/", kR)};
  // "/doc" only collection-matches the "/doc/" rule, so it is judged at its parent "/". With no
  // rule there, the own flags decide: read allows PROPFIND but not PUT or DELETE. The copy and
  // move cases split the work: the destination is judged by its rules for create or update, and
  // the source by its own rules for read, plus delete for MOVE.
  const std::vector<Case> cases = {
      {"later rule wins", kCRUD, root_r_private_none, false, "GET", "/private/x", "", true, false},
      {"swapped rules", kNone, private_none_root_r, false, "GET", "/private/x", "", true, true},
      {"plain prefix", kCRUD, {PathRule("/doc", kNone)}, false, "GET", "/docs/readme", "", true, false},
      {"inside rule collection", kR, doc_crud, false, "PUT", "/doc/x", "", false, true},
      {"rule collection itself", kR, doc_crud, false, "PUT", "/doc/", "", true, true},
      {"collection match needs parent: put", kR, doc_crud, false, "PUT", "/doc", "", true, false},
      {"collection match needs parent: delete", kR, doc_crud, false, "DELETE", "/doc", "", true, false},
      {"collection match needs parent: propfind", kR, doc_crud, false, "PROPFIND", "/doc", "", true, true},
      {"collection with slash", kNone, doc_r, false, "PROPFIND", "/doc/", "", true, true},
      {"collection without slash", kNone, doc_r, false, "PROPFIND", "/doc", "", true, false},
      {"nested collection match climbs", kNone,
       {PathRule("/", kR), PathRule("/a/", kR), PathRule("/a/b/", kR)}, false, "GET", "/a/b", "", true, true},
      {"regex denies", kCRUD, {RegexRule("\\.secret$", kNone)}, false, "GET", "/a/b.secret", "", true, false},
      {"regex leaves others", kCRUD, {RegexRule("\\.secret$", kNone)}, false, "GET", "/a/b.secret/c", "", true, true},
      {"case-insensitive", kNone, {PathRule("/Docs/", kR)}, true, "GET", "/DOCS/a", "", true, true},
      {"case-sensitive", kNone, {PathRule("/Docs/", kR)}, false, "GET", "/DOCS/a", "", true, false},
      {"copy needs create at new destination", kR, {PathRule("/out/", {.Update = true})}, false, "COPY", "/a",
       "/out/a", false, false},
      {"copy may overwrite with update", kR, {PathRule("/out/", {.Update = true})}, false, "COPY", "/a", "/out/a",
       true, true},
      {"copy source judged by its own rules", kNone, {PathRule("/out/", {.Create = true})}, false, "COPY", "/a",
       "/out/a", false, false},
      {"move to allowed destination", {.Read = true, .Delete = true}, {PathRule("/out/", kCRUD)}, false, "MOVE",
       "/a", "/out/b", false, true},
      {"move without read", {.Delete = true}, {PathRule("/out/", kCRUD)}, false, "MOVE", "/a", "/out/b", false,
       false},
  };
  for (const auto& c : cases) {
    const RequestTarget req{.method = c.method, .path = c.path, .destination = c.destination};
    // The same existence answer serves both the source and the destination.
    const ExistsFn exists = [&](std::string_view) { return c.exists; };
    EXPECT_EQ(Allowed(c.rules, c.own, c.ci, req, exists), c.want) << c.name;
  }
}

TEST(AllowedAt, DestinationFirst) {
  // A denied destination means the source is never examined.
  std::vector<std::string> asked;
  // Records every path whose existence is asked about.
  const ExistsFn exists = [&](std::string_view p) {
    asked.emplace_back(p);
    return false;
  };
  const std::vector<RulePtr> rules = {PathRule("/out/", kNone)};
  const RequestTarget req{.method = "COPY", .path = "/a", .destination = "/out/a"};
  std::vector<std::string> tested;
  EXPECT_FALSE(Allowed(rules, kCRUD, false, req, exists));
  // The single query is for the destination, where COPY decides between create and update.
  EXPECT_EQ(asked, std::vector<std::string>{"/out/a"});
}

TEST(AllowedAt, RootCollectionMatchEnds) {
  // parentCollection("/") is "/", so a collection match reaching the root
  // falls back to the user's own flags instead of looping.
  const std::vector<RulePtr> rules = {PathRule("/x/", kR)};
  int calls = 0;
  const PermissionTest test = [&](const Permissions& p) {
    ++calls;
    return p.Read;
  };
  // "/x" only collection-matches "/x/", so the decision climbs to "/". No rule applies there, so
  // the own flags decide: none denies and read allows.
  EXPECT_FALSE(allowedAt(rules, kNone, false, "/x", test));
  EXPECT_TRUE(allowedAt(rules, kR, false, "/x", test));
}

}  // namespace
}  // namespace quillon::auth
