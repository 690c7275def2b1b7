// The HTTP/1 connection as the server runs it: request heads (with the head
// size limit, 431), bodies with Content-Length or chunked coding, the
// Transfer-Encoding rules, Expect, pipelining and keep-alive. The input is
// what a client sends on one connection; a client thread writes it into a
// socket pair, half-closes, and reads the answers away.
//
// Input: byte 0 picks the head size limit (0: the server's default, else
// byte * 64), the rest is the byte stream.

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <chrono>
#include <thread>

#include "http/connection.h"

namespace {

using namespace quillon::http;

// Reads what the body offers, up to a bound; GET and HEAD leave it to the
// connection to drain.
class FuzzHandler final : public Handler {
 public:
  void ServeHTTP(ResponseWriter& w, Request& r) override {
    std::size_t total = 0;
    if (r.method != "GET" && r.method != "HEAD") {
      char buf[4096];
      for (;;) {
        auto n = r.body->Read(std::span<char>(buf, sizeof buf));
        if (!n || *n == 0 || (total += *n) > (1 << 20)) break;
      }
    }
    w.header().Set("X-Read", std::to_string(total));
    if (r.target.find("flush") != std::string::npos) {
      (void)w.WriteString("part");
      (void)w.Flush();
    }
    (void)w.WriteString(r.target);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static boost::asio::io_context io;
  static auto* pool = new std::shared_ptr<HandlerPool>(
      std::make_shared<HandlerPool>(io.get_executor(), HandlerPoolOptions{.max_threads = 4}));
  auto server = std::make_shared<ServerContext>();
  if (data[0] != 0) server->options.max_header_bytes = std::size_t{data[0]} * 64;
  server->handler = std::make_shared<FuzzHandler>();
  server->pool = *pool;
  server->connections = std::make_shared<ConnectionSet>();
  if (!server->connections->Open(io)) std::abort();
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread client([fd = fds[1], input] {
    std::size_t sent = 0;
    while (sent < input.size()) {
      const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[16384];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  });

  std::weak_ptr<Connection> alive;
  {
    auto conn = std::make_shared<Connection>(
        server, Socket(io, boost::asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[0]));
    alive = conn;
    boost::asio::post(io, [conn] { conn->Start(); });
  }
  // The connection lives while the event loop or a handler thread works on
  // it; the client's end of input ends it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!alive.expired() && std::chrono::steady_clock::now() < give_up) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  client.join();
  server->connections->Close();
  io.restart();
  io.poll();
  return 0;
}
