// The HTTP/2 server session fed arbitrary bytes after the client preface:
// frames, HPACK, flow control, stream states, and the handlers that read
// request bodies and write answers. The session runs over a plain socket
// pair (its transport in the server is TLS, which adds nothing here); the
// fuzzer is the client. Once its input is written and nothing moves any
// more, it half-closes and waits for the session to end.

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

#include "http/http2_session.h"
#include "http/handler_pool.h"

namespace {

using namespace quillon::http;

std::atomic<int> g_running{0};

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

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static boost::asio::io_context io;
  static auto* pool = new std::shared_ptr<HandlerPool>(
      std::make_shared<HandlerPool>(io.get_executor(), HandlerPoolOptions{.max_threads = 4}));
  static auto handler = std::make_shared<FuzzHandler>();

  std::string input(kPreface);
  input.append(reinterpret_cast<const char*>(data), size);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  const int client = fds[1];
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);

  std::atomic<bool> closed{false};
  Http2Options options;
  options.remote_address = "@";
  options.max_header_list_size = 16 * 1024;
  auto socket = std::make_shared<Socket>(io, boost::asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[0]);
  auto session = StartHttp2Session(socket, handler, *pool, options, [&closed] { closed = true; });
  socket.reset();

  // Quiet is measured in time, not in rounds: on a loaded machine a short
  // sleep can last long. A session that never ends is left to libFuzzer's
  // -timeout.
  using std::chrono::steady_clock;
  std::size_t sent = 0;
  bool half_closed = false;
  auto last_move = steady_clock::now();
  char buf[16384];
  while (!closed) {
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
    while (::recv(client, buf, sizeof buf, MSG_DONTWAIT) > 0) moved = true;
    const auto now = steady_clock::now();
    if (moved) {
      last_move = now;
      continue;
    }
    // Handlers may still be on their way, or blocked on a body that never
    // ends; waiting a little longer for the latter keeps runs fast.
    const auto quiet = g_running > 0 ? std::chrono::milliseconds(20) : std::chrono::milliseconds(2);
    if (!half_closed && sent == input.size() && now - last_move > quiet) {
      ::shutdown(client, SHUT_WR);
      half_closed = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  session.reset();
  // What the closed session left on the loop (its cancelled timer and reads).
  for (int i = 0; i < 100; ++i) {
    io.restart();
    if (io.poll() == 0 && g_running == 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  ::close(client);
  return 0;
}
