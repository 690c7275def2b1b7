// HTTP/2 through the real Server: ALPN picks h2, and the server's shutdown
// and idle timeout reach the HTTP/2 session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "http/http2_test_client.h"
#include "http/http2_test_server.h"
#include "test_support.h"

namespace quillon::http {
namespace {

using namespace std::chrono_literals;
using testing::FuncHandler;
using testing::H2Client;
using testing::TestServer;

class Http2ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name includes the process id, so parallel test processes do not share a
    // certificate directory.
    dir_ = std::filesystem::path(::testing::TempDir()) / ("quillon-h2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // A new self-signed pair is written for each test; Options() points the TLS server at these
    // two files.
    const testing::PemPair pem = testing::SelfSignedCertificate();
    std::ofstream(dir_ / "cert.pem") << pem.cert;
    std::ofstream(dir_ / "key.pem") << pem.key;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ServerOptions Options() const {
    ServerOptions o;
    o.tls = true;
    o.cert_file = (dir_ / "cert.pem").string();
    o.key_file = (dir_ / "key.pem").string();
    return o;
  }

  static std::uint16_t Port(const TestServer& server) {
    const std::string& a = server.address();
    return static_cast<std::uint16_t>(std::stoi(a.substr(a.rfind(':') + 1)));
  }

  // Answers /wait only once `release_` is set.
  void Serve(ResponseWriter& w, Request& r) {
    // started_ tells the test that the handler is inside /wait. The loop checks every 5 ms and
    // also ends when the request's context is cancelled, so shutdown or a reset can free the
    // handler thread.
    if (r.target == "/wait") {
      started_ = true;
      while (!release_ && !r.context->Cancelled()) std::this_thread::sleep_for(5ms);
    }
    (void)w.WriteString("proto=" + std::to_string(r.protocol_major) + " tls=" + (r.tls ? "1" : "0") +
                        " remote=" + r.remote_address);
  }

  std::filesystem::path dir_;
  // These are atomic because the handler runs on a server thread while the test thread reads
  // started_ and sets release_.
  std::atomic<bool> started_{false};
  std::atomic<bool> release_{false};
};

TEST_F(Http2ServerTest, NegotiatesH2AndServesRequests) {
  TestServer server([this](ResponseWriter& w, Request& r) { Serve(w, r); }, Options());
  H2Client c(Port(server));
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.alpn(), "h2");
  const auto id = c.Submit("GET", "/");
  ASSERT_TRUE(c.RunUntilClosed(id));
  EXPECT_EQ(c.response(id).status, 200);
  // The peer port is ephemeral, so only the prefix is compared.
  EXPECT_TRUE(c.response(id).body.starts_with("proto=2 tls=1 remote=127.0.0.1:")) << c.response(id).body;
}

TEST_F(Http2ServerTest, ShutdownFinishesOpenStreamsFirst) {
  TestServer server([this](ResponseWriter& w, Request& r) { Serve(w, r); }, Options());
  H2Client c(Port(server));
  ASSERT_TRUE(c.connected());
  const auto id = c.Submit("GET", "/wait");
  ASSERT_TRUE(c.RunUntil([&] { return started_.load(); }));
  // Stop blocks until open streams finish, so it runs on another thread while this thread keeps
  // pumping the client.
  auto stopped = std::async(std::launch::async, [&] { return server.Stop(); });
  ASSERT_TRUE(c.RunUntil([&] { return c.goaway(); }));
  // Stop must still be pending after GOAWAY arrives: the /wait stream is open, and the server
  // waits for it.
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);
  release_ = true;
  ASSERT_TRUE(c.RunUntilClosed(id));
  EXPECT_EQ(c.response(id).status, 200);
  EXPECT_TRUE(c.RunUntil([&] { return c.eof(); }));
  // Once the stream has ended and the connection has closed, Stop has to return; 20 s allows for
  // slow machines.
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(stopped.get().has_value());
}

TEST_F(Http2ServerTest, IdleTimeoutClosesTheConnection) {
  ServerOptions o = Options();
  o.idle_timeout = 300ms;
  TestServer server([this](ResponseWriter& w, Request& r) { Serve(w, r); }, o);
  H2Client c(Port(server));
  ASSERT_TRUE(c.connected());
  const auto id = c.Submit("GET", "/");
  ASSERT_TRUE(c.RunUntilClosed(id));
  // After the only stream ends, no traffic follows, so the 300 ms idle timer should end in a
  // GOAWAY and a close; 10 s is only a ceiling.
  EXPECT_TRUE(c.RunUntil([&] { return c.goaway() && c.eof(); }, 10s));
}

}  // namespace
}  // namespace quillon::http
