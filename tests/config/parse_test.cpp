/*
 * Exercises ParseConfig end to end. Values come from defaults, a config file (found by search or
 * given by path), QL_-prefixed environment variables and command-line flags. They are decoded into
 * the Config record, checked, and then spread into each user. Decode failures are gathered into
 * one message that lists every bad field path. Check failures are wrapped with context such as
 * "invalid config" and the user's name, while sentinel identity stays testable through Is. Each
 * test runs inside a scratch working directory with a guarded environment.
 */
#include "config/parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace quillon::config {
namespace {

using testing::ScopedCwd;
using testing::EnvVars;
using testing::ScopedEnv;
using testing::TempDir;

// Each test runs in an empty scratch working directory, so no configuration
// file is found by the search unless the test writes one.
class ParseConfigTest : public ::testing::Test {
 protected:
  // Member order sets construction order: the scratch directory must exist before cwd_ moves into
  // it.
  TempDir dir_;
  // In this empty directory the search finds only files the test writes, and the default Directory
  // equals this path.
  ScopedCwd cwd_{dir_.root()};
  ScopedEnv env_;

  // Writes the file into the scratch directory and passes that path directly, so the search is
  // bypassed.
  Result<Config> Parse(const std::string& name, const std::string& content, const FlagSet& flags = {}) {
    return ParseConfig(dir_.Write(name, content), flags);
  }
  std::string Cwd() const { return std::filesystem::current_path().string(); }
};

TEST_F(ParseConfigTest, Defaults) {
  // An empty path, no flags and no file in the directory give pure defaults. The CORS lists hold
  // fixed default sets, which are pinned only by their size.
  auto c = ParseConfig("", {});
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->Address, "0.0.0.0");
  EXPECT_EQ(c->Port, 6065);
  EXPECT_FALSE(c->TLS);
  EXPECT_EQ(c->Prefix, "/");
  EXPECT_EQ(c->Directory, Cwd());
  EXPECT_FALSE(c->useDirectories);
  EXPECT_EQ(c->Permissions, (auth::Permissions{.Read = true}));
  EXPECT_EQ(c->RulesBehavior, "overwrite");
  EXPECT_EQ(c->Log.Format, "console");
  EXPECT_TRUE(c->Log.Colors);
  EXPECT_EQ(c->Log.Outputs, std::vector<std::string>{"stderr"});
  EXPECT_FALSE(c->CORS.Enabled);
  EXPECT_EQ(c->CORS.AllowedHeaders.size(), 11u);
  EXPECT_EQ(c->CORS.AllowedMethods.size(), 14u);
  EXPECT_FALSE(c->Listing.Enabled);
  EXPECT_TRUE(c->Listing.ShowPath);
  EXPECT_TRUE(c->Users.empty());
  EXPECT_TRUE(c->HSTS.empty());
}

// Precedence runs flag, then environment, then file, then the default 6065. A flag counts only
// when marked changed, an empty variable counts as unset, and environment text accepts the same
// prefixes as ToInt.
TEST_F(ParseConfigTest, PortPrecedence) {
  struct Case {
    std::optional<std::string> flag;
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"8080", "9090", "7070", 8080},
      {std::nullopt, "9090", "7070", 9090},
      {std::nullopt, std::nullopt, "7070", 7070},
      {std::nullopt, std::nullopt, std::nullopt, 6065},
      {std::nullopt, "", "7070", 7070},
      {std::nullopt, "", std::nullopt, 6065},
      {std::nullopt, "0x10", std::nullopt, 16},
  };
  for (const auto& c : cases) {
    ScopedEnv env(EnvVars{{"QL_PORT", c.env}});
    // The flag always carries text, falling back to the default when not given, so only changed
    // decides whether it overrides.
    FlagSet flags = {{"port", {.value = c.flag.value_or("6065"), .changed = c.flag.has_value()}}};
    // When no port is wanted, an unrelated key is written instead, so every case still reads a
    // file.
    const std::string file = c.file ? "Port: " + *c.file + "\n" : "Debug: false\n";
    auto cfg = Parse("config.yaml", file, flags);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->Port, c.want) << "flag=" << c.flag.value_or("-") << " env=" << c.env.value_or("-")
                                 << " file=" << c.file.value_or("-");
  }
}

