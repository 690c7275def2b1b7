// The HTTP/1 connection as the server runs it: request heads (with the head
// size limit, 431), bodies with Content-Length or chunked coding, the
// Transfer-Encoding rules, Expect, pipelining and keep-alive. The input is
// what a client sends on one connection, written into a socket pair while
// the server's event loop and handler pool serve the other end.
//
// Input: byte 0 picks the head size limit (0: the server's default, else
// byte * 64), the rest is the byte stream.

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http/connection.h"

namespace {

using namespace quillon::http;

// Handlers running now: while one runs, the client waits longer before it
// half-closes, so that answers are not all cut short by the hang-up.
std::atomic<int> g_running{0};

// Reads what the body offers, up to a bound; GET and HEAD leave it to the
// connection to drain.
class FuzzHandler final : public Handler {
 public:
  void ServeHTTP(ResponseWriter& w, Request& r) override {
    ++g_running;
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
    --g_running;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static boost::asio::io_context io;
  static std::shared_ptr<ServerContext> server = [] {
    auto s = std::make_shared<ServerContext>();
    s->handler = std::make_shared<FuzzHandler>();
    s->connections = std::make_shared<ConnectionSet>();
    if (!s->connections->Open(io)) std::abort();
    s->pool = std::make_shared<HandlerPool>(io.get_executor());
    return s;
  }();
  server->options = ServerOptions{};
  if (data[0] != 0) server->options.max_header_bytes = std::size_t{data[0]} * 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  const int client = fds[1];
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
  std::weak_ptr<Connection> conn;
  {
    auto c = std::make_shared<Connection>(server, Socket(io, boost::asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[0]));
    conn = c;
    c->Start();
  }

  // The client writes everything, reads the answers, and half-closes once
  // nothing moves any more (measured in time: on a loaded machine a short
  // sleep can last long). A connection that never ends is left to
  // libFuzzer's -timeout.
  using std::chrono::steady_clock;
  std::size_t sent = 0;
  bool half_closed = false;
  bool eof = false;
  auto last_move = steady_clock::now();
  char buf[16384];
  while (!conn.expired() || !eof) {
    io.restart();
    bool moved = io.poll() > 0;
    if (sent < input.size()) {
      const ssize_t n = ::send(client, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        moved = true;
      } else if (n < 0 && errno != EAGAIN) {
        sent = input.size();
      }
    }
    for (;;) {
      const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        moved = true;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof = true;
      break;
    }
    const auto now = steady_clock::now();
    if (moved) {
      last_move = now;
      continue;
    }
    const auto quiet = g_running > 0 ? std::chrono::milliseconds(20) : std::chrono::milliseconds(1);
    if (!half_closed && sent == input.size() && now - last_move > quiet) {
      ::shutdown(client, SHUT_WR);
      half_closed = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  ::close(client);
  return 0;
}
