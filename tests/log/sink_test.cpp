/*
 * Checks how log outputs are opened from names, and how config::GetLogger builds a logger from
 * settings, using real files in a temporary directory that each test creates and TearDown removes.
 * Names can be plain paths, relative paths or file URLs, and "stdout" and "stderr" name the shared
 * standard streams. Any other scheme, or a file URL with credentials, a query, a fragment, a port
 * or a foreign host, is refused with its own message. OpenSinks must report every failure and
 * release what it opened; the test checks this by counting entries in /proc/self/fd.
 */
#include "log/sink.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"
#include "config/get_logger.h"

namespace quillon::log {
namespace {

namespace fs = std::filesystem;

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array, not a
    // pointer to a string literal.
    char tmpl[] = "/tmp/quillon-log-XXXXXX";
    // mkdtemp returns null when it cannot create the directory.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the whole file into a string; a missing file gives an empty string.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The directory iterator itself holds one descriptor while counting, but it does so on every
  // call, so comparing two counts still holds.
  static int OpenDescriptors() {
    int n = 0;
    // The loop only counts entries; the entry itself is never used.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }

  fs::path dir_;
};

TEST_F(SinkTest, OpensFilesByPathAndUrl) {
  auto abs = (dir_ / "abs.log").string();
  auto url = (dir_ / "url.log").string();
  auto local = (dir_ / "localhost.log").string();
  // The file name contains a real space; the URL case below spells it %20.
  auto spaced = (dir_ / "a b.log").string();
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {abs, abs},
      {"file://" + url, url},
      {"file://localhost" + local, local},
      {"file://" + (dir_ / "a%20b.log").string(), spaced},
  };
  // Each case writes one line and closes the sink before the file is read back.
  for (const auto& c : cases) {
    auto sink = OpenSink(c.name);
    ASSERT_TRUE(sink) << c.name << ": " << sink.error().message();
    ASSERT_TRUE((*sink)->Write("one\n"));
    (*sink)->Close();
    EXPECT_EQ(Read(c.file), "one\n") << c.name;
  }
}

// Relative names are resolved against the working directory at the moment of opening. Each open is
// called only while the working directory is the temporary one.
TEST_F(SinkTest, RelativePathsAreTakenFromTheWorkingDirectory) {
  auto old = fs::current_path();
  // The working directory is changed only around the two opens.
  fs::current_path(dir_);
  auto plain = OpenSink("rel.log");
  auto nested = OpenSink("sub dir.log");
  // The directory is restored before any ASSERT, so a failing check cannot leave the process in
  // the temporary directory.
  fs::current_path(old);
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(nested) << nested.error().message();
  ASSERT_TRUE((*plain)->Write("x\n"));
  EXPECT_EQ(Read(dir_ / "rel.log"), "x\n");
  EXPECT_TRUE(fs::exists(dir_ / "sub dir.log"));
}

// An existing file is appended to, never truncated. A new file is created with 0666 masked by the
// umask: mask 022 gives 0644, and mask 0 gives 0666.
TEST_F(SinkTest, FilesAreAppendedAndCreatedWithModeBeforeUmask) {
  auto path = (dir_ / "append.log").string();
  { std::ofstream(path) << "old\n"; }
  auto sink = OpenSink(path);
  ASSERT_TRUE(sink);
  ASSERT_TRUE((*sink)->Write("new\n"));
  EXPECT_EQ(Read(path), "old\nnew\n");

  // The mask value is put into the file name in decimal, so 022 makes mode18.log and 0 makes
  // mode0.log.
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    mode_t old = ::umask(mask);
    auto p = (dir_ / ("mode" + std::to_string(mask) + ".log")).string();
    // The umask is changed only around this open, and set back straight after so the rest of the
    // process keeps its own mask.
    auto s = OpenSink(p);
    ::umask(old);
    ASSERT_TRUE(s);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Only the permission bits are compared; the file-type bits in st_mode are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

// The names give the same shared sink objects the accessor functions return, not new ones.
TEST_F(SinkTest, StandardStreamsByName) {
  EXPECT_EQ(OpenSink("stdout").value(), StdoutSink());
  EXPECT_EQ(OpenSink("stderr").value(), StderrSink());
}

// Each refused URL names the part that is not allowed and quotes the whole input after "got".
TEST_F(SinkTest, RefusedNames) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"http://example.com/log", "no sink found for scheme \"http\""},
      {"file://user:pw@/tmp/x.log", "user and password not allowed with file URLs: got file://user:pw@/tmp/x.log"},
      {"file:///tmp/x.log#frag", "fragments not allowed with file URLs: got file:///tmp/x.log#frag"},
      {"file:///tmp/x.log?q=1", "query parameters not allowed with file URLs: got file:///tmp/x.log?q=1"},
      {"file://localhost:8080/tmp/x.log", "ports not allowed with file URLs: got file://localhost:8080/tmp/x.log"},
      {"file://example.com/tmp/x.log",
       "file URLs must leave host empty or use localhost: got file://example.com/tmp/x.log"},
  };
  for (const auto& c : cases) {
    auto sink = OpenSink(c.name);
    ASSERT_FALSE(sink) << c.name;
    EXPECT_EQ(sink.error().message(), c.want);
  }
  // A malformed percent escape fails URL parsing, and the parser's own detail follows the prefix.
  auto bad = OpenSink("%zz");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("can't parse \"%zz\" as a URL: ")) << bad.error().message();
}