TEST_F(ParseConfigTest, FlagsBoundByName) {
  // Flag names bind regardless of case (Address, prefix). An unchanged flag leaves the default in
  // place. A changed config flag is not read as a path here, because ParseConfig takes its path as
  // its first argument.
  FlagSet flags = {
      {"Address", {.value = "127.0.0.1", .changed = true}},
      {"prefix", {.value = "/dav", .changed = true}},
      {"tls", {.value = "false", .changed = false}},
      {"config", {.value = "ignored.yaml", .changed = true}},
  };
  auto c = ParseConfig("", flags);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->Address, "127.0.0.1");
  EXPECT_EQ(c->Prefix, "/dav");
  EXPECT_FALSE(c->TLS);
}

TEST_F(ParseConfigTest, EnvironmentReachesEveryField) {
  // Nested fields map to variables by their key path in upper case, joined with underscores. List
  // text splits on commas without trimming, so the second host keeps its space. A QL_CONFIG naming
  // a missing file does not make parsing fail.
  ScopedEnv env(EnvVars{{"QL_LOG_FORMAT", "json"},
                 {"QL_CORS_ALLOWED_HOSTS", "https://a, https://b"},
                 {"QL_LISTING_HIDE_PARENT_DIR", "true"},
                 {"QL_BEHINDPROXY", "1"},
                 {"QL_CONFIG", "nowhere.json"}});
  auto c = ParseConfig("", {});
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->Log.Format, "json");
  EXPECT_EQ(c->CORS.AllowedHosts, (std::vector<std::string>{"https://a", " https://b"}));
  EXPECT_TRUE(c->Listing.HideParentDir);
  EXPECT_TRUE(c->BehindProxy);
}

TEST_F(ParseConfigTest, SearchFindsWorkingDirectoryFile) {
  // With both files present the json one wins, so json comes before yaml in the search.
  dir_.Write("config.yaml", "Port: 1111\n");
  dir_.Write("config.json", "{\"Port\": 2222}");
  auto c = ParseConfig("", {});
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->Port, 2222);

  std::filesystem::remove(dir_.Path("config.json"));
  dir_.Write("config.ini", "");
  c = ParseConfig("", {});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Port, 1111);  // yaml precedes ini in the search

  // With only config.ini left, the search picks it and reading fails because ini has no decoder.
  // The error ends the parse instead of falling back to defaults.
  std::filesystem::remove(dir_.Path("config.yaml"));
  c = ParseConfig("", {});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "While parsing config: decoder not found for this format");
}

TEST_F(ParseConfigTest, FileKeysAnyCase) {
  // Keys match fields in any case, and rules_behavior reaches RulesBehavior, so underscores inside
  // a key still match. A global behavior outside the known values ends up as overwrite.
  auto c = Parse("c.json", R"({"LISTING": {"Hide_Parent_Dir": true}, "nopassword": true, "rules_behavior": "x"})");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(c->Listing.HideParentDir);
  EXPECT_TRUE(c->NoPassword);
  EXPECT_EQ(c->RulesBehavior, "overwrite");
}

TEST_F(ParseConfigTest, DecodeFailuresListEveryField) {
  // Every bad field is reported, not just the first. Each goes on its own line as the quoted field
  // path and then the reason, with list elements shown by index, as in Users[0].Permissions.
  auto c = Parse("c.yaml",
                 "Port: abc\nTLS: maybe\nPermissions: rx\nRules:\n  - Regex: '('\n"
                 "Users:\n  - Username: a\n    Permissions: q\n");
  ASSERT_FALSE(c.has_value());
  const std::string& msg = c.error().message();
  EXPECT_TRUE(msg.starts_with("decoding failed due to the following error(s):\n\n")) << msg;
  for (const char* line : {"\n'Port' cannot parse 'abc' as int", "\n'TLS' cannot parse 'maybe' as bool",
                           "\n'Permissions' invalid permission: 'x'", "\n'Rules[0].Regex' error parsing regexp: ",
                           "\n'Users[0].Permissions' invalid permission: 'q'"}) {
    EXPECT_NE(msg.find(line), std::string::npos) << "missing " << line << " in\n" << msg;
  }
}

