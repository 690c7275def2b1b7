#pragma once

// HTTP/2 over TLS, once ALPN has chosen "h2".

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/handler.h"
#include "http/session.h"
#include "http/handler_pool.h"

namespace quillon::http {

struct Http2Options {
  // A connection with no open stream for this long is closed (GOAWAY).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(300);
  // A stream whose client moves no byte of its body (or of the response) for
  // this long is reset, ending its handler's reads and writes.
  std::chrono::milliseconds progress_timeout = std::chrono::seconds(300);
  // The peer as host:port, copied into every request.
  std::string remote_address;
  // Largest request header list (names + values + 32 per field) accepted;
  // a larger one is answered with 431 and its handler never runs.
  std::size_t max_header_list_size = 64 * 1024;
};

// Takes over `stream` (handshake done, "h2" negotiated) and serves it until the
// connection ends; every stream's handler runs on `pool` (a stream the pool
// rejects is answered 503). `on_close` runs
// once, after the connection is closed and every handler has returned. The
// returned session is what the server keeps for graceful shutdown.
std::shared_ptr<Session> StartHttp2Session(std::shared_ptr<TlsStream> stream, std::shared_ptr<Handler> handler,
                                           std::shared_ptr<HandlerPool> pool, Http2Options options,
                                           std::function<void()> on_close);
// The same over a plain socket, for tests and fuzzing: the server itself
// speaks HTTP/2 only over TLS.
std::shared_ptr<Session> StartHttp2Session(std::shared_ptr<Socket> stream, std::shared_ptr<Handler> handler,
                                           std::shared_ptr<HandlerPool> pool, Http2Options options,
                                           std::function<void()> on_close);

}  // namespace quillon::http
