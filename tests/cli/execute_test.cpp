/*
 * Drives ExecuteArgs, the command-line entry point, with argument lists and captures its stdout,
 * stderr and returned Status. Tests pin the exact help text for the root and the bcrypt and
 * version subcommands, the version line, and the single hash line printed by bcrypt. They also pin
 * the error line and what follows it on stderr for each kind of bad input.
 */
#include "cli/execute.h"

#include <gtest/gtest.h>

#include <sstream>

#include "quillon/version.h"

namespace quillon::cli {
namespace {

struct Outcome {
  bool ok;
  std::string out;
  std::string err;
  // This is empty when the run succeeded.
  std::string message;
};

Outcome RunArgs(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Status st = ExecuteArgs(args, out, err);
  // st.error() is read only when st holds an error.
  return {st.has_value(), out.str(), err.str(), st ? "" : st.error().message()};
}

// The root's long help text. Both --help and a bare "help" command begin with it.
constexpr const char* kRootLong =
    "If you don't set \"config\", it will look for a configuration file called\n"
    "config.{json, toml, yaml, yml} in the following directories:\n\n- ./\n- /etc/quillon/\n\n"
    "The precedence of the configuration values are as follows:\n\n- flags\n- environment variables\n"
    "- configuration file\n- defaults\n\n"
    "The environment variables are prefixed by \"QL_\" followed by the option\n"
    "name in caps. So to set \"cert\" via an env variable, you should\nset QL_CERT.";

TEST(ExecuteTest, RootHelpShowsLongHelpCommandsAndFlags) {
  for (const char* flag : {"--help", "-h"}) {
    auto r = RunArgs({flag});
    ASSERT_TRUE(r.ok) << r.err;
    // Long help, a blank line, then usage in both the flag form and the command form.
    EXPECT_TRUE(r.out.starts_with(std::string(kRootLong) + "\n\nUsage:\n  quillon [flags]\n  quillon [command]\n"))
        << r.out;
    EXPECT_NE(r.out.find("\n  bcrypt      Generate a bcrypt encrypted password\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  version     Print the version number\n"), std::string::npos) << r.out;
    // Flags are listed in long-name order with aligned columns. Shorthands come first, and
    // defaults appear in parentheses.
    EXPECT_NE(r.out.find("\nFlags:\n"
                         "  -a, --address string   address to listen on (default \"0.0.0.0\")\n"
                         "      --cert string      path to TLS certificate (default \"cert.pem\")\n"
                         "  -c, --config string    config file path\n"
                         "  -h, --help             help for quillon\n"
                         "      --key string       path to TLS key (default \"key.pem\")\n"
                         "  -p, --port int         port to listen on (default 6065)\n"
                         "  -P, --prefix string    URL path prefix (default \"/\")\n"
                         "  -t, --tls              enable TLS\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.err.empty());
  }
}

TEST(ExecuteTest, SubcommandHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string want_start;
    std::string want_flags;
  } cases[] = {
      {{"bcrypt", "--help"},
       "Generate a bcrypt encrypted password\n\nUsage:\n  quillon bcrypt <password> [flags]\n",
       "  -c, --cost int   cost used to generate password, higher cost leads to slower verification times "
       "(default 10)\n  -h, --help       help for bcrypt\n"},
      {{"help", "bcrypt"}, "Generate a bcrypt encrypted password\n\n", "  -h, --help       help for bcrypt\n"},
      {{"version", "-h"}, "Print the version number\n\nUsage:\n  quillon version [flags]\n",
       "Flags:\n  -h, --help   help for version\n"},
      {{"help"}, kRootLong, "  -h, --help             help for quillon\n"},
  };
  for (const auto& c : cases) {
    auto r = RunArgs(c.args);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.want_start)) << r.out;
    EXPECT_NE(r.out.find(c.want_flags), std::string::npos) << r.out;
  }
}

TEST(ExecuteTest, VersionIgnoresArguments) {
  // Extra positional arguments to version are accepted and ignored.
  for (auto args : {std::vector<std::string>{"version"}, std::vector<std::string>{"version", "a", "b"}}) {
    auto r = RunArgs(args);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, std::string("Quillon version: ") + kVersion + "\n");
  }
}

