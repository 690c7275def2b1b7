/*
 * Tests configuration loading end to end: each case writes YAML to c.yaml in a fresh scratch
 * directory that is also the working directory, runs ParseConfig on it, and checks either the
 * exact error message or the finished Config. Relative paths are therefore expected to resolve
 * against that directory, which Cwd() reports. Environment-driven cases set variables through
 * ScopedEnv for the span of one case only. The free tests check mount-name rules, the case-folding
 * probe of backing directories, and how UserPermissions applies its rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/parse.h"
#include "test_support.h"

namespace quillon::config {
namespace {

using testing::EnvVars;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;

// "$2a$10$" is 7 characters plus 53 letters, giving a 60-character hash; the tests cut it short or
// swap its first seven characters to build bad ones.
const std::string kHash = "$2a$10$" + std::string(53, 'a');

// Member order matters: dir_ is built before cwd_ moves into it, and on teardown cwd_ restores the
// old directory before dir_ removes the tree.
class ValidateTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedCwd cwd_{dir_.root()};

  // Every call overwrites the same c.yaml, so a test that parses twice sees only the latest text;
  // the second argument is an empty value.
  Result<Config> Parse(const std::string& yaml) { return ParseConfig(dir_.Write("c.yaml", yaml), {}); }
  std::string Cwd() const { return std::filesystem::current_path().string(); }
};

TEST_F(ValidateTest, Messages) {
  struct Case {
    std::string name;
    std::string yaml;
    EnvVars env;
    std::string error;
  };
  // Each expected message shows the nesting prefixes: a user's errors are wrapped in the user
  // name, and directory or rule errors in "invalid permissions". The "second entry checked before
  // duplicate" case shows that each user is validated before duplicates are looked for. The "env
  // name unset" case unsets its variable explicitly, so the result does not depend on the outer
  // environment.
  const std::vector<Case> cases = {
      {"tls without cert", "TLS: true\nCert: ''\n", {}, "invalid config: Cert must be defined if TLS is activated"},
      {"tls without key", "TLS: true\nKey: ''\n", {}, "invalid config: Key must be defined if TLS is activated"},
      {"hsts yes", "HSTS: 'yes'\n", {}, "invalid config: hsts must be true, false or a header value with max-age"},
      {"hsts blank", "HSTS: ' true'\n", {}, "invalid config: hsts must be true, false or a header value with max-age"},
      {"global empty mount path", "Directories: [{name: a, path: ''}]\n", {},
       "invalid config: invalid permissions: invalid directories: path must be defined"},
      {"user empty mount path", "Users:\n  - {Username: bob, Password: p, Directories: [{name: a, path: ''}]}\n", {},
       "invalid config: invalid user \"bob\": invalid permissions: invalid directories: path must be defined"},
      {"root mount", "Directories: [/]\n", {}, "invalid config: invalid permissions: invalid directories: invalid mount name \"/\""},
      {"slash in name", "Directories: [{name: a/b, path: /x}]\n", {},
       "invalid config: invalid permissions: invalid directories: invalid mount name \"a/b\""},
      {"duplicate mount", "Directories: [/a/docs, /b/docs]\n", {},
       "invalid config: invalid permissions: invalid directories: duplicate mount name \"docs\""},
      {"bad global behaviour", "RulesBehavior: Append\n", {}, "invalid config: invalid rule behavior: Append"},
      {"user behaviour", "Users:\n  - {Username: bob, Password: p, RulesBehavior: Append, Rules: [{Path: /x}]}\n", {},
       "invalid config: invalid user \"bob\": invalid rule behavior: Append"},
      {"empty rule", "Rules: [{Permissions: R}]\n", {},
       "invalid config: invalid permissions: invalid rule: must either define a path of a regex"},
      {"both rule", "Users:\n  - {Username: bob, Password: p, Rules: [{Path: /x, Regex: x}]}\n", {},
       "invalid config: invalid user \"bob\": invalid permissions: invalid rule: cannot define both regex and path"},
      {"no username", "Users:\n  - {Password: p}\n", {}, "invalid config: invalid user: username must be set"},
      {"no password", "Users:\n  - {Username: bob}\n", {}, "invalid config: invalid user \"bob\": password must be set"},
      {"env marker alone", "Users:\n  - {Username: '{env}', Password: p}\n", {},
       "invalid config: invalid user \"{env}\": username environment variable not set"},
      {"env name unset", "Users:\n  - {Username: '{env}QL_TEST_NO_SUCH_USER', Password: p}\n",
       {{"QL_TEST_NO_SUCH_USER", std::nullopt}},
       "invalid config: invalid user \"{env}QL_TEST_NO_SUCH_USER\": username environment variable is empty"},
      {"password env marker alone", "Users:\n  - {Username: bob, Password: '{env}'}\n", {},
       "invalid config: invalid user \"bob\": password environment variable not set"},
      {"password env empty with nopassword", "NoPassword: true\nUsers:\n  - {Username: bob, Password: '{env}QL_TEST_PW'}\n",
       {{"QL_TEST_PW", ""}}, "invalid config: invalid user \"bob\": password environment variable is empty"},
      {"duplicate user", "Users:\n  - {Username: bob, Password: p}\n  - {Username: bob, Password: p}\n", {},
       "invalid config: duplicate username \"bob\""},
      {"duplicate after env", "Users:\n  - {Username: '{env}QL_TEST_U1', Password: p}\n  - {Username: '{env}QL_TEST_U2', Password: p}\n",
       {{"QL_TEST_U1", "amy"}, {"QL_TEST_U2", "amy"}}, "invalid config: duplicate username \"amy\""},
      {"second entry checked before duplicate", "Users:\n  - {Username: bob, Password: p}\n  - {Username: bob}\n", {},
       "invalid config: invalid user \"bob\": password must be set"},
      {"header without footer", "Listing: {Header: '<p>'}\n", {},
       "invalid config: listing: header and footer must both be set, or both left empty"},
      {"missing header file", "Listing: {header_file: nope.html}\n", {},
       "invalid config: failed to read header file: open nope.html: No such file or directory"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case's variables are restored before the next case sets
    // its own.
    ScopedEnv env(c.env);
    auto cfg = Parse(c.yaml);
    ASSERT_FALSE(cfg.has_value()) << c.name;
    EXPECT_EQ(cfg.error().message(), c.error) << c.name;
  }
}

// substr(0, 58) keeps the prefix and 51 letters. In the loop, substr(7) drops "$2a$10$" and keeps
// the 53 letters, so only the marker or the cost changes: "x2a$", cost 03 and cost 32.
TEST_F(ValidateTest, ShortBcryptHashIsRefused) {
  // The form needs 60 characters with a minor letter; 58 is short by any count.
  auto cfg = Parse("Users:\n  - {Username: bob, Password: '{bcrypt}" + kHash.substr(0, 58) + "'}\n");
  ASSERT_FALSE(cfg.has_value());
  EXPECT_TRUE(cfg.error().message().starts_with("invalid config: invalid user \"bob\": bcrypt hash too short"))
      << cfg.error().message();
  for (const std::string& bad : {"x2a$10$" + kHash.substr(7), "$2a$03$" + kHash.substr(7), "$2a$32$" + kHash.substr(7)}) {
    cfg = Parse("Users:\n  - {Username: bob, Password: '{bcrypt}" + bad + "'}\n");
    ASSERT_FALSE(cfg.has_value()) << bad;
    EXPECT_TRUE(cfg.error().message().starts_with("invalid config: invalid user \"bob\": bcrypt ")) << cfg.error().message();
  }
}

// Any capitalisation of true, or '1', gives the one-year max-age; false, '0' and empty give no
// header; a value containing max-age is kept exactly as written. ' true' with a leading space is
// refused, as the Messages test shows.
TEST_F(ValidateTest, Hsts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TRUE", "max-age=31536000"}, {"'1'", "max-age=31536000"}, {"true", "max-age=31536000"},
      {"False", ""},                 {"'0'", ""},                  {"''", ""},
      {"'Max-Age=600; includeSubDomains'", "Max-Age=600; includeSubDomains"},
  };
  for (const auto& [in, want] : cases) {
    auto cfg = Parse("HSTS: " + in + "\n");
    ASSERT_TRUE(cfg.has_value()) << in << ": " << cfg.error().message();
    EXPECT_EQ(cfg->HSTS, want) << in;
  }
}

TEST_F(ValidateTest, CompletesRecords) {
  dir_.Write("head.html", "<header>");
  dir_.Write("foot.html", "<footer>");
  ScopedEnv env(EnvVars{{"QL_TEST_NAME", "carol"}, {"QL_TEST_SECRET", "{bcrypt}" + kHash}});
  auto cfg = Parse(
      "TLS: true\nCert: tls/cert.pem\nKey: /etc/k.pem\nDirectory: data/../srv\n"
      "Listing: {header_file: head.html, footer_file: foot.html, Header: ignored}\n"
      "Directories: [{name: Docs, path: a/docs}, b/docs/, {name: docs, path: /c}]\n"
      "Rules: [{Path: 'x/'}]\n"
      "Users:\n  - {Username: '{env}QL_TEST_NAME', Password: '{env}QL_TEST_SECRET', Directory: rel}\n"
      "  - {Username: dan, Password: '{bcrypt}" + kHash + "'}\n");
  ASSERT_FALSE(cfg.has_value());  // Directory and Directories together
  // Same text without the top-level Directory, and with b/books/ in place of b/docs/, so the
  // unnamed mount no longer takes the name docs.
  cfg = Parse(
      "TLS: true\nCert: tls/cert.pem\nKey: /etc/k.pem\n"
      "Listing: {header_file: head.html, footer_file: foot.html, Header: ignored}\n"
      "Directories: [{name: Docs, path: a/docs}, b/books/, {name: docs, path: /c}]\n"
      "Rules: [{Path: 'x/'}]\n"
      "Users:\n  - {Username: '{env}QL_TEST_NAME', Password: '{env}QL_TEST_SECRET', Directory: rel}\n"
      "  - {Username: dan, Password: '{bcrypt}" + kHash + "'}\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  // The relative Cert is joined to the working directory because TLS is on; the absolute Key stays
  // as written.
  EXPECT_EQ(cfg->Cert, Cwd() + "/tls/cert.pem");
  EXPECT_EQ(cfg->Key, "/etc/k.pem");
  // header_file and footer_file are read from the scratch directory, and the file contents win
  // over the inline Header.
  EXPECT_EQ(cfg->Listing.Header, "<header>");
  EXPECT_EQ(cfg->Listing.Footer, "<footer>");
  // An unnamed mount takes the last segment of its path once the trailing slash is dropped, so
  // b/books/ becomes "books". "Docs" and "docs" both pass, so the duplicate check is
  // case-sensitive.
  EXPECT_EQ(cfg->Directories, (DirectoryMounts{{"Docs", Cwd() + "/a/docs"}, {"books", Cwd() + "/b/books"}, {"docs", "/c"}}));
  // The rule path 'x/' gains a leading slash.
  EXPECT_EQ(cfg->Rules.at(0)->Path, "/x/");
  // Both the name and the password came from environment variables; the password keeps its
  // {bcrypt} form.
  EXPECT_EQ(cfg->Users[0].Username, "carol");
  EXPECT_EQ(cfg->Users[0].Password, "{bcrypt}" + kHash);
  EXPECT_EQ(cfg->Users[0].Directory, Cwd() + "/rel");
  // dan defines no Rules of his own, yet ends up with the global rule.
  EXPECT_EQ(cfg->Users[1].Rules.at(0)->Path, "/x/");
}

// With TLS off, an empty Cert is accepted and a relative Key is not resolved against the working
// directory.
TEST_F(ValidateTest, TlsOffLeavesCertAlone) {
  auto cfg = Parse("Cert: ''\nKey: relative.pem\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->Cert, "");
  EXPECT_EQ(cfg->Key, "relative.pem");
}

TEST_F(ValidateTest, NoPasswordAcceptsMissingPassword) {
  auto cfg = Parse("NoPassword: true\nUsers:\n  - {Username: bob}\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
}

// Empty, ".", ".." and any name containing "/" or "\\" are refused; "...", spaces and non-ASCII
// letters are accepted.
TEST(MountNames, Valid) {
  for (const char* ok : {"docs", "Docs", "a b", "...", "é"}) EXPECT_TRUE(validDirectoryMountName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/"}) EXPECT_FALSE(validDirectoryMountName(bad)) << bad;
}

TEST(CaseInsensitiveBacking, Probe) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("Data"));
  std::filesystem::create_directories(dir.Path("123"));
  UserPermissions p;
  p.Directory = dir.Path("Data");
  // A normal Linux file system tells the two spellings apart.
  EXPECT_FALSE(p.hasCaseInsensitiveBacking());
  // A directory that does not exist cannot be probed, so the answer leans toward folding.
  p.Directory = dir.Path("missing");
  EXPECT_TRUE(p.hasCaseInsensitiveBacking());  // cannot tell: fold
  p.Directory = dir.Path("123");
  EXPECT_TRUE(p.hasCaseInsensitiveBacking());  // no letter to flip

  // With useDirectories set, the mounts are probed instead of Directory: none gives false, and one
  // folding mount is enough for true.
  p.useDirectories = true;
  EXPECT_FALSE(p.hasCaseInsensitiveBacking());  // no mounts
  p.Directories = {{"a", dir.Path("Data")}};
  EXPECT_FALSE(p.hasCaseInsensitiveBacking());
  p.Directories.push_back({"b", dir.Path("123")});
  EXPECT_TRUE(p.hasCaseInsensitiveBacking());
}

// The rule path is "/Private/" while the request is for "/private/x", so the rule applies only
// once case folding is on. The rule sets no permissions of its own, so Read is then denied.
TEST(UserPermissionsDecision, UsesItsRulesAndFolding) {
  UserPermissions p;
  p.Permissions = {.Read = true};
  auth::Rule rule;
  rule.Path = "/Private/";
  ASSERT_TRUE(rule.Validate().has_value());
  p.Rules = {std::make_shared<const auth::Rule>(rule)};
  const auth::ExistsFn exists = [](std::string_view) { return true; };
  const auth::RequestTarget get{.method = "GET", .path = "/private/x"};
  EXPECT_TRUE(p.Allowed(get, exists));
  p.caseInsensitive = true;
  EXPECT_FALSE(p.Allowed(get, exists));
  // "/public" matches no rule, so the predicate sees the user's own Read permission.
  EXPECT_TRUE(p.allowedAt("/public", [](const auth::Permissions& f) { return f.Read; }));
}

}  // namespace
}  // namespace quillon::config
