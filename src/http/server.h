#pragma once

// The HTTP server: accepts connections on a listener, speaks HTTP/1.1 (and
// HTTP/2 when TLS negotiates "h2"), and runs every request's handler on a
// thread of its own.
//
// The model, in full:
//
// Threads. The event loop (`io_threads` threads running one io_context)
// accepts, runs TLS handshakes, reads HTTP/1 request heads without blocking,
// runs every HTTP/2 session (each on a strand of its own) and every timer.
// Handler threads (a HandlerPool of at most `max_handlers`) run handlers; their
// reads and writes block, each for at most the progress timeout. An HTTP/1
// request may also run on the event-loop thread that read its head, as long
// as another loop thread stays free to keep the loop going; that thread is
// then a handler thread until the request ends. Nothing else runs: no thread
// watches, sweeps or polls.
//
// Ownership. A connection is owned by whatever works on it: a pending
// event-loop operation or a handler task holds a shared_ptr to it, and when
// the last one lets go the socket closes. The ConnectionSet knows every live
// connection by id, holding weak references only, for graceful shutdown and
// for telling a connection that its peer hung up. An HTTP/2 session owns its
// streams; a stream's handler task holds the stream and the session alive
// until the handler has returned and the session has taken the result. A
// stream refers back to its session weakly (http2_stream.h).
//
// A request's path. HTTP/1 (connection.h): the event loop reads until a head
// is complete (no thread is spent on a client that sends slowly, nor on one
// stuck in its TLS handshake), then serves the request itself if another loop
// thread is free (saving the two thread wake-ups of a hand-over, which cost
// more than the rest of a small request), or else submits it to the pool. The
// handler thread runs the handler, reading the body and writing the answer
// itself, and when done either serves a next request already received or
// hands the connection back to the event loop to wait. HTTP/2
// (http2_session.h): the session's strand parses frames and submits each
// complete request head to the pool; the handler thread exchanges body bytes
// with the strand through the stream's bounded buffers.
//
// Limits. A head must arrive within `read_header_timeout` of its first byte
// (of the connection, for the first); an idle keep-alive connection closes
// after `idle_timeout`; a request body or a response on which the client moves
// no byte for `idle_timeout` ends the request, releasing what its handler
// held (per HTTP/2 stream likewise). A transfer that keeps moving is never cut
// off, and a handler that is busy without waiting for the client is never
// timed. When every handler thread is busy a request waits up to
// `queue_wait` and is then answered 503 with Retry-After.
//
// Process-wide settings (SIGPIPE and the like) are the program's business;
// the server never writes to a socket in a way that raises a signal.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/handler.h"
#include "http/listener.h"

namespace quillon::http {

struct ServerOptions {
  // A client must deliver a complete request head within this time of the
  // connection becoming active.
  std::chrono::milliseconds read_header_timeout = std::chrono::seconds(30);
  // A keep-alive connection idle for longer is closed; a request whose client
  // moves no byte for this long is ended.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(300);
  // A request head larger than this is answered with 431.
  std::size_t max_header_bytes = 1 << 20;
  // Serve HTTPS with these PEM files (loaded when Serve starts).
  bool tls = false;
  std::string cert_file;
  std::string key_file;
  // Threads running the network event loop; 0 picks the number of cores.
  unsigned io_threads = 0;
  // Handler threads at most; 0 picks DefaultMaxHandlers() (handler_pool.h).
  // All event-loop threads but one may serve a request besides.
  std::size_t max_handlers = 0;
  // How long a request waits for a handler thread before it gets 503.
  std::chrono::milliseconds queue_wait = std::chrono::seconds(2);
};

class Server {
 public:
  Server(std::shared_ptr<Handler> handler, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on `listener` until Shutdown; takes ownership of it. Fails when the
  // TLS files cannot be loaded or accepting fails; returns success after a
  // Shutdown once every request in progress has finished.
  Status Serve(Listener listener);

  // Graceful stop, callable from any thread: stop accepting, close idle
  // connections, let requests in progress finish. Serve then returns.
  void Shutdown();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::http