TEST(ExecuteTest, BcryptPrintsOneHashLine) {
  auto r = RunArgs({"bcrypt", "-c", "4", "secret"});
  ASSERT_TRUE(r.ok) << r.err;
  // 61 bytes: a 60-character hash plus a newline.
  ASSERT_EQ(r.out.size(), 61u) << r.out;
  EXPECT_TRUE(r.out.starts_with("$2a$04$"));
  EXPECT_EQ(r.out.back(), '\n');
  // "--" ends flag parsing, so a password starting with '-' is taken as the argument.
  EXPECT_TRUE(RunArgs({"bcrypt", "--cost=4", "--", "-dash"}).ok);
}

TEST(ExecuteTest, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage;  // expected on stderr after the error line; empty: none
  } cases[] = {
      {{"bcrypt"}, "accepts 1 arg(s), received 0", "Usage:\n  quillon bcrypt"},
      {{"bcrypt", "a", "b"}, "accepts 1 arg(s), received 2", "Usage:\n  quillon bcrypt"},
      {{"bcrypt", "-c", "3", ""}, "given cost cannot be under minimum cost of 4", "Usage:\n  quillon bcrypt"},
      {{"bcrypt", "--cost", "32", "pw"}, "given cost cannot be over maximum cost of 31", "Usage:\n  quillon bcrypt"},
      {{"bcrypt", ""}, "password argument must not be empty", "Usage:\n  quillon bcrypt"},
      {{"bcrypt", "-c", "ten", "pw"},
       "invalid argument \"ten\" for \"-c, --cost\" flag: parsing \"ten\": invalid syntax", "Usage:\n  quillon bcrypt"},
      {{"bcrypt", "--port", "1", "pw"}, "unknown flag: --port", "Usage:\n  quillon bcrypt"},
      {{"-p", "1", "bcrypt", "pw"}, "unknown flag: --port", "Usage:\n  quillon bcrypt"},
      {{"version", "--tls"}, "unknown flag: --tls", "Usage:\n  quillon version"},
      {{"--port", "abc"}, "invalid argument \"abc\" for \"-p, --port\" flag: parsing \"abc\": invalid syntax",
       "Usage:\n  quillon [flags]"},
      {{"--tls=maybe"}, "invalid argument \"maybe\" for \"-t, --tls\" flag: parsing \"maybe\": invalid syntax",
       "Usage:\n  quillon [flags]"},
      {{"--bogus"}, "unknown flag: --bogus", "Usage:\n  quillon [flags]"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x", "Usage:\n  quillon [flags]"},
      {{"-p"}, "flag needs an argument: --port", "Usage:\n  quillon [flags]"},
  };
  for (const auto& c : cases) {
    auto r = RunArgs(c.args);
    ASSERT_FALSE(r.ok) << c.args.front();
    EXPECT_EQ(r.message, c.message);
    // Failures write nothing to stdout.
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The error line comes first, then the usage of whichever command was selected.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.message + "\n" + c.usage)) << r.err;
  }
}

TEST(ExecuteTest, PositionalArgumentIsAnUnknownCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"serve"}, "unknown command \"serve\" for \"quillon\""},
      {{"-p", "1", "x"}, "unknown command \"x\" for \"quillon\""},
      {{"bcrpyt"}, "unknown command \"bcrpyt\" for \"quillon\"\n\nDid you mean this?\n\tbcrypt\n"},
      {{"ver"}, "unknown command \"ver\" for \"quillon\"\n\nDid you mean this?\n\tversion\n"},
  };
  for (const auto& c : cases) {
    auto r = RunArgs(c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    // Unlike flag errors, no usage is printed, only a pointer to --help.
    EXPECT_EQ(r.err, "Error: " + c.message + "\nRun 'quillon --help' for usage.\n");
  }
}

}  // namespace
}  // namespace quillon::cli