TEST_F(ParseConfigTest, ListsOfRecordsCannotComeFromText) {
  // Users and Rules are lists of records, so plain text from an environment variable cannot decode
  // into them. Likewise, a string given where Log expects a map fails with the expected kind
  // named.
  for (const char* var : {"QL_USERS", "QL_RULES"}) {
    ScopedEnv env(EnvVars{{var, "x"}});
    auto c = ParseConfig("", {});
    ASSERT_FALSE(c.has_value()) << var;
    EXPECT_TRUE(c.error().message().starts_with("decoding failed due to the following error(s):")) << var;
  }
  auto c = Parse("c.yaml", "Log: text\n");
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().message().find("'Log' expected a map, got 'string'"), std::string::npos);
}

TEST_F(ParseConfigTest, DirectoryAndDirectories) {
  struct Case {
    std::string name;
    std::string file;
    EnvVars env;
    std::string error;  // empty: success
  };
  // The conflict holds across sources: a Directory in the file plus Directories from the
  // environment still fails. An empty environment value or a null Directories counts as not set.
  // "/a, /a" gives two mounts with the same derived name "a", and the message carries every
  // wrapping layer down to the duplicate.
  const std::vector<Case> cases = {
      {"global both in file", "Directory: /a\nDirectories: [/b]\n", {},
       "invalid config: directory and directories cannot both be defined"},
      {"file directory, env directories", "Directory: /a\n", {{"QL_DIRECTORIES", "/b"}},
       "invalid config: directory and directories cannot both be defined"},
      {"empty env ignored", "Directory: /a\n", {{"QL_DIRECTORIES", ""}}, ""},
      {"null does not count", "Directory: /a\nDirectories: ~\n", {}, ""},
      {"user both", "Users:\n  - {Username: bob, Password: x, Directory: /a, Directories: [/b]}\n", {},
       "invalid config: user \"bob\" cannot define both directory and directories"},
      {"user env directories bad", "Users:\n  - {Username: bob, Password: x}\n",
       {{"QL_USERS_0_DIRECTORIES", "/a, /a"}}, "invalid config: invalid user \"bob\": invalid permissions: "
                                                "invalid directories: duplicate mount name \"a\""},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    auto cfg = Parse("c.yaml", c.file);
    if (c.error.empty()) {
      EXPECT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message();
    } else {
      ASSERT_FALSE(cfg.has_value()) << c.name;
      EXPECT_EQ(cfg.error().message(), c.error) << c.name;
    }
  }
  // Is finds the sentinel beneath the "invalid config" wrapping, so callers can test for this
  // conflict without matching text.
  auto cfg = Parse("c.yaml", "Directory: /a\nDirectories: [/b]\n");
  ASSERT_FALSE(cfg.has_value());
  EXPECT_TRUE(cfg.error().Is(ErrDirectoryAndDirectories()));
}

