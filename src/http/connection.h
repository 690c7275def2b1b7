#pragma once

// One HTTP/1.x client connection (plain or TLS); see server.h for the model.
// The event loop runs the TLS handshake and reads each request head without
// blocking; a complete head goes to the handler pool, whose thread runs the
// handler with blocking, time-limited I/O and then gives the connection back
// to the event loop (or goes on with a request already received).
//
// Ownership: whoever works on the connection holds a shared_ptr to it (a
// pending event-loop operation, a queued or running handler task); the
// ConnectionSet and the timer only hold weak references. When the last holder
// lets go the socket closes.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/connection_set.h"
#include "http/handler.h"
#include "http/handler_pool.h"
#include "http/http1_response.h"
#include "http/request_parser.h"
#include "http/server.h"
#include "http/session.h"
#include "http/transport.h"

namespace quillon::http {

// What every connection shares with the server that accepted it.
struct ServerContext {
  ServerOptions options;
  std::shared_ptr<Handler> handler;
  std::shared_ptr<HandlerPool> pool;
  std::shared_ptr<ConnectionSet> connections;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null for plain HTTP
  std::atomic<bool> stopping{false};
  // Threads running the event loop (set before they start), and how many of
  // them are serving a request themselves.
  std::atomic<unsigned> loop_threads{1};
  std::atomic<unsigned> loop_handlers{0};

  // Takes the calling event-loop thread for a request if another loop thread
  // stays free to run the loop; Release gives it back.
  bool TakeLoopThread();
  void ReleaseLoopThread() { loop_handlers.fetch_sub(1); }
};

// Checks the framing fields of a parsed request head. Only "chunked", once and
// as the only coding, is accepted as Transfer-Encoding, and never together
// with Content-Length; a head with a line folded onto the next is refused
// outright. Both close the connection, as the body's end cannot be known.
// Returns the 400 message, or "" when the head is fine.
std::string_view CheckFraming(const Headers& headers, bool folded);
// Whether a request head (up to its blank line) continues a field on a folded
// line.
bool HasFoldedLine(std::string_view head);

class Connection final : public Session, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerContext> server, Socket socket);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Event loop, once: registers the connection and starts reading.
  void Start();
  void Shutdown() override;
  void PeerHungUp() override;

 private:
  // Where the connection is; each phase has one owner.
  enum class Phase : std::uint8_t {
    kHandshake,  // event loop: TLS handshake
    kIdle,       // event loop: waiting for the first byte of a head
    kHead,       // event loop: part of a head received, or a head whose body has not begun
    kQueued,     // handler pool: waiting for a thread
    kRunning,    // handler thread
    kLinger,     // event loop: answer sent, reading away input before closing
    kClosed,
  };
  enum class HeadResult : std::uint8_t { kReady, kMore, kBad };
  class Body;

  // ---- event loop (on strand_) ----
  void BeginTls(const boost::system::error_code& ec);
  void OnHandshake(const boost::system::error_code& ec);
  void AwaitHead();
  void OnReadable(const boost::system::error_code& ec, std::size_t n);
  void Dispatch();
  // The head is complete but its body has not begun: wait on the loop.
  void AwaitBody();
  void Reject();
  // Sends `text` (a complete answer that closes the connection), then lingers.
  void AnswerAndClose(std::string text);
  void Linger();
  void OnLingerRead(const boost::system::error_code& ec, std::size_t n);
  void SetDeadline(std::chrono::milliseconds from_now);
  void ArmTimer();
  void OnTimer();
  void CloseSocket();

  // ---- handler thread ----
  void Run();
  void Exchange();
  Result<std::size_t> ReadBody(std::span<char> buf);
  Result<std::size_t> ReadBodyDirect(std::span<char> buf);
  bool DrainBody(std::size_t limit);

  // Either side: parses what is buffered. kBad leaves the answer in bad_answer_.
  HeadResult ParseHead();
  // The parsed request announces a body of which no byte is buffered yet (and
  // no 100 Continue is owed first): it waits on the event loop, not a thread.
  bool BodyNotBegun() const { return !body_done_ && !expect_continue_ && in_begin_ == in_end_; }
  void ResetRequest();
  bool Reserve(std::size_t limit);

  const std::shared_ptr<ServerContext> server_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::optional<Socket> plain_;
  std::shared_ptr<TlsStream> tls_;
  int fd_;
  std::uint64_t id_ = 0;
  std::string remote_address_;
  std::atomic<Phase> phase_{Phase::kHandshake};
  bool head_started_ = false;
  bool served_ = false;  // a request was dispatched already
  bool awaiting_body_ = false;  // head complete, waiting for the first body byte
  std::size_t lingered_ = 0;

  // Deadline of the event-loop phase (steady-clock ns; 0 = none). The timer
  // is re-armed lazily: it fires at or before the deadline and checks again.
  std::atomic<std::int64_t> deadline_{0};
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point timer_at_{};
  bool timer_armed_ = false;

  std::unique_ptr<Transport> transport_;
  std::optional<Http1Response> response_;
  std::unique_ptr<Body> body_;
  // Input: bytes [in_begin_, in_end_) of in_ are received and unparsed.
  std::vector<char> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  std::string bad_answer_;

  Request request_;
  std::optional<RequestParser> parser_;
  bool body_done_ = false;
  bool expect_continue_ = false;
  std::optional<quillon::Error> body_error_;
  // Bytes of a fixed-length body still to come once it is read straight into
  // the handler's buffer, past the parser (which then knows no more of it).
  std::optional<std::uint64_t> direct_left_;

  // The running request's context, for a hang-up seen by the event loop.
  std::mutex mu_;
  std::shared_ptr<RequestContext> running_;
  bool hung_up_ = false;
};

}  // namespace quillon::http
