// The HTTP/2 session against independent clients: curl, nghttp and h2load.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "http/http2_test_handler.h"
#include "http/http2_test_server.h"

namespace quillon::http {
namespace {

using testing::Http2TestHandler;
using testing::Http2TestServer;
using testing::Pattern;

// Have: the shell's `command -v` exits 0 only when the tool is found on PATH, and its output is
// thrown away. The tests call this first so that they skip, rather than fail, when a client is not
// installed.
bool Have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a shell command; returns its standard output and sets `status`.
std::string RunCommand(const std::string& command, int& status) {
  // Reads the pipe in 4096-byte chunks until EOF. `status` is the wait status from pclose, so 0
  // means the command exited with 0. When popen fails, `status` is -1 and the output is empty.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

// Reads the whole file in binary. A file that is missing or unreadable gives an empty string, so
// the size check fails instead of throwing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Http2InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/quillon-http2-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // handler_ is declared before server_, so it is built first and is ready when server_ is given
  // it.
  std::shared_ptr<Http2TestHandler> handler_ = std::make_shared<Http2TestHandler>();
  Http2TestServer server_{handler_};
  std::filesystem::path dir_;
};

TEST_F(Http2InteropTest, CurlStreamsLargeBodiesBothWays) {
  if (!Have("curl")) GTEST_SKIP() << "curl not installed";
  // The extra 7 bytes keep the length off every power-of-two boundary.
  const std::string body = Pattern(8 * 1024 * 1024 + 7);
  const auto in = dir_ / "in";
  // The temporary ofstream is flushed and closed at the end of the statement, so the file is
  // complete before curl reads it.
  std::ofstream(in, std::ios::binary) << body;
  struct Case {
    std::string name;
    std::string args;
    std::string expected;
  };
  const Case cases[] = {
      {"download", server_.Url("/bytes?" + std::to_string(body.size())), body},
      {"echo", "--data-binary @" + in.string() + " " + server_.Url("/echo"), body},
      {"echo after 100-continue", "-H 'Expect: 100-continue' --data-binary @" + in.string() + " " + server_.Url("/echo"),
       body},
      {"upload", "-T " + in.string() + " " + server_.Url("/upload"), "got " + std::to_string(body.size()) + "\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Every case writes to the same path; curl's -o overwrites it each time.
    const auto out = dir_ / "out";
    int status = 0;
    // -sSk stays silent but still shows errors, and accepts the test server's certificate. The
    // body goes to the -o file, so stdout holds only the -w text, for example "2 200" for HTTP/2
    // with status 200.
    const std::string info =
        RunCommand("curl -sSk --http2 --max-time 60 -o " + out.string() + " -w '%{http_version} %{http_code}' " + tc.args,
            status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(info, "2 200");
    const std::string got = ReadFile(out);
    EXPECT_EQ(got.size(), tc.expected.size());
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print megabytes of body.
    EXPECT_TRUE(got == tc.expected);
  }
}

TEST_F(Http2InteropTest, NghttpRunsManyStreamsOnOneConnection) {
  if (!Have("nghttp")) GTEST_SKIP() << "nghttp not installed";
  int status = 0;
  // One big download among fifty small ones, all multiplexed.
  std::string urls = server_.Url("/bytes?3000000");
  for (int i = 0; i < 50; ++i) urls += " " + server_.Url("/hello?" + std::to_string(i));
  // -n discards the bodies and -s prints statistics per request, each with its path. stderr is
  // merged into the output so it shows up in failure messages.
  const std::string out = RunCommand("nghttp -ns -t 60 " + urls + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  std::size_t hellos = 0;
  // Counts every occurrence of "/hello" by moving one past each hit. 50 therefore means each small
  // request is listed exactly once.
  for (std::size_t pos = 0; (pos = out.find("/hello", pos)) != std::string::npos; ++pos) ++hellos;
  EXPECT_EQ(hellos, 50u) << out;
  EXPECT_NE(out.find("/bytes?3000000"), std::string::npos) << out;
}

TEST_F(Http2InteropTest, H2loadCompletesEveryRequest) {
  if (!Have("h2load")) GTEST_SKIP() << "h2load not installed";
  int status = 0;
  // 2000 requests are split across 4 clients, each with up to 20 concurrent streams. The summary
  // line is matched word for word.
  const std::string out = RunCommand("h2load -n 2000 -c 4 -m 20 " + server_.Url("/hello") + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("2000 total, 2000 started, 2000 done, 2000 succeeded"), std::string::npos) << out;
}

}  // namespace
}  // namespace quillon::http