TEST_F(ParseConfigTest, DirectoriesForms) {
  // A single-key entry takes its lowered key as its name, an explicit object keeps its Name, and a
  // bare path takes its last component, so /srv/photos becomes photos. Any of these forms turns
  // useDirectories on.
  auto c = Parse("c.yaml", "Directories:\n  - Docs: /srv/docs\n  - {Name: Music, Path: /srv/music}\n  - /srv/photos\n");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(c->useDirectories);
  EXPECT_EQ(c->Directories, (DirectoryMounts{{"docs", "/srv/docs"}, {"Music", "/srv/music"}, {"photos", "/srv/photos"}}));

  {
    // Environment text splits on commas and names each mount after its path's last component. The
    // space after the comma is trimmed here.
    ScopedEnv env(EnvVars{{"QL_DIRECTORIES", "/x/one, /y/two"}});
    c = ParseConfig("", {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    EXPECT_EQ(c->Directories, (DirectoryMounts{{"one", "/x/one"}, {"two", "/y/two"}}));
  }

  // A bad Directories value fails during decoding, so it shows up in the field list under its
  // quoted path.
  c = Parse("c.yaml", "Directories: 5\n");
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().message().find("'Directories' invalid directories: unsupported value int"), std::string::npos)
      << c.error().message();
}

// Each user starts from the global directory, mounts, permissions, rules and behavior unless it
// sets its own. With overwrite, the user's own rules replace the global ones. With append, set
// globally or by the user, they follow the global ones, and a user with no rules keeps the globals
// either way.
TEST_F(ParseConfigTest, UserInheritance) {
  const std::string globals =
      "Directory: /g\nPermissions: CR\nRules:\n  - {Path: /a, Permissions: R}\n  - {Path: /b, Permissions: R}\n";
  struct Case {
    std::string name;
    std::string file;
    std::string directory;
    DirectoryMounts mounts;
    bool useDirectories;
    auth::Permissions perms;
    std::vector<std::string> rulePaths;
    std::string behavior;
  };
  // The global CR permissions, which users without their own permissions should inherit.
  const auth::Permissions cr{.Create = true, .Read = true};
  // An empty directory means: not checked.
  const std::vector<Case> cases = {
      {"nothing set", globals + "Users:\n  - {Username: u, Password: p}\n", "/g", {}, false, cr, {"/a", "/b"},
       "overwrite"},
      {"own rules overwrite", globals + "Users:\n  - {Username: u, Password: p, Rules: [{Path: /c}]}\n", "/g", {},
       false, cr, {"/c"}, "overwrite"},
      {"global append", globals + "RulesBehavior: append\nUsers:\n  - {Username: u, Password: p, Rules: [{Path: /c}]}\n",
       "/g", {}, false, cr, {"/a", "/b", "/c"}, "append"},
      {"own append", globals + "Users:\n  - {Username: u, Password: p, RulesBehavior: append, Rules: [{Path: /c}]}\n",
       "/g", {}, false, cr, {"/a", "/b", "/c"}, "append"},
      {"no rules key, append", globals + "RulesBehavior: append\nUsers:\n  - {Username: u, Password: p}\n", "/g", {},
       false, cr, {"/a", "/b"}, "append"},
      {"own directory and permissions", globals + "Users:\n  - {Username: u, Password: p, Directory: /u, Permissions: none}\n",
       "/u", {}, false, {}, {"/a", "/b"}, "overwrite"},
      {"global mounts copied", "Directories: [/m/one, /n/two]\nUsers:\n  - {Username: u, Password: p}\n", "", {{"one", "/m/one"}, {"two", "/n/two"}},
       true, {.Read = true}, {}, "overwrite"},
      {"own empty mounts", "Users:\n  - {Username: u, Password: p, Directories: []}\n", "", {}, true, {.Read = true}, {},
       "overwrite"},
      {"single user mapping", globals + "Users: {Username: u, Password: p, Directory: /u, Rules: [{Path: /c}]}\n", "/u",
       {}, false, cr, {"/c"}, "overwrite"},
      {"own directory beats global mounts", "Directories: [/m/one]\nUsers:\n  - {Username: u, Password: p, Directory: /u}\n",
       "/u", {}, false, {.Read = true}, {}, "overwrite"},
  };
  // A Users mapping in place of a list is read as one user. A user's own Directory turns off the
  // global mounts for that user, and the permission text none clears every permission.
  for (const auto& c : cases) {
    auto cfg = Parse("c.yaml", c.file);
    ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message();
    ASSERT_EQ(cfg->Users.size(), 1u) << c.name;
    const User& u = cfg->Users[0];
    if (!c.directory.empty()) {
      EXPECT_EQ(u.Directory, c.directory) << c.name;
    }
    EXPECT_EQ(u.Directories, c.mounts) << c.name;
    EXPECT_EQ(u.useDirectories, c.useDirectories) << c.name;
    EXPECT_EQ(u.Permissions, c.perms) << c.name;
    std::vector<std::string> paths;
    // Rules are held by pointer, and collecting their paths in order shows both which rules
    // survived the merge and how they were ordered.
    for (const auto& r : u.Rules) paths.push_back(r->Path);
    EXPECT_EQ(paths, c.rulePaths) << c.name;
    EXPECT_EQ(u.RulesBehavior, c.behavior) << c.name;
  }
}

TEST_F(ParseConfigTest, UserMountsValidatedSeparately) {
  auto c = Parse("c.yaml", "Directories: [/m/one, /n/two]\nUsers:\n  - {Username: u, Password: p}\n");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  // The user's mounts equal the global ones but are a separate object, so each user's mounts can
  // be checked on their own.
  EXPECT_EQ(c->Directories, c->Users[0].Directories);
  EXPECT_NE(&c->Directories, &c->Users[0].Directories);
}

TEST_F(ParseConfigTest, UserEnvironmentOverrides) {
  // Per-user variables take the form QL_USERS_<index>_<FIELD> and apply to the users read from the
  // file. An index with no such user is ignored, rules may not come from the environment, and an
  // empty directories value is accepted. Bad values fail in the checks, with the user's name in
  // the message.
  const std::string users = "Users:\n  - {Username: bob, Password: p}\n  - {Username: eve, Password: p}\n";
  struct Case {
    std::string name;
    EnvVars env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"rules", {{"QL_USERS_0_RULES", "x"}}, "invalid config: user \"bob\": rules cannot be set via environment variables"},
      {"permissions", {{"QL_USERS_1_PERMISSIONS", "rx"}}, "invalid config: user \"eve\": invalid permission: 'x'"},
      {"directories", {{"QL_USERS_0_DIRECTORIES", ""}}, ""},
      {"unlisted user", {{"QL_USERS_3_RULES", "x"}}, ""},
      {"behavior", {{"QL_USERS_0_RULESBEHAVIOR", "Append"}}, "invalid config: invalid user \"bob\": invalid rule behavior: Append"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    auto cfg = Parse("c.yaml", users);
    if (c.error.empty()) {
      EXPECT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message();
    } else {
      ASSERT_FALSE(cfg.has_value()) << c.name;
      EXPECT_EQ(cfg.error().message(), c.error) << c.name;
    }
  }

  // Several per-user variables act together, each on the user at its index. Setting Directories
  // this way also turns on useDirectories for that user.
  ScopedEnv env(EnvVars{{"QL_USERS_0_PERMISSIONS", "CRUD"}, {"QL_USERS_1_DIRECTORIES", "/e/x"}, {"QL_USERS_0_DIRECTORY", "/b"}});
  auto cfg = Parse("c.yaml", users);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->Users[0].Permissions, (auth::Permissions{.Create = true, .Read = true, .Update = true, .Delete = true}));
  EXPECT_EQ(cfg->Users[0].Directory, "/b");
  EXPECT_EQ(cfg->Users[1].Directories, (DirectoryMounts{{"x", "/e/x"}}));
  EXPECT_TRUE(cfg->Users[1].useDirectories);
}

TEST_F(ParseConfigTest, PermissionTextInFileFailsDecoding) {
  // The same bad permission text fails during decoding when it comes from a file. From the
  // environment it fails later, in the checks, with the user's name, as the previous test shows.
  auto c = Parse("c.yaml", "Users:\n  - {Username: bob, Password: p, Permissions: rx}\n");
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().message().starts_with("decoding failed")) << c.error().message();
}

}  // namespace
}  // namespace quillon::config
