#pragma once

// One HTTP/1.x client connection (plain or TLS). Requests are read, handled
// and answered on a worker thread with blocking I/O; between requests the
// connection is parked in the server's ReadySet, holding no thread and no
// buffer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/handler.h"
#include "http/http1_response.h"
#include "http/request_parser.h"
#include "http/server.h"
#include "http/session.h"
#include "http/transport.h"

namespace quillon::http {

class Connection;

// What a connection needs from the server that owns it.
class ServerCore {
 public:
  virtual ~ServerCore() = default;
  virtual const ServerOptions& options() const = 0;
  virtual Handler& handler() = 0;
  virtual bool stopping() const = 0;
  // Parks an idle connection until its next request; another worker thread
  // may serve it from then on.
  virtual void AwaitRequest(std::shared_ptr<Connection> conn) = 0;
  // TLS chose "h2": the connection leaves HTTP/1 for an HTTP/2 session.
  virtual void StartHttp2(std::shared_ptr<Connection> conn) = 0;
  // The connection is gone from the server (closed or handed over).
  virtual void Detached(Connection* conn) = 0;
};

std::int64_t MonotonicNanos();

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& core, Socket socket);
  Connection(ServerCore& core, std::shared_ptr<TlsStream> tls);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Socket& socket();
  std::shared_ptr<TlsStream> tls() const { return tls_; }
  const std::string& remote_address() const { return remote_address_; }

  // Worker thread: the TLS handshake when due, then requests until the
  // connection closes or turns idle.
  void Serve();
  // Closes the socket and leaves the server; idempotent.
  void Close();
  // Leaves the server without closing (the socket changed owners).
  void Detach();
  // Whether a parked connection should close instead of being served.
  bool ShouldClose() const;
  // True the first time only: the socket is not yet watched by the ReadySet.
  bool FirstPark() { return !std::exchange(parked_once_, true); }

  // For the server, with its registry locked (so the socket is open):
  // closes an idle connection at once; false when a request is in progress.
  bool CloseIfIdle();
  // Closes the connection when its deadline (head or idle) has passed.
  void ExpireIfDue(std::int64_t now);
  // Cancels the running request when the peer has hung up.
  void CheckPeer();

 private:
  enum class State : std::uint8_t { kIdle, kActive, kClosing };
  enum class HeadResult : std::uint8_t { kReady, kClosed, kBad };
  class Body;

  void Init();

  bool Handshake();
  HeadResult ReadHead();
  void Exchange();
  Result<std::size_t> ReadBody(std::span<char> buf);
  bool DrainBody(std::size_t limit);
  void LingeringClose();
  // Makes room to read at least some bytes; false when the buffer may not grow.
  bool Reserve(std::size_t limit);
  void BorrowBuffers();
  void ReturnBuffers();
  void ResetRequest();
  void SetDeadline(std::chrono::milliseconds from_now);
  void ClearDeadline() { deadline_.store(0, std::memory_order_relaxed); }

  ServerCore& core_;
  std::optional<Socket> plain_;
  std::shared_ptr<TlsStream> tls_;
  int fd_;
  std::string remote_address_;
  bool handshake_done_ = false;
  bool fresh_ = true;  // no request seen yet
  bool closed_ = false;
  bool parked_once_ = false;

  std::atomic<State> state_{State::kIdle};
  std::atomic<std::int64_t> deadline_{0};  // MonotonicNanos; 0 = none
  std::atomic<bool> expired_{false};

  std::unique_ptr<Transport> transport_;
  std::optional<Http1Response> response_;
  std::unique_ptr<Body> body_;
  // Input: bytes [in_begin_, in_end_) of in_ are received and unparsed.
  std::vector<char> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;

  Request request_;
  std::optional<RequestParser> parser_;
  bool body_done_ = false;
  bool expect_continue_ = false;
  std::optional<quillon::Error> body_error_;

  // Guards the request context the server may cancel from its sweeper.
  std::mutex mu_;
  std::shared_ptr<RequestContext> running_;
};

}  // namespace quillon::http