// OpenSinks tries every name, even after a failure. The errors are joined with "; " in input
// order, each prefixed with open sink and the quoted name, while stderr and the good file succeed.
// The good file, opened before the failures, must be closed again.
TEST_F(SinkTest, FailuresAreJoinedAndOpenedOutputsClosedAgain) {
  auto good = (dir_ / "good.log").string();
  auto missing1 = (dir_ / "nope" / "a.log").string();
  auto missing2 = (dir_ / "nope" / "b.log").string();
  int before = OpenDescriptors();
  // Two names fail in the missing directory, and ftp fails for its scheme.
  auto sinks = OpenSinks({"stderr", good, missing1, "ftp://x/y", missing2});
  ASSERT_FALSE(sinks);
  // The missing-file errors carry the system's text for the open failure.
  EXPECT_EQ(sinks.error().message(), "open sink \"" + missing1 + "\": open " + missing1 +
                                         ": No such file or directory; open sink \"ftp://x/y\": no sink found for "
                                         "scheme \"ftp\"; open sink \"" +
                                         missing2 + "\": open " + missing2 + ": No such file or directory");
  // stderr was already open before the call, so only the good file could change the count.
  EXPECT_EQ(OpenDescriptors(), before) << "the good file must be closed again";

  auto one = OpenSinks({good, missing1});
  ASSERT_FALSE(one);
  // With a single failure, the joined error still reports kNotFound.
  EXPECT_TRUE(one.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(OpenDescriptors(), before);
}

// Two outputs, a plain path and the same kind of file as a URL, must receive identical text. Debug
// entries are written only when Debug is set. Escape sequences appear only for the console format
// with Colors on, so JSON ignores Colors.
TEST_F(SinkTest, GetLoggerWritesEveryEntryToEveryOutput) {
  auto a = (dir_ / "a.log").string();
  auto b = (dir_ / "b.log").string();
  struct Case {
    std::string format;
    bool colors;
    bool debug;
    std::string want_level;  // as it appears in the file
    bool debug_written;
  } cases[] = {
      {"console", true, false, "\t\x1b[34mINFO\x1b[0m\t", false},
      {"console", false, true, "\tinfo\t", true},
      {"json", true, false, "{\"level\":\"info\",", false},
  };
  for (const auto& c : cases) {
    // Sinks append, so the files are removed to give each case a clean start.
    fs::remove(a);
    fs::remove(b);
    config::Config cfg;
    cfg.Log.Format = c.format;
    cfg.Log.Colors = c.colors;
    cfg.Debug = c.debug;
    // One output given as a path and one as a file URL; both must receive the same text.
    cfg.Log.Outputs = {a, "file://" + b};
    auto logger = config::GetLogger(cfg);
    ASSERT_TRUE(logger) << logger.error().message();
    (*logger)->Debug("debug entry");
    (*logger)->Info("listening", {String("address", "x")});
    // Sync runs before the files are read, so what was written is compared after it completes.
    ASSERT_TRUE((*logger)->Sync());
    std::string text = Read(a);
    EXPECT_EQ(text, Read(b));
    EXPECT_NE(text.find(c.want_level), std::string::npos) << text;
    EXPECT_EQ(text.find("debug entry") != std::string::npos, c.debug_written) << text;
    // The colour check is tied to the format, because JSON never adds colour whatever Colors says.
    EXPECT_EQ(text.find("\x1b") != std::string::npos, c.colors && c.format != "json") << text;
  }
}

// Errors from the encoder lookup come back as they are, and a sink failure keeps OpenSinks' "open
// sink" prefix.
TEST_F(SinkTest, GetLoggerRefusesBadSettings) {
  struct Case {
    std::string format;
    std::vector<std::string> outputs;
    std::string want;
  } cases[] = {
      {"text", {"stderr"}, "no encoder registered for name \"text\""},
      {"", {"stderr"}, "no encoder name specified"},
      {"json", {"gopher://x"}, "open sink \"gopher://x\": no sink found for scheme \"gopher\""},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.Log.Format = c.format;
    cfg.Log.Outputs = c.outputs;
    auto logger = config::GetLogger(cfg);
    ASSERT_FALSE(logger);
    EXPECT_EQ(logger.error().message(), c.want);
  }
}

// With no outputs, a logger is still built; entries go nowhere and Sync still succeeds.
TEST_F(SinkTest, NoOutputsWritesNowhere) {
  config::Config cfg;
  // Outputs is cleared so that, whatever the default Config lists, this test has no outputs at
  // all.
  cfg.Log.Outputs.clear();
  auto logger = config::GetLogger(cfg);
  ASSERT_TRUE(logger);
  (*logger)->Error("dropped");
  EXPECT_TRUE((*logger)->Sync());
}

}  // namespace
}  // namespace quillon::log
