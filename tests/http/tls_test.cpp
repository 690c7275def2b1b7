// HTTPS: certificates loaded at Serve, ALPN between HTTP/1.1 and h2, and
// hostile handshakes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace quillon::http {
namespace {

using testing::Client;
using testing::TestServer;

// Runs the command through a shell with popen and returns everything it wrote to standard output.
// It returns an empty string when popen fails. The exit status from pclose is dropped, so callers
// judge success by the text alone.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // dir_ lives on the heap and is shared by every test in the suite. The process id in its name
    // keeps separate test runs from using one directory.
    dir_ = new std::string(::testing::TempDir() + "quillon-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*dir_);
    // openssl writes a self-signed P-256 key and certificate for CN localhost with no passphrase
    // (-nodes), valid for one day. Its error output is discarded, so a failure shows up only as
    // the missing cert.pem that the first test checks.
    RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
               " -keyout " + *dir_ + "/key.pem -out " + *dir_ + "/cert.pem 2>/dev/null");
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static ServerOptions Options() {
    ServerOptions o;
    o.tls = true;
    o.cert_file = *dir_ + "/cert.pem";
    o.key_file = *dir_ + "/key.pem";
    return o;
  }

  // -k makes curl accept the self-signed certificate. 2>&1 folds curl's own error text into the
  // result, so a failed request shows up in the compared string rather than as an empty one.
  static std::string Curl(const std::string& args, const std::string& address, const std::string& target) {
    return RunCommand("curl -sk --max-time 10 " + args + " https://" + address + target + " 2>&1");
  }

  // Answers with one line: whether the request came over TLS, its major protocol version, the
  // method and the body length. For example, an HTTP/1.1 upload of 300000 bytes gives "tls 1 PUT
  // 300000".
  static void Echo(ResponseWriter& w, Request& r) {
    const std::string body = testing::ReadAll(r);
    (void)w.WriteString(std::string(r.tls ? "tls " : "plain ") + std::to_string(r.protocol_major) + " " +
                        r.method + " " + std::to_string(body.size()));
  }

  static std::string* dir_;
};

std::string* TlsTest::dir_ = nullptr;

TEST_F(TlsTest, ServesHttp1AndNegotiatesH2) {
  ASSERT_TRUE(std::filesystem::exists(*dir_ + "/cert.pem")) << "openssl could not make a certificate";
  TestServer server(Echo, Options());
  EXPECT_EQ(Curl("--http1.1", server.address(), "/"), "tls 1 GET 0");
  // Keep-alive over TLS, with a body large enough to need several records.
  const std::string file = *dir_ + "/upload";
  std::ofstream(file) << std::string(300000, 'u');
  // Each curl run uploads the 300000-byte file with -T, which makes the method PUT. Joining both
  // outputs with "|" lets one comparison check both answers.
  EXPECT_EQ(Curl("--http1.1 -T " + file, server.address(), "/a") + "|" +
                Curl("--http1.1 -T " + file, server.address(), "/b"),
            "tls 1 PUT 300000|tls 1 PUT 300000");
  // A client offering h2 gets it.
  EXPECT_EQ(Curl("--http2 -o /dev/null -w %{http_version}", server.address(), "/"), "2");
  // The "2" in the body shows that the handler itself saw protocol_major 2 once h2 was negotiated.
  EXPECT_EQ(Curl("--http2", server.address(), "/"), "tls 2 GET 0");
}

TEST_F(TlsTest, GarbageHandshakeIsClosed) {
  TestServer server(Echo, Options());
  {
    Client c(server.address());
    // A plain HTTP request sent to the TLS port is not a handshake, so the server must drop the
    // connection without answering.
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    Client c(server.address());
    // Five header bytes followed by 1000 filler bytes. The server must close this connection as
    // well.
    ASSERT_TRUE(c.Send(std::string("\x16\x03\x01\x7f\xff", 5) + std::string(1000, '\xee')));
    EXPECT_TRUE(c.WaitClosed());
  }
  // After both broken clients, the same server still answers a normal TLS request.
  EXPECT_EQ(Curl("--http1.1", server.address(), "/"), "tls 1 GET 0");
}

TEST_F(TlsTest, BadCertificateFilesFailServe) {
  std::ofstream(*dir_ + "/junk.pem") << "not a certificate\n";
  struct Case {
    std::string cert, key, message;  // the message, or its start up to OpenSSL's reason
  };
  const Case cases[] = {
      {*dir_ + "/missing.pem", *dir_ + "/key.pem",
       "open " + *dir_ + "/missing.pem: no such file or directory"},
      {*dir_ + "/cert.pem", *dir_ + "/missing.pem",
       "open " + *dir_ + "/missing.pem: no such file or directory"},
      {*dir_ + "/junk.pem", *dir_ + "/key.pem", "tls: failed to load certificate " + *dir_ + "/junk.pem: "},
      {*dir_ + "/cert.pem", *dir_ + "/junk.pem", "tls: failed to load private key " + *dir_ + "/junk.pem: "},
  };
  for (const Case& tc : cases) {
    ServerOptions o = Options();
    o.cert_file = tc.cert;
    o.key_file = tc.key;
    Server server(std::make_shared<testing::FuncHandler>(Echo), o);
    auto l = ListenTcp("127.0.0.1:0");
    ASSERT_TRUE(l);
    // The certificate and key are read at Serve, not at construction, so each bad file has to
    // surface as Serve's error.
    auto served = server.Serve(std::move(*l));
    ASSERT_FALSE(served);
    // A message ending in ": " is only a prefix, because OpenSSL's reason text follows it. The
    // size check then demands that some reason text actually follows.
    if (tc.message.ends_with(": ")) {
      EXPECT_TRUE(served.error().message().starts_with(tc.message)) << served.error().message();
      EXPECT_GT(served.error().message().size(), tc.message.size());
    } else {
      EXPECT_EQ(served.error().message(), tc.message);
    }
  }
}

}  // namespace
}  // namespace quillon::http
