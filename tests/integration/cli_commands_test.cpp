// The binary's sub-commands and its refusals before serving.

#include <gtest/gtest.h>

#include <regex>

#include "cli_process.h"

namespace quillon {
namespace {

using testing::Process;
using testing::TempDir;

// The entry point's second report of a failure: local date and time, then the message.
std::string LogLine(const std::string& message) {
  // Builds a regex for a date and time, then the message anchored to the end of the output. The
  // message is inserted as is, so callers escape its regex characters, as in "\\(s\\)".
  return "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} " + message + "\n$";
}

TEST(CliCommandsTest, ExitStatusAndOutput) {
  // Each case gives the arguments, the expected exit status and regex_search patterns for both
  // streams. In these patterns [^]* spans any characters, newlines included. The bcrypt patterns
  // also check the cost field: the default shows as 10, and "-c 4" shows as 04.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // regex over standard output
    std::string err;  // regex over standard error
  } cases[] = {
      {{"version"}, 0, "^Quillon version: \\d+\\.\\d+\\.\\d+\n$", "^$"},
      {{"version", "extra", "args"}, 0, "^Quillon version: \\d+\\.\\d+\\.\\d+\n$", "^$"},
      {{"bcrypt", "secret"}, 0, "^\\$2a\\$10\\$[./A-Za-z0-9]{53}\n$", "^$"},
      {{"bcrypt", "-c", "4", "secret"}, 0, "^\\$2a\\$04\\$[./A-Za-z0-9]{53}\n$", "^$"},
      {{"--help"}, 0, "^If you don't set \"config\"[^]*\nUsage:\n  quillon \\[flags\\]\n", "^$"},
      {{"bcrypt", "-c", "3", "pw"}, 1, "^$",
       "^Error: given cost cannot be under minimum cost of 4\nUsage:\n  quillon bcrypt[^]*" +
           LogLine("given cost cannot be under minimum cost of 4")},
      {{"bcrypt", "--cost", "32", ""}, 1, "^$",
       "^Error: given cost cannot be over maximum cost of 31\nUsage:[^]*" +
           LogLine("given cost cannot be over maximum cost of 31")},
      {{"bcrypt", ""}, 1, "^$",
       "^Error: password argument must not be empty\nUsage:[^]*" + LogLine("password argument must not be empty")},
      {{"bcrypt"}, 1, "^$", "^Error: accepts 1 arg\\(s\\), received 0\nUsage:[^]*" +
                                 LogLine("accepts 1 arg\\(s\\), received 0")},
      {{"bcrypt", "a", "b"}, 1, "^$", "^Error: accepts 1 arg\\(s\\), received 2\n"},
      {{"--port", "abc"}, 1, "^$",
       "^Error: invalid argument \"abc\" for \"-p, --port\" flag: [^\n]*\nUsage:\n  quillon \\[flags\\][^]*Flags:"},
      {{"serve"}, 1, "^$",
       "^Error: unknown command \"serve\" for \"quillon\"\nRun 'quillon --help' for usage.\n" +
           LogLine("unknown command \"serve\" for \"quillon\"")},
      {{"-a", "sd-listen-fd:web"}, 1, "^$",
       // The handler is built (and warns of the open configuration) before the listener fails.
       "^[^\n]*unprotected config: no users have been set[^\n]*\nError: unknown sd-listen-fd address 'web'\n" +
           LogLine("unknown sd-listen-fd address 'web'")},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh working directory, so no configuration or output file from one run
    // reaches the next.
    TempDir dir;
    Process p(dir.path(), c.args);
    ASSERT_TRUE(p.started());
    auto status = p.Wait();
    // The label names the first one or two arguments, for example "bcrypt -c", to tell the failing
    // case apart.
    std::string label = c.args.empty() ? "" : c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(status, c.status) << label << "\n" << p.err();
    EXPECT_TRUE(std::regex_search(p.out(), std::regex(c.out))) << label << " stdout:\n" << p.out();
    EXPECT_TRUE(std::regex_search(p.err(), std::regex(c.err))) << label << " stderr:\n" << p.err();
  }
}

// Verification of the hashes is covered next to the hashing code.
TEST(CliCommandsTest, BcryptHashesDiffer) {
  TempDir dir1, dir2;
  Process a(dir1.path(), {"bcrypt", "-c", "5", "correct horse"});
  Process b(dir2.path(), {"bcrypt", "-c", "5", "correct horse"});
  ASSERT_EQ(a.Wait(), 0);
  ASSERT_EQ(b.Wait(), 0);
  std::string ha = a.out(), hb = b.out();
  // The pattern above is "$2a$05$" plus 53 characters, 60 in all. Adding the trailing newline
  // gives 61.
  ASSERT_EQ(ha.size(), 61u);
  ASSERT_EQ(hb.size(), 61u);
  ha.pop_back();
  hb.pop_back();
  // The same password and cost still give different hashes, because each bcrypt run draws its own
  // salt.
  EXPECT_NE(ha, hb);
}

}  // namespace
}  // namespace quillon
