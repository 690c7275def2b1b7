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

class FuzzCore final : public ServerCore {
 public:
  explicit FuzzCore(ServerOptions options) : options_(std::move(options)) {}
  const ServerOptions& options() const override { return options_; }
  Handler& handler() override { return handler_; }
  bool stopping() const override { return false; }
  void AwaitRequest(std::shared_ptr<Connection> conn) override { parked = std::move(conn); }
  void StartHttp2(std::shared_ptr<Connection>) override { std::abort(); }  // plain connections only
  void Detached(Connection*) override {}

  std::shared_ptr<Connection> parked;

 private:
  ServerOptions options_;
  FuzzHandler handler_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ServerOptions options;
  if (data[0] != 0) options.max_header_bytes = std::size_t{data[0]} * 64;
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

  static boost::asio::io_context io;
  FuzzCore core(options);
  {
    Socket socket(io, boost::asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[0]);
    auto conn = std::make_shared<Connection>(core, std::move(socket));
    conn->Serve();
    conn.reset();
    // A parked connection is served again until the client's input ends.
    while (core.parked) {
      auto next = std::move(core.parked);
      next->Serve();
    }
  }
  client.join();
  return 0;
}
